#include "uMainEvents.h"

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientFolders.h"
#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uDialogRules.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QUrl>

#include "uFormNotify.h"
#include "uMessage.h"
#include "uMessageBox.h"
#include "uSubContactList.h"

namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void NotifyContactChanged(const std::string& userName, int action) {
  TFormNotifyRecord r;
  r.UserName = userName;
  r.Action = action;
  NotifyForms(ntContactChanged, &r);
}

}  // namespace

TMainEvents::TMainEvents(TfrmSubContactList* tree) : tree_(tree) {}

// ---- Login and own status ----

void TMainEvents::SetCurrentUser(const std::string& UserName, const std::string& Department,
                                 const std::string& FirstName, const std::string& LastName,
                                 const std::string& JobTitle, const std::string& Email) {
  // The name will name the user's folder: a name that is not one plain folder name ends the
  // session before anything is read or written under it.
  if (!IsSafeFolderName(UserName)) throw std::runtime_error("The server sent a user name that cannot name a folder");
  // Nothing of an earlier user stays (status, picture): offline until the login completes.
  CurrentUser = TIMUser{};
  CurrentUser.UserName = UserName;
  CurrentUser.Department = Department;
  CurrentUser.FirstName = FirstName;
  CurrentUser.LastName = LastName;
  CurrentUser.JobTitle = JobTitle;
  CurrentUser.Email = Email;
  CurrentUser.Status = "OFFLINE";
  if (Features.UserLoggedIn) Features.UserLoggedIn();
  if (Features.ShowOwnName) Features.ShowOwnName();
}

void TMainEvents::SetOwnStatus(const std::string& statusWord, const std::string& statusMessage) {
  const std::string word = UpperAscii(statusWord);
  const int n = StatusFromText(word);
  if (Features.ShowTrayStatus) Features.ShowTrayStatus(n);
  if (n != 0) {
    CurrentUser.Status = word;
    CurrentUser.StatusMessage = statusMessage;
  } else if (Features.Disconnect) {
    Features.Disconnect();
  }
  ShowOwnStatus();
}

void TMainEvents::ShowOwnStatus() {
  if (Features.ShowOwnStatus) Features.ShowOwnStatus();
}

// ---- Contacts and presence ----

void TMainEvents::ShowContactList() {
  tree_->ShowContactList(OptionsXML ? OptionsXML->General.ExpandedNodes : std::string());
}

void TMainEvents::UpdateContactStatus(const std::string& UserName, const std::string& StatusWord,
                                      const std::string& StatusMessage) {
  if (SameUserName(UserName, CurrentUser.UserName)) {
    SetOwnStatus(StatusWord, StatusMessage);
  } else if (std::optional<std::string> stored = SetContactStatus(UserName, StatusWord, StatusMessage)) {
    tree_->RefreshContact(*stored);
  }
  TFormNotifyRecord r;
  r.UserName = UserName;
  r.StatusWord = StatusWord;
  r.StatusMessage = StatusMessage;
  NotifyForms(ntStatusChanged, &r);
}

void TMainEvents::AddContactRecord(const std::string& UserName, const std::string& FirstName,
                                   const std::string& LastName, const std::string& Department,
                                   const std::string& JobTitle, const std::string& Email, const std::string& GroupID,
                                   const std::string& StatusWord) {
  std::string stored;
  try {
    stored = AddContact(UserName, FirstName, LastName, Department, JobTitle, Email, GroupID, StatusWord);
  } catch (const std::invalid_argument& e) {
    // Like any message with a field that does not convert: dropped alone, the session goes on.
    ClientLogWarning(std::string("addcontact dropped: ") + e.what());
    return;
  }
  tree_->RefreshContact(stored);
  NotifyContactChanged(UserName, 0);
}

void TMainEvents::RemoveContactRecord(const std::string& UserName) {
  if (std::optional<std::string> removed = RemoveContact(UserName)) tree_->RefreshContact(*removed);
  NotifyContactChanged(UserName, 1);
}

void TMainEvents::UpdateContactRecord(const std::string& UserName, const std::string& FirstName,
                                      const std::string& LastName, const std::string& JobTitle,
                                      const std::string& Email) {
  if (SameUserName(UserName, CurrentUser.UserName)) {
    CurrentUser.FirstName = FirstName;
    CurrentUser.LastName = LastName;
    CurrentUser.JobTitle = JobTitle;
    CurrentUser.Email = Email;
    if (Features.ShowOwnName) Features.ShowOwnName();
  } else if (std::optional<std::string> stored = UpdateContactDetails(UserName, FirstName, LastName, JobTitle, Email)) {
    tree_->RefreshContact(*stored);
  }
  NotifyContactChanged(UserName, 2);
}

// ---- Chat ----

TfrmMessage* TMainEvents::OpenMessageWindow(const std::string& userName) {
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
    w->Status = StatusToText(0);
  }
  w->show();
  return w;
}

