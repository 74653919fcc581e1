// Builders of every message the server sends that carries fields. Each returns the complete
// wire text (CR LF line ends, one closing NUL); builders keep no state and validate nothing.
// The shapes and their readers are in common/uProtocol.h; these are the names the server's
// code calls.
// "pong", "startsearch" and "cancelsearch" and the list documents ("departmentlist",
// "grouplist", "contactlist", "userprofile", "rooms") are built with Build() on their structs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/uHelper.h"
#include "common/uProtocol.h"

// What the greeting announces (common/uProtocolAccount.h).
using TServerInfoSettings = TServerInfo;

// The greeting "VarnoltEnterpriseMessenger".
std::string BuildServerInfo(const TServerInfoSettings& info);

// ---- Login and registration ----

std::string BuildLoginOk(std::string_view userName, std::string_view department, std::string_view firstName,
                         std::string_view lastName, std::string_view email, std::string_view jobTitle);
std::string BuildLoginFailed(std::string_view reason);
std::string BuildRegisterOk(std::string_view userName);
std::string BuildRegisterFailed(std::string_view reason);

// ---- Contacts and presence ----

// Status is a presence word; GroupId is passed on as text.
std::string BuildAddContact(std::string_view userName, std::string_view department, std::string_view jobTitle,
                            std::string_view firstName, std::string_view lastName, std::string_view email,
                            std::string_view groupId, std::string_view status);
std::string BuildRemoveContact(std::string_view userName);
std::string BuildUpdateContact(std::string_view userName, std::string_view firstName, std::string_view lastName,
                               std::string_view email, std::string_view jobTitle);
std::string BuildStatus(std::string_view userName, std::string_view status, std::string_view message);

// ---- Pictures and notices ----

// PictureData is Base64 text, passed on unchanged; empty when Blank.
std::string BuildPicture(std::string_view userName, bool blank, std::string_view pictureData);
std::string BuildPictureUpdated(std::string_view userName);
// Type is "information" or "warning".
std::string BuildNotification(std::string_view type, std::string_view message);

// ---- Messages ----
// UserName is the sender; Offline is true only for a delivery from the offline store.

std::string BuildMessage(std::string_view userName, TDateTime dateTime, bool offline, std::string_view fontName,
                         int32_t fontSize, int32_t fontColor, std::string_view fontStyle, std::string_view body);
std::string BuildAnnouncement(std::string_view userName, TDateTime dateTime, bool offline, std::string_view subject,
                              std::string_view fontName, int32_t fontSize, int32_t fontColor,
                              std::string_view fontStyle, std::string_view body);
// VoiceData is Base64 text, passed on unchanged.
std::string BuildVoiceMessage(std::string_view userName, TDateTime dateTime, bool offline,
                              std::string_view voiceData);

// ---- Reminders ----

std::string BuildReminder(TDateTime dateTime, std::string_view text);
std::string BuildAddReminder(int32_t id, TDateTime dateTime, std::string_view text);
std::string BuildDeleteReminder(int32_t id);

// ---- Peer sessions ----
// The offers, accepts, rejects and "useGateway" are relayed with their own definitions in
// common/uProtocolPeer.h: Build(TRDS{sessionId, userName}) and so on.
// ---- Search ----

// One found user; Status is "OFFLINE" when the user is not connected.
std::string BuildSearchResult(std::string_view status, std::string_view userName, std::string_view firstName,
                              std::string_view lastName, std::string_view department, std::string_view jobTitle,
                              std::string_view email);
std::string BuildFinishSearch(int32_t count);

// ---- Conference rooms ----

std::string BuildJoinRoom(std::string_view roomName, std::string_view userName, std::string_view department,
                          std::string_view jobTitle, std::string_view firstName, std::string_view lastName,
                          std::string_view email, std::string_view status);
std::string BuildLeaveRoom(std::string_view roomName, std::string_view userName);
// The body travels as an attribute, not as a child element.
std::string BuildRoomMessage(std::string_view roomName, std::string_view userName, std::string_view body);
std::string BuildInviteToRoom(std::string_view roomName, std::string_view userName);

// ---- Groups ----

std::string BuildCreateGroup(std::string_view groupName, int32_t groupId);
std::string BuildDeleteGroup(int32_t groupId);
std::string BuildRenameGroup(int32_t groupId, std::string_view newGroupName);
std::string BuildSetGroup(std::string_view userName, int32_t groupId);
