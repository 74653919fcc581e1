// Peer-session brokering through the real server: offers, accepts and rejects reach the user they
// name with the requester's name, "*" becomes the requester's address, bad addresses and offline
// targets are dropped, and the gateway request converts its secure flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

namespace {

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

// Starts one server in a temporary folder for all the tests in this program and waits for the
// plain messenger listener before any test runs; TearDown stops it after the last test.
class BrokeringServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder = std::make_unique<vyktest::TempProgramFolder>();
    server = std::make_unique<vyktest::ServerProcess>(*folder);
    server->Start();
    ASSERT_TRUE(server->WaitForLog("INFO Messenger Server started.")) << folder->TodayLog();
  }
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    folder.reset();
  }
  std::unique_ptr<vyktest::TempProgramFolder> folder;
  std::unique_ptr<vyktest::ServerProcess> server;
};
// gtest takes ownership of the registered environment; the cast keeps a typed pointer so the tests
// can reach its folder.
auto* const gEnv =
    static_cast<BrokeringServerEnvironment*>(::testing::AddGlobalTestEnvironment(new BrokeringServerEnvironment));

// Two users logged in on the plain port: alice (the requester) and bob (the target).
class Brokering : public ::testing::Test {
 protected:
  // The counter is shared by every test, so each test registers its own pair of names (alice1 and
  // bob1, then alice2 and bob2, and so on) and accounts on the shared server never clash.
  void SetUp() override {
    static std::atomic<int> n{0};
    const std::string k = std::to_string(++n);
    aliceName_ = "alice" + k;
    bobName_ = "bob" + k;
    alice_ = std::make_unique<MessengerClient>(vyktest::RegisterAndLogin(Port(), aliceName_));
    bob_ = std::make_unique<MessengerClient>(vyktest::RegisterAndLogin(Port(), bobName_));
  }
  static int Port() { return gEnv->folder->Port("messenger"); }

  // The next message bob receives (empty when none comes).
  static std::string Next(MessengerClient& c, std::chrono::milliseconds wait = 10s) { return c.Read(wait).value_or(""); }

  // Proves that nothing reached bob before it: alice sends a reject that bob must see next.
  void ExpectMarkerNext(const std::string& marker) {
    // The check relies on the server forwarding one sender's messages in order. If bob's next
    // message is this reject with the marker id, none of the requests sent before it was forwarded
    // to him.
    alice_->Send(Build(TRejectFile{marker, bobName_}));
    const std::string m = Next(*bob_);
    EXPECT_EQ(RootOf(m), "rejectfile") << m;
    EXPECT_EQ(AttrOf(m, "sessionid"), marker) << "bob received something before the marker";
  }

  std::string aliceName_, bobName_;
  std::unique_ptr<MessengerClient> alice_, bob_;
};

struct ForwardCase {
  const char* what;
  std::function<std::string(const std::string& target)> request;  // alice's request naming bob
  const char* root;                                               // what bob receives
  std::map<std::string, std::string> attrs;                       // besides username (alice)
};

