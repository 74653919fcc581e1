/*
 * Runs a login session on its own QThread and shares the server greeting, the running thread and
 * the send path with the rest of the client. StartClientSocketThread records the thread and starts
 * it. Execute connects through ConnectAndGreet, sends the login, then loops reading server
 * messages and passes each one to the main thread through Synchronize, which blocks until the main
 * thread has run it or the hand-over is given up. Terminate and Synchronize meet through
 * pendingCalls and terminated_, so a stop request ends a hand-over the main thread has not begun.
 * When run returns, the queued finished connection runs HandleTerminate on the creating thread,
 * which clears the running pointer, posts the result code and deletes the thread.
 */
#include "ClientSocketThreadUnit.h"

#include <QCoreApplication>
#include <QPointer>

#include <cctype>
#include <map>

#include "uClientLog.h"
#include "uConstants.h"
#include "uWindowMessages.h"
#include "uXML.h"


namespace {

// The last greeting read; ServerInfo returns a copy taken under serverInfoMu, so a reader on
// another thread never sees a half-written value.
std::mutex serverInfoMu;
TServerInfo serverInfo;

// Guards the running thread's pointer against its deletion while a sender looks it up.
std::mutex threadMu;
// Set by StartClientSocketThread; HandleTerminate and the destructor clear it only while it still
// points to their own thread.
TClientSocketThread* runningThread = nullptr;

std::string Lower(std::string s) {
  // Each char goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF, which bytes above 127 give where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Where(const TdmClientSocket& s) { return s.Host() + ":" + std::to_string(s.Port()); }

}  // namespace

TServerInfo ServerInfo() {
  std::lock_guard lk(serverInfoMu);
  return serverInfo;
}

void SetServerInfo(const TServerInfo& info) {
  std::lock_guard lk(serverInfoMu);
  serverInfo = info;
}

// False when the root is not TServerInfo::Root, or when the XML or one of its fields fails to
// parse; other exceptions are not caught here and reach the caller.
bool ReadServerGreeting(const std::string& message, TServerInfo& info) {
  try {
    const TXMLMessage m(message);
    if (m.RootName() != TServerInfo::Root) return false;
    info = Read<TServerInfo>(m);
    return true;
  } catch (const EMalformedField&) {
  } catch (const platform::xml::XmlError&) {
  }
  return false;
}

// Before each step the code that applies if that step fails is set: crNoConnection while
// connecting, crInvalidResponse while reading the greeting, crOutOfDate on a version mismatch, and
// crNoConnection again for the TLS switch. For example, a greeting read that throws leaves
// crInvalidResponse, and the generic catch logs it and returns false.
bool ConnectAndGreet(TdmClientSocket& socket, bool preferSecureConnection,
                     const std::function<void(uint8_t)>& setCode) {
  auto code = [&](uint8_t c) {
    if (setCode) setCode(c);
  };
  try {
    code(crNoConnection);
    // The greeting is read under the small pre-login cap; Execute raises the cap only after a
    // successful login.
    socket.SetMaxMessageSize(MaxServerMessageSizeBeforeLogin);
    socket.Connect(ServerConnectTimeout);
    code(crInvalidResponse);
    const auto greeting = socket.ReadMessage(ReadTimeout);
    TServerInfo info;
    // The wire text has no XML declaration, so one is put in front before parsing; a null or empty
    // read counts as no greeting.
    if (!greeting || greeting->empty() || !ReadServerGreeting(std::string(XMLDeclaration) + *greeting, info)) {
      ClientLogWarning("No valid server greeting from " + Where(socket));
      return false;
    }
    // Stored before the version check, so ServerInfo() holds the greeting even when the version is
    // refused.
    SetServerInfo(info);
    if (info.ProtocolVersion != ProtocolVersion) {
      code(crOutOfDate);
      ClientLogWarning("Server " + Where(socket) + " speaks protocol " + info.ProtocolVersion);
      return false;
    }
    // TLS is used when the server requires it, or when the caller prefers it and the server offers
    // it; a port outside 1..65535 throws into the generic catch with crNoConnection set.
    if (info.SecureMessengerRequired || (preferSecureConnection && info.SecureMessengerEnabled)) {
      code(crNoConnection);
      if (info.SecureMessengerPort <= 0 || info.SecureMessengerPort > 65535)
        throw platform::NetError("invalid secure messenger port " + std::to_string(info.SecureMessengerPort));
      socket.ConnectTls(static_cast<uint16_t>(info.SecureMessengerPort), ServerConnectTimeout);
    }
    return true;
  } catch (const platform::TlsVerifyError& e) {
    // Never fall back to plain text: the attempt ends here, with its own code.
    code(crCertificateNotTrusted);
    ClientLogWarning("Connection to " + socket.Host() + " refused: " + e.what());
  } catch (const std::exception& e) {
    ClientLogInfo("Connection to " + Where(socket) + " failed: " + e.what());
  }
  return false;
}

// ---- The thread ----

namespace {

// One hand-over to the main thread. Shared by the waiting thread and the queued call, so
// that either may go first.
struct TSyncCall {
  // Waiting until either side acts, Running while the main thread runs fn; Done, Cancelled (by
  // Terminate or an already ended thread) and Dropped (queued call destroyed unrun) are final and
  // wake the waiter.
  enum class State { Waiting, Running, Done, Cancelled, Dropped };
  std::mutex mu;
  std::condition_variable cv;
  State state = State::Waiting;
  std::function<void()> fn;
  std::exception_ptr error;

