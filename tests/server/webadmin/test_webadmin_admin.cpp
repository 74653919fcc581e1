// The administration pages and script functions against the real vyksvc over HTTP and HTTPS,
// checked through what the messenger's own clients see.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uXML.h"
#include "common/uHelper.h"
#include "http_client.h"
#include "messenger_client.h"
#include "platform/container/container.h"
#include "server_fixture.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;
using webtest::Answer;
using webtest::Client;
using webtest::CookieHeader;
using webtest::Connects;

namespace {

// A test-only page that runs the Lua code it is given and writes what it returns; it lives in
// the folder's own copy of htdocs.var only.
const std::pair<std::string, std::string> kRunPage = {
    "webroot/t/run.vsp", "<% local f = assert(load(ParamByName(\"code\"))) Write(f()) %>"};

// Encodes fields as a URL-encoded form: letters, digits, '-', '_' and '.' pass, every other byte
// becomes %XX in upper-case hex, so "a b" becomes "a%20b"; std::map sends the fields sorted by
// name.
std::string FormEncode(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* s : {&k, &v}) {
      for (unsigned char c : *s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else {
          // Four bytes hold the '%', two hex digits and the terminating zero.
          char buf[4];
          std::snprintf(buf, sizeof buf, "%%%02X", c);
          out += buf;
        }
      }
      // After the name comes '=', after the value nothing; pairs are joined by '&'.
      if (s == &k) out += '=';
    }
  }
  return out;
}

// Runs one server process in a fresh folder for the lifetime of the object; the destructor stops
// it and expects exit code 0, showing the day's log otherwise.
class Server {
 public:
  Server() {
    {
      // The run page goes into the folder's htdocs.var before the server starts; the inner block
      // releases the container before the process opens it.
      auto htdocs = platform::container::Container::Open(folder_.File("htdocs.var"), "8619");
      htdocs->WriteAll({kRunPage});
    }
    // HTTPS is not required, so the plain listener serves the pages too.
    folder_.Settings["Security/SecureWebAdminRequired"] = "false";
    folder_.WriteConfiguration();
    process_ = std::make_unique<vyktest::ServerProcess>(folder_);
    process_->Start();
    // Ready only when the messenger, the HTTPS site and the gateway have each logged their start;
    // the && stops waiting at the first line that never comes.
    ready_ = process_->WaitForLog("INFO Messenger Server started.") &&
             process_->WaitForLog("INFO Secure Web Administration Server started.") &&
             process_->WaitForLog("INFO Gateway Server started.");
  }
  ~Server() { EXPECT_EQ(process_->Stop(), 0) << folder_.TodayLog(); }

  bool Ready() const { return ready_; }
  int Port(const std::string& key) const { return folder_.Port(key); }
  std::string Log() const { return folder_.TodayLog(); }
  vyktest::TempProgramFolder& Folder() { return folder_; }

 private:
  vyktest::TempProgramFolder folder_;
  std::unique_ptr<vyktest::ServerProcess> process_;
  bool ready_ = false;
};

// The form token a page printed into its forms; empty when it printed none.
std::string FormTokenOf(const std::string& page) {
  // Finds the first formtoken field of the page and returns its value up to the closing quote.
  const std::string field = "name=\"formtoken\" value=\"";
  const size_t at = page.find(field);
  if (at == std::string::npos) return "";
  const size_t start = at + field.size();
  return page.substr(start, page.find('"', start) - start);
}

// A browser's view of the site: one listener, the session cookie it was given, and what a
// browser adds to a form it posts (its page's form token, its own origin).
class Browser {
 public:
  // Each listener has its own cookie name, so a browser on HTTP and one on HTTPS hold separate
  // sessions.
  Browser(int port, bool tls) : port_(port), tls_(tls), cookieName_(tls ? "VYKSESSION_SSL" : "VYKSESSION") {}

  // Every request opens a new connection; Keep records any session cookie the answer sets.
  Answer Get(const std::string& target) {
    return Keep(webtest::Get(port_, tls_, target, Cookie()));
  }
  Answer Post(const std::string& target, const std::map<std::string, std::string>& fields) {
    // Adds the session's form token and an Origin of this very listener, as the site's own form
    // would; PostWith adds neither.
    return PostWith(target, WithToken(fields), "Origin: " + OwnOrigin() + "\r\n");
  }
  // A post of exactly these fields with these extra header lines (and the session's cookie).
  Answer PostWith(const std::string& target, const std::map<std::string, std::string>& fields,
                  const std::string& extraHeaders) {
    return Keep(webtest::Post(port_, tls_, target, "application/x-www-form-urlencoded", FormEncode(fields),
                              Cookie() + extraHeaders));
  }
  // Each field becomes one part; the field "file" is sent as an uploaded file named export.xml,
  // and the token is added as with Post.
  Answer PostMultipart(const std::string& target, const std::map<std::string, std::string>& fields) {
    const std::string boundary = "----vykTestBoundary42";
    std::string body;
    for (const auto& [k, v] : WithToken(fields)) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"";
      if (k == "file") body += "; filename=\"export.xml\"\r\nContent-Type: text/xml";
      body += "\r\n\r\n" + v + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return Keep(webtest::Post(port_, tls_, target, "multipart/form-data; boundary=" + boundary, body,
                              Cookie() + "Origin: " + OwnOrigin() + "\r\n"));
  }
  // Sends only the header of a form post whose body would be Length bytes, and reads the answer
  // (which must come without the body).
  Answer PostHeaderOnly(const std::string& target, size_t length, const std::string& contentType) {
    // Only the header goes out and the body never follows, so the server has to answer from
    // Content-Length alone.
    Client c(port_, tls_);
    return c.Exchange("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(length) + "\r\n" +
                      Cookie() + "Origin: " + OwnOrigin() + "\r\n\r\n");
  }
  // Runs Lua on the test page and gives what it returned.
  Answer Run(const std::string& code) { return Post("/t/run.vsp", {{"code", code}}); }

