/*
 * Owns the client's four long-lived windows, the one archive object and the small dialogs behind
 * the main window's commands, and plugs them into the server dispatcher. PlugSessionWindows
 * creates the windows, lets each feature register its server messages, and fills the hook tables
 * with lambdas that route archiving and contact actions here. Password changes are tracked in a
 * first-in-first-out queue of sent (old, new) pairs that PasswordChangeAnswered drains as the
 * server's notifications arrive, and SessionEnded clears it. DestroySessionWindows frees the
 * windows and nulls their pointers.
 */
#include "client/ui/uSessionWindows.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <deque>
#include <utility>

#include "client/core/uArchive.h"
#include "client/core/uClientLog.h"
#include "client/core/uClientSession.h"
#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uConstants.h"
#include "client/core/uDialogRules.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/media/uPictureEncoding.h"
#include "client/ui/uAddContact.h"
#include "client/ui/uAnnouncementReceive.h"
#include "client/ui/uArchiveBrowser.h"
#include "client/ui/uAnnouncementSend.h"
#include "client/ui/uChangePassword.h"
#include "client/ui/uConferenceSelect.h"
#include "client/ui/uCreateNewGroup.h"
#include "client/ui/uDeleteGroup.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMyPictures.h"
#include "client/ui/uMyProfile.h"
#include "client/ui/uOptions.h"
#include "client/ui/uPopup.h"
#include "client/ui/uReminder.h"
#include "client/ui/uRenameGroup.h"
#include "client/ui/uSearchContact.h"
#include "client/ui/uReminderAlert.h"
#include "client/ui/uSelectContact.h"
#include "client/ui/uUserProfile.h"
#include "client/ui/uVoiceMessageWindow.h"

// ---- Long-lived windows ----

void CreateSessionWindows() {
  // Each window is created only while its pointer is null, so a second call, such as the one from
  // PlugSessionWindows, keeps existing windows and their state.
  if (!frmConferenceSelect) frmConferenceSelect = new TfrmConferenceSelect;
  if (!frmSearchContact) frmSearchContact = new TfrmSearchContact;
  if (!frmMyProfile) frmMyProfile = new TfrmMyProfile;
  if (!frmReminder) frmReminder = new TfrmReminder;
}

void DestroySessionWindows() {
  delete frmConferenceSelect;
  delete frmSearchContact;
  delete frmMyProfile;
  delete frmReminder;
  // Nulling after delete lets the guards in CreateSessionWindows and the null checks in the
  // commands below treat the windows as gone.
  frmConferenceSelect = nullptr;
  frmSearchContact = nullptr;
  frmMyProfile = nullptr;
  frmReminder = nullptr;
}

// ---- The local archive ----

TArchive& SessionArchive() {
  // Function-local static: built on the first call and shared by every caller; each session opens
  // and closes it through OpenSessionArchive and CloseSessionArchive.
  static TArchive archive;
  return archive;
}

std::string OpenSessionArchive(const std::string& userFolder) {
  std::string why = SessionArchive().OpenArchive(userFolder);
  // The reason is logged here and also returned so the caller can show it.
  if (!why.empty()) ClientLogWarning("Archive: " + why);
  return why;
}

void CloseSessionArchive() { SessionArchive().CloseArchive(); }

void ShowArchiveBrowser(const std::string& userName) {
  // An empty name opens nothing.
  if (userName.empty()) return;
  OpenArchiveBrowser(SessionArchive(), userName);
}

