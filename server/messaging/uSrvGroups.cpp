// Contact groups, display pictures and password change.
#include <algorithm>

#include "server/base/uConfiguration.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

namespace {

// Widths of the columns these requests write.
constexpr size_t MaxGroupName = 250;
// Compared with CharacterCount of the new password, so it limits characters, not bytes.
constexpr size_t MaxPasswordLength = 100;

// True only if a group with this id exists and belongs to this user; this check gates delete,
// rename and set-group.
bool IsOwnGroup(int32_t groupID, int32_t userID) {
  auto row = OpenDataSet(SQLSelectUserGroup, {{"grpID", groupID}, {"grpUserID", userID}});
  return !row->Eof();
}

}  // namespace

// ---- Password ----

void TdmSrvMessenger::HandleChangePasswordRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TChangePasswordRequest request = Read<TChangePasswordRequest>(ARequest);
  const std::string& oldPassword = request.OldPassword;
  const std::string& newPassword = request.NewPassword;
  auto warn = [&](const std::string& text) { Queue(AContext, BuildNotification("warning", text)); };

  const int minimum = Configuration->MinimumPasswordLength;
  const size_t length = CharacterCount(newPassword);
  // A negative minimum in the configuration counts as 0. With a minimum of 6, "abc" (3 characters)
  // gets the warning.
  if (length < static_cast<size_t>(std::max(minimum, 0)))
    return warn("Password length must be at least " + std::to_string(minimum) + " characters.");
  // Longer than the column holds: the update would fail and end the connection.
  if (length > MaxPasswordLength)
    return warn("Password length must be at most " + std::to_string(MaxPasswordLength) + " characters.");

  auto row = OpenDataSet(SQLSelectUserByName, {{"usrUserName", user->UserName}});
  // The session's own name has no row: nothing is changed and nothing is answered.
  if (row->Eof()) return;
  // Accounts whose LDAP flag is "T" cannot change their password here.
  if (row->FieldByName("usrLDAPAuthentication").AsString() == "T")
    return warn("Access denied. Please ask your Administrator how to change your password.");
  // Compared with the stored value exactly as read.
  if (row->FieldByName("usrPassword").AsString() != oldPassword) return warn("Old password does not match.");
  const int32_t userID = row->FieldByName("usrID").AsInteger();
  FreeDataSet(row);

  // The update is keyed by the id read above, not by the name.
  WriteSQL(SQLUpdatePassword, {{"usrPassword", newPassword}, {"usrID", userID}});
  Queue(AContext, BuildNotification("information", "Your password successfully changed."));
}

// ---- Pictures ----

void TdmSrvMessenger::HandleUpdatePictureRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const TUpdatePictureRequest request = Read<TUpdatePictureRequest>(ARequest);
  const bool remove = request.Delete;
  const std::string& picture = request.PictureData;
  // Base64 is plain ASCII, so its bytes are its characters.
  if (picture.size() > MaxPictureSize) return;
  const auto user = UserOf(AContext);

  // Removal deletes the stored row and clears the in-memory picture; the size check above has
  // already passed.
  if (remove) {
    ExecuteSQL(SQLDeletePicture, {{"picUserID", user->UserID}});
    TContextsLock lock(*this);
    user->SetPicture(std::nullopt);
  } else {
    // Whether a row exists decides between update and insert.
    auto row = OpenDataSet(SQLSelectPicture, {{"picUserID", user->UserID}});
    const bool exists = !row->Eof();
    FreeDataSet(row);
    ExecuteSQL(exists ? SQLUpdatePicture : SQLInsertPicture, {{"picUserID", user->UserID}, {"picData", picture}});
    // Other connections read it to answer "getpicture".
    TContextsLock lock(*this);
    user->SetPicture(picture);
  }
  // Contacts are notified after both a removal and an update.
  NotifyContacts(AContext, true, BuildPictureUpdated(user->UserName));
}