TEST_F(Brokering, EveryOfferAcceptAndRejectReachesTheTargetWithTheRequestersName) {
  const std::string sid = "123456789";
  // All sixteen cases share one session id. Each request is built by a lambda, so bob's name,
  // which is only known at run time, is filled in as the target.
  const ForwardCase cases[] = {
      {"file offer", [&](auto t) { return Build(TFile{sid, t, "report 1.pdf", "1048576"}); }, "file",
       {{"sessionid", sid}, {"filename", "report 1.pdf"}, {"filesize", "1048576"}}},
      {"file accept", [&](auto t) { return Build(TAcceptFile{sid, t, "10.1.2.3", "13897"}); }, "acceptfile",
       {{"sessionid", sid}, {"ip", "10.1.2.3"}, {"port", "13897"}}},
      {"file reject", [&](auto t) { return Build(TRejectFile{sid, t}); }, "rejectfile", {{"sessionid", sid}}},
      {"rds offer", [&](auto t) { return Build(TRDS{sid, t}); }, "rds", {{"sessionid", sid}}},
      {"rds accept", [&](auto t) { return Build(TAcceptRDS{sid, t, "10.1.2.4", "2000"}); }, "acceptRDS",
       {{"sessionid", sid}, {"ip", "10.1.2.4"}, {"port", "2000"}}},
      {"rds reject", [&](auto t) { return Build(TRejectRDS{sid, t}); }, "rejectRDS", {{"sessionid", sid}}},
      {"webcam offer", [&](auto t) { return Build(TWebcam{sid, t}); }, "webcam", {{"sessionid", sid}}},
      {"webcam accept", [&](auto t) { return Build(TAcceptWebcam{sid, t, "10.1.2.5", "3000"}); },
       "acceptWebcam", {{"sessionid", sid}, {"ip", "10.1.2.5"}, {"port", "3000"}}},
      {"webcam reject", [&](auto t) { return Build(TRejectWebcam{sid, t}); }, "rejectWebcam",
       {{"sessionid", sid}}},
      {"voice offer", [&](auto t) { return Build(TVoiceChat{sid, t}); }, "voicechat", {{"sessionid", sid}}},
      {"voice accept", [&](auto t) { return Build(TAcceptVoiceChat{sid, t, "10.1.2.6", "4000"}); },
       "acceptvoicechat", {{"sessionid", sid}, {"ip", "10.1.2.6"}, {"port", "4000"}}},
      {"voice reject", [&](auto t) { return Build(TRejectVoiceChat{sid, t}); }, "rejectvoicechat",
       {{"sessionid", sid}}},
      {"screenshot offer", [&](auto t) { return Build(TScreenshot{sid, t}); }, "screenshot",
       {{"sessionid", sid}}},
      {"screenshot accept", [&](auto t) { return Build(TAcceptScreenshot{sid, t, "10.1.2.7", "65535"}); },
       "acceptscreenshot", {{"sessionid", sid}, {"ip", "10.1.2.7"}, {"port", "65535"}}},
      // The client never sends this one, but the server relays it like the other rejects.
      {"screenshot reject",
       [&](auto t) { return TWireElement("rejectScreenshot").Attr("sessionid", sid).Attr("username", t).Wire(); },
       "rejectscreenshot", {{"sessionid", sid}}},
      {"gateway", [&](auto t) { return Build(TUseGateway{t, true, sid, "rds"}); }, "useGateway",
       {{"sessionid", sid}, {"secure", "True"}, {"content", "rds"}}},
  };
  // The cases run in order on the same two connections, and each expects bob's very next message.
  // If a case is dropped, the test stops after the 10 s wait instead of matching later forwards to
  // the wrong cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alice_->Send(c.request(bobName_));
    const std::string m = Next(*bob_);
    ASSERT_FALSE(m.empty()) << "nothing reached bob";
    EXPECT_EQ(RootOf(m), c.root) << m;
    // username changes meaning on the way: in the request it names the target, and in the forward
    // it names the requester.
    EXPECT_EQ(AttrOf(m, "username"), aliceName_) << m;
    for (const auto& [name, value] : c.attrs) EXPECT_EQ(AttrOf(m, name), value) << name << " in " << m;
  }
  // The server never answers the requester.
  EXPECT_EQ(Next(*alice_, 300ms), "");
}

TEST_F(Brokering, StarAddressBecomesTheRequestersAddressOthersPassUnchanged) {
  // Alice accepts bob's offer; bob receives the accept.
  alice_->Send(Build(TAcceptFile{"111111111", bobName_, "*", "13897"}));
  std::string m = Next(*bob_);
  EXPECT_EQ(RootOf(m), "acceptfile") << m;
  // The requester's own local address equals the address the server sees for it because both ends
  // are on the loopback; the next check pins that address to 127.0.0.1.
  EXPECT_EQ(AttrOf(m, "ip"), alice_->Connection()->LocalIP()) << m;  // as the server sees alice
  EXPECT_EQ(AttrOf(m, "ip"), "127.0.0.1") << m;
  EXPECT_EQ(AttrOf(m, "port"), "13897") << m;

  // A literal address, and port 1, the lowest valid port, are forwarded unchanged.
  alice_->Send(Build(TAcceptWebcam{"222222222", bobName_, "192.168.10.20", "1"}));
  m = Next(*bob_);
  EXPECT_EQ(RootOf(m), "acceptWebcam") << m;
  EXPECT_EQ(AttrOf(m, "ip"), "192.168.10.20") << m;
  EXPECT_EQ(AttrOf(m, "port"), "1") << m;

  // Port 0: a client without a peer listener; its peer meets it on the gateway.
  alice_->Send(Build(TAcceptRDS{"222222223", bobName_, "192.168.10.20", "0"}));
  m = Next(*bob_);
  EXPECT_EQ(RootOf(m), "acceptRDS") << m;
  EXPECT_EQ(AttrOf(m, "port"), "0") << m;
}