namespace {

// The options' Delete buttons (tag 1 messages, 2 announcements, 3 conferences, 4 screenshots).
bool DeleteArchiveTable(int tag) {
  try {
    // Example: tag 2 clears the announcement table and returns true; tag 0 or 5 reaches default
    // and returns false without touching the archive.
    switch (tag) {
      case 1: SessionArchive().DeleteAllMessages(); return true;
      case 2: SessionArchive().DeleteAllAnnouncements(); return true;
      case 3: SessionArchive().DeleteAllConferenceMessages(); return true;
      case 4: SessionArchive().DeleteAllScreenshots(); return true;
      default: return false;
    }
  } catch (const EArchiveError& e) {
    ClientLogWarning(std::string("Archive: ") + e.what());
    return false;
  }
}

// Whether to archive is the caller's choice (the Archive options); a row that cannot be
// stored is lost without a word.
void PlugArchive() {
  // Each lambda calls SessionArchive() when it runs, so all of them reach the one archive object.
  MessageWindowHooks.ArchiveMessage = [](const std::string& from, const std::string& to, TDateTime date,
                                         const std::string& text) {
    SessionArchive().ArchiveMessage(from, to, date, text);
  };
  SessionHooks.ArchiveConferenceMessage = [](const std::string& sender, const std::string& room, TDateTime time,
                                             const std::string& text) {
    SessionArchive().ArchiveConferenceMessage(sender, room, time, text);
  };
  SessionHooks.ArchiveAnnouncement = [](const std::string& sender, const std::string& receivers, TDateTime time,
                                        const std::string& text, const std::string& subject) {
    SessionArchive().ArchiveAnnouncement(sender, receivers, time, text, subject);
  };
  MessageWindowHooks.OpenArchiveBrowser = [](const std::string& user) { ShowArchiveBrowser(user); };
  OptionsDialogHooks.DeleteArchive = DeleteArchiveTable;
}

}  // namespace

// ---- Announcements ----

void OpenAnnouncementWindow(const std::string& receivers) {
  // Each call makes a new compose window; no pointer to it is kept here.
  auto* window = new TfrmAnnouncementSend(receivers);
  window->show();
}

// ---- Password ----

namespace {

// Password changes sent and not answered yet, oldest first (old, new): the server answers each
// with one notification, in order.
std::deque<std::pair<std::string, std::string>> PendingPasswordChanges;

// A notification that answers a password change. Once the server confirms the change, the new
// password replaces the stored one where that was the old one (the login options, kept in
// Shared.config when remembered), so that the next automatic login uses it.
void PasswordChangeAnswered(const TNotification& m) {
  // A notification arriving with no change pending is ignored entirely.
  if (PendingPasswordChanges.empty()) return;
  const bool changed = m.Type == "information" && m.Message == "Your password successfully changed.";
  const bool refused = m.Type == "warning" && (m.Message.starts_with("Password length must be ") ||
                                               m.Message == "Old password does not match." ||
                                               m.Message == "Access denied. Please ask your Administrator how to change your password.");
  // Only these exact texts count as answers; any other notification leaves the queue untouched, so
  // unrelated messages never pair off with a pending change.
  if (!changed && !refused) return;
  const auto [oldPassword, newPassword] = PendingPasswordChanges.front();
  // The front pair is consumed for both outcomes, keeping later answers matched to later requests.
  // Example: two changes sent, the first refused and the second confirmed: the refusal pops pair
  // one, the confirmation pops pair two and applies its new password.
  PendingPasswordChanges.pop_front();
  if (!changed || !OptionsXML) return;
  auto& login = OptionsXML->Login;
  // The stored login is rewritten only when it belongs to the current user and still holds this
  // request's old password; another saved account or a password changed meanwhile stays as it is.
  if (!SameUserName(login.UserName, CurrentUser().UserName) || login.Password != oldPassword) return;
  login.Password = newPassword;
  // The in-memory option always changes here; it is saved only when credentials are remembered and
  // a save hook is plugged.
  if (login.RememberUnP && SessionHooks.SaveSharedOptions) SessionHooks.SaveSharedOptions();
}

}  // namespace

// ---- Search ----

void SessionEnded() {
  // Whether an unanswered change was made is unknown: the stored password stays.
  PendingPasswordChanges.clear();
  // Only a running search (tag 1) is reset; an idle window keeps its results.
  if (frmSearchContact && frmSearchContact->SearchTag() == 1)
    frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Reset));
}

// ---- Profiles ----

void PictureChanged(const std::string& userName) {
  // Every open profile window of that user redraws, matched with SameUserName; other top-level
  // widgets fail the qobject_cast and are skipped.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<TfrmUserProfile*>(w); window && SameUserName(window->UserName, userName))
      window->LoadContactPicture();
  }
  // My own profile reloads only when the changed picture is the current user's.
  if (frmMyProfile && SameUserName(userName, CurrentUser().UserName)) frmMyProfile->LoadMyPicture();
}

// ---- Commands ----

