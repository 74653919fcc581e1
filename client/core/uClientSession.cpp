/*
 * Holds the user record as an immutable shared pointer swapped under a mutex, the current
 * connection's socket and the keep-alive check on a wrapping 32-bit millisecond tick. A change
 * copies the record, alters the copy and publishes it, so any snapshot already taken stays as it
 * was.
 */
#include "client/core/uClientSession.h"

#include <chrono>

#include "client/core/uContactLists.h"

uint32_t GetTickCount32() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Truncating to 32 bits makes the tick wrap about every 49.7 days.
  return static_cast<uint32_t>(ms.count());
}

// Example: period 60000 gives a limit of 90999 ms, so a pong 90999 ms old passes and one 91000 ms
// old expires; with lastPong 0xFFFFFF00 and now 0x100 the age is still 512.
bool KeepAliveExpired(uint32_t now, uint32_t lastPong, uint32_t periodMs) {
  const uint32_t age = now - lastPong;  // unsigned: the tick counter may wrap
  // Whole seconds count: with the usual period a pong 90.9 s old still passes.
  return age > static_cast<uint64_t>(periodMs) * 3 / 2 + 999;
}

TClientSession::TClientSession() : user_(std::make_shared<const TIMUser>()) {}

void TClientSession::Publish(std::shared_ptr<const TIMUser> user) {
  std::lock_guard lock(mu_);
  user_ = std::move(user);
}

void TClientSession::SetUser(TIMUser user) {
  Publish(std::make_shared<const TIMUser>(std::move(user)));
}

std::shared_ptr<TdmClientSocket> TClientSession::Connect(const std::string& host, uint16_t port,
                                                         const std::string& certFolder) {
  // Returns null while a socket exists; ConnectionEnded must drop it before another Connect can
  // succeed.
  if (socket_) return nullptr;
  socket_ = std::make_shared<TdmClientSocket>(host, port, certFolder);
  Connecting();
  return socket_;
}

void TClientSession::Disconnect() {
  if (socket_) socket_->Disconnect();
}

void TClientSession::LoggedIn() {
  state_ = TSessionState::LoggedIn;
  // Resetting the pong time here keeps the first keep-alive check from measuring against a pong
  // from an earlier session.
  PongReceived();
}

void TClientSession::Ended() {
  state_ = TSessionState::Offline;
  Update([](TIMUser& u) { u.Status = "OFFLINE"; });
}

void TClientSession::Update(const std::function<void(TIMUser&)>& change) {
  // The copy starts from the current record, so the change only needs to set the fields it alters.
  auto next = std::make_shared<TIMUser>(*user_);
  change(*next);
  Publish(std::move(next));
}

std::shared_ptr<const TIMUser> TClientSession::Snapshot() const {
  std::lock_guard lock(mu_);
  return user_;
}

TClientSession& ClientSession() {
  // A function-local static is built on the first call, and C++ makes that initialisation
  // thread-safe.
  static TClientSession session;
  return session;
}

std::string GetDisplayName(std::string_view userName, bool withUserName) {
  const TIMUser& me = CurrentUser();
  return GetDisplayName(userName, withUserName, me.UserName, me.FirstName, me.LastName);
}