void TMainEvents::ShowIncomingMessage(bool Offline, const std::string& UserName, TDateTime DateTime,
                                      const std::string& FontName, int32_t FontSize, int32_t FontColor,
                                      const std::string& FontStyle, const std::string& Body) {
  if (OptionsXML && OptionsXML->Sounds.Message.Enabled && Features.PlaySound)
    Features.PlaySound(OptionsXML->Sounds.Message.File);
  if (OptionsXML && OptionsXML->Archive.Message && MessageWindowHooks.ArchiveMessage)
    MessageWindowHooks.ArchiveMessage(UserName, CurrentUser.UserName, DateTime, Body);
  TfrmMessage* w = FindMessageWindow(UserName);
  if (!w) w = OpenMessageWindow(UserName);
  w->AddMessage(false, Offline, Body, FontStyle, static_cast<uint32_t>(FontColor), FontSize, FontName, DateTime);
  w->ShowMessages();
  if (Body == NudgeText) TfrmMessage::ShakeWindow(w);
}

bool TMainEvents::SendEMail(const std::string& userName) {
  std::optional<TContactRecord> contact = FindContact(userName);
  if (!contact) return false;
  const std::string email = TrimText(contact->Email);
  if (email.empty()) return false;
  // Every character but letters, digits, "-._~" and "@" percent-encoded: an address cannot
  // smuggle in headers or a body.
  QDesktopServices::openUrl(QUrl(QString::fromStdString(MailToUrl(email)), QUrl::StrictMode));
  return true;
}

// ---- Pictures and groups ----

void TMainEvents::RequestPicture(const std::string& UserName) { SendRequest(BuildGetPictureRequest(UserName)); }

void TMainEvents::SetContactPicture(const std::string& UserName, bool Blank, const std::string& PictureData) {
  std::string bytes;
  if (!Blank) {
    try {
      bytes = DecodeBase64(PictureData);
    } catch (const EConvertError&) {
      // A damaged picture is dropped; the session goes on and the windows keep what they show.
      ClientLogWarning("picture of " + UserName + " is not Base64; dropped");
      return;
    }
  }
  SetContactPictureData(UserName, Blank, bytes);
  if (SameUserName(UserName, CurrentUser.UserName)) {
    if (Blank)
      CurrentUser.Picture.reset();
    else
      CurrentUser.Picture = bytes;
  }
  TFormNotifyRecord r;
  r.UserName = UserName;
  NotifyForms(ntPictureChanged, &r);
}

void TMainEvents::AddGroupRecord(const std::string& GroupName, int32_t GroupID) {
  AddGroup(GroupName, GroupID);
  tree_->RefreshContactTree();
}

void TMainEvents::DeleteGroupRecord(int32_t GroupID) {
  DeleteGroup(GroupID);
  tree_->RefreshContactTree();
}

void TMainEvents::RenameGroupRecord(int32_t GroupID, const std::string& NewName) {
  if (RenameGroup(GroupID, NewName)) tree_->RefreshContactTree();
}

void TMainEvents::SetContactGroup(const std::string& UserName, int32_t GroupID) {
  if (std::optional<std::string> stored = SetContactGroupID(UserName, GroupID)) tree_->RefreshContact(*stored);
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
  for (const std::string& name : *names) SendRequest(BuildAddContactRequest(name));
}

// ---- The other features ----

void TMainEvents::ShowIncomingAnnouncement(bool Offline, const std::string& UserName, TDateTime DateTime,
                                           const std::string& Subject, const std::string& FontName, int32_t FontSize,
                                           int32_t FontColor, const std::string& FontStyle, const std::string& Body) {
  if (Features.ShowIncomingAnnouncement)
    Features.ShowIncomingAnnouncement(Offline, UserName, DateTime, Subject, FontName, FontSize, FontColor, FontStyle,
                                      Body);
}
void TMainEvents::ShowIncomingVoiceMessage(bool Offline, const std::string& UserName, const std::string& VoiceData,
                                           TDateTime DateTime) {
  if (Features.ShowIncomingVoiceMessage) Features.ShowIncomingVoiceMessage(Offline, UserName, VoiceData, DateTime);
}
void TMainEvents::ShowRoomList(const std::vector<TRoomItem>& Rooms) {
  if (Features.ShowRoomList) Features.ShowRoomList(Rooms);
}
void TMainEvents::ShowRoomMessage(const std::string& RoomName, const std::string& UserName, const std::string& Body) {
  if (Features.ShowRoomMessage) Features.ShowRoomMessage(RoomName, UserName, Body);
}
void TMainEvents::ShowRoomInvitation(const std::string& RoomName, const std::string& UserName) {
  if (Features.ShowRoomInvitation) Features.ShowRoomInvitation(RoomName, UserName);
}
void TMainEvents::HandleRoomJoin(const std::string& RoomName, const std::string& UserName,
                                 const std::string& Department, const std::string& JobTitle,
                                 const std::string& FirstName, const std::string& LastName, const std::string& Email,
                                 const std::string& StatusWord) {
  if (Features.HandleRoomJoin)
    Features.HandleRoomJoin(RoomName, UserName, Department, JobTitle, FirstName, LastName, Email, StatusWord);
}
void TMainEvents::HandleRoomLeave(const std::string& RoomName, const std::string& UserName) {
  if (Features.HandleRoomLeave) Features.HandleRoomLeave(RoomName, UserName);
}
void TMainEvents::ShowReminderAlert(const std::string& Text, TDateTime DateTime) {
  if (Features.ShowReminderAlert) Features.ShowReminderAlert(Text, DateTime);
}
void TMainEvents::AddReminderItem(int32_t Id, TDateTime DateTime, const std::string& Text) {
  if (Features.AddReminderItem) Features.AddReminderItem(Id, DateTime, Text);
}
void TMainEvents::DeleteReminderItem(int32_t Id) {
  if (Features.DeleteReminderItem) Features.DeleteReminderItem(Id);
}

