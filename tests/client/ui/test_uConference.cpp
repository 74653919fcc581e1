// The room list, the room window and the invitation dialogs, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>

#include "client/ui/uConference.h"
#include "client/ui/uConferenceSelect.h"
#include "client/ui/uInviteReceive.h"
#include "client/ui/uInviteSend.h"
#include "client/ui/uSelectContacts.h"
#include "session_test_support.h"

using namespace vyktest;

namespace {
// Sends a lone Return press carrying "\r" as its text straight to the widget, with no release and
// no focus change, so only the widget's own key handling decides what Enter does.
void PressEnter(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(w, &press);
}
}  // namespace

// Showing the window is what asks for the room list. Join trims the typed name: blanks alone give
// a box and keep the window open, while "  lobby  " goes out as "lobby" and hides it.
TEST(ConferenceSelect, ShowingAsksForRoomsAndJoinSendsTheTrimmedName) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  TfrmConferenceSelect w;
  w.show();
  QApplication::processEvents();
  // The request is sent once events run after show, so the recorder holds exactly this one root
  // before any rooms are filled in.
  ASSERT_EQ(sent.Roots(), std::vector<std::string>{"getrooms"});
  w.FillRooms({{"lobby", "Everybody", 3}, {"sales-weekly", "", 1}});
  EXPECT_EQ(w.lvRooms->topLevelItemCount(), 2);
  // Picking a row copies its room name into the edit box. The second room's empty title and count
  // of 1 only fill the list.
  w.lvRooms->setCurrentItem(w.lvRooms->topLevelItem(0));
  EXPECT_EQ(w.edtRoom->text(), "lobby");
  SaveScreenshot(&w, "conference_select");

  w.edtRoom->setText("   ");
  w.btnJoinClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Please enter a Room Name.");
  EXPECT_TRUE(w.isVisible());

  w.edtRoom->setText("  lobby  ");
  w.btnJoinClick();
  EXPECT_EQ(sent.Last().RootName(), "joinroom");
  EXPECT_EQ(sent.Last().Attribute("roomname"), "lobby");
  EXPECT_FALSE(w.isVisible());
}

// Create trims the name, sends "[None]" for a title that is blank after trimming and "False" for
// an unchecked visible box. A send that fails because there is no connection shows a warning and
// leaves the window open.
TEST(ConferenceSelect, CreateSendsNoneForABlankTitleAndTellsWhenNotConnected) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  TfrmConferenceSelect w;
  w.show();
  QApplication::processEvents();
  w.PageControl->setCurrentIndex(1);
  w.edtName->setText(" design ");
  w.edtTitle->setText("  ");
  w.cbxVisible->setChecked(false);
  SaveScreenshot(&w, "conference_create");
  // The recorder's connected flag decides whether a send succeeds, so the same click can be tried
  // failing first and then passing.
  sent.connected = false;
  w.btnCreateClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "You are not connected. Please login first.");
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_TRUE(w.isVisible()) << "a failed create keeps the window";
  sent.connected = true;
  w.btnCreateClick();
  auto m = sent.Last();
  EXPECT_EQ(m.RootName(), "createroom");
  EXPECT_EQ(m.Attribute("roomname"), "design");
  EXPECT_EQ(m.Attribute("roomtitle"), "[None]");
  EXPECT_EQ(m.Attribute("roomvisible"), "False");
  EXPECT_FALSE(w.isVisible());
}

