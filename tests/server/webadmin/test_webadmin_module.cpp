// TdmSrvWebAdmin in process: starting and stopping each listener (the plain one included),
// start failures, and many requests of one session at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "platform/container/container.h"
#include "platform/http/request.h"
#include "server_fixture.h"
#include "server/base/uConfiguration.h"
#include "server/webadmin/uSrvWebAdmin.h"
#include "server/base/uHelper.h"

namespace {

using webtest::Connects;

// The fixture prepares a temporary folder and the globals ProgramFolder and Configuration. Each
// test then constructs TdmSrvWebAdmin afterwards, so the listener starts with this setup.
class WebAdminModule : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto htdocs = platform::container::Container::Open(folder_.File("htdocs.var"), HtdocsPassword);
      // The page stores k as v and then prints k. The body equals v only when the store and the
      // read hit the same session.
      htdocs->Write("webroot/t/rw.vsp",
                    "<% AddSession(ParamByName(\"k\"), ParamByName(\"v\")) %><%= Session(ParamByName(\"k\")) %>");
    }
    ProgramFolder = folder_.Path();
    Configuration = std::make_unique<TConfiguration>();
    // HTTPS is not required here, so plain requests are served instead of being redirected.
    Configuration->SecureWebAdminRequired = false;
    // Both listeners bind to loopback on the folder's ports, with bandwidth set to 0.
    Configuration->WebAdmin.IP = "127.0.0.1";
    Configuration->WebAdmin.Port = folder_.Port("webadmin");
    Configuration->SecureWebAdmin.IP = "127.0.0.1";
    Configuration->SecureWebAdmin.Port = folder_.Port("webadmin_ssl");
    Configuration->WebAdmin.Bandwidth = 0;
    Configuration->SecureWebAdmin.Bandwidth = 0;
  }

  vyktest::TempProgramFolder folder_;
};

TEST_F(WebAdminModule, BothListenersStartAndStop) {
  TdmSrvWebAdmin web;
  // Before any listener starts, the start time is 0.
  EXPECT_EQ(web.StartTime(), 0);
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "webadmin_ssl" : "webadmin");
    const int port = secure ? folder_.Port("webadmin_ssl") : folder_.Port("webadmin");
    ASSERT_TRUE(web.StartServer(secure));
    // A second start of a listener that is already running reports success and opens nothing new.
    EXPECT_TRUE(web.StartServer(secure)) << "already running: still true";
    EXPECT_TRUE(web.Active(secure));
    EXPECT_GT(web.StartTime(), 0);
    EXPECT_EQ(webtest::Get(port, secure, "/").status, 200);

    web.StopServer(secure);
    EXPECT_FALSE(web.Active(secure)) << "the plain listener can be stopped as well";
    // After stopping, nothing accepts on the port.
    EXPECT_FALSE(Connects(port));
    ASSERT_TRUE(web.StartServer(secure)) << "and started again";
    EXPECT_EQ(webtest::Get(port, secure, "/style.css").status, 200);
  }
  web.StopServer(false);
  // Only the plain listener is stopped at the end. The TLS one, restarted in the second round,
  // stays up until the module object is destroyed.
  EXPECT_TRUE(web.Active(true)) << "one listener's stop leaves the other";
}

TEST_F(WebAdminModule, StartFailures) {
  // A port in use: false, and the other listener is unaffected.
  platform::TcpListener taken;
  // Only the address is set. The port is read back after Start and the listener stays open for the
  // whole test.
  platform::ListenerOptions o;
  o.address = "127.0.0.1";
  taken.Start(o);
  // The port is changed before the module is constructed, so its plain listener tries the occupied
  // port.
  Configuration->WebAdmin.Port = taken.Port();
  TdmSrvWebAdmin web;
  EXPECT_FALSE(web.StartServer(false));
  EXPECT_TRUE(web.StartServer(true));

  // A missing container is not the listener's failure: it reaches the caller.
  vyktest::TempProgramFolder empty;
  std::filesystem::remove(empty.File("htdocs.var"));
  // The program folder is switched to one whose container file has been removed.
  ProgramFolder = empty.Path();
  TdmSrvWebAdmin other;
  // The container error passes through StartServer rather than becoming a false return, and the
  // listener is left inactive.
  EXPECT_THROW(other.StartServer(false), platform::container::ContainerError);
  EXPECT_FALSE(other.Active(false));
}

TEST_F(WebAdminModule, CookielessRequestsNeitherMakeSessionsNorPushTheAdministratorOut) {
  TdmSrvWebAdmin web;
  ASSERT_TRUE(web.StartServer(false));
  auto request = [](const std::string& text) { return platform::http::ParseRequest(text); };
  // The request is handed straight to the handler, with no socket. Content-Length 42 is the exact
  // length of the form: 12 + 1 + 14 + 1 + 14.
  const platform::http::Response signIn = web.HTTPServerCommandGet(
      request("POST /login.vsp HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 42\r\n\r\naction=login&username=qorvu&password=qorvu"),
      false);
  ASSERT_EQ(signIn.status, 302) << signIn.body;
  std::string cookie = signIn.Header("Set-Cookie").value_or("");
  // Only "name=id" before the first ';' is kept, ready for a Cookie header.
  cookie = cookie.substr(0, cookie.find(';'));
  ASSERT_FALSE(cookie.empty());

  // None of them makes a session, so no number of them can crowd the signed-in one out.
  for (int i = 0; i < 200; ++i) {
    const auto r = web.HTTPServerCommandGet(request("GET /style.css HTTP/1.1\r\nHost: h\r\n\r\n"), false);
    ASSERT_EQ(r.status, 200);
    ASSERT_FALSE(r.HasHeader("Set-Cookie"));
  }
  // The session count is still one, the signed-in one.
  EXPECT_EQ(web.Sessions(false).Count(), 1u);
  const auto main = web.HTTPServerCommandGet(request("GET /main.vsp HTTP/1.1\r\nHost: h\r\nCookie: " + cookie + "\r\n\r\n"), false);
  EXPECT_EQ(main.status, 200) << "still signed in";
}