void TMainEvents::Peer(const char* kind, std::vector<std::string> fields) {
  if (Features.PeerSession) Features.PeerSession(kind, fields);
}
void TMainEvents::ShowFileOffer(const std::string& SessionId, const std::string& UserName,
                                const std::string& FileName, const std::string& FileSize) {
  Peer("file", {SessionId, UserName, FileName, FileSize});
}
void TMainEvents::ShowRDSOffer(const std::string& SessionId, const std::string& UserName) {
  Peer("rds", {SessionId, UserName});
}
void TMainEvents::ShowWebcamOffer(const std::string& SessionId, const std::string& UserName) {
  Peer("webcam", {SessionId, UserName});
}
void TMainEvents::ShowVoiceChatOffer(const std::string& SessionId, const std::string& UserName) {
  Peer("voicechat", {SessionId, UserName});
}
void TMainEvents::AcceptScreenShotOffer(const std::string& SessionId, const std::string& UserName) {
  Peer("screenshot", {SessionId, UserName});
}
void TMainEvents::HandleFileAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                                     const std::string& Port) {
  Peer("acceptfile", {SessionId, UserName, Ip, Port});
}
void TMainEvents::HandleRDSAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                                    const std::string& Port) {
  Peer("acceptRDS", {SessionId, UserName, Ip, Port});
}
void TMainEvents::HandleWebcamAccepted(const std::string& SessionId, const std::string& UserName,
                                       const std::string& Ip, const std::string& Port) {
  Peer("acceptWebcam", {SessionId, UserName, Ip, Port});
}
void TMainEvents::HandleVoiceChatAccepted(const std::string& SessionId, const std::string& UserName,
                                          const std::string& Ip, const std::string& Port) {
  Peer("acceptvoicechat", {SessionId, UserName, Ip, Port});
}
void TMainEvents::SendScreenShot(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                                 const std::string& Port) {
  Peer("acceptscreenshot", {SessionId, UserName, Ip, Port});
}
void TMainEvents::HandleFileRejected(const std::string& SessionId, const std::string& UserName) {
  Peer("rejectfile", {SessionId, UserName});
}
void TMainEvents::HandleRDSRejected(const std::string& SessionId, const std::string& UserName) {
  Peer("rejectRDS", {SessionId, UserName});
}
void TMainEvents::HandleWebcamRejected(const std::string& SessionId, const std::string& UserName) {
  Peer("rejectWebcam", {SessionId, UserName});
}
void TMainEvents::HandleVoiceChatRejected(const std::string& SessionId, const std::string& UserName) {
  Peer("rejectvoicechat", {SessionId, UserName});
}
void TMainEvents::StartGatewaySession(const std::string& UserName, bool Secure, const std::string& SessionId,
                                      const std::string& Content) {
  Peer("useGateway", {UserName, Secure ? "True" : "False", SessionId, Content});
}

void TMainEvents::SearchStarted() {
  if (Features.SearchStarted) Features.SearchStarted();
}
void TMainEvents::AddSearchResult(const std::string& StatusWord, const std::string& UserName,
                                  const std::string& FirstName, const std::string& LastName,
                                  const std::string& Department, const std::string& JobTitle,
                                  const std::string& Email) {
  if (Features.AddSearchResult) Features.AddSearchResult(StatusWord, UserName, FirstName, LastName, Department, JobTitle, Email);
}
void TMainEvents::SearchCancelled() {
  if (Features.SearchCancelled) Features.SearchCancelled();
}
void TMainEvents::SearchFinished(int32_t Count) {
  if (Features.SearchFinished) Features.SearchFinished(Count);
}
void TMainEvents::ShowUserProfileData(const TUserProfile& Profile) {
  if (Features.ShowUserProfileData) Features.ShowUserProfileData(Profile);
}
void TMainEvents::ShowPopup(int Kind, const std::string& Title, const std::string& Text) {
  if (Features.ShowPopup) Features.ShowPopup(Kind, Title, Text);
}