TEST_F(Brokering, AcceptsWithAnAddressOrPortNoClientCouldUseAreNotForwarded) {
  const struct {
    const char* ip;
    const char* port;
  } bad[] = {{"", "13897"},         {"**", "13897"},         {"peer.example.org", "13897"}, {"10.1.2", "13897"},
             {"256.1.2.3", "13897"}, {"10.1.2.3 ", "13897"}, {"::1", "13897"},              {"10.1.2.3", ""},
             {"10.1.2.3", "00000a"}, {"10.1.2.3", "65536"},   {"10.1.2.3", "-1"},            {"10.1.2.3", "80a"},
             {"*", "99999"}};
  // Each of the 13 bad pairs is sent twice, once as an RDS accept and once as a voice accept, 26
  // requests in all. The last pair shows that "*" still needs a valid port.
  for (const auto& b : bad) {
    alice_->Send(Build(TAcceptRDS{"333333333", bobName_, b.ip, b.port}));
    alice_->Send(Build(TAcceptVoiceChat{"333333333", bobName_, b.ip, b.port}));
  }
  ExpectMarkerNext("444444444");
}

TEST_F(Brokering, OffersToUsersNotOnlineAreDroppedSilently) {
  {
    // Registers the user without logging in, so the name exists but is not online.
    MessengerClient reg(Port());
    ASSERT_EQ(RootOf(reg.Register("offline" + bobName_, "secret")), "registerok");
  }
  // Covers three unreachable targets: a registered user who is offline, a name never registered,
  // and an empty name. Each gets an offer, an accept and a gateway request.
  for (const std::string target : {"offline" + bobName_, std::string("nosuchuser"), std::string("")}) {
    alice_->Send(Build(TFile{"555555555", target, "a.txt", "1"}));
    alice_->Send(Build(TAcceptFile{"555555555", target, "*", "13897"}));
    alice_->Send(Build(TUseGateway{target, false, "555555555", "file"}));
  }
  // Neither the requester nor anybody else hears of them; alice's next message is her pong.
  alice_->Send(MakeXMLElement("ping", ""));
  // A pong as the requester's next message shows the server sent her nothing back for the nine
  // dropped requests.
  EXPECT_EQ(RootOf(Next(*alice_)), "pong");
  ExpectMarkerNext("666666666");
}

TEST_F(Brokering, TargetMatchesInAnyLetterCaseAndTheSenderIsAlwaysTheRequester) {
  // The target name is upper-cased and the root is written as WEBCAM, yet bob receives "webcam":
  // both the root and the user lookup ignore letter case.
  std::string upper = bobName_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The sender and from attributes are forged. The forward must name only the real requester and
  // carry no sender attribute.
  alice_->Send(TWireElement("WEBCAM")
                   .Attr("sessionid", "777777777")
                   .Attr("username", upper)
                   .Attr("sender", "mallory")
                   .Attr("from", "mallory")
                   .Wire());
  const std::string m = Next(*bob_);
  EXPECT_EQ(RootOf(m), "webcam") << m;
  EXPECT_EQ(AttrOf(m, "username"), aliceName_) << m;
  EXPECT_EQ(AttrOf(m, "sender"), "") << m;
}

TEST_F(Brokering, RequestsOfAConnectionNotLoggedInAreIgnored) {
  // This connection never logs in, so neither its offer nor its gateway request may reach bob
  // before the requester's marker does.
  MessengerClient stranger(Port());
  stranger.Send(Build(TFile{"888888888", bobName_, "x", "1"}));
  stranger.Send(Build(TUseGateway{bobName_, true, "888888888", "file"}));
  ExpectMarkerNext("999999999");
}

// Every spelling of true or false, in any case, is forwarded as the capitalised form. Among the
// integers only 0 is false, so -1 forwards as True.
TEST_F(Brokering, GatewayRequestConvertsItsSecureFlag) {
  const struct {
    const char* secure;
    const char* forwarded;
  } cases[] = {{"True", "True"}, {"true", "True"}, {"TRUE", "True"}, {"False", "False"},
               {"false", "False"}, {"1", "True"}, {"0", "False"},     {"-1", "True"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secure);
    alice_->Send(TWireElement("useGateway")
                     .Attr("username", bobName_)
                     .Attr("secure", c.secure)
                     .Attr("sessionid", "121212121")
                     .Attr("content", "anything at all")
                     .Wire());
    const std::string m = Next(*bob_);
    EXPECT_EQ(RootOf(m), "useGateway") << m;
    EXPECT_EQ(AttrOf(m, "secure"), c.forwarded) << m;
    EXPECT_EQ(AttrOf(m, "content"), "anything at all") << m;
    EXPECT_EQ(AttrOf(m, "sessionid"), "121212121") << m;
    EXPECT_EQ(AttrOf(m, "username"), aliceName_) << m;
  }
}

