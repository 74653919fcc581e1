/*
 * Builds every command menu of the main window once, in the constructor, and wires each QAction to
 * a lambda that reaches the main window only through the IMainMenusWindow reference main_. Each
 * item is filed in items_ under its component name. Item, SetConnectedState, PrepareFor and
 * CheckViewItems find items that way, so a name must be registered before any of them looks it up.
 * Actions and Tools call PrepareFor as they open and store the window they opened in, so their
 * commands act on that chat's contact or on the main window. The tree's contact actions menu is
 * shared with room member lists, which memberUser_ and memberPopup_ tell apart, and the search box
 * saves and restores the tree's selection and expanded nodes around filtering.
 */
#include "client/ui/uMainMenus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QUrl>

#include "client/core/uClientSession.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uIdleMonitor.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "client/ui/uAbout.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uMainEvents.h"
#include "client/ui/uMessage.h"
#include "client/ui/uMessageBox.h"
#include "client/ui/uOptions.h"
#include "client/ui/uReminder.h"
#include "client/ui/uVoiceMessageWindow.h"
#include "client/ui/uSessionWindows.h"
#include "client/ui/uRDSWindows.h"
#include "client/ui/uStatusDialogs.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uUserProfile.h"

// The login state is read before the dialog opens, and ShowOptionsDialog is evaluated before the
// && test. So the dialog is shown whether or not a session runs, and the result is true only when
// the dialog returned true and a session was running when it opened.
bool OpenOptionsCommand(QWidget* mainWindow) {
  QWidget* owner = QApplication::activeWindow();
  const bool loggedIn = ClientSession().Connected();
  return ShowOptionsDialog(owner ? owner : mainWindow, loggedIn) && loggedIn;
}

void OpenRemindersCommand() { ShowReminders(); }

