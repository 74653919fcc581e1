// The main window's handling of server events: presence and the contact lists with their tree,
// incoming chat messages and the chat windows, pictures and groups. Everything else the server
// sends (announcements, voice messages, rooms, reminders, search, profiles, peer offers,
// notices, the login's user fields) goes to TMainWindowFeatures: the one place where those
// features plug in. A feature left empty ignores its messages.
//
// TMainEvents is the client's one IMainWindowEvents: the connection thread's dispatch calls it,
// on the main thread while the connection thread waits. The main window (TfrmMain) owns it and
// plugs in what it shows itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/core/uDispatch.h"

class TfrmMessage;
class TfrmSubContactList;

struct TMainWindowFeatures {
  // After CurrentUser took the login's fields: read the user's options and apply them.
  std::function<void()> UserLoggedIn;
  // The own status went OFFLINE (or a word that is no status): close the session.
  std::function<void()> Disconnect;
  // The main window shows CurrentUser's status and name.
  std::function<void()> ShowOwnStatus, ShowOwnName;
  // The tray icon shows this status image.
  std::function<void(int status)> ShowTrayStatus;
  // Plays a sound file when the option enables it (empty file: nothing).
  std::function<void(const std::string& file)> PlaySound;

  std::function<void(bool, const std::string&, TDateTime, const std::string&, const std::string&, int32_t, int32_t,
                     const std::string&, const std::string&)>
      ShowIncomingAnnouncement;
  std::function<void(bool, const std::string&, const std::string&, TDateTime)> ShowIncomingVoiceMessage;
  std::function<void(const std::vector<TRoomItem>&)> ShowRoomList;
  std::function<void(const std::string&, const std::string&, const std::string&)> ShowRoomMessage;
  std::function<void(const std::string&, const std::string&)> ShowRoomInvitation, HandleRoomLeave;
  std::function<void(const std::string&, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&, const std::string&, const std::string&)>
      HandleRoomJoin;
  std::function<void(const std::string&, TDateTime)> ShowReminderAlert;
  std::function<void(int32_t, TDateTime, const std::string&)> AddReminderItem;
  std::function<void(int32_t)> DeleteReminderItem;
  // Peer offers, answers and the gateway: Kind names the message ("file", "acceptRDS", ...);
  // Fields are the handler's arguments in order ("useGateway": Secure as "True" or "False").
  std::function<void(const std::string& kind, const std::vector<std::string>& fields)> PeerSession;
  std::function<void()> SearchStarted, SearchCancelled;
  std::function<void(const std::string&, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&, const std::string&)>
      AddSearchResult;
  std::function<void(int32_t)> SearchFinished;
  std::function<void(const TUserProfile&)> ShowUserProfileData;
  std::function<void(int, const std::string&, const std::string&)> ShowPopup;
};

class TMainEvents : public IMainWindowEvents {
 public:
  // The tree belongs to the main window and outlives this object.
  explicit TMainEvents(TfrmSubContactList* tree);

  TMainWindowFeatures Features;

  // ---- Operations the menus and windows use ----
  // The chat window of the user, brought forward, or a new one.
  TfrmMessage* OpenMessageWindow(const std::string& userName);
  // Opens a mail to the contact's address; false when he is no contact or has none.
  bool SendEMail(const std::string& userName);
  // Own presence: an available, busy or away word is shown; OFFLINE or an unknown word closes
  // the session.
  void SetOwnStatus(const std::string& statusWord, const std::string& statusMessage);
  void ShowOwnStatus();
  // The contact-list file: save all contacts, or send an "addcontact" for each one listed.
  // Failures show "Unable to save contact list." or "Invalid contact list file.".
  void SaveContacts(const std::string& fileName);
  void ImportContacts(const std::string& fileName);

