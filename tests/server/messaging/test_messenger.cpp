// The messenger listeners of the real server: greeting, framing, dispatch, login, presence.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "server/base/uDataAccess.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

// Both listeners are up before a test talks to either.
class Messenger : public vyktest::ServerTest {
 protected:
  // Hides ServerTest::StartServer. It waits for the secure listener's start line through the base
  // class, then also for the plain one. A failing ASSERT here ends only this function.
  void StartServer() {
    ServerTest::StartServer("INFO Secure Messenger Server started.");
    ASSERT_TRUE(server_->WaitForLog("INFO Messenger Server started.")) << folder_.TodayLog();
  }
};

TEST_F(Messenger, GreetingOnPlainPortNothingOnTlsUntilAsked) {
  // Even with the secure messenger required, the plain port still greets, and the greeting carries
  // the secure port's number.
  folder_.Settings["Security/SecureMessengerRequired"] = "true";
  folder_.WriteConfiguration();
  StartServer();
  MessengerClient plain(Port());
  EXPECT_EQ(RootOf(plain.Greeting()), "VarnoltEnterpriseMessenger");
  EXPECT_EQ(AttrOf(plain.Greeting(), "version"), "2.1");
  EXPECT_NE(plain.Greeting().find(std::to_string(folder_.Port("messenger_ssl"))), std::string::npos);

  MessengerClient secure(folder_.Port("messenger_ssl"), true);
  // Expects no data within 700 ms on the secure connection.
  EXPECT_FALSE(secure.Read(700ms).has_value()) << "no greeting on the TLS port";
  // The secure port answers a request sent without any greeting first.
  secure.Send(Build(TRegisterRequest{"_Default", "tlsuser", "secret", "", "", "", ""}));
  auto answer = secure.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(RootOf(*answer), "registerok");
  MessengerClient login(folder_.Port("messenger_ssl"), true);
  const auto msgs = login.Login("tlsuser", "secret");
  EXPECT_EQ(RootOf(msgs.front()), "loginok");
}

TEST_F(Messenger, RegisterThenLoginDeliversInOrder) {
  StartServer();
  {
    MessengerClient reg(Port());
    // Registered as "Alice", answered as "alice": user names are stored in lowercase.
    const std::string ok = reg.Register("Alice", "secret");
    EXPECT_EQ(RootOf(ok), "registerok");
    EXPECT_EQ(AttrOf(ok, "username"), "alice") << ok;
  }
  {
    MessengerClient reg(Port());
    // "ALICE" collides with the stored "alice". The reason names the stored spelling, and the
    // server closes the connection after the refusal.
    const std::string failed = reg.Register("ALICE", "secret");
    EXPECT_EQ(RootOf(failed), "registerfailed");
    EXPECT_NE(failed.find("User already exists: alice"), std::string::npos) << failed;
    EXPECT_TRUE(reg.WaitClosed());
  }
  MessengerClient c(Port());
  // Login as "ALICE" with status "busy". The answer is six texts in a fixed order, and the status
  // comes back uppercased as "BUSY".
  const auto msgs = c.Login("ALICE", "secret", "busy", "In a call");
  std::vector<std::string> roots;
  for (const auto& m : msgs) roots.push_back(RootOf(m));
  EXPECT_EQ(roots, (std::vector<std::string>{"loginok", "departmentlist", "grouplist", "contactlist", "notification",
                                             "status"}));
  EXPECT_EQ(AttrOf(msgs[0], "username"), "alice");
  EXPECT_NE(msgs[1].find("name=\"_Default\""), std::string::npos) << msgs[1];
  EXPECT_NE(msgs[1].find("allowregister=\"True\""), std::string::npos) << msgs[1];
  EXPECT_EQ(AttrOf(msgs[4], "type"), "information");
  EXPECT_EQ(AttrOf(msgs[5], "status"), "BUSY");
  EXPECT_EQ(AttrOf(msgs[5], "message"), "In a call");
  // Exactly one login line, carrying the loopback address.
  EXPECT_EQ(CountLog("INFO Login. User Name:alice IP:127.0.0.1 Port:"), 1u);
}

