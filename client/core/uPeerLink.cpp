/*
 * Runs the worker threads of peer sessions and links them to their windows. TFormHandle lets a
 * worker post events to a window, and stops every bound worker when that window releases it.
 * TPeerThread::Start counts the worker, binds it to its window and runs Execute on a detached
 * thread; Run then closes the connection, posts the final state and signals anyone waiting. The
 * connector tries the announced host and port first and falls back to the gateway. The listener
 * either takes the connection the hub accepted or joins the connector on the gateway, and then
 * answers "OK".
 */
#include "uPeerLink.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientLog.h"
#include "client/core/uClientSession.h"
#include "client/core/uClientSocket.h"
#include "client/core/uConstants.h"
#include "client/core/uXML.h"
#include "common/uFields.h"

namespace {

// How long a connector waits for the listener's "OK" line after its first element.
constexpr int PeerHandshakeTimeout = 60000;

// Shared by all workers: Start adds one, the end of Run takes one away, and WaitAllEnded waits for
// zero.
std::mutex runningMu;
std::condition_variable runningCv;
int runningCount = 0;

}  // namespace

// ---- TFormHandle ----

TFormHandle::TFormHandle(QObject* target) : s_(std::make_shared<TState>()) { s_->Target = target; }

// The event is made here and handed to PostEvent, which either gives it to Qt or deletes it, so it
// never leaks.
bool TFormHandle::Post(QEvent::Type type, intptr_t wParam, intptr_t lParam) const {
  return PostEvent(new TWindowMessage(type, wParam, lParam));
}

// The lock is held while posting, so Release cannot clear Target between the check and the post;
// with no target the event is deleted here and false is returned.
bool TFormHandle::PostEvent(QEvent* event) const {
  if (s_) {
    std::lock_guard lock(s_->Mu);
    if (s_->Target) {
      QCoreApplication::postEvent(s_->Target, event);
      return true;
    }
  }
  delete event;
  return false;
}

bool TFormHandle::IsWindow() const {
  if (!s_) return false;
  std::lock_guard lock(s_->Mu);
  return s_->Target != nullptr;
}

// Target is cleared and the worker list taken out under the lock, but each worker is terminated
// after the lock is dropped, so the handle's mutex is never held while a worker's own locks are
// taken.
void TFormHandle::Release() {
  if (!s_) return;
  std::vector<std::weak_ptr<TPeerThread>> workers;
  {
    std::lock_guard lock(s_->Mu);
    s_->Target = nullptr;
    workers.swap(s_->Workers);
  }
  for (const auto& w : workers)
    if (const auto worker = w.lock()) worker->Terminate();
}

// Expired workers are pruned on each bind. If the window was already released, the worker is
// terminated at once, so it cannot run on for a window that is gone.
void TFormHandle::Bind(const std::shared_ptr<TPeerThread>& worker) const {
  if (!s_ || !worker) return;
  {
    std::lock_guard lock(s_->Mu);
    if (s_->Target) {
      std::erase_if(s_->Workers, [](const std::weak_ptr<TPeerThread>& w) { return w.expired(); });
      s_->Workers.push_back(worker);
      return;
    }
  }
  worker->Terminate();
}

// ---- Environment and gateway choice ----

TPeerEnvironment ClientPeerEnvironment(const std::string& certFolder) {
  TPeerEnvironment env;
  env.SendRequest = [](std::string_view text) { return SendRequest(text); };
  env.ServerInfo = [] { return ServerInfo(); };
  // This is evaluated on each call, so MessengerHost and LocalIP read whatever client socket
  // exists at that moment and give an empty string when there is none.
  auto socket = [] { return ClientSocketThread() ? ClientSocketThread()->Socket() : nullptr; };
  env.MessengerHost = [socket] {
    auto s = socket();
    return s ? s->Host() : std::string();
  };
  env.LocalIP = [socket] {
    auto s = socket();
    auto c = s ? s->Connection() : nullptr;
    return c ? c->LocalIP() : std::string();
  };
  env.OwnUserName = [] { return ClientSession().Snapshot()->UserName; };
  env.CertFolder = certFolder;
  env.DirectConnectTimeout = PeerConnectTimeout;
  return env;
}

