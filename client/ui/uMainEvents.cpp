/*
 * Handles the main window's share of server messages and the operations its menus and windows
 * call. RegisterWith binds each message kind to one handler on the dispatcher. Each handler
 * updates either the session's own user or the contact store, refreshes the tree node the store
 * hands back, and tells open forms through NotifyForms. Every effect on the own user's display
 * goes through an optional callback in Display, and each one is checked for being set before it is
 * called. Incoming chat goes to the user's open chat window, or to a new one.
 */
#include "uMainEvents.h"

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSession.h"
#include "client/core/uClientFolders.h"
#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uDialogRules.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include <QPlainTextEdit>
#include <QUrl>

#include "uDialogKit.h"
#include "uFormNotify.h"
#include "uMessage.h"
#include "uMessageBox.h"
#include "uSubContactList.h"

namespace {

// Only ASCII a to z change, so other bytes, including multibyte UTF-8, pass through unchanged;
// "away" becomes "AWAY" before the status lookup.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The action codes come from the callers: 0 when a contact is added, 1 when removed, 2 when
// updated.
void NotifyContactChanged(const std::string& userName, int action) {
  TFormNotifyRecord r;
  r.UserName = userName;
  r.Action = action;
  NotifyForms(ntContactChanged, &r);
}

}  // namespace

TMainEvents::TMainEvents(TfrmSubContactList* tree) : tree_(tree) {}

// ---- Login and own status ----

void TMainEvents::RegisterWith(TServerDispatcher& d) {
  RegisterDirectoryLists(d, [this] { ShowContactList(); });
  d.On<TStatus>([this](TStatus& m) { UpdateContactStatus(m); });
  d.On<TAddContact>([this](TAddContact& m) { AddContactRecord(m); });
  d.On<TRemoveContact>([this](TRemoveContact& m) { RemoveContactRecord(m); });
  d.On<TUpdateContact>([this](TUpdateContact& m) { UpdateContactRecord(m); });
  d.On<TMessage>([this](TMessage& m) { ShowIncomingMessage(m); });
}

void TMainEvents::SetCurrentUser(const TLoginOk& m) {
  // The name will name the user's folder: a name that is not one plain folder name ends the
  // session before anything is read or written under it.
  if (!IsSafeFolderName(m.UserName)) {
    // The reason is shown first if a callback is set; the throw then stops SetCurrentUser before
    // any user is stored in the session.
    if (Display.SessionRefused) Display.SessionRefused(FormatMessageText(msgUnsafeUserName, m.UserName));
    throw std::runtime_error("The server sent a user name that cannot name a folder");
  }
  // Nothing of an earlier user stays (status, picture): offline until the login completes.
  TIMUser user;
  user.UserName = m.UserName;
  user.Department = m.Department;
  user.FirstName = m.FirstName;
  user.LastName = m.LastName;
  user.JobTitle = m.JobTitle;
  user.Email = m.EMail;
  user.Status = "OFFLINE";
  ClientSession().SetUser(std::move(user));
  if (Display.UserLoggedIn) Display.UserLoggedIn();
  if (Display.ShowOwnName) Display.ShowOwnName();
}

void TMainEvents::SetOwnStatus(const std::string& statusWord, const std::string& statusMessage) {
  const std::string word = UpperAscii(statusWord);
  // A status of 0 stands for OFFLINE or an unknown word. For example, "busy" becomes "BUSY", gives
  // a nonzero status and is stored, while 0 calls Disconnect instead. The tray is told the status
  // in both cases.
  const int n = StatusFromText(word);
  if (Display.ShowTrayStatus) Display.ShowTrayStatus(n);
  if (n != 0) {
    ClientSession().Update([&](TIMUser& u) {
      u.Status = word;
      u.StatusMessage = statusMessage;
    });
  } else if (Display.Disconnect) {
    Display.Disconnect();
  }
  // Runs after either branch, including after Disconnect.
  ShowOwnStatus();
}

void TMainEvents::ShowOwnStatus() {
  if (Display.ShowOwnStatus) Display.ShowOwnStatus();
}

// ---- Contacts and presence ----

void TMainEvents::ShowContactList() {
  tree_->ShowContactList(OptionsXML ? OptionsXML->General.ExpandedNodes : std::string());
}

void TMainEvents::UpdateContactStatus(const TStatus& m) {
  // The own user's status never goes into the contact store, only into the session. Forms are told
  // the raw word in both branches.
  if (SameUserName(m.UserName, CurrentUser().UserName)) {
    SetOwnStatus(m.Status, m.Message);
  } else if (std::optional<std::string> stored = SetContactStatus(m.UserName, m.Status, m.Message)) {
    tree_->RefreshContact(*stored);
  }
  TFormNotifyRecord r;
  r.UserName = m.UserName;
  r.StatusWord = m.Status;
  r.StatusMessage = m.Message;
  NotifyForms(ntStatusChanged, &r);
}

