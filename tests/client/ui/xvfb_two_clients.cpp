// Two clients against the real server on one X display: each sees the other's presence in its
// contact tree, a message typed in one chat window arrives in the other's with its font, a
// nudge shakes the receiver's window, and a message to a user who is away reaches him at his
// next login. Screenshots of both trees and both chat windows go to the build's screenshots.
//
// Each client is a process of its own (chat_peer, the real main window with a private program
// folder): the client keeps one session per program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

class TwoClients : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    folder_.Settings["OfflineMessaging/Messages"] = "true";
    folder_.WriteConfiguration();
    StartServer();
    Register("ann", "Ann", "Archer");
    Register("bob", "Bob", "Builder");
  }
  void Register(const std::string& user, const std::string& first, const std::string& last) {
    vyktest::MessengerClient reg(Port());
    reg.Send(Build(TRegisterRequest{"_Default", user, "secret", first, last, "Engineer", user + "@example.org"}));
    ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
  }
};

TEST_F(TwoClients, PresenceChatNudgeAndOfflineDelivery) {
  auto ann = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "ann");
  auto bob = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "bob");
  ASSERT_TRUE(ann->AwaitAnswer("state", "connected 1")) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1")) << bob->Last();
  ASSERT_EQ(ann->Ask("addcontact bob"), "ok");
  ASSERT_EQ(bob->Ask("addcontact ann"), "ok");

  // Presence, both ways, in the trees.
  ASSERT_TRUE(ann->AwaitAnswer("tree", "Online (1)|  Bob Builder (Engineer)")) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("tree", "Online (1)|  Ann Archer (Engineer)")) << bob->Last();
  ASSERT_EQ(bob->Ask("status AWAY out for lunch"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("tree", "Bob Builder (Engineer) - out for lunch")) << ann->Last();
  ASSERT_EQ(ann->Ask("status BUSY in a meeting"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("tree", "Ann Archer (Engineer) - in a meeting")) << bob->Last();

  // A typed message arrives in the other chat window with the sender's font.
  ASSERT_EQ(ann->Ask("font DejaVu_Serif 14 8000 BI"), "ok");
  ASSERT_EQ(ann->Ask("type bob Hello Bob <b>not bold</b> & :) see you"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("chat bob", "out,DejaVu Serif,14,8000,BI,Hello Bob")) << ann->Last();
  EXPECT_TRUE(bob->AwaitAnswer("chat ann", "in,DejaVu Serif,14,8000,BI,Hello Bob <b>not bold</b> & :) see you"))
      << bob->Last();

  // A nudge arrives and shakes the receiver's window.
  ASSERT_EQ(bob->Ask("type ann Hi Ann, on my way"), "ok");
  ASSERT_EQ(bob->Ask("nudge ann"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("chat bob", "in,Arial,10,ff00ff,,#nudge#")) << ann->Last();
  EXPECT_TRUE(vyktest::WaitUntil([&] { return ann->Ask("moves bob") != "moves 0"; }, 20s));
  ASSERT_EQ(ann->Ask("shot ann"), "ok");
  ASSERT_EQ(bob->Ask("shot bob"), "ok");

  // Bob leaves: Ann sees him offline, writes to him, and he reads it at his next login.
  ASSERT_TRUE(bob->Quit());
  bob.reset();
  EXPECT_TRUE(ann->AwaitAnswer("tree", "Offline (1)|  Bob Builder (Engineer)")) << ann->Last();
  ASSERT_EQ(ann->Ask("type bob Call me when you are back"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("chat bob", "Call me when you are back"));
  bob = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "bob");
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1")) << bob->Last();
  EXPECT_TRUE(bob->AwaitAnswer("chat ann", "in,offline,DejaVu Serif,14,8000,BI,Call me when you are back"))
      << bob->Last();
  ASSERT_EQ(bob->Ask("shot bob_after_login"), "ok");
  EXPECT_TRUE(ann->Boxes().empty()) << ann->Boxes().front();
  EXPECT_TRUE(bob->Boxes().empty()) << bob->Boxes().front();
  EXPECT_TRUE(ann->Quit());
  EXPECT_TRUE(bob->Quit());
}

}  // namespace
