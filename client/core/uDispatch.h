// Dispatch of the server's messages in the client. The connection thread hands every message
// it reads after the login to the main thread, which runs TServerDispatcher::Dispatch on it.
// The dispatcher looks the message's root name up (case-sensitively) in one table and runs the
// reader and the action registered for it; a name nobody registered is ignored.
//
// By default every kind goes to the main window through IMainWindowEvents; another window (a
// chat, the room list, a peer feature) may register for a kind instead, which replaces the
// earlier registration.
//
// Failures: a message that is not XML, or a field that is missing where it is required or does
// not convert, drops that one message with a log line; the session goes on. An exception raised
// by an action (an operation of the main window) leaves Dispatch, and the connection thread
// ends the session with result code crSessionEnded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/uHelper.h"
#include "common/uProtocol.h"

// Tick count (steady clock, milliseconds, wraps at 2^32) of the last "pong"; the main window
// also sets it when a login completes, and its keep-alive timer reads it.
extern std::atomic<uint32_t> LastPongTick;
uint32_t GetTickCount32();

// Kinds of pop-up notice for ShowPopup.
inline constexpr int pkInformation = 0;
inline constexpr int pkWarning = 1;

// What the main window does for server messages. The main window's event handlers (TMainEvents
// in client/ui) implement it; every operation runs on the main thread while the connection
// thread waits. Texts are UTF-8; a user name is as the server sent it. An exception thrown here
// ends the session (result code crSessionEnded).
class IMainWindowEvents {
 public:
  virtual ~IMainWindowEvents() = default;

  // ---- Login ----
  // The "loginok" answer: store the fields in CurrentUser, drop an old picture, read the user's
  // User.config and apply it, show the own name. Called before WM_MAIN_LOGGED_IN is sent.
  virtual void SetCurrentUser(const std::string& UserName, const std::string& Department,
                              const std::string& FirstName, const std::string& LastName,
                              const std::string& JobTitle, const std::string& Email) = 0;

  // ---- Contacts and presence ----
  // ContactList (with DepartmentList and GroupList before it) has been replaced: rebuild the tree.
  virtual void ShowContactList() = 0;
  virtual void UpdateContactStatus(const std::string& UserName, const std::string& StatusWord,
                                   const std::string& StatusMessage) = 0;
  // GroupID arrives as decimal text (empty when the contact is in no group).
  virtual void AddContactRecord(const std::string& UserName, const std::string& FirstName,
                                const std::string& LastName, const std::string& Department,
                                const std::string& JobTitle, const std::string& Email, const std::string& GroupID,
                                const std::string& StatusWord) = 0;
  virtual void RemoveContactRecord(const std::string& UserName) = 0;
  virtual void UpdateContactRecord(const std::string& UserName, const std::string& FirstName,
                                   const std::string& LastName, const std::string& JobTitle,
                                   const std::string& Email) = 0;

  // ---- Messages ----
  virtual void ShowIncomingMessage(bool Offline, const std::string& UserName, TDateTime DateTime,
                                   const std::string& FontName, int32_t FontSize, int32_t FontColor,
                                   const std::string& FontStyle, const std::string& Body) = 0;
  virtual void ShowIncomingAnnouncement(bool Offline, const std::string& UserName, TDateTime DateTime,
                                        const std::string& Subject, const std::string& FontName, int32_t FontSize,
                                        int32_t FontColor, const std::string& FontStyle,
                                        const std::string& Body) = 0;
  // VoiceData is the Base64 text as received.
  virtual void ShowIncomingVoiceMessage(bool Offline, const std::string& UserName, const std::string& VoiceData,
                                        TDateTime DateTime) = 0;

  // ---- Conference rooms ----
  // The visible rooms (name, title, member count), replacing the whole room list.
  virtual void ShowRoomList(const std::vector<TRoomItem>& Rooms) = 0;
  virtual void ShowRoomMessage(const std::string& RoomName, const std::string& UserName,
                               const std::string& Body) = 0;
  virtual void ShowRoomInvitation(const std::string& RoomName, const std::string& UserName) = 0;
  virtual void HandleRoomJoin(const std::string& RoomName, const std::string& UserName,
                              const std::string& Department, const std::string& JobTitle,
                              const std::string& FirstName, const std::string& LastName, const std::string& Email,
                              const std::string& StatusWord) = 0;
  virtual void HandleRoomLeave(const std::string& RoomName, const std::string& UserName) = 0;

  // ---- Reminders ----
  virtual void ShowReminderAlert(const std::string& Text, TDateTime DateTime) = 0;
  virtual void AddReminderItem(int32_t Id, TDateTime DateTime, const std::string& Text) = 0;
  // Removes every reminder with this id from the list and shows the count left.
  virtual void DeleteReminderItem(int32_t Id) = 0;