  // Signing in adds no token, since WithToken returns the fields unchanged while there is no
  // session.
  Answer SignIn(const std::string& user = "qorvu", const std::string& password = "qorvu") {
    return Post("/login.vsp", {{"action", "login"}, {"username", user}, {"password", password}});
  }
  bool HasSession() const { return !session_.empty(); }
  std::string OwnOrigin() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }

 private:
  std::string Cookie() const { return session_.empty() ? "" : CookieHeader(cookieName_, session_); }
  // A new session id drops the cached token, because tokens belong to one session; the same id
  // keeps it.
  Answer Keep(Answer a) {
    if (auto id = a.SetCookie(cookieName_)) {
      if (*id != session_) token_.clear();
      session_ = *id;
    }
    return a;
  }
  // The fields with the token a page of the session shows in its forms, as the form would send them.
  std::map<std::string, std::string> WithToken(std::map<std::string, std::string> fields) {
    // The token is fetched from the main page once per session and then reused for every later
    // post.
    if (session_.empty()) return fields;
    if (token_.empty()) token_ = FormTokenOf(Get("/main.vsp").body);
    fields.emplace("formtoken", token_);
    return fields;
  }
  int port_;
  bool tls_;
  std::string cookieName_;
  std::string session_;
  std::string token_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- One server, signed in once over HTTPS and once over HTTP ----

class WebAdmin : public ::testing::Test {
 protected:
  // One server and two signed-in browsers are shared by every WebAdmin test, so users, departments
  // and settings one test leaves behind are there for the next.
  static void SetUpTestSuite() {
    server_ = new Server();
    if (!server_->Ready()) return;
    secure_ = new Browser(server_->Port("webadmin_ssl"), true);
    plain_ = new Browser(server_->Port("webadmin"), false);
    // A good sign-in answers with a 302 redirect; a refused one answers 200 with the form again.
    signedIn_ = secure_->SignIn().status == 302;
    // The throttle holds back only failures: a second good sign-in goes straight through.
    signedIn_ = signedIn_ && plain_->SignIn().status == 302;
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete secure_;
    delete server_;
  }
  // Each test stops at once when the suite's server did not start or either sign-in failed.
  void SetUp() override {
    ASSERT_TRUE(server_->Ready()) << server_->Log();
    ASSERT_TRUE(signedIn_);
  }
  static int Messenger() { return server_->Port("messenger"); }

  static Server* server_;
  static Browser* secure_;
  static Browser* plain_;
  static bool signedIn_;
};

// The shared objects stay null until SetUpTestSuite creates them.
Server* WebAdmin::server_ = nullptr;
Browser* WebAdmin::secure_ = nullptr;
Browser* WebAdmin::plain_ = nullptr;
bool WebAdmin::signedIn_ = false;

TEST_F(WebAdmin, FunctionsAndExportRefuseAnyoneNotSignedIn) {
  // Department Keep is added so the stranger's delete has something it could remove.
  ASSERT_EQ(secure_->Post("/departments.vsp", {{"action", "add"}, {"name", "Keep"}}).status, 200);
  Browser stranger(server_->Port("webadmin_ssl"), true);
  // A page that forgets its own check exposes nothing: the function refuses and the page is 403.
  const Answer refused = stranger.Run("Department_Delete('Keep') return 'ran'");
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(Contains(refused.body, "Access denied"));
  // Department_Get returns true only if Keep still exists after the stranger's refused call.
  EXPECT_TRUE(Contains(secure_->Run("local d = {} return tostring(Department_Get('Keep', d))").body, "true"))
      << "nothing was deleted";
  EXPECT_EQ(stranger.Run("return TLogView.Create(1, 1, 2026, 'all', 10):GetHTML()").status, 403);
  EXPECT_EQ(stranger.Run("return Admin_ChangePassword('qorvu', 'x')").status, 403);
  // The pages send a stranger to the sign-in page.
  const Answer page = stranger.Post("/users.vsp", {{"action", "delete"}, {"username", "x"}});
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.Header("Location").value_or(""), "login.vsp");
  // A stranger who was only redirected got no session cookie.
  EXPECT_FALSE(stranger.HasSession()) << "nothing stored, no session";

  ASSERT_TRUE(Contains(secure_->Post("/export.vsp", {{"action", "export"}, {"users", "1"}}).body, "export is ready"));
  EXPECT_EQ(stranger.Get("/export/export.xml").status, 403);
  // The export file is refused whatever letter case the path is written in.
  EXPECT_EQ(stranger.Get("/EXPORT/Export.XML").status, 403) << "whatever the case of the name";
  EXPECT_EQ(secure_->Get("/export/export.xml").status, 200);
}

