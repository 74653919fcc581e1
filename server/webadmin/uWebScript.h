// One script-page run: the page engine with the script units the pages call, bound to the
// page's request, response and HTTP session. A new one is made for every script-page request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/container/container.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/session.h"
#include "platform/script/engine.h"

class TdmWebScript {
 public:
  TdmWebScript(const platform::container::Container& AHtdocs, const platform::http::Request& ARequestInfo,
               platform::http::Response& AResponseInfo, std::shared_ptr<platform::http::Session> ASession,
               std::chrono::milliseconds ATimeLimit);
  TdmWebScript(const TdmWebScript&) = delete;
  TdmWebScript& operator=(const TdmWebScript&) = delete;

  // Compiles and runs the page text once; PageName appears in the engine's messages.
  platform::script::RunResult Run(std::string_view PageName, std::string_view PageText);

  // WebScriptInclude: "webroot/" + the include name from the container; nothing when missing,
  // which the engine takes as an empty source.
  std::optional<std::string> WebScriptInclude(const std::string& AName) const;

  const platform::container::Container& Htdocs;  // borrowed
  const platform::http::Request& RequestInfo;    // borrowed
  platform::http::Response& ResponseInfo;        // borrowed
  const std::shared_ptr<platform::http::Session> Session;  // the run's user object
  bool RedirectRequested = false;
  std::string RedirectURL;

 private:
  void RegisterSystemUnit();
  void RegisterWebServerUnit();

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

  platform::script::PageRun WebScript;
};

// Admin_Login: the configured administrator's name (any case) and exact password.
bool AdminLoginMatches(std::string_view AUserName, std::string_view APassword);