// Any decimal number is a Boolean, fractions and signs included: such a request is passed on
// and the requester stays connected.
TEST_F(Brokering, GatewayRequestWithAFractionalSecureFlagIsPassedOnAndKeepsTheConnection) {
  const struct {
    const char* secure;
    const char* forwarded;
  } cases[] = {{"1.5", "True"}, {"-2", "True"}, {"0.0", "False"}, {" 1 ", "True"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secure);
    // The root is sent in lower case and still arrives as "useGateway".
    alice_->Send(TWireElement("usegateway")
                     .Attr("username", bobName_)
                     .Attr("secure", c.secure)
                     .Attr("sessionid", "151515151")
                     .Attr("content", "file")
                     .Wire());
    const std::string m = Next(*bob_);
    EXPECT_EQ(RootOf(m), "useGateway") << m;
    EXPECT_EQ(AttrOf(m, "secure"), c.forwarded) << m;
    EXPECT_EQ(AttrOf(m, "username"), aliceName_) << m;
  }
  // Still connected and logged in: a ping is answered.
  alice_->Send(MakeXMLElement("ping", ""));
  EXPECT_EQ(RootOf(Next(*alice_)), "pong");
  ExpectMarkerNext("161616161");
}

TEST_F(Brokering, GatewayRequestWithoutABooleanSecureFlagEndsTheRequestersConnection) {
  // nullptr leaves the attribute out entirely. Each flag uses a fresh user, named after that flag,
  // because the connection is expected to be closed.
  for (const char* secure : std::initializer_list<const char*>{"", "yes", nullptr}) {
    SCOPED_TRACE(secure ? secure : "(missing)");
    MessengerClient carol = vyktest::RegisterAndLogin(Port(), "carol" + bobName_ + (secure ? secure : "none"));
    TWireElement e("usegateway");
    e.Attr("username", bobName_);
    if (secure) e.Attr("secure", secure);
    e.Attr("sessionid", "131313131").Attr("content", "file");
    carol.Send(e.Wire());
    EXPECT_TRUE(carol.WaitClosed(10s));
  }
  // One log line names the value that could not be read as a Boolean.
  EXPECT_NE(gEnv->folder->TodayLog().find("is not a valid boolean value"), std::string::npos);
  ExpectMarkerNext("141414141");
}

// Relayed fields are bounded by what a client can use: a file name of 255 bytes (as Linux file
// systems take) passes, a longer one, or a session id, size or content word longer than any
// client makes, is refused and its sender told.
TEST_F(Brokering, FieldsLongerThanAClientCanUseAreRefusedWithANotification) {
  // 251 'f' characters plus ".txt" make 255 bytes. The next name swaps one 'f' for a two-byte
  // character, so it is one byte over the limit while keeping the same character count, which
  // shows that the bound counts bytes.
  const std::string name255 = std::string(251, 'f') + ".txt";
  const std::string name256 = "\xc3\xa9" + std::string(250, 'f') + ".txt";  // 256 bytes, 255 characters
  // 65 characters is one past the 64 that the last two cases place on either side of the bound.
  const std::string longWord(65, '7');
  const struct {
    const char* what;
    std::string request;
    bool passes;
  } cases[] = {
      {"file name of 255 bytes", Build(TFile{"123123123", bobName_, name255, "10"}), true},
      {"file name of 256 bytes", Build(TFile{"123123123", bobName_, name256, "10"}), false},
      {"file size of 65 digits", Build(TFile{"123123123", bobName_, "a.txt", longWord}), false},
      {"session id of 65 digits", Build(TRDS{longWord, bobName_}), false},
      {"accept with a session id of 65 digits", Build(TAcceptWebcam{longWord, bobName_, "10.0.0.1", "1"}), false},
      {"gateway content of 65 characters", Build(TUseGateway{bobName_, false, "123123123", longWord}), false},
      {"gateway content of 64 characters", Build(TUseGateway{bobName_, false, "123123123", longWord.substr(1)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alice_->Send(c.request);
    // Collects what the requester has been sent in reply. A passing request must bring her
    // nothing; a refused one must bring exactly one warning that names bob.
    const auto told = alice_->Drain(true);
    if (c.passes) {
      EXPECT_TRUE(told.empty()) << told.front();
      const std::string m = Next(*bob_);
      EXPECT_EQ(AttrOf(m, "username"), aliceName_) << m;
      // Only the file offer carries a file name to check; the other passing case is a gateway
      // request.
      if (RootOf(m) == "file") {
        EXPECT_EQ(AttrOf(m, "filename"), name255);
      }
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(RootOf(told.front()), "notification") << told.front();
      EXPECT_EQ(AttrOf(told.front(), "type"), "warning") << told.front();
      EXPECT_NE(AttrOf(told.front(), "message").find(bobName_), std::string::npos) << told.front();
    }
  }
  // The marker arriving next shows that none of the refused requests reached bob.
  ExpectMarkerNext("171717171");
}

}  // namespace
