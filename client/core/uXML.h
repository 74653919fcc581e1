// Builders of every request the client writes as an XML element: the messenger requests,
// the first element of a peer connection and the two elements that open a gateway session.
// Each returns the complete wire text (CR LF line ends, one closing NUL); builders keep no
// state, validate nothing and send nothing. The shapes and their readers are in
// common/uProtocol.h; these are the names the client's code calls. "ping", "getdepartmentlist", "getrooms" and
// "CANCELSEARCH" carry no fields and are made with MakeXMLElement(name, "").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/uHelper.h"
#include "common/uProtocol.h"

// ---- Account and presence ----

std::string BuildRegisterRequest(std::string_view department, std::string_view userName, std::string_view password,
                                 std::string_view firstName, std::string_view lastName, std::string_view jobTitle,
                                 std::string_view email);
std::string BuildLoginRequest(std::string_view userName, std::string_view password, std::string_view status,
                              std::string_view message);
std::string BuildStatusRequest(std::string_view status, std::string_view message);
std::string BuildChangePasswordRequest(std::string_view oldPassword, std::string_view newPassword);

// ---- Messages ----

// FontStyle holds the letters "B", "I", "U" of the sender's font; Body goes into the "body"
// child of the "text" child.
std::string BuildMessageRequest(std::string_view userName, std::string_view fontName, int32_t fontSize,
                                int32_t fontColor, std::string_view fontStyle, std::string_view body);
std::string BuildAnnouncementRequest(std::string_view receivers, bool justOnline, std::string_view subject,
                                     std::string_view fontName, int32_t fontSize, int32_t fontColor,
                                     std::string_view fontStyle, std::string_view body);
// VoiceData is already Base64 text.
std::string BuildVoiceMessageRequest(std::string_view userName, std::string_view voiceData);

// ---- Contacts, profile, search, reminders ----

std::string BuildAddContactRequest(std::string_view userName);
std::string BuildRemoveContactRequest(std::string_view userName);
std::string BuildGetUserProfileRequest(std::string_view userName);

// TProfileFields: common/uProtocolContacts.h.
std::string BuildUpdateMyProfileRequest(const TProfileFields& profile);

std::string BuildSearchRequest(std::string_view userName, std::string_view firstName, std::string_view lastName,
                               std::string_view department, std::string_view jobTitle, std::string_view email);
std::string BuildAddReminderRequest(TDateTime dateTime, std::string_view text);
std::string BuildDeleteReminderRequest(int32_t id);

// ---- Conference rooms ----

std::string BuildCreateRoomRequest(std::string_view roomName, std::string_view roomTitle, bool roomVisible);
std::string BuildJoinRoomRequest(std::string_view roomName);
std::string BuildLeaveRoomRequest(std::string_view roomName);
std::string BuildInviteToRoomRequest(std::string_view roomName, std::string_view receivers);
// The body travels as an attribute, not as a child element.
std::string BuildRoomMessageRequest(std::string_view roomName, std::string_view body);

// ---- Pictures and groups ----

std::string BuildGetPictureRequest(std::string_view userName);
// PictureData is Base64 text of the JPEG; empty when the picture is to be removed.
std::string BuildUpdatePictureRequest(bool deletePicture, std::string_view pictureData);
std::string BuildCreateGroupRequest(std::string_view groupName);
std::string BuildDeleteGroupRequest(int32_t groupId);
std::string BuildRenameGroupRequest(int32_t groupId, std::string_view newGroupName);
std::string BuildSetGroupRequest(std::string_view userName, int32_t groupId);

// ---- Peer sessions ----
// Offers name the receiver; on a peer or gateway connection the same elements are the first
// element and name the sender. Accepts carry the local address of the messenger connection and
// the peer listener's port.

std::string BuildFileRequest(std::string_view sessionId, std::string_view userName, std::string_view fileName,
                             std::string_view fileSize);
std::string BuildAcceptFileRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                   std::string_view port);
std::string BuildRejectFileRequest(std::string_view sessionId, std::string_view userName);

std::string BuildRDSRequest(std::string_view sessionId, std::string_view userName);
std::string BuildAcceptRDSRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                  std::string_view port);
std::string BuildRejectRDSRequest(std::string_view sessionId, std::string_view userName);

std::string BuildWebcamRequest(std::string_view sessionId, std::string_view userName);
std::string BuildAcceptWebcamRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                     std::string_view port);
std::string BuildRejectWebcamRequest(std::string_view sessionId, std::string_view userName);

std::string BuildVoiceChatRequest(std::string_view sessionId, std::string_view userName);
std::string BuildAcceptVoiceChatRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                        std::string_view port);
std::string BuildRejectVoiceChatRequest(std::string_view sessionId, std::string_view userName);

std::string BuildScreenShotRequest(std::string_view sessionId, std::string_view userName);
std::string BuildAcceptScreenShotRequest(std::string_view sessionId, std::string_view userName, std::string_view ip,
                                         std::string_view port);

// ---- Gateway ----

// Asks the peer (through the server) to meet on the gateway; Content is the session kind
// ("file", "rds", "webcam", "voicechat", "screenshot"), Secure selects the gateway's TLS port.
std::string BuildUseGatewayRequest(std::string_view userName, bool secure, std::string_view sessionId,
                                   std::string_view content);
// Written on the gateway connection itself: the connecting side creates, the listening side joins.
std::string BuildCreateGatewayRequest(std::string_view sessionId);
std::string BuildJoinGatewayRequest(std::string_view sessionId);