  // The state is written under mu so the waiter's predicate sees it; the lock is released before
  // notify_all.
  void Finish(State s) {
    {
      std::lock_guard lk(mu);
      state = s;
    }
    cv.notify_all();
  }
};

// Lives in the queued call; runs the hand-over once, or marks it dropped when the call is
// discarded without running (its receiver was destroyed).
struct TSyncRunner {
  std::shared_ptr<TSyncCall> call;
  // Only a call still Waiting is run, so one Terminate cancelled first is skipped; the Running
  // mark keeps Terminate from cancelling it midway.
  void Run() {
    {
      std::lock_guard lk(call->mu);
      if (call->state != TSyncCall::State::Waiting) return;
      call->state = TSyncCall::State::Running;
    }
    try {
      call->fn();
    } catch (...) {
      // A throw from fn is kept for the waiting thread, which rethrows it from Synchronize,
      // instead of escaping into the main thread's event loop.
      call->error = std::current_exception();
    }
    call->Finish(TSyncCall::State::Done);
  }
  // Runs when the last copy of the queued lambda goes; a call still Waiting is marked Dropped so
  // Synchronize stops waiting.
  ~TSyncRunner() {
    if (!call) return;
    std::lock_guard lk(call->mu);
    if (call->state == TSyncCall::State::Waiting) {
      call->state = TSyncCall::State::Dropped;
      call->cv.notify_all();
    }
  }
};

std::mutex pendingMu;
// At most one pending hand-over per thread, keyed by the thread, so Terminate from another thread
// can find and cancel it.
std::map<const TClientSocketThread*, std::shared_ptr<TSyncCall>> pendingCalls;

}  // namespace

TClientSocketThread::TClientSocketThread(std::shared_ptr<TdmClientSocket> socket, TLogin login, QObject* formHandle,
                                         IMainWindowEvents& events, TServerDispatcher& dispatcher)
    : FormHandle(formHandle),
      form_(formHandle),
      socket_(std::move(socket)),
      login_(std::move(login)),
      events_(events),
      dispatcher_(dispatcher) {}

// A running thread is asked to stop and joined before the members it uses are destroyed.
TClientSocketThread::~TClientSocketThread() {
  if (isRunning()) {
    Terminate();
    wait();
  }
  std::lock_guard lk(threadMu);
  if (runningThread == this) runningThread = nullptr;
}

// terminated_ is set before pendingCalls is searched, while Synchronize registers its call before
// reading terminated_; whichever runs second sees the other's step, so the hand-over is cancelled
// either way.
void TClientSocketThread::Terminate() {
  {
    std::lock_guard lk(mu_);
    terminated_ = true;
  }
  socket_->Disconnect();
  std::shared_ptr<TSyncCall> call;
  {
    std::lock_guard lk(pendingMu);
    if (auto it = pendingCalls.find(this); it != pendingCalls.end()) call = it->second;
  }
  // A call already Running is left alone: the main thread is inside fn and will mark it Done.
  if (call) {
    std::lock_guard lk(call->mu);
    if (call->state == TSyncCall::State::Waiting) {
      call->state = TSyncCall::State::Cancelled;
      call->cv.notify_all();
    }
  }
}

void TClientSocketThread::Synchronize(std::function<void()> fn) {
  auto call = std::make_shared<TSyncCall>();
  call->fn = std::move(fn);
  {
    std::lock_guard lk(pendingMu);
    pendingCalls[this] = call;
  }
  {
    std::lock_guard lk(mu_);
    if (terminated_) call->state = TSyncCall::State::Cancelled;
  }
  // With the form gone nothing is queued; runner dies at the end of this block, its destructor
  // marks the call Dropped, and the wait returns at once, ending in ConnectionClosed.
  if (call->state == TSyncCall::State::Waiting) {
    auto runner = std::make_shared<TSyncRunner>();
    runner->call = call;
    if (QObject* form = form_.data())
      QMetaObject::invokeMethod(form, [runner] { runner->Run(); }, Qt::QueuedConnection);
  }
  std::unique_lock lk(call->mu);
  call->cv.wait(lk, [&] {
    return call->state != TSyncCall::State::Waiting && call->state != TSyncCall::State::Running;
  });
  const auto state = call->state;
  lk.unlock();
  {
    std::lock_guard plk(pendingMu);
    // Removed only after the wait, so Terminate can still cancel the call during it.
    pendingCalls.erase(this);
  }
  // Cancelled and Dropped both throw ConnectionClosed, which ends Execute's loop through its
  // catch.
  if (state != TSyncCall::State::Done) throw platform::ConnectionClosed("The hand-over to the main thread was given up.");
  if (call->error) std::rethrow_exception(call->error);
}

void TClientSocketThread::run() { Execute(); }

void TClientSocketThread::Execute() {
  const std::string where = Where(*socket_);
  try {
    // The code goes into the atomic resultCode_, so ResultCode() on another thread sees the step
    // in progress.
    if (!ConnectAndGreet(*socket_, login_.PreferSecureConnection, [this](uint8_t c) { resultCode_.store(c); }))
      return;
    // From here crLoginRefused stands, so a connection closed during the login ends with it.
    resultCode_.store(crLoginRefused);
    socket_->Send(Build(TLoginRequest{Lower(login_.UserName), login_.Password, "AVAILABLE", msgStatusAvailable}));
    const auto answer = socket_->ReadMessage(ReadTimeout);
    // No login answer in time ends the attempt, unlike the later loop, where a quiet server is no
    // end.
    if (!answer) {
      resultCode_.store(crReadTimeout);
      ClientLogWarning("No login answer from " + where);
      return;
    }
    Message = std::string(XMLDeclaration) + *answer;
    const TXMLMessage m(Message);
    const std::string root = m.RootName();
    // A loginfailed with any other reason falls through to the root check below and ends as
    // crInvalidResponse.
    if (root == TLoginFailed::Root) {
      const std::string reason = Read<TLoginFailed>(m).Reason;
      if (reason == "password") return;  // crLoginRefused
      if (reason == "update") {
        resultCode_.store(crOutOfDate);
        return;
      }
    }
    if (root != TLoginOk::Root) {
      resultCode_.store(crInvalidResponse);
      ClientLogWarning("Unexpected login answer '" + root + "' from " + where);
      return;
    }
    // Past the login every end is crSessionEnded, and the larger message cap applies.
    resultCode_.store(crSessionEnded);
    socket_->SetMaxMessageSize(MaxServerMessageSize);
    ParseLoginOk(m);

    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (terminated_) break;
      }
      const auto text = socket_->ReadMessage(ReadTimeout);
      if (!text || text->empty()) continue;  // a quiet server is no end
      Message = std::string(XMLDeclaration) + *text;
      // The lambda copies Message, which the next read overwrites; Synchronize blocks until the
      // dispatch finishes, so messages are handled in arrival order.
      Synchronize([d = &dispatcher_, message = Message] { d->Dispatch(message); });
    }
  } catch (const platform::MessageTooLarge& e) {
    ClientLogWarning("Session with " + where + " ended: a server message was larger than allowed (" + e.what() + ")");
  } catch (const platform::ConnectionClosed& e) {
    ClientLogInfo("Session with " + where + " ended: " + e.what());
  } catch (const std::exception& e) {
    ClientLogWarning("Session with " + where + " ended: " + e.what());
  } catch (...) {
    ClientLogWarning("Session with " + where + " ended by an unknown error");
  }
}