TEST_F(Messenger, RegistrationRefusals) {
  folder_.Settings["Login/MinimumPasswordLength"] = "6";
  folder_.WriteConfiguration();
  StartServer();
  // Each case gives user name, password and department, plus the exact reason. The refused names
  // include ones with a comma or a trailing star, which a receivers text would split or read as a
  // department.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"bob", "12345", "_Default"}, "Password length must be at least 6 characters."},
      {{"bob", "123456", "Nowhere"}, "No such department: Nowhere"},
      {{"bob, eve", "123456", "_Default"}, "Invalid user name: bob, eve"},
      {{"", "123456", "_Default"}, "Invalid user name: "},
      {{"sales*", "123456", "_Default"}, "Invalid user name: sales*"},
      {{"../etc", "123456", "_Default"}, "Invalid user name: ../etc"},
  };
  for (const auto& [args, reason] : cases) {
    MessengerClient reg(Port());
    const std::string answer = reg.Register(args[0], args[1], args[2]);
    EXPECT_EQ(RootOf(answer), "registerfailed") << answer;
    EXPECT_EQ(AttrOf(answer, "reason"), reason) << answer;
    EXPECT_TRUE(reg.WaitClosed());
  }
  MessengerClient reg(Port());
  // "_default" matches the department "_Default".
  EXPECT_EQ(RootOf(reg.Register("bob", "123456", "_default")), "registerok") << "department names ignore case";
}

TEST_F(Messenger, RegistrationDisabledIsRefused) {
  folder_.Settings["Login/RegistrationEnabled"] = "false";
  folder_.WriteConfiguration();
  StartServer();
  MessengerClient reg(Port());
  const std::string answer = reg.Register("carol", "secret");
  EXPECT_EQ(RootOf(answer), "registerfailed");
}

TEST_F(Messenger, WrongPasswordFailsAndCloses) {
  StartServer();
  MessengerClient reg(Port());
  ASSERT_EQ(RootOf(reg.Register("dave", "secret")), "registerok");
  MessengerClient c(Port());
  // "SECRET" against "secret" fails with reason "password", so the comparison keeps case.
  c.Send(Build(TLoginRequest{"dave", "SECRET", "AVAILABLE", ""}));
  auto answer = c.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(RootOf(*answer), "loginfailed");
  EXPECT_EQ(AttrOf(*answer, "reason"), "password");
  EXPECT_TRUE(c.WaitClosed());
}

