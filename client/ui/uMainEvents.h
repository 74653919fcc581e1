// The main window's own share of the server's messages: the login's user, presence, the
// contact lists with their tree, and incoming chat messages with the chat windows. Every other
// feature registers its own kinds with the dispatch (see docs/LAYOUT.md).
//
// TMainEvents is the client's one IMainWindowEvents: the connection thread hands it the login's
// user, on the main thread while the connection thread waits. The main window (TfrmMain) owns
// it and sets what it shows of the own user (TOwnDisplay).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/core/uDispatch.h"

class TfrmMessage;
class TfrmSubContactList;

class TMainEvents : public IMainWindowEvents {
 public:
  // What the main window shows of the own user; each may be left empty.
  struct TOwnDisplay {
    // After the session took the login's user: read the user's options and apply them.
    std::function<void()> UserLoggedIn;
    // The own status went OFFLINE (or a word that is no status): close the session.
    std::function<void()> Disconnect;
    // The main window shows the own status and name.
    std::function<void()> ShowOwnStatus, ShowOwnName;
    // The tray icon shows this status image.
    std::function<void(int status)> ShowTrayStatus;
    // Plays a sound file when the option enables it (empty file: nothing).
    std::function<void(const std::string& file)> PlaySound;
    // The login's user cannot be taken (Why tells the user): the session ends.
    std::function<void(const std::string& why)> SessionRefused;
  };

  // The tree belongs to the main window and outlives this object.
  explicit TMainEvents(TfrmSubContactList* tree);

  TOwnDisplay Display;

  // Registers the main window's kinds: the directory lists, presence, contact changes, chat.
  void RegisterWith(TServerDispatcher& dispatcher);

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

  // ---- Server messages ----
  void SetCurrentUser(const TLoginOk& user) override;
  // ContactList (with DepartmentList and GroupList before it) has been replaced: rebuild the tree.
  void ShowContactList();
  void UpdateContactStatus(const TStatus& m);
  void AddContactRecord(const TAddContact& m);
  void RemoveContactRecord(const TRemoveContact& m);
  void UpdateContactRecord(const TUpdateContact& m);
  void ShowIncomingMessage(const TMessage& m);

 private:
  TfrmSubContactList* tree_;
};
