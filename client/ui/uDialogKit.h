// What every dialog of the client uses: the send routine with its warning, message boxes of the
// usual kinds, button rows, read-only value panels, key filters, wire colours and display names,
// and the few services of the main window that dialogs call (TSessionHooks). It includes no
// window of its own: every dialog may include it, and it includes none of them.
#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <functional>
#include <string>
#include <string_view>

#include "client/core/uContactLists.h"
#include "common/uHelper.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QUrl;
class QWidget;
class TWindowMessage;

struct TSessionHooks {
  // The main window's contact actions menu for a member of a room (pops up at Pos).
  std::function<void(const TContactRecord& member, const QPoint& pos)> ShowContactActions;
  // The local archive; nothing is archived while unset.
  std::function<void(const std::string& sender, const std::string& room, TDateTime time, const std::string& text)>
      ArchiveConferenceMessage;
  std::function<void(const std::string& sender, const std::string& receivers, TDateTime time,
                     const std::string& text, const std::string& subject)>
      ArchiveAnnouncement;
  // The user's pictures folder (PicturesPath).
  std::string PicturesPath;
  // Writes Shared.config (the login options among them); nothing is written while unset.
  std::function<void()> SaveSharedOptions;
  // The send routine; SendRequest while unset (tests record the requests here).
  std::function<bool(std::string_view request)> Send;
  // Opens an address in the desktop's browser or mail program; QDesktopServices while unset.
  std::function<void(const std::string& url)> OpenUrl;
  // Hands an address or a local folder to the desktop; QDesktopServices::openUrl while unset.
  std::function<bool(const QUrl& url)> DesktopOpen;
};
extern TSessionHooks SessionHooks;

// Sends one request through the hook or SendRequest; false when it was not sent.
bool SessionSend(std::string_view request);
// SessionSend, and "Not connected" in a warning box when it could not be sent.
bool SendOrWarn(QWidget* owner, std::string_view request);
// Opens an http, https or mailto address (through the hook when set).
void OpenUrl(const std::string& url, QWidget* owner = nullptr);
// Opens an address or a local folder with the desktop's own program. When the desktop has none,
// says so in a warning (otherwise the click seems to do nothing) and answers false.
bool OpenOnDesktop(QWidget* owner, const QUrl& url);
// The user name a form notification (message 1450) is about; null when it names nobody.
const std::string* FormNotifyUserName(const TWindowMessage* message);
// GetDisplayName for the logged-in user.
std::string DisplayName(const std::string& userName, bool withUserName);
// The boxes of these windows: "Warning" with the warning icon.
void ShowWarning(QWidget* owner, const std::string& text);
// Yes/No question with the caption "Confirmation"; true for Yes.
bool AskConfirmation(QWidget* owner, const std::string& text);

// Colours on the wire: red in the low byte, then green, then blue.
QColor ColorFromWire(int32_t color);
int32_t ColorToWire(const QColor& color);

// A read-only value in a sunken panel (the room and the sender of invitations).
QLabel* MakeValuePanel(const QString& text);

// The buttons of a dialog at the right: First (the default button) and Second.
QHBoxLayout* ButtonRow(QPushButton*& first, const QString& firstText, QPushButton*& second, const QString& secondText);

// Shows a window that may be hidden or minimized, in front.
void RestoreWindow(QWidget* w);

// Drops the keys a box does not take (typed keys only; pasted text is not filtered).
class TKeyFilter : public QObject {
 public:
  TKeyFilter(QObject* parent, std::function<bool(char32_t)> accepts) : QObject(parent), accepts_(std::move(accepts)) {}
  static void Install(QWidget* box, std::function<bool(char32_t)> accepts);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool(char32_t)> accepts_;
};

// Return and Enter in a window that is not a dialog, where Qt gives no button the keys: they
// click the focused push button, else the window's default button when it is shown and
// enabled, as in a dialog. The focus widget gets the keys first (a box that takes Return keeps
// it).
class TDefaultButtonKeys : public QObject {
 public:
  static void Install(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit TDefaultButtonKeys(QWidget* window);
};
