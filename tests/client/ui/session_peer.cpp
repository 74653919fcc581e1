// One client for the session-window test with several clients: the whole main window (TfrmMain,
// logging in by itself) with the room, announcement, search, group, profile, picture and
// password windows plugged in as the program has them; driven line by line on standard input
// (peer_program.h). Each command answers one line on standard output.
//
//   session_peer <port> <user> <password> <screenshot folder> <peer listener port>
//
// Commands (fields after the command are separated by "|"):
//   room-create NAME|TITLE   room-join NAME   room-say NAME|TEXT   room NAME   room-invite NAME|RECEIVERS
//   room-leave NAME   invitation   invitation-yes   announce RECEIVERS|SUBJECT|BODY
//   announce-group GROUP|SUBJECT|BODY   notices   search FIRSTNAME   results   add-checked USER,USER
//   contacts   groups   group-create NAME   group-rename OLD|NEW   group-delete NAME   setgroup USER|GROUP
//   profile USER   profile-view USER   profile-update USER   myprofile   myprofile-set FIELD|VALUE
//   myprofile-ok   picture FILE   password OLD|NEW   popups   boxes   state   relogin PASSWORD   shot NAME
//   reminders-show   reminder-add SECONDS|TEXT   reminders   reminder-delete TEXT   alerts   alert-close
//   quit
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QTimeEdit>
#include <QTreeView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <sstream>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSocket.h"
#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/media/uPictureEncoding.h"
#include "client/ui/uAnnouncementReceive.h"
#include "client/ui/uAnnouncementSend.h"
#include "client/ui/uChangePassword.h"
#include "client/ui/uConference.h"
#include "client/ui/uConferenceSelect.h"
#include "client/ui/uCreateNewGroup.h"
#include "client/ui/uDeleteGroup.h"
#include "client/ui/uInviteReceive.h"
#include "client/ui/uInviteSend.h"
#include "client/ui/uMain.h"
#include "client/ui/uPopup.h"
#include "client/ui/uMyPictures.h"
#include "client/ui/uMyProfile.h"
#include "client/ui/uReminder.h"
#include "client/ui/uReminderAlert.h"
#include "client/ui/uAddReminder.h"
#include "client/ui/uRenameGroup.h"
#include "client/ui/uSearchContact.h"
#include "client/ui/uSelectContacts.h"
#include "client/ui/uSessionWindows.h"
#include "client/ui/uSmileyView.h"
#include "client/ui/uUserProfile.h"
#include "peer_program.h"
#include "session_test_support.h"

using vyktest::Say;