void TClientSocketThread::ParseLoginOk(const TXMLMessage& answer) {
  const TLoginOk ok = Read<TLoginOk>(answer);
  IMainWindowEvents* events = &events_;
  // SetCurrentUser runs before the logged-in event is sent, each as its own blocking hand-over;
  // sendEvent delivers the event right away on the main thread.
  Synchronize([events, ok] { events->SetCurrentUser(ok); });
  QObject* form = FormHandle;
  Synchronize([form] {
    TWindowMessage loggedIn(WM_MAIN_LOGGED_IN);
    QCoreApplication::sendEvent(form, &loggedIn);
  });
}

// Queued from finished, so it runs only after Execute has returned.
void TClientSocketThread::HandleTerminate() {
  socket_->Disconnect();
  {
    std::lock_guard lk(threadMu);
    if (runningThread == this) runningThread = nullptr;
  }
  if (QObject* form = form_.data())
    QCoreApplication::postEvent(form, new TWindowMessage(WM_MAIN_CONNECTION_ENDED, 0, resultCode_.load()));
  // deleteLater runs the destructor after this slot; by then the thread has ended, so the
  // destructor joins nothing.
  deleteLater();
}

TClientSocketThread* ClientSocketThread() {
  std::lock_guard lk(threadMu);
  return runningThread;
}

