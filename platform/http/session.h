// HTTP sessions: content as name=value entries, found by a cookie, ended after a time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/params.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::http {

// One session's content. Every access takes the session's own lock, so that requests of the
// same session running at once never see or leave a half-changed list.
class Session {
 public:
  explicit Session(std::string id);

  const std::string& Id() const { return id_; }
  // A random value (RAND_bytes, 128 bits, hex) made with the session and never changed: forms
  // carry it, so that a request made by another site, which cannot read it, is told apart.
  // A new id (Renew) comes with a new one.
  const std::string& FormToken() const { return formToken_; }
  // True when Token is this session's form token (compared in constant time).
  bool FormTokenMatches(std::string_view token) const;
  std::optional<std::string> Find(std::string_view name) const;  // names without regard to case
  std::string Value(std::string_view name) const { return Find(name).value_or(""); }
  bool Has(std::string_view name) const { return Find(name).has_value(); }
  void Set(std::string_view name, std::string value);  // an empty value removes the entry
  void Clear();
  std::string Text() const;  // "name=value" CR LF per entry
  ParamList Snapshot() const;

  // Runs Fn on the locked content, for read-modify-write steps that must not interleave.
  template <class Fn>
  auto Update(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(content_);
  }

 private:
  const std::string id_;
  const std::string formToken_;
  mutable std::mutex mutex_;
  ParamList content_;
};

class SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    std::chrono::milliseconds timeout{1800000};
    // Each store (each listener) needs a cookie name of its own: cookies are shared across
    // the ports of one host.
    std::string cookieName = "VYKSESSION";
    bool secureCookie = false;  // adds "Secure" to the cookie (TLS listener)
    size_t maxSessions = 10000;  // past this the longest idle session ends first
    Clock clock;                 // steady_clock::now when empty; tests inject their own
    // Sessions for which this holds are never ended to make room (signed-in ones); when every
    // session is kept, Create refuses with StoreFull.
    std::function<bool(const Session&)> keep;
  };

  class StoreFull : public std::runtime_error {
   public:
    StoreFull() : std::runtime_error("Too many sessions") {}
  };

  SessionStore();
  explicit SessionStore(Options options);

  // Called with every new session before it is handed out; the default stores "LoggedOn"
  // with the local date and time. Called without the store's lock.
  void SetOnStart(std::function<void(Session&)> onStart);
  // Called when a session ends (time-out, End, eviction); the default clears its content.
  void SetOnEnd(std::function<void(Session&)> onEnd);

  // The live session of that id, its idle time restarted; nothing when unknown or timed out.
  std::shared_ptr<Session> Find(std::string_view id);
  // A new session with a random id (RAND_bytes, 128 bits, hex).
  std::shared_ptr<Session> Create();
  // The session named by the request's cookie, or a new one whose cookie is added to Response.
  std::shared_ptr<Session> Resolve(const Request& request, Response& response, bool* created = nullptr);
  // The live session named by the request's cookie, or nothing.
  std::shared_ptr<Session> Lookup(const Request& request);
  // A new session (new id) with the old one's content; the old id ends. For a change of
  // privilege, so that an id handed out before it is worth nothing after it.
  std::shared_ptr<Session> Renew(const std::shared_ptr<Session>& old);
  void End(std::string_view id);
  size_t Sweep();  // ends every timed-out session; returns how many
  size_t Count() const;

  const Options& Settings() const { return options_; }
  // "name=id; Path=/; HttpOnly; SameSite=Lax" (and "; Secure").
  std::string CookieValue(const Session& session) const;
  // The same cookie emptied and expired, which makes the browser drop it.
  std::string ExpiredCookieValue() const;

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    std::chrono::steady_clock::time_point lastAccess;
  };
  std::chrono::steady_clock::time_point Now() const;
  bool Expired(const Entry& e, std::chrono::steady_clock::time_point now) const;
  void EndSessions(std::vector<std::shared_ptr<Session>>& ended);

  Options options_;
  std::function<void(Session&)> onStart_;
  std::function<void(Session&)> onEnd_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
  size_t createdSinceSweep_ = 0;
};

// The session of one request: the one its cookie names, made only when something is stored
// (so that requests that store nothing, a style sheet's say, never fill the store).
class RequestSession {
 public:
  RequestSession(SessionStore& store, const Request& request, Response& response);

  // The session, or nothing while none exists.
  const std::shared_ptr<Session>& Current() const { return session_; }
  std::optional<std::string> Find(std::string_view name) const;
  // Stores the value, making the session (and its cookie) first when there is none; an empty
  // value only removes, and makes nothing.
  void Set(std::string_view name, std::string value);
  // Gives the session a new id, keeping its content (see SessionStore::Renew).
  void Renew();
  // Ends the session and tells the browser to drop its cookie.
  void End();

 private:
  SessionStore& store_;
  Response& response_;
  std::shared_ptr<Session> session_;
};

// The local date and time as "yyyy-mm-dd hh:nn:ss".
std::string LocalDateTimeText();

}  // namespace platform::http
