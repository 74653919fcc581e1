// Screenshot threads: the sender writes a JPEG picture that the program captured, the receiver
// keeps it in its pending session's Stream. Both report to the main window only, with their
// own result messages: TScreenShotSendResult (WM_PEER_STATUS, wParam the final State) and
// TScreenShotReceived (WM_SCREENSHOT_RECEIVED, wParam the final State, with the session).
//
// Stream after the handshake: the receiver writes "OK" a second time (the sender reads only
// the first), then the sender writes N (signed 32-bit big-endian) and N bytes of JPEG.
#pragma once

#include <QEvent>

#include <memory>
#include <string>

#include "client/core/uPeerLink.h"
#include "client/core/uSessions.h"

// Larger pictures are refused by the receiver: a screen's JPEG stays far below.
inline constexpr int64_t MaxScreenShotSize = 64 * 1024 * 1024;

class TScreenShotSendResult : public TWindowMessage {
 public:
  TScreenShotSendResult(int state, std::string userName)
      : TWindowMessage(WM_PEER_STATUS, state), UserName(std::move(userName)) {}
  std::string UserName;  // the receiver
};

class TScreenShotReceived : public TWindowMessage {
 public:
  TScreenShotReceived(int state, TPeerSessionPtr session)
      : TWindowMessage(WM_SCREENSHOT_RECEIVED, state), Session(std::move(session)) {}
  TPeerSessionPtr Session;  // its Stream holds the picture when State is 2
};

class TScreenShotSendThread : public TPeerConnectorThread {
 public:
  using TPeerConnectorThread::TPeerConnectorThread;
  std::string Stream;  // the JPEG picture

 protected:
  bool PostsProgressStatus() const override { return false; }
  void PostFinal() override;
  std::string Content() const override { return "screenshot"; }
  std::string FirstElement() const override;
  void RunStream(const platform::TcpConnectionPtr& conn) override;
};

class TScreenShotReceiveThread : public TPeerListenerThread {
 public:
  using TPeerListenerThread::TPeerListenerThread;
  TPeerSessionPtr Session;

 protected:
  bool PostsProgressStatus() const override { return false; }
  void PostFinal() override;
  void RunStream(const platform::TcpConnectionPtr& conn) override;
};
