// The archive browser offscreen over a small archive file: its four pages, the searches, the
// day views, View Large, one window per contact, and a closed archive; a screenshot of each page.
#include "client/ui/uArchiveBrowser.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include "client/core/uClientSession.h"
#include "ui_test_support.h"

namespace {

using vyktest::MessageBoxRecorder;
using vyktest::SaveScreenshot;

std::string JpegBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 95);
  return bytes.toStdString();
}

QStringList Captions(QTreeWidget* list, int column = 0) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

class ArchiveBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    TIMUser me;
    me.UserName = "kim";
    ClientSession().SetUser(me);
    ASSERT_TRUE(dir_.isValid());
    ASSERT_EQ(archive_.OpenArchive(dir_.path().toStdString()), "");
    // Two days with lou, late and early, both directions; a line with someone else.
    archive_.ArchiveMessage("lou", "kim", EncodeDateTime(2026, 3, 4, 23, 59), "late, it's me");
    archive_.ArchiveMessage("kim", "lou", EncodeDateTime(2026, 3, 4, 23, 58), "are you there?");
    archive_.ArchiveMessage("kim", "lou", EncodeDateTime(2026, 3, 5, 0, 1), "early <b>not bold</b>");
    archive_.ArchiveMessage("zed", "kim", EncodeDateTime(2026, 3, 6, 9, 0), "not with lou");
    archive_.ArchiveAnnouncement("lou", "kim", EncodeDateTime(2026, 3, 1, 10, 0), "Lunch at noon", "Lunch");
    archive_.ArchiveAnnouncement("kim", "ops*;", EncodeDateTime(2026, 3, 2, 11, 0), "Release tonight", "Release");
    archive_.ArchiveAnnouncement("zed", "kim", EncodeDateTime(2026, 3, 3, 12, 0), "From someone else", "Other");
    archive_.ArchiveConferenceMessage("lou", "Ops", EncodeDateTime(2026, 3, 4, 9, 0), "deploying");
    archive_.ArchiveConferenceMessage("kim", "Ops", EncodeDateTime(2026, 3, 4, 9, 1), "thanks");
    archive_.ArchiveConferenceMessage("zed", "Ops", EncodeDateTime(2026, 3, 4, 9, 2), "me too");
    archive_.ArchiveConferenceMessage("zed", "Games", EncodeDateTime(2026, 3, 5, 9, 0), "lou not here");
    picture_ = QImage(320, 200, QImage::Format_RGB32);
    picture_.fill(QColor(30, 90, 160));
    QPainter(&picture_).fillRect(20, 20, 120, 60, QColor(240, 200, 40));
    archive_.ArchiveScreenshot("lou", "kim", EncodeDateTime(2026, 3, 4, 12, 0), JpegBytes(picture_));
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    ClientSession().SetUser(TIMUser{});
  }

  QTemporaryDir dir_;
  TArchive archive_;
  QImage picture_;
};

