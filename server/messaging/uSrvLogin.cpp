// Registration, department list, login with its deliveries, and presence.
#include <algorithm>
#include <thread>

#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/base/uUsers.h"
#include "server/messaging/uSrvMessages.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

void TdmSrvMessenger::HandleGetDepartmentListRequest(const TIdContext& AContext, const TXMLMessage&) {
  SendDepartmentList(AContext);
}

void TdmSrvMessenger::HandleRegisterRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const TRegisterRequest request = Read<TRegisterRequest>(ARequest);
  const std::string userName = LowerText(request.UserName);
  const std::string& department = request.Department;
  const std::string& password = request.Password;

  auto refuse = [&](const std::string& reason) { RefuseLater(AContext, BuildRegisterFailed(reason), TSenderClock::now()); };

  if (!Configuration->RegistrationEnabled) return refuse("Registration is disabled on this server.");
  auto dept = OpenDataSet(SQLSelectDepartmentByName, {{"depName", department}});
  if (dept->Eof()) return refuse("No such department: " + department);
  if (dept->FieldByName("depAllowRegister").AsString() != "T")
    return refuse("Registration is not allowed in department: " + department);
  FreeDataSet(dept);

  TUserRecord account;
  account.Enabled = true;
  account.UserName = userName;
  account.Password = password;
  account.Department = department;
  account.FirstName = request.FirstName;
  account.LastName = request.LastName;
  account.EMail = request.EMail;
  account.JobTitle = request.JobTitle;
  switch (CreateUser(account)) {
    case TCreateUser::Created:
      break;
    case TCreateUser::InvalidName:
    case TCreateUser::NameTooLong:
      return refuse("Invalid user name: " + userName);
    case TCreateUser::NameTaken:
      return refuse("User already exists: " + userName);
    case TCreateUser::NoSuchDepartment:  // deleted since the lookup above
      return refuse("No such department: " + department);
    case TCreateUser::PasswordEmpty:
      return refuse(EmptyPasswordText);
    case TCreateUser::PasswordTooShort:
      return refuse(PasswordTooShortText(Configuration->MinimumPasswordLength));
    case TCreateUser::PasswordTooLong:
      return refuse(PasswordTooLongText());
    case TCreateUser::ValueTooLong:
      return refuse("A value is longer than the field allows.");
  }
  Queue(AContext, BuildRegisterOk(userName));
}