TEST_F(WebAdmin, UsersAndDepartmentsAsTheMessengerSeesThem) {
  // A department added on the page is in a client's department list.
  ASSERT_TRUE(Contains(secure_->Post("/departments.vsp", {{"action", "add"}, {"name", "Sales"},
                                                            {"description", "<b>North</b>"}, {"allowregister", "1"}})
                           .body,
                       "Department Sales was added."));
  // The description's markup is shown as entities on the page.
  EXPECT_TRUE(Contains(secure_->Get("/departments.vsp").body, "&lt;b&gt;North&lt;/b&gt;")) << "shown escaped";
  {
    MessengerClient c(Messenger());
    c.Send(MakeXMLElement("getdepartmentlist", ""));
    const std::string list = c.ReadUntil("departmentlist");
    EXPECT_TRUE(Contains(list, "name=\"Sales\"")) << list;
  }

  // A user added on the page logs in, in his department.
  const Answer added = plain_->Post("/user_edit.vsp", {{"action", "add"}, {"username", "bob"}, {"password", "pwd1"},
                                                      {"password2", "pwd1"}, {"department", "Sales"},
                                                      {"firstname", "Bob"}, {"enabled", "1"}});
  EXPECT_EQ(added.status, 302) << added.body;
  // Adding BOB while bob exists is a conflict: names that differ only in case are one account.
  EXPECT_EQ(plain_->Run("local ok, e = User_Add(true, false, 'BOB', 'x', 'Sales', '', '', '', '') return e").body,
            "Username conflict.") << "names that differ in case only are one account to the messenger";
  {
    MessengerClient bob(Messenger());
    const auto login = bob.Login("bob", "pwd1");
    EXPECT_EQ(AttrOf(login.front(), "department"), "Sales") << login.front();
  }

  // Edited, given a new password, moved with his department.
  EXPECT_TRUE(Contains(plain_->Post("/user_edit.vsp", {{"action", "edit"}, {"username", "bob"}, {"department", "Sales"},
                                                       {"jobtitle", "Buyer"}, {"enabled", "1"}})
                           .body,
                       "The changes were saved."));
  EXPECT_TRUE(Contains(plain_->Post("/user_password.vsp", {{"username", "bob"}, {"password", "pwd2"}, {"password2", "pwd2"}})
                           .body,
                       "The password was changed."));
  ASSERT_EQ(secure_->Post("/departments.vsp", {{"action", "add"}, {"name", "Support"}}).status, 200);
  // A department with users is not deleted (they would be left without one), nor moved onto itself.
  EXPECT_TRUE(Contains(secure_->Post("/departments.vsp", {{"action", "delete"}, {"name", "Sales"}}).body,
                       "The department still has users."));
  EXPECT_TRUE(Contains(secure_->Post("/departments.vsp", {{"action", "move"}, {"name", "Sales"}, {"destination", "Sales"}})
                           .body,
                       "cannot be moved onto itself"));
  EXPECT_TRUE(Contains(secure_->Post("/departments.vsp", {{"action", "move"}, {"name", "Sales"}, {"destination", "Support"}})
                           .body,
                       "were moved to Support"));
  MessengerClient bob(Messenger());
  const auto login = bob.Login("bob", "pwd2");
  EXPECT_EQ(AttrOf(login.front(), "department"), "Support") << login.front();
  EXPECT_EQ(AttrOf(login.front(), "jobtitle"), "Buyer") << login.front();
  // The second text of the login answer must no longer name the moved department Sales.
  EXPECT_FALSE(Contains(login[1], "name=\"Sales\"")) << "the moved department is gone: " << login[1];

  // Deleting a user who is online ends his session.
  EXPECT_TRUE(Contains(secure_->Post("/users.vsp", {{"action", "delete"}, {"username", "bob"}}).body,
                       "User bob was deleted."));
  // The server must close bob's connection within ten seconds of his deletion.
  EXPECT_TRUE(bob.WaitClosed(10s));
  MessengerClient again(Messenger());
  // A new login with his last password fails because the account is gone.
  again.Send(Build(TLoginRequest{"bob", "pwd2", "AVAILABLE", ""}));
  EXPECT_EQ(RootOf(again.ReadUntil("loginfailed")), "loginfailed");
  EXPECT_TRUE(Contains(secure_->Post("/departments.vsp", {{"action", "delete"}, {"name", "Support"}}).body,
                       "Department Support was deleted."));
  EXPECT_TRUE(Contains(secure_->Post("/departments.vsp", {{"action", "delete"}, {"name", "_DEFAULT"}}).body,
                       "You cannot delete _Default department."));
}

// Every write to a user's row (the last-login stamp of each login, his own profile and password,
// the administrator's edits) is committed one after another: none of them meets another's
// open transaction on the row, so none fails with an update conflict.
TEST_F(WebAdmin, LoginsOwnChangesAndAdminEditsOfOneUserAllSucceed) {
  // logStart marks where this test's log lines begin, so the checks at the end ignore earlier
  // tests.
  const std::string user = "rowan_w", password = "pw-rowan";
  ASSERT_EQ(secure_->Post("/user_edit.vsp", {{"action", "add"}, {"username", user}, {"password", password},
                                             {"password2", password}, {"department", "_Default"},
                                             {"firstname", "Rowan"}, {"enabled", "1"}})
                .status,
            302);
  const size_t logStart = server_->Log().size();

  constexpr int Rounds = 25;          // logins, one after another (each would displace the last)
  constexpr int ChangesPerLogin = 6;  // profile and password changes sent right after each login
  // The messenger thread sets done after its last round; the two admin threads go on posting until
  // then.
  std::atomic<bool> done{false};
  std::vector<std::string> failures;
  std::mutex failuresLock;
  // fail is called from three threads, so the list is guarded by the mutex.
  auto fail = [&](std::string what) {
    std::lock_guard lock(failuresLock);
    failures.push_back(std::move(what));
  };

  // The administrator edits the same row meanwhile, and sets the password the user keeps.
  auto admin = [&](const std::string& page, const std::map<std::string, std::string>& fields, const std::string& ok) {
    Browser browser(server_->Port("webadmin"), false);
    // return fail(...) hands back fail's void and ends this editor early.
    if (browser.SignIn().status != 302) return fail("admin could not sign in");
    int edits = 0, failed = 0;
    std::string first;
    // Goes on after a failure, so that the messenger's changes keep meeting the edits.
    while (!done || edits == 0) {
      const Answer a = browser.Post(page, fields);
      ++edits;
      if (Contains(a.body, ok)) continue;
      if (failed++ == 0) {
        const size_t error = a.body.find("<div class=\"error\">");
        // The error is cut from its div up to the closing tag; without a div the whole body is
        // kept.
        first = error == std::string::npos ? a.body : a.body.substr(error, a.body.find("</div>", error) - error);
      }
    }
    if (failed > 0)
      fail(page + ": " + std::to_string(failed) + " of " + std::to_string(edits) + " failed, first with " + first);
  };
  // One admin thread edits the profile, the other sets the password to the very value the
  // messenger logs in with, so logins keep working.
  std::thread editor(admin, "/user_edit.vsp",
                     std::map<std::string, std::string>{{"action", "edit"}, {"username", user},
                                                        {"department", "_Default"}, {"jobtitle", "Tester"},
                                                        {"firstname", "Rowan"}, {"enabled", "1"}},
                     "The changes were saved.");
  std::thread passworder(admin, "/user_password.vsp",
                         std::map<std::string, std::string>{{"username", user}, {"password", password},
                                                            {"password2", password}},
                         "The password was changed.");

  // Each round opens a new connection, logs in and sends six profile updates and six password
  // changes without waiting between them.
  std::thread messenger([&] {
    TProfileFields profile;
    profile.FirstName = "Rowan";
    profile.BusinessCity = "Harbour";
    for (int round = 0; round < Rounds; ++round) {
      try {
        MessengerClient c(Messenger());
        c.Login(user, password);  // posts the last-login stamp
        for (int i = 0; i < ChangesPerLogin; ++i) {
          profile.Notes = "round " + std::to_string(round) + "." + std::to_string(i);
          c.Send(Build(TUpdateMyProfileRequest{profile}));
          c.Send(Build(TChangePasswordRequest{password, password}));
        }
        // Each profile change comes back as the user's own updatecontact, each password change
        // as its notice; nothing else.
        const auto answers = c.Drain(true);  // raises when the connection was closed
        const auto count = [&](const std::string& root, const std::string& message) {
          return std::count_if(answers.begin(), answers.end(), [&](const std::string& t) {
            return RootOf(t) == root && (message.empty() || AttrOf(t, "message") == message);
          });
        };
        // Exactly twelve answers are expected, six updatecontact and six password notices;
        // anything missing or extra fails the round.
        if (count("updatecontact", "") != ChangesPerLogin ||
            count("notification", "Your password successfully changed.") != ChangesPerLogin ||
            answers.size() != 2 * static_cast<size_t>(ChangesPerLogin)) {
          std::string all;
          for (const std::string& t : answers) all += "\n  " + t;
          fail("round " + std::to_string(round) + " answered:" + all);
        }
      } catch (const std::exception& e) {
        fail("round " + std::to_string(round) + ": " + e.what());
      }
    }
    done = true;
  });
  // The messenger thread is joined first; its done flag is what lets the admin threads finish.
  messenger.join();
  editor.join();
  passworder.join();

  // Failures gathered in the threads are reported here, in the test's own thread.
  for (const std::string& f : failures) ADD_FAILURE() << f;
  // No row failed on the writer and no connection ended with a database error.
  const std::string log = server_->Log().substr(logStart);
  const size_t error = log.find("] ERR ");
  EXPECT_EQ(error, std::string::npos) << log.substr(error == std::string::npos ? 0 : error, 600);
  std::string lower = log;
  // Lower-casing the log lets "conflict" and "deadlock" be found in any case.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find("conflict"), std::string::npos);
  EXPECT_EQ(lower.find("deadlock"), std::string::npos);
}

