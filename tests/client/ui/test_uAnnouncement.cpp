// The announcement compose and notice windows and the receiver selection, offscreen.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "client/ui/uAnnouncementReceive.h"
#include "client/ui/uAnnouncementSend.h"
#include "client/ui/uSelectContacts.h"
#include "session_test_support.h"

using namespace vyktest;

namespace {
// Returns the first visible compose window found among the top-level widgets, not necessarily the
// one just opened, or null when none is visible.
TfrmAnnouncementSend* OpenCompose(const std::string& receivers) {
  OpenAnnouncementWindow(receivers);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* a = qobject_cast<TfrmAnnouncementSend*>(w); a && a->isVisible()) return a;
  return nullptr;
}

Qt::CheckState ContactCheck(TfrmSelectContacts& s, const char* user) {
  // Check state of the contact row whose text matches user exactly; indexing [0] assumes such a
  // row exists.
  return s.lvContacts->findItems(user, Qt::MatchExactly)[0]->checkState(0);
}
}  // namespace

TEST(SelectContacts, PreselectionAndGroupsCheckContacts) {
  FillDirectory();
  // The preselection mixes a department wildcard in other letter case, padding, an empty entry and
  // a spaced name. The expectations show that the department is matched ignoring case and the
  // names are found despite the spaces.
  TfrmSelectContacts s("SALES*; bob,  ;Dave ");
  EXPECT_EQ(s.lvDepartments->item(0)->text(), "IT") << "sorted ignoring case";
  EXPECT_EQ(s.lvDepartments->findItems("Sales", Qt::MatchExactly)[0]->checkState(), Qt::Checked);
  EXPECT_EQ(s.lvDepartments->findItems("IT", Qt::MatchExactly)[0]->checkState(), Qt::Unchecked);
  EXPECT_EQ(ContactCheck(s, "bob"), Qt::Checked);
  EXPECT_EQ(ContactCheck(s, "Dave"), Qt::Checked);
  EXPECT_EQ(ContactCheck(s, "carol"), Qt::Unchecked);
  QListWidgetItem* team = s.lvGroups->findItems("Team", Qt::MatchExactly)[0];
  // Checking Team checks its member carol as well.
  team->setCheckState(Qt::Checked);
  EXPECT_EQ(ContactCheck(s, "carol"), Qt::Checked);
  team->setCheckState(Qt::Unchecked);
  // Unchecking Team clears both members, bob included, although bob was checked by the
  // preselection. Dave is not in Team and keeps his check.
  EXPECT_EQ(ContactCheck(s, "bob"), Qt::Unchecked) << "unchecking a group unchecks members checked by hand";
  EXPECT_EQ(ContactCheck(s, "Dave"), Qt::Checked);
  // The department keeps its listed spelling "Sales" plus the wildcard, followed by the one
  // contact still checked.
  EXPECT_EQ(s.ReceiverList(), "Sales*;Dave;");
  s.PageControl->setCurrentIndex(1);
  s.show();
  SaveScreenshot(&s, "select_contacts_groups");
}

TEST(AnnouncementSend, WithoutReceiversTheSelectionOpensAtOnce) {
  FillDirectory();
  RequestRecorder sent;
  bool selectionShown = false;
  // Registered before the window opens, so the selection dialog that appears straight away is
  // caught and rejected.
  WhenModal([&](QWidget* modal) {
    selectionShown = qobject_cast<TfrmSelectContacts*>(modal) != nullptr;
    static_cast<QDialog*>(modal)->reject();
  });
  QPointer<TfrmAnnouncementSend> w = OpenCompose("");
  ASSERT_TRUE(w);
  // Up to 50 rounds of events with 5 ms sleeps, roughly a quarter second, for the timer to find
  // the dialog.
  for (int i = 0; i < 50 && !selectionShown; ++i) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  EXPECT_TRUE(selectionShown);
  EXPECT_EQ(w->edtReceivers->text(), "");
  w->close();
}

