#include "server/webadmin/uWebScript.h"

#include <openssl/crypto.h>

#include <utility>

#include "platform/http/params.h"
#include "server/base/uConfiguration.h"

using platform::script::CallContext;

namespace {

// A script value as the session stores it: Booleans as "True"/"False", everything else as
// Write shows it.
std::string SessionText(const CallContext& Info, int i) {
  const platform::script::Value v = Info.Get(i);
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  return Info.Text(i);
}

}  // namespace

bool AdminLoginMatches(std::string_view AUserName, std::string_view APassword) {
  if (!Configuration) return false;
  const std::string userName = Configuration->AdminUserName.Get();
  const std::string password = Configuration->AdminPassword.Get();
  const bool nameOk = platform::http::EqualsNoCase(AUserName, userName);
  // Same length first, then a comparison whose time does not depend on where they differ.
  const bool passwordOk =
      APassword.size() == password.size() && CRYPTO_memcmp(APassword.data(), password.data(), password.size()) == 0;
  return nameOk && passwordOk;
}

TdmWebScript::TdmWebScript(const platform::container::Container& AHtdocs,
                           const platform::http::Request& ARequestInfo, platform::http::Response& AResponseInfo,
                           std::shared_ptr<platform::http::Session> ASession, std::chrono::milliseconds ATimeLimit)
    : Htdocs(AHtdocs),
      RequestInfo(ARequestInfo),
      ResponseInfo(AResponseInfo),
      Session(std::move(ASession)),
      WebScript([this, ATimeLimit] {
        platform::script::Options o;
        o.timeLimit = ATimeLimit;
        o.include = [this](const std::string& name) { return WebScriptInclude(name); };
        return o;
      }()) {
  RegisterSystemUnit();
  RegisterWebServerUnit();
}

platform::script::RunResult TdmWebScript::Run(std::string_view PageName, std::string_view PageText) {
  return WebScript.Run(PageName, PageText);
}

std::optional<std::string> TdmWebScript::WebScriptInclude(const std::string& AName) const {
  return Htdocs.TryRead(std::string("webroot/") + AName);
}

void TdmWebScript::RegisterSystemUnit() {
  WebScript.RegisterFunction("Admin_Login", [this](CallContext& c) { SystemUnitFunctionsAdmin_LoginEval(c); });
}

void TdmWebScript::RegisterWebServerUnit() {
  WebScript.RegisterFunction("RawParams", [this](CallContext& c) { WebServerUnitFunctionsRawParamsEval(c); });
  WebScript.RegisterFunction("ParamByName", [this](CallContext& c) { WebServerUnitFunctionsParamByNameEval(c); });
  WebScript.RegisterFunction("ParamByIndex", [this](CallContext& c) { WebServerUnitFunctionsParamByIndexEval(c); });
  WebScript.RegisterFunction("HasParam", [this](CallContext& c) { WebServerUnitFunctionsHasParamEval(c); });
  WebScript.RegisterFunction("Redirect", [this](CallContext& c) { WebServerUnitFunctionsRedirectEval(c); });
  WebScript.RegisterFunction("Session", [this](CallContext& c) { WebServerUnitFunctionsSessionEval(c); });
  WebScript.RegisterFunction("HasSession", [this](CallContext& c) { WebServerUnitFunctionsHasSessionEval(c); });
  WebScript.RegisterFunction("AddSession", [this](CallContext& c) { WebServerUnitFunctionsAddSessionEval(c); });
}

// ---- uSystem ----

void TdmWebScript::SystemUnitFunctionsAdmin_LoginEval(CallContext& Info) {
  Info.Return(AdminLoginMatches(Info.Text(1), Info.Text(2)));
}

// ---- uWebServer ----

void TdmWebScript::WebServerUnitFunctionsRawParamsEval(CallContext& Info) {
  Info.Return(RequestInfo.params.Text());
}

void TdmWebScript::WebServerUnitFunctionsParamByNameEval(CallContext& Info) {
  Info.Return(RequestInfo.params.Value(Info.Text(1)));
}

void TdmWebScript::WebServerUnitFunctionsParamByIndexEval(CallContext& Info) {
  const int64_t index = Info.Integer(1);  // text that is no number fails the run
  const auto& params = RequestInfo.params;
  if (index < 0 || static_cast<uint64_t>(index) >= params.Count()) {
    Info.Return("");
    return;
  }
  Info.Return(params.At(static_cast<size_t>(index)).value);
}

void TdmWebScript::WebServerUnitFunctionsHasParamEval(CallContext& Info) {
  Info.Return(RequestInfo.params.Has(Info.Text(1)));
}

void TdmWebScript::WebServerUnitFunctionsRedirectEval(CallContext& Info) {
  RedirectRequested = true;
  RedirectURL = Info.Text(1);
  WebScript.RequestRedirect(RedirectURL);
}

void TdmWebScript::WebServerUnitFunctionsSessionEval(CallContext& Info) {
  Info.Return(Session ? Session->Value(Info.Text(1)) : std::string());
}

void TdmWebScript::WebServerUnitFunctionsHasSessionEval(CallContext& Info) {
  Info.Return(Session ? Session->Has(Info.Text(1)) : false);
}

void TdmWebScript::WebServerUnitFunctionsAddSessionEval(CallContext& Info) {
  if (Session) Session->Set(Info.Text(1), SessionText(Info, 2));
}