TEST_F(Messenger, PingUnknownMalformedAndOversized) {
  StartServer();
  MessengerClient anon(Port());
  anon.Send(MakeXMLElement("PING", ""));
  // Before login even "PING" gets no answer within 600 ms.
  EXPECT_FALSE(anon.Read(600ms)) << "no pong before login";

  auto user = vyktest::RegisterAndLogin(Port(), "erin");
  user.Send(MakeXMLElement("PING", ""));
  EXPECT_EQ(RootOf(user.ReadUntil("pong")), "pong");
  user.Send(MakeXMLElement("hello", ""));
  user.Send(MakeXMLElement("ping", ""));
  // After login "PING" and "ping" both get a pong, so the root is matched without regard to case.
  // The unknown root "hello" is ignored, and the later pong shows the connection stayed open.
  EXPECT_EQ(RootOf(user.ReadUntil("pong")), "pong") << "an unknown root is ignored, the connection stays";

  const size_t errBefore = CountLog("] ERR ");
  MessengerClient bad(Port());
  // The NUL ends the request, so the server gets a start tag that never closes. It closes the
  // connection and logs one ERR line under the plain listener's name.
  bad.Send(std::string("<login username=\"x\"") + '\0');
  EXPECT_TRUE(bad.WaitClosed());
  ASSERT_TRUE(vyktest::WaitUntil([&] { return CountLog("] ERR ") == errBefore + 1; }, 5s)) << folder_.TodayLog();
  EXPECT_EQ(CountLog("ERR Messenger Server - "), 1u) << folder_.TodayLog();

  MessengerClient big(Port());
  // The server may close while the rest is still being written: a broken pipe is the same answer.
  try {
    // 64 KiB with no terminating NUL, sent before login. A send error while the server closes is
    // swallowed.
    big.Send(std::string("<ping>") + std::string(64 * 1024, 'x'));
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(big.WaitClosed()) << "a request past the cap before login closes the connection";
}

// The login guard runs before any field is read: a broken request of a connection that is not
// logged in is ignored like any other, logs nothing and leaves the connection open for its login.
// After login the same request is broken and ends the connection.
TEST_F(Messenger, BrokenRequestsBeforeLoginAreIgnored) {
  StartServer();
  { MessengerClient reg(Port()); ASSERT_EQ(RootOf(reg.Register("ivy", "secret")), "registerok"); }
  // Each request has a bad field: a non-integer groupid, a message without its text element, and a
  // non-Boolean secure.
  const std::string broken[] = {
      TWireElement("deletegroup").Attr("groupid", "abc").Wire(),
      TWireElement("message").Attr("username", "ivy").Wire(),
      TWireElement("usegateway").Attr("username", "ivy").Attr("secure", "yes").Wire(),
  };
  const size_t errBefore = CountLog("] ERR ");
  MessengerClient c(Port());
  for (const std::string& request : broken) c.Send(request);
  const auto login = c.Login("ivy", "secret");
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(RootOf(login.front()), "loginok");
  // The three requests sent before login left no ERR line, and the login after them still
  // succeeds.
  EXPECT_EQ(CountLog("] ERR "), errBefore) << folder_.TodayLog();

  // After login the same deletegroup ends the connection, and the log names the failed integer
  // conversion of "abc".
  c.Send(broken[0]);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(vyktest::WaitUntil([&] { return CountLog("is not a valid integer value") == 1; }, 5s))
      << folder_.TodayLog();
}

TEST_F(Messenger, PresenceReachesWatchersAndOfflineOnDisconnect) {
  StartServer();
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  {
    MessengerClient reg(Port());
    ASSERT_EQ(RootOf(reg.Register("bob", "secret")), "registerok");
  }
  // bob watches alice: the contact row as addcontact would store it.
  ASSERT_EQ(server_->Stop(), 0);
  ASSERT_TRUE(vyktest::RunInChild([&] {
    ConnectDatabase(folder_.Path());
    auto ids = OpenDataSet("SELECT \"usrID\", \"usrUserName\" FROM \"Users\"");
    int32_t aliceId = 0, bobId = 0;
    // Only alice and bob exist, so any row that is not alice is bob.
    for (; !ids->Eof(); ids->Next())
      (ids->FieldByName("usrUserName").AsString() == "alice" ? aliceId : bobId) = ids->FieldByName("usrID").AsInteger();
    FreeDataSet(ids);
    // cntUserID is bob and cntContactID is alice: bob watches alice.
    ExecuteSQL("INSERT INTO \"Contacts\"(\"cntUserID\",\"cntContactID\") VALUES(:u,:c)", {{"u", bobId}, {"c", aliceId}});
    DisconnectDatabase();
  }));
  // Removing the log makes the logout wait below see only this run's lines.
  std::filesystem::remove(folder_.TodayLogPath());
  StartServer();

  MessengerClient a1(Port());
  // alice logs in first, so bob's contact list (his fourth login text) already shows AWAY and
  // "lunch".
  a1.Login("alice", "secret", "AWAY", "lunch");
  MessengerClient bob(Port());
  const auto login = bob.Login("bob", "secret");
  const std::string contacts = login[3];
  ASSERT_EQ(RootOf(contacts), "contactlist");
  EXPECT_NE(contacts.find("username=\"alice\""), std::string::npos);
  EXPECT_NE(contacts.find("status=\"AWAY\""), std::string::npos) << contacts;
  EXPECT_NE(contacts.find("message=\"lunch\""), std::string::npos) << contacts;

  a1.Send(Build(TStatusRequest{"busy", "meeting"}));
  const std::string st = bob.ReadUntil("status");
  EXPECT_EQ(AttrOf(st, "username"), "alice");
  EXPECT_EQ(AttrOf(st, "status"), "BUSY");
  EXPECT_EQ(AttrOf(st, "message"), "meeting");
  // The status change reaches both the watcher and alice herself.
  EXPECT_EQ(AttrOf(a1.ReadUntil("status"), "status"), "BUSY") << "the user gets his own status back";

  // A status request with an empty status changes nothing.
  a1.Send(Build(TStatusRequest{"", "x"}));
  a1.Connection()->Close();
  // The empty-status request produced no status text, so the next one bob reads comes from the
  // closed socket: OFFLINE with an empty message.
  const std::string off = bob.ReadUntil("status");
  EXPECT_EQ(AttrOf(off, "status"), "OFFLINE");
  EXPECT_EQ(AttrOf(off, "message"), "");
  EXPECT_TRUE(server_->WaitForLog("INFO Logout. User Name:alice"));
}

TEST_F(Messenger, SecondLoginDisplacesFirst) {
  StartServer();
  auto first = vyktest::RegisterAndLogin(Port(), "frank");
  MessengerClient second(Port());
  // A login in another letter case still displaces the first session with a warning, then closes
  // it.
  second.Login("FRANK", "secret");
  const std::string warning = first.ReadUntil("notification");
  EXPECT_EQ(AttrOf(warning, "type"), "warning");
  EXPECT_NE(warning.find("Another user logged in using this account."), std::string::npos) << warning;
  EXPECT_TRUE(first.WaitClosed());
  second.Send(MakeXMLElement("ping", ""));
  EXPECT_EQ(RootOf(second.ReadUntil("pong")), "pong") << "the new session lives on";
}

TEST_F(Messenger, SimultaneousLoginsLeaveOneSession) {
  StartServer();
  { auto u = vyktest::RegisterAndLogin(Port(), "gina"); }
  // All six connections exist before any login is sent, so the logins race each other.
  std::vector<std::unique_ptr<MessengerClient>> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<MessengerClient>(Port()));
  std::vector<std::thread> threads;
  for (auto& c : clients)
    threads.emplace_back([&c] { c->Send(Build(TLoginRequest{"gina", "secret", "AVAILABLE", ""})); });
  for (auto& t : threads) t.join();
  // Gives the server time to settle every login and displacement before probing.
  std::this_thread::sleep_for(3s);
  int alive = 0;
  for (auto& c : clients) {
    c->Send(MakeXMLElement("ping", ""));
    try {
      // ReadUntil throws when no pong arrives within 3 seconds, and such a client is not counted.
      c->ReadUntil("pong", 3s);
      ++alive;
    } catch (...) {
    }
  }
  EXPECT_EQ(alive, 1);
}

