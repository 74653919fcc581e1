// What the web administration asks of the messenger: its listeners' state, the connected
// users, disconnecting one, and the broadcast announcement.
#include "server/messaging/uSrvMessenger.h"

bool TdmSrvMessenger::Active(bool Secure) const {
  return Listeners.Active(Secure);
}

namespace {
// Logged-in, live connections from the newest to the oldest of the merged list.
template <typename Fn>
void ForEachLiveUser(const std::vector<TIdContext>& list, Fn fn) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const auto user = TdmSrvMessenger::UserOf(*it);
    if (!user || !user->LoggedIn || user->Disconnected) continue;
    if (!fn(*it, *user)) break;
  }
}
}  // namespace

std::vector<TdmSrvMessenger::TConnectionInfo> TdmSrvMessenger::ListConnections() {
  std::vector<TConnectionInfo> result;
  TContextsLock lock(*this);
  ForEachLiveUser(lock.List(), [&](const TIdContext& c, const TIMUser& u) {
    result.push_back(TConnectionInfo{u.UserName, u.Status, c->PeerIP(), u.LoginTime});
    return true;
  });
  return result;
}

bool TdmSrvMessenger::DisconnectUser(std::string_view UserName) {
  TIdContext found;
  {
    TContextsLock lock(*this);
    for (auto it = lock.List().rbegin(); it != lock.List().rend(); ++it) {
      const auto user = UserOf(*it);
      if (!user || user->Disconnected || user->UserName != UserName) continue;
      // Marked at once, so that no lookup hands the closing session anything more.
      std::lock_guard queue(user->QueueLock);
      user->Disconnected = true;
      found = *it;
      break;
    }
  }
  if (!found) return false;
  // Closing ends the connection's read; its thread then runs the usual disconnect handling
  // (presence to the watchers, undelivered texts kept, the log line).
  found->Close();
  return true;
}

size_t TdmSrvMessenger::Broadcast(const std::string& Text) {
  std::vector<TIdContext> targets;
  {
    TContextsLock lock(*this);
    ForEachLiveUser(lock.List(), [&](const TIdContext& c, const TIMUser&) {
      targets.push_back(c);
      return true;
    });
  }
  size_t sent = 0;
  for (const TIdContext& c : targets) {
    try {
      c->Write(Text);
      ++sent;
    } catch (...) {
      // This peer is gone or stuck; the others still get the announcement.
    }
  }
  return sent;
}