namespace {

// The caption comes from the menu item rule of that name, so every name passed here needs such a
// rule; the caption bytes are read as UTF-8.
QString Caption(const char* name) { return QString::fromUtf8(FindMenuItem(name)->Caption); }

void SetBold(QAction* a) {
  QFont f = a->font();
  f.setBold(true);
  a->setFont(f);
}

// Lowers ASCII letters only and keeps every other byte, including those of UTF-8 sequences, so
// "JSmith" becomes "jsmith".
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// The order matters: BuildMessenger creates pmStatus before BuildTray hangs it under the tray's
// status item, and the tree's menus must already exist in ContactList for BuildContactActions and
// BuildHeaderActions. The QObject parent is the main window, so this object is deleted with it.
TMainMenus::TMainMenus(IMainMenusWindow& main) : QObject(&main.Window()), main_(main) {
  BuildMessenger();
  BuildContacts();
  BuildActions();
  BuildTools();
  BuildHelp();
  BuildContactActions();
  BuildHeaderActions();
  BuildTray();
}

// Adding a second action under a name already filed replaces the map entry. The earlier action
// stays in its menu, but Item and SetConnectedState no longer reach it. miViewProfile is added
// both under Actions > Other and to the contact actions menu, so only the latter is filed.
QAction* TMainMenus::Add(QMenu* menu, const char* name) {
  QAction* a = menu->addAction(Caption(name));
  a->setObjectName(name);
  items_[name] = a;
  return a;
}

// Returns null for a name never registered. PrepareFor and CheckViewItems use the result without a
// check, so the names they ask for must have been filed by the Build methods.
QAction* TMainMenus::Item(const std::string& name) const {
  auto it = items_.find(name);
  return it == items_.end() ? nullptr : it->second;
}

// Only items whose name has a menu rule change; an item without one keeps its enabled state.
// MenuItemEnabled decides for each rule from the two flags.
void TMainMenus::SetConnectedState(bool connected, bool connecting) {
  for (const auto& [name, action] : items_)
    if (const TMenuItemRule* rule = FindMenuItem(name)) action->setEnabled(MenuItemEnabled(*rule, connected, connecting));
}

// Dialogs of these commands belong to the chat window the menu was last prepared for, else to the
// main window.
QWidget* TMainMenus::CommandOwner() const {
  if (TfrmMessage* chat = CommandChat()) return chat;
  return &main_.Window();
}

// Null when the menu was prepared for the main window or any other non-chat window, and also when
// that chat window has been deleted, since commandWindow_ is a QPointer.
TfrmMessage* TMainMenus::CommandChat() const { return qobject_cast<TfrmMessage*>(commandWindow_); }

// ---- Messenger ----

void TMainMenus::BuildMessenger() {
  miMessenger = main_.Window().menuBar()->addMenu("&Messenger");
  // Login and disconnect are posted to the main window as messages rather than called here; login
  // passes lParam 0.
  connect(Add(miMessenger, "miConnect"), &QAction::triggered, this, [this] { main_.PostMessage(WM_MAIN_LOGIN, 0); });
  connect(Add(miMessenger, "miDisconnect"), &QAction::triggered, this,
          [this] { main_.PostMessage(WM_MAIN_DISCONNECT); });
  miMessenger->addSeparator();

  // Parented to the main window rather than to the Messenger menu because BuildTray also hangs
  // this same menu under the tray menu's status item.
  pmStatus = new QMenu(Caption("miChangeMyStatus"), &main_.Window());
  const char* const statusItems[] = {"miAvailable", "miBusy", "miAway"};
  // Tags 1 to 3 index statusItems at tag - 1 and are stored as the action data. ChangeStatus turns
  // a tag into a status, and custom statuses use tags from FirstCustomStatusTag up.
  for (int tag = 1; tag <= 3; ++tag) {
    QAction* a = Add(pmStatus, statusItems[tag - 1]);
    a->setIcon(StatusIcon(tag));
    a->setData(tag);
    connect(a, &QAction::triggered, this, [this, tag] { ChangeStatus(tag); });
  }
  pmStatus->addSeparator();
  // Add only makes plain actions, so the sub-menu's own action is named and filed in items_ by
  // hand so that SetConnectedState can enable it.
  miCustomStatus = new QMenu(Caption("miCustomStatus"), pmStatus);
  QAction* custom = pmStatus->addMenu(miCustomStatus);
  custom->setObjectName("miCustomStatus");
  items_["miCustomStatus"] = custom;
  connect(Add(miCustomStatus, "miAddCustomStatus"), &QAction::triggered, this, [this] {
    TfrmAddCustomStatus dialog(&main_.Window());
    // With no options loaded, an accepted entry is dropped. Otherwise it is appended to the stored
    // CustomStatus text, which FillCustomStatusMenu parses the next time the sub-menu opens.
    if (dialog.exec() == QDialog::Accepted && OptionsXML) OptionsXML->Status.CustomStatus += dialog.Entry();
  });
  // Add Custom Status and this separator are the two fixed actions that FillCustomStatusMenu keeps
  // when it rebuilds the list.
  miCustomStatus->addSeparator();
  // The list is refilled each time the sub-menu opens, so an entry added a moment ago already
  // shows.
  connect(miCustomStatus, &QMenu::aboutToShow, this, &TMainMenus::FillCustomStatusMenu);
  QAction* change = miMessenger->addMenu(pmStatus);
  change->setObjectName("miChangeMyStatus");
  items_["miChangeMyStatus"] = change;

  connect(Add(miMessenger, "miChangePassword"), &QAction::triggered, this,
          [this] { RunChangePasswordDialog(&main_.Window()); });
  connect(Add(miMessenger, "miViewChangeMyProfile"), &QAction::triggered, this,
          [this] { SendOrWarn(&main_.Window(), Build(TGetUserProfileRequest{Lower(CurrentUser().UserName)})); });
  connect(Add(miMessenger, "miOpenReceivedFiles"), &QAction::triggered, this, &TMainMenus::OpenReceivedFiles);
  miMessenger->addSeparator();
  connect(Add(miMessenger, "miExit"), &QAction::triggered, this, [this] { main_.FormClose(); });
}

// Removes every action from the third one on, freeing each with deleteLater once control is back
// in the event loop, then adds one action for each parsed custom status.
void TMainMenus::FillCustomStatusMenu() {
  QList<QAction*> actions = miCustomStatus->actions();
  for (int i = 2; i < actions.size(); ++i) {
    miCustomStatus->removeAction(actions[i]);
    actions[i]->deleteLater();
  }
  // custom_ is replaced together with the menu, so the list ChangeStatus hands to StatusChangeFor
  // matches the tags built here. With no options loaded, an empty text is parsed.
  custom_ = ParseCustomStatusList(OptionsXML ? OptionsXML->Status.CustomStatus : std::string());
  for (size_t i = 0; i < custom_.size(); ++i) {
    // Tags count up from FirstCustomStatusTag in list order: with three entries they are
    // FirstCustomStatusTag, FirstCustomStatusTag + 1 and FirstCustomStatusTag + 2.
    const int tag = FirstCustomStatusTag + static_cast<int>(i);
    // "&" in a message is text, not a shortcut.
    QString caption = QString::fromStdString(CustomStatusCaption(custom_[i])).replace("&", "&&");
    // The icon comes from the entry's status word, not from its caption.
    QAction* a = miCustomStatus->addAction(StatusIcon(StatusFromText(custom_[i].Word)), caption);
    a->setData(tag);
    connect(a, &QAction::triggered, this, [this, tag] { ChangeStatus(tag); });
  }
}

// For a tag it does not know, StatusChangeFor gives nothing, and then nothing is sent. When a
// message is to be asked, the dialog starts with the proposed message, and its ask setting is
// stored only on OK. StatusMessageAfterDialog then picks the message from the OK result and the
// edited text. A cancelled dialog does not stop the status from being sent.
void TMainMenus::ChangeStatus(int tag) {
  std::optional<TStatusChange> change =
      StatusChangeFor(tag, custom_, OptionsXML && OptionsXML->Status.AskMessage);
  if (!change) return;
  std::string message = change->Message;
  if (change->AskMessage) {
    bool ask = true;
    TfrmEnterStatusMessage dialog(&ask, &main_.Window());
    dialog.edtMessage->setText(QString::fromStdString(message));
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted && OptionsXML) OptionsXML->Status.AskMessage = ask;
    message = StatusMessageAfterDialog(accepted, dialog.edtMessage->text().toStdString());
  }
  // A status the user chose is his: input after an automatic Away does not switch it back.
  main_.IdleMonitor().UserChoseStatus();
  SendOrWarn(&main_.Window(), Build(TStatusRequest{change->Word, message}));
}