TEST_F(Messenger, QueuedTextsArriveInOrderAtThePacing) {
  StartServer();
  auto user = vyktest::RegisterAndLogin(Port(), "hank");
  std::string burst;
  // Ten status requests go out in a single write.
  for (int i = 0; i < 10; ++i) burst += Build(TStatusRequest{"AVAILABLE", "n" + std::to_string(i)});
  user.Send(burst);
  std::vector<std::chrono::steady_clock::time_point> times;
  for (int i = 0; i < 10; ++i) {
    const std::string st = user.ReadUntil("status");
    // Each status comes back in the order it was sent.
    EXPECT_EQ(AttrOf(st, "message"), "n" + std::to_string(i));
    times.push_back(std::chrono::steady_clock::now());
  }
  // The span is only printed, never asserted. Ten texts leave nine gaps, which is about 360 ms at
  // the 40 ms pacing.
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(times.back() - times.front());
  std::printf("ten queued texts: first to last %lld ms (40 ms pacing gives about 360)\n",
              static_cast<long long>(span.count()));
}

}  // namespace

// A connection is named after the listener it came in on, even when its TLS handshake never
// finished (a plain client on a secure port).
TEST_F(Messenger, FailedHandshakesAreLoggedUnderTheSecureNames) {
  StartServer();
  ASSERT_TRUE(server_->WaitForLog("INFO Secure Gateway Server started.")) << folder_.TodayLog();
  for (const char* key : {"messenger_ssl", "gateway_ssl"}) {
    MessengerClient plainToTls(folder_.Port(key), false, false);
    // Giving the length 9 keeps the NUL after "<login/>", since the pointer-only constructor would
    // stop at it. 600 more bytes follow.
    plainToTls.Send(std::string("<login/>\0", 9) + std::string(600, 'x'));
    EXPECT_TRUE(plainToTls.WaitClosed()) << key;
  }
  for (const char* name : {"ERR Secure Messenger Server - ", "ERR Secure Gateway Server - "})
    EXPECT_TRUE(vyktest::WaitUntil([&] { return CountLog(name) > 0; }, 10s)) << name << "\n" << folder_.TodayLog();
  // No error appears under a plain listener's name, so each connection is named after the listener
  // it came in on.
  EXPECT_EQ(CountLog("ERR Messenger Server - "), 0u) << folder_.TodayLog();
  EXPECT_EQ(CountLog("ERR Gateway Server - "), 0u) << folder_.TodayLog();
}