TEST(Conference, JoinsLeavesAndMessagesFillTheWindow) {
  FillDirectory();
  RequestRecorder sent;
  HandleRoomJoin(TJoinRoom{"lobby", "bob", "Sales", "", "Bob", "Baker", "", "AVAILABLE"});
  EXPECT_EQ(FindConferenceWindow("lobby"), nullptr) << "another user's join opens no window";
  // Room and user names are compared ignoring case: the current user's join for "Lobby" opens the
  // window that a lookup of "lobby" finds, and the title keeps the spelling from that join.
  HandleRoomJoin(TJoinRoom{"Lobby", "ALICE", "Sales", "", "Alice", "Archer", "", "AVAILABLE"});
  QPointer<TfrmConference> w = FindConferenceWindow("lobby");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "Lobby - Conference");
  HandleRoomJoin(TJoinRoom{"lobby", "bob", "Sales", "Buyer", "Bob", "Baker", "", "AVAILABLE"});
  HandleRoomJoin(TJoinRoom{"lobby", "bob", "Sales", "Buyer", "Bob", "Baker", "", "AVAILABLE"});
  // Carol's join carries no names, yet her quit line later reads "Carol Clark", so the shown name
  // does not come from this record.
  HandleRoomJoin(TJoinRoom{"lobby", "carol", "IT", "", "", "", "", "AWAY"});
  EXPECT_EQ(w->Members().size(), 3u) << "a repeated join lists nobody twice";
  EXPECT_EQ(w->lvUsers->count(), 3);
  EXPECT_EQ(w->lvUsers->item(0)->text(), "Alice Archer");
  ShowRoomMessage(TRoomMessage{"lobby", "bob", "Hello :) everybody"});
  ShowRoomMessage(TRoomMessage{"lobby", "alice", "Hi Bob"});
  // The message contains ":-)", "(L)" and a CRLF break; the saved history below shows how each is
  // written back to the file.
  ShowRoomMessage(TRoomMessage{"lobby", "bob", "Fine :-) (L)\r\nthanks"});
  HandleRoomLeave(TLeaveRoom{"lobby", "carol"});
  // A leave by someone who never joined still writes a quit line, using the bare user name, and
  // leaves the member count unchanged.
  HandleRoomLeave(TLeaveRoom{"lobby", "nobody"});
  EXPECT_EQ(w->Members().size(), 2u);
  const QString text = w->rvReceive->toPlainText();
  EXPECT_TRUE(text.contains("*** Bob Baker (bob) has joined"));
  EXPECT_TRUE(text.contains("Bob Baker> Hello")) << text.toStdString();
  EXPECT_TRUE(text.contains("Alice Archer> Hi Bob"));
  EXPECT_TRUE(text.contains("*** Carol Clark (carol) has quit"));
  EXPECT_TRUE(text.contains("*** nobody has quit"));
  EXPECT_TRUE(w->sbarLastMessage->text().startsWith("Last message received on "));
  w->resize(560, 380);
  SaveScreenshot(w, "conference_room");

  // The member menu opens for a selected member under the mouse only.
  std::vector<std::string> menuFor;
  // The hook stands in for the contact menu, so the test only records which member the menu would
  // open for.
  SessionHooks.ShowContactActions = [&](const TContactRecord& m, const QPoint&) { menuFor.push_back(m.UserName); };
  QListWidgetItem* bobItem = w->lvUsers->findItems("Bob Baker", Qt::MatchExactly)[0];
  const QPoint onBob = w->lvUsers->visualItemRect(bobItem).center();
  // The signal is emitted directly at the centre of Bob's row, and nothing happens while his row
  // is not selected.
  emit w->lvUsers->customContextMenuRequested(onBob);
  EXPECT_TRUE(menuFor.empty()) << "not selected";
  bobItem->setSelected(true);
  emit w->lvUsers->customContextMenuRequested(onBob);
  // A point near the bottom of the viewport lies under no row, so even with Bob selected no menu
  // opens there and only one call is recorded.
  emit w->lvUsers->customContextMenuRequested(QPoint(5, w->lvUsers->viewport()->height() - 2));
  EXPECT_EQ(menuFor, std::vector<std::string>{"bob"});
  SessionHooks.ShowContactActions = {};

  QTemporaryDir dir;
  // SaveHistory returns whether the file was written; reading it back as UTF-8 lets the test
  // compare the saved lines as plain text.
  ASSERT_TRUE(w->SaveHistory(dir.filePath("room.txt")));
  QFile saved(dir.filePath("room.txt"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QString file = QString::fromUtf8(saved.readAll());
  EXPECT_TRUE(file.contains("Alice Archer> Hi Bob"));
  // Smileys are saved as the codes they came as, never as picture placeholders.
  EXPECT_TRUE(file.contains("Bob Baker> Hello :) everybody\nAlice Archer> Hi Bob")) << file.toStdString();
  // The CRLF inside a message is saved as a single "\n".
  EXPECT_TRUE(file.contains("Bob Baker> Fine :-) (L)\nthanks")) << file.toStdString();
  EXPECT_FALSE(file.contains(QChar::ObjectReplacementCharacter)) << file.toStdString();

  // Closing sends leaveroom with the room name as first joined, "Lobby", and only schedules the
  // window's deletion; sending the posted DeferredDelete events runs it, and the QPointer then
  // turns null.
  w->close();
  QApplication::processEvents();
  EXPECT_EQ(sent.Last().RootName(), "leaveroom");
  EXPECT_EQ(sent.Last().Attribute("roomname"), "Lobby");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull()) << "closing frees the room window";
}

