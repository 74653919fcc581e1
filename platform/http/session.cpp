/*
 * Keeps server-side sessions under random ids of 32 lower-case hex digits. SessionStore maps each
 * id to its session and last access time. A session idle for options_.timeout is ended when Find,
 * Create or Sweep comes across it, and when the store is full Create evicts the least recently
 * used. The onStart and onEnd hooks run only after the store's mutex is released. Each Session
 * guards its ParamList with its own mutex and carries a random form token. RequestSession serves
 * one request: it finds the session by cookie, creates, renews or ends it when asked, and writes
 * the matching Set-Cookie header.
 */
#include "platform/http/session.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>
#include <vector>

namespace platform::http {

namespace {

// 128 random bits as 32 lower-case hex digits.
std::string RandomHex() {
  unsigned char bytes[16];
  // Any result other than 1 throws, so no id is ever built from unfilled bytes.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xa7 gives "a7", so 16 bytes give 32 digits.
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

bool LooksLikeSessionId(std::string_view id) {
  // Accepts exactly the shape RandomHex produces; upper-case digits or another length fail, so
  // Find rejects such a cookie without locking the map.
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string LocalDateTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Uses the server's local time zone, unlike HttpDateNow, and gives 19 characters in the form
  // YYYY-MM-DD HH:MM:SS.
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Session::Session(std::string id) : id_(std::move(id)), formToken_(RandomHex()) {}

bool Session::FormTokenMatches(std::string_view token) const {
  // Lengths are compared first, so a shorter or empty token fails at once. CRYPTO_memcmp then
  // takes the same time wherever the bytes differ.
  return token.size() == formToken_.size() && CRYPTO_memcmp(token.data(), formToken_.data(), token.size()) == 0;
}

std::optional<std::string> Session::Find(std::string_view name) const {
  // Each accessor holds the session's mutex only for its single ParamList call. Snapshot returns a
  // copy that stays usable after the lock is released.
  std::lock_guard lock(mutex_);
  return content_.Find(name);
}

void Session::Set(std::string_view name, std::string value) {
  std::lock_guard lock(mutex_);
  content_.Set(name, std::move(value));
}

void Session::Clear() {
  std::lock_guard lock(mutex_);
  content_.Clear();
}

std::string Session::Text() const {
  std::lock_guard lock(mutex_);
  return content_.Text();
}

ParamList Session::Snapshot() const {
  std::lock_guard lock(mutex_);
  return content_;
}

SessionStore::SessionStore() : SessionStore(Options{}) {}

SessionStore::SessionStore(Options options) : options_(std::move(options)) {
  // Default hooks: a new session records LoggedOn with the local time, and an ended one is
  // cleared.
  onStart_ = [](Session& s) { s.Set("LoggedOn", LocalDateTimeText()); };
  onEnd_ = [](Session& s) { s.Clear(); };
}

void SessionStore::SetOnStart(std::function<void(Session&)> onStart) {
  std::lock_guard lock(mutex_);
  onStart_ = std::move(onStart);
}

void SessionStore::SetOnEnd(std::function<void(Session&)> onEnd) {
  std::lock_guard lock(mutex_);
  onEnd_ = std::move(onEnd);
}

std::chrono::steady_clock::time_point SessionStore::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

bool SessionStore::Expired(const Entry& e, std::chrono::steady_clock::time_point now) const {
  // With >=, a session idle for exactly the timeout already counts as expired.
  return now - e.lastAccess >= options_.timeout;
}

void SessionStore::EndSessions(std::vector<std::shared_ptr<Session>>& ended) {
  if (ended.empty()) return;
  std::function<void(Session&)> onEnd;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and called after it is released, so a hook that calls back
    // into the store finds mutex_ free. The vector is cleared for the caller.
    onEnd = onEnd_;
  }
  for (auto& s : ended)
    if (onEnd) onEnd(*s);
  ended.clear();
}

std::shared_ptr<Session> SessionStore::Find(std::string_view id) {
  if (!LooksLikeSessionId(id)) return nullptr;
  std::vector<std::shared_ptr<Session>> ended;
  std::shared_ptr<Session> found;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return nullptr;
    const auto now = Now();
    // An expired entry is removed and ended here, and the caller gets null, the same as for an
    // unknown id.
    if (Expired(it->second, now)) {
      ended.push_back(it->second.session);
      sessions_.erase(it);
    } else {
      // Finding a session refreshes lastAccess, so idle time counts from the last successful Find.
      it->second.lastAccess = now;
      found = it->second.session;
    }
  }
  EndSessions(ended);
  return found;
}

std::shared_ptr<Session> SessionStore::Create() {
  auto session = std::make_shared<Session>(RandomHex());
  std::function<void(Session&)> onStart;
  {
    std::lock_guard lock(mutex_);
    onStart = onStart_;
  }
  // onStart runs before the session enters the map, so no other thread can find it half set up.
  if (onStart) onStart(*session);

  std::vector<std::shared_ptr<Session>> ended;
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = Now();
    // A full scan for expired entries runs on every 256th creation, or at once when the map is at
    // capacity; any scan resets the counter.
    if (++createdSinceSweep_ >= 256 || sessions_.size() >= options_.maxSessions) {
      createdSinceSweep_ = 0;
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (Expired(it->second, now)) {
          ended.push_back(it->second.session);
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Evicts the least recently used sessions not protected by keep until a slot is free. The max
    // with 1 makes a maxSessions of 0 act as 1. Example: maxSessions 2 with A older than B: A is
    // ended, which leaves room for the new session.
    while (!sessions_.empty() && sessions_.size() >= std::max<size_t>(options_.maxSessions, 1)) {
      auto oldest = sessions_.end();
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (options_.keep && options_.keep(*it->second.session)) continue;
        if (oldest == sessions_.end() || it->second.lastAccess < oldest->second.lastAccess) oldest = it;
      }
      // If every remaining session is kept, nothing can be evicted, so the loop stops and full
      // stays true.
      if (oldest == sessions_.end()) break;
      ended.push_back(oldest->second.session);
      sessions_.erase(oldest);
    }
    full = sessions_.size() >= std::max<size_t>(options_.maxSessions, 1);
    if (!full) sessions_.emplace(session->Id(), Entry{session, now});
  }
  EndSessions(ended);
  // The new session has already been through onStart but is never stored. The evicted sessions are
  // ended before the throw.
  if (full) throw StoreFull();
  return session;
}

std::shared_ptr<Session> SessionStore::Resolve(const Request& request, Response& response, bool* created) {
  // An unknown, malformed or expired cookie id falls through to a new session. AddHeader appends
  // the cookie, so earlier Set-Cookie fields stay.
  if (auto id = request.Cookie(options_.cookieName)) {
    if (auto session = Find(*id)) {
      if (created) *created = false;
      return session;
    }
  }
  auto session = Create();
  response.AddHeader("Set-Cookie", CookieValue(*session));
  if (created) *created = true;
  return session;
}

std::shared_ptr<Session> SessionStore::Lookup(const Request& request) {
  const auto id = request.Cookie(options_.cookieName);
  return id ? Find(*id) : nullptr;
}

std::shared_ptr<Session> SessionStore::Renew(const std::shared_ptr<Session>& old) {
  auto session = std::make_shared<Session>(RandomHex());
  // The contents are copied through Snapshot before the store lock is taken, so the two mutexes
  // are never held together here. The new session skips onStart, and the old one gets onEnd, which
  // clears it by default.
  const ParamList content = old->Snapshot();
  session->Update([&](ParamList& c) { c = content; });
  std::vector<std::shared_ptr<Session>> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(old->Id());
    if (it != sessions_.end()) {
      ended.push_back(it->second.session);
      sessions_.erase(it);
    }
    // Takes the old one's place: the store holds no more sessions than before.
    sessions_.emplace(session->Id(), Entry{session, Now()});
  }
  EndSessions(ended);
  return session;
}

void SessionStore::End(std::string_view id) {
  std::vector<std::shared_ptr<Session>> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    // An unknown id is silently ignored.
    if (it == sessions_.end()) return;
    ended.push_back(it->second.session);
    sessions_.erase(it);
  }
  EndSessions(ended);
}