// The administration's add and the messenger's registration make accounts by one rule: what
// one refuses, the other refuses for the same reason, and the password texts are the same.
TEST_F(WebAdmin, AddUserRefusesWhatRegistrationRefuses) {
  {
    MessengerClient reg(Messenger());
    ASSERT_EQ(RootOf(reg.Register("bob_twin", "secret")), "registerok");
  }
  // The minimum length is read through the run page; the case texts below depend on it being 4.
  const std::string minimum = secure_->Run("return Server_Get_MinimumPasswordLength()").body;
  ASSERT_EQ(minimum, "4");
  const std::string tooShort = "Password length must be at least 4 characters.";
  struct Case {
    std::string name, password, registration, admin;
  };
  // Each case is refused by registration and by the add-user page for the same reason, each with
  // its own wording; an empty password counts as too short.
  const Case cases[] = {
      {"Bob_Twin", "secret", "User already exists: bob_twin", "Username conflict."},
      {"BOB_TWIN", "abc", "User already exists: bob_twin", "Username conflict."},
      {"shorty", "abc", tooShort, tooShort},
      {"shorty", "", tooShort, tooShort},
      {"bob, eve", "secret", "Invalid user name: bob, eve", "A user name cannot hold blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.password);
    MessengerClient reg(Messenger());
    const std::string answer = reg.Register(c.name, c.password);
    EXPECT_EQ(RootOf(answer), "registerfailed") << answer;
    EXPECT_EQ(AttrOf(answer, "reason"), c.registration) << answer;
    const Answer page = secure_->Post("/user_edit.vsp", {{"action", "add"}, {"username", c.name},
                                                         {"password", c.password}, {"password2", c.password},
                                                         {"department", "_Default"}, {"enabled", "1"}});
    // A refused add answers 200 with the form and an error div; a good one answers 302.
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(Contains(page.body, "<div class=\"error\">" + c.admin)) << page.body;
  }
  // Neither name was created by any of the refused attempts.
  EXPECT_EQ(secure_->Run("local u = {} return tostring(User_Get('Bob_Twin', u)) .. tostring(User_Get('shorty', u))")
                .body,
            "falsefalse")
      << "nothing was stored";
  EXPECT_TRUE(Contains(secure_->Post("/export.vsp", {{"action", "import"}, {"xml", "<VarnoltEnterpriseMessenger/>"},
                                                     {"password", "abc"}})
                           .body,
                       tooShort))
      << "the import's password follows the same rule";
  // The page hands User_Add the record User_Get fills; a name keeps the case it was given.
  EXPECT_EQ(secure_->Run("local u = {Enabled = true, UserName = 'Cleo_R', Password = 'long enough', "
                         "Department = '_default', FirstName = 'Cleo'} "
                         "local ok, e = User_Add(u) local g = {} User_Get('Cleo_R', g) "
                         "return tostring(ok) .. e .. '|' .. g.UserName .. '|' .. g.Department .. '|' .. g.FirstName")
                .body,
            "true|Cleo_R|_Default|Cleo");
}

// On both listeners, stopping the listener that serves the request is refused, and both still
// accept connections afterwards.
TEST_F(WebAdmin, NoPageStopsTheListenerServingIt) {
  const Answer plain = plain_->Post("/interfaces.vsp", {{"key", "webadmin"}, {"action", "stop"}});
  EXPECT_TRUE(Contains(plain.body, "<div class=\"error\">Web Administration keeps running")) << plain.body;
  const Answer secure = secure_->Post("/interfaces.vsp", {{"key", "webadmin_ssl"}, {"action", "stop"}});
  EXPECT_TRUE(Contains(secure.body, "<div class=\"error\">Web Administration (Secure) keeps running")) << secure.body;
  // Stopping the plain listener through the function returns false.
  EXPECT_EQ(secure_->Run("return tostring(Server_Stop('webadmin'))").body, "false") << "the plain one always runs";
  EXPECT_TRUE(Connects(server_->Port("webadmin")));
  EXPECT_TRUE(Connects(server_->Port("webadmin_ssl")));
  EXPECT_EQ(plain_->Get("/interfaces.vsp").status, 200);
  EXPECT_EQ(secure_->Get("/interfaces.vsp").status, 200);
}

// The HTTPS listener is stopped here and started again at the end, since the shared HTTPS browser
// needs it in later tests.
TEST_F(WebAdmin, HttpsIsNotRequiredWhileItsListenerIsStopped) {
  const int https = server_->Port("webadmin_ssl");
  ASSERT_TRUE(Contains(plain_->Post("/interfaces.vsp", {{"key", "webadmin_ssl"}, {"action", "stop"}}).body,
                       "Web Administration (Secure) was stopped."));
  ASSERT_FALSE(Connects(https));
  // Requiring HTTPS while its listener is stopped refuses the whole submit, its welcome text
  // included.
  const Answer refused = plain_->Post("/settings.vsp", {{"action", "settings"}, {"welcome", "Not saved"},
                                                        {"minpassword", "4"}, {"registration", "1"},
                                                        {"secure_webadmin", "1"}});
  EXPECT_TRUE(Contains(refused.body, "<div class=\"error\">HTTPS cannot be required while Web Administration "
                                     "(Secure) is stopped."))
      << refused.body;
  // The expected text reads the welcome message separately, so this compares only the secure flag;
  // the file check below shows the refused welcome text was not saved.
  EXPECT_EQ(plain_->Run("return tostring(Server_Get_Secure('webadmin')) .. Server_Get_WelcomeMessage()").body,
            "false" + plain_->Run("return Server_Get_WelcomeMessage()").body);
  EXPECT_FALSE(Contains(vyktest::ReadFile(server_->Folder().File("configuration.xml")), "Not saved"))
      << "nothing of the refused submit was saved";
  EXPECT_EQ(plain_->Get("/main.vsp").status, 200) << "the plain pages still answer";
  ASSERT_TRUE(Contains(plain_->Post("/interfaces.vsp", {{"key", "webadmin_ssl"}, {"action", "start"}}).body,
                       "Web Administration (Secure) was started."));
  EXPECT_TRUE(Connects(https));
}

TEST_F(WebAdmin, RefusalsAreReportedTruthfully) {
  // Nobody of that name is connected: a failure, not "was disconnected".
  const Answer nobody = secure_->Post("/connections.vsp", {{"action", "disconnect"}, {"username", "nobody_here"}});
  EXPECT_TRUE(Contains(nobody.body, "<div class=\"error\">nobody_here is not connected: nobody was disconnected."))
      << nobody.body;
  EXPECT_EQ(secure_->Run("return tostring(Disconnect_Messenger('nobody_here'))").body, "false");

  // A set password follows the rule of new accounts.
  ASSERT_EQ(secure_->Post("/user_edit.vsp", {{"action", "add"}, {"username", "pat_pw"}, {"password", "first-pw"},
                                             {"password2", "first-pw"}, {"department", "_Default"}, {"enabled", "1"}})
                .status,
            302);
  // An empty and a three-character password are both refused against the minimum of 4.
  for (const char* password : {"", "abc"}) {
    SCOPED_TRACE(password);
    const Answer a = secure_->Post("/user_password.vsp", {{"username", "pat_pw"}, {"password", password},
                                                          {"password2", password}});
    EXPECT_TRUE(Contains(a.body, "<div class=\"error\">Password length must be at least 4 characters.")) << a.body;
  }
  MessengerClient pat(Messenger());
  // Logging in with the first password shows the refused changes stored nothing.
  EXPECT_EQ(RootOf(pat.Login("pat_pw", "first-pw").front()), "loginok") << "the password is unchanged";

  // AllowRegister is read as every other Boolean text of the system.
  const std::string xml =
      "<VarnoltEnterpriseMessenger>"
      "<Department><Name>Bool Upper</Name><AllowRegister>TRUE</AllowRegister></Department>"
      "<Department><Name>Bool Zero</Name><AllowRegister> 0.0 </AllowRegister></Department>"
      "</VarnoltEnterpriseMessenger>";
  // TRUE in capitals and " 0.0 " with blanks are read as true and false.
  ASSERT_TRUE(Contains(secure_->Post("/export.vsp", {{"action", "import"}, {"xml", xml}, {"password", "pppp"}}).body,
                       "The document was imported."));
  EXPECT_EQ(secure_->Run("local a, b = {}, {} Department_Get('Bool Upper', a) Department_Get('Bool Zero', b) "
                         "return tostring(a.AllowRegister) .. tostring(b.AllowRegister)")
                .body,
            "truefalse");
  // "yes" is not read as a Boolean text, so that import is reported as not valid.
  EXPECT_TRUE(Contains(secure_->Post("/export.vsp", {{"action", "import"}, {"password", "pppp"},
                                                     {"xml", "<VarnoltEnterpriseMessenger><Department><Name>Bool Yes"
                                                             "</Name><AllowRegister>yes</AllowRegister></Department>"
                                                             "</VarnoltEnterpriseMessenger>"}})
                           .body,
                       "Please make sure that XML file is valid."));
}

TEST_F(WebAdmin, LogPageOpensOnToday) {
  // A browser of its own, since the test overwrites its session's LoggedOn value.
  Browser b(server_->Port("webadmin_ssl"), true);
  ASSERT_EQ(b.SignIn().status, 302);
  // A session that began on another day (one kept open over midnight).
  ASSERT_EQ(b.Run("AddSession('LoggedOn', '2001-02-03 04:05:06') return Session('LoggedOn')").body,
            "2001-02-03 04:05:06");
  // Today as the first ten characters of the SQL date-time text; the page must open on today
  // although the session began on another day.
  const std::string today = FormatSQLDateTime(Now()).substr(0, 10);
  const std::string page = b.Get("/log.vsp").body;
  EXPECT_TRUE(Contains(page, "name=\"day\" value=\"" + today + "\"")) << page;
  EXPECT_TRUE(Contains(page, "INFO ")) << "today's lines are shown";
}

TEST_F(WebAdmin, ListenerStoppedAndStartedFromTheInterfacesPage) {
  const int gateway = server_->Port("gateway");
  ASSERT_TRUE(Connects(gateway));
  // Stopping the gateway makes its port refuse connections and its information report Started as
  // false.
  const Answer stopped = secure_->Post("/interfaces.vsp", {{"key", "gateway"}, {"action", "stop"}});
  EXPECT_TRUE(Contains(stopped.body, "Gateway was stopped.")) << stopped.body;
  EXPECT_FALSE(Connects(gateway));
  EXPECT_TRUE(Contains(secure_->Run("local s = {} Server_Get_Information('gateway', s) return tostring(s.Started)").body,
                       "false"));
  const Answer started = secure_->Post("/interfaces.vsp", {{"key", "gateway"}, {"action", "start"}});
  EXPECT_TRUE(Contains(started.body, "Gateway was started.")) << started.body;
  EXPECT_TRUE(Connects(gateway));

  // Settings are saved but wait for the next start; a bad port is refused by the page.
  EXPECT_TRUE(Contains(secure_->Post("/interfaces.vsp", {{"key", "gateway_ssl"}, {"action", "save"}, {"ip", "0.0.0.0"},
                                                          {"port", "70000"}, {"bandwidth", "10"}})
                           .body,
                       "The port is a number from 1 to 65535."));
  // The refused save left gateway_ssl's IP and port as the folder configured them.
  EXPECT_EQ(secure_->Run("local ok, e, ip, p, b = Server_Get_Configuration('gateway_ssl') "
                         "return tostring(ok) .. ip .. ':' .. p")
                .body,
            "true127.0.0.1:" + std::to_string(server_->Port("gateway_ssl")));
  // Server_Get_Configuration returns ok, then enabled, ip, port and bandwidth; for an unknown key
  // the true and 'x' passed in come back unchanged.
  EXPECT_EQ(secure_->Run("local ok, e, ip = Server_Get_Configuration('GATEWAY', true, 'x') "
                         "return tostring(ok) .. tostring(e) .. ip").body, "falsetruex")
      << "an unknown key: false, and the var parameters as they were";
  const std::string interfaces = secure_->Get("/interfaces.vsp").body;
  EXPECT_TRUE(Contains(interfaces, "(All Available)"));
}

TEST_F(WebAdmin, ConnectedUserDisconnectedAndTheOthersGetTheBroadcast) {
  MessengerClient alice = vyktest::RegisterAndLogin(Messenger(), "alice_c");
  MessengerClient carol = vyktest::RegisterAndLogin(Messenger(), "carol_c");
  alice.Drain();
  carol.Drain();
  const std::string list = secure_->Get("/connections.vsp").body;
  EXPECT_TRUE(Contains(list, "alice_c") && Contains(list, "carol_c")) << list;

  EXPECT_TRUE(Contains(secure_->Post("/connections.vsp", {{"action", "disconnect"}, {"username", "alice_c"}}).body,
                       "alice_c was disconnected."));
  EXPECT_TRUE(alice.WaitClosed(10s));
  // The subject's markup reaches the client as entities and the sender shows as Admin.
  EXPECT_TRUE(Contains(secure_->Post("/announcement.vsp", {{"subject", "Maintenance <tonight>"}, {"body", "Back at 9"}})
                           .body,
                       "sent to everyone online"));
  const std::string announcement = carol.ReadUntil("announcement");
  EXPECT_EQ(AttrOf(announcement, "username"), "Admin") << announcement;
  EXPECT_TRUE(Contains(announcement, "Maintenance &lt;tonight&gt;")) << announcement;
  EXPECT_TRUE(Contains(announcement, "Back at 9")) << announcement;
  // The disconnected user is gone from the connections list.
  EXPECT_FALSE(Contains(secure_->Get("/connections.vsp").body, "alice_c"));
}

TEST_F(WebAdmin, ExportThenImportBringsUsersAndDepartmentsBack) {
  ASSERT_EQ(secure_->Post("/departments.vsp", {{"action", "add"}, {"name", "Export Dept"}, {"description", "d"}}).status,
            200);
  ASSERT_EQ(secure_->Post("/user_edit.vsp", {{"action", "add"}, {"username", "exp1"}, {"password", "abcd"},
                                             {"password2", "abcd"}, {"department", "Export Dept"},
                                             {"email", "exp1@example.org"}})
                .status,
            302);
  ASSERT_TRUE(Contains(secure_->Post("/export.vsp", {{"action", "export"}, {"departments", "1"}, {"users", "1"}}).body,
                       "export is ready"));
  const Answer file = secure_->Get("/export/export.xml");
  ASSERT_EQ(file.status, 200);
  EXPECT_TRUE(Contains(file.body, "<Name>Export Dept</Name>")) << file.body;
  EXPECT_TRUE(Contains(file.body, "<UserName>exp1</UserName>"));

  // Both are deleted so that only the import can bring them back.
  ASSERT_TRUE(Contains(secure_->Post("/users.vsp", {{"action", "delete"}, {"username", "exp1"}}).body, "was deleted"));
  ASSERT_TRUE(Contains(secure_->Post("/departments.vsp", {{"action", "delete"}, {"name", "Export Dept"}}).body,
                       "was deleted"));
  // PostMultipart sends the export as an uploaded file; with an empty import password it is
  // refused.
  EXPECT_TRUE(Contains(secure_->PostMultipart("/export.vsp", {{"action", "import"}, {"file", file.body}, {"password", ""}})
                           .body,
                       "Please give the password")) << "an empty import password is refused";
  EXPECT_TRUE(Contains(secure_->PostMultipart("/export.vsp", {{"action", "import"}, {"file", file.body},
                                                              {"password", "imported"}})
                           .body,
                       "The document was imported."));
  // The imported user keeps his department and e-mail, and the login below uses the import's
  // password, not the one he was added with.
  const Answer user = secure_->Run("local u = {} local ok = User_Get('exp1', u) return u.Department .. '|' .. u.EMail");
  EXPECT_EQ(user.body, "Export Dept|exp1@example.org");
  // A department named in another letter case joins the existing one.
  const std::string lower =
      "<VarnoltEnterpriseMessenger><User><UserName>exp2</UserName><Department>EXPORT DEPT</Department></User>"
      "</VarnoltEnterpriseMessenger>";
  ASSERT_TRUE(Contains(secure_->Post("/export.vsp", {{"action", "import"}, {"xml", lower}, {"password", "pppp"}}).body,
                       "The document was imported."));
  EXPECT_EQ(secure_->Run("local u = {} User_Get('exp2', u) return u.Department").body, "Export Dept");
  MessengerClient c(Messenger());
  EXPECT_EQ(RootOf(c.Login("exp1", "imported").front()), "loginok");
  // Here the text goes as an ordinary part named xml, not as a file, and is refused as not XML.
  EXPECT_TRUE(Contains(secure_->PostMultipart("/export.vsp", {{"action", "import"}, {"xml", "<not xml"}, {"password", "pppp"}})
                           .body,
                       "Please make sure that XML file is valid."));
}

TEST_F(WebAdmin, ArchiveSearchFindsWhatTheMessengerWroteAndNothingForAQuote) {
  MessengerClient dora = vyktest::RegisterAndLogin(Messenger(), "dora_a");
  MessengerClient eric = vyktest::RegisterAndLogin(Messenger(), "eric_a");
  dora.Send(Build(TMessageRequest{"eric_a", {"Arial", 10, 0, "", "Quarterly report is 100% done"}}));
  eric.ReadUntil("message");
  const std::string day = FormatSQLDateTime(Now()).substr(0, 10);
  const std::string base = "/archive.vsp?kind=messages&search=1&from=" + day + "&to=" + day;

  // Sender names match without regard to case, an unknown name in the list does not stop a hit,
  // and %20 is a blank.
  const std::string found = plain_->Get(base + "&fromusers=DORA_A,%20someone&keyword=report").body;
  EXPECT_TRUE(Contains(found, "Quarterly report is 100% done")) << found;
  EXPECT_TRUE(Contains(found, "eric_a"));
  // A keyword's own "%" is a wildcard.
  EXPECT_TRUE(Contains(plain_->Get(base + "&keyword=Quarterly%25done").body, "1 found"));
  // A single quote, a quote followed by SQL text and a double quote each give an ordinary empty
  // result, not an error.
  for (const char* keyword : {"%27", "%27)%20OR%201=1%20--", "%22"}) {
    SCOPED_TRACE(keyword);
    const Answer quote = plain_->Get(base + "&keyword=" + keyword);
    EXPECT_EQ(quote.status, 200);
    EXPECT_TRUE(Contains(quote.body, "Nothing was found.")) << quote.body;
  }
  // A quote before a sender name makes it a different name that matches no one.
  const Answer names = plain_->Get(base + "&fromusers=%27dora_a");
  EXPECT_TRUE(Contains(names.body, "Nothing was found."));
  // 31 February is no day: an empty result, no error.
  EXPECT_EQ(plain_->Run("local a = TMessageArchive.Create(31, 2, 2026, 31, 2, 2026, '', '', '') "
                        "return tostring(a.Eof) .. a.Count")
                .body,
            "true0");
}

TEST_F(WebAdmin, LogViewFiltersByLevelAndKeepsTheNewestLines) {
  MessengerClient f = vyktest::RegisterAndLogin(Messenger(), "fay_l");
  // error() in the run page answers 500 and logs an error line containing "<probe>"; the wait lets
  // that line reach the log.
  EXPECT_EQ(secure_->Run("error('<probe>')").status, 500);
  const std::string day = FormatSQLDateTime(Now()).substr(0, 10);
  ASSERT_TRUE(vyktest::WaitUntil([&] { return Contains(server_->Log(), "<probe>"); }, 10s));
  const std::string info = secure_->Get("/log.vsp?level=info&day=" + day).body;
  EXPECT_TRUE(Contains(info, "] INFO Login. User Name:fay_l")) << info;
  EXPECT_FALSE(Contains(info, "probe"));
  const std::string errors = secure_->Get("/log.vsp?level=err&day=" + day).body;
  EXPECT_TRUE(Contains(errors, "&lt;probe&gt;<br />")) << "escaped before <br /> is added: " << errors;
  EXPECT_FALSE(Contains(errors, "] INFO ")) << errors;
  // Day and month are taken from the date text as numbers, so "05" becomes 5; with a maximum of 1
  // exactly one line comes back.
  const std::string one = secure_->Run("return TLogView.Create(" + std::to_string(std::stoi(day.substr(8, 2))) + ", " +
                                       std::to_string(std::stoi(day.substr(5, 2))) + ", " + day.substr(0, 4) +
                                       ", 'all', 1):GetHTML()")
                              .body;
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1) << one;
  // A day without a log file gives the no-records text.
  EXPECT_EQ(secure_->Run("return TLogView.Create(1, 1, 1999, 'all', 0):GetHTML()").body, "There are no log records.");
}

