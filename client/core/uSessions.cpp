/*
 * Keeps one list of shared session records per peer kind behind a single mutex. Add appends at the
 * newest end and evicts the oldest when full. Find and Take both use Match, which scans from the
 * newest end. Take removes what it finds.
 */
#include "uSessions.h"

#include "client/core/uContactLists.h"

namespace {

constexpr size_t MaxShortString = 255;

// Cuts by bytes, not characters, so a longer id or name is stored as its first 255 bytes.
std::string Short(std::string_view s) { return std::string(s.substr(0, MaxShortString)); }

}  // namespace

// Caller must hold mu_; walking back from end() yields the newest match first, and end() means no
// match.
std::list<TPeerSessionPtr>::iterator TSessionRegistry::Match(TPeerKind kind, std::string_view id,
                                                             std::string_view user) const {
  auto& list = lists_[static_cast<int>(kind)];
  for (auto it = list.end(); it != list.begin();) {
    --it;
    if ((*it)->SessionID == id && SameUserName((*it)->UserName, user)) return it;
  }
  return list.end();
}

TPeerSessionPtr TSessionRegistry::Add(TPeerKind kind, std::string_view sessionId, std::string_view userName) {
  // The record is built and trimmed before the lock is taken, so the lock covers only the list
  // change.
  auto record = std::make_shared<TPeerSession>();
  record->SessionID = Short(sessionId);
  record->UserName = Short(userName);
  std::lock_guard lock(mu_);
  auto& list = lists_[static_cast<int>(kind)];
  // With 256 records already held, the front one goes and the list stays at 256 after the push.
  if (list.size() >= MaxPendingSessions) list.pop_front();
  list.push_back(record);
  return record;
}

TPeerSessionPtr TSessionRegistry::Find(TPeerKind kind, std::string_view sessionId, std::string_view userName) const {
  std::lock_guard lock(mu_);
  auto it = Match(kind, sessionId, userName);
  return it == lists_[static_cast<int>(kind)].end() ? nullptr : *it;
}

TPeerSessionPtr TSessionRegistry::Take(TPeerKind kind, std::string_view sessionId, std::string_view userName) {
  std::lock_guard lock(mu_);
  auto it = Match(kind, sessionId, userName);
  auto& list = lists_[static_cast<int>(kind)];
  if (it == list.end()) return nullptr;
  TPeerSessionPtr record = *it;
  // Erasing the record means a second connection with the same id and name finds nothing.
  list.erase(it);
  return record;
}

size_t TSessionRegistry::Count(TPeerKind kind) const {
  std::lock_guard lock(mu_);
  return lists_[static_cast<int>(kind)].size();
}

void TSessionRegistry::Clear() {
  std::lock_guard lock(mu_);
  for (auto& l : lists_) l.clear();
}

TSessionRegistry& Sessions() {
  // A function-local static is built once, on first call, even when several threads call at once.
  static TSessionRegistry registry;
  return registry;
}
