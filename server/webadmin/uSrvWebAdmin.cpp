#include "server/webadmin/uSrvWebAdmin.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/http/mime.h"
#include "platform/http/path.h"
#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"
#include "server/webadmin/uWebScript.h"

TdmSrvWebAdmin* dmSrvWebAdmin = nullptr;

namespace {

using platform::TcpConnectionPtr;
using platform::http::Request;
using platform::http::RequestReader;
using platform::http::Response;
using Clock = std::chrono::steady_clock;

// Sessions that timed out are ended when next looked up; the rest are swept this often.
constexpr auto SweepInterval = std::chrono::seconds(60);

// What a connection keeps between its requests: the reader with any pipelined surplus.
struct TWebConnection {
  explicit TWebConnection(platform::http::BodyPolicy policy) : Reader(ReaderLimits(), std::move(policy)) {}
  static platform::http::Limits ReaderLimits() {
    platform::http::Limits limits;
    limits.bodyLimit = WebImportBodyLimit;
    return limits;
  }
  RequestReader Reader;
};

// After a refusal the client may still be sending the body it was refused: end only this side
// first and drop a little more of what arrives, so that it reads the answer rather than a reset
// (which a close with unread bytes would send). Nothing dropped is kept.
void LingeringClose(const TcpConnectionPtr& AContext) {
  constexpr size_t MaxDropped = 1024 * 1024;
  const auto until = Clock::now() + std::chrono::seconds(2);
  try {
    if (AContext->ShutdownWrite()) {
      char sink[16384];
      size_t dropped = 0;
      for (auto now = Clock::now(); dropped < MaxDropped && now < until; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        const size_t n = AContext->ReadSome(sink, sizeof sink, static_cast<int>(std::max<long long>(left, 1)));
        if (n == 0) break;
        dropped += n;
      }
    }
  } catch (const std::exception&) {
    // The client went first: nothing more to wait for.
  }
  AContext->Close();
}

// No other site may show the pages in a frame (and so trick a click on them).
void ForbidFraming(Response& r) {
  r.SetHeader("X-Frame-Options", "DENY");
  r.SetHeader("Content-Security-Policy", "frame-ancestors 'none'");
}

// The scheme, host and port of an origin or URL ("https://h:1/x" -> https, h, 1); nothing for
// "null" or anything that is not an absolute http(s) URL.
struct TSite {
  bool secure = false;
  platform::http::HostHeader host;
};
std::optional<TSite> SiteOf(std::string_view url) {
  TSite site;
  std::string_view rest;
  if (url.size() > 7 && platform::http::EqualsNoCase(url.substr(0, 7), "http://")) {
    rest = url.substr(7);
  } else if (url.size() > 8 && platform::http::EqualsNoCase(url.substr(0, 8), "https://")) {
    site.secure = true;
    rest = url.substr(8);
  } else {
    return std::nullopt;
  }
  const auto host = platform::http::ParseHostHeader(rest.substr(0, rest.find_first_of("/?#")));
  if (!host) return std::nullopt;
  site.host = *host;
  return site;
}

int MillisecondsFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return (end && *end == '\0' && ms > 0 && ms <= 24L * 3600 * 1000) ? static_cast<int>(ms) : fallback;
}

std::string FileNameOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The session cookie (if one was issued) goes out with whatever answer the request gets.
void CarryCookies(const Response& from, Response& to) {
  for (const auto& [name, value] : from.Headers())
    if (platform::http::EqualsNoCase(name, "Set-Cookie")) to.AddHeader(name, value);
}

// The front's refusal of a file or function that needs a signed-in session.
Response AccessDeniedPage() {
  Response r;
  r.status = 403;
  r.SetHeader("Content-Type", "text/html");
  r.body =
      "<html><head><title>Error</title></head><body><h1>Access denied</h1>\rYou do not have sufficient "
      "priviligies to access this document.</body></html>";
  return r;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && platform::http::EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && platform::http::EqualsNoCase(text.substr(0, head.size()), head);
}

}  // namespace

std::string SecureRedirectURL(const platform::http::HostHeader& AHost, uint16_t ASecurePort) {
  return "https://" + AHost.host + ":" + std::to_string(ASecurePort);
}

