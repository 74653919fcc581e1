// Texts still queued when a connection closes are kept, not lost.
#include <gtest/gtest.h>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::ChildOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

// Collects, in arrival order, the body text of each text whose root element is the given name and
// skips every other text; five messages and one announcement give five entries for "message" and
// one for "announcement".
std::vector<std::string> Bodies(const std::vector<std::string>& msgs, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& m : msgs)
    if (RootOf(m) == root) {
      const TXMLMessage x(m);
      out.push_back(x.Root().Child("text").Child("body").Text());
    }
  return out;
}

// Stored offline messages are switched on in the settings before the configuration is written and
// the server starts, since the process reads the file only when it is launched.
TEST(Undelivered, OfflineItemsSurviveADisconnectDuringTheLoginDrain) {
  vyktest::TempProgramFolder folder;
  folder.Settings["OfflineMessaging/Messages"] = "true";
  folder.WriteConfiguration();
  vyktest::ServerProcess server(folder);
  server.Start();
  ASSERT_TRUE(server.WaitForLog("INFO Messenger Server started.")) << folder.TodayLog();
  const int port = folder.Port("messenger");

  { MessengerClient reg(port); ASSERT_EQ(RootOf(reg.Register("bob", "secret")), "registerok"); }
  auto alice = vyktest::RegisterAndLogin(port, "alice");
  const std::vector<std::string> sent = {"one", "two", "three", "four", "five"};
  // All five messages and the announcement go to bob while he has no session, so the server has to
  // keep them for his next login, in the order they were sent.
  for (const auto& body : sent) alice.Send(Build(TMessageRequest{"bob", {"Tahoma", 10, 0, "", body}}));
  alice.Send(Build(TAnnouncementRequest{"bob", false, "news", {"Tahoma", 10, 0, "", "read me"}}));
  alice.Drain();

  {
    // bob goes away as soon as loginok arrives; the stored items are still in his queue.
    MessengerClient bob(port);
    bob.Send(Build(TLoginRequest{"bob", "secret", "AVAILABLE", ""}));
    auto first = bob.Read();
    ASSERT_TRUE(first);
    ASSERT_EQ(RootOf(*first), "loginok");
    // The connection is closed right after loginok, before any of the queued items are read, which
    // is the case under test: the server must not lose them with the session.
    bob.Connection()->Close();
  }
  // Waiting for bob's logout line makes sure the first session has ended on the server before the
  // second login starts; otherwise the two sessions could overlap.
  ASSERT_TRUE(server.WaitForLog("INFO Logout. User Name:bob"));

  MessengerClient bob(port);
  const auto login = bob.Login("bob", "secret");
  // Comparing whole vectors checks count, order and repeats at once: a lost, doubled or reordered
  // item changes the vector.
  EXPECT_EQ(Bodies(login, "message"), sent) << "every stored message, once, in order";
  EXPECT_EQ(Bodies(login, "announcement"), (std::vector<std::string>{"read me"}));
  for (const auto& m : login)
    if (RootOf(m) == "message") {
      EXPECT_EQ(AttrOf(m, "username"), "alice");
      EXPECT_EQ(AttrOf(m, "offline"), "True");
    }
  bob.Connection()->Close();
  // Two logout lines for bob (the closed first session and this one) must be in the log before the
  // third login; the loop counts them by searching again from one past each hit.
  ASSERT_TRUE(vyktest::WaitUntil([&] {
    const std::string log = folder.TodayLog();
    size_t n = 0;
    for (size_t p = log.find("Logout. User Name:bob"); p != std::string::npos; p = log.find("Logout. User Name:bob", p + 1)) ++n;
    return n == 2;
  }, 10s));

  // Delivered the second time: nothing comes back a third time.
  MessengerClient again(port);
  const auto third = again.Login("bob", "secret");
  EXPECT_TRUE(Bodies(third, "message").empty());
  // An error line has the form "[time] ERR text", so "] ERR " finds one anywhere in today's log.
  EXPECT_EQ(folder.TodayLog().find("] ERR "), std::string::npos) << folder.TodayLog();
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
