// The session's connection thread. It connects, reads and checks the server greeting, switches
// to the TLS port when the server requires it or the user prefers it and the server offers it,
// logs in, hands the login answer's user fields to the main thread, then reads every further
// server message and hands it to the main thread's dispatch, waiting each time until the main
// thread is done. When it ends it posts WM_MAIN_CONNECTION_ENDED with its result code to the
// main window.
//
// Use (main thread, on WM_MAIN_LOGIN):
//   ClientSocket = std::make_shared<TdmClientSocket>(address, port, AppPath + "cert");
//   StartClientSocketThread(ClientSocket, {userName, password, preferSecure}, this, *this, dispatcher);
// and on WM_MAIN_DISCONNECT: ClientSocket->Disconnect(). The thread deletes itself after its
// end notice; ClientSocketThread() is null from then on.
#pragma once

#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/uProtocol.h"
#include "uClientSocket.h"
#include "uDispatch.h"

// Result codes: the LParam of WM_MAIN_CONNECTION_ENDED.
enum TConnectResult : uint8_t {
  crNoConnection = 0,         // no connection (also while reconnecting to the TLS port)
  crInvalidResponse = 1,      // no greeting, a foreign one, or an unexpected login answer
  crOutOfDate = 2,            // another protocol version, or "loginfailed" reason "update"
  crLoginRefused = 4,         // "loginfailed" reason "password", or closed while logging in
  crSessionEnded = 5,         // the session ended after a successful login
  crReadTimeout = 6,          // the login answer did not come in time
  crCertificateNotTrusted = 7 // the TLS port's certificate did not verify: nothing was sent
};

// Largest server message taken after the login (pictures and voice messages included); a
// larger one ends the session. Before the login the cap is 16384 bytes.
inline constexpr size_t MaxServerMessageSize = 16 * 1024 * 1024;
inline constexpr size_t MaxServerMessageSizeBeforeLogin = 16384;

// The server greeting (TServerInfo, common/uProtocolAccount.h). Filled by the connection
// thread (and the registration dialog) before the login request; read by any thread.
TServerInfo ServerInfo();
void SetServerInfo(const TServerInfo& info);

// Reads a greeting into Info; false when it is not "VarnoltEnterpriseMessenger" or a field
// does not convert. Shared with the registration dialog.
bool ReadServerGreeting(const std::string& message, TServerInfo& info);

// Steps 1 to 5 of every connection (the session's and the registration dialog's): connect,
// greeting, version check, switch to TLS when asked; fills ServerInfo(). True when the
// connection is ready for the first request; false after a failure, whose result code was the
// last one passed to SetCode. Raises nothing.
bool ConnectAndGreet(TdmClientSocket& socket, bool preferSecureConnection,
                     const std::function<void(uint8_t)>& setCode = {});

class TClientSocketThread : public QThread {
  Q_OBJECT
 public:
  struct TLogin {
    std::string UserName;  // sent lower-cased
    std::string Password;
    bool PreferSecureConnection = true;  // Network/PreferSecureConnection
  };

  // FormHandle receives the window messages and runs the hand-overs (it must live on the main
  // thread); Events gets SetCurrentUser; Dispatcher runs each server message.
  TClientSocketThread(std::shared_ptr<TdmClientSocket> socket, TLogin login, QObject* formHandle,
                      IMainWindowEvents& events, TServerDispatcher& dispatcher);
  ~TClientSocketThread() override;

  QObject* const FormHandle;
  // The code that applies if the thread ended now.
  uint8_t ResultCode() const { return resultCode_.load(); }
  // The message being handled, with XMLDeclaration in front (thread side).
  std::string Message;

  const std::shared_ptr<TdmClientSocket>& Socket() const { return socket_; }

  // Asks the thread to end: closes the connection and gives up a hand-over the main thread has
  // not begun. Safe from the main thread while waiting for the thread.
  void Terminate();

 public slots:
  // The end notice, on the main thread after Execute: disconnects, clears ClientSocketThread()
  // and posts WM_MAIN_CONNECTION_ENDED with the result code.
  void HandleTerminate();

 protected:
  void run() override;

 private:
  void Execute();
  void ParseLoginOk(const TXMLMessage& answer);
  // Runs Fn on the main thread and waits; rethrows what Fn raised. Raises
  // platform::ConnectionClosed when the thread was asked to end or the call was dropped first.
  void Synchronize(std::function<void()> fn);

  QPointer<QObject> form_;  // FormHandle while it lives
  std::shared_ptr<TdmClientSocket> socket_;
  TLogin login_;
  IMainWindowEvents& events_;
  TServerDispatcher& dispatcher_;
  std::atomic<uint8_t> resultCode_{crNoConnection};

  std::mutex mu_;
  std::condition_variable cv_;
  bool terminated_ = false;
};

// The running thread, or null. Main thread.
TClientSocketThread* ClientSocketThread();

// Creates the thread, hooks its end notice, makes it delete itself after it, stores it in
// ClientSocketThread() and starts it.
TClientSocketThread* StartClientSocketThread(std::shared_ptr<TdmClientSocket> socket,
                                             TClientSocketThread::TLogin login, QObject* formHandle,
                                             IMainWindowEvents& events, TServerDispatcher& dispatcher);

// The one send routine: writes one request text (as built, with its NUL) whole to the server.
// False when no connection thread runs or the write fails. Any thread.
bool SendRequest(std::string_view text);