bool RequestFromOwnOrigin(const Request& ARequestInfo, bool Secure) {
  std::optional<std::string> claimed = ARequestInfo.Header("Origin");
  if (!claimed) claimed = ARequestInfo.Header("Referer");
  if (!claimed) return true;
  const std::optional<TSite> site = SiteOf(*claimed);
  if (!site || site->secure != Secure || !ARequestInfo.host) return false;
  const uint16_t defaultPort = Secure ? 443 : 80;
  const platform::http::HostHeader& own = *ARequestInfo.host;
  return platform::http::EqualsNoCase(site->host.host, own.host) &&
         site->host.port.value_or(defaultPort) == own.port.value_or(defaultPort);
}

TdmSrvWebAdmin::TdmSrvWebAdmin()
    : Listeners({"Web Administration", "webadmin", WebAdminKeyPassword, &TConfiguration::WebAdmin,
                 &TConfiguration::SecureWebAdmin}) {
  scriptTimeLimit_ = std::chrono::milliseconds(MillisecondsFromEnvironment("VYK_SCRIPT_TIME_LIMIT_MS", WebScriptTimeLimit));
  const auto timeout = std::chrono::milliseconds(MillisecondsFromEnvironment("VYK_SESSION_TIMEOUT_MS", WebSessionTimeout));

  platform::http::SessionStore::Options plain;
  plain.timeout = timeout;
  plain.cookieName = WebSessionCookie;
  // A crowd of other sessions never pushes a signed-in administrator out.
  plain.keep = [](const platform::http::Session& s) { return s.Has("Admin"); };
  platform::http::SessionStore::Options secure = plain;
  secure.cookieName = SecureWebSessionCookie;
  secure.secureCookie = true;
  // The store's defaults are the session start and end handlers: "LoggedOn" with the local date
  // and time at the start, the content cleared at the end.
  sessions_ = std::make_unique<platform::http::SessionStore>(plain);
  sessionsSSL_ = std::make_unique<platform::http::SessionStore>(secure);

  // Both listeners share the handlers; each tells them which one it is.
  Listeners.SetEvents([this](bool Secure) {
    platform::ListenerEvents e;
    e.onConnect = [this, Secure](const TcpConnectionPtr& c) { HTTPServerConnect(c, Secure); };
    e.onExecute = [this, Secure](const TcpConnectionPtr& c) { HTTPServerExecute(c, Secure); };
    e.onDisconnect = [this](const TcpConnectionPtr& c) { HTTPServerDisconnect(c); };
    e.onException = [this, Secure](const TcpConnectionPtr& c, const std::exception& x) {
      HTTPServerException(c, x, Secure);
    };
    return e;
  });
}

TdmSrvWebAdmin::~TdmSrvWebAdmin() {
  Listeners.Stop(true);
  Listeners.Stop(false);
}

bool TdmSrvWebAdmin::StartServer(bool Secure) {
  std::lock_guard lock(startLock_);
  // Shared resources on first use; a failure here reaches the caller.
  platform::http::MimeTable::System();
  if (!htdocs_.load()) {
    htdocsOwner_ = platform::container::Container::Open(ProgramFolder + HtdocsFileName, HtdocsPassword);
    htdocs_.store(htdocsOwner_.get());
  }

  // A listener that runs already keeps its start time (the base of the running time shown).
  if (Listeners.Active(Secure)) return true;
  if (!Listeners.Start(Secure)) return false;
  startTime_.store(Now());
  return true;
}

void TdmSrvWebAdmin::StopServer(bool Secure) { Listeners.Stop(Secure); }

bool TdmSrvWebAdmin::Active(bool Secure) const { return Listeners.Active(Secure); }

uint16_t TdmSrvWebAdmin::BoundPort(bool Secure) const { return Listeners.Port(Secure); }

// ---- Listener events ----

void TdmSrvWebAdmin::HTTPServerConnect(const TcpConnectionPtr& AContext, bool Secure) {
  const TListenerSettings& s = Secure ? Configuration->SecureWebAdmin : Configuration->WebAdmin;
  AContext->SetBandwidth(platform::BandwidthBitsPerSecond(s.Bandwidth.Get()));
  AContext->SetData(std::make_shared<TWebConnection>(
      [this, Secure](const Request& head) { return BodyAllowanceFor(head, Secure); }));
}