TEST_F(WebAdmin, SettingsAreSavedToConfigurationXml) {
  // The welcome text is trimmed of blanks and line end and escaped, both on the page and in
  // configuration.xml; the submit leaves registration out, which turns it off.
  const Answer a = plain_->Post("/settings.vsp", {{"action", "settings"}, {"welcome", "  Hello <all>\r\n"},
                                                  {"minpassword", "6"}, {"secure_gateway", "1"},
                                                  {"archive_message", "1"}});
  EXPECT_TRUE(Contains(a.body, "The settings were saved.")) << a.body;
  EXPECT_TRUE(Contains(a.body, ">Hello &lt;all&gt;</textarea>")) << "trimmed and escaped";
  const std::string file = vyktest::ReadFile(server_->Folder().File("configuration.xml"));
  EXPECT_TRUE(Contains(file, "Hello &lt;all&gt;")) << file;
  EXPECT_TRUE(Contains(file, "<MinimumPasswordLength>6</MinimumPasswordLength>")) << file;
  // A length that is not a number is refused with its own text.
  EXPECT_TRUE(Contains(plain_->Post("/settings.vsp", {{"action", "settings"}, {"minpassword", "x"}}).body,
                       "The minimum password length is a number"));
  EXPECT_TRUE(Contains(plain_->Post("/settings.vsp", {{"action", "password"}, {"oldpassword", "qorvu"},
                                                      {"newpassword", ""}, {"newpassword2", ""}})
                           .body,
                       "The new password cannot be empty."));
  // Registration is off now: the messenger refuses a new account.
  MessengerClient c(Messenger());
  EXPECT_EQ(RootOf(c.Register("newbie", "longenough")), "registerfailed");
}

