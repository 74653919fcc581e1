#include "server/messaging/uXML.h"

namespace {

// Shared head of "message", "announcement" and "voicemessage": sender, time, offline flag.
TWireElement Delivery(const char* name, std::string_view userName, TDateTime dateTime, bool offline) {
  return std::move(TWireElement(name)
                       .Attr("username", userName)
                       .Attr("datetime", DateTimeToStampText(dateTime))
                       .Attr("offline", offline));
}

std::string ReasonElement(const char* name, std::string_view reason) {
  return TWireElement(name).Attr("reason", reason).Wire();
}

std::string RoomUserElement(const char* name, std::string_view roomName, std::string_view userName) {
  return TWireElement(name).Attr("roomname", roomName).Attr("username", userName).Wire();
}

}  // namespace

std::string BuildServerInfo(const TServerInfoSettings& info) {
  return TWireElement("VarnoltEnterpriseMessenger")
      .Attr("version", info.Version)
      .Attr("protocolVersion", info.ProtocolVersion)
      .Attr("secureMessengerEnabled", info.SecureMessengerEnabled)
      .Attr("secureMessengerPort", info.SecureMessengerPort)
      .Attr("secureMessengerRequired", info.SecureMessengerRequired)
      .Attr("gatewayEnabled", info.GatewayEnabled)
      .Attr("gatewayPort", info.GatewayPort)
      .Attr("secureGatewayEnabled", info.SecureGatewayEnabled)
      .Attr("secureGatewayPort", info.SecureGatewayPort)
      .Attr("secureGatewayRequired", info.SecureGatewayRequired)
      .Wire();
}

// ---- Login and registration ----

std::string BuildLoginOk(std::string_view userName, std::string_view department, std::string_view firstName,
                         std::string_view lastName, std::string_view email, std::string_view jobTitle) {
  return TWireElement("loginok")
      .Attr("username", userName)
      .Attr("department", department)
      .Attr("firstname", firstName)
      .Attr("lastname", lastName)
      .Attr("email", email)
      .Attr("jobtitle", jobTitle)
      .Wire();
}

std::string BuildLoginFailed(std::string_view reason) { return ReasonElement("loginfailed", reason); }

std::string BuildRegisterOk(std::string_view userName) { return UserNameElement("registerok", userName); }

std::string BuildRegisterFailed(std::string_view reason) { return ReasonElement("registerfailed", reason); }

// ---- Contacts and presence ----

std::string BuildAddContact(std::string_view userName, std::string_view department, std::string_view jobTitle,
                            std::string_view firstName, std::string_view lastName, std::string_view email,
                            std::string_view groupId, std::string_view status) {
  return TWireElement("addcontact")
      .Attr("username", userName)
      .Attr("department", department)
      .Attr("jobtitle", jobTitle)
      .Attr("firstname", firstName)
      .Attr("lastname", lastName)
      .Attr("email", email)
      .Attr("groupid", groupId)
      .Attr("status", status)
      .Wire();
}

std::string BuildRemoveContact(std::string_view userName) { return UserNameElement("removecontact", userName); }

std::string BuildUpdateContact(std::string_view userName, std::string_view firstName, std::string_view lastName,
                               std::string_view email, std::string_view jobTitle) {
  return TWireElement("updatecontact")
      .Attr("username", userName)
      .Attr("firstname", firstName)
      .Attr("lastname", lastName)
      .Attr("email", email)
      .Attr("jobtitle", jobTitle)
      .Wire();
}

std::string BuildStatus(std::string_view userName, std::string_view status, std::string_view message) {
  return TWireElement("status").Attr("username", userName).Attr("status", status).Attr("message", message).Wire();
}

// ---- Pictures and notices ----

std::string BuildPicture(std::string_view userName, bool blank, std::string_view pictureData) {
  return TWireElement("picture").Attr("username", userName).Attr("blank", blank).Child("picturedata", pictureData).Wire();
}

std::string BuildPictureUpdated(std::string_view userName) { return UserNameElement("pictureupdated", userName); }

std::string BuildNotification(std::string_view type, std::string_view message) {
  return TWireElement("notification").Attr("type", type).Attr("message", message).Wire();
}

// ---- Messages ----

std::string BuildMessage(std::string_view userName, TDateTime dateTime, bool offline, std::string_view fontName,
                         int32_t fontSize, int32_t fontColor, std::string_view fontStyle, std::string_view body) {
  return Delivery("message", userName, dateTime, offline)
      .Child(FontTextElement(fontName, fontSize, fontColor, fontStyle, body))
      .Wire();
}

std::string BuildAnnouncement(std::string_view userName, TDateTime dateTime, bool offline, std::string_view subject,
                              std::string_view fontName, int32_t fontSize, int32_t fontColor,
                              std::string_view fontStyle, std::string_view body) {
  return Delivery("announcement", userName, dateTime, offline)
      .Attr("subject", subject)
      .Child(FontTextElement(fontName, fontSize, fontColor, fontStyle, body))
      .Wire();
}

std::string BuildVoiceMessage(std::string_view userName, TDateTime dateTime, bool offline,
                              std::string_view voiceData) {
  return Delivery("voicemessage", userName, dateTime, offline).Child("voicedata", voiceData).Wire();
}

// ---- Reminders ----

std::string BuildReminder(TDateTime dateTime, std::string_view text) {
  return TWireElement("reminder").Attr("datetime", DateTimeToStampText(dateTime)).Attr("text", text).Wire();
}

