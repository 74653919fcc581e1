// The session: the logged-in user and the connection's lifecycle (offline, connecting, logged
// in, ended): the messenger connection's socket from the connect to the end, and the
// keep-alive clock. The main window drives it and shows its states.
//
// Threads: the main thread owns the session and is the only one that changes it. The user
// record is never changed in place: every change publishes a new immutable record, so that a
// worker thread (a peer session, the listener) that took Snapshot() when it started keeps a
// consistent copy however the main thread moves on. User() (main thread) reads the current
// record; LastPong() and Snapshot() may be read by any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/core/uClientSocket.h"

// The logged-in user.
struct TIMUser {
  std::string UserName, Department, FirstName, LastName, Email, JobTitle;
  std::string Status;  // presence word, upper case
  std::string StatusMessage;
  std::optional<std::string> Picture;  // own display picture, JPEG bytes; none until received
};

enum class TSessionState { Offline, Connecting, LoggedIn };

// Tick count (steady clock, milliseconds, wraps at 2^32).
uint32_t GetTickCount32();

// The keep-alive tick's decision: true to disconnect, false to ping. The last pong may be at
// most one and a half periods old (90 s for the usual 60 s).
bool KeepAliveExpired(uint32_t now, uint32_t lastPong, uint32_t periodMs);

class TClientSession {
 public:
  TClientSession();

  // ---- Lifecycle (main thread) ----
  TSessionState State() const { return state_; }
  bool Connected() const { return state_ == TSessionState::LoggedIn; }
  void Connecting() { state_ = TSessionState::Connecting; }
  // A new connection to Host:Port (not yet connected; the connection thread connects it):
  // connecting from now on. None while a session is being made or runs.
  std::shared_ptr<TdmClientSocket> Connect(const std::string& host, uint16_t port, const std::string& certFolder);
  // The socket of the session being made or running; null outside one.
  const std::shared_ptr<TdmClientSocket>& Socket() const { return socket_; }
  // Closes the connection; its thread then ends the session.
  void Disconnect();
  // The connection's thread has ended: the socket goes.
  void ConnectionEnded() { socket_.reset(); }
  // Logged in over TLS.
  bool Secure() const { return Connected() && socket_ && socket_->IsSecure(); }
  // Replaces the user record (the login answer's user, offline until the login completes).
  void SetUser(TIMUser user);
  // The login completed: logged in, and the keep-alive clock starts now.
  void LoggedIn();
  // The connection ended: offline; the user's name stays for the options that are saved.
  void Ended();

  // ---- The user (main thread) ----
  const TIMUser& User() const { return *user_; }
  // Publishes a changed copy of the record.
  void Update(const std::function<void(TIMUser&)>& change);

  // ---- Any thread ----
  std::shared_ptr<const TIMUser> Snapshot() const;
  void PongReceived() { lastPong_.store(GetTickCount32()); }
  uint32_t LastPong() const { return lastPong_.load(); }
  void SetLastPong(uint32_t tick) { lastPong_.store(tick); }
  // The keep-alive tick: true when the last pong is too old for this period.
  bool KeepAliveExpired(uint32_t periodMs) const { return ::KeepAliveExpired(GetTickCount32(), LastPong(), periodMs); }

 private:
  void Publish(std::shared_ptr<const TIMUser> user);

  TSessionState state_ = TSessionState::Offline;
  std::shared_ptr<TdmClientSocket> socket_;
  mutable std::mutex mu_;  // guards the pointer, not the record (which never changes)
  std::shared_ptr<const TIMUser> user_;
  std::atomic<uint32_t> lastPong_{0};
};

// The client's one session.
TClientSession& ClientSession();
// The logged-in user (main thread).
inline const TIMUser& CurrentUser() { return ClientSession().User(); }

// GetDisplayName (uContactLists) with the logged-in user as the own user (main thread).
std::string GetDisplayName(std::string_view userName, bool withUserName);