// Enter in an empty editor inserts a line break instead of sending. With text, a failed send keeps
// the text, shows a box and archives nothing, while a good send clears the editor, turns "\n" into
// "\r\n" and archives the text under the current user and room.
TEST(Conference, EnterSendsAndATextThatCannotBeSentIsKept) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  std::vector<std::string> archived;
  // Each archived message is recorded as from@room:text, so one string checks sender, room and
  // body at once.
  SessionHooks.ArchiveConferenceMessage = [&](const std::string& from, const std::string& room, TDateTime,
                                              const std::string& text) { archived.push_back(from + "@" + room + ":" + text); };
  auto* w = new TfrmConference("lobby");
  w->show();
  PressEnter(w->SendMemo);
  EXPECT_EQ(w->SendMemo->toPlainText(), "\n") << "Enter in an empty editor is a line break";
  w->SendMemo->setPlainText("line one\nline two");
  sent.connected = false;
  PressEnter(w->SendMemo);
  EXPECT_EQ(w->SendMemo->toPlainText(), "line one\nline two");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "You are not connected. Please login first.");
  EXPECT_TRUE(archived.empty());
  sent.connected = true;
  PressEnter(w->SendMemo);
  EXPECT_EQ(w->SendMemo->toPlainText(), "");
  EXPECT_EQ(sent.Last().RootName(), "roommessage");
  EXPECT_EQ(sent.Last().Attribute("body"), "line one\r\nline two");
  EXPECT_EQ(archived, std::vector<std::string>{"alice@lobby:line one\r\nline two"});
  SessionHooks.ArchiveConferenceMessage = {};
  w->close();
}

// OK with no contacts warns. The contacts button opens a modal TfrmSelectContacts, and the
// callback checks the Sales department and bob before accepting. The result lists departments with
// a "*" suffix and ends every entry with ";", giving "Sales*;bob;".
TEST(Invitations, SelectionBuildsTheListAndOkNeedsContacts) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  TfrmInviteSend invite("lobby");
  invite.show();
  invite.btnOkClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Please enter contact(s) you want to invite.");
  // The callback receives the modal dialog that the next click opens, so the picker can be filled
  // in before that click returns.
  WhenModal([](QWidget* modal) {
    auto* select = qobject_cast<TfrmSelectContacts*>(modal);
    ASSERT_TRUE(select);
    select->lvDepartments->findItems("Sales", Qt::MatchExactly)[0]->setCheckState(Qt::Checked);
    select->lvContacts->findItems("bob", Qt::MatchExactly)[0]->setCheckState(0, Qt::Checked);
    SaveScreenshot(select, "select_contacts_invite");
    select->accept();
  });
  invite.sbtnContactsClick();
  EXPECT_EQ(invite.edtContacts->text(), "Sales*;bob;");
  SaveScreenshot(&invite, "invite_send");
  invite.btnOkClick();
  EXPECT_EQ(invite.result(), QDialog::Accepted);
  EXPECT_EQ(invite.Contacts(), "Sales*;bob;");
}

// The invitation opens a top-level notice that names the sender as display name and user name. Yes
// while not connected shows a box and keeps the notice; once connected, it sends joinroom and the
// notice is then deleted by the posted DeferredDelete events.
TEST(Invitations, NoticeJoinsOnYesAndStaysWhenNotConnected) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  ShowRoomInvitation(TInviteToRoom{"lobby", "bob"});
  QPointer<TfrmInviteReceive> notice;
  // The notice has no lookup function, so the top-level widgets are scanned; the last match is
  // kept.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* n = qobject_cast<TfrmInviteReceive*>(w)) notice = n;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->FromPanel->text(), "Bob Baker (bob)");
  EXPECT_EQ(notice->ChannelPanel->text(), "lobby");
  SaveScreenshot(notice, "invite_receive");
  sent.connected = false;
  notice->YesButtonClick();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(notice->isVisible());
  sent.connected = true;
  notice->YesButtonClick();
  EXPECT_EQ(sent.Last().RootName(), "joinroom");
  EXPECT_EQ(sent.Last().Attribute("roomname"), "lobby");
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(notice.isNull());
}
