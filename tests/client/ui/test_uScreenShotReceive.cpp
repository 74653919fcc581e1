// The screenshot window, offscreen: the picture at its own size with scroll bars or stretched
// to the window, Save through the dialog as a bitmap, and the warning when the file cannot be
// written; no window for a picture no screen gives, and a few windows per sender. Screenshots
// of both views.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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

TEST_F(ScreenShotWindow, SaveWritesABitmap) {
  QTemporaryDir dir;
  const struct {
    QString typed, written;
  } cases[] = {
      {"desk.bmp", "desk.bmp"},
      {"plain", "plain.bmp"},  // no extension typed: the bitmap's is added
  };
  MessageBoxRecorder boxes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written.toStdString());
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      EXPECT_EQ(d->windowTitle(), "Save Screen Shot As");
      EXPECT_EQ(d->nameFilters(), QStringList{"Bitmap File (*.bmp)"});
      EXPECT_EQ(d->defaultSuffix(), "bmp");
      d->setDirectory(dir.path());
      d->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
      static_cast<QDialog*>(d)->accept();
    });
    w_->TBItem4->trigger();
    const QByteArray bytes = FileBytes(dir.filePath(c.written));
    ASSERT_TRUE(bytes.startsWith("BM"));
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "BMP"));
    // The shown pixels exactly.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), w_->Picture().convertToFormat(QImage::Format_RGB32));
  }
  EXPECT_TRUE(boxes.boxes.empty());

  // A name that becomes an existing file's once ".bmp" is added: asked first, kept on No.
  {
    QFile old(dir.filePath("plain.bmp"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old");
  }
  QString asked;
  WhenModal<QFileDialog>([&](QFileDialog* d) {
    d->setDirectory(dir.path());
    d->findChild<QLineEdit*>("fileNameEdit")->setText("plain");
    WhenModal<QMessageBox>([&](QMessageBox* box) {
      asked = box->text();
      WhenModal<QFileDialog>([](QFileDialog* again) { again->reject(); });
      box->button(QMessageBox::No)->click();
    });
    static_cast<QDialog*>(d)->accept();
  });
  w_->TBItem4->trigger();
  EXPECT_TRUE(asked.contains("plain.bmp")) << asked.toStdString();
  EXPECT_EQ(FileBytes(dir.filePath("plain.bmp")), QByteArray("old"));

  // Cancelled: nothing written, nothing said.
  WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  w_->TBItem4->trigger();
  EXPECT_TRUE(boxes.boxes.empty());

  // A folder that is not there: told, in the window's own words.
  EXPECT_FALSE(w_->SaveAs(dir.filePath("missing/shot.bmp")));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes.back().caption, "Warning");
  EXPECT_EQ(boxes.boxes.back().icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes.back().text, "Can not save Screenshot.");
}

// A white picture: a few hundred KB of JPEG however many pixels it has.
std::string White(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(Qt::white);
  return Jpeg(img);
}

TEST(ScreenShotWindowOpen, PictureNoScreenGivesOpensNothing) {
  // Sizes a decoder would still make (some 125 MB of pixels each).
  for (const auto& [w, h] : {std::pair{16384, 1900}, std::pair{5700, 5700}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string jpeg = White(w, h);
    EXPECT_LT(jpeg.size(), 2000000u);
    EXPECT_EQ(OpenScreenShotWindow("lou", jpeg), nullptr);
  }
  // A screen's size opens.
  TfrmScreenShotReceive* real = OpenScreenShotWindow("lou", White(1920, 1080));
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->Picture().size(), QSize(1920, 1080));
  real->close();
}

TEST(ScreenShotWindowOpen, OneSenderKeepsFewWindowsOpen) {
  const auto open = [](const std::string& user) {
    std::vector<TfrmScreenShotReceive*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<TfrmScreenShotReceive*>(w); s && s->isVisible() && s->FromUser == user)
        windows.push_back(s);
    return windows;
  };
  TfrmScreenShotReceive* ann = ShowReceivedScreenShot("ann", Jpeg(Desktop(320, 200)));
  ASSERT_NE(ann, nullptr);
  std::vector<TfrmScreenShotReceive*> shown;
  for (int i = 0; i < MaxScreenShotWindowsPerSender + 3; ++i) {
    QImage picture = Desktop(320 + i * 10, 200);
    shown.push_back(ShowReceivedScreenShot("mallory", Jpeg(picture)));
    ASSERT_NE(shown.back(), nullptr);
  }
  QApplication::processEvents();
  // The newest of Mallory's stay; Ann's is not touched.
  std::vector<TfrmScreenShotReceive*> mallory = open("mallory");
  ASSERT_EQ(mallory.size(), static_cast<size_t>(MaxScreenShotWindowsPerSender));
  for (TfrmScreenShotReceive* w : mallory)
    EXPECT_NE(std::find(shown.end() - MaxScreenShotWindowsPerSender, shown.end(), w), shown.end());
  EXPECT_EQ(open("ann"), std::vector<TfrmScreenShotReceive*>{ann});
  SaveScreenshot(mallory.back(), "screenshot_window_newest_of_sender");
  for (TfrmScreenShotReceive* w : mallory) w->close();
  ann->close();
}

TEST(ScreenShotWindowOpen, BytesThatAreNoPictureOpenNothing) {
  EXPECT_EQ(OpenScreenShotWindow("lou", ""), nullptr);
  EXPECT_EQ(OpenScreenShotWindow("lou", "\xff\xd8 not really"), nullptr);
}

}  // namespace