TEST(AnnouncementSend, SendNeedsReceiversAndBodyAndSendsTheFont) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  std::vector<std::string> archived;
  SessionHooks.ArchiveAnnouncement = [&](const std::string& from, const std::string& to, TDateTime,
                                         const std::string& text, const std::string& subject) {
    archived.push_back(from + ">" + to + ":" + subject + ":" + text);
  };
  QPointer<TfrmAnnouncementSend> w = OpenCompose("Sales*;");
  ASSERT_TRUE(w);
  QApplication::processEvents();
  // With receivers but no body, Send is disabled; it turns on once subject and body are set, and
  // off again when the receivers are cleared.
  EXPECT_FALSE(w->btnSend->isEnabled());
  w->edtSubject->setText("Party :)");
  w->SendMemo->setPlainText("Cake in the kitchen\nat 3 pm :D");
  EXPECT_TRUE(w->btnSend->isEnabled());
  w->edtReceivers->clear();
  EXPECT_FALSE(w->btnSend->isEnabled());
  w->edtReceivers->setText("Sales*;bob;");
  w->miBold->trigger();
  w->miUnderline->trigger();
  w->SetBodyColor(QColor(0, 0, 255));
  w->rbAll->setChecked(true);
  w->resize(420, 360);
  SaveScreenshot(w, "announcement_send");

  // A failed send shows exactly one box and keeps the window and its text, with nothing archived.
  sent.connected = false;
  EXPECT_FALSE(w->btnSendClick());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "You are not connected. Please login first.");
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->SendMemo->toPlainText(), "Cake in the kitchen\nat 3 pm :D");
  EXPECT_TRUE(archived.empty());

  sent.connected = true;
  // Return in the memo sends the announcement, the same way room-say sends in the peer.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(w->SendMemo, &enter);
  ASSERT_EQ(sent.requests.size(), 1u);
  auto m = sent.Last();
  EXPECT_EQ(m.RootName(), "announcement");
  EXPECT_EQ(m.Attribute("receivers"), "Sales*;bob;");
  EXPECT_EQ(m.Attribute("justonline"), "False");
  EXPECT_EQ(m.Attribute("subject"), "Party :)");
  auto text = m.Root().Child("text");
  EXPECT_EQ(text.Attribute("fontstyle"), "BU");
  // The colour is packed with red in the low byte: blue 255 sits in bits 16 to 23, so 255 × 65536
  // gives 16711680.
  EXPECT_EQ(text.Attribute("fontcolor"), "16711680");
  EXPECT_EQ(text.Attribute("fontname"), "Arial");
  EXPECT_EQ(text.Attribute("fontsize"), "10");
  // Line breaks are sent as CRLF, and the same text reaches the archive hook with the sender and
  // receivers.
  EXPECT_EQ(text.Child("body").Text(), "Cake in the kitchen\r\nat 3 pm :D");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0], "alice>Sales*;bob;:Party :):Cake in the kitchen\r\nat 3 pm :D");
  // Flushing deferred deletions lets the QPointer see that the window, freed by deleteLater, is
  // gone.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull()) << "a sent announcement's window is freed";
  SessionHooks.ArchiveAnnouncement = {};
}

TEST(AnnouncementSend, BodyIsCutAt1024Characters) {
  FillDirectory();
  QPointer<TfrmAnnouncementSend> w = OpenCompose("bob;");
  ASSERT_TRUE(w);
  // 1100 characters are cut down to MaxAnnouncementLength as soon as they are set.
  w->SendMemo->setPlainText(QString(1100, 'x'));
  EXPECT_EQ(w->SendMemo->toPlainText().size(), MaxAnnouncementLength);
  w->close();
}

TEST(AnnouncementReceive, NoticeShowsSenderTimeSubjectAndBody) {
  FillDirectory();
  std::vector<std::string> archived;
  SessionHooks.ArchiveAnnouncement = [&](const std::string& from, const std::string& to, TDateTime,
                                         const std::string&, const std::string& subject) {
    archived.push_back(from + ">" + to + ":" + subject);
  };
  ShowIncomingAnnouncement(TAnnouncement{"bob", EncodeDateTime(2026, 3, 4, 9, 5), true, "Party :)", {"Arial", 12, 255, "BI",
                           "Cake in the kitchen\r\nat 3 pm :D"}});
  // "ALICE" differs in case from the session user "alice", yet it counts as the user's own
  // announcement and is not archived. bob's notice is archived with alice as the receiver.
  ShowIncomingAnnouncement(TAnnouncement{"ALICE", EncodeDateTime(2026, 3, 4, 9, 6), false, "Own", {"Arial", 10, 0, "", "x"}});
  EXPECT_EQ(archived, std::vector<std::string>{"bob>alice:Party :)"}) << "the own announcement is not archived again";
  TfrmAnnouncementReceive* notice = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* n = qobject_cast<TfrmAnnouncementReceive*>(w); n && n->lblSubject->text() == "Party :)") notice = n;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->lblFrom->text(), "Bob Baker (bob)");
  EXPECT_EQ(notice->lblSent->text(), "04/03/2026 09:05");
  EXPECT_EQ(notice->lblSent->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_TRUE(notice->rvReceive->toPlainText().startsWith("Cake in the kitchen\n"));
  notice->showNormal();
  notice->resize(420, 300);
  SaveScreenshot(notice, "announcement_receive");
  SessionHooks.ArchiveAnnouncement = {};
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TfrmAnnouncementReceive*>(w)) w->close();
}

TEST(AnnouncementReceive, MinimizedNoticeFlashesUntilRestored) {
  TfrmAnnouncementReceive notice;
  // Presenting with false leaves the notice flashing; showNormal and one pass of events stop it.
  notice.Present(false);
  EXPECT_TRUE(notice.Flashing());
  notice.showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(notice.Flashing());
  EXPECT_EQ(notice.windowTitle(), "Announcement");
}