TClientSocketThread* StartClientSocketThread(std::shared_ptr<TdmClientSocket> socket,
                                             TClientSocketThread::TLogin login, QObject* formHandle,
                                             IMainWindowEvents& events, TServerDispatcher& dispatcher) {
  auto* t = new TClientSocketThread(std::move(socket), std::move(login), formHandle, events, dispatcher);
  // Connected before start so finished cannot be missed; queued so HandleTerminate runs in the
  // receiver's thread, not in the ending worker.
  QObject::connect(t, &QThread::finished, t, &TClientSocketThread::HandleTerminate, Qt::QueuedConnection);
  {
    std::lock_guard lk(threadMu);
    // Set before start, so SendRequest can reach the socket as soon as the thread runs.
    runningThread = t;
  }
  t->start();
  return t;
}

bool SendRequest(std::string_view text) {
  // The socket's shared_ptr is copied under threadMu, so the send runs outside the lock and the
  // socket stays alive even if the thread is deleted meanwhile.
  std::shared_ptr<TdmClientSocket> socket;
  {
    std::lock_guard lk(threadMu);
    if (!runningThread) return false;
    socket = runningThread->Socket();
  }
  try {
    socket->Send(text);
    return true;
  } catch (const std::exception& e) {
    ClientLogInfo(std::string("Request not sent: ") + e.what());
    return false;
  }
}