void TMainEvents::AddContactRecord(const TAddContact& m) {
  std::string stored;
  try {
    stored = AddContact(m.UserName, m.FirstName, m.LastName, m.Department, m.JobTitle, m.EMail, m.GroupID, m.Status);
  } catch (const std::invalid_argument& e) {
    // Like any message with a field that does not convert: dropped alone, the session goes on.
    ClientLogWarning(std::string("addcontact dropped: ") + e.what());
    return;
  }
  tree_->RefreshContact(stored);
  NotifyContactChanged(m.UserName, 0);
}

void TMainEvents::RemoveContactRecord(const TRemoveContact& m) {
  // Forms are told of the removal even when no contact was removed.
  if (std::optional<std::string> removed = RemoveContact(m.UserName)) tree_->RefreshContact(*removed);
  NotifyContactChanged(m.UserName, 1);
}

void TMainEvents::UpdateContactRecord(const TUpdateContact& m) {
  // For the own user only the name, job title and email change; Department stays as it was at
  // login.
  if (SameUserName(m.UserName, CurrentUser().UserName)) {
    ClientSession().Update([&](TIMUser& u) {
      u.FirstName = m.FirstName;
      u.LastName = m.LastName;
      u.JobTitle = m.JobTitle;
      u.Email = m.EMail;
    });
    if (Display.ShowOwnName) Display.ShowOwnName();
  } else if (std::optional<std::string> stored =
                 UpdateContactDetails(m.UserName, m.FirstName, m.LastName, m.JobTitle, m.EMail)) {
    tree_->RefreshContact(*stored);
  }
  NotifyContactChanged(m.UserName, 2);
}

// ---- Chat ----

TfrmMessage* TMainEvents::OpenMessageWindow(const std::string& userName) {
  // An already open window is restored and focused, so each user gets only one chat window.
  if (TfrmMessage* open = FindMessageWindow(userName)) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    open->SendMemo->setFocus();
    return open;
  }
  auto* w = new TfrmMessage;
  w->UserName = userName;
  w->setWindowTitle(QString::fromStdString(GetDisplayName(userName, true) + " - Message"));
  if (std::optional<TContactRecord> contact = FindContact(userName)) {
    w->Status = StatusToText(contact->Status);
    w->StatusMessage = contact->StatusMessage;
  } else {
    // Someone who is not a contact is shown with status 0.
    w->Status = StatusToText(0);
  }
  w->show();
  return w;
}

void TMainEvents::ShowIncomingMessage(const TMessage& m) {
  if (OptionsXML && OptionsXML->Sounds.Message.Enabled && Display.PlaySound)
    Display.PlaySound(OptionsXML->Sounds.Message.File);
  // The message is archived before any window shows it, whether or not a window is open.
  if (OptionsXML && OptionsXML->Archive.Message && MessageWindowHooks.ArchiveMessage)
    MessageWindowHooks.ArchiveMessage(m.UserName, CurrentUser().UserName, m.DateTime, m.Text.Body);
  TfrmMessage* w = FindMessageWindow(m.UserName);
  if (!w) w = OpenMessageWindow(m.UserName);
  w->AddMessage(m);
  w->ShowMessages();
  // Only a body equal to NudgeText as a whole shakes the window, and the shake comes after the
  // message is added.
  if (m.Text.Body == NudgeText) TfrmMessage::ShakeWindow(w);
}

bool TMainEvents::SendEMail(const std::string& userName) {
  std::optional<TContactRecord> contact = FindContact(userName);
  if (!contact) return false;
  // The address is trimmed first, so one made only of spaces returns false without any desktop
  // call.
  const std::string email = TrimText(contact->Email);
  if (email.empty()) return false;
  // Every character but letters, digits, "-._~" and "@" percent-encoded: an address cannot
  // smuggle in headers or a body.
  // The address was there: a desktop without a mail program is told apart, not as a missing address.
  OpenOnDesktop(nullptr, QUrl(QString::fromStdString(MailToUrl(email)), QUrl::StrictMode));
  return true;
}

// ---- Contact-list files ----

void TMainEvents::SaveContacts(const std::string& fileName) {
  if (!SaveContactListFile(fileName, ContactList))
    ShowMessageBox(nullptr, QMessageBox::Critical, msgError, msgSaveContactListFailed);
}

void TMainEvents::ImportContacts(const std::string& fileName) {
  std::optional<std::vector<std::string>> names = ReadContactListFile(fileName);
  if (!names) {
    ShowMessageBox(nullptr, QMessageBox::Critical, msgError, msgInvalidContactListFile);
    return;
  }
  // One request is sent per listed name, duplicates included; an empty list sends nothing and
  // shows no error.
  for (const std::string& name : *names) SendRequest(Build(TAddContactRequest{name}));
}