std::string BuildAddReminder(int32_t id, TDateTime dateTime, std::string_view text) {
  return TWireElement("addreminder")
      .Attr("id", id)
      .Attr("datetime", DateTimeToStampText(dateTime))
      .Attr("text", text)
      .Wire();
}

std::string BuildDeleteReminder(int32_t id) { return TWireElement("deletereminder").Attr("id", id).Wire(); }

// ---- Peer sessions ----

std::string BuildFile(std::string_view sessionId, std::string_view userName, std::string_view fileName,
                      std::string_view fileSize) {
  return TWireElement("file")
      .Attr("sessionid", sessionId)
      .Attr("username", userName)
      .Attr("filename", fileName)
      .Attr("filesize", fileSize)
      .Wire();
}

std::string BuildAcceptFile(std::string_view sessionId, std::string_view userName, std::string_view ip,
                            std::string_view port) {
  return AcceptElement("acceptfile", sessionId, userName, ip, port);
}

std::string BuildRejectFile(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectfile", sessionId, userName);
}

std::string BuildRDS(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rds", sessionId, userName);
}

std::string BuildAcceptRDS(std::string_view sessionId, std::string_view userName, std::string_view ip,
                           std::string_view port) {
  return AcceptElement("acceptRDS", sessionId, userName, ip, port);
}

std::string BuildRejectRDS(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectRDS", sessionId, userName);
}

std::string BuildWebcam(std::string_view sessionId, std::string_view userName) {
  return SessionElement("webcam", sessionId, userName);
}

std::string BuildAcceptWebcam(std::string_view sessionId, std::string_view userName, std::string_view ip,
                              std::string_view port) {
  return AcceptElement("acceptWebcam", sessionId, userName, ip, port);
}

std::string BuildRejectWebcam(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectWebcam", sessionId, userName);
}

std::string BuildVoiceChat(std::string_view sessionId, std::string_view userName) {
  return SessionElement("voicechat", sessionId, userName);
}

std::string BuildAcceptVoiceChat(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                 std::string_view port) {
  return AcceptElement("acceptvoicechat", sessionId, userName, ip, port);
}

std::string BuildRejectVoiceChat(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectvoicechat", sessionId, userName);
}

std::string BuildScreenshot(std::string_view sessionId, std::string_view userName) {
  return SessionElement("screenshot", sessionId, userName);
}

std::string BuildAcceptScreenshot(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                  std::string_view port) {
  return AcceptElement("acceptscreenshot", sessionId, userName, ip, port);
}

std::string BuildRejectScreenshot(std::string_view sessionId, std::string_view userName) {
  return SessionElement("rejectscreenshot", sessionId, userName);
}

std::string BuildUseGateway(std::string_view userName, bool secure, std::string_view sessionId,
                            std::string_view content) {
  return TWireElement("useGateway")
      .Attr("username", userName)
      .Attr("secure", secure)
      .Attr("sessionid", sessionId)
      .Attr("content", content)
      .Wire();
}

// ---- Search ----

std::string BuildSearchResult(std::string_view status, std::string_view userName, std::string_view firstName,
                              std::string_view lastName, std::string_view department, std::string_view jobTitle,
                              std::string_view email) {
  return TWireElement("searchresult")
      .Attr("status", status)
      .Attr("username", userName)
      .Attr("firstname", firstName)
      .Attr("lastname", lastName)
      .Attr("department", department)
      .Attr("jobtitle", jobTitle)
      .Attr("email", email)
      .Wire();
}

std::string BuildFinishSearch(int32_t count) { return TWireElement("finishsearch").Attr("count", count).Wire(); }

// ---- Conference rooms ----

std::string BuildJoinRoom(std::string_view roomName, std::string_view userName, std::string_view department,
                          std::string_view jobTitle, std::string_view firstName, std::string_view lastName,
                          std::string_view email, std::string_view status) {
  return TWireElement("joinroom")
      .Attr("roomname", roomName)
      .Attr("username", userName)
      .Attr("department", department)
      .Attr("jobtitle", jobTitle)
      .Attr("firstname", firstName)
      .Attr("lastname", lastName)
      .Attr("email", email)
      .Attr("status", status)
      .Wire();
}

std::string BuildLeaveRoom(std::string_view roomName, std::string_view userName) {
  return RoomUserElement("leaveroom", roomName, userName);
}

std::string BuildRoomMessage(std::string_view roomName, std::string_view userName, std::string_view body) {
  return TWireElement("roommessage").Attr("roomname", roomName).Attr("username", userName).Attr("body", body).Wire();
}

std::string BuildInviteToRoom(std::string_view roomName, std::string_view userName) {
  return RoomUserElement("invitetoroom", roomName, userName);
}

// ---- Groups ----

std::string BuildCreateGroup(std::string_view groupName, int32_t groupId) {
  return TWireElement("creategroup").Attr("groupname", groupName).Attr("groupid", groupId).Wire();
}

std::string BuildDeleteGroup(int32_t groupId) { return TWireElement("deletegroup").Attr("groupid", groupId).Wire(); }

std::string BuildRenameGroup(int32_t groupId, std::string_view newGroupName) {
  return TWireElement("renamegroup").Attr("groupid", groupId).Attr("newgroupname", newGroupName).Wire();
}

std::string BuildSetGroup(std::string_view userName, int32_t groupId) {
  return TWireElement("setgroup").Attr("username", userName).Attr("groupid", groupId).Wire();
}
