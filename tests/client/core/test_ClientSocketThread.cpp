// The connection thread against the real server on loopback (and, for what a correct server
// never sends, a scripted one): logging in on the plain and the TLS port, every result code,
// every message kind handed to the main thread in order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uXML.h"
#include "messenger_client.h"
#include "recording_main_window.h"
#include "server_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The main thread's event loop needs an application object.
class QtEnvironment : public ::testing::Environment {
 public:
  // argc and argv are static because QCoreApplication keeps references to them for its whole life;
  // locals would be gone once SetUp returns.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "client_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  // The application is destroyed only after the last test, so every connection thread and window
  // that uses its event loop must already be finished.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
// Registering at namespace scope lets gtest run SetUp before the first test and TearDown after the
// last; gtest takes ownership of the environment object.
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A client program folder: cert/ with the roots the client trusts (none unless added).
class ClientFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so each ClientFolder
  // gets its own. A failure throws rather than leaving the tests to share a folder. The cert
  // folder starts empty, so the client trusts no root until Trust is called.
  ClientFolder() {
    std::string t = (fs::temp_directory_path() / "vykcli-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path_ = t;
    fs::create_directories(CertFolder());
  }
  ~ClientFolder() { fs::remove_all(path_); }
  std::string CertFolder() const { return path_ + "/cert"; }
  // The PEM is copied under its own file name; copy_file throws if a file of that name is already
  // in the folder, so each root can be trusted once per ClientFolder.
  void Trust(const std::string& pem) { fs::copy_file(pem, CertFolder() + "/" + fs::path(pem).filename().string()); }

 private:
  std::string path_;
};

// One scripted server connection on a free loopback port.
class ScriptedServer {
 public:
  using Script = std::function<void(const platform::TcpConnectionPtr&)>;
  // Binds port 0 so the kernel picks a free loopback port. The accepting thread serves exactly one
  // connection: it adopts the socket, caps messages at 1 MiB, runs the script, then keeps the
  // connection open for up to 60000 until the client closes it. Exceptions from the script are
  // swallowed, so the thread just ends.
  explicit ScriptedServer(Script script) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("scripted server cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      conn_ = platform::TcpConnection::Adopt(c);
      conn_->SetMaxMessageSize(1 << 20);
      try {
        script(conn_);
        conn_->WaitClosed(60000);
      } catch (const std::exception&) {
      }
    });
  }
  // Order matters: shutting down and closing the listening socket makes a pending accept fail when
  // no client ever came, and closing the adopted connection ends WaitClosed. Only after both can
  // join return.
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (conn_) conn_->Close();
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  platform::TcpConnectionPtr conn_;
};

// The default name and protocol "2.1" form a greeting the client accepts. Tests change the name's
// letter case or lower the protocol to provoke a specific result code. The gateway ports are fixed
// values only a scripted server announces.
TWireElement Greeting(const char* name = "VarnoltEnterpriseMessenger", const char* protocol = "2.1") {
  return std::move(TWireElement(name)
                       .Attr("version", "2.1")
                       .Attr("protocolVersion", protocol)
                       .Attr("secureMessengerEnabled", false)
                       .Attr("secureMessengerPort", 1)
                       .Attr("secureMessengerRequired", false)
                       .Attr("gatewayEnabled", true)
                       .Attr("gatewayPort", 4994)
                       .Attr("secureGatewayEnabled", true)
                       .Attr("secureGatewayPort", 4995)
                       .Attr("secureGatewayRequired", false));
}

// Greets, takes the login request and answers it.
ScriptedServer::Script Answering(std::string answer, ScriptedServer::Script then = {}) {
  // Sends the greeting, reads one message (the login request) with a 20000 timeout, then writes
  // the answer and runs the optional follow-up. An empty answer sends nothing, so the client is
  // left waiting for the login result.
  return [answer, then](const platform::TcpConnectionPtr& c) {
    c->Write(Greeting().Wire());
    c->ReadMessage(20000);
    c->Write(answer);
    if (then) then(c);
  };
}