size_t SessionStore::Sweep() {
  std::vector<std::shared_ptr<Session>> ended;
  {
    std::lock_guard lock(mutex_);
    const auto now = Now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (Expired(it->second, now)) {
        ended.push_back(it->second.session);
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Returns how many sessions this call ended.
  const size_t count = ended.size();
  EndSessions(ended);
  return count;
}

size_t SessionStore::Count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::string SessionStore::CookieValue(const Session& session) const {
  // With no Max-Age or Expires, the browser keeps the cookie only for its current session. Secure
  // is added only when the options ask for it.
  std::string value = options_.cookieName + "=" + session.Id() + "; Path=/; HttpOnly; SameSite=Lax";
  if (options_.secureCookie) value += "; Secure";
  return value;
}

std::string SessionStore::ExpiredCookieValue() const {
  // An empty value with Max-Age=0 makes the browser drop the cookie. Path matches CookieValue, so
  // the same cookie is removed.
  std::string value = options_.cookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax";
  if (options_.secureCookie) value += "; Secure";
  return value;
}

// ---- RequestSession ----

RequestSession::RequestSession(SessionStore& store, const Request& request, Response& response)
    : store_(store), response_(response), session_(store.Lookup(request)) {}

std::optional<std::string> RequestSession::Find(std::string_view name) const {
  // Reading never creates a session.
  return session_ ? session_->Find(name) : std::nullopt;
}

void RequestSession::Set(std::string_view name, std::string value) {
  if (!session_) {
    // An empty value with no session creates nothing. Otherwise the first Set creates the session,
    // and SetHeader replaces every Set-Cookie already on the response.
    if (value.empty()) return;
    session_ = store_.Create();
    response_.SetHeader("Set-Cookie", store_.CookieValue(*session_));
  }
  session_->Set(name, std::move(value));
}

void RequestSession::Renew() {
  if (!session_) return;
  // Without a session nothing happens. Otherwise the id changes, and the response carries the new
  // cookie.
  session_ = store_.Renew(session_);
  response_.SetHeader("Set-Cookie", store_.CookieValue(*session_));
}

void RequestSession::End() {
  if (!session_) return;
  // The stored session ends, and the response then tells the browser to drop its cookie.
  store_.End(session_->Id());
  session_.reset();
  response_.SetHeader("Set-Cookie", store_.ExpiredCookieValue());
}

}  // namespace platform::http
