// The reminder list window, the add dialog and the alert, offscreen: the list changes only with
// the server's messages, the requests the toolbar sends, the warnings, and the end of a session.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDateEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeView>

#include "client/core/uConstants.h"
#include "client/core/uDispatch.h"
#include "client/core/uReminderList.h"
#include "client/ui/uAddReminder.h"
#include "client/ui/uFormNotify.h"
#include "client/ui/uReminder.h"
#include "client/ui/uReminderAlert.h"
#include "session_test_support.h"

using namespace vyktest;

namespace {

// Each test gets a new global frmReminder and a dispatcher carrying the reminder handlers. sent_
// holds the requests the window sends, and its connected flag decides whether sending works.
// boxes_ holds the message boxes shown, and its answer is what a question box returns.
class ReminderWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    frmReminder = new TfrmReminder;
    RegisterReminders(dispatcher_);
  }
  void TearDown() override {
    // Alert windows have no parent (a test below checks this), so deleting frmReminder leaves them
    // open. They are closed here, and the deferred deletes are flushed so that they are freed
    // before the next test.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TfrmReminderAlert*>(w)) w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete frmReminder;
    frmReminder = nullptr;
    // The sound hook is reset because a test may leave it holding a lambda that captured one of
    // its locals by reference.
    OnReminderSound = {};
  }
  // Passes a raw server message through the dispatcher, as the connection would.
  void Server(const std::string& message) { dispatcher_.Dispatch(message); }
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (int r = 0; r < frmReminder->Reminders->Count(); ++r) ids.push_back(frmReminder->Reminders->At(r).ID);
    return ids;
  }
  // Lists the visible alerts in topLevelWidgets order, which need not be the order they arrived
  // in.
  static std::vector<TfrmReminderAlert*> Alerts() {
    std::vector<TfrmReminderAlert*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* a = qobject_cast<TfrmReminderAlert*>(w); a && a->isVisible()) out.push_back(a);
    return out;
  }

  TServerDispatcher dispatcher_;
  RequestRecorder sent_;
  MessageBoxRecorder boxes_;
};

TEST_F(ReminderWindow, ServerMessagesAddAndDeleteRowsAndSetTheCount) {
  EXPECT_EQ(frmReminder->sbarReminder->text(), "0 reminder(s).");
  // The third message repeats id 12 and still adds a row. Rows keep their arrival order (12, 7,
  // 12), not the order of their dates.
  Server(R"(<addreminder id="12" datetime="20260302 08:15:00" text="Book the train&#13;&#10;"/>)");
  Server(R"(<addreminder id="7" datetime="20260301 17:45:00" text="Water the plants&#13;&#10;"/>)");
  Server(R"(<addreminder id="12" datetime="20260303 09:00:00" text="Same key&#13;&#10;"/>)");
  EXPECT_EQ(Ids(), (std::vector<int>{12, 7, 12}));
  EXPECT_EQ(frmReminder->sbarReminder->text(), "3 reminder(s).");
  frmReminder->show();
  frmReminder->lvReminder->setCurrentIndex(frmReminder->Reminders->index(1, 0));
  SaveScreenshot(frmReminder, "reminder_list");

  // A delete removes every row with that id, so both rows for 12 go. The unknown id 99 below
  // changes nothing.
  Server(R"(<deletereminder id="12"/>)");
  EXPECT_EQ(Ids(), (std::vector<int>{7}));
  Server(R"(<deletereminder id="99"/>)");
  EXPECT_EQ(Ids(), (std::vector<int>{7}));
  EXPECT_EQ(frmReminder->sbarReminder->text(), "1 reminder(s).");
  // The server's messages only change the list; they never send anything back.
  EXPECT_TRUE(sent_.requests.empty());
}

TEST_F(ReminderWindow, DeleteAsksAndSendsTheSelectedIdTheRowStaysUntilTheAnswer) {
  Server(R"(<addreminder id="5" datetime="20260301 10:00:00" text="a"/>)");
  Server(R"(<addreminder id="6" datetime="20260301 11:00:00" text="b"/>)");
  frmReminder->show();

  // With no row selected, the toolbar delete warns and sends nothing.
  frmReminder->TBItem2Click();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].caption, "Warning");
  EXPECT_EQ(boxes_.boxes[0].text, msgSelectReminderToDelete);
  EXPECT_TRUE(sent_.requests.empty());

  // Column 2 of row 1 is selected, yet the request below still carries id 6: any cell of a row
  // picks that row.
  frmReminder->lvReminder->setCurrentIndex(frmReminder->Reminders->index(1, 2));
  boxes_.answer = QMessageBox::No;
  frmReminder->TBItem2Click();
  EXPECT_EQ(boxes_.boxes.back().caption, "Confirmation");
  EXPECT_EQ(boxes_.boxes.back().text, msgConfirmDeleteReminder);
  EXPECT_TRUE(sent_.requests.empty()) << "No sends nothing";

  boxes_.answer = QMessageBox::Yes;
  frmReminder->TBItem2Click();
  ASSERT_EQ(sent_.Roots(), std::vector<std::string>{"deletereminder"});
  EXPECT_EQ(sent_.Last().Attribute("id"), "6");
  // The row stays after the request is sent; only the server's deletereminder removes it.
  EXPECT_EQ(Ids(), (std::vector<int>{5, 6}));

  sent_.connected = false;
  frmReminder->TBItem2Click();
  EXPECT_EQ(boxes_.boxes.back().text, msgNotConnected);
}

TEST_F(ReminderWindow, AddSendsTheDialogsMomentAndTextOrWarnsWhenNotConnected) {
  // Queues a handler for the next modal dialog, so it must be set up before the click that opens
  // the dialog.
  auto fill = [](const std::string& shot) {
    WhenModal([shot](QWidget* m) {
      auto* d = qobject_cast<TfrmAddReminder*>(m);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->dtpDate->date(), QDate::currentDate()) << "the pickers start now";
      EXPECT_EQ(d->dtpTime->displayFormat(), "HH:mm");
      d->dtpDate->setDate(QDate(2026, 4, 30));
      d->dtpTime->setTime(QTime(16, 20));
      d->memoText->setPlainText(QString("Send the invoices\nto Ünal ") + QString(300, 'x'));
      EXPECT_EQ(d->memoText->toPlainText().size(), TfrmAddReminder::MaxTextLength);
      if (!shot.empty()) SaveScreenshot(d, QString::fromStdString(shot));
      d->btnOk->click();
    });
  };
  fill("reminder_add");
  frmReminder->TBItem1Click();
  ASSERT_EQ(sent_.Roots(), std::vector<std::string>{"addreminder"});
  // The moment is sent as yyyyMMdd HH:mm:ss, with the seconds at zero.
  EXPECT_EQ(sent_.Last().Attribute("datetime"), "20260430 16:20:00");
  // In the sent text, the typed newline becomes CR LF, a CR LF is added at the end, and Ü travels
  // as its two UTF-8 bytes.
  const std::string text = sent_.Last().Attribute("text");
  // The memo keeps 250 characters: 26 typed before the run of x.
  EXPECT_EQ(text, "Send the invoices\r\nto \xC3\x9Cnal " + std::string(224, 'x') + "\r\n");
  EXPECT_TRUE(Ids().empty()) << "the row comes with the server's answer";

  sent_.connected = false;
  fill("");
  frmReminder->TBItem1Click();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, msgNotConnected);
  // When not connected the dialog is still filled in, but only the warning follows; the count
  // stays at the one earlier request.
  EXPECT_EQ(sent_.requests.size(), 1u);
  EXPECT_TRUE(Ids().empty());

  // Cancel sends nothing.
  sent_.connected = true;
  WhenModal([](QWidget* m) { qobject_cast<TfrmAddReminder*>(m)->btnCancel->click(); });
  frmReminder->TBItem1Click();
  EXPECT_EQ(sent_.requests.size(), 1u);
}