// Captures the client's log lines.
class LogCapture {
 public:
  // A Qt message handler is a plain function pointer and cannot capture. The lines and their mutex
  // are therefore static, and every capture shares them: constructing one clears what an earlier
  // one gathered. The mutex guards against lines being logged from the connection thread while the
  // main thread reads them.
  LogCapture() {
    std::lock_guard lk(mu);
    lines.clear();
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      std::lock_guard lk(mu);
      lines.push_back(text.toStdString());
    });
  }
  // Puts back whatever handler was installed before, so captures nest in reverse order of
  // construction.
  ~LogCapture() { qInstallMessageHandler(previous); }
  // Has is a substring test over every captured line.
  bool Has(const std::string& part) const {
    std::lock_guard lk(mu);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static inline std::mutex mu;
  static inline std::vector<std::string> lines;
  QtMessageHandler previous = nullptr;
};

class ConnectionTest : public vyktest::ServerTest {
 protected:
  // Asks a still-running session to disconnect, then turns the main loop until the thread has
  // deregistered itself, for up to 30 s. Objects queued for deferred deletion are destroyed before
  // the server fixture is torn down.
  void TearDown() override {
    if (auto* t = ClientSocketThread()) t->Socket()->Disconnect();
    window_.RunUntil([] { return ClientSocketThread() == nullptr; }, 30s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ServerTest::TearDown();
  }

  // Starts a session and waits until it is logged in or has ended.
  std::shared_ptr<TdmClientSocket> Connect(int port, const std::string& user, const std::string& password,
                                           bool preferSecure, const std::string& certFolder) {
    // The recorded calls are cleared so that each session's SetCurrentUser is Calls[0]. RunUntil
    // returns once the login message or an end notice has been handled on the main thread.
    window_.Calls.clear();
    window_.EndedCodes.clear();
    window_.LoggedIn = 0;
    auto socket = std::make_shared<TdmClientSocket>("127.0.0.1", static_cast<uint16_t>(port), certFolder);
    StartClientSocketThread(socket, {user, password, preferSecure}, &window_, window_, dispatcher_);
    window_.RunUntil([&] { return window_.LoggedIn > 0 || !window_.EndedCodes.empty(); });
    return socket;
  }
  // The result code of a session that ends by itself.
  int EndCode(int port, const std::string& user = "ann", const std::string& password = "secret",
              bool preferSecure = false, const std::string& certFolder = "") {
    // A session that logged in would otherwise run on, so it is disconnected here. Exactly one end
    // notice and a cleared thread registration are required. -1 marks that no code came at all.
    auto socket = Connect(port, user, password, preferSecure, certFolder);
    if (window_.LoggedIn) socket->Disconnect();
    EXPECT_TRUE(window_.WaitEnded());
    EXPECT_EQ(window_.EndedCodes.size(), 1u);
    EXPECT_EQ(ClientSocketThread(), nullptr);
    return window_.EndedCodes.empty() ? -1 : window_.EndedCodes.front();
  }
  // Waits for a call that starts with Prefix; returns it.
  std::string Await(const std::string& prefix) {
    // Only calls after seen_ are searched, and a match moves seen_ past it. Successive Awaits
    // therefore consume calls in order, and repeated calls such as two UpdateContactStatus lines
    // are matched one by one. rfind(prefix, 0) == 0 is a starts-with test.
    std::string found;
    const bool ok = window_.RunUntil(
        [&] {
          for (size_t i = seen_; i < window_.Calls.size(); ++i)
            if (window_.Calls[i].rfind(prefix, 0) == 0) {
              found = window_.Calls[i];
              seen_ = i + 1;
              return true;
            }
          return false;
        },
        20s);
    // On failure, the last two recorded calls show how far the session got.
    EXPECT_TRUE(ok) << "no " << prefix << "; the last calls: " << (window_.Calls.size() > 1 ? window_.Calls[window_.Calls.size() - 2] : "") << " " << (window_.Calls.empty() ? "" : window_.Calls.back());
    return found;
  }
  void Register(const std::string& user) {
    vyktest::MessengerClient reg(Port());
    ASSERT_EQ(vyktest::RootOf(reg.Register(user, "secret")), "registerok");
  }
  // The server reads SecureMessengerRequired from its written configuration, so it has to stop and
  // start again for the new value to apply. Both the plain and the TLS listener must answer before
  // the next login.
  void Restart(bool tlsRequired) {
    StopServer();
    folder_.Settings["Security/SecureMessengerRequired"] = tlsRequired ? "true" : "false";
    folder_.WriteConfiguration();
    StartServer();
    // Today's log already holds the ready line of the first start: wait for the listeners.
    ASSERT_TRUE(vyktest::ServerProcess::WaitForPort(Port()));
    ASSERT_TRUE(vyktest::ServerProcess::WaitForPort(folder_.Port("messenger_ssl")));
  }

  // Records each window operation as "Name(arg|arg|...)" and whether it ran on the main thread.
  TRecordingMainWindow window_;
  TRecordingDispatcher dispatcher_{window_};
  ClientFolder client_;
  // The index up to which Await has consumed window_.Calls.
  size_t seen_ = 0;
};

// The server root is trusted, so TLS logins pass certificate checking. The required case comes
// last because Restart changes the server for every later login. The login types "Ann" but the
// current user is expected as the registered "ann".
TEST_F(ConnectionTest, LogsInOnThePlainAndTheTlsPort) {
  StartServer();
  Register("ann");
  client_.Trust(folder_.File("cert/messenger/serverRoot.pem"));
  const struct {
    bool required, prefer, secure;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("required ") + (c.required ? "yes" : "no") + ", preferred " + (c.prefer ? "yes" : "no"));
    if (c.required) Restart(true);
    auto socket = Connect(Port(), "Ann", "secret", c.prefer, client_.CertFolder());
    ASSERT_EQ(window_.LoggedIn, 1) << folder_.TodayLog();
    EXPECT_EQ(socket->IsSecure(), c.secure);
    // The user fields are stored before the logged-in message, which comes before any dispatch.
    ASSERT_GE(window_.Calls.size(), 2u);
    EXPECT_EQ(window_.Calls[0], "SetCurrentUser(ann|_Default|First ann|Last|Tester|ann@example.org)");
    EXPECT_EQ(window_.Calls[1], "WM_MAIN_LOGGED_IN()");
    const TServerInfo info = ServerInfo();
    EXPECT_EQ(info.ProtocolVersion, "2.1");
    EXPECT_EQ(info.SecureMessengerPort, folder_.Port("messenger_ssl"));
    EXPECT_EQ(info.SecureMessengerRequired, c.required);
    EXPECT_EQ(info.GatewayPort, folder_.Port("gateway"));
    // Requests go out through the one send routine while the session runs.
    seen_ = 0;
    // SendRequest returns true while a session runs. LastPong is zeroed so that only the pong to
    // this ping can make it nonzero.
    EXPECT_TRUE(SendRequest(MakeXMLElement("ping", "")));
    ClientSession().SetLastPong(0);
    EXPECT_TRUE(window_.RunUntil([] { return ClientSession().LastPong() != 0; }, 20s));
    socket->Disconnect();
    ASSERT_TRUE(window_.WaitEnded());
    EXPECT_EQ(window_.EndedCodes, std::vector<int>{crSessionEnded});
    // Once the session has ended, the send routine refuses requests.
    EXPECT_FALSE(SendRequest(MakeXMLElement("ping", "")));
    EXPECT_TRUE(window_.AllOnMainThread);
  }
}