void TdmSrvMessenger::HandleLoginRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  if (!user || user->LoggedIn) return;
  const TLoginRequest request = Read<TLoginRequest>(ARequest);
  const std::string& userName = request.UserName;
  const std::string& password = request.Password;
  const std::string& status = request.Status;
  const std::string& message = request.Message;

  // While the wait after a failed attempt of this name from this address runs, the password
  // is not even looked at; the answer goes when the wait ends.
  const std::string address = AContext->PeerIP();
  const auto now = TSenderClock::now();
  if (const auto waitEnd = LoginBrake.WaitEnd(address, userName, now); waitEnd > now)
    return RefuseLater(AContext, BuildLoginFailed("password"), waitEnd);
  auto row = OpenDataSet(SQLSelectLogin, {{"usrUserName", userName}, {"usrPassword", password}});
  if (row->Eof()) return RefuseLater(AContext, BuildLoginFailed("password"), LoginBrake.Failed(address, userName, now));
  const int32_t userID = row->FieldByName("usrID").AsInteger();
  const std::string storedName = row->FieldByName("usrUserName").AsString();
  const int32_t departmentID = row->FieldByName("usrDepartmentID").AsInteger();
  const std::string department = row->FieldByName("depName").AsString();
  const std::string firstName = row->FieldByName("usrFirstName").AsString();
  const std::string lastName = row->FieldByName("usrLastName").AsString();
  const std::string email = row->FieldByName("usrEMail").AsString();
  const std::string jobTitle = row->FieldByName("usrBusinessTitle").AsString();
  FreeDataSet(row);

  std::optional<std::string> picture;
  auto pic = OpenDataSet(SQLSelectPicture, {{"picUserID", userID}});
  if (!pic->Eof()) picture = pic->FieldByName("picData").AsString();
  FreeDataSet(pic);

  // Taking over from an older session and becoming the account's session is one step under
  // the context lock and the index lock, so two logins of one account cannot both end logged
  // in, and a text for the user goes either to the old session or, after loginok, to this one.
  const auto session = std::static_pointer_cast<TMessengerSession>(AContext->Data());
  TIdContext displaced;
  {
    TContextsLock lock(*this);
    std::unique_lock index(indexLock_);
    if (user->Disconnected) return;
    if (const auto it = byName_.find(LowerText(storedName)); it != byName_.end() && it->second != session) {
      const TMessengerSessionPtr old = it->second;
      if (old->User->LoggedIn && !old->User->Disconnected) displaced = old->Connection.lock();
      {
        std::lock_guard queue(old->User->QueueLock);
        old->User->Disconnected = true;
      }
      // Its OFFLINE goes out below, before the new session's status.
      old->User->LoggedIn = false;
    }
    user->UserID = userID;
    user->SetUserName(storedName);
    user->DepartmentID = departmentID;
    user->SetDepartment(department);
    user->SetFirstName(firstName);
    user->SetLastName(lastName);
    user->SetEMail(email);
    user->SetJobTitle(jobTitle);
    user->SetPicture(std::move(picture));
    user->LoginTime = Now();
    user->Searching = false;
    user->SetStatus(status);
    user->SetStatusMessage(message);
    // loginok is queued in the same step, so nothing another user sends can reach the
    // client before it.
    Queue(AContext, BuildLoginOk(user->UserName, user->Department, user->FirstName, user->LastName, user->EMail,
                                 user->JobTitle));
    user->LoggedIn = true;
    IndexSession(session);
  }
  {
    // Whoever writes to him next finds his id without asking the database.
    std::lock_guard ids(receiverIDsLock_);
    receiverIDs_[LowerText(storedName)] = userID;
  }
  AContext->SetMaxMessageSize(MaxRequestAfterLogin);
  // Logged in: no longer one of the address's connections before login, nor closed for idling.
  Listeners.Listener(session->Secure).Admit(AContext);
  LoginBrake.Succeeded(address, userName);

  if (displaced) {
    try {
      displaced->Write(BuildNotification("warning", DisplacedLoginText));
    } catch (...) {
    }
    try {
      NotifyContacts(displaced, false, BuildStatus(storedName, "OFFLINE", ""));
      WriteLog(TLogLevel::llInfo, "Logout. User Name:" + storedName + " IP:" + displaced->PeerIP() +
                                      " Port:" + std::to_string(displaced->PeerPort()));
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(DisconnectDelay));
    displaced->Close();
  }

  WriteLog(TLogLevel::llInfo, "Login. User Name:" + user->UserName + " IP:" + AContext->PeerIP() +
                                  " Port:" + std::to_string(AContext->PeerPort()));
  // Bookkeeping only: committed with the writer's next batch.
  PostSQL(SQLUpdateLastLogin,
          {{"usrLastLoginDate", SQLTimestamp(Now())}, {"usrLastLoginIP", AContext->PeerIP()}, {"usrID", userID}});

  SendDepartmentList(AContext);
  SendGroupList(AContext);
  SendContactList(AContext);
  // Rows for him still on their way to the store (their senders found him offline) are in it
  // before it is read; later texts find him online.
  AwaitOfflineRows(userID);
  // Most users have nothing stored: one look at the three stores instead of reading each.
  bool announcements = true, messages = true, voiceMessages = true;
  if (auto any = OpenDataSet(SQLSelectStoredKinds, {{"usrID", userID}}); !any->Eof()) {
    announcements = !any->FieldByName("anyAnnouncement").IsNull();
    messages = !any->FieldByName("anyMessage").IsNull();
    voiceMessages = !any->FieldByName("anyVoiceMessage").IsNull();
  }
  if (announcements) SendOfflineAnnouncements(AContext);
  if (messages) SendOfflineMessages(AContext);
  if (voiceMessages) SendOfflineVoiceMessages(AContext);
  SendReminders(AContext);
  const std::string welcome = Configuration->WelcomeMessage.Get();
  if (!TrimText(welcome).empty()) Queue(AContext, BuildNotification("information", welcome));

  NotifyContacts(AContext, true, BuildStatus(user->UserName, user->Status, user->StatusMessage));
}

void TdmSrvMessenger::HandleStatusRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TStatusRequest request = Read<TStatusRequest>(ARequest);
  if (request.Status.empty()) return;
  std::string text;
  {
    TContextsLock lock(*this);
    user->SetStatus(request.Status);
    user->SetStatusMessage(request.Message);
    text = BuildStatus(user->UserName, user->Status, user->StatusMessage);
  }
  Queue(AContext, text);
  NotifyContacts(AContext, false, text);
}

// ---- Deliveries ----