  // ---- IMainWindowEvents ----
  void SetCurrentUser(const std::string& UserName, const std::string& Department, const std::string& FirstName,
                      const std::string& LastName, const std::string& JobTitle, const std::string& Email) override;
  void ShowContactList() override;
  void UpdateContactStatus(const std::string& UserName, const std::string& StatusWord,
                           const std::string& StatusMessage) override;
  void AddContactRecord(const std::string& UserName, const std::string& FirstName, const std::string& LastName,
                        const std::string& Department, const std::string& JobTitle, const std::string& Email,
                        const std::string& GroupID, const std::string& StatusWord) override;
  void RemoveContactRecord(const std::string& UserName) override;
  void UpdateContactRecord(const std::string& UserName, const std::string& FirstName, const std::string& LastName,
                           const std::string& JobTitle, const std::string& Email) override;
  void ShowIncomingMessage(bool Offline, const std::string& UserName, TDateTime DateTime,
                           const std::string& FontName, int32_t FontSize, int32_t FontColor,
                           const std::string& FontStyle, const std::string& Body) override;
  void ShowIncomingAnnouncement(bool Offline, const std::string& UserName, TDateTime DateTime,
                                const std::string& Subject, const std::string& FontName, int32_t FontSize,
                                int32_t FontColor, const std::string& FontStyle, const std::string& Body) override;
  void ShowIncomingVoiceMessage(bool Offline, const std::string& UserName, const std::string& VoiceData,
                                TDateTime DateTime) override;
  void ShowRoomList(const std::vector<TRoomItem>& Rooms) override;
  void ShowRoomMessage(const std::string& RoomName, const std::string& UserName, const std::string& Body) override;
  void ShowRoomInvitation(const std::string& RoomName, const std::string& UserName) override;
  void HandleRoomJoin(const std::string& RoomName, const std::string& UserName, const std::string& Department,
                      const std::string& JobTitle, const std::string& FirstName, const std::string& LastName,
                      const std::string& Email, const std::string& StatusWord) override;
  void HandleRoomLeave(const std::string& RoomName, const std::string& UserName) override;
  void ShowReminderAlert(const std::string& Text, TDateTime DateTime) override;
  void AddReminderItem(int32_t Id, TDateTime DateTime, const std::string& Text) override;
  void DeleteReminderItem(int32_t Id) override;
  void ShowFileOffer(const std::string& SessionId, const std::string& UserName, const std::string& FileName,
                     const std::string& FileSize) override;
  void ShowRDSOffer(const std::string& SessionId, const std::string& UserName) override;
  void ShowWebcamOffer(const std::string& SessionId, const std::string& UserName) override;
  void ShowVoiceChatOffer(const std::string& SessionId, const std::string& UserName) override;
  void AcceptScreenShotOffer(const std::string& SessionId, const std::string& UserName) override;
  void HandleFileAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                          const std::string& Port) override;
  void HandleRDSAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                         const std::string& Port) override;
  void HandleWebcamAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                            const std::string& Port) override;
  void HandleVoiceChatAccepted(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                               const std::string& Port) override;
  void SendScreenShot(const std::string& SessionId, const std::string& UserName, const std::string& Ip,
                      const std::string& Port) override;
  void HandleFileRejected(const std::string& SessionId, const std::string& UserName) override;
  void HandleRDSRejected(const std::string& SessionId, const std::string& UserName) override;
  void HandleWebcamRejected(const std::string& SessionId, const std::string& UserName) override;
  void HandleVoiceChatRejected(const std::string& SessionId, const std::string& UserName) override;
  void StartGatewaySession(const std::string& UserName, bool Secure, const std::string& SessionId,
                           const std::string& Content) override;
  void SearchStarted() override;
  void AddSearchResult(const std::string& StatusWord, const std::string& UserName, const std::string& FirstName,
                       const std::string& LastName, const std::string& Department, const std::string& JobTitle,
                       const std::string& Email) override;
  void SearchCancelled() override;
  void SearchFinished(int32_t Count) override;
  void ShowUserProfileData(const TUserProfile& Profile) override;
  void RequestPicture(const std::string& UserName) override;
  void SetContactPicture(const std::string& UserName, bool Blank, const std::string& PictureData) override;
  void AddGroupRecord(const std::string& GroupName, int32_t GroupID) override;
  void DeleteGroupRecord(int32_t GroupID) override;
  void RenameGroupRecord(int32_t GroupID, const std::string& NewName) override;
  void SetContactGroup(const std::string& UserName, int32_t GroupID) override;
  void ShowPopup(int Kind, const std::string& Title, const std::string& Text) override;

 private:
  void Peer(const char* kind, std::vector<std::string> fields);

  TfrmSubContactList* tree_;
};