// The plain gateway counts only when the secure one is not required. For example, GatewayEnabled
// with SecureGatewayRequired and no SecureGatewayEnabled gives false.
bool GatewayUsable(const TServerInfo& info) {
  return (info.GatewayEnabled && !info.SecureGatewayRequired) || info.SecureGatewayEnabled;
}

// Secure when the server requires it, when the plain gateway is off, or when it is preferred and
// available. GatewayEnabled, not required and preferSecure false gives plain.
bool UseSecureGateway(const TServerInfo& info, bool preferSecure) {
  return info.SecureGatewayRequired || !info.GatewayEnabled || (preferSecure && info.SecureGatewayEnabled);
}

// Gives 0 for anything that is not a port from 1 to 65535, malformed text included; "70000" gives
// 0 and so does "abc".
uint16_t AcceptedPort(const std::string& text) {
  int32_t port = 0;
  try {
    port = TextToInteger(text);
  } catch (const EMalformedField&) {
  }
  return (port > 0 && port <= 65535) ? static_cast<uint16_t>(port) : 0;
}

// ---- TPeerThread ----

void TPeerThread::Start() {
  // The own name as it is now: the main thread may log another user in while this runs.
  ownUserName_ = env_.OwnUserName ? env_.OwnUserName() : std::string();
  {
    std::lock_guard lock(runningMu);
    ++runningCount;
  }
  // Closing the window stops the worker, whatever it waits for.
  FormHandle.Bind(shared_from_this());
  // The lambda holds its own shared pointer, so the object lives until Run returns even if every
  // caller drops theirs.
  std::thread([self = shared_from_this()] { self->Run(); }).detach();
}

// Exceptions from Execute are logged or swallowed so the steps below always run. Done is marked
// after the final status is posted, so Wait and WaitAllEnded return only once the window has been
// told.
void TPeerThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    ClientLogInfo(std::string("Peer session ") + SessionID + " ended: " + e.what());
  } catch (...) {
  }
  // The termination: the connection closes, then the window learns the final state.
  if (auto c = Connection()) c->Close();
  PostFinal();
  {
    std::lock_guard lock(doneMu_);
    done_ = true;
  }
  doneCv_.notify_all();
  {
    std::lock_guard lock(runningMu);
    --runningCount;
  }
  runningCv.notify_all();
}

void TPeerThread::Wait() {
  std::unique_lock lock(doneMu_);
  doneCv_.wait(lock, [&] { return done_; });
}

// The flag is set before anything is closed, so a socket or connection made afterwards by
// NewSocket or SetConnection is closed at once. The socket is copied under mu_ and disconnected
// outside it.
void TPeerThread::Terminate() {
  terminated_.store(true);
  std::shared_ptr<TdmClientSocket> socket;
  {
    std::lock_guard lock(mu_);
    socket = socket_;
  }
  if (socket) socket->Disconnect();
  if (auto c = Connection()) c->Close();
}

// Replacing the socket disconnects the previous one. A socket made after Terminate is disconnected
// at once, so a pending Connect on it fails.
TdmClientSocket& TPeerThread::NewSocket(const std::string& host, uint16_t port) {
  auto socket = std::make_shared<TdmClientSocket>(host, port, env_.CertFolder);
  std::shared_ptr<TdmClientSocket> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(socket_, socket);
  }
  if (old) old->Disconnect();
  if (terminated_.load()) socket->Disconnect();
  return *socket;
}

int TPeerThread::Running() {
  std::lock_guard lock(runningMu);
  return runningCount;
}

bool TPeerThread::WaitAllEnded(int timeoutMs) {
  std::unique_lock lock(runningMu);
  return runningCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return runningCount == 0; });
}

// What 3 is the final state and is always posted; the other kinds only when PostsProgressStatus
// allows them.
void TPeerThread::PostFinal() { PostStatus(3, State.load()); }

void TPeerThread::PostStatus(int what, int state) const {
  if (what != 3 && !PostsProgressStatus()) return;
  FormHandle.Post(WM_PEER_STATUS, what, state);
}

void TPeerThread::SetConnection(platform::TcpConnectionPtr conn) {
  std::lock_guard lock(mu_);
  conn_ = std::move(conn);
  // A stop asked for while connecting takes effect on the new connection.
  if (terminated_.load() && conn_) conn_->Close();
}

platform::TcpConnectionPtr TPeerThread::Connection() const {
  std::lock_guard lock(mu_);
  return conn_;
}