  // ---- Peer sessions ----
  virtual void ShowFileOffer(const std::string& SessionId, const std::string& UserName, const std::string& FileName,
                             const std::string& FileSize) = 0;
  virtual void ShowRDSOffer(const std::string& SessionId, const std::string& UserName) = 0;
  virtual void ShowWebcamOffer(const std::string& SessionId, const std::string& UserName) = 0;
  virtual void ShowVoiceChatOffer(const std::string& SessionId, const std::string& UserName) = 0;
  virtual void AcceptScreenShotOffer(const std::string& SessionId, const std::string& UserName) = 0;
  // Accepts carry where the accepting client listens.
  virtual void HandleFileAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                                  const std::string& Port) = 0;
  virtual void HandleRDSAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                                 const std::string& Port) = 0;
  virtual void HandleWebcamAccepted(const std::string& SessionId, const std::string& UserName,
                                    const std::string& Ip, const std::string& Port) = 0;
  virtual void HandleVoiceChatAccepted(const std::string& SessionId, const std::string& UserName,
                                       const std::string& Ip, const std::string& Port) = 0;
  virtual void SendScreenShot(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                              const std::string& Port) = 0;
  virtual void HandleFileRejected(const std::string& SessionId, const std::string& UserName) = 0;
  virtual void HandleRDSRejected(const std::string& SessionId, const std::string& UserName) = 0;
  virtual void HandleWebcamRejected(const std::string& SessionId, const std::string& UserName) = 0;
  virtual void HandleVoiceChatRejected(const std::string& SessionId, const std::string& UserName) = 0;
  // The peer asks to meet on the gateway; Content is the session kind ("file", "rds", ...).
  virtual void StartGatewaySession(const std::string& UserName, bool Secure, const std::string& SessionId,
                                   const std::string& Content) = 0;

  // ---- Search ----
  virtual void SearchStarted() = 0;
  virtual void AddSearchResult(const std::string& StatusWord, const std::string& UserName,
                               const std::string& FirstName, const std::string& LastName,
                               const std::string& Department, const std::string& JobTitle,
                               const std::string& Email) = 0;
  virtual void SearchCancelled() = 0;
  virtual void SearchFinished(int32_t Count) = 0;

  // ---- Profiles, pictures, groups ----
  // A user's profile (user name, department and the profile fields).
  virtual void ShowUserProfileData(const TUserProfile& Profile) = 0;
  // Asks the server for the user's picture again.
  virtual void RequestPicture(const std::string& UserName) = 0;
  // PictureData is Base64 text; empty when Blank.
  virtual void SetContactPicture(const std::string& UserName, bool Blank, const std::string& PictureData) = 0;
  virtual void AddGroupRecord(const std::string& GroupName, int32_t GroupID) = 0;
  virtual void DeleteGroupRecord(int32_t GroupID) = 0;
  virtual void RenameGroupRecord(int32_t GroupID, const std::string& NewName) = 0;
  virtual void SetContactGroup(const std::string& UserName, int32_t GroupID) = 0;

  // ---- Notices ----
  // A pop-up notice (pkInformation titled "Information", pkWarning titled "Warning").
  virtual void ShowPopup(int Kind, const std::string& Title, const std::string& Text) = 0;
};

class TServerDispatcher {
 public:
  // Registers every message kind the server sends, with Events as the receiver.
  explicit TServerDispatcher(IMainWindowEvents& events);

  // Registers Read and Act for one root name, replacing what was registered for it. Read takes
  // the fields out of the message (EMalformedField or an XML error there drops the message);
  // Act does the work.
  template <class T>
  void Register(const std::string& name, std::function<T(const TXMLMessage&)> read, std::function<void(T&)> act) {
    table_[name] = [name, read = std::move(read), act = std::move(act)](const TXMLMessage& m) {
      std::optional<T> fields;
      if (!ReadFields(name, [&] { fields.emplace(read(m)); })) return;
      act(*fields);
    };
  }
  // A kind whose fields need no reading.
  void Register(const std::string& name, std::function<void()> act);
  // A message defined in common/uProtocol.h, read with its one reader.
  template <class T>
  void On(std::function<void(T&)> act) {
    Register<T>(std::string(T::Root), [](const TXMLMessage& m) { return Read<T>(m); }, std::move(act));
  }
  void Unregister(const std::string& name) { table_.erase(name); }
  bool IsRegistered(const std::string& name) const { return table_.count(name) != 0; }

  // Runs the message's registration (Message as read, with or without XMLDeclaration in front).
  void Dispatch(const std::string& message);

 private:
  // Runs Read; false (with a log line) when it raised a field or XML error.
  static bool ReadFields(const std::string& name, const std::function<void()>& read);

  std::map<std::string, std::function<void(const TXMLMessage&)>> table_;
};