TEST_F(ConnectionTest, EveryResultCodeReachesTheEndHandler) {
  StartServer();
  Register("ann");
  LogCapture log;
  // A greeting as long as a message may be after the login.
  const std::string hugeGreeting = Greeting().Attr("padding", std::string(100000, 'x')).Wire();
  const struct {
    const char* name;
    ScriptedServer::Script script;
    int code;
  } scripted[] = {
      {"greeting of another letter case", [](auto& c) { c->Write(Greeting("varnoltEnterpriseMessenger").Wire()); },
       crInvalidResponse},
      {"greeting without gatewayPort",
       [](auto& c) {
         auto g = TWireElement("VarnoltEnterpriseMessenger").Attr("version", "2.1").Attr("protocolVersion", "2.1");
         for (const char* b : {"secureMessengerEnabled", "secureMessengerRequired", "gatewayEnabled",
                               "secureGatewayEnabled", "secureGatewayRequired"})
           g.Attr(b, false);
         c->Write(g.Attr("secureMessengerPort", 1).Attr("secureGatewayPort", 2).Wire());
       },
       crInvalidResponse},
      {"greeting too long", [&](auto& c) { c->Write(hugeGreeting); }, crInvalidResponse},
      {"no greeting at all", [](auto& c) { c->Close(); }, crInvalidResponse},
      {"old protocol version", [](auto& c) { c->Write(Greeting("VarnoltEnterpriseMessenger", "2.0").Wire()); },
       crOutOfDate},
      {"login refused for an update", Answering(TWireElement("loginfailed").Attr("reason", "update").Wire()),
       crOutOfDate},
      {"login refused for another reason", Answering(TWireElement("loginfailed").Attr("reason", "banned").Wire()),
       crInvalidResponse},
      {"closed while logging in", Answering("", [](auto& c) { c->Close(); }), crLoginRefused},
      {"login answer timed out", Answering(""), crReadTimeout},
  };
  for (const auto& c : scripted) {
    SCOPED_TRACE(c.name);
    // The server is destroyed at the end of each iteration, joining its thread before the next
    // script starts.
    ScriptedServer server(c.script);
    EXPECT_EQ(EndCode(server.Port()), c.code);
  }

  {
    SCOPED_TRACE("no server");
    // FreePort gives a port that nothing listens on, so the connect itself fails.
    EXPECT_EQ(EndCode(vyktest::FreePort()), crNoConnection);
  }
  {
    SCOPED_TRACE("wrong password");
    EXPECT_EQ(EndCode(Port(), "ann", "wrong"), crLoginRefused);
  }
  {
    SCOPED_TRACE("certificate not trusted");
    // client_ trusts no root in this test, so the TLS handshake must fail. The server log's count
    // of lines naming ann shows whether any login reached it.
    const size_t logins = CountLog("ann");
    EXPECT_EQ(EndCode(Port(), "ann", "secret", true, client_.CertFolder()), crCertificateNotTrusted);
    EXPECT_TRUE(log.Has("not trusted"));
    EXPECT_EQ(CountLog("ann"), logins);  // nothing was sent, in clear or otherwise
  }
  {
    SCOPED_TRACE("the window raised during a dispatch");
    // The recording window throws from ShowContactList. The session still ends with the ordinary
    // crSessionEnded, and the failure only shows in the log. ThrowOn is cleared so the next block
    // logs in normally.
    window_.ThrowOn = "ShowContactList";
    Connect(Port(), "ann", "secret", false, "");
    ASSERT_TRUE(window_.WaitEnded());
    EXPECT_EQ(window_.EndedCodes, std::vector<int>{crSessionEnded});
    EXPECT_TRUE(log.Has("the window failed in ShowContactList"));
    window_.ThrowOn.clear();
  }
  {
    SCOPED_TRACE("server closed after the login");
    Connect(Port(), "ann", "secret", false, "");
    ASSERT_EQ(window_.LoggedIn, 1);
    // Stopping the real server mid-session also ends with crSessionEnded, not a connection error
    // code.
    StopServer();
    ASSERT_TRUE(window_.WaitEnded());
    EXPECT_EQ(window_.EndedCodes, std::vector<int>{crSessionEnded});
  }
}