// Nothing happens when no folder is configured. mkpath creates the folder and any missing parents
// first, so the desktop is given a folder that exists.
void TMainMenus::OpenReceivedFiles() {
  const std::string folder = OptionsXML ? OptionsXML->FileTransfer.DefaultFolder : std::string();
  if (folder.empty()) return;
  QDir().mkpath(QString::fromStdString(folder));
  OpenOnDesktop(&main_.Window(), QUrl::fromLocalFile(QString::fromStdString(folder)));
}

// ---- Contacts ----

void TMainMenus::BuildContacts() {
  miContacts = main_.Window().menuBar()->addMenu("C&ontacts");
  connect(Add(miContacts, "miAddContact"), &QAction::triggered, this, [this] { RunAddContactDialog(&main_.Window()); });
  connect(Add(miContacts, "miDeleteContact"), &QAction::triggered, this, [this] {
    // SelectContact gives an empty name when the user picks none; DeleteContact then still asks
    // for confirmation before it sends.
    const std::string user = SelectContact(false);
    if (!user.empty()) DeleteContact(user, &main_.Window());
  });
  connect(Add(miContacts, "miSearchContact"), &QAction::triggered, this, [] { ShowSearchContact(); });
  miContacts->addSeparator();
  // The Groups sub-menu's action is filed by hand, like the custom-status one.
  QMenu* groups = new QMenu(Caption("miGroups"), miContacts);
  QAction* groupsItem = miContacts->addMenu(groups);
  groupsItem->setObjectName("miGroups");
  items_["miGroups"] = groupsItem;
  connect(Add(groups, "miGroupCreate"), &QAction::triggered, this, [this] { RunCreateGroupDialog(&main_.Window()); });
  connect(Add(groups, "miGroupRename"), &QAction::triggered, this, [this] { RunRenameGroupDialog(&main_.Window()); });
  connect(Add(groups, "miGroupDelete"), &QAction::triggered, this, [this] { RunDeleteGroupDialog(&main_.Window()); });

  QMenu* sortBy = new QMenu(Caption("miSortContacts"), miContacts);
  QMenu* viewBy = new QMenu(Caption("miViewContacts"), miContacts);
  // Only the sub-menus' own actions are filed; CheckViewItems reaches their check items through
  // menu().
  items_["miSortContacts"] = miContacts->addMenu(sortBy);
  items_["miViewContacts"] = miContacts->addMenu(viewBy);
  // Both groups are exclusive by default, so at most one sort mode and one view mode are checked
  // at a time.
  auto* sortGroup = new QActionGroup(this);
  auto* viewGroup = new QActionGroup(this);
  // Each lambda captures tag before setData(tag++) increments it. The sort items get tags 0, 1 and
  // 2, and the view items 0 to 3. These are the numbers stored in SortContactsBy and
  // ViewContactsBy and compared in CheckViewItems.
  int tag = 0;
  for (const char* name : {"miSortOnlineOfflineStatus", "miSortDepartments", "miSortGroups"}) {
    QAction* a = Add(sortBy, name);
    connect(a, &QAction::triggered, this, [this, tag] {
      OptionsXML->General.SortContactsBy = static_cast<uint8_t>(tag);
      main_.ContactList().SetSortContactsBy(tag);
    });
    a->setCheckable(true);
    a->setData(tag++);
    sortGroup->addAction(a);
  }
  // Reset so the view modes also start at tag 0.
  tag = 0;
  for (const char* name : {"miViewUserName", "miViewFullName", "miViewFullNameDepartment", "miViewFullNameJobTitle"}) {
    QAction* a = Add(viewBy, name);
    connect(a, &QAction::triggered, this, [this, tag] {
      OptionsXML->General.ViewContactsBy = static_cast<uint8_t>(tag);
      main_.ContactList().SetViewContactsBy(tag);
    });
    a->setCheckable(true);
    a->setData(tag++);
    viewGroup->addAction(a);
  }
  miContacts->addSeparator();
  connect(Add(miContacts, "miSaveContacts"), &QAction::triggered, this, [this] {
    QFileDialog dialog(&main_.Window(), "Save Contact List", QString(), "Contact List (*.vkl)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // When the typed name has no suffix, ".vkl" is added, so "friends" is saved as "friends.vkl".
    dialog.setDefaultSuffix("vkl");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      main_.Events().SaveContacts(dialog.selectedFiles().front().toStdString());
  });
  connect(Add(miContacts, "miImportContacts"), &QAction::triggered, this, [this] {
    QFileDialog dialog(&main_.Window(), "Import Contact List", QString(), "Contact List (*.vkl)");
    // ExistingFile lets only a file that already exists be chosen.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("vkl");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      main_.Events().ImportContacts(dialog.selectedFiles().front().toStdString());
  });
}

// Checks each sub-menu item whose data tag equals the stored mode and unchecks the rest; a mode
// with no matching tag leaves all of them unchecked.
void TMainMenus::CheckViewItems(int sortContactsBy, int viewContactsBy) {
  for (QAction* a : Item("miSortContacts")->menu()->actions()) a->setChecked(a->data().toInt() == sortContactsBy);
  for (QAction* a : Item("miViewContacts")->menu()->actions()) a->setChecked(a->data().toInt() == viewContactsBy);
}

void TMainMenus::DeleteContact(const std::string& userName, QWidget* owner) {
  // An empty name returns before the confirmation, so nothing is asked or sent.
  if (userName.empty() || !AskConfirmation(owner, msgConfirmRemoveContact)) return;
  SendOrWarn(owner, Build(TRemoveContact{userName}));
}

// ---- Actions ----

std::string TMainMenus::OtherCommandUser(bool showOtherContactPage) {
  // Inside a chat, the chat's contact is used without asking. Otherwise the contact picker opens,
  // given showOtherContactPage.
  if (TfrmMessage* chat = CommandChat()) return chat->UserName;
  return SelectContact(showOtherContactPage);
}

void TMainMenus::BuildActions() {
  miActions = main_.Window().menuBar()->addMenu("&Actions");
  // When these menus sit in a chat window's bar through LinkInto, the active window as they open
  // is that chat, so PrepareFor points their commands at it.
  connect(miActions, &QMenu::aboutToShow, this, [this] { PrepareFor(QApplication::activeWindow()); });
  connect(Add(miActions, "miActionSendMessage"), &QAction::triggered, this, [this] {
    const std::string user = SelectContact(true);
    if (!user.empty()) main_.Events().OpenMessageWindow(user);
  });
  miActionOther = new QMenu(Caption("miActionOther"), miActions);
  QAction* other = miActions->addMenu(miActionOther);
  other->setObjectName("miActionOther");
  items_["miActionOther"] = other;
  connect(Add(miActionOther, "miActionEMail"), &QAction::triggered, this, [this] {
    const std::string user = OtherCommandUser(false);
    if (!user.empty() && !main_.Events().SendEMail(user))
      ShowMessageBox(CommandOwner(), QMessageBox::Warning, msgInformation, msgNoEMail);
  });
  connect(Add(miActionOther, "miActionFile"), &QAction::triggered, this, [this] {
    const std::string user = OtherCommandUser(true);
    if (!user.empty()) main_.OpenFileSendWindow(user, "");
  });
  connect(Add(miActionOther, "miActionScreenShot"), &QAction::triggered, this, [this] {
    const std::string user = OtherCommandUser(true);
    // OfferScreenShot returns false when the offer could not be sent, and that is reported as not
    // connected.
    if (!user.empty() && !main_.OfferScreenShot(user)) ShowWarning(CommandOwner(), msgNotConnected);
  });
  connect(Add(miActionOther, "miActionVoiceChat"), &QAction::triggered, this, [this] {
    const std::string user = OtherCommandUser(true);
    if (!user.empty()) main_.OpenVoiceChatWindow(user);
  });
  connect(Add(miActionOther, "miActionVoiceMessage"), &QAction::triggered, this, [this] {
    const std::string user = OtherCommandUser(true);
    if (!user.empty()) OpenVoiceMessageWindow(user);
  });
  connect(Add(miActionOther, "miActionViewContactsDesktop"), &QAction::triggered, this, [this] {
    const std::string user = OtherCommandUser(true);
    if (!user.empty()) OpenRDSRequestWindow(user);
  });
  connect(Add(miActionOther, "miActionViewProfile"), &QAction::triggered, this, [this] {
    const std::string user = OtherCommandUser(true);
    if (!user.empty()) ShowUserProfile(user);
  });
  connect(Add(miActions, "miActionSendAnnouncement"), &QAction::triggered, this, [this] {
    TfrmMessage* chat = CommandChat();
    // From a chat, the receivers start as its contact followed by ";". From the main window they
    // start empty.
    OpenAnnouncementWindow(chat ? chat->UserName + ";" : std::string());
  });
  connect(Add(miActions, "miActionConference"), &QAction::triggered, this, [] { ShowConferenceSelect(); });
}

// ---- Tools ----

void TMainMenus::BuildTools() {
  miTools = main_.Window().menuBar()->addMenu("&Tools");
  // Prepared like Actions, so the Keep on Top check and the hidden items match the window Tools
  // opened in.
  connect(miTools, &QMenu::aboutToShow, this, [this] { PrepareFor(QApplication::activeWindow()); });
  QAction* keep = Add(miTools, "miToolsKeepOnTop");
  // PrepareFor sets this check each time before the menu shows.
  keep->setCheckable(true);
  connect(keep, &QAction::triggered, this, &TMainMenus::KeepOnTopCommand);
  connect(Add(miTools, "miChangePicture"), &QAction::triggered, this, [this] { RunMyPicturesDialog(CommandOwner()); });
  miTools->addSeparator();
  connect(Add(miTools, "miReminder"), &QAction::triggered, this, [] { OpenRemindersCommand(); });
  connect(Add(miTools, "miArchiveBrowser"), &QAction::triggered, this, [] {
    const std::string user = SelectContact(true);
    if (!user.empty()) ShowArchiveBrowser(user);
  });
  miTools->addSeparator();
  connect(Add(miTools, "miOptions"), &QAction::triggered, this, [this] {
    // The session may have ended while the dialog was open, and its end wrote User.config
    // before OK: what OK stored is written now.
    if (OpenOptionsCommand(&main_.Window())) main_.SaveUserOptions();
  });
}

void TMainMenus::PrepareFor(QWidget* window) {
  // Stored as a QPointer, so a chat window deleted later leaves it null instead of dangling.
  commandWindow_ = window;
  TfrmMessage* chat = CommandChat();
  // Send Message and Archive Browser are hidden inside a chat. Keep on Top shows the chat's own
  // flag there, and elsewhere the stored main-window option, which is false when no options are
  // loaded.
  Item("miActionSendMessage")->setVisible(!chat);
  Item("miArchiveBrowser")->setVisible(!chat);
  const bool onTop = chat ? chat->KeepOnTop : (OptionsXML && OptionsXML->Other.KeepOnTop);
  Item("miToolsKeepOnTop")->setChecked(onTop);
}

void TMainMenus::KeepOnTopCommand() {
  TActiveWindow active = TActiveWindow::Other;
  // A null window (the tray passes nullptr, or the window was deleted) and the main window both
  // count as Main. A chat counts as Chat, and any other window as Other; KeepOnTopTarget maps that
  // to what gets toggled.
  if (!commandWindow_ || commandWindow_ == &main_.Window()) active = TActiveWindow::Main;
  else if (CommandChat()) active = TActiveWindow::Chat;
  switch (KeepOnTopTarget(active)) {
    case TKeepOnTopTarget::MainWindow:
      if (!OptionsXML) return;
      // The stored option is flipped, and the main window applies it; with no options loaded,
      // nothing changes.
      OptionsXML->Other.KeepOnTop = !OptionsXML->Other.KeepOnTop;
      main_.ApplyKeepOnTop();
      break;
    case TKeepOnTopTarget::ChatWindow: {
      TfrmMessage* chat = CommandChat();
      // The chat's own flag is flipped and copied to Message.KeepOnTop, which a chat window
      // applies on its first show.
      chat->SetKeepOnTop(!chat->KeepOnTop);
      if (OptionsXML) OptionsXML->Message.KeepOnTop = chat->KeepOnTop;
      break;
    }
    case TKeepOnTopTarget::Nothing: break;
  }
}

// ---- Help ----

void TMainMenus::BuildHelp() {
  miHelp = main_.Window().menuBar()->addMenu("&Help");
  QAction* support = Add(miHelp, "miOnlineSupport");
  // F1 opens online support from the main window's menu bar.
  support->setShortcut(QKeySequence(Qt::Key_F1));
  connect(support, &QAction::triggered, this, [] { OpenUrl(OnlineSupportUrl); });
  connect(Add(miHelp, "miVisitVarnoltWebsite"), &QAction::triggered, this, [] { OpenUrl(VarnoltWebsiteUrl); });
  miHelp->addSeparator();
  connect(Add(miHelp, "miAbout"), &QAction::triggered, this, [this] {
    // The About dialog runs modally, owned by the window the menus were last prepared for.
    TfrmAbout about(CommandOwner());
    about.exec();
  });
}

// The same QMenu objects are added rather than copies, so a chat's bar shows the main window's
// Actions, Tools and Help, and their triggers still run here.
void TMainMenus::LinkInto(QMenuBar* bar) {
  bar->addMenu(miActions);
  bar->addMenu(miTools);
  bar->addMenu(miHelp);
}

// ---- The contact tree's menus ----

void TMainMenus::BuildContactActions() {
  TfrmSubContactList* tree = &main_.ContactList();
  QMenu* menu = tree->pmActions;
  // The tree made the first item (a chat) and "Move To Group"; the others go round them.
  tree->miSendMessage->setObjectName("miSendMessage");
  items_["miSendMessage"] = tree->miSendMessage;
  QAction* moveTo = tree->miMoveToGroup->menuAction();
  moveTo->setObjectName("miMoveToGroup");
  items_["miMoveToGroup"] = moveTo;
  // If the menu has several separators, the last one is kept. The insert lambda places each new
  // item just before it, in call order.
  for (QAction* a : menu->actions())
    if (a->isSeparator()) pmActionsTreeSeparator_ = a;
  auto insert = [&](const char* name, QAction* before) {
    QAction* a = new QAction(Caption(name), menu);
    a->setObjectName(name);
    menu->insertAction(before, a);
    items_[name] = a;
    return a;
  };
  connect(insert("miEMail", pmActionsTreeSeparator_), &QAction::triggered, this, [this] {
    if (!main_.Events().SendEMail(ActionsUser()))
      ShowMessageBox(&main_.Window(), QMessageBox::Warning, msgInformation, msgNoEMail);
  });
  connect(insert("miFile", pmActionsTreeSeparator_), &QAction::triggered, this,
          [this] { main_.OpenFileSendWindow(ActionsUser(), ""); });
  connect(insert("miScreenShot", pmActionsTreeSeparator_), &QAction::triggered, this, [this] {
    if (!main_.OfferScreenShot(ActionsUser())) ShowWarning(&main_.Window(), msgNotConnected);
  });
  connect(insert("miVoiceChat", pmActionsTreeSeparator_), &QAction::triggered, this,
          [this] { main_.OpenVoiceChatWindow(ActionsUser()); });
  connect(insert("miVoiceMessage", pmActionsTreeSeparator_), &QAction::triggered, this,
          [this] { OpenVoiceMessageWindow(ActionsUser()); });
  connect(insert("miViewContactsDesktop", pmActionsTreeSeparator_), &QAction::triggered, this,
          [this] { OpenRDSRequestWindow(ActionsUser()); });
  // Delete, the archive and the profile are appended at the end, after the separator.
  QAction* del = new QAction(Caption("miDelete"), menu);
  del->setObjectName("miDelete");
  items_["miDelete"] = del;
  menu->addAction(del);
  connect(del, &QAction::triggered, this, [this] { DeleteContact(ActionsUser(), &main_.Window()); });
  connect(Add(menu, "miViewMessageArchive"), &QAction::triggered, this, [this] {
    const std::string user = ActionsUser();
    if (!user.empty()) ShowArchiveBrowser(user);
  });
  connect(Add(menu, "miViewProfile"), &QAction::triggered, this, [this] {
    const std::string user = ActionsUser();
    if (!user.empty()) ShowUserProfile(user);
  });
  // memberPopup_ is set only by ShowContactActionsForMember, just before it pops the menu up. An
  // opening from the tree finds the flag false, forgets the member and enables Send Message again.
  // The flag is cleared on every opening, so the next opening counts as the tree's unless a member
  // call sets it again.
  connect(menu, &QMenu::aboutToShow, this, [this] {
    // Opened by the tree: every item; by a room's member list: not those that change the list.
    if (!memberPopup_) {
      memberUser_.reset();
      Item("miSendMessage")->setEnabled(true);
    }
    memberPopup_ = false;
    const bool inTree = !memberUser_;
    for (QAction* a : {Item("miMoveToGroup"), Item("miDelete"), pmActionsTreeSeparator_}) a->setVisible(inTree);
  });
}

std::string TMainMenus::ActionsUser() const {
  // The member's name while the menu serves a room member, else the tree's context user.
  return memberUser_ ? *memberUser_ : main_.ContactList().ContextUserName();
}

void TMainMenus::ShowContactActionsForMember(const TContactRecord& member, const QPoint& pos) {
  memberUser_ = member.UserName;
  memberPopup_ = true;
  // Send Message is disabled when the member is the user himself, compared with SameUserName.
  Item("miSendMessage")->setEnabled(!SameUserName(member.UserName, CurrentUser().UserName));
  main_.ContactList().pmActions->popup(pos);
}

void TMainMenus::BuildHeaderActions() {
  TfrmSubContactList* tree = &main_.ContactList();
  QMenu* menu = tree->pmRootActions;
  // For an empty header menu, nothing is bolded or filed. Otherwise its first action is taken as
  // the expand/collapse item.
  if (!menu->actions().isEmpty()) {
    QAction* expand = menu->actions().front();
    expand->setObjectName("miExpandCollapse");
    SetBold(expand);
    items_["miExpandCollapse"] = expand;
  }
  // Captures the tree, so the header kind, name and group ID are read when the item is triggered,
  // from the tree's current context header.
  connect(Add(menu, "miAnnouncement"), &QAction::triggered, this, [tree] {
    OpenAnnouncementWindow(HeaderAnnouncementReceivers(tree->ContextHeaderKind(), tree->ContextHeaderName(),
                                                       tree->ContextHeaderGroupID()));
  });
}

// ---- Tray ----

void TMainMenus::BuildTray() {
  // Parented to the main window, not to the tray icon.
  pmTray = new QMenu(&main_.Window());
  QAction* hideShow = Add(pmTray, "miTrayHideShow");
  SetBold(hideShow);
  // The default action is also the one shown in bold.
  pmTray->setDefaultAction(hideShow);
  connect(hideShow, &QAction::triggered, this, &TMainMenus::HideShowCommand);
  QAction* keep = Add(pmTray, "miTrayKeepOnTop");
  keep->setCheckable(true);
  connect(keep, &QAction::triggered, this, [this] {
    // PrepareFor(nullptr) drops the last prepared chat, so from the tray KeepOnTopCommand toggles
    // the main window's setting.
    PrepareFor(nullptr);
    KeepOnTopCommand();
  });
  QAction* status = new QAction(Caption("miTrayChangeMyStatus"), pmTray);
  status->setObjectName("miTrayChangeMyStatus");
  // Reuses pmStatus, so the tray and Messenger show one shared status menu.
  status->setMenu(pmStatus);
  pmTray->addAction(status);
  items_["miTrayChangeMyStatus"] = status;
  pmTray->addSeparator();
  connect(Add(pmTray, "miTrayExit"), &QAction::triggered, this, [this] { main_.FormClose(); });
  // Refreshed on each opening: the check comes from the stored option, and the status item is
  // enabled only while connected.
  connect(pmTray, &QMenu::aboutToShow, this, [this, keep] {
    keep->setChecked(OptionsXML && OptionsXML->Other.KeepOnTop);
    Item("miTrayChangeMyStatus")->setEnabled(main_.IsConnected());
  });
}

void TMainMenus::AttachTray(QSystemTrayIcon* tray) {
  tray->setContextMenu(pmTray);
  // A double click toggles the window. A single click only brings back a hidden window and never
  // hides one.
  connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) {
      HideShowCommand();
    } else if (reason == QSystemTrayIcon::Trigger && !main_.Window().isVisible()) {
      HideShowCommand();
    }
  });
}

