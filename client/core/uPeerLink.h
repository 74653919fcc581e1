// The connection scheme every peer feature follows. The offering client's connector thread
// connects straight to the accepting client's peer listener or, when that fails and the
// gateway may be used, meets it on the server's gateway; it writes the first element naming
// the session and waits for the line "OK". The accepting client's listener thread answers
// "OK" on the connection the peer listener handed it (or on its own gateway connection).
// Then both run the feature's stream.
//
// Each worker runs on a thread of its own, uses only its own connection, and reports to its
// window through a TFormHandle by posted window messages (WM_PEER_STATUS and the feature's).
#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/uClientSocket.h"
#include "client/core/uWindowMessages.h"
#include "common/uProtocol.h"
#include "platform/net/net.h"

// Gateway answers must come within this time.
inline constexpr int GatewayAnswerTimeout = 15000;  // ms
// The first element on a direct peer connection must come within this time.
inline constexpr int PeerFirstElementTimeout = 10000;  // ms
// An offer (a remote-desktop request; a file offer, below) that neither an accept nor a reject
// answers within this time ends: the server drops offers to users who are not logged in without
// a word.
inline constexpr int PeerOfferAnswerTimeout = 60000;  // ms
// A file offer waits longer: its window costs nothing while it waits, the one it is for may
// have stepped away for a few minutes, and his window now gives up on its own if he saves too
// late. A remote-desktop request stays at the minute: someone sits waiting in front of it.
inline constexpr int FileOfferAnswerTimeout = 600000;  // ms
// After its accept, the accepting side waits this long for the offering side's connection (its
// first element, or the gateway hand-off); then the acceptance is withdrawn and the window ends,
// for the offer may have ended before the accept came. An honest connector gets there within
// about a minute: a direct connect and its answer (PeerConnectTimeout each), then the gateway's
// connect and "WAIT" (GatewayAnswerTimeout) before it tells us to join; with the gateway's
// partner wait (10000 ms) and our join still below 90 s. Two minutes leave room for a busy server.
inline constexpr int PeerAcceptWaitTimeout = 120000;  // ms

class TPeerThread;

// A window as the workers see it: posting to a window that has gone does nothing, and the
// worker can ask whether it is still there. The window releases its handle before it is
// destroyed; from then on the handle names no window, and the workers that report to it are
// asked to stop, so that a worker waiting on a peer that holds still ends with its window.
// Copies share one state; any thread.
class TFormHandle {
 public:
  TFormHandle() = default;
  explicit TFormHandle(QObject* target);
  // Posts a TWindowMessage; false when the window has gone.
  bool Post(QEvent::Type type, intptr_t wParam = 0, intptr_t lParam = 0) const;
  // Posts any event (taking it over); false, and the event deleted, when the window has gone.
  bool PostEvent(QEvent* event) const;
  bool IsWindow() const;
  // The window has gone: stops the workers bound to it.
  void Release();
  // Binds a worker that reports here (TPeerThread::Start does); one bound to a handle already
  // released is stopped at once.
  void Bind(const std::shared_ptr<TPeerThread>& worker) const;

 private:
  struct TState {
    std::mutex Mu;
    QObject* Target = nullptr;
    std::vector<std::weak_ptr<TPeerThread>> Workers;
  };
  std::shared_ptr<TState> s_;
};

// What the peer sessions of one client need from the rest of it. The program fills it from
// its connection (see ClientPeerEnvironment); tests run two of them in one process.
struct TPeerEnvironment {
  // The one send routine of the messenger connection (any thread).
  std::function<bool(std::string_view)> SendRequest;
  // The server greeting's gateway settings (any thread).
  std::function<TServerInfo()> ServerInfo;
  // The server's address as the user configured it: where the gateway is.
  std::function<std::string()> MessengerHost;
  // The local address of the messenger connection: what accepts announce.
  std::function<std::string()> LocalIP;
  // The logged-in user's name (any thread); a worker takes it once, when it starts.
  std::function<std::string()> OwnUserName;
  // PEM files trusted for the TLS gateway, besides the system's roots.
  std::string CertFolder;
  // A direct connect that takes longer than this falls back to the gateway.
  int DirectConnectTimeout = 15000;  // ms
};

// The environment of the program's own session: the global send routine, ServerInfo() and
// the running connection thread's socket. CertFolder is the client's cert/ folder.
TPeerEnvironment ClientPeerEnvironment(const std::string& certFolder);

