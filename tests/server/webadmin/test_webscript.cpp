// Script-page runs in process: the request and session functions, Admin_Login, Redirect and
// includes, each against a page, a parsed request and a session of its own.
#include <gtest/gtest.h>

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

class WebScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Configuration = std::make_unique<TConfiguration>();
    dir_ = fs::temp_directory_path() / ("vyk-webscript-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    htdocs_ = platform::container::Container::Create((dir_ / "htdocs.var").string(), "pw");
    htdocs_->WriteAll({{"webroot/inc/part.vsp", "[<%= ParamByName(\"a\") %>]"}, {"outside.vsp", "outside"}});
  }
  static void TearDownTestSuite() {
    htdocs_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs Page for a GET of Target in Session_ and returns the result; the script module's own
  // redirect fields are kept in redirect_.
  platform::script::RunResult Run(const std::string& page, const std::string& target = "/p.vsp") {
    const platform::http::Request request =
        platform::http::ParseRequest("GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    platform::http::Response response;
    TdmWebScript script(*htdocs_, request, response, session_, std::chrono::milliseconds(10000));
    auto result = script.Run("p.vsp", page);
    redirectRequested_ = script.RedirectRequested;
    redirectURL_ = script.RedirectURL;
    return result;
  }
  std::string Output(const std::string& page, const std::string& target = "/p.vsp") {
    const auto r = Run(page, target);
    EXPECT_EQ(r.outcome, Outcome::Ok) << r.message;
    return r.output;
  }

  static fs::path dir_;
  static std::unique_ptr<platform::container::Container> htdocs_;
  std::shared_ptr<platform::http::Session> session_ = platform::http::SessionStore().Create();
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
  const std::string before = session_->Text();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    EXPECT_EQ(AdminLoginMatches(c.user, c.password), c.ok);
    EXPECT_EQ(Output(std::string("<%= Admin_Login(\"") + c.user + "\", \"" + c.password + "\") %>"),
              c.ok ? "true" : "false");
  }
  EXPECT_EQ(session_->Text(), before) << "signing in stores nothing by itself";

  Configuration->AdminPassword = "n3w";
  EXPECT_TRUE(AdminLoginMatches("qorvu", "n3w")) << "the current configuration is read";
  Configuration->AdminPassword = DefaultAdminPassword;
}

TEST_F(WebScript, RequestParameters) {
  const std::string target = "/p.vsp?a=1&B=two+words&c=&flag";
  EXPECT_EQ(Output("<%= ParamByName(\"b\") %>|<%= ParamByName(\"missing\") %>", target), "two words|");
  EXPECT_EQ(Output("<%= HasParam(\"A\") %> <%= HasParam(\"c\") %> <%= HasParam(\"flag\") %>", target),
            "true true false");
  EXPECT_EQ(Output("<%= RawParams() %>", target), "a=1\r\nB=two words\r\nc=\r\nflag\r\n");
  // ParamByIndex takes its index as text and counts from 0; outside the list it is empty.
  EXPECT_EQ(Output("<%= ParamByIndex(\"0\") %>|<%= ParamByIndex(\"1\") %>|<%= ParamByIndex(\"-1\") %>|"
                   "<%= ParamByIndex(\"4\") %>|<%= ParamByIndex(\"99999999999999\") %>",
                   target),
            "1|two words|||");
  const auto notANumber = Run("<%= ParamByIndex(\"x\") %>", target);
  EXPECT_EQ(notANumber.outcome, Outcome::RuntimeError) << "a text that is no number fails the page";
}

TEST_F(WebScript, SessionValues) {
  EXPECT_EQ(Output("<%= HasSession(\"loggedon\") %>"), "true") << "every session starts with LoggedOn";
  EXPECT_EQ(Output("<% AddSession(\"Admin\", true) AddSession(\"n\", 42) AddSession(\"s\", \"x=y\") %>"
                   "<%= Session(\"ADMIN\") %>,<%= Session(\"n\") %>,<%= Session(\"s\") %>"),
            "True,42,x=y");
  // The next run of the same session sees them; an empty value removes the entry.
  EXPECT_EQ(Output("<%= Session(\"admin\") %><% AddSession(\"Admin\", \"\") %>,<%= HasSession(\"Admin\") %>,"
                   "<%= Session(\"Admin\") %>"),
            "True,false,");
  EXPECT_FALSE(session_->Has("Admin"));
  EXPECT_EQ(session_->Value("n"), "42");
}

TEST_F(WebScript, RedirectKeepsTheLastUrlAndTheRunGoesOn) {
  const auto r = Run("a<% Redirect(\"one.vsp\") %>b<% Redirect(\"two.vsp\") %>c");
  EXPECT_EQ(r.outcome, Outcome::Ok);
  EXPECT_TRUE(redirectRequested_);
  EXPECT_EQ(redirectURL_, "two.vsp");
  EXPECT_TRUE(r.redirectRequested);
  EXPECT_EQ(r.redirectUrl, "two.vsp");
  EXPECT_EQ(r.output, "abc") << "the page runs to its end; the front drops the output";

  Run("no redirect");
  EXPECT_FALSE(redirectRequested_);
}

TEST_F(WebScript, IncludesComeFromWebroot) {
  EXPECT_EQ(Output("<% Include(\"inc/part.vsp\") %>", "/p.vsp?a=7"), "[7]");
  EXPECT_EQ(Output("<% Include(\"missing.vsp\") %>|"), "|") << "a missing include is an empty source";
  const auto outside = Run("<% Include(\"../outside.vsp\") %>");
  EXPECT_EQ(outside.outcome, Outcome::RuntimeError) << "nothing outside webroot";
  EXPECT_EQ(outside.output.find("outside"), std::string::npos);
}

}  // namespace