TEST_F(WebAdminModule, ConcurrentRequestsOfOneSessionKeepItsValues) {
  TdmSrvWebAdmin web;
  ASSERT_TRUE(web.StartServer(false));
  const platform::http::Response first =
      web.HTTPServerCommandGet(platform::http::ParseRequest("GET /t/rw.vsp?k=start&v=1 HTTP/1.1\r\nHost: h\r\n\r\n"), false);
  ASSERT_EQ(first.status, 200);
  std::string cookie = first.Header("Set-Cookie").value_or("");
  cookie = cookie.substr(0, cookie.find(';'));
  ASSERT_FALSE(cookie.empty());

  // Each of the 8 threads writes its own key 150 times into the same session, with value t*1000+i.
  // Thread 3's last round writes "3149".
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string value = std::to_string(t * 1000 + i);
        const auto request = platform::http::ParseRequest("GET /t/rw.vsp?k=key" + std::to_string(t) + "&v=" + value +
                                                          " HTTP/1.1\r\nHost: h\r\nCookie: " + cookie + "\r\n\r\n");
        const auto response = web.HTTPServerCommandGet(request, false);
        // A wrong status, a body that is not the value just written, or a new cookie counts as an
        // error. This would show a write lost to a concurrent one or a session swapped out.
        if (response.status != 200 || response.body != value || response.HasHeader("Set-Cookie")) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);

  // The session id is the text after the first '=' of "name=id".
  const auto id = cookie.substr(cookie.find('=') + 1);
  const auto session = web.Sessions(false).Find(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Value("start"), "1");
  EXPECT_TRUE(session->Has("LoggedOn"));
  // Each key must hold its thread's last value, t*1000+149.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(session->Value("key" + std::to_string(t)), std::to_string(t * 1000 + kRounds - 1));
  // The expected count is 8 thread keys plus "start" plus "LoggedOn", which is 10 entries.
  EXPECT_EQ(session->Snapshot().Count(), static_cast<size_t>(kThreads + 2));
}

TEST(OwnOrigin, OnlyTheSchemeHostAndPortTheRequestWasSentToPass) {
  struct Case {
    const char* host;     // the Host header ("" for none)
    const char* headers;  // Origin and Referer lines
    bool secure;
    bool own;
  } cases[] = {
      {"admin.example:4990", "", false, true},  // no browser form: the token decides
      {"admin.example:4990", "Origin: http://admin.example:4990\r\n", false, true},
      {"admin.example:4990", "Origin: HTTP://Admin.Example:4990\r\n", false, true},
      {"admin.example", "Origin: http://admin.example:80\r\n", false, true},
      {"admin.example:443", "Origin: https://admin.example\r\n", true, true},
      {"[::1]:4991", "Origin: https://[::1]:4991\r\n", true, true},
      {"admin.example:4990", "Referer: http://admin.example:4990/users.vsp?x=1\r\n", false, true},
      {"admin.example:4990", "Origin: http://admin.example:4991\r\n", false, false},
      {"admin.example:4990", "Origin: http://admin.example\r\n", false, false},
      {"admin.example:4990", "Origin: https://admin.example:4990\r\n", false, false},
      {"admin.example:4991", "Origin: http://admin.example:4991\r\n", true, false},
      {"admin.example:4990", "Origin: http://other.example:4990\r\n", false, false},
      {"admin.example:4990", "Origin: http://admin.example.other.example:4990\r\n", false, false},
      {"admin.example:4990", "Origin: http://user@admin.example:4990\r\n", false, false},
      {"admin.example:4990", "Origin: null\r\n", false, false},
      {"admin.example:4990", "Origin: \r\n", false, false},
      {"admin.example:4990", "Origin: ftp://admin.example:4990\r\n", false, false},
      {"admin.example:4990", "Referer: http://admin.example:4991/\r\n", false, false},
      {"admin.example:4990", "Referer: /users.vsp\r\n", false, false},
      // The Origin decides, whatever the Referer says.
      {"admin.example:4990", "Origin: http://evil.example\r\nReferer: http://admin.example:4990/\r\n", false, false},
      {"", "Origin: http://admin.example\r\n", false, false},  // HTTP/1.0 without Host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " | " + c.headers);
    // An empty host string makes the request HTTP/1.0 with no Host line, so no own origin can be
    // established.
    const std::string text = *c.host ? std::string("POST / HTTP/1.1\r\nHost: ") + c.host + "\r\n" + c.headers + "\r\n"
                                     : std::string("POST / HTTP/1.0\r\n") + c.headers + "\r\n";
    EXPECT_EQ(RequestFromOwnOrigin(platform::http::ParseRequest(text), c.secure), c.own);
  }
}

TEST(SecureRedirect, HostKeepsItsNameAndGetsTheSecurePort) {
  struct Case {
    const char* host;
    const char* url;
  } cases[] = {
      {"admin.example", "https://admin.example:4991"},
      {"admin.example:4990", "https://admin.example:4991"},
      {"admin.example:8080", "https://admin.example:4991"},
      {"10.0.0.5:4990", "https://10.0.0.5:4991"},
      {"[fe80::1]:4990", "https://[fe80::1]:4991"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto host = platform::http::ParseHostHeader(c.host);
    ASSERT_TRUE(host);
    EXPECT_EQ(SecureRedirectURL(*host, 4991), c.url);
  }
}

}  // namespace