// Whether the server offers a gateway a client may use.
bool GatewayUsable(const TServerInfo& info);
// Whether a connector meets its peer on the TLS gateway port: when the server requires it,
// when the plain gateway is off, or when the user prefers it and the server enables it.
bool UseSecureGateway(const TServerInfo& info, bool preferSecure);
// The port of an accept; 0 (which fails the direct connect, so that the gateway may still
// serve) when it is not a port number.
uint16_t AcceptedPort(const std::string& text);

// Worker state reported with the final WM_PEER_STATUS.
inline constexpr int psNoConnection = 0;
inline constexpr int psConnected = 1;
inline constexpr int psCompleted = 2;

// One side of one peer session on a thread of its own. Created and given its fields on the
// main thread, then started; it keeps itself alive until its end and posts WM_PEER_STATUS
// wParam 3 with its final State to its window as the last thing it does.
class TPeerThread : public std::enable_shared_from_this<TPeerThread> {
 public:
  explicit TPeerThread(const TPeerEnvironment& env) : env_(env) {}
  virtual ~TPeerThread() = default;

  std::atomic<int> State{psNoConnection};
  bool Gateway = false;        // connector: may fall back; listener: runs through the gateway
  bool SecureGateway = false;  // connector: the user prefers TLS; listener: the TLS gateway
  std::string SessionID;
  std::string UserName;  // the peer
  TFormHandle FormHandle;
  std::string GatewayHost;  // the messenger host, set when the thread is made

  void Start();
  // The own user name as it was when Start() was called.
  const std::string& OwnUserName() const { return ownUserName_; }
  // Waits until the thread has ended (the peer listener's connection thread does).
  void Wait();
  // Asks the thread to stop: its connection closes and its reads and writes end.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

  // Number of workers running in this process, and a wait for none (program exit, tests).
  static int Running();
  static bool WaitAllEnded(int timeoutMs);

 protected:
  virtual void Execute() = 0;
  // Whether this worker posts WM_PEER_STATUS 1 and 2 (the screenshot threads do not).
  virtual bool PostsProgressStatus() const { return true; }
  void PostStatus(int what, int state = 0) const;
  // The last thing the thread does: WM_PEER_STATUS 3 with State (the screenshot threads post
  // their own result to the main window instead).
  virtual void PostFinal();

  // Connects to the gateway (TLS when Secure), writes the request and reads "WAIT"; false when
  // that fails. OnWait runs after "WAIT" and before "OK" is read.
  bool MeetOnGateway(bool secure, const std::string& request, const std::function<void()>& onWait);
  // The thread's own socket (direct or gateway), made before it connects so that a stop can
  // break the connect off; it replaces the one before.
  TdmClientSocket& NewSocket(const std::string& host, uint16_t port);
  void SetConnection(platform::TcpConnectionPtr conn);
  platform::TcpConnectionPtr Connection() const;

  TPeerEnvironment env_;

 private:
  std::string ownUserName_;
  void Run();

  mutable std::mutex mu_;
  std::shared_ptr<TdmClientSocket> socket_;
  platform::TcpConnectionPtr conn_;
  std::atomic<bool> terminated_{false};
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool done_ = false;
};

// The offering side. Host and Port are the accept's ip and port. A direct connect that fails,
// or whose handshake does not end in "OK", falls back to the gateway when Gateway allows.
class TPeerConnectorThread : public TPeerThread {
 public:
  using TPeerThread::TPeerThread;
  std::string Host;
  uint16_t Port = 0;

 protected:
  void Execute() final;
  // The feature's word in "useGateway" ("file", "rds", ...).
  virtual std::string Content() const = 0;
  // The complete first element.
  virtual std::string FirstElement() const = 0;
  // The feature's stream after "OK"; sets State.
  virtual void RunStream(const platform::TcpConnectionPtr& conn) = 0;
  // Whether the gateway is still tried after the direct listener answered "ERR". False ends
  // the session there with State 1, the peer's refusal.
  virtual bool FallsBackAfterRefusal() const { return true; }

 private:
  // Writes the first element; true when "OK" came within the time. Refused: "ERR" came.
  bool Handshake(const platform::TcpConnectionPtr& conn, int timeoutMs, bool* refused = nullptr);
};

// The accepting side: over Context (direct), or on its own gateway connection.
class TPeerListenerThread : public TPeerThread {
 public:
  using TPeerThread::TPeerThread;
  platform::TcpConnectionPtr Context;

 protected:
  void Execute() final;
  virtual void RunStream(const platform::TcpConnectionPtr& conn) = 0;
};
