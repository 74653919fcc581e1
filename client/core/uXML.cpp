#include "client/core/uXML.h"

// ---- Account and presence ----

std::string BuildRegisterRequest(std::string_view department, std::string_view userName, std::string_view password,
                                 std::string_view firstName, std::string_view lastName, std::string_view jobTitle,
                                 std::string_view email) {
  return Build(TRegisterRequest{std::string(department), std::string(userName), std::string(password),
                                std::string(firstName), std::string(lastName), std::string(jobTitle),
                                std::string(email)});
}

std::string BuildLoginRequest(std::string_view userName, std::string_view password, std::string_view status,
                              std::string_view message) {
  return Build(TLoginRequest{std::string(userName), std::string(password), std::string(status), std::string(message)});
}

std::string BuildStatusRequest(std::string_view status, std::string_view message) {
  return Build(TStatusRequest{std::string(status), std::string(message)});
}

std::string BuildChangePasswordRequest(std::string_view oldPassword, std::string_view newPassword) {
  return Build(TChangePasswordRequest{std::string(oldPassword), std::string(newPassword)});
}

// ---- Messages ----

namespace {
TFontText Font(std::string_view fontName, int32_t fontSize, int32_t fontColor, std::string_view fontStyle,
               std::string_view body) {
  return {std::string(fontName), fontSize, fontColor, std::string(fontStyle), std::string(body)};
}
}  // namespace

std::string BuildMessageRequest(std::string_view userName, std::string_view fontName, int32_t fontSize,
                                int32_t fontColor, std::string_view fontStyle, std::string_view body) {
  return Build(TMessageRequest{std::string(userName), Font(fontName, fontSize, fontColor, fontStyle, body)});
}

std::string BuildAnnouncementRequest(std::string_view receivers, bool justOnline, std::string_view subject,
                                     std::string_view fontName, int32_t fontSize, int32_t fontColor,
                                     std::string_view fontStyle, std::string_view body) {
  return Build(TAnnouncementRequest{std::string(receivers), justOnline, std::string(subject),
                                    Font(fontName, fontSize, fontColor, fontStyle, body)});
}

std::string BuildVoiceMessageRequest(std::string_view userName, std::string_view voiceData) {
  return Build(TVoiceMessageRequest{std::string(userName), std::string(voiceData)});
}

// ---- Contacts, profile, search, reminders ----

std::string BuildAddContactRequest(std::string_view userName) {
  return Build(TAddContactRequest{std::string(userName)});
}

std::string BuildRemoveContactRequest(std::string_view userName) {
  return Build(TRemoveContact{std::string(userName)});
}

std::string BuildGetUserProfileRequest(std::string_view userName) {
  return Build(TGetUserProfileRequest{std::string(userName)});
}

std::string BuildUpdateMyProfileRequest(const TProfileFields& profile) {
  return Build(TUpdateMyProfileRequest{profile});
}

std::string BuildSearchRequest(std::string_view userName, std::string_view firstName, std::string_view lastName,
                               std::string_view department, std::string_view jobTitle, std::string_view email) {
  return Build(TSearchRequest{std::string(userName), std::string(firstName), std::string(lastName),
                              std::string(department), std::string(jobTitle), std::string(email)});
}

std::string BuildAddReminderRequest(TDateTime dateTime, std::string_view text) {
  return Build(TAddReminderRequest{dateTime, std::string(text)});
}

std::string BuildDeleteReminderRequest(int32_t id) { return Build(TDeleteReminder{id}); }

// ---- Conference rooms ----

std::string BuildCreateRoomRequest(std::string_view roomName, std::string_view roomTitle, bool roomVisible) {
  return Build(TCreateRoomRequest{std::string(roomName), std::string(roomTitle), roomVisible});
}

std::string BuildJoinRoomRequest(std::string_view roomName) { return Build(TJoinRoomRequest{std::string(roomName)}); }

std::string BuildLeaveRoomRequest(std::string_view roomName) {
  return Build(TLeaveRoomRequest{std::string(roomName)});
}

std::string BuildInviteToRoomRequest(std::string_view roomName, std::string_view receivers) {
  return Build(TInviteToRoomRequest{std::string(roomName), std::string(receivers)});
}

std::string BuildRoomMessageRequest(std::string_view roomName, std::string_view body) {
  return Build(TRoomMessageRequest{std::string(roomName), std::string(body)});
}

// ---- Pictures and groups ----

std::string BuildGetPictureRequest(std::string_view userName) {
  return Build(TGetPictureRequest{std::string(userName)});
}

std::string BuildUpdatePictureRequest(bool deletePicture, std::string_view pictureData) {
  return Build(TUpdatePictureRequest{deletePicture, std::string(pictureData)});
}

std::string BuildCreateGroupRequest(std::string_view groupName) {
  return Build(TCreateGroupRequest{std::string(groupName)});
}

std::string BuildDeleteGroupRequest(int32_t groupId) { return Build(TDeleteGroup{groupId}); }

std::string BuildRenameGroupRequest(int32_t groupId, std::string_view newGroupName) {
  return Build(TRenameGroup{groupId, std::string(newGroupName)});
}

std::string BuildSetGroupRequest(std::string_view userName, int32_t groupId) {
  return Build(TSetGroup{std::string(userName), groupId});
}

// ---- Peer sessions ----

std::string BuildFileRequest(std::string_view sessionId, std::string_view userName, std::string_view fileName,
                             std::string_view fileSize) {
  return Build(TFile{std::string(sessionId), std::string(userName), std::string(fileName), std::string(fileSize)});
}

std::string BuildAcceptFileRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                   std::string_view port) {
  return BuildAccept<TAcceptFile>(sessionId, userName, ip, port);
}

std::string BuildRejectFileRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TRejectFile>(sessionId, userName);
}

std::string BuildRDSRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TRDS>(sessionId, userName);
}

std::string BuildAcceptRDSRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                  std::string_view port) {
  return BuildAccept<TAcceptRDS>(sessionId, userName, ip, port);
}

std::string BuildRejectRDSRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TRejectRDS>(sessionId, userName);
}

std::string BuildWebcamRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TWebcam>(sessionId, userName);
}

std::string BuildAcceptWebcamRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                     std::string_view port) {
  return BuildAccept<TAcceptWebcam>(sessionId, userName, ip, port);
}

std::string BuildRejectWebcamRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TRejectWebcam>(sessionId, userName);
}

std::string BuildVoiceChatRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TVoiceChat>(sessionId, userName);
}

std::string BuildAcceptVoiceChatRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                        std::string_view port) {
  return BuildAccept<TAcceptVoiceChat>(sessionId, userName, ip, port);
}

std::string BuildRejectVoiceChatRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TRejectVoiceChat>(sessionId, userName);
}

std::string BuildScreenShotRequest(std::string_view sessionId, std::string_view userName) {
  return BuildSession<TScreenshot>(sessionId, userName);
}

std::string BuildAcceptScreenShotRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                         std::string_view port) {
  return BuildAccept<TAcceptScreenshot>(sessionId, userName, ip, port);
}

// ---- Gateway ----

std::string BuildUseGatewayRequest(std::string_view userName, bool secure, std::string_view sessionId,
                                   std::string_view content) {
  return Build(TUseGateway{std::string(userName), secure, std::string(sessionId), std::string(content)});
}

std::string BuildCreateGatewayRequest(std::string_view sessionId) {
  return Build(TCreateGatewayRequest{std::string(sessionId)});
}

std::string BuildJoinGatewayRequest(std::string_view sessionId) {
  return Build(TJoinGatewayRequest{std::string(sessionId)});
}