// After the login messages are read whole up to a generous cap, across reads that time out;
// a larger one ends the session with a log line.
TEST_F(ConnectionTest, ServerMessagesAfterTheLogin) {
  // Only a scripted server is used here; the real one is never started.
  LogCapture log;
  const std::string loginOk = TWireElement("loginok").Attr("username", "ann").Wire();
  const std::string big = TWireElement("roommessage").Attr("roomname", "r").Attr("username", "bob")
                              .Attr("body", std::string(100000, 'b')).Wire();
  const std::string split = TWireElement("removecontact").Attr("username", "carl").Wire();
  ScriptedServer server(Answering(loginOk, [&](auto& c) {
    c->Write(big);
    c->Write("\0\0", 2);  // empty messages are skipped
    // Half a message, then the rest after the client's read has timed out once.
    c->Write(split.substr(0, 10));
    // Sleeping ReadTimeout plus 1500 guarantees that at least one client read times out between
    // the two halves, so the client must keep the partial bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(ReadTimeout + 1500));
    c->Write(split.substr(10));
    // One byte past the cap.
    std::string huge = "<x a=\"" + std::string(MaxServerMessageSize, 'x');
    c->Write(huge);
  }));
  auto socket = Connect(server.Port(), "ann", "secret", false, "");
  ASSERT_EQ(window_.LoggedIn, 1);
  // 60 s leaves room for the deliberate pause before the oversized message.
  ASSERT_TRUE(window_.WaitEnded(60s));
  EXPECT_EQ(window_.EndedCodes, std::vector<int>{crSessionEnded});
  // SetCurrentUser and the logged-in message come first, then only the two well-formed messages.
  // The skipped empties and the oversized message produce no call.
  ASSERT_EQ(window_.Calls.size(), 4u);
  EXPECT_EQ(window_.Calls[2], "ShowRoomMessage(r|bob|" + std::string(100000, 'b') + ")");
  EXPECT_EQ(window_.Calls[3], "RemoveContactRecord(carl)");
  EXPECT_TRUE(log.Has("larger than allowed"));
}

