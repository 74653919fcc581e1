// The chat window: its plain rules (send keys, saved text, status line, drops, nudge steps)
// and the window itself offscreen, with screenshots.
#include "client/ui/uMessage.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextTable>
#include <QToolBar>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSession.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uOptionsXML.h"
#include "client/ui/uFormNotify.h"
#include "client/ui/uSmileyView.h"
#include "ui_test_support.h"

namespace {

// 13 and 10 are the CR and LF characters. With enterSends on, CR sends and LF passes on; with it
// off, the two roles swap. When sending is disabled, both are swallowed. Any other character
// passes on.
TEST(ChatRules, SendKeys) {
  struct Case {
    int character;
    bool enterSends, enabled;
    TSendKey expected;
  } cases[] = {
      {13, true, true, TSendKey::Send},    {10, true, true, TSendKey::PassOn},  {10, false, true, TSendKey::Send},
      {13, false, true, TSendKey::PassOn}, {13, true, false, TSendKey::Swallow}, {10, false, false, TSendKey::Swallow},
      {'a', true, true, TSendKey::PassOn},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SendKeyAction(c.character, c.enterSends, c.enabled), c.expected)
        << c.character << " " << c.enterSends << " " << c.enabled;
}

// A body of 5005 characters stays whole. The 300-character font name is cut to 255. The style
// "BIUBIUBIU" is cut to its first five letters, "BIUBI". StyleLetters gives one letter for each
// flag set: true, false, true gives "BU".
TEST(ChatRules, LinesKeepLongTextsWholeAndCutFontFields) {
  std::string body(5000, 'x');
  body += "\r\nend";
  TChatLine l = MakeChatLine(false, TMessage{"", 1.5, true, {std::string(300, 'F'), 12, 0x123456, "BIUBIUBIU", body}});
  EXPECT_EQ(l.Text, body);
  EXPECT_EQ(l.FontStyle, "BIUBI");
  EXPECT_EQ(l.FontName.size(), 255u);
  EXPECT_TRUE(l.Offline);
  EXPECT_EQ(StyleLetters(true, false, true), "BU");
  EXPECT_EQ(StyleLetters(false, false, false), "");
}

TEST(ChatRules, SavedTextHasOneLinePerMessageWithUserNames) {
  // 09:05:07 on the 4th. The second line is one hour later, since 1/24 of a day is an hour, so it
  // shows 10:05. Seconds are not shown.
  const TDateTime t = EncodeDateTime(2026, 3, 4, 9, 5, 7);
  std::vector<TChatLine> lines = {MakeChatLine(true, TMessage{"", t, false, {"Arial", 10, 0, "", "hi"}}),
                                  MakeChatLine(false, TMessage{"", t + 1.0 / 24, true, {"Arial", 10, 0, "B", "two\r\nlines"}})};
  auto date = [](TDateTime v) { return "D" + std::to_string(DecodeDateTime(v).Day); };
  // The first argument of MakeChatLine picks the name: true gives the own name "me", false gives
  // "bob". A text spread over lines keeps its \r\n inside one entry, and every entry ends with
  // \r\n.
  EXPECT_EQ(ChatHistoryText(lines, "me", "bob", date), "[D4] (09:05) me: hi\r\n[D4] (10:05) bob: two\r\nlines\r\n");
  EXPECT_EQ(ChatHistoryText({}, "me", "bob", date), "");
}

// Available gives no status line at all. An unknown status leaves nothing after "is".
TEST(ChatRules, StatusLine) {
  EXPECT_FALSE(ChatStatusText("AVAILABLE", "x", "Bob"));
  EXPECT_EQ(ChatStatusText("BUSY", "", "Bob"), "Bob is Busy");
  EXPECT_EQ(ChatStatusText("OFFLINE", "gone", "Bob"), "Bob is Offline - gone");
  EXPECT_EQ(ChatStatusText("weird", "", "Bob"), "Bob is ");
}

// Only a single path naming an existing file is sent. Two copies of the same path, a directory, a
// missing file or an empty list all give nothing.
TEST(ChatRules, OnlyOneExistingFileIsSent) {
  QTemporaryDir dir;
  const std::string file = (dir.path() + "/a.txt").toStdString();
  QFile f(QString::fromStdString(file));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_EQ(DroppedFileToSend({file}), file);
  EXPECT_FALSE(DroppedFileToSend({file, file}));
  EXPECT_FALSE(DroppedFileToSend({dir.path().toStdString()}));
  EXPECT_FALSE(DroppedFileToSend({file + ".missing"}));
  EXPECT_FALSE(DroppedFileToSend({}));
}

// Next is called with the time moving on by NudgeDelay each step, until Done. That makes 29 moves:
// seven rounds through four corners, each 5 px off the origin 100,200, and then the origin itself.
TEST(ChatRules, NudgeRoundsUntilTheDurationThenBack) {
  TNudgeSteps steps(QPoint(100, 200));
  std::vector<QPoint> moves;
  for (int64_t t = 0; !steps.Done(); t += NudgeDelay) moves.push_back(steps.Next(t));
  ASSERT_EQ(moves.size(), 7u * 4 + 1);  // seven rounds of 160 ms, then home
  const QPoint round[] = {{95, 195}, {105, 195}, {95, 205}, {105, 205}};
  for (size_t i = 0; i + 1 < moves.size(); ++i) EXPECT_EQ(moves[i], round[i % 4]) << i;
  EXPECT_EQ(moves.back(), QPoint(100, 200));
}

class ChatWindow : public ::testing::Test {
 protected:
  // Each test gets a fresh options object in a temporary folder, a current user "me", and a single
  // contact bob. The chat window shows bob as Busy with the message "in a call".
  void SetUp() override {
    Smileys.Load(VYK_CLIENT_RUN_DIR "/Smileys");
    OptionsXML = std::make_unique<TOptionsXML>(dir_.path().toStdString() + "/", dir_.path().toStdString() + "/");
    OptionsXML->Message.ViewDisplayPictures = true;
    OptionsXML->Message.Font.Name = "DejaVu Sans";
    OptionsXML->Message.Font.Color = 0x00A00000;  // blue
    TIMUser me;
    me.UserName = "me";
    me.FirstName = "Mia";
    me.LastName = "Example";
    ClientSession().SetUser(me);
    TContactRecord bob;
    bob.UserName = "bob";
    bob.FirstName = "Bob";
    bob.LastName = "Builder";
    bob.NoPicture = true;  // no picture request without a connection
    ReplaceContactList({bob});
    w_ = new TfrmMessage;
    w_->UserName = "bob";
    w_->Status = "BUSY";
    w_->StatusMessage = "in a call";
    w_->setWindowTitle("Bob Builder (bob) - Message");
    w_->show();
  }
  // The window goes first, while the lists and options it might read still exist. The hooks are
  // cleared so that no test's lambdas outlive it.
  void TearDown() override {
    delete w_;
    ClearContactLists();
    MessageWindowHooks = {};
    OptionsXML.reset();
  }

