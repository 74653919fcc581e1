// The web administration front: a plain and a TLS HTTP listener that serve the files under
// "webroot" in the page container htdocs.var; ".vsp" files run as script pages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/uHelper.h"
#include "platform/container/container.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/session.h"
#include "platform/net/net.h"
#include "server/base/uListeners.h"
#include "server/webadmin/uWebScript.h"

inline constexpr const char* HtdocsFileName = "htdocs.var";
inline constexpr const char* HtdocsPassword = "8619";
inline constexpr const char* WebAdminKeyPassword = "k807wovel2";
inline constexpr const char* WebRootDefaultDocument = "login.vsp";
inline constexpr int WebSessionTimeout = 1800000;  // ms without a request before a session ends
inline constexpr int WebScriptTimeLimit = 90000;   // ms one page run may take
// A keep-alive connection that sends nothing for this long is closed.
inline constexpr int WebIdleTimeout = 30000;

// Request bodies: a visitor who has not signed in sends no more than the sign-in form; a
// signed-in session its forms; only the import page takes a whole exported file.
inline constexpr size_t WebGuestBodyLimit = 64 * 1024;
inline constexpr size_t WebAdminBodyLimit = 1024 * 1024;
inline constexpr size_t WebImportBodyLimit = 32 * 1024 * 1024;
// Bytes of bodies being read at once over every connection of both listeners, for visitors
// and for signed-in sessions apart (a flood of strangers never holds up an import); past
// them a request is answered 503.
inline constexpr size_t WebGuestBodyBudget = 16 * 1024 * 1024;
inline constexpr size_t WebAdminBodyBudget = 96 * 1024 * 1024;

// Cookie names of the two listeners' sessions: cookies are shared by every port of a host, so
// each listener needs its own.
inline constexpr const char* WebSessionCookie = "VYKSESSION";
inline constexpr const char* SecureWebSessionCookie = "VYKSESSION_SSL";

// The redirect target of a plain request while HTTPS is required: the host the client used,
// with the secure port (whatever port it named: the plain one, another one, or none).
std::string SecureRedirectURL(const platform::http::HostHeader& AHost, uint16_t ASecurePort);

// True unless the request's Origin (or, without one, its Referer) names another site than the
// one it was sent to: the scheme of the listener (https when Secure) with the host and port of
// its Host header. A request with neither (not from a browser's form) passes: the form token
// guards it.
bool RequestFromOwnOrigin(const platform::http::Request& ARequestInfo, bool Secure);

class TdmSrvWebAdmin : public TListenerModule {
 public:
  // DataModuleCreate: certificate files under ProgramFolder (set before), the listeners' events.
  // The page time limit comes from VYK_SCRIPT_TIME_LIMIT_MS and the session time-out from
  // VYK_SESSION_TIMEOUT_MS when set (tests), else WebScriptTimeLimit and WebSessionTimeout.
  TdmSrvWebAdmin();
  ~TdmSrvWebAdmin() override;

  // Opens the container on first use (its failure is raised, not logged), then starts the
  // plain or the TLS listener; true when it runs afterwards.
  bool StartServer(bool Secure) override;
  // Stops either listener; failures are swallowed.
  void StopServer(bool Secure) override;
  bool Active(bool Secure) const;
  uint16_t BoundPort(bool Secure) const;

  // Time of the latest successful start of either listener (0 before).
  TDateTime StartTime() const { return startTime_.load(); }
  // The open container, or null before the first start. Lives until the module goes.
  platform::container::Container* Htdocs() const { return htdocs_.load(); }

  std::chrono::milliseconds ScriptTimeLimit() const { return scriptTimeLimit_; }
  platform::http::SessionStore& Sessions(bool Secure) { return Secure ? *sessionsSSL_ : *sessions_; }

  // HTTPServerCommandGet: the answer to one parsed request that arrived plain or over TLS.
  // A POST from another site is refused (403), and so is a script page's POST in a signed-in
  // session without the session's form token. Every answer forbids being shown in a frame.
  platform::http::Response HTTPServerCommandGet(const platform::http::Request& ARequestInfo, bool Secure);
  // The body a request may send, told from its header: see WebGuestBodyLimit.
  platform::http::BodyAllowance BodyAllowanceFor(const platform::http::Request& AHead, bool Secure);

 private:
  void HTTPServerConnect(const platform::TcpConnectionPtr& AContext, bool Secure);
  // Reads one request (or the rest of a pipelined one) and writes its answer.
  void HTTPServerExecute(const platform::TcpConnectionPtr& AContext, bool Secure);
  void HTTPServerDisconnect(const platform::TcpConnectionPtr& AContext);
  void HTTPServerException(const platform::TcpConnectionPtr& AContext, const std::exception& E, bool Secure);
  // "%s Server - %s" at ERR.
  void LogException(bool Secure, std::string_view Message);

  platform::http::Response Answer(const platform::http::Request& ARequestInfo, bool Secure);
  void RunScriptPage(const platform::http::Request& ARequestInfo, const std::string& APath,
                     platform::http::RequestSession& ASession, platform::http::Response& AResponseInfo);
  void ServeStaticFile(const std::string& APath, platform::http::Response& AResponseInfo);
  void SweepSessions();

  std::chrono::milliseconds scriptTimeLimit_{WebScriptTimeLimit};
  std::unique_ptr<platform::http::SessionStore> sessions_;
  std::unique_ptr<platform::http::SessionStore> sessionsSSL_;
  std::atomic<std::chrono::steady_clock::rep> lastSweep_{0};
  TSignInThrottle signInThrottle_;
  platform::http::BodyBudget guestBodies_{WebGuestBodyBudget};
  platform::http::BodyBudget adminBodies_{WebAdminBodyBudget};

  std::mutex startLock_;  // opening the container
  std::unique_ptr<platform::container::Container> htdocsOwner_;
  std::atomic<platform::container::Container*> htdocs_{nullptr};
  std::atomic<TDateTime> startTime_{0};

  // Declared last: stopped first, while everything their handlers use still exists.
  TListenerPair Listeners;
};

// Created by InitializeSystem; lives until the process ends.
extern TdmSrvWebAdmin* dmSrvWebAdmin;