// Every kind of message the server sends to a logged-in user reaches its operation on the main
// thread, in the order the server sent them.
TEST_F(ConnectionTest, EveryMessageKindReachesItsHandlerInOrder) {
  StartServer();
  Register("ann");
  Register("bob");
  {
    // Stored before the session: bob as a contact, one reminder due, one not yet.
    vyktest::MessengerClient ann(Port());
    ann.Login("ann", "secret");
    ann.Send(Build(TAddContactRequest{"bob"}));
    ann.Send(Build(TAddReminderRequest{EncodeDateTime(2020, 1, 2, 3, 4, 5), "Past"}));
    ann.Send(Build(TAddReminderRequest{EncodeDateTime(2099, 1, 2, 3, 4, 5), "Future"}));
    ann.Drain();
  }
  Connect(Port(), "ann", "secret", false, "");
  ASSERT_EQ(window_.LoggedIn, 1);
  // Ann's own status line comes after the login dispatch, so the contact and department lists are
  // filled by then.
  Await("UpdateContactStatus(ann|AVAILABLE|I am available)");
  ASSERT_EQ(ContactList.size(), 1u);
  EXPECT_EQ(ContactList[0].UserName, "bob");
  EXPECT_FALSE(DepartmentList.empty());

  vyktest::MessengerClient bob(Port());
  bob.Login("bob", "secret");
  Await("UpdateContactStatus(bob|AVAILABLE|)");
  bob.Send(Build(TMessageRequest{"ann", {"Arial", 10, 255, "B", "Hello <ann>"}}));
  Await("ShowIncomingMessage(False|bob|");
  bob.Send(Build(TAnnouncementRequest{"ann", false, "News", {"Arial", 12, 0, "", "Read this"}}));
  Await("ShowIncomingAnnouncement(False|bob|");
  bob.Send(Build(TVoiceMessageRequest{"ann", "QUJD"}));
  Await("ShowIncomingVoiceMessage(False|bob|QUJD|");

  SendRequest(Build(TGetUserProfileRequest{"bob"}));
  Await("ShowUserProfileData(bob|First bob|Last|_Default|bob@example.org|");
  SendRequest(Build(TGetUserProfileRequest{"nobody"}));
  Await("ShowPopup(1|Warning|");
  TProfileFields profile;
  profile.FirstName = "Ann";
  profile.LastName = "Archer";
  profile.Email = "ann@example.org";
  profile.BusinessTitle = "Boss";
  SendRequest(Build(TUpdateMyProfileRequest{profile}));
  Await("UpdateContactRecord(ann|Ann|Archer|Boss|ann@example.org)");

  SendRequest(Build(TCreateGroupRequest{"Team"}));
  const std::string created = Await("AddGroupRecord(Team|");
  // The call has the form "AddGroupRecord(Team|<id>...)"; stoi reads the leading digits after the
  // first bar, which are the new group's id.
  const int32_t group = std::stoi(created.substr(created.find('|') + 1));
  SendRequest(Build(TSetGroup{"bob", group}));
  Await("SetContactGroup(bob|" + std::to_string(group) + ")");
  SendRequest(Build(TRenameGroup{group, "Crew"}));
  Await("RenameGroupRecord(" + std::to_string(group) + "|Crew)");
  SendRequest(Build(TDeleteGroup{group}));
  Await("DeleteGroupRecord(" + std::to_string(group) + ")");

  SendRequest(Build(TAddReminderRequest{EncodeDateTime(2098, 5, 6, 7, 8, 9), "Soon"}));
  const std::string added = Await("AddReminderItem(");
  // "AddReminderItem(" is 16 characters long, so the id is the text from there to the first bar.
  const std::string reminder = added.substr(16, added.find('|') - 16);
  SendRequest(Build(TDeleteReminder{std::stoi(reminder)}));
  Await("DeleteReminderItem(" + reminder + ")");

  SendRequest(Build(TCreateRoomRequest{"lobby", "The Lobby", true}));
  Await("HandleRoomJoin(lobby|ann|");
  bob.Send(Build(TJoinRoomRequest{"lobby"}));
  Await("HandleRoomJoin(lobby|bob|_Default|Tester|First bob|Last|bob@example.org|AVAILABLE)");
  SendRequest(MakeXMLElement("getrooms", ""));
  Await("ShowRoomList(lobby/The Lobby/2)");
  bob.Send(Build(TRoomMessageRequest{"lobby", "hi all"}));
  Await("ShowRoomMessage(lobby|bob|hi all)");
  bob.Send(Build(TInviteToRoomRequest{"lobby", "ann"}));
  Await("ShowRoomInvitation(lobby|bob)");
  bob.Send(Build(TLeaveRoomRequest{"lobby"}));
  Await("HandleRoomLeave(lobby|bob)");

  // One session id is reused for every offer, acceptance and rejection, because each is a separate
  // message.
  const std::string sid = "123456789";
  bob.Send(Build(TFile{sid, "ann", "a.txt", "12"}));
  Await("ShowFileOffer(123456789|bob|a.txt|12)");
  bob.Send(Build(TRDS{sid, "ann"}));
  Await("ShowRDSOffer(123456789|bob)");
  bob.Send(Build(TWebcam{sid, "ann"}));
  Await("ShowWebcamOffer(123456789|bob)");
  bob.Send(Build(TVoiceChat{sid, "ann"}));
  Await("ShowVoiceChatOffer(123456789|bob)");
  bob.Send(Build(TScreenshot{sid, "ann"}));
  Await("AcceptScreenShotOffer(123456789|bob)");
  bob.Send(Build(TAcceptFile{sid, "ann", "10.0.0.2", "13897"}));
  Await("HandleFileAccepted(123456789|bob|10.0.0.2|13897)");
  bob.Send(Build(TAcceptRDS{sid, "ann", "10.0.0.2", "13897"}));
  Await("HandleRDSAccepted(123456789|bob|10.0.0.2|13897)");
  bob.Send(Build(TAcceptWebcam{sid, "ann", "10.0.0.2", "13897"}));
  Await("HandleWebcamAccepted(123456789|bob|10.0.0.2|13897)");
  bob.Send(Build(TAcceptVoiceChat{sid, "ann", "10.0.0.2", "13897"}));
  Await("HandleVoiceChatAccepted(123456789|bob|10.0.0.2|13897)");
  // Serves one connection on a port the kernel picks: the address is value-initialised, so
  // sin_port is zero, and getsockname reads the chosen port back. The accepting thread adopts the
  // socket, caps messages at 1 MiB and runs the script. It then keeps the connection open for up
  // to 60000 until the client closes it. An exception thrown by the script is swallowed, so the
  // thread simply ends.
  bob.Send(Build(TAcceptScreenshot{sid, "ann", "10.0.0.2", "13897"}));
  Await("SendScreenShot(123456789|bob|10.0.0.2|13897)");
  bob.Send(Build(TRejectFile{sid, "ann"}));
  Await("HandleFileRejected(123456789|bob)");
  bob.Send(Build(TRejectRDS{sid, "ann"}));
  Await("HandleRDSRejected(123456789|bob)");
  bob.Send(Build(TRejectWebcam{sid, "ann"}));
  Await("HandleWebcamRejected(123456789|bob)");
  bob.Send(Build(TRejectVoiceChat{sid, "ann"}));
  Await("HandleVoiceChatRejected(123456789|bob)");
  bob.Send(BuildSession<TRejectScreenshot>(sid, "ann"));  // reaches no operation
  bob.Send(Build(TUseGateway{"ann", true, sid, "file"}));
  Await("StartGatewaySession(bob|True|123456789|file)");

  // Searching by user name with every other field empty yields exactly bob.
  SendRequest(Build(TSearchRequest{"bob", "", "", "", "", ""}));
  Await("SearchStarted()");
  Await("AddSearchResult(AVAILABLE|bob|First bob|Last|_Default|Tester|bob@example.org)");
  Await("SearchFinished(1)");

  bob.Send(Build(TUpdatePictureRequest{false, "/9j/AAAA"}));
  Await("RequestPicture(bob)");
  SendRequest(Build(TGetPictureRequest{"bob"}));
  Await("SetContactPicture(bob|False|/9j/AAAA)");

  SendRequest(Build(TRemoveContact{"bob"}));
  Await("RemoveContactRecord(bob)");
  SendRequest(Build(TAddContactRequest{"bob"}));
  Await("AddContactRecord(bob|First bob|Last|_Default|Tester|bob@example.org|0|AVAILABLE)");
  Await("ShowPopup(0|Information|User bob successfully added to your contact list.)");

  ClientSession().SetLastPong(0);
  SendRequest(MakeXMLElement("ping", ""));
  EXPECT_TRUE(window_.RunUntil([] { return ClientSession().LastPong() != 0; }, 20s));

  std::vector<std::string> names;
  // Every call is reduced to its name, so the order of all operations can be compared, including
  // ones only checked by prefix above.
  for (const auto& c : window_.Calls) names.push_back(c.substr(0, c.find('(')));
  const std::vector<std::string> expected = {
      "SetCurrentUser", "WM_MAIN_LOGGED_IN", "ShowContactList", "ShowReminderAlert", "AddReminderItem",
      "ShowPopup",  // the welcome text
      "UpdateContactStatus", "UpdateContactStatus", "ShowIncomingMessage", "ShowIncomingAnnouncement",
      "ShowIncomingVoiceMessage", "ShowUserProfileData", "ShowPopup", "UpdateContactRecord", "AddGroupRecord",
      "SetContactGroup", "RenameGroupRecord", "DeleteGroupRecord", "AddReminderItem", "DeleteReminderItem",
      "HandleRoomJoin", "HandleRoomJoin", "ShowRoomList", "ShowRoomMessage", "ShowRoomInvitation", "HandleRoomLeave",
      "ShowFileOffer", "ShowRDSOffer", "ShowWebcamOffer", "ShowVoiceChatOffer", "AcceptScreenShotOffer",
      "HandleFileAccepted", "HandleRDSAccepted", "HandleWebcamAccepted", "HandleVoiceChatAccepted",
      "SendScreenShot", "HandleFileRejected", "HandleRDSRejected", "HandleWebcamRejected",
      "HandleVoiceChatRejected", "StartGatewaySession", "SearchStarted", "AddSearchResult", "SearchFinished",
      "RequestPicture", "SetContactPicture", "RemoveContactRecord", "AddContactRecord", "ShowPopup"};
  EXPECT_EQ(names, expected);
  // The reminder alert shows the stored time as "yyyymmdd hh:mm:ss".
  EXPECT_EQ(window_.Calls[3], "ShowReminderAlert(Past|20200102 03:04:05)");
  EXPECT_TRUE(window_.AllOnMainThread);
}

}  // namespace