TEST_F(ReminderWindow, DueReminderOpensAnAlertOnTopEvenWhileTheListIsHidden) {
  int sounds = 0;
  // The counter counts one sound for each due reminder.
  OnReminderSound = [&] { ++sounds; };
  EXPECT_FALSE(frmReminder->isVisible());
  Server(R"(<reminder datetime="20260301 09:30:00" text="Stand-up in the small room&#13;&#10;"/>)");
  Server(R"(<reminder datetime="20260301 00:00:00" text="Pay the rent&#13;&#10;first thing&#13;&#10;"/>)");
  EXPECT_EQ(sounds, 2);
  auto alerts = Alerts();
  ASSERT_EQ(alerts.size(), 2u);
  // The alert stays on top and has no parent, so it shows even though the list window is hidden.
  EXPECT_TRUE(alerts[0]->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(alerts[0]->parentWidget(), nullptr);
  std::vector<std::string> shown;
  for (auto* a : alerts) shown.push_back(a->DateTimeLabel->text().toStdString() + "|" + a->TextMemo->toPlainText().toStdString());
  // The texts are sorted so the check does not depend on the order of the top-level windows.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{
                       ReminderDueText(EncodeDateTime(2026, 3, 1, 9, 30)).toStdString() + "|Stand-up in the small room",
                       ReminderDueText(EncodeDateTime(2026, 3, 1)).toStdString() + "|Pay the rent\nfirst thing"}));
  EXPECT_EQ(shown[1].find(':'), std::string::npos) << "no time at midnight";
  EXPECT_FALSE(frmReminder->isVisible());
  SaveScreenshot(alerts[0], "reminder_alert");

  // Close frees the window; so does Escape.
  QPointer<TfrmReminderAlert> first = alerts[0], second = alerts[1];
  first->btnClose->click();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(second, &escape);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
}

TEST_F(ReminderWindow, EndOfSessionEmptiesTheListExitHides) {
  Server(R"(<addreminder id="3" datetime="20260301 10:00:00" text="a"/>)");
  ShowReminders();
  EXPECT_TRUE(frmReminder->isVisible());
  // A disconnect empties the rows and the count, but leaves the window visible.
  NotifyForms(ntDisconnected);
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(frmReminder->sbarReminder->text(), "0 reminder(s).");
  EXPECT_TRUE(frmReminder->isVisible()) << "the window stays as it was";
  // The Exit item only hides the window.
  frmReminder->TBXItem3->trigger();
  EXPECT_FALSE(frmReminder->isVisible());
}

}  // namespace