// The meeting is connect (TLS when secure), write the request, expect "WAIT", run onWait, then
// expect "OK". Any other answer or a time-out gives false. The connection is registered first, so
// Terminate can close it during either wait.
bool TPeerThread::MeetOnGateway(bool secure, const std::string& request, const std::function<void()>& onWait) {
  const TServerInfo info = env_.ServerInfo();
  const uint16_t port = static_cast<uint16_t>(secure ? info.SecureGatewayPort : info.GatewayPort);
  TdmClientSocket& socket = NewSocket(GatewayHost, port);
  if (secure)
    socket.ConnectTls(port, PeerConnectTimeout);
  else
    socket.Connect(PeerConnectTimeout);
  const platform::TcpConnectionPtr conn = socket.Connection();
  SetConnection(conn);
  conn->Write(request);
  if (conn->ReadMessage(GatewayAnswerTimeout) != std::optional<std::string>("WAIT")) return false;
  if (onWait) onWait();
  return conn->ReadMessage(GatewayAnswerTimeout) == std::optional<std::string>("OK");
}

// ---- Connector ----

void TPeerConnectorThread::Execute() {
  // A NetError on the direct attempt is caught and leads to the gateway path. refused is set only
  // by an "ERR" answer, and after it the gateway is tried only when FallsBackAfterRefusal allows.
  State = psNoConnection;
  // Direct first. Whatever answers on the announced port without "OK" (another program on
  // that port, or a listener that knows no such session) counts as a failed direct connect.
  bool direct = false, refused = false;
  try {
    TdmClientSocket& socket = NewSocket(Host, Port);
    socket.Connect(env_.DirectConnectTimeout);
    SetConnection(socket.Connection());
    State = psConnected;
    direct = Handshake(Connection(), env_.DirectConnectTimeout, &refused);
  } catch (const platform::NetError&) {
  }
  if (direct) {
    PostStatus(2);
    RunStream(Connection());
    return;
  }
  if (refused && !FallsBackAfterRefusal()) return;
  if (!Gateway || Terminated()) return;
  const TServerInfo info = env_.ServerInfo();
  if (!GatewayUsable(info)) return;
  State = psNoConnection;
  PostStatus(1);
  const bool secure = UseSecureGateway(info, SecureGateway);
  // The peer is told to join only once the gateway holds our session, so that its join can
  // never arrive first.
  const std::string useGateway = Build(TUseGateway{UserName, secure, SessionID, Content()});
  if (!MeetOnGateway(secure, Build(TCreateGatewayRequest{SessionID}), [&] { env_.SendRequest(useGateway); })) return;
  const platform::TcpConnectionPtr conn = Connection();
  if (!conn || Terminated()) return;
  State = psConnected;
  PostStatus(2);
  if (!Handshake(conn, PeerHandshakeTimeout)) return;
  RunStream(conn);
}

// refused becomes true only for exactly "ERR"; a time-out or any other line leaves it false and
// also returns false.
bool TPeerConnectorThread::Handshake(const platform::TcpConnectionPtr& conn, int timeoutMs, bool* refused) {
  if (!conn || Terminated()) return false;
  conn->Write(FirstElement());
  const std::optional<std::string> answer = conn->ReadLine(timeoutMs);
  if (refused) *refused = answer == std::optional<std::string>("ERR");
  return answer == std::optional<std::string>("OK");
}

// ---- Listener ----

void TPeerListenerThread::Execute() {
  // On the gateway the relayed first element is only awaited, not examined, since the "useGateway"
  // already named the session. On a direct link Context is the connection the hub matched.
  State = psNoConnection;
  platform::TcpConnectionPtr conn;
  if (Gateway) {
    PostStatus(1);
    if (!MeetOnGateway(SecureGateway, Build(TJoinGatewayRequest{SessionID}), {})) return;
    conn = Connection();
    // The connector's first element, relayed; the session is known already. A connector
    // that sends none within the time a direct one has would hold the gateway for nothing.
    if (!conn->ReadMessage(PeerFirstElementTimeout)) return;
  } else {
    conn = Context;
    SetConnection(conn);
  }
  if (!conn || Terminated()) return;
  conn->WriteLine("OK");
  State = psConnected;
  PostStatus(2);
  RunStream(conn);
}
