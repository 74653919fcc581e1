// Where the conference, announcement, contact, search, group, profile, picture and password
// windows plug into the main window: the long-lived windows, the registration of each
// feature's server messages, and the menu commands that open them. It sits above every
// dialog; what the dialogs share is in uDialogKit.
#pragma once

#include <functional>
#include <string>

#include "client/core/uContactLists.h"
#include "client/core/uDispatch.h"
#include "client/ui/uDialogKit.h"
#include "common/uHelper.h"

class QWidget;
class TArchive;

// ---- The windows that live as long as the client ----
// frmConferenceSelect, frmSearchContact, frmMyProfile and frmReminder (declared in their units).
// Creates the four (start-up) and frees them (end of the program).
void CreateSessionWindows();
void DestroySessionWindows();

// The session ended: a search that ran is over, its window shows idle.
void SessionEnded();
// Message 1450 of kind ntPictureChanged for UserName: the profile windows redraw it.
void PictureChanged(const std::string& userName);

// ---- The main window ----
// Makes the long-lived windows and plugs them in: each feature registers its server messages
// with the dispatch (rooms, announcements, search, profiles and pictures, notifications,
// reminders). A room's member menu offers a chat (OpenChat), the profile and an announcement;
// the main window's menus (uMainMenus) hold every command.
void PlugSessionWindows(TServerDispatcher& dispatcher, std::function<void(const std::string&)> openChat = {});

// ---- The local archive ----
// The session's archive (archive.sdb in the user's folder); closed outside a session.
TArchive& SessionArchive();
// At login, with the user's checked folder: "" when the archive is open, otherwise the reason,
// which the caller shows the user once (the session goes on without archiving).
std::string OpenSessionArchive(const std::string& userFolder);
// The session went offline.
void CloseSessionArchive();
// The archive browser of a contact: an open one is shown again on its first page.
void ShowArchiveBrowser(const std::string& userName);

// ---- Commands of the main window ----
void ShowConferenceSelect();
void ShowSearchContact();
// A new compose window with the receivers box set.
void OpenAnnouncementWindow(const std::string& receivers);
// The contact picker; the chosen user name, empty after Cancel.
std::string SelectContact(bool showOtherContactPage, const std::string& preselected = {});
// The dialogs of the contact and group commands: each asks, checks and sends its request.
// False when the dialog was cancelled or the request could not be sent (the user was told).
bool RunAddContactDialog(QWidget* owner);
bool RunCreateGroupDialog(QWidget* owner);
bool RunRenameGroupDialog(QWidget* owner);
bool RunDeleteGroupDialog(QWidget* owner);
bool RunChangePasswordDialog(QWidget* owner);
bool RunMyPicturesDialog(QWidget* owner);
