#include "client/core/uXML.h"

namespace {

std::string RoomNameElement(const char* name, std::string_view roomName) {
  return TWireElement(name).Attr("roomname", roomName).Wire();
}

}  // namespace

// ---- Account and presence ----

std::string BuildRegisterRequest(std::string_view department, std::string_view userName, std::string_view password,
                                 std::string_view firstName, std::string_view lastName, std::string_view jobTitle,
                                 std::string_view email) {
  return TWireElement("register")
      .Attr("department", department)
      .Attr("username", userName)
      .Attr("password", password)
      .Attr("firstname", firstName)
      .Attr("lastname", lastName)
      .Attr("jobtitle", jobTitle)
      .Attr("email", email)
      .Wire();
}

std::string BuildLoginRequest(std::string_view userName, std::string_view password, std::string_view status,
                              std::string_view message) {
  return TWireElement("login")
      .Attr("username", userName)
      .Attr("password", password)
      .Attr("status", status)
      .Attr("message", message)
      .Wire();
}

std::string BuildStatusRequest(std::string_view status, std::string_view message) {
  return TWireElement("status").Attr("status", status).Attr("message", message).Wire();
}

std::string BuildChangePasswordRequest(std::string_view oldPassword, std::string_view newPassword) {
  return TWireElement("changepassword").Attr("oldpassword", oldPassword).Attr("newpassword", newPassword).Wire();
}

// ---- Messages ----

std::string BuildMessageRequest(std::string_view userName, std::string_view fontName, int32_t fontSize,
                                int32_t fontColor, std::string_view fontStyle, std::string_view body) {
  return TWireElement("message")
      .Attr("username", userName)
      .Child(FontTextElement(fontName, fontSize, fontColor, fontStyle, body))
      .Wire();
}

std::string BuildAnnouncementRequest(std::string_view receivers, bool justOnline, std::string_view subject,
                                     std::string_view fontName, int32_t fontSize, int32_t fontColor,
                                     std::string_view fontStyle, std::string_view body) {
  return TWireElement("announcement")
      .Attr("receivers", receivers)
      .Attr("justonline", justOnline)
      .Attr("subject", subject)
      .Child(FontTextElement(fontName, fontSize, fontColor, fontStyle, body))
      .Wire();
}

std::string BuildVoiceMessageRequest(std::string_view userName, std::string_view voiceData) {
  return TWireElement("voicemessage").Attr("username", userName).Child("voicedata", voiceData).Wire();
}

// ---- Contacts, profile, search, reminders ----

std::string BuildAddContactRequest(std::string_view userName) { return UserNameElement("addcontact", userName); }

std::string BuildRemoveContactRequest(std::string_view userName) {
  return UserNameElement("removecontact", userName);
}

std::string BuildGetUserProfileRequest(std::string_view userName) {
  return UserNameElement("getuserprofile", userName);
}

std::string BuildUpdateMyProfileRequest(const TProfileFields& p) {
  return TWireElement("updatemyprofile")
      .Attr("firstname", p.FirstName)
      .Attr("lastname", p.LastName)
      .Attr("email", p.Email)
      .Attr("gender", p.Gender)
      .Attr("birthday", p.BirthDay)
      .Attr("birthmonth", p.BirthMonth)
      .Attr("birthyear", p.BirthYear)
      .Attr("baddress", p.BusinessAddress)
      .Attr("bcity", p.BusinessCity)
      .Attr("bstate", p.BusinessState)
      .Attr("bcompany", p.BusinessCompany)
      .Attr("btitle", p.BusinessTitle)
      .Attr("bphone", p.BusinessPhone)
      .Attr("bfax", p.BusinessFax)
      .Attr("bmobile", p.BusinessMobile)
      .Attr("bweb", p.BusinessWeb)
      .Attr("paddress", p.PersonalAddress)
      .Attr("pcity", p.PersonalCity)
      .Attr("pstate", p.PersonalState)
      .Attr("pphone", p.PersonalPhone)
      .Attr("pfax", p.PersonalFax)
      .Attr("pmobile", p.PersonalMobile)
      .Attr("pweb", p.PersonalWeb)
      .Attr("notes", p.Notes)
      .Wire();
}

std::string BuildSearchRequest(std::string_view userName, std::string_view firstName, std::string_view lastName,
                               std::string_view department, std::string_view jobTitle, std::string_view email) {
  return TWireElement("search")
      .Attr("username", userName)
      .Attr("firstname", firstName)
      .Attr("lastname", lastName)
      .Attr("department", department)
      .Attr("jobtitle", jobTitle)
      .Attr("email", email)
      .Wire();
}

std::string BuildAddReminderRequest(TDateTime dateTime, std::string_view text) {
  return TWireElement("addreminder").Attr("datetime", DateTimeToStampText(dateTime)).Attr("text", text).Wire();
}