void TdmSrvMessenger::SendDepartmentList(const TIdContext& AContext) {
  TDepartmentList list;
  auto rows = OpenDataSet(SQLSelectDepartments);
  for (; !rows->Eof(); rows->Next()) {
    list.Departments.push_back({rows->FieldByName("depName").AsString(),
                                rows->FieldByName("depDescription").AsString(),
                                rows->FieldByName("depAllowRegister").AsString() == "T"});
  }
  Queue(AContext, Build(list));
}

void TdmSrvMessenger::SendGroupList(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  TGroupList list;
  auto rows = OpenDataSet(SQLSelectUserGroups, {{"grpUserID", user->UserID}});
  for (; !rows->Eof(); rows->Next())
    list.Groups.push_back({rows->FieldByName("grpID").AsInteger(), rows->FieldByName("grpName").AsString()});
  Queue(AContext, Build(list));
}

void TdmSrvMessenger::SendContactList(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  TContactList list;
  auto rows = OpenDataSet(SQLSelectContactList, {{"cntUserID", user->UserID}});
  for (; !rows->Eof(); rows->Next()) {
    const std::string name = rows->FieldByName("usrUserName").AsString();
    std::string status = "OFFLINE", message;
    if (const auto contact = SessionByName(name)) {
      TContextsLock lock(*this);  // presence fields change under the context lock
      status = contact->User->Status;
      message = contact->User->StatusMessage;
    }
    const auto group = rows->FieldByName("cntGroupID");
    list.Contacts.push_back({name, rows->FieldByName("usrFirstName").AsString(),
                             rows->FieldByName("usrLastName").AsString(), rows->FieldByName("depName").AsString(),
                             group.IsNull() ? 0 : group.AsInteger(), rows->FieldByName("usrEMail").AsString(),
                             rows->FieldByName("usrBusinessTitle").AsString(), status, message});
  }
  Queue(AContext, Build(list));
}

// A stored item stays in the store until its text has been written to the client; the sender
// deletes it then (uSrvSenders.cpp). A disconnect or a crash before that leaves it for the
// next login. Stored items fill at most half the queue's limit; the rest is queued as the
// queue drains (RefillStored).
void TdmSrvMessenger::SendOfflineAnnouncements(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  if (!StoredRoom(AContext)) return;
  auto rows = OpenDataSet(SQLSelectOfflineAnnouncements, {{"anoContactID", user->UserID}});
  for (; !rows->Eof() && StoredRoom(AContext); rows->Next()) {
    QueueStored(AContext,
                BuildAnnouncement(rows->FieldByName("usrUserName").AsString(), rows->FieldByName("anoDate").AsDateTime(),
                                  true, rows->FieldByName("anoSubject").AsString(),
                                  rows->FieldByName("anoFontName").AsString(),
                                  rows->FieldByName("anoFontSize").AsInteger(),
                                  rows->FieldByName("anoFontColor").AsInteger(),
                                  rows->FieldByName("anoFontStyle").AsString(), rows->FieldByName("anoBody").AsString()),
                TStoredKind::Announcement, rows->FieldByName("anoID").AsInteger());
  }
}

void TdmSrvMessenger::SendOfflineMessages(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  if (!StoredRoom(AContext)) return;
  auto rows = OpenDataSet(SQLSelectOfflineMessages, {{"msoContactID", user->UserID}});
  for (; !rows->Eof() && StoredRoom(AContext); rows->Next()) {
    QueueStored(AContext,
                BuildMessage(rows->FieldByName("usrUserName").AsString(), rows->FieldByName("msoDate").AsDateTime(), true,
                             rows->FieldByName("msoFontName").AsString(), rows->FieldByName("msoFontSize").AsInteger(),
                             rows->FieldByName("msoFontColor").AsInteger(), rows->FieldByName("msoFontStyle").AsString(),
                             rows->FieldByName("msoBody").AsString()),
                TStoredKind::Message, rows->FieldByName("msoID").AsInteger());
  }
}

void TdmSrvMessenger::SendOfflineVoiceMessages(const TIdContext& AContext) {
  const auto user = UserOf(AContext);
  if (!StoredRoom(AContext)) return;
  auto rows = OpenDataSet(SQLSelectOfflineVoiceMessages, {{"vmoContactID", user->UserID}});
  for (; !rows->Eof() && StoredRoom(AContext); rows->Next()) {
    QueueStored(AContext,
                BuildVoiceMessage(rows->FieldByName("usrUserName").AsString(), rows->FieldByName("vmoDate").AsDateTime(),
                                  true, rows->FieldByName("vmoData").AsString()),
                TStoredKind::VoiceMessage, rows->FieldByName("vmoID").AsInteger());
  }
}
