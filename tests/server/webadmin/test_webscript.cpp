// Script-page runs in process: the request and session functions, Admin_Login, Redirect and
// includes, each against a page, a parsed request and a session of its own.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/container/container.h"
#include "platform/http/request.h"
#include "platform/http/session.h"
#include "server/base/uConfiguration.h"
#include "server/webadmin/uWebScript.h"

namespace {

namespace fs = std::filesystem;
using platform::script::Outcome;

// The container and Configuration are shared by the whole suite. Each test gets its own session
// store, throttle, clock and cookie, so sessions and sign-in waits do not carry over between
// tests.
class WebScript : public ::testing::Test {
 protected:
  // The folder name includes the process id, so two runs of the binary do not share a folder.
  // part.vsp echoes parameter a in brackets. outside.vsp sits outside webroot for the include
  // test.
  static void SetUpTestSuite() {
    Configuration = std::make_unique<TConfiguration>();
    dir_ = fs::temp_directory_path() / ("vyk-webscript-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    htdocs_ = platform::container::Container::Create((dir_ / "htdocs.var").string(), "pw");
    htdocs_->WriteAll({{"webroot/inc/part.vsp", "[<%= ParamByName(\"a\") %>]"}, {"outside.vsp", "outside"}});
  }
  // The container is released before its file's folder is deleted. Errors from the removal are
  // ignored.
  static void TearDownTestSuite() {
    htdocs_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs Page for a GET of Target in Session_ and returns the result; the script module's own
  // redirect fields are kept in redirect_.
  platform::script::RunResult Run(const std::string& page, const std::string& target = "/p.vsp") {
    // Acts like a browser: once a run leaves a session, its id goes back as the VYKSESSION cookie
    // on the next request. With no id, the request has no Cookie header.
    const std::string cookie = sessionId_.empty() ? "" : "Cookie: VYKSESSION=" + sessionId_ + "\r\n";
    platform::http::Request request =
        platform::http::ParseRequest("GET " + target + " HTTP/1.1\r\nHost: h\r\n" + cookie + "\r\n");
    request.remoteAddress = "192.0.2.7";
    platform::http::Response response;
    platform::http::RequestSession session(store_, request, response);
    TdmWebScript script(*htdocs_, request, response, session, throttle_, std::chrono::milliseconds(10000));
    auto result = script.Run("p.vsp", page);
    // These are copied because script is destroyed when Run returns. Each run starts with a new
    // script, so the flags reflect that run only.
    redirectRequested_ = script.RedirectRequested;
    redirectURL_ = script.RedirectURL;
    accessDenied_ = script.AccessDenied;
    // During a run the session may have been created, replaced under a new id (sign-in) or ended
    // (empty id). The id stored here is what the next Run sends.
    sessionId_ = session.Current() ? session.Current()->Id() : "";
    return result;
  }
  // Null when the session was ended or never made.
  std::shared_ptr<platform::http::Session> CurrentSession() { return store_.Find(sessionId_); }
  // For pages expected to succeed: a non-Ok outcome fails the test with the script's message, but
  // the output is still returned.
  std::string Output(const std::string& page, const std::string& target = "/p.vsp") {
    const auto r = Run(page, target);
    EXPECT_EQ(r.outcome, Outcome::Ok) << r.message;
    return r.output;
  }

  static fs::path dir_;
  static std::unique_ptr<platform::container::Container> htdocs_;
  platform::http::SessionStore store_;
  // The sign-in throttle's clock stands still: waits end only when a test moves it.
  std::chrono::steady_clock::time_point now_{};
  // The lambda captures this, so the throttle reads now_ as it is at each call.
  TSignInThrottle throttle_{[this] { return now_; }};
  std::string sessionId_;
  bool accessDenied_ = false;
  bool redirectRequested_ = false;
  std::string redirectURL_;
};

fs::path WebScript::dir_;
std::unique_ptr<platform::container::Container> WebScript::htdocs_;

TEST_F(WebScript, AdminLoginTakesTheNameInAnyCaseAndThePasswordExactly) {
  struct Case {
    const char* user;
    const char* password;
    bool ok;
  } cases[] = {
      {"qorvu", "qorvu", true}, {"QORVU", "qorvu", true}, {"QorVu", "qorvu", true}, {"qorvu", "QORVU", false},
      {"qorvu", "qorv", false}, {"qorvu", "qorvu ", false}, {"qorv", "qorvu", false}, {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(AdminLoginMatches(c.user, c.password), c.ok);
  }
  // The page gets true, but the store stays empty: matching credentials create no session.
  EXPECT_EQ(Output("<%= Admin_Login(\"QORVU\", \"qorvu\") %>"), "true");
  EXPECT_EQ(store_.Count(), 0u) << "signing in stores nothing by itself";

  // The password is restored because Configuration is shared by later tests in this process.
  Configuration->AdminPassword = "n3w";
  EXPECT_TRUE(AdminLoginMatches("qorvu", "n3w")) << "the current configuration is read";
  Configuration->AdminPassword = DefaultAdminPassword;
}

// In this query, B is found by "b", "+" decodes to a space, c has an empty value, and flag has no
// "=".
TEST_F(WebScript, RequestParameters) {
  const std::string target = "/p.vsp?a=1&B=two+words&c=&flag";
  EXPECT_EQ(Output("<%= ParamByName(\"b\") %>|<%= ParamByName(\"missing\") %>", target), "two words|");
  // c counts as present with its empty value, but the bare flag does not.
  EXPECT_EQ(Output("<%= HasParam(\"A\") %> <%= HasParam(\"c\") %> <%= HasParam(\"flag\") %>", target),
            "true true false");
  // Gives one name=value per line, each ending in CRLF, in query order; the bare flag stays as
  // written.
  EXPECT_EQ(Output("<%= RawParams() %>", target), "a=1\r\nB=two words\r\nc=\r\nflag\r\n");
  // ParamByIndex takes its index as text and counts from 0; outside the list it is empty.
  EXPECT_EQ(Output("<%= ParamByIndex(\"0\") %>|<%= ParamByIndex(\"1\") %>|<%= ParamByIndex(\"-1\") %>|"
                   "<%= ParamByIndex(\"4\") %>|<%= ParamByIndex(\"99999999999999\") %>",
                   target),
            "1|two words|||");
  // A non-numeric index fails the whole page. Out-of-range numbers, including -1 and the 14-digit
  // one, only give empty output.
  const auto notANumber = Run("<%= ParamByIndex(\"x\") %>", target);
  EXPECT_EQ(notANumber.outcome, Outcome::RuntimeError) << "a text that is no number fails the page";
}

// Each Output is a separate request; values survive between them only through the cookie.
// HasSession("LoggedOn") is false while no session exists but true in the last check, although no
// page stores that key.
TEST_F(WebScript, SessionValues) {
  EXPECT_EQ(Output("<%= HasSession(\"loggedon\") %>"), "false") << "no session until something is stored";
  // Storing an empty value removes the entry. With no session there is nothing to remove.
  EXPECT_EQ(Output("<% AddSession(\"nothing\", \"\") %>"), "");
  EXPECT_EQ(store_.Count(), 0u) << "removing from no session makes none";
  // Keys match in any case. Boolean true reads back as "True", 42 as "42", and a value containing
  // "=" is kept whole.
  EXPECT_EQ(Output("<% AddSession(\"Flag\", true) AddSession(\"n\", 42) AddSession(\"s\", \"x=y\") %>"
                   "<%= Session(\"FLAG\") %>,<%= Session(\"n\") %>,<%= Session(\"s\") %>"),
            "True,42,x=y");
  // The next run of the same session sees them; an empty value removes the entry.
  EXPECT_EQ(Output("<%= Session(\"flag\") %><% AddSession(\"Flag\", \"\") %>,<%= HasSession(\"Flag\") %>,"
                   "<%= Session(\"Flag\") %>,<%= HasSession(\"LoggedOn\") %>"),
            "True,false,,true");
  // The store keeps 42 as the text "42".
  EXPECT_EQ(CurrentSession()->Value("n"), "42");
}

TEST_F(WebScript, SignedInStateFollowsOnlyASignInAndRenewsTheId) {
  // A session exists before the sign-in (as one planted by someone else would).
  Output("<% AddSession(\"x\", \"1\") %>");
  const std::string before = sessionId_;
  ASSERT_FALSE(before.empty());

  // Setting Admin without a successful Admin_Login fails the page and stores nothing.
  const auto forged = Run("<% AddSession(\"Admin\", \"True\") %>");
  EXPECT_EQ(forged.outcome, Outcome::RuntimeError) << "no page sets Admin without Admin_Login";
  EXPECT_FALSE(CurrentSession()->Has("Admin"));

  // Each refused call sets accessDenied_ for that run.
  const auto refused = Run("<% User_Delete(\"alice\") %>");
  EXPECT_EQ(refused.outcome, Outcome::RuntimeError);
  EXPECT_TRUE(accessDenied_) << "uSystem functions need the signed-in state";
  // pcall catches the error inside the page, but the script still records the denial.
  Run("<% pcall(Server_Set_Registration, false) %>");
  EXPECT_TRUE(accessDenied_) << "even when the page swallows the error";
  EXPECT_EQ(Run("<% local u = TSystemUsers.Create() %>").outcome, Outcome::RuntimeError);
  EXPECT_TRUE(accessDenied_) << "classes too";

  // The sign-in pattern: Admin may be added only in a page where Admin_Login has just returned
  // true.
  EXPECT_EQ(Output("<% if Admin_Login(\"qorvu\", \"qorvu\") then AddSession(\"Admin\", \"True\") end %>"), "");
  EXPECT_NE(sessionId_, before) << "the signed-in session has a new id";
  EXPECT_FALSE(store_.Find(before)) << "the old id is worth nothing";
  EXPECT_EQ(CurrentSession()->Value("x"), "1") << "the content moves along";
  EXPECT_EQ(Output("<%= Server_Get_Registration() %>"), "true");
  EXPECT_FALSE(accessDenied_);

  // Clearing Admin removes the session from the store, so no id is left to send.
  EXPECT_EQ(Output("<% AddSession(\"Admin\", \"\") %>"), "");
  EXPECT_TRUE(sessionId_.empty()) << "signing out ends the session";
  EXPECT_EQ(store_.Count(), 0u);
}

TEST_F(WebScript, FailedSignInsMakeTheAddressWait) {
  EXPECT_EQ(Output("<%= Admin_Login(\"qorvu\", \"wrong\") %>"), "false");
  // During the wait, correct credentials also return false, so the answer does not show they were
  // correct.
  EXPECT_EQ(Output("<%= Admin_Login(\"qorvu\", \"qorvu\") %>"), "false") << "inside the wait, even the right one";
  EXPECT_FALSE(throttle_.Allowed("192.0.2.7"));
  EXPECT_TRUE(throttle_.Allowed("192.0.2.8")) << "other addresses are not held up";
  // The clock never moves on its own. Advancing it by 1 s reaches the end of the 1000 ms wait.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(Output("<%= Admin_Login(\"qorvu\", \"qorvu\") %>"), "true") << "after the wait it counts again";
}

// For each step: fail, check at 1 ms before the delay that the address is still blocked, then step
// 1 ms and it is allowed. The delays double from 1000 to 16000 ms; the sixth step would be 32000
// ms but is capped at 30000.
TEST(SignInThrottle, DelayGrowsPerFailureAndSuccessClearsIt) {
  std::chrono::steady_clock::time_point now{};
  TSignInThrottle t([&] { return now; });
  const std::string ip = "10.0.0.1";
  int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int64_t ms : expected) {
    ASSERT_TRUE(t.Allowed(ip));
    t.Failed(ip);
    now += std::chrono::milliseconds(ms - 1);
    EXPECT_FALSE(t.Allowed(ip)) << ms;
    now += std::chrono::milliseconds(1);
  }
  EXPECT_TRUE(t.Allowed(ip));
  // After a success the next failure waits 1000 ms again instead of the 30000 ms cap.
  t.Succeeded(ip);
  t.Failed(ip);
  now += std::chrono::milliseconds(1000);
  EXPECT_TRUE(t.Allowed(ip)) << "a success starts the count again";
}

// Only plain digits pass: no sign, even when the range allows negatives, and no spaces. Leading
// zeros are fine ("0042" is 42). Both bounds are inclusive. A value past the range, such as
// 99999999999 against INT32_MAX, fails rather than overflowing.
TEST(ValidNumber, Table) {
  struct Case {
    const char* text;
    int64_t min, max;
    bool ok;
  } cases[] = {{"", 0, 10, false},          {"12a", 0, 100, false},  {"99999999999", 0, INT32_MAX, false},
               {"0042", 1, 100, true},      {"101", 1, 100, false},  {"0", 1, 100, false},
               {"-5", -10, 10, false},      {" 5", 0, 10, false},    {"2147483647", 0, INT32_MAX, true}};
  for (const auto& c : cases) EXPECT_EQ(ValidNumber(c.text, c.min, c.max), c.ok) << c.text;
}

TEST_F(WebScript, RedirectKeepsTheLastUrlAndTheRunGoesOn) {
  // Each Redirect replaces the URL and the page keeps running, so text after both calls still
  // appears.
  const auto r = Run("a<% Redirect(\"one.vsp\") %>b<% Redirect(\"two.vsp\") %>c");
  EXPECT_EQ(r.outcome, Outcome::Ok);
  EXPECT_TRUE(redirectRequested_);
  EXPECT_EQ(redirectURL_, "two.vsp");
  EXPECT_TRUE(r.redirectRequested);
  EXPECT_EQ(r.redirectUrl, "two.vsp");
  EXPECT_EQ(r.output, "abc") << "the page runs to its end; the front drops the output";

  // A run without Redirect leaves the flag false, because each run uses a new script.
  Run("no redirect");
  EXPECT_FALSE(redirectRequested_);
}

TEST_F(WebScript, IncludesComeFromWebroot) {
  // The include path is relative to webroot, and the included page sees the including request's
  // parameters: a=7 gives [7].
  EXPECT_EQ(Output("<% Include(\"inc/part.vsp\") %>", "/p.vsp?a=7"), "[7]");
  EXPECT_EQ(Output("<% Include(\"missing.vsp\") %>|"), "|") << "a missing include is an empty source";
  // "../" would leave webroot; the page fails and none of outside.vsp's text reaches the output.
  const auto outside = Run("<% Include(\"../outside.vsp\") %>");
  EXPECT_EQ(outside.outcome, Outcome::RuntimeError) << "nothing outside webroot";
  EXPECT_EQ(outside.output.find("outside"), std::string::npos);
}

}  // namespace
