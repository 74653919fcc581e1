#include "uDispatch.h"

#include <chrono>

#include "uClientLog.h"
#include "uConstants.h"
#include "uContactLists.h"

std::atomic<uint32_t> LastPongTick{0};

uint32_t GetTickCount32() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

void TServerDispatcher::Register(const std::string& name, std::function<void()> act) {
  table_[name] = [act = std::move(act)](const TXMLMessage&) { act(); };
}

bool TServerDispatcher::ReadFields(const std::string& name, const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const EMalformedField& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  } catch (const EConvertError& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  } catch (const platform::xml::XmlError& e) {
    ClientLogWarning("Server message '" + name + "' dropped: " + e.what());
  }
  return false;
}

void TServerDispatcher::Dispatch(const std::string& message) {
  std::optional<TXMLMessage> m;
  try {
    m.emplace(message);
  } catch (const platform::xml::XmlError& e) {
    ClientLogWarning(std::string("Server message dropped, not XML: ") + e.what());
    return;
  }
  const auto it = table_.find(m->RootName());
  if (it == table_.end()) return;  // a kind nobody handles
  it->second(*m);
}

namespace {

// The three directory lists as records.
std::vector<TDepartmentRecord> Records(const TDepartmentList& list) {
  std::vector<TDepartmentRecord> out;
  for (const auto& d : list.Departments) out.push_back({nkDepartment, d.Name, d.Description, d.AllowRegister});
  return out;
}

std::vector<TGroupRecord> Records(const TGroupList& list) {
  std::vector<TGroupRecord> out;
  for (const auto& g : list.Groups) out.push_back({nkGroup, g.ID, g.Name});
  return out;
}

std::vector<TContactRecord> Records(const TContactList& list) {
  std::vector<TContactRecord> out;
  for (const auto& c : list.Contacts) {
    TContactRecord r;
    r.UserName = c.UserName;
    r.FirstName = c.FirstName;
    r.LastName = c.LastName;
    r.Department = c.Department;
    r.GroupID = c.GroupID;
    r.JobTitle = c.JobTitle;
    r.Email = c.EMail;
    r.Status = StatusFromText(c.Status);
    r.StatusMessage = c.Message;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

TServerDispatcher::TServerDispatcher(IMainWindowEvents& ev) {
  IMainWindowEvents* w = &ev;

  Register(std::string(TPong::Root), [] { LastPongTick.store(GetTickCount32()); });

  // The three directory lists replace what an earlier list of the same kind left.
  On<TDepartmentList>([](TDepartmentList& m) { ReplaceDepartmentList(Records(m)); });
  On<TGroupList>([](TGroupList& m) { ReplaceGroupList(Records(m)); });
  On<TContactList>([w](TContactList& m) {
    ReplaceContactList(Records(m));
    w->ShowContactList();
  });

  On<TStatus>([w](TStatus& m) { w->UpdateContactStatus(m.UserName, m.Status, m.Message); });
  On<TMessage>([w](TMessage& m) {
    w->ShowIncomingMessage(m.Offline, m.UserName, m.DateTime, m.Text.FontName, m.Text.FontSize, m.Text.FontColor,
                           m.Text.FontStyle, m.Text.Body);
  });
  On<TAnnouncement>([w](TAnnouncement& m) {
    w->ShowIncomingAnnouncement(m.Offline, m.UserName, m.DateTime, m.Subject, m.Text.FontName, m.Text.FontSize,
                                m.Text.FontColor, m.Text.FontStyle, m.Text.Body);
  });
  On<TVoiceMessage>(
      [w](TVoiceMessage& m) { w->ShowIncomingVoiceMessage(m.Offline, m.UserName, m.VoiceData, m.DateTime); });

  On<TAddContact>([w](TAddContact& m) {
    w->AddContactRecord(m.UserName, m.FirstName, m.LastName, m.Department, m.JobTitle, m.EMail, m.GroupID, m.Status);
  });
  On<TRemoveContact>([w](TRemoveContact& m) { w->RemoveContactRecord(m.UserName); });
  On<TUpdateContact>([w](TUpdateContact& m) {
    w->UpdateContactRecord(m.UserName, m.FirstName, m.LastName, m.JobTitle, m.EMail);
  });

  On<TRooms>([w](TRooms& m) { w->ShowRoomList(m.Rooms); });
  On<TRoomMessage>([w](TRoomMessage& m) { w->ShowRoomMessage(m.RoomName, m.UserName, m.Body); });
  On<TInviteToRoom>([w](TInviteToRoom& m) { w->ShowRoomInvitation(m.RoomName, m.UserName); });
  On<TJoinRoom>([w](TJoinRoom& m) {
    w->HandleRoomJoin(m.RoomName, m.UserName, m.Department, m.JobTitle, m.FirstName, m.LastName, m.EMail, m.Status);
  });
  On<TLeaveRoom>([w](TLeaveRoom& m) { w->HandleRoomLeave(m.RoomName, m.UserName); });

  On<TReminder>([w](TReminder& m) { w->ShowReminderAlert(m.Text, m.DateTime); });
  On<TAddReminder>([w](TAddReminder& m) { w->AddReminderItem(m.ID, m.DateTime, m.Text); });
  On<TDeleteReminder>([w](TDeleteReminder& m) { w->DeleteReminderItem(m.ID); });

  // Peer-session offers, answers and the gateway fallback.
  On<TFile>([w](TFile& m) { w->ShowFileOffer(m.SessionID, m.UserName, m.FileName, m.FileSize); });
  On<TRDS>([w](TRDS& m) { w->ShowRDSOffer(m.SessionID, m.UserName); });
  On<TWebcam>([w](TWebcam& m) { w->ShowWebcamOffer(m.SessionID, m.UserName); });
  On<TVoiceChat>([w](TVoiceChat& m) { w->ShowVoiceChatOffer(m.SessionID, m.UserName); });
  On<TScreenshot>([w](TScreenshot& m) { w->AcceptScreenShotOffer(m.SessionID, m.UserName); });
  On<TAcceptFile>([w](TAcceptFile& m) { w->HandleFileAccepted(m.SessionID, m.UserName, m.IP, m.Port); });
  On<TAcceptRDS>([w](TAcceptRDS& m) { w->HandleRDSAccepted(m.SessionID, m.UserName, m.IP, m.Port); });
  On<TAcceptWebcam>([w](TAcceptWebcam& m) { w->HandleWebcamAccepted(m.SessionID, m.UserName, m.IP, m.Port); });
  On<TAcceptVoiceChat>(
      [w](TAcceptVoiceChat& m) { w->HandleVoiceChatAccepted(m.SessionID, m.UserName, m.IP, m.Port); });
  On<TAcceptScreenshot>([w](TAcceptScreenshot& m) { w->SendScreenShot(m.SessionID, m.UserName, m.IP, m.Port); });
  On<TRejectFile>([w](TRejectFile& m) { w->HandleFileRejected(m.SessionID, m.UserName); });
  On<TRejectRDS>([w](TRejectRDS& m) { w->HandleRDSRejected(m.SessionID, m.UserName); });
  On<TRejectWebcam>([w](TRejectWebcam& m) { w->HandleWebcamRejected(m.SessionID, m.UserName); });
  On<TRejectVoiceChat>([w](TRejectVoiceChat& m) { w->HandleVoiceChatRejected(m.SessionID, m.UserName); });
  // The client accepts every screenshot, so there is nothing a reject could stop.
  Register(std::string(TRejectScreenshot::Root), [] {});
  On<TUseGateway>([w](TUseGateway& m) { w->StartGatewaySession(m.UserName, m.Secure, m.SessionID, m.Content); });

  Register(std::string(TStartSearch::Root), [w] { w->SearchStarted(); });
  On<TSearchResult>([w](TSearchResult& m) {
    w->AddSearchResult(m.Status, m.UserName, m.FirstName, m.LastName, m.Department, m.JobTitle, m.EMail);
  });
  Register(std::string(TCancelSearch::Root), [w] { w->SearchCancelled(); });
  On<TFinishSearch>([w](TFinishSearch& m) { w->SearchFinished(m.Count); });

  On<TUserProfile>([w](TUserProfile& m) { w->ShowUserProfileData(m); });
  On<TPictureUpdated>([w](TPictureUpdated& m) { w->RequestPicture(m.UserName); });
  On<TPicture>([w](TPicture& m) { w->SetContactPicture(m.UserName, m.Blank, m.Blank ? "" : m.PictureData); });
  On<TCreateGroup>([w](TCreateGroup& m) { w->AddGroupRecord(m.GroupName, m.GroupID); });
  On<TDeleteGroup>([w](TDeleteGroup& m) { w->DeleteGroupRecord(m.GroupID); });
  On<TRenameGroup>([w](TRenameGroup& m) { w->RenameGroupRecord(m.GroupID, m.NewGroupName); });
  On<TSetGroup>([w](TSetGroup& m) { w->SetContactGroup(m.UserName, m.GroupID); });

  On<TNotification>([w](TNotification& m) {
    if (m.Type == "information") w->ShowPopup(pkInformation, msgInformation, m.Message);
    else if (m.Type == "warning") w->ShowPopup(pkWarning, msgWarning, m.Message);
  });
}