void TdmSrvMessenger::HandleGetPictureRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const std::string userName = Read<TGetPictureRequest>(ARequest).UserName;

  // An unknown name gets no answer at all.
  auto row = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", userName}});
  if (row->Eof()) return;
  const int32_t userID = row->FieldByName("usrID").AsInteger();
  FreeDataSet(row);

  std::optional<std::string> answer;
  {
    TContextsLock lock(*this);
    // A connected owner's in-memory picture is used first, read under the context lock; the
    // true-and-empty form is sent when that user has none.
    if (const auto owner = UserOf(FindContextByUserName(userName))) {
      answer = owner->Picture ? BuildPicture(userName, false, *owner->Picture) : BuildPicture(userName, true, "");
    }
  }
  // An owner who is not connected is answered from the stored row, or with the same empty form
  // when no row exists.
  if (!answer) {
    auto pic = OpenDataSet(SQLSelectPicture, {{"picUserID", userID}});
    answer = pic->Eof() ? BuildPicture(userName, true, "")
                        : BuildPicture(userName, false, pic->FieldByName("picData").AsString());
  }
  Queue(AContext, std::move(*answer));
}

// ---- Groups ----

void TdmSrvMessenger::HandleCreateGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  // The name is cut to the column width but not trimmed.
  const std::string name = LimitText(Read<TCreateGroupRequest>(ARequest).GroupName, MaxGroupName);
  // The id is taken before the insert, so that the answer can carry it.
  const int32_t id = ExecuteProcedure(SQLProcGroupsID);
  ExecuteSQL(SQLInsertGroup, {{"grpID", id}, {"grpUserID", user->UserID}, {"grpName", name}});
  Queue(AContext, BuildCreateGroup(name, id));
}

void TdmSrvMessenger::HandleDeleteGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const int32_t id = Read<TDeleteGroup>(ARequest).GroupID;
  const auto user = UserOf(AContext);
  // Another user's group, or one that is gone: nothing to do and nothing to answer.
  if (!IsOwnGroup(id, user->UserID)) return;
  // Contacts first: should the second statement fail, no contact is left in a group that
  // no longer exists.
  ExecuteSQL(SQLClearUserContactGroup, {{"cntGroupID", id}, {"cntUserID", user->UserID}});
  ExecuteSQL(SQLDeleteUserGroup, {{"grpID", id}, {"grpUserID", user->UserID}});
  // Answered only when the group was the requester's own.
  Queue(AContext, BuildDeleteGroup(id));
}

void TdmSrvMessenger::HandleRenameGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const TRenameGroup request = Read<TRenameGroup>(ARequest);
  const int32_t id = request.GroupID;
  const auto user = UserOf(AContext);
  // A group that is missing or belongs to someone else is ignored silently.
  if (!IsOwnGroup(id, user->UserID)) return;
  // Shortened to the column width, as on creation.
  const std::string name = LimitText(request.NewGroupName, MaxGroupName);
  ExecuteSQL(SQLRenameUserGroup, {{"grpName", name}, {"grpID", id}, {"grpUserID", user->UserID}});
  Queue(AContext, BuildRenameGroup(id, name));
}

void TdmSrvMessenger::HandleSetGroupRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const TSetGroup request = Read<TSetGroup>(ARequest);
  const int32_t id = request.GroupID;
  const std::string& userName = request.UserName;
  const auto user = UserOf(AContext);


  auto row = OpenDataSet(SQLSelectUserByName, {{"usrUserName", userName}});
  // An unknown contact name gets no answer.
  if (row->Eof()) return;
  const int32_t contactID = row->FieldByName("usrID").AsInteger();
  FreeDataSet(row);
  // Group 0 is "no group"; any other must be one of the requester's own.
  if (id != 0 && !IsOwnGroup(id, user->UserID)) return;

  ExecuteSQL(SQLSetContactGroup, {{"cntGroupID", id}, {"cntUserID", user->UserID}, {"cntContactID", contactID}});
  // The answer echoes the requested name and group id.
  Queue(AContext, BuildSetGroup(userName, id));
}