namespace {

// The main thread may end the thread while it waits for a hand-over it has not begun: the
// hand-over is given up, nothing deadlocks, and the end notice still comes.
TEST_F(ConnectionTest, TerminateWhileAHandOverWaits) {
  ScriptedServer server(Answering(TWireElement("loginok").Attr("username", "ann").Wire()));
  // The thread is started directly instead of through Connect, so no main-loop events are
  // processed while it runs.
  auto socket = std::make_shared<TdmClientSocket>("127.0.0.1", static_cast<uint16_t>(server.Port()), "");
  auto* thread = StartClientSocketThread(socket, {"ann", "secret", false}, &window_, window_, dispatcher_);
  // No events are handled here, so the login's hand-over cannot run.
  ASSERT_TRUE(vyktest::WaitUntil([&] { return thread->ResultCode() == crSessionEnded; }, 20s));
  // The session has finished, yet the thread is still alive, blocked on the hand-over of the
  // login.
  EXPECT_TRUE(thread->isRunning());
  thread->Terminate();
  // wait takes milliseconds; true means the thread finished rather than staying blocked on the
  // hand-over.
  EXPECT_TRUE(thread->wait(20000));
  ASSERT_TRUE(window_.WaitEnded());
  EXPECT_EQ(window_.EndedCodes, std::vector<int>{crSessionEnded});
  EXPECT_EQ(window_.Calls, std::vector<std::string>{});  // the given-up call never ran
}

// Worker threads and the main thread send at once; every text arrives whole.
TEST_F(ConnectionTest, SendersOnSeveralThreadsNeverInterleave) {
  StartServer();
  Register("ann");
  std::atomic<int> pongs{0};
  // The handler is registered before Connect, so every pong of this session is counted.
  dispatcher_.Register("pong", [&] { ++pongs; });
  Connect(Port(), "ann", "secret", false, "");
  ASSERT_EQ(window_.LoggedIn, 1);
  // Waiting for ann's own status means the login dispatch is done before the flood begins.
  Await("UpdateContactStatus(ann|");
  constexpr int kThreads = 4, kPings = 50, kMessages = 5;
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kThreads; ++i)
    senders.emplace_back([&] {
      for (int j = 0; j < kPings; ++j) sent += SendRequest(MakeXMLElement("ping", ""));
    });
  for (int i = 0; i < kMessages; ++i)
    sent += SendRequest(Build(TMessageRequest{"ann", {"Arial", 10, 0, "", std::string(200000, 'a' + i)}}));
  for (auto& t : senders) t.join();
  // SendRequest's bool adds 1 per accepted send, so the total checks that none was refused.
  EXPECT_EQ(sent.load(), kThreads * kPings + kMessages);
  EXPECT_TRUE(window_.RunUntil(
      [&] { return pongs.load() == kThreads * kPings && window_.Only("ShowIncomingMessage").size() == kMessages; }));
  EXPECT_TRUE(window_.EndedCodes.empty());  // the server found every request well-formed
}

}  // namespace