TEST_F(WebAdmin, BodiesAreSmallBeforeSignInAndOnlyTheImportTakesALargeOne) {
  const std::string form = "application/x-www-form-urlencoded";
  Browser stranger(server_->Port("webadmin_ssl"), true);
  // Before sign-in a 100 KiB form and a 2 MiB multipart post are both refused with 413 from the
  // header alone.
  EXPECT_EQ(stranger.PostHeaderOnly("/login.vsp", 100 * 1024, form).status, 413);
  EXPECT_EQ(stranger.PostHeaderOnly("/export.vsp", 2 * 1024 * 1024, "multipart/form-data; boundary=b").status, 413);
  // Signed in, a form of over 100 KiB is read and the page runs.
  EXPECT_EQ(secure_->Run("return 'ran' -- " + std::string(100 * 1024, 'p')).body, "ran")
      << "a signed-in session's form may be larger";
  // Signed in, a 2 MiB form and a 33 MiB import are still refused with 413, while a 2 MiB import
  // file is read and found to be no document.
  EXPECT_EQ(secure_->PostHeaderOnly("/announcement.vsp", 2 * 1024 * 1024, form).status, 413);
  EXPECT_EQ(secure_->PostHeaderOnly("/export.vsp", 33 * 1024 * 1024, "multipart/form-data; boundary=b").status, 413);
  const Answer import =
      secure_->PostMultipart("/export.vsp", {{"action", "import"}, {"file", "<" + std::string(2 * 1024 * 1024, 'x')}, {"password", "p"}});
  EXPECT_EQ(import.status, 200) << "the import page reads a file of that size (and finds it no document)";
  EXPECT_TRUE(Contains(import.body, "class=\"error\"")) << import.body.substr(0, 2000);
}

