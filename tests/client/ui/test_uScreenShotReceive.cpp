// The screenshot window, offscreen: the picture at its own size with scroll bars or stretched
// to the window, Save through the dialog in the format picked (PNG, or the JPEG as it came),
// and the warning when the file cannot be written. Screenshots of both views.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include "client/media/uJpegTile.h"
#include "client/ui/uScreenShotReceive.h"
#include "ui_test_support.h"

using vyktest::MessageBoxRecorder;
using vyktest::SaveScreenshot;
using vyktest::WaitFor;
using vyktest::WhenModal;

namespace {

// A desktop-like picture: a bar, a window, some text.
QImage Desktop(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor(40, 90, 140));
  QPainter p(&img);
  p.fillRect(0, h - 30, w, 30, QColor(30, 30, 30));
  p.fillRect(w / 6, h / 6, w / 2, h / 2, Qt::white);
  p.fillRect(w / 6, h / 6, w / 2, 24, QColor(0, 84, 166));
  p.setPen(Qt::black);
  p.drawText(w / 6 + 10, h / 6 + 50, "Quarterly figures - draft");
  return img;
}

std::string Jpeg(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPEG", 100);
  return bytes.toStdString();
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ScreenShotWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_ = Desktop(1200, 900);
    jpeg_ = Jpeg(picture_);
    w_ = OpenScreenShotWindow("lou", jpeg_);
    ASSERT_NE(w_, nullptr);
    w_->resize(640, 480);
    ASSERT_TRUE(WaitFor([&] { return w_->isVisible(); }));
  }
  void TearDown() override {
    if (w_) w_->close();
  }
  QImage picture_;
  std::string jpeg_;
  TfrmScreenShotReceive* w_ = nullptr;
};

TEST_F(ScreenShotWindow, ActualSizeScrollsAndBestFitStretches) {
  EXPECT_EQ(w_->windowTitle(), "lou - Screenshot");
  EXPECT_EQ(w_->Picture().size(), picture_.size());
  // At the start: its own size, with scroll bars in a smaller window.
  EXPECT_TRUE(w_->TBItem3->isChecked());
  EXPECT_FALSE(w_->TBItem2->isChecked());
  QApplication::processEvents();
  EXPECT_EQ(w_->ScreenShotImage->size(), picture_.size());
  EXPECT_TRUE(w_->sbScreenShot->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(w_->sbScreenShot->verticalScrollBar()->isVisible());
  SaveScreenshot(w_, "screenshot_window_actual_size");

  w_->TBItem2->trigger();
  EXPECT_TRUE(w_->TBItem2->isChecked());
  EXPECT_FALSE(w_->TBItem3->isChecked());
  ASSERT_TRUE(WaitFor([&] { return w_->ScreenShotImage->size() == w_->sbScreenShot->viewport()->size(); }));
  EXPECT_FALSE(w_->sbScreenShot->horizontalScrollBar()->isVisible());
  SaveScreenshot(w_, "screenshot_window_best_fit");

  // A window larger than a small picture: Best Fit enlarges it, Actual Size does not.
  auto* small = OpenScreenShotWindow("lou", Jpeg(Desktop(160, 120)));
  ASSERT_NE(small, nullptr);
  small->resize(500, 400);
  small->TBItem2->trigger();
  ASSERT_TRUE(WaitFor([&] { return small->ScreenShotImage->width() > 160 && small->ScreenShotImage->height() > 120; }));
  small->TBItem3->trigger();
  ASSERT_TRUE(WaitFor([&] { return small->ScreenShotImage->size() == QSize(160, 120); }));
  small->close();

  w_->TBItem1->trigger();
  ASSERT_TRUE(WaitFor([&] { return !w_->isVisible(); }));
  w_ = nullptr;  // freed itself
}

TEST_F(ScreenShotWindow, SaveWritesTheFormatPicked) {
  QTemporaryDir dir;
  const struct {
    const char* filter;
    QString typed, written;
    QByteArray magic;
  } cases[] = {
      {"PNG Image (*.png)", "desk.png", "desk.png", QByteArray("\x89PNG", 4)},
      {"JPEG Image (*.jpg *.jpeg)", "desk.jpg", "desk.jpg", QByteArray("\xff\xd8\xff", 3)},
      // No extension typed: the picked format's is added.
      {"PNG Image (*.png)", "plain", "plain.png", QByteArray("\x89PNG", 4)},
      {"JPEG Image (*.jpg *.jpeg)", "photo", "photo.jpg", QByteArray("\xff\xd8\xff", 3)},
  };
  MessageBoxRecorder boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written.toStdString());
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      EXPECT_EQ(d->windowTitle(), "Save Screen Shot As");
      d->setDirectory(dir.path());
      d->selectNameFilter(c.filter);
      d->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
      static_cast<QDialog*>(d)->accept();
    });
    w_->TBItem4->trigger();
    const QByteArray bytes = FileBytes(dir.filePath(c.written));
    ASSERT_TRUE(bytes.startsWith(c.magic));
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes));
    EXPECT_EQ(back.size(), picture_.size());
    // PNG keeps the shown pixels exactly; the JPEG is the one that travelled, byte for byte.
    if (c.magic.startsWith("\x89"))
      EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), w_->Picture().convertToFormat(QImage::Format_RGB32));
    else
      EXPECT_TRUE(bytes.toStdString() == jpeg_);
  }
  EXPECT_TRUE(boxes.boxes.empty());

  // Cancelled: nothing written, nothing said.
  WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  w_->TBItem4->trigger();
  EXPECT_TRUE(boxes.boxes.empty());

  // A folder that is not there: told, in the window's own words.
  for (const char* format : {"PNG", "JPEG"}) {
    EXPECT_FALSE(w_->SaveAs(dir.filePath("missing/shot.png"), format));
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().caption, "Warning");
    EXPECT_EQ(boxes.boxes.back().icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes.back().text, "Can not save Screenshot.");
  }
}

TEST(ScreenShotWindowOpen, BytesThatAreNoPictureOpenNothing) {
  EXPECT_EQ(OpenScreenShotWindow("lou", ""), nullptr);
  EXPECT_EQ(OpenScreenShotWindow("lou", "\xff\xd8 not really"), nullptr);
}

}  // namespace
