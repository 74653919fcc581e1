// The conference, announcement, contact, search, group, profile, picture and password windows
// as the main window sees them: the long-lived windows, the operations that the main window's
// server-event handlers and menu commands call for them, and the few services of the main
// window that these windows use (set by the main window; each has a sound default).
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

#include "client/core/uContactLists.h"
#include "client/core/uDispatch.h"
#include "common/uHelper.h"

class QWidget;
class TfrmConferenceSelect;
class TfrmSearchContact;
class TfrmMyProfile;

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
  // The send routine; SendRequest while unset (tests record the requests here).
  std::function<bool(std::string_view request)> Send;
  // Opens an address in the desktop's browser or mail program; QDesktopServices while unset.
  std::function<void(const std::string& url)> OpenUrl;
};
extern TSessionHooks SessionHooks;

// Sends one request through the hook or SendRequest; false when it was not sent.
bool SessionSend(std::string_view request);
// Opens an http, https or mailto address (through the hook when set).
void OpenUrl(const std::string& url);
// The user name a form notification (message 1450) is about; null when it names nobody.
class TWindowMessage;
const std::string* FormNotifyUserName(const TWindowMessage* message);
// GetDisplayName for the logged-in CurrentUser.
std::string DisplayName(const std::string& userName, bool withUserName);
// The boxes of these windows: "Warning" with the warning icon.
void ShowWarning(QWidget* owner, const std::string& text);
// Yes/No question with the caption "Confirmation"; true for Yes.
bool AskConfirmation(QWidget* owner, const std::string& text);

// Colours on the wire: red in the low byte, then green, then blue.
QColor ColorFromWire(int32_t color);
int32_t ColorToWire(const QColor& color);

// A read-only value in a sunken panel (the room and the sender of invitations).
class QLabel;
QLabel* MakeValuePanel(const QString& text);

// The buttons of a dialog at the right: First (the default button) and Second.
class QHBoxLayout;
class QPushButton;
QHBoxLayout* ButtonRow(QPushButton*& first, const QString& firstText, QPushButton*& second, const QString& secondText);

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

// ---- The windows that live as long as the client ----
extern TfrmConferenceSelect* frmConferenceSelect;
extern TfrmSearchContact* frmSearchContact;
extern TfrmMyProfile* frmMyProfile;
// Creates the three (start-up) and frees them (end of the program).
void CreateSessionWindows();
void DestroySessionWindows();

// ---- Server events ----
void ShowRoomList(const std::vector<TRoomItem>& rooms);
void ShowRoomInvitation(const std::string& roomName, const std::string& userName);
void HandleRoomJoin(const std::string& roomName, const std::string& userName, const std::string& department,
                    const std::string& jobTitle, const std::string& firstName, const std::string& lastName,
                    const std::string& email, const std::string& statusWord);
void HandleRoomLeave(const std::string& roomName, const std::string& userName);
void ShowRoomMessage(const std::string& roomName, const std::string& userName, const std::string& body);
// The notice of a received announcement (archive included; the sound is the caller's).
void ShowIncomingAnnouncement(bool offline, const std::string& userName, TDateTime dateTime,
                              const std::string& subject, const std::string& fontName, int32_t fontSize,
                              int32_t fontColor, const std::string& fontStyle, const std::string& body);
void SearchStarted();
void AddSearchResult(const std::string& statusWord, const std::string& userName, const std::string& firstName,
                     const std::string& lastName, const std::string& department, const std::string& jobTitle,
                     const std::string& email);
void SearchCancelled();
void SearchFinished(int32_t count);
// The session ended: a search that ran is over, its window shows idle.
void SessionEnded();
void ShowUserProfileData(const TUserProfile& profile);
// Message 1450 of kind ntPictureChanged for UserName: the profile windows redraw it.
void PictureChanged(const std::string& userName);

// ---- The main window ----
class QMenu;
class QMenuBar;
struct TMainWindowFeatures;
// Makes the long-lived windows and plugs them into the main window: its server events, a
// "Conference" and a "Tools" menu, and the profile and announcement commands of the contact
// actions menu (ContextUser names the contact that menu was opened for). A room's member menu
// offers a chat (OpenChat), the profile and an announcement.
void PlugSessionWindows(TMainWindowFeatures& features, QMenuBar* menuBar, QMenu* contacts, QMenu* contactActions,
                        std::function<std::string()> contextUser, QWidget* owner,
                        std::function<void(const std::string&)> openChat = {});

// ---- Commands of the main window ----
void ShowConferenceSelect();
void ShowSearchContact();
// A new compose window with the receivers box set.
void OpenAnnouncementWindow(const std::string& receivers);
// The profile window of a user (the own profile editor for the own name); asks the server.
void ShowUserProfile(const std::string& userName);
// The contact picker; the chosen user name, empty after Cancel.
std::string SelectContact(bool showOtherContactPage, const std::string& preselected = {});
// The dialogs of the contact and group commands: each asks, checks and sends its request.
// False when the dialog was cancelled or the request could not be sent (the user was told).
bool RunAddContactDialog(QWidget* owner);
bool RunCreateGroupDialog(QWidget* owner);
bool RunRenameGroupDialog(QWidget* owner);
bool RunDeleteGroupDialog(QWidget* owner);
bool RunChangePasswordDialog(QWidget* owner);
bool RunMyPicturesDialog(QWidget* owner);