void TMainMenus::HideShowCommand() {
  // A visible window that is not minimized is hidden. A hidden or minimized one is restored by
  // showNormal, then raised and activated to come to the front.
  if (main_.Window().isVisible() && !main_.Window().isMinimized()) {
    main_.Window().hide();
    return;
  }
  main_.Window().showNormal();
  main_.Window().raise();
  main_.Window().activateWindow();
}

// ---- Own picture and search box ----

void TMainMenus::AttachPicture(QLabel* picture) {
  picture->setCursor(Qt::PointingHandCursor);
  // The picture's events now pass through eventFilter, which turns a left click into Change
  // Picture.
  picture->installEventFilter(this);
}

// A left release on the picture triggers Change Picture when that item is enabled. The release is
// consumed even when the item is disabled, while other buttons and events pass on.
bool TMainMenus::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && watched == main_.Picture() &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (Item("miChangePicture")->isEnabled()) Item("miChangePicture")->trigger();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void TMainMenus::SearchTextChanged(const QString& text) {
  const std::string next = text.toStdString();
  // SearchStep compares the old and the new text and says whether the tree state is saved before
  // filtering or restored after it.
  const TSearchStep step = SearchStep(searchText_, next);
  TContactTreeModel& model = *main_.ContactList().Model;
  // The selection and expanded nodes are saved before the filter changes the tree; emplace
  // replaces any earlier save.
  if (step == TSearchStep::SaveStateThenFilter) savedTreeState_.emplace(model.SelectedKey(), model.ExpandedNodes());
  searchText_ = next;
  model.SetSearchText(next);
  // Restored only after the new text is applied, so the saved nodes are back in the model. The
  // save is dropped after use.
  if (step == TSearchStep::FilterThenRestoreState && savedTreeState_) {
    main_.ContactList().RestoreTreeState(savedTreeState_->first, savedTreeState_->second);
    savedTreeState_.reset();
  }
}