TEST_F(ArchiveBrowser, FourPagesSearchesAndDayViews) {
  MessageBoxRecorder boxes;
  TfrmArchiveBrowser* w = OpenArchiveBrowser(archive_, "lou");
  EXPECT_EQ(w->windowTitle(), "Archive - lou");
  ASSERT_EQ(w->ActivePage(), 1);

  // Messages: both days, newest first; the first is shown, both directions in time order.
  EXPECT_EQ(Captions(w->lvMessage), (QStringList{"2026-03-05", "2026-03-04"}));
  EXPECT_EQ(w->rvMessage->toPlainText().count("early <b>not bold</b>"), 1);  // markup is text
  w->lvMessage->setCurrentItem(w->lvMessage->topLevelItem(1));
  const QString day = w->rvMessage->toPlainText();
  ASSERT_LT(day.indexOf("are you there?"), day.indexOf("late, it's me")) << day.toStdString();
  EXPECT_TRUE(day.contains("23:59"));
  SaveScreenshot(w, "archive_browser_messages");
  // Each keystroke searches; a quote is just a character; no match empties list and view.
  QTest::keyClicks(w->edtMessageSearchFor, "it'");
  EXPECT_EQ(Captions(w->lvMessage), QStringList{"2026-03-04"});
  QTest::keyClicks(w->edtMessageSearchFor, "zz");
  EXPECT_EQ(w->lvMessage->topLevelItemCount(), 0);
  EXPECT_TRUE(w->rvMessage->toPlainText().isEmpty());

  // Announcements sent by the user or by the contact, newest first.
  w->sgBar->setCurrentRow(1);
  ASSERT_EQ(w->ActivePage(), 2);
  EXPECT_EQ(Captions(w->lvAnnouncement, 2), (QStringList{"Release", "Lunch"}));
  EXPECT_EQ(w->lvAnnouncement->topLevelItem(0)->text(0), "2026-03-02 11:00:00");
  EXPECT_EQ(w->rvAnnouncement->toPlainText(), "Release tonight");
  QTest::keyClicks(w->edtAnnouncementSearchFor, "noon");
  EXPECT_EQ(Captions(w->lvAnnouncement, 2), QStringList{"Lunch"});
  EXPECT_EQ(w->rvAnnouncement->toPlainText(), "Lunch at noon");
  SaveScreenshot(w, "archive_browser_announcements");

  // Conferences: the days the contact spoke, with the room; the day shows everyone.
  w->sgBar->setCurrentRow(2);
  EXPECT_EQ(Captions(w->lvConference), QStringList{"2026-03-04"});
  EXPECT_EQ(w->lvConference->topLevelItem(0)->text(1), "Ops");
  const QString room = w->rvConference->toPlainText();
  for (const char* text : {"deploying", "thanks", "me too", "zed"}) EXPECT_TRUE(room.contains(text)) << text;
  EXPECT_FALSE(room.contains("lou not here"));
  SaveScreenshot(w, "archive_browser_conferences");

  // Screenshots: the picture, and at its own size in a window of its own.
  w->sgBar->setCurrentRow(3);
  ASSERT_EQ(w->lvScreenshot->topLevelItemCount(), 1);
  EXPECT_EQ(w->lvScreenshot->topLevelItem(0)->text(1), "lou");
  ASSERT_EQ(w->imgScreenshot->Image().size(), picture_.size());
  const QColor centre = w->imgScreenshot->Image().pixelColor(250, 150);
  EXPECT_NEAR(centre.blue(), 160, 8);
  SaveScreenshot(w, "archive_browser_screenshots");
  QWidget* large = w->btnViewLargeClick();
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->windowTitle(), "lou - Screenshot");
  SaveScreenshot(large, "archive_browser_view_large");
  large->close();

  // One window per contact: opened again, it is back on its first page.
  EXPECT_EQ(OpenArchiveBrowser(archive_, "LOU"), w);
  EXPECT_EQ(w->ActivePage(), 1);
  EXPECT_EQ(w->sgBar->currentRow(), 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ArchiveBrowser, EmptyPagesAndAClosedArchive) {
  MessageBoxRecorder boxes;
  TfrmArchiveBrowser* w = OpenArchiveBrowser(archive_, "nobody");
  EXPECT_EQ(w->lvMessage->topLevelItemCount(), 0);
  w->sgBar->setCurrentRow(3);
  EXPECT_EQ(w->lvScreenshot->topLevelItemCount(), 0);
  EXPECT_EQ(w->btnViewLargeClick(), nullptr);  // nothing to show large

  // The session ended under an open browser: its next query is told, the page stays.
  TfrmArchiveBrowser* lou = OpenArchiveBrowser(archive_, "lou");
  ASSERT_EQ(lou->lvMessage->topLevelItemCount(), 2);
  archive_.CloseArchive();
  QTest::keyClicks(lou->edtMessageSearchFor, "x");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_EQ(lou->lvMessage->topLevelItemCount(), 2);
}

// A stored picture that no longer decodes: View Large says so instead of doing nothing.
TEST_F(ArchiveBrowser, ViewLargeOfADamagedPictureIsTold) {
  MessageBoxRecorder boxes;
  archive_.ArchiveScreenshot("max", "kim", EncodeDateTime(2026, 3, 7, 12, 0), "\xFF\xD8 not a picture");
  TfrmArchiveBrowser* w = OpenArchiveBrowser(archive_, "max");
  w->sgBar->setCurrentRow(3);
  ASSERT_EQ(w->lvScreenshot->topLevelItemCount(), 1);
  EXPECT_EQ(w->btnViewLargeClick(), nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
  EXPECT_NE(boxes.boxes[0].text.find("cannot be shown"), std::string::npos) << boxes.boxes[0].text;
}

}  // namespace
