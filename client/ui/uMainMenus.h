// The main window's commands: the menu bar (Messenger, Contacts, Actions, Tools, Help), the
// contact actions menu, the header menu, the status menu with the custom statuses, the tray
// icon's menu and the search box. The rules they follow (which item is enabled when, the
// custom-status list, what a status item sends, the Move To Group list) are in
// client/core/uMainCommands.
//
// Actions, Tools and Help are also shown in every chat window's menu bar. Their commands look
// at the window the menu was opened in: inside a chat window they act on its contact and its
// Keep on Top.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/uMainCommands.h"

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPoint;
class QSystemTrayIcon;
class QWidget;
class TIdleMonitor;
class TMainEvents;
class TfrmMessage;
class TfrmSubContactList;
struct TContactRecord;

// The main window as its menus see it (TfrmMain is one): the menus sit below the main window
// and reach it only through this.
class IMainMenusWindow {
 public:
  virtual ~IMainMenusWindow() = default;
  virtual QMainWindow& Window() = 0;
  virtual TfrmSubContactList& ContactList() = 0;
  virtual QLabel* Picture() = 0;  // the own picture, which opens My Pictures
  virtual TMainEvents& Events() = 0;
  virtual TIdleMonitor& IdleMonitor() = 0;
  virtual bool IsConnected() const = 0;
  // The Exit command: asks, then ends the program.
  virtual bool FormClose() = 0;
  virtual void PostMessage(QEvent::Type type, intptr_t lParam = 0) = 0;
  virtual void ApplyKeepOnTop() = 0;
  // Send File: with an empty path the user picks the file first.
  virtual void OpenFileSendWindow(const std::string& UserName, const std::string& Path) = 0;
  virtual void OpenVoiceChatWindow(const std::string& UserName) = 0;
  // Offers a screenshot; false when it could not be sent.
  virtual bool OfferScreenShot(const std::string& UserName) = 0;
  // Writes the user's options (User.config) of the session, or of the last one once it ended.
  virtual void SaveUserOptions() = 0;
};

// Tools > Options... and Tools > Reminder: the options dialog and the reminder list.
// The options dialog belongs to the active window, else to the main window. True when OK
// stored the pages of a session's user (opened while logged in).
bool OpenOptionsCommand(QWidget* mainWindow);
void OpenRemindersCommand();

// The addresses the Help menu opens.
inline constexpr const char* OnlineSupportUrl = "https://www.varnolt.com/support/";
inline constexpr const char* VarnoltWebsiteUrl = "https://www.varnolt.com/";

class TMainMenus : public QObject {
  Q_OBJECT

 public:
  // Builds the menu bar of Main and the menus of its contact tree, status button and tray icon.
  explicit TMainMenus(IMainMenusWindow& main);

  QMenu *miMessenger = nullptr, *miContacts = nullptr, *miActions = nullptr, *miTools = nullptr,
        *miHelp = nullptr;
  QMenu* pmStatus = nullptr;        // Available, Busy, Away, Custom Status
  QMenu* miCustomStatus = nullptr;  // Add Custom Status, then the custom statuses
  QMenu* pmTray = nullptr;
  QMenu* miActionOther = nullptr;

  // The item of that component name ("miDelete"); null when there is none.
  QAction* Item(const std::string& name) const;
  // Enables every item by the state: a session runs, or one is being made.
  void SetConnectedState(bool connected, bool connecting);
  // Checks the sort and view items of the stored modes.
  void CheckViewItems(int sortContactsBy, int viewContactsBy);

  // A chat window's menu bar shows Actions, Tools and Help.
  void LinkInto(QMenuBar* bar);
  // Gets Actions and Tools ready for the window they open in (its contact, its Keep on Top);
  // the menus call it as they open, with the active window.
  void PrepareFor(QWidget* window);
  // The chat window the menus were last opened in; null for the main window.
  TfrmMessage* CommandChat() const;

  // The tray icon: its menu, its double click.
  void AttachTray(QSystemTrayIcon* tray);
  // A click on the own picture changes it.
  void AttachPicture(QLabel* picture);
  // The search box's text changed.
  void SearchTextChanged(const QString& text);

  // The commands.
  void ChangeStatus(int tag);
  void KeepOnTopCommand();
  void HideShowCommand();
  void OpenReceivedFiles();
  // Asks, then sends "removecontact".
  void DeleteContact(const std::string& userName, QWidget* owner);
  // The user of the contact actions menu, and the menu opened for a room's member (without the
  // items that change the contact list).
  std::string ActionsUser() const;
  void ShowContactActionsForMember(const TContactRecord& member, const QPoint& pos);
  // Refills the custom-status sub-menu from Status/CustomStatus.
  void FillCustomStatusMenu();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* Add(QMenu* menu, const char* name);
  void BuildMessenger();
  void BuildContacts();
  void BuildActions();
  void BuildTools();
  void BuildHelp();
  void BuildContactActions();
  void BuildHeaderActions();
  void BuildTray();
  // The contact a command of Actions > Other acts on: the chat's contact, or the one the user
  // picks; empty when he picked none.
  std::string OtherCommandUser(bool showOtherContactPage);
  QWidget* CommandOwner() const;

  IMainMenusWindow& main_;
  std::map<std::string, QAction*> items_;
  std::vector<TCustomStatus> custom_;  // the custom statuses as the sub-menu shows them
  // Where Actions or Tools was opened; null once that window is gone (chat windows delete
  // themselves when closed).
  QPointer<QWidget> commandWindow_;
  std::optional<std::string> memberUser_;  // the actions menu was opened for a room's member
  bool memberPopup_ = false;
  std::string searchText_;
  std::optional<std::pair<std::string, std::string>> savedTreeState_;  // selected key, expanded keys
  QAction* pmActionsTreeSeparator_ = nullptr;
};
