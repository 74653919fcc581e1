// Window messages of the client as Qt event types: the numbers stay those of the original
// window messages (WM_USER + n is QEvent::User + n). A "posted" message is a posted event, a
// "sent" one is delivered with QCoreApplication::sendEvent on the receiver's thread.
#pragma once

#include <QEvent>
#include <cstdint>

constexpr QEvent::Type WindowMessageType(int userOffset) { return static_cast<QEvent::Type>(QEvent::User + userOffset); }

// ---- The main window ----
inline constexpr QEvent::Type WM_MAIN_STARTUP = WindowMessageType(2);
inline constexpr QEvent::Type WM_MAIN_LOGIN = WindowMessageType(3);       // LParam 0 dialog, 1 connect at once
inline constexpr QEvent::Type WM_MAIN_DISCONNECT = WindowMessageType(4);
inline constexpr QEvent::Type WM_MAIN_LOGGED_IN = WindowMessageType(5);   // sent by the connection thread
inline constexpr QEvent::Type WM_MAIN_CONNECTION_ENDED = WindowMessageType(6);  // LParam: TConnectResult
inline constexpr QEvent::Type WM_MAIN_REGISTER = WindowMessageType(7);
inline constexpr QEvent::Type WM_MAIN_PING = WindowMessageType(8);

// ---- Peer windows (the same numbers mean other things there) ----
inline constexpr QEvent::Type WM_PEER_START = WindowMessageType(2);
inline constexpr QEvent::Type WM_PEER_ACCEPTED = WindowMessageType(5);
inline constexpr QEvent::Type WM_PEER_REJECTED = WindowMessageType(6);
inline constexpr QEvent::Type WM_PEER_DATA = WindowMessageType(10);
inline constexpr QEvent::Type WM_PEER_PROGRESS = WindowMessageType(11);
inline constexpr QEvent::Type WM_PEER_DONE = WindowMessageType(12);
inline constexpr QEvent::Type WM_PEER_STATUS = WindowMessageType(20);
inline constexpr QEvent::Type WM_SCREENSHOT_RECEIVED = WindowMessageType(21);
inline constexpr QEvent::Type WM_HOOK_RECT = WindowMessageType(30);

// Message 1450 (WM_USER + 426), sent to every window: WParam the notification kind
// (ntConnected ...), LParam the kind's record.
inline constexpr QEvent::Type WM_FORM_NOTIFY = WindowMessageType(1450 - 1024);

// A window message with its two parameters.
class TWindowMessage : public QEvent {
 public:
  explicit TWindowMessage(QEvent::Type type, intptr_t wParam = 0, intptr_t lParam = 0)
      : QEvent(type), WParam(wParam), LParam(lParam) {}
  intptr_t WParam;
  intptr_t LParam;
};
