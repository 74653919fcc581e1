// One script-page run: the page engine with the script units the pages call ("uSystem",
// "uHelper", "uWebServer"), bound to the page's request, response and HTTP session. A new
// one is made for every script-page request. How pages call the units is told in
// server/webadmin/htdocs/README.md.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/container/container.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/session.h"
#include "platform/script/engine.h"

// The hidden field by which every form that posts sends the session's form token.
inline constexpr const char* WebFormTokenField = "formtoken";

// Slows guessing of the administrator's password: after each failed sign-in from an address,
// that address must wait a growing time (1 s, 2 s, 4 s ... at most 30 s) before its next
// attempt is even checked. Nothing sleeps: an attempt inside the wait is refused at once.
class TSignInThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit TSignInThrottle(Clock clock = {});

  bool Allowed(const std::string& address);
  void Failed(const std::string& address);
  void Succeeded(const std::string& address);
  static std::chrono::milliseconds DelayAfter(int failures);

 private:
  struct Entry {
    int failures = 0;
    std::chrono::steady_clock::time_point until;
  };
  std::chrono::steady_clock::time_point Now() const;

  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

class TdmWebScript {
 public:
  TdmWebScript(const platform::container::Container& AHtdocs, const platform::http::Request& ARequestInfo,
               platform::http::Response& AResponseInfo, platform::http::RequestSession& ASession,
               TSignInThrottle& AThrottle, std::chrono::milliseconds ATimeLimit);
  TdmWebScript(const TdmWebScript&) = delete;
  TdmWebScript& operator=(const TdmWebScript&) = delete;

  // Compiles and runs the page text once; PageName appears in the engine's messages.
  platform::script::RunResult Run(std::string_view PageName, std::string_view PageText);

  // WebScriptInclude: "webroot/" + the include name from the container; nothing when missing,
  // which the engine takes as an empty source.
  std::optional<std::string> WebScriptInclude(const std::string& AName) const;

  // True when the session holds the signed-in entry "Admin".
  bool SignedIn() const;
  // The session's form token; empty while there is no session.
  std::string FormToken() const;

  const platform::container::Container& Htdocs;  // borrowed
  const platform::http::Request& RequestInfo;    // borrowed
  platform::http::Response& ResponseInfo;        // borrowed
  platform::http::RequestSession& Session;       // borrowed: the run's user object
  bool RedirectRequested = false;
  std::string RedirectURL;
  // Set when a "uSystem" function refused to run outside a signed-in session; the front
  // then answers 403, whatever the page made of the error.
  bool AccessDenied = false;

 private:
  void RegisterSystemUnit();
  void RegisterSystemClasses();
  void RegisterHelperUnit();
  void RegisterWebServerUnit();
  // Registers a "uSystem" function that runs only in a signed-in session.
  void AdminFunction(const std::string& AName, std::function<void(platform::script::CallContext&)> AEval);
  void RequireAdmin();

  // uSystem
  void SystemUnitFunctionsAdmin_LoginEval(platform::script::CallContext& Info);
  // uWebServer
  void WebServerUnitFunctionsRawParamsEval(platform::script::CallContext& Info);
  void WebServerUnitFunctionsParamByNameEval(platform::script::CallContext& Info);
  void WebServerUnitFunctionsParamByIndexEval(platform::script::CallContext& Info);
  void WebServerUnitFunctionsHasParamEval(platform::script::CallContext& Info);
  void WebServerUnitFunctionsRedirectEval(platform::script::CallContext& Info);
  void WebServerUnitFunctionsSessionEval(platform::script::CallContext& Info);
  void WebServerUnitFunctionsHasSessionEval(platform::script::CallContext& Info);
  void WebServerUnitFunctionsAddSessionEval(platform::script::CallContext& Info);

  TSignInThrottle& throttle_;
  bool sessionAtStart_ = false;
  bool adminLoginSucceeded_ = false;
  platform::script::PageRun WebScript;
};

// Admin_Login: the configured administrator's name (any case) and exact password.
bool AdminLoginMatches(std::string_view AUserName, std::string_view APassword);
// ValidNumber: only digits, not empty, within 32 bits and within AMin..AMax.
bool ValidNumber(std::string_view ANumber, int64_t AMin, int64_t AMax);