  // The first table among the top-level frames of the history view, or nullptr when there is none.
  QTextTable* Table() const {
    for (QTextFrame* f : w_->rvReceive->document()->rootFrame()->childFrames())
      if (auto* t = qobject_cast<QTextTable*>(f)) return t;
    return nullptr;
  }
  int Tables() const { return static_cast<int>(w_->rvReceive->document()->rootFrame()->childFrames().size()); }

  QTemporaryDir dir_;
  TfrmMessage* w_ = nullptr;
};

TEST_F(ChatWindow, HistoryShowsReceivedTextAsTextAndAppendsRows) {
  const TDateTime t = EncodeDateTime(2026, 3, 4, 9, 5, 0);
  std::string longText(3000, 'a');
  // Received (false) text carrying HTML must come out as literal text, in the sender's font, size
  // and color.
  w_->AddMessage(TMessage{"", t, false, {"DejaVu Serif", 11, 0x0000C000, "I", "<b>not bold</b> & <img src=x> :)"}}, false);
  w_->ShowMessages();
  QTextTable* table = Table();
  ASSERT_TRUE(table);
  w_->AddMessage(TMessage{"", t, false, {"DejaVu Sans", 10, 0x00A00000, "B", "hello there, are you coming to the review at ten?"}}, true);
  w_->ShowMessages();
  vyktest::SaveScreenshot(w_, "chat_window_history");
  // A message that is older and was offline still becomes a new row of the same table: three rows
  // in all.
  w_->AddMessage(TMessage{"", t - 1, true, {"DejaVu Sans", 10, 0, "", longText + "\r\nend"}}, false);
  w_->ShowMessages();
  EXPECT_EQ(Table(), table);  // the same table, grown by rows
  EXPECT_EQ(table->rows(), 3);
  EXPECT_EQ(table->columns(), 3);

  const QString plain = w_->rvReceive->toPlainText();
  // The check stops before ":)", so the match does not depend on how the smiley is drawn.
  EXPECT_TRUE(plain.contains("<b>not bold</b> & <img src=x> "));
  EXPECT_TRUE(plain.contains(QString::fromStdString(longText)));
  EXPECT_TRUE(plain.contains("Bob Builder"));
  EXPECT_TRUE(plain.contains("Mia Example"));
  // The received line keeps its sender's font: italic, green, the face sent.
  QTextCursor cell = table->cellAt(0, 1).firstCursorPosition();
  // charFormat reads the format of the character before the cursor, so moving one character makes
  // it read the first character of the cell.
  cell.movePosition(QTextCursor::NextCharacter);
  QTextCharFormat f = cell.charFormat();
  EXPECT_TRUE(f.fontItalic());
  // The color value 0x0000C000 gives a green part of C0, so the sender's text must appear green.
  EXPECT_EQ(f.foreground().color(), QColor(0, 0xC0, 0));
  EXPECT_EQ(f.fontFamilies().toStringList().value(0), "DejaVu Serif");
  EXPECT_TRUE(w_->dckStatus->isVisible());
  EXPECT_EQ(w_->lblStatus->text(), "Bob Builder is Busy - in a call");

  // Time stamps off: every row loses its time column at once.
  w_->miTimestamps->trigger();
  EXPECT_EQ(Table()->columns(), 2);
  EXPECT_EQ(Table()->rows(), 3);
  EXPECT_FALSE(OptionsXML->Message.ViewTimestamps);
}

TEST_F(ChatWindow, NotifiedPresenceNeedsTheExactNamePicturesAnyCase) {
  // A status notice for "BOB" is ignored, because the user name must match exactly. A picture
  // notice for "BoB", further down, is taken in any case.
  TFormNotifyRecord r{"BOB", "AVAILABLE", "", 0};
  NotifyForms(ntStatusChanged, &r);
  EXPECT_EQ(w_->Status, "BUSY");
  r.UserName = "bob";
  NotifyForms(ntStatusChanged, &r);
  EXPECT_EQ(w_->Status, "AVAILABLE");
  EXPECT_FALSE(w_->dckStatus->isVisible());
  const QImage before = w_->imgContactPicture->pixmap().toImage();
  // A 40 by 40 red JPEG, so that the new pixmap surely differs from the one before.
  QImage red(40, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray jpeg;
  QBuffer buf(&jpeg);
  red.save(&buf, "JPEG");
  SetContactPictureData("bob", false, jpeg.toStdString());
  TFormNotifyRecord p{"BoB", "", "", 0};
  NotifyForms(ntPictureChanged, &p);
  EXPECT_NE(w_->imgContactPicture->pixmap().toImage(), before);
}

TEST_F(ChatWindow, EnterSendsOrBreaksTheLineAndAFailedSendKeepsTheText) {
  vyktest::MessageBoxRecorder boxes;
  std::vector<std::pair<std::string, std::string>> archived;
  MessageWindowHooks.ArchiveMessage = [&](const std::string& from, const std::string& to, TDateTime,
                                          const std::string&) { archived.emplace_back(from, to); };
  QTest::keyClick(w_->SendMemo, Qt::Key_Return);  // empty editor: nothing
  EXPECT_TRUE(boxes.boxes.empty());
  QTest::keyClicks(w_->SendMemo, "hi");
  EXPECT_TRUE(w_->btnSend->isEnabled());
  // EnterSends is on by default, so Ctrl+Return breaks the line and Return sends.
  QTest::keyClick(w_->SendMemo, Qt::Key_Return, Qt::ControlModifier);  // breaks the line
  EXPECT_EQ(w_->SendMemo->toPlainText(), "hi\n");
  // Sending with no connection shows the warning, keeps the editor's text and adds nothing to the
  // history or the archive.
  QTest::keyClick(w_->SendMemo, Qt::Key_Return);  // sends, but there is no connection
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_EQ(boxes.boxes[0].text, msgNotConnected);
  EXPECT_EQ(w_->SendMemo->toPlainText(), "hi\n");
  EXPECT_TRUE(w_->Messages.empty());
  EXPECT_TRUE(archived.empty());

  // With EnterSends off the roles swap: Return breaks the line, and Ctrl+Return sends, which
  // brings the second warning.
  OptionsXML->Message.EnterSends = false;
  QTest::keyClick(w_->SendMemo, Qt::Key_Return);
  EXPECT_EQ(w_->SendMemo->toPlainText(), "hi\n\n");
  QTest::keyClick(w_->SendMemo, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(boxes.boxes.size(), 2u);

  // The editor takes at most 1024 characters.
  w_->SendMemo->setPlainText(QString(1500, 'z'));
  // The limit holds even for text set from code.
  EXPECT_EQ(w_->SendMemo->toPlainText().size(), 1024);
}

// The toolbar's Screenshot is offered through the server: offline it warns, as the main menus
// do, and offers nothing.
TEST_F(ChatWindow, ScreenshotWhileOfflineWarns) {
  vyktest::MessageBoxRecorder boxes;
  std::vector<std::string> offered;
  MessageWindowHooks.OfferScreenShot = [&](const std::string& user) { offered.push_back(user); };
  TfrmMessage chat;
  chat.UserName = "bob";
  chat.setWindowTitle("Bob Builder (bob) - Message");
  chat.miToolbar->setChecked(true);
  chat.show();
  QAction* screenshot = nullptr;
  for (QAction* a : chat.tbxToolbar->actions())
    if (a->text() == "Screenshot") screenshot = a;
  ASSERT_TRUE(screenshot);
  ASSERT_TRUE(screenshot->isEnabled());
  ASSERT_FALSE(ClientSession().Connected());
  screenshot->trigger();
  EXPECT_TRUE(offered.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_EQ(boxes.boxes[0].text, msgNotConnected);
  vyktest::SaveScreenshot(&chat, "chat_screenshot_offline");
  // LoggedIn makes the session count as connected for a single trigger. Ended puts it back to
  // offline before any other test runs.
  ClientSession().LoggedIn();
  screenshot->trigger();
  ClientSession().Ended();
  EXPECT_EQ(offered, std::vector<std::string>{"bob"});
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(ChatWindow, DropsSaveAsAndNudge) {
  vyktest::MessageBoxRecorder boxes;
  std::vector<std::string> sent;
  MessageWindowHooks.OpenFileSendWindow = [&](const std::string& user, const std::string& path) {
    sent.push_back(user + ":" + path);
  };
  const std::string file = (dir_.path() + "/report.txt").toStdString();
  QFile f(QString::fromStdString(file));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Two copies of one file, then a directory: each gives one box, and no hook call.
  w_->DropFiles({file, file});
  w_->DropFiles({dir_.path().toStdString()});
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, msgSendSingleFile);
  EXPECT_EQ(boxes.boxes[1].caption, "Information");
  w_->DropFiles({file});
  EXPECT_EQ(sent, std::vector<std::string>{"bob:" + file});

  const TDateTime t = EncodeDateTime(2026, 3, 4, 9, 5, 0);
  w_->AddMessage(TMessage{"", t, false, {"Arial", 10, 0, "", "hi"}}, true);
  const QString saved = dir_.path() + "/chat.txt";
  ASSERT_TRUE(w_->SaveHistory(saved));
  QFile in(saved);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  // The saved line uses ShortDateText for the date, then the time and "me: hi".
  EXPECT_EQ(in.readAll().toStdString(), "[" + ShortDateText(t) + "] (09:05) me: hi\r\n");
  // Saving into a folder that does not exist returns false.
  EXPECT_FALSE(w_->SaveHistory(dir_.path() + "/missing/dir/chat.txt"));

  // The shake runs on a timer: the event loop keeps going, and the window ends where it began.
  w_->move(200, 150);
  // Gives the move time to settle, so the origin read next is the real one.
  QTest::qWait(50);
  const QPoint origin = w_->pos();
  int moves = 0;
  QTimer counter;
  // Every 10 ms, counts the moments when the window is away from its origin. A count above zero
  // proves the shake ran while the event loop kept going.
  QObject::connect(&counter, &QTimer::timeout, [&] { moves += w_->pos() != origin; });
  counter.start(10);
  TfrmMessage::ShakeWindow(w_);
  EXPECT_TRUE(w_->property("vykShaking").toBool());
  // ShakeWindow returns at once, with vykShaking set. The test then waits up to 10 s for the flag
  // to clear.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w_->property("vykShaking").toBool(); }, 10000));
  EXPECT_GT(moves, 0);
  EXPECT_EQ(w_->pos(), origin);
}

}  // namespace