void TdmSrvWebAdmin::HTTPServerExecute(const TcpConnectionPtr& AContext, bool Secure) {
  auto state = AContext->DataAs<TWebConnection>();
  RequestReader& reader = state->Reader;
  // A request pipelined behind the previous one may be complete already.
  RequestReader::State st = reader.Put({});
  char buffer[16384];
  while (st == RequestReader::State::NeedMore) {
    if (reader.ContinueExpected()) AContext->Write(RequestReader::ContinueLine());
    const size_t n = AContext->ReadSome(buffer, sizeof buffer, WebIdleTimeout);
    if (n == 0) {  // idle too long, or a request that stalled
      AContext->Close();
      return;
    }
    st = reader.Put(std::string_view(buffer, n));
  }
  if (st == RequestReader::State::Failed) {
    const int status = reader.ErrorStatus();
    Response refused = platform::http::MakeErrorPage(status, platform::http::ReasonPhrase(status));
    ForbidFraming(refused);
    AContext->Write(refused.Serialize(false));
    LingeringClose(AContext);
    return;
  }

  Request request = reader.Take();
  request.remoteAddress = AContext->PeerIP();
  request.secure = Secure;
  const Response response = HTTPServerCommandGet(request, Secure);
  AContext->Write(response.Serialize(request.keepAlive, request.MethodIs("HEAD")));
  if (!request.keepAlive) AContext->Close();
}

void TdmSrvWebAdmin::HTTPServerDisconnect(const TcpConnectionPtr& AContext) { AContext->SetData(nullptr); }

void TdmSrvWebAdmin::HTTPServerException(const TcpConnectionPtr& AContext, const std::exception& E, bool Secure) {
  (void)AContext;
  LogException(Secure, E.what());
}

void TdmSrvWebAdmin::LogException(bool Secure, std::string_view Message) {
  Listeners.LogException(Secure, Message);
}

// ---- Requests ----

platform::http::BodyAllowance TdmSrvWebAdmin::BodyAllowanceFor(const Request& AHead, bool Secure) {
  const auto session = Sessions(Secure).Lookup(AHead);
  if (!session || !session->Has("Admin")) return {WebGuestBodyLimit, &guestBodies_};
  const std::optional<std::string> path = platform::http::MapToRoot(AHead.rawPath, WebRootFolder, WebRootDefaultDocument);
  const bool import = path && platform::http::EqualsNoCase(*path, std::string(WebRootFolder) + "/export.vsp");
  return {import ? WebImportBodyLimit : WebAdminBodyLimit, &adminBodies_};
}

Response TdmSrvWebAdmin::HTTPServerCommandGet(const Request& ARequestInfo, bool Secure) {
  Response response = Answer(ARequestInfo, Secure);
  ForbidFraming(response);
  return response;
}