// ---- Requests forged by another site, on a server of its own ----

TEST(WebAdminForgery, PostsFromAnotherSiteOrWithoutTheTokenChangeNothing) {
  // A server of its own, so the forged posts and the changed welcome message leave the shared
  // server alone.
  Server server;
  ASSERT_TRUE(server.Ready()) << server.Log();
  const int port = server.Port("webadmin");
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string other = "127.0.0.1:" + std::to_string(server.Port("webadmin_ssl"));
  Browser admin(port, false);
  ASSERT_EQ(admin.SignIn().status, 302);
  ASSERT_EQ(admin.Run("return Server_Get_WelcomeMessage()").status, 200);
  const std::string welcome = admin.Run("return Server_Get_WelcomeMessage()").body;

  // The administrator's browser sends its cookie along with whatever another site makes it post.
  const std::map<std::string, std::string> addUser = {{"action", "add"},     {"username", "forged"},
                                                      {"password", "secret"}, {"password2", "secret"},
                                                      {"department", "_Default"}, {"enabled", "1"}};
  const std::map<std::string, std::string> settings = {{"action", "settings"}, {"welcome", "forged"}, {"minpassword", "3"}};
  const std::string token = FormTokenOf(admin.Get("/user_edit.vsp").body);
  // The token has 32 characters; the wrong-token case uses 32 'a's so only its value differs.
  ASSERT_EQ(token.size(), 32u);
  struct Case {
    const char* what;
    std::string headers;
    std::string token;
  } cases[] = {
      // Even with the right token, another origin is refused.
      {"another port of the same host", "Origin: http://" + other + "\r\n", token},
      {"another host", "Origin: http://evil.example:" + std::to_string(port) + "\r\n", token},
      {"another scheme", "Origin: https://" + own + "\r\n", token},
      {"an opaque origin", "Origin: null\r\n", token},
      {"a referer from another port, no origin", "Referer: http://" + other + "/attack.html\r\n", token},
      {"an origin from elsewhere before a good referer", "Origin: http://" + other + "\r\nReferer: http://" + own + "/users.vsp\r\n", token},
      // From the own origin, or from no browser form at all, the token decides.
      {"own origin, no token", "Origin: http://" + own + "\r\n", ""},
      {"own origin, wrong token", "Origin: http://" + own + "\r\n", std::string(32, 'a')},
      {"no origin, no referer, no token", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is tried on both the add-user and the settings form, and each post must get 403.
    for (const auto* form : {&addUser, &settings}) {
      auto fields = *form;
      if (!c.token.empty()) fields["formtoken"] = c.token;
      const Answer a = admin.PostWith(form == &addUser ? "/user_edit.vsp" : "/settings.vsp", fields, c.headers);
      EXPECT_EQ(a.status, 403) << a.body.substr(0, 300);
    }
  }
  EXPECT_EQ(admin.Run("local u = {} return tostring(User_Get('forged', u))").body, "false") << "no user was added";
  EXPECT_EQ(admin.Run("return Server_Get_WelcomeMessage()").body, welcome) << "no setting was changed";
  // Refused posts do not end the session.
  EXPECT_TRUE(admin.HasSession()) << "still signed in";

  // The pages' own forms, with the token they show and from their own origin, go through.
  const std::string ownOrigin = "Origin: http://" + own + "\r\n";
  auto fields = addUser;
  fields["formtoken"] = FormTokenOf(admin.Get("/user_edit.vsp").body);
  const Answer added = admin.PostWith("/user_edit.vsp", fields, ownOrigin);
  EXPECT_EQ(added.status, 302) << added.body.substr(0, 300);
  EXPECT_EQ(admin.Run("local u = {} return tostring(User_Get('forged', u))").body, "true");
  fields = settings;
  fields["formtoken"] = FormTokenOf(admin.Get("/settings.vsp").body);
  // A Referer from the own origin is accepted in place of an Origin header.
  const Answer saved = admin.PostWith("/settings.vsp", fields, "Referer: http://" + own + "/settings.vsp\r\n");
  EXPECT_TRUE(Contains(saved.body, "The settings were saved.")) << saved.body.substr(0, 300);
  EXPECT_EQ(admin.Run("return Server_Get_WelcomeMessage()").body, "forged");
}

// ---- Signing in, on a server of its own (failures slow the address down) ----

TEST(WebAdminSignIn, GoodAndBadCredentialsOverHttps) {
  // A server of its own, since the failed sign-in makes this address wait, which would hold up
  // other tests' sign-ins.
  Server server;
  ASSERT_TRUE(server.Ready()) << server.Log();
  Browser b(server.Port("webadmin_ssl"), true);
  const Answer bad = b.SignIn("qorvu", "nope");
  EXPECT_EQ(bad.status, 200);
  EXPECT_TRUE(Contains(bad.body, "Invalid user name or password."));
  EXPECT_FALSE(b.HasSession());
  // The address waits after a failure (how long is the throttle's unit test); then it signs in.
  Answer good;
  // Retries for up to 20 seconds until the address may sign in again; the user name in capitals
  // still signs in.
  ASSERT_TRUE(vyktest::WaitUntil([&] { return (good = b.SignIn("QORVU", "qorvu")).status == 302; }, 20s));
  EXPECT_EQ(good.Header("Location").value_or(""), "main.vsp");
  const Answer main = b.Get("/main.vsp");
  EXPECT_EQ(main.status, 200);
  EXPECT_TRUE(Contains(main.body, "Varnolt Enterprise Messenger Server v2.1"));
  // A post with no fields still carries the session's token, since the session exists.
  EXPECT_EQ(b.Post("/logout.vsp", {}).status, 302);
  EXPECT_EQ(b.Get("/main.vsp").status, 302) << "signed out";
}

}  // namespace