void ShowConferenceSelect() {
  // Does nothing before CreateSessionWindows or after DestroySessionWindows.
  if (frmConferenceSelect) RestoreWindow(frmConferenceSelect);
}

void ShowSearchContact() {
  if (frmSearchContact) RestoreWindow(frmSearchContact);
}

std::string SelectContact(bool showOtherContactPage, const std::string& preselected) {
  TfrmSelectContact dialog(showOtherContactPage, preselected);
  // The dialog lives on the stack; SelectedUser is read before it is destroyed, and Cancel yields
  // an empty string.
  return dialog.exec() == QDialog::Accepted ? dialog.SelectedUser : std::string();
}

bool RunAddContactDialog(QWidget* owner) {
  TfrmAddContact dialog(owner);
  // && short-circuits: the request is built and sent only after OK, and SendOrWarn's result
  // becomes the return value.
  return dialog.exec() == QDialog::Accepted && SendOrWarn(owner, Build(TAddContactRequest{dialog.Text()}));
}

bool RunCreateGroupDialog(QWidget* owner) {
  TfrmCreateNewGroup dialog(owner);
  return dialog.exec() == QDialog::Accepted && SendOrWarn(owner, Build(TCreateGroupRequest{dialog.Text()}));
}

bool RunRenameGroupDialog(QWidget* owner) {
  TfrmRenameGroup dialog(owner);
  return dialog.exec() == QDialog::Accepted &&
         SendOrWarn(owner, Build(TRenameGroup{dialog.GroupID(), dialog.NewName()}));
}

bool RunDeleteGroupDialog(QWidget* owner) {
  TfrmDeleteGroup dialog(owner);
  return dialog.exec() == QDialog::Accepted && SendOrWarn(owner, Build(TDeleteGroup{dialog.GroupID()}));
}

bool RunChangePasswordDialog(QWidget* owner) {
  TfrmChangePassword dialog(owner);
  // A cancelled dialog or a failed send queues nothing.
  if (dialog.exec() != QDialog::Accepted ||
      !SendOrWarn(owner, Build(TChangePasswordRequest{dialog.OldPassword(), dialog.NewPassword()})))
    return false;
  // Queued only after the send succeeded, so each pair matches a request the server received and
  // will answer in order.
  PendingPasswordChanges.emplace_back(dialog.OldPassword(), dialog.NewPassword());
  return true;
}

bool RunMyPicturesDialog(QWidget* owner) {
  TfrmMyPictures dialog(SessionHooks.PicturesPath, owner);
  return dialog.exec() == QDialog::Accepted;
}

// ---- Plugging into the main window ----

void PlugSessionWindows(TServerDispatcher& dispatcher, std::function<void(const std::string&)> openChat) {
  // Windows exist before registration, so the search handlers find frmSearchContact.
  CreateSessionWindows();
  // Each feature registers the server messages it handles.
  RegisterRooms(dispatcher);
  RegisterAnnouncements(dispatcher);
  RegisterSearch(dispatcher);
  RegisterProfiles(dispatcher);
  // The notification handler is given PasswordChangeAnswered so password answers reach the queue
  // above.
  RegisterNotifications(dispatcher, PasswordChangeAnswered);
  RegisterReminders(dispatcher);
  RegisterVoiceMessages(dispatcher);
  OnReminderSound = [] { PlayOptionSound(TSoundEvent::Reminder); };
  PlugArchive();
  // openChat is captured by value; an empty function just leaves the chat entry out.
  SessionHooks.ShowContactActions = [openChat](const TContactRecord& member, const QPoint& pos) {
    auto* menu = new QMenu;
    // The menu has no parent and deletes itself when closed, so each menu opened here is freed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::string user = member.UserName;
    // No chat with oneself: the entry is left out when the member is the current user.
    if (openChat && !SameUserName(user, CurrentUser().UserName))
      menu->addAction("Send an Instant Message", [openChat, user] { openChat(user); });
    // The trailing ';' makes the name a one-entry receiver list.
    menu->addAction("Send an Announcement...", [user] { OpenAnnouncementWindow(user + ";"); });
    menu->addAction("View Profile...", [user] { ShowUserProfile(user); });
    menu->popup(pos);
  };
}