Response TdmSrvWebAdmin::Answer(const Request& ARequestInfo, bool Secure) {
  SweepSessions();
  if (!Secure && Configuration->SecureWebAdminRequired.Get()) {
    // Only a Host header that parsed as host and optional port goes into the Location.
    if (!ARequestInfo.host) return platform::http::MakeErrorPage(400, platform::http::ReasonPhrase(400));
    return platform::http::MakeRedirect(SecureRedirectURL(*ARequestInfo.host, Configuration->SecureWebAdmin.BindPort()));
  }

  platform::container::Container* htdocs = Htdocs();
  // Nothing outside "webroot" can be named: dot segments, backslashes and encoded separators
  // give no path at all.
  const std::optional<std::string> path =
      platform::http::MapToRoot(ARequestInfo.rawPath, WebRootFolder, WebRootDefaultDocument);
  // The container finds names without regard to case: what it would open decides, by the
  // name it is stored under, whether a file is a script page.
  const std::optional<std::string> stored = (htdocs && path) ? htdocs->StoredName(*path) : std::nullopt;
  if (!stored) return platform::http::MakeNotFound();

  // HEAD is answered as GET; the listener leaves the body out.
  if (!ARequestInfo.MethodIs("GET") && !ARequestInfo.MethodIs("POST") && !ARequestInfo.MethodIs("HEAD")) {
    Response r = platform::http::MakeErrorPage(405, platform::http::ReasonPhrase(405));
    r.SetHeader("Allow", "GET, POST, HEAD");
    return r;
  }
  // GET and HEAD change nothing (pages change something only for a POST).
  const bool changing = ARequestInfo.MethodIs("POST");
  if (changing && !RequestFromOwnOrigin(ARequestInfo, Secure))
    return platform::http::MakeErrorPage(403, "The request was not sent from this site's own page.");

  Response response;
  platform::http::RequestSession session(Sessions(Secure), ARequestInfo, response);
  const bool scriptPage = EndsWithNoCase(*stored, ".vsp");
  // The export holds every user's name and e-mail: only for a signed-in administrator.
  const std::string exportFolder = std::string(WebRootFolder) + "/export/";
  if (StartsWithNoCase(*stored, exportFolder) && !session.Find("Admin")) return AccessDeniedPage();

  try {
    if (scriptPage) {
      // Only a page reads the form, so only a page's request has its multipart body parsed.
      std::optional<Request> withForm;
      if (ARequestInfo.IsMultipart()) {
        withForm = ARequestInfo;
        try {
          platform::http::AddMultipartFields(*withForm);
        } catch (const platform::http::HttpError& e) {
          Response bad = platform::http::MakeErrorPage(e.Status(), platform::http::ReasonPhrase(e.Status()));
          CarryCookies(response, bad);
          return bad;
        }
      }
      const Request& form = withForm ? *withForm : ARequestInfo;
      // A signed-in session's forms carry its token; another site cannot read it, so a
      // request without it was not sent from the session's own page.
      if (changing && session.Find("Admin") &&
          !session.Current()->FormTokenMatches(form.params.Value(WebFormTokenField)))
        return platform::http::MakeErrorPage(403, "The form is out of date: open the page again and send it anew.");
      RunScriptPage(form, *stored, session, response);
    } else {
      ServeStaticFile(*stored, response);
    }
  } catch (const platform::http::SessionStore::StoreFull&) {
    return platform::http::MakeErrorPage(503, platform::http::ReasonPhrase(503));
  } catch (const std::exception& e) {
    Response failed = platform::http::MakeErrorPage(500, e.what());
    CarryCookies(response, failed);
    LogException(Secure, e.what());
    return failed;
  }
  return response;
}

void TdmSrvWebAdmin::RunScriptPage(const Request& ARequestInfo, const std::string& APath,
                                   platform::http::RequestSession& ASession, Response& AResponseInfo) {
  const platform::container::Container& htdocs = *Htdocs();
  const std::string text = htdocs.Read(APath);
  TdmWebScript script(htdocs, ARequestInfo, AResponseInfo, ASession, signInThrottle_, scriptTimeLimit_);
  const std::string pageName = APath.substr(std::string_view(WebRootFolder).size() + 1);
  const platform::script::RunResult result = script.Run(pageName, text);
  if (script.AccessDenied) {
    Response denied = AccessDeniedPage();
    CarryCookies(AResponseInfo, denied);
    AResponseInfo = std::move(denied);
    return;
  }
  if (result.Failed()) throw std::runtime_error(result.message);

  if (script.RedirectRequested) {
    Response redirect = platform::http::MakeRedirect(script.RedirectURL);
    CarryCookies(AResponseInfo, redirect);
    AResponseInfo = std::move(redirect);
    return;
  }
  AResponseInfo.status = 200;
  if (!AResponseInfo.HasHeader("Content-Type")) AResponseInfo.SetHeader("Content-Type", "text/html; charset=utf-8");
  // Pages show the state of the moment: never from a cache.
  AResponseInfo.SetHeader("Cache-Control", "no-store");
  AResponseInfo.body = result.output;
}

void TdmSrvWebAdmin::ServeStaticFile(const std::string& APath, Response& AResponseInfo) {
  AResponseInfo.body = Htdocs()->Read(APath);
  AResponseInfo.status = 200;
  if (!AResponseInfo.HasHeader("Content-Type"))
    AResponseInfo.SetHeader("Content-Type", platform::http::MimeTable::System().TypeForFile(APath));
  if (!AResponseInfo.HasHeader("Content-Disposition"))
    AResponseInfo.SetHeader("Content-Disposition", platform::http::AttachmentDisposition(FileNameOf(APath)));
}

void TdmSrvWebAdmin::SweepSessions() {
  const auto now = Clock::now().time_since_epoch().count();
  auto last = lastSweep_.load();
  const auto interval = std::chrono::duration_cast<Clock::duration>(SweepInterval).count();
  if (now - last < interval || !lastSweep_.compare_exchange_strong(last, now)) return;
  sessions_->Sweep();
  sessionsSSL_->Sweep();
}