namespace {

// Runs the event loop until Pred holds or Seconds have passed.
bool Pump(const std::function<bool()>& pred, int seconds) {
  // Checks pred before each slice, so a condition that already holds returns at once without
  // running any events. Each processEvents call runs for at most about 20 ms, so the deadline can
  // be passed by that much.
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    // elapsed() is in milliseconds, so seconds is scaled by 1000. The false result can be ignored,
    // as the announce-group and relogin commands do: they simply carry on after the wait.
    if (timer.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Flattens a text for a reply line: newlines become " / " so the answer stays one line, and '|'
// becomes a space so it can't be read as a field separator. For example, "a\nb|c" gives "a / b c".
std::string OneLine(QString s) {
  s.replace('\n', " / ");
  s.replace('|', ' ');
  return s.toStdString();
}

// Splits on '|' and pads to at least three entries, so callers index f[0] to f[2] without a size
// check. "bob" gives {"bob","",""}, and an empty text gives three empty fields. A trailing empty
// field after a final '|' is not produced by getline, but the padding supplies it when fewer than
// three were read.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, '|')) out.push_back(part);
  while (out.size() < 3) out.emplace_back();
  return out;
}

// Id of the first group in GroupList whose name matches exactly, or -1 when none does.
int GroupIdOf(const std::string& name) {
  for (const auto& g : GroupList)
    if (g.Name == name) return g.GroupID;
  return -1;
}

// Visible top-level widgets of type T, in topLevelWidgets order. Hidden windows of that type are
// left out, so a closed window that still exists is not counted.
template <class T>
std::vector<T*> Windows() {
  std::vector<T*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) out.push_back(t);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  vyktest::PeerProgram peer(argc, argv, "vyk-session-peer");
  // A non-zero code from PeerProgram ends the program before QApplication or the main window is
  // made.
  if (peer.ExitCode() != 0) return peer.ExitCode();
  const std::string user = peer.User();

  QApplication app(argc, argv);
  std::vector<std::string> boxes;
  // Installed before TfrmMain is built, so boxes raised while logging in are caught too. Every box
  // is logged as "caption: text" for the boxes command and answered Yes without being shown, so
  // confirmations never stall the command loop.
  SetMessageBoxHook([&](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text) {
    boxes.push_back(caption.toStdString() + ": " + text.toStdString());
    return QMessageBox::Yes;
  });
  TfrmMain window(peer.StartOptions());
  // Exit code 3 when PeerProgram::Opened reports that the main window did not open for this user;
  // no command is read then.
  if (!vyktest::PeerProgram::Opened(window, user)) return 3;
  auto shot = [&](QWidget* w, const std::string& name) { peer.Shot(w, name); };
  int reminderSounds = 0;
  // Reminder sounds are counted rather than played; the alerts command reports the count.
  OnReminderSound = [&] { ++reminderSounds; };

  // Every branch answers exactly one line with Say, including the early returns that report a
  // missing window.
  return peer.Run(app, window, [&](const std::string& command, const std::string& rest) {
    const std::vector<std::string> f = Fields(rest);
    if (command == "room-create") {
      ShowConferenceSelect();
      // Switches to the page with the name and title fields before filling them, and calls the
      // button handler directly rather than clicking.
      frmConferenceSelect->PageControl->setCurrentIndex(1);
      frmConferenceSelect->edtName->setText(QString::fromStdString(f[0]));
      frmConferenceSelect->edtTitle->setText(QString::fromStdString(f[1]));
      frmConferenceSelect->btnCreateClick();
      Say("ok");
    } else if (command == "room-join") {
      ShowConferenceSelect();
      // Takes the whole rest as the room name, so a '|' in it is not split off.
      frmConferenceSelect->edtRoom->setText(QString::fromStdString(rest));
      frmConferenceSelect->btnJoinClick();
      Say("ok");
    } else if (command == "room-list") {
      ShowConferenceSelect();
      frmConferenceSelect->btnRefreshClick();
      Say("ok");
    } else if (command == "rooms") {
      std::string out = "rooms";
      // Reads lvRooms as it stands; nothing here waits for a room-list refresh to fill it. Each
      // row is reported as "col0:col1:col2", flattened by OneLine.
      for (int i = 0; i < frmConferenceSelect->lvRooms->topLevelItemCount(); ++i) {
        auto* item = frmConferenceSelect->lvRooms->topLevelItem(i);
        out += "|" + OneLine(item->text(0) + ":" + item->text(1) + ":" + item->text(2));
      }
      Say(out);
    } else if (command == "room-say") {
      TfrmConference* room = FindConferenceWindow(f[0]);
      if (!room) return Say("noroom");
      room->SendMemo->setPlainText(QString::fromStdString(f[1]));
      // The message goes out by feeding Return into SendMemo, as typing would, rather than through
      // a send method. sendEvent delivers it synchronously, so it is handled before "ok" is
      // written.
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
      QApplication::sendEvent(room->SendMemo, &enter);
      Say("ok");
    } else if (command == "room") {
      TfrmConference* room = FindConferenceWindow(rest);
      if (!room) return Say("room none");
      std::string members;
      // Member names are joined with commas and no trailing comma. The reply is "room
      // members|received text".
      for (const auto& m : room->Members()) members += (members.empty() ? "" : ",") + m.UserName;
      Say("room " + members + "|" + OneLine(room->rvReceive->toPlainText()));
    } else if (command == "room-invite") {
      TfrmConference* room = FindConferenceWindow(f[0]);
      if (!room) return Say("noroom");
      const std::string receivers = f[1];
      // Registered before the menu action runs, because the invite dialog is filled and confirmed
      // from WhenModal's timer while it is shown. receivers is captured by value so the callback
      // doesn't depend on f.
      vyktest::WhenModal([&, receivers](QWidget* m) {
        auto* invite = qobject_cast<TfrmInviteSend*>(m);
        invite->edtContacts->setText(QString::fromStdString(receivers));
        shot(invite, user + "_invite_send");
        invite->btnOkClick();
      });
      room->miInviteContactsClick();
      Say("ok");
    } else if (command == "room-leave") {
      TfrmConference* room = FindConferenceWindow(rest);
      if (!room) return Say("noroom");
      // Leaving a room is done by closing its window.
      room->close();
      Say("ok");
    } else if (command == "invitation") {
      // Only the first visible invitation notice is read, or answered by invitation-yes; any
      // others stay open for later commands.
      auto notices = Windows<TfrmInviteReceive>();
      if (notices.empty()) return Say("invitation none");
      Say("invitation " + notices[0]->ChannelPanel->text().toStdString() + "|" +
          notices[0]->FromPanel->text().toStdString());
    } else if (command == "invitation-yes") {
      auto notices = Windows<TfrmInviteReceive>();
      if (notices.empty()) return Say("none");
      notices[0]->YesButtonClick();
      Say("ok");
    } else if (command == "announce" || command == "announce-group") {
      // announce passes the receivers in. announce-group passes none, so the compose window opens
      // empty and asks for receivers itself; the callback below answers that request.
      OpenAnnouncementWindow(command == "announce" ? f[0] : "");
      auto* compose = Windows<TfrmAnnouncementSend>().back();
      if (command == "announce-group") {
        const std::string group = f[0];
        vyktest::WhenModal([&, group](QWidget* m) {
          auto* select = qobject_cast<TfrmSelectContacts*>(m);
          // Checks the group by exact name, which in the selection window also checks its members
          // (as the SelectContacts test shows). The dialog is then accepted directly.
          for (auto* item : select->lvGroups->findItems(QString::fromStdString(group), Qt::MatchExactly))
            item->setCheckState(Qt::Checked);
          select->PageControl->setCurrentIndex(1);
          shot(select, user + "_select_contacts");
          select->accept();
        });
        // The compose window asks for receivers by itself when it has none.
        Pump([&] { return !compose->edtReceivers->text().isEmpty(); }, 10);
      }
      compose->edtSubject->setText(QString::fromStdString(f[1]));
      // A literal backslash-n in the command becomes a newline, since a real newline would end the
      // input line.
      compose->SendMemo->setPlainText(QString::fromStdString(f[2]).replace("\\n", "\n"));
      shot(compose, user + "_announcement_send");
      // Receivers are read before sending, so the reply can echo them. A compose window that has
      // sent is freed by deferred deletion, as the announcement tests show.
      const std::string receivers = compose->edtReceivers->text().toStdString();
      // "failed" when btnSendClick returns false, for example when sending isn't possible because
      // the client is not connected.
      Say(compose->btnSendClick() ? "ok " + receivers : "failed");
    } else if (command == "notices") {
      std::string out = "notices";
      for (auto* n : Windows<TfrmAnnouncementReceive>())
        out += "|" + OneLine(n->lblSubject->text() + ":" + n->lblFrom->text() + ":" + n->rvReceive->toPlainText());
      Say(out);
    } else if (command == "search") {
      ShowSearchContact();
      // Searches by first name only, using the whole rest.
      frmSearchContact->edtFirstName->setText(QString::fromStdString(rest));
      frmSearchContact->btnSearchClick();
      Say("ok");
    } else if (command == "results") {
      // Reports the two status panel texts, then the first-column names of the result rows,
      // comma-separated. Nothing waits here, so the search results must already have arrived.
      std::string out = "results " + frmSearchContact->StatusPanel0->text().toStdString() + "|" +
                        frmSearchContact->StatusPanel1->text().toStdString() + "|";
      for (int i = 0; i < frmSearchContact->lvSearchResults->topLevelItemCount(); ++i)
        out += (i ? "," : "") + frmSearchContact->lvSearchResults->topLevelItem(i)->text(0).toStdString();
      Say(out);
    } else if (command == "add-checked") {
      // Wraps the list in commas so each name matches only as a whole entry. "bob,carol" becomes
      // ",bob,carol,", and a row "bo" finds no ",bo,". Spaces around the names are not trimmed, so
      // they must match exactly.
      std::string names = "," + rest + ",";
      for (int i = 0; i < frmSearchContact->lvSearchResults->topLevelItemCount(); ++i) {
        auto* row = frmSearchContact->lvSearchResults->topLevelItem(i);
        if (names.find("," + row->text(0).toStdString() + ",") != std::string::npos)
          row->setCheckState(0, Qt::Checked);
      }
      shot(frmSearchContact, user + "_search_contact");
      // Rows checked earlier are never unchecked by the loop above, so the menu action adds them
      // as well.
      frmSearchContact->miCheckedUsersClick();
      Say("ok");
    } else if (command == "contacts") {
      std::string out = "contacts";
      for (const auto& c : ContactList)
        out += "|" + c.UserName + ":" + std::to_string(c.GroupID) + (c.Picture ? ":picture" : "");
      Say(out);
    } else if (command == "groups") {
      std::string out = "groups";
      for (const auto& g : GroupList) out += "|" + g.Name;
      Say(out);
    } else if (command == "group-create") {
      const std::string name = rest;
      vyktest::WhenModal([&, name](QWidget* m) {
        auto* d = qobject_cast<TfrmCreateNewGroup*>(m);
        d->edtGroupName->setText(QString::fromStdString(name));
        shot(d, user + "_create_group");
        d->btnOKClick();
      });
      Say(RunCreateGroupDialog(&window) ? "ok" : "failed");
    } else if (command == "group-rename" || command == "group-delete") {
      // Position of the group in GroupList, used as the combo box index, so this relies on
      // cbxGroups listing groups in GroupList order. An unknown name gives -1, which leaves the
      // combo with no selection.
      const int index = [&] {
        for (size_t i = 0; i < GroupList.size(); ++i)
          if (GroupList[i].Name == f[0]) return static_cast<int>(i);
        return -1;
      }();
      const std::string newName = f[1];
      const bool rename = command == "group-rename";
      vyktest::WhenModal([&, index, newName, rename](QWidget* m) {
        auto* d = qobject_cast<TfrmDeleteGroup*>(m);
        d->cbxGroups->setCurrentIndex(index);
        // TfrmRenameGroup derives from TfrmDeleteGroup (the static_cast requires it), so one
        // callback serves both dialogs. Only the rename dialog gets a new name.
        if (rename) static_cast<TfrmRenameGroup*>(d)->edtNewGroupName->setText(QString::fromStdString(newName));
        shot(d, user + (rename ? "_rename_group" : "_delete_group"));
        d->btnOKClick();
      });
      Say((rename ? RunRenameGroupDialog(&window) : RunDeleteGroupDialog(&window)) ? "ok" : "failed");
    } else if (command == "setgroup") {
      // Sends the set-group request directly, without a dialog. An unknown group name is sent with
      // id -1.
      SendRequest(Build(TSetGroup{f[0], GroupIdOf(f[1])}));
      Say("ok");
    } else if (command == "profile") {
      ShowUserProfile(rest);
      Say("ok");
    } else if (command == "profile-view") {
      TfrmUserProfile* p = FindUserProfileWindow(rest);
      if (!p) return Say("profile none");
      // The picture is summarised by its centre pixel's colour. With no picture, an invalid QColor
      // is reported instead.
      const QImage picture = p->Pages.imgPicture->pixmap().toImage();
      const QColor centre = picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 2);
      Say("profile " + p->Pages.FirstEdit->text().toStdString() + "|" + p->Pages.LastEdit->text().toStdString() +
          "|" + p->Pages.GenderEdit->text().toStdString() + "|" + p->Pages.BCompanyEdit->text().toStdString() + "|" +
          OneLine(p->Pages.NotesMemo->toPlainText()) + "|" + centre.name().toStdString());
    } else if (command == "profile-update") {
      TfrmUserProfile* p = FindUserProfileWindow(rest);
      if (!p) return Say("profile none");
      p->btnUpdateClick();
      Say("ok");
    } else if (command == "myprofile") {
      ShowUserProfile(user);
      Say("ok");
    } else if (command == "myprofile-set") {
      // Only the fields "last", "company", "gender" and "notes" are recognised; any other name
      // changes nothing but still gets a reply. "gender" is a combo index given as a number. The
      // fields are set even when the window is hidden, and the reply then says "hidden".
      auto& pages = frmMyProfile->Pages;
      const QString value = QString::fromStdString(f[1]);
      if (f[0] == "last") pages.LastEdit->setText(value);
      if (f[0] == "company") pages.BCompanyEdit->setText(value);
      if (f[0] == "gender") pages.GenderComboBox->setCurrentIndex(value.toInt());
      if (f[0] == "notes") pages.NotesMemo->setPlainText(QString(value).replace("\\n", "\n"));
      Say(frmMyProfile->isVisible() ? "ok" : "hidden");
    } else if (command == "myprofile-ok") {
      // Shows the second page for the screenshot before pressing OK; the reply follows
      // btnOKClick's result.
      frmMyProfile->Pages.PageControl->setCurrentIndex(1);
      shot(frmMyProfile, user + "_my_profile");
      Say(frmMyProfile->btnOKClick() ? "ok" : "failed");
    } else if (command == "picture") {
      // A fresh chooser on the stack, opened at SessionHooks.PicturesPath; it is destroyed when
      // the command ends.
      TfrmMyPictures chooser(SessionHooks.PicturesPath, &window);
      chooser.show();
      chooser.BrowseFile(QString::fromStdString(rest));
      shot(&chooser, user + "_my_pictures");
      Say(chooser.SendChoice() ? "ok" : "failed");
    } else if (command == "password") {
      const std::string oldPassword = f[0], newPassword = f[1];
      vyktest::WhenModal([&, oldPassword, newPassword](QWidget* m) {
        auto* d = qobject_cast<TfrmChangePassword*>(m);
        d->OldPasswordEdit->setText(QString::fromStdString(oldPassword));
        d->NewPasswordEdit->setText(QString::fromStdString(newPassword));
        // The new password goes into both fields so the confirmation matches.
        d->NewPassword2Edit->setText(QString::fromStdString(newPassword));
        shot(d, user + "_change_password");
        d->OkButtonClick();
      });
      Say(RunChangePasswordDialog(&window) ? "ok" : "failed");
    } else if (command == "popups") {
      std::string out = "popups";
      // Notices held by the popup manager, as "title: text". These popups are also skipped by the
      // shot command.
      for (const TNoticePopup* n : TPopupManager::Instance().Notices())
        out += "|" + n->Title().toStdString() + ": " + n->Text().toStdString();
      Say(out);
    } else if (command == "boxes") {
      std::string out = "boxes";
      // Every box since startup, in order; the list is never cleared.
      for (const auto& b : boxes) out += "|" + b;
      Say(out);
    } else if (command == "relogin") {
      // The session ends, then the main window logs in again with the new password.
      QCoreApplication::postEvent(&window, new TWindowMessage(WM_MAIN_DISCONNECT));
      // Waits up to 20 seconds for both the socket and its thread to be gone before changing the
      // stored password, so the next login uses it.
      Pump([&] { return !window.ClientSocket() && !ClientSocketThread(); }, 20);
      OptionsXML->Login.Password = rest;
      // Posted rather than sent, so "ok" is written before the new login has been handled.
      QCoreApplication::postEvent(&window, new TWindowMessage(WM_MAIN_LOGIN, 0, 1));
      Say("ok");
    } else if (command == "reminders-show") {
      // The Tools menu's command, as the user gives it.
      for (QAction* a : window.findChildren<QAction*>())
        if (a->objectName() == "miReminder") a->trigger();
      Say(frmReminder->isVisible() ? "ok" : "hidden");
    } else if (command == "reminder-add") {
      // The dialog set to Seconds from now (to the second; the picker shows hours and minutes).
      const QDateTime due = QDateTime::currentDateTime().addSecs(std::stoi(f[0]));
      const std::string text = f[1];
      vyktest::WhenModal([&, due, text](QWidget* m) {
        auto* d = qobject_cast<TfrmAddReminder*>(m);
        d->dtpDate->setDate(due.date());
        d->dtpTime->setTime(due.time());
        d->memoText->setPlainText(QString::fromStdString(text).replace("\\n", "\n"));
        shot(d, user + "_add_reminder");
        d->btnOk->click();
      });
      // This toolbar handler opens the add-reminder dialog that the callback above fills and
      // confirms.
      frmReminder->TBItem1Click();
      Say("ok");
    } else if (command == "reminders") {
      // Reports the status bar text, then each row's columns 1 and 2 as "col1:col2".
      std::string out = "reminders " + frmReminder->sbarReminder->text().toStdString();
      const auto* model = frmReminder->lvReminder->model();
      for (int r = 0; r < model->rowCount(); ++r)
        out += "|" + model->index(r, 1).data().toString().toStdString() + ":" +
               OneLine(model->index(r, 2).data().toString());
      Say(out);
    } else if (command == "reminder-delete") {
      const auto* model = frmReminder->lvReminder->model();
      // The selection is cleared first, so only a row whose column 2 equals rest exactly becomes
      // current. If several rows match, the last one is current; if none does, nothing is selected
      // when TBItem2Click runs.
      frmReminder->lvReminder->clearSelection();
      for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 2).data().toString().toStdString() == rest)
          frmReminder->lvReminder->setCurrentIndex(model->index(r, 0));
      frmReminder->TBItem2Click();
      Say("ok");
    } else if (command == "alerts") {
      // Starts with the number of reminder sounds, then each visible alert as "time:text", with
      // ":top" when the alert stays on top.
      std::string out = "alerts " + std::to_string(reminderSounds);
      for (auto* a : Windows<TfrmReminderAlert>())
        out += "|" + a->DateTimeLabel->text().toStdString() + ":" + OneLine(a->TextMemo->toPlainText()) +
               (a->windowFlags() & Qt::WindowStaysOnTopHint ? ":top" : "");
      Say(out);
    } else if (command == "alert-close") {
      auto alerts = Windows<TfrmReminderAlert>();
      if (alerts.empty()) return Say("none");
      // Only the first visible alert is closed, through its button.
      alerts[0]->btnClose->click();
      Say("ok");
    } else if (command == "shot") {
      // The file name is rest plus the window title, with every non-alphanumeric byte replaced by
      // '_'. For example, rest "end" and title "Chat - bob" give "end_Chat___bob".
      auto name = [&](QWidget* w) {
        std::string title = w->windowTitle().toStdString();
        for (char& c : title)
          if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return rest + "_" + title;
      };
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != &window && !qobject_cast<TNoticePopup*>(w)) shot(w, name(w));
      shot(&window, rest + "_main");
      Say("ok");
    } else {
      // Any other command is answered with "unknown" and its name, and the loop goes on.
      Say("unknown " + command);
    }
  });
}
