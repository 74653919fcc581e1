// The site's own pages, as packed into the program folder, run in the engine with
// stand-ins for the administration functions.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/container/container.h"
#include "platform/script/container_include.h"
#include "platform/script/engine.h"

using namespace platform::script;

namespace {

// Holds the request and session the registered functions read and write, so a test sets params and
// method before Run and inspects session after it.
struct LoginStubs {
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> session;
  std::string method = "GET";

  RunResult Run() {
    auto htdocs = platform::container::Container::Open(std::string(VYK_RUN_DIR) + "/htdocs.var", "8619");
    Options o;
    // The container is opened anew on each Run, and the page's includes are read from that same
    // container.
    o.include = IncludeFromContainer(*htdocs);
    PageRun run(o);
    // Each lambda captures this, so the LoginStubs object must outlive the run, which ends inside
    // Run. A parameter the test did not set reads as an empty string.
    run.RegisterFunction("ParamByName", [this](CallContext& c) {
      auto it = params.find(c.String(1));
      c.Return(it == params.end() ? std::string() : it->second);
    });
    // Only the pair admin/secret logs in.
    run.RegisterFunction("Admin_Login", [](CallContext& c) { c.Return(c.String(1) == "admin" && c.String(2) == "secret"); });
    // Values the page stores land in session, where the right-password test reads session["Admin"]
    // back.
    run.RegisterFunction("AddSession", [this](CallContext& c) { session[c.String(1)] = c.Text(2); });
    run.RegisterFunction("HasSession", [this](CallContext& c) { c.Return(session.count(c.String(1)) > 0); });
    run.RegisterFunction("RequestMethod", [this](CallContext& c) { c.Return(method); });
    run.RegisterFunction("FormTokenField", [](CallContext& c) { c.Return(std::string()); });
    return run.Run("login.vsp", htdocs->Read("webroot/login.vsp"));
  }
};

TEST(LoginPage, ShowsTheFormAndEscapesTheTypedName) {
  LoginStubs page;
  page.params = {{"username", "<b>\"x\"</b>"}};
  const RunResult r = page.Run();
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.message;
  EXPECT_FALSE(r.redirectRequested);
  EXPECT_NE(r.output.find("<form method=\"post\" action=\"login.vsp\">"), std::string::npos);
  // The typed name must come back inside the value attribute with <, > and quotes encoded. No raw
  // <b> may appear anywhere in the output.
  EXPECT_NE(r.output.find("value=\"&lt;b&gt;&quot;x&quot;&lt;/b&gt;\""), std::string::npos);
  EXPECT_EQ(r.output.find("<b>"), std::string::npos);
  EXPECT_EQ(r.output.find("Invalid"), std::string::npos);
}

TEST(LoginPage, WrongPasswordSaysSoAndRightOneRedirects) {
  LoginStubs wrong;
  wrong.params = {{"action", "login"}, {"username", "admin"}, {"password", "guess"}};
  wrong.method = "POST";
  const RunResult w = wrong.Run();
  ASSERT_EQ(w.outcome, Outcome::Ok) << w.message;
  EXPECT_NE(w.output.find("Invalid user name or password."), std::string::npos);
  EXPECT_TRUE(wrong.session.empty());

  LoginStubs right;
  right.params = {{"action", "login"}, {"username", "admin"}, {"password", "secret"}};
  right.method = "POST";
  const RunResult r = right.Run();
  ASSERT_EQ(r.outcome, Outcome::Ok) << r.message;
  EXPECT_TRUE(r.redirectRequested);
  EXPECT_EQ(r.redirectUrl, "main.vsp");
  EXPECT_EQ(right.session["Admin"], "True");
}

}  // namespace