std::string BuildDeleteReminderRequest(int32_t id) { return TWireElement("deletereminder").Attr("id", id).Wire(); }

// ---- Conference rooms ----

std::string BuildCreateRoomRequest(std::string_view roomName, std::string_view roomTitle, bool roomVisible) {
  return TWireElement("createroom")
      .Attr("roomname", roomName)
      .Attr("roomtitle", roomTitle)
      .Attr("roomvisible", roomVisible)
      .Wire();
}

std::string BuildJoinRoomRequest(std::string_view roomName) { return RoomNameElement("joinroom", roomName); }

std::string BuildLeaveRoomRequest(std::string_view roomName) { return RoomNameElement("leaveroom", roomName); }

std::string BuildInviteToRoomRequest(std::string_view roomName, std::string_view receivers) {
  return TWireElement("invitetoroom").Attr("roomname", roomName).Attr("receivers", receivers).Wire();
}

std::string BuildRoomMessageRequest(std::string_view roomName, std::string_view body) {
  return TWireElement("roommessage").Attr("roomname", roomName).Attr("body", body).Wire();
}

// ---- Pictures and groups ----

std::string BuildGetPictureRequest(std::string_view userName) { return UserNameElement("getpicture", userName); }

std::string BuildUpdatePictureRequest(bool deletePicture, std::string_view pictureData) {
  return TWireElement("updatepicture").Attr("delete", deletePicture).Child("picturedata", pictureData).Wire();
}

std::string BuildCreateGroupRequest(std::string_view groupName) {
  return TWireElement("creategroup").Attr("groupname", groupName).Wire();
}

std::string BuildDeleteGroupRequest(int32_t groupId) {
  return TWireElement("deletegroup").Attr("groupid", groupId).Wire();
}

std::string BuildRenameGroupRequest(int32_t groupId, std::string_view newGroupName) {
  return TWireElement("renamegroup").Attr("groupid", groupId).Attr("newgroupname", newGroupName).Wire();
}

std::string BuildSetGroupRequest(std::string_view userName, int32_t groupId) {
  return TWireElement("setgroup").Attr("username", userName).Attr("groupid", groupId).Wire();
}

// ---- Peer sessions ----

std::string BuildFileRequest(std::string_view sessionId, std::string_view userName, std::string_view fileName,
                             std::string_view fileSize) {
  return TWireElement("file")
      .Attr("sessionid", sessionId)
      .Attr("username", userName)
      .Attr("filename", fileName)
      .Attr("filesize", fileSize)
      .Wire();
}

std::string BuildAcceptFileRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                   std::string_view port) {
  return AcceptElement("acceptfile", sessionId, userName, ip, port);
}

std::string BuildRejectFileRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectfile", sessionId, userName);
}

std::string BuildRDSRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rds", sessionId, userName);
}

std::string BuildAcceptRDSRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                  std::string_view port) {
  return AcceptElement("acceptRDS", sessionId, userName, ip, port);
}

std::string BuildRejectRDSRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectRDS", sessionId, userName);
}

std::string BuildWebcamRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("webcam", sessionId, userName);
}

std::string BuildAcceptWebcamRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                     std::string_view port) {
  return AcceptElement("acceptWebcam", sessionId, userName, ip, port);
}

std::string BuildRejectWebcamRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectWebcam", sessionId, userName);
}

std::string BuildVoiceChatRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("voicechat", sessionId, userName);
}

std::string BuildAcceptVoiceChatRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                        std::string_view port) {
  return AcceptElement("acceptvoicechat", sessionId, userName, ip, port);
}

std::string BuildRejectVoiceChatRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectvoicechat", sessionId, userName);
}

std::string BuildScreenShotRequest(std::string_view sessionId, std::string_view userName) {
  return SessionElement("screenshot", sessionId, userName);
}

std::string BuildAcceptScreenShotRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                         std::string_view port) {
  return AcceptElement("acceptscreenshot", sessionId, userName, ip, port);
}

// ---- Gateway ----

std::string BuildUseGatewayRequest(std::string_view userName, bool secure, std::string_view sessionId,
                                   std::string_view content) {
  return TWireElement("useGateway")
      .Attr("username", userName)
      .Attr("secure", secure)
      .Attr("sessionid", sessionId)
      .Attr("content", content)
      .Wire();
}

std::string BuildCreateGatewayRequest(std::string_view sessionId) {
  return TWireElement("createGateway").Attr("sessionid", sessionId).Wire();
}

std::string BuildJoinGatewayRequest(std::string_view sessionId) {
  return TWireElement("joinGateway").Attr("sessionid", sessionId).Wire();
}
