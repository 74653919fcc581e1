/*
 * Turns the server's outgoing replies and notices into strings: each Build function puts its
 * arguments into one record type and returns what the matching Build overload makes of that
 * record. String views are copied into owned strings first, so the records keep their own text and
 * callers may pass views of temporary buffers. Font fields are grouped into one font record shared
 * by messages and announcements. No function keeps any state between calls, so they may be called
 * from any thread that has its arguments ready.
 */
#include "server/messaging/uXML.h"

namespace {
// Copies the view into an owned string, because the record types are filled with std::string
// values.
std::string S(std::string_view v) { return std::string(v); }
// Bundles the five font fields in the font record's order, so BuildMessage and BuildAnnouncement
// pass them the same way.
TFontText Font(std::string_view fontName, int32_t fontSize, int32_t fontColor, std::string_view fontStyle,
               std::string_view body) {
  return {S(fontName), fontSize, fontColor, S(fontStyle), S(body)};
}
}  // namespace

std::string BuildServerInfo(const TServerInfoSettings& info) { return Build(info); }

// ---- Login and registration ----

std::string BuildLoginOk(std::string_view userName, std::string_view department, std::string_view firstName,
                         std::string_view lastName, std::string_view email, std::string_view jobTitle) {
  // The braces fill the record by position, so the arguments must keep the record's order: here
  // department comes before the name fields and jobTitle comes last.
  return Build(TLoginOk{S(userName), S(department), S(firstName), S(lastName), S(email), S(jobTitle)});
}

std::string BuildLoginFailed(std::string_view reason) { return Build(TLoginFailed{S(reason)}); }

std::string BuildRegisterOk(std::string_view userName) { return Build(TRegisterOk{S(userName)}); }

std::string BuildRegisterFailed(std::string_view reason) { return Build(TRegisterFailed{S(reason)}); }

// ---- Contacts and presence ----

std::string BuildAddContact(std::string_view userName, std::string_view department, std::string_view jobTitle,
                            std::string_view firstName, std::string_view lastName, std::string_view email,
                            std::string_view groupId, std::string_view status) {
  // The order differs from BuildLoginOk: jobTitle comes right after department, and groupId and
  // status come last. A caller copying a login call's argument order would put the wrong values in
  // these fields.
  return Build(TAddContact{S(userName), S(department), S(jobTitle), S(firstName), S(lastName), S(email), S(groupId),
                           S(status)});
}

std::string BuildRemoveContact(std::string_view userName) { return Build(TRemoveContact{S(userName)}); }

std::string BuildUpdateContact(std::string_view userName, std::string_view firstName, std::string_view lastName,
                               std::string_view email, std::string_view jobTitle) {
  return Build(TUpdateContact{S(userName), S(firstName), S(lastName), S(email), S(jobTitle)});
}

std::string BuildStatus(std::string_view userName, std::string_view status, std::string_view message) {
  return Build(TStatus{S(userName), S(status), S(message)});
}

// ---- Pictures and notices ----

std::string BuildPicture(std::string_view userName, bool blank, std::string_view pictureData) {
  // blank travels as its own flag next to pictureData, so the record can say there is no picture
  // without relying on an empty data string.
  return Build(TPicture{S(userName), blank, S(pictureData)});
}

std::string BuildPictureUpdated(std::string_view userName) { return Build(TPictureUpdated{S(userName)}); }

std::string BuildNotification(std::string_view type, std::string_view message) {
  return Build(TNotification{S(type), S(message)});
}

// ---- Messages ----

std::string BuildMessage(std::string_view userName, TDateTime dateTime, bool offline, std::string_view fontName,
                         int32_t fontSize, int32_t fontColor, std::string_view fontStyle, std::string_view body) {
  // The offline flag is passed through unchanged; the font fields and the body are nested in one
  // font record after it.
  return Build(TMessage{S(userName), dateTime, offline, Font(fontName, fontSize, fontColor, fontStyle, body)});
}

std::string BuildAnnouncement(std::string_view userName, TDateTime dateTime, bool offline, std::string_view subject,
                              std::string_view fontName, int32_t fontSize, int32_t fontColor,
                              std::string_view fontStyle, std::string_view body) {
  // Like BuildMessage, with the subject placed between the offline flag and the font record.
  return Build(TAnnouncement{S(userName), dateTime, offline, S(subject),
                             Font(fontName, fontSize, fontColor, fontStyle, body)});
}

std::string BuildVoiceMessage(std::string_view userName, TDateTime dateTime, bool offline,
                              std::string_view voiceData) {
  return Build(TVoiceMessage{S(userName), dateTime, offline, S(voiceData)});
}

// ---- Reminders ----

std::string BuildReminder(TDateTime dateTime, std::string_view text) { return Build(TReminder{dateTime, S(text)}); }

// Unlike BuildReminder, this record carries the reminder's id, so a later BuildDeleteReminder can
// name the same reminder by that id.
std::string BuildAddReminder(int32_t id, TDateTime dateTime, std::string_view text) {
  return Build(TAddReminder{id, dateTime, S(text)});
}

std::string BuildDeleteReminder(int32_t id) { return Build(TDeleteReminder{id}); }

// ---- Search ----

std::string BuildSearchResult(std::string_view status, std::string_view userName, std::string_view firstName,
                              std::string_view lastName, std::string_view department, std::string_view jobTitle,
                              std::string_view email) {
  return Build(TSearchResult{S(status), S(userName), S(firstName), S(lastName), S(department), S(jobTitle), S(email)});
}

std::string BuildFinishSearch(int32_t count) { return Build(TFinishSearch{count}); }

// ---- Conference rooms ----

std::string BuildJoinRoom(std::string_view roomName, std::string_view userName, std::string_view department,
                          std::string_view jobTitle, std::string_view firstName, std::string_view lastName,
                          std::string_view email, std::string_view status) {
  // The contact fields follow BuildAddContact's order, with the room name first.
  return Build(TJoinRoom{S(roomName), S(userName), S(department), S(jobTitle), S(firstName), S(lastName), S(email),
                         S(status)});
}

std::string BuildLeaveRoom(std::string_view roomName, std::string_view userName) {
  return Build(TLeaveRoom{S(roomName), S(userName)});
}

std::string BuildRoomMessage(std::string_view roomName, std::string_view userName, std::string_view body) {
  return Build(TRoomMessage{S(roomName), S(userName), S(body)});
}

std::string BuildInviteToRoom(std::string_view roomName, std::string_view userName) {
  return Build(TInviteToRoom{S(roomName), S(userName)});
}

// ---- Groups ----

std::string BuildCreateGroup(std::string_view groupName, int32_t groupId) {
  // groupName comes before groupId here, while BuildRenameGroup takes the id first and the new
  // name second.
  return Build(TCreateGroup{S(groupName), groupId});
}

std::string BuildDeleteGroup(int32_t groupId) { return Build(TDeleteGroup{groupId}); }

std::string BuildRenameGroup(int32_t groupId, std::string_view newGroupName) {
  return Build(TRenameGroup{groupId, S(newGroupName)});
}

std::string BuildSetGroup(std::string_view userName, int32_t groupId) {
  return Build(TSetGroup{S(userName), groupId});
}
