/*
 * Shows received or archived screenshots in a self-deleting window that switches between actual
 * size and a stretched fit and can save the picture as a bitmap. OpenScreenShotWindow checks the
 * size in the JPEG header before decoding. ShowReceivedScreenShot first checks the size from the
 * JPEG markers, then gathers the visible windows of received pictures in opening order, closes
 * those that ScreenShotsToClose picks, and stamps the new window with its sender and order.
 * PlugScreenShots wires screen capture, pop-ups, the window and the archive into the screenshot
 * feature.
 */
#include "client/ui/uScreenShotReceive.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <QToolBar>

#include <algorithm>

#include "client/core/uArchive.h"
#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uScreenShot.h"
#include "client/media/uJpegTile.h"
#include "common/uHelper.h"
#include "client/media/uScreenCapture.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uMessage.h"
#include "client/ui/uPopup.h"

namespace {

constexpr const char* BitmapFilter = "Bitmap File (*.bmp)";

QString AskSaveName(QWidget* owner) {
  QFileDialog dialog(owner, "Save Screen Shot As");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Qt's own file dialog is used rather than the platform's.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(BitmapFilter);
  // A name typed without an extension gets ".bmp"; the dialog asks before replacing the file
  // of that name.
  dialog.setDefaultSuffix("bmp");
  // An empty string means cancel, and SaveClick then skips saving.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// Opening order of the windows showing received pictures (main thread only).
quint64 nextShown = 0;

}  // namespace

TfrmScreenShotReceive::TfrmScreenShotReceive(const QString& caption, QImage picture) : QMainWindow(nullptr) {
  setObjectName("frmScreenShotReceive");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(caption);

  auto* bar = new QToolBar("Toolbar", this);
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  TBItem4 = bar->addAction("Save", this, &TfrmScreenShotReceive::SaveClick);
  bar->addSeparator();
  TBItem3 = bar->addAction("Actual Size", this, &TfrmScreenShotReceive::ActualSize);
  TBItem2 = bar->addAction("Best Fit", this, &TfrmScreenShotReceive::BestFit);
  TBItem3->setCheckable(true);
  TBItem2->setCheckable(true);
  bar->addSeparator();
  TBItem1 = bar->addAction("Close", this, &QWidget::close);
  addToolBar(Qt::TopToolBarArea, bar);

  // The size is read before the picture is moved into the pixmap.
  const QSize size = picture.size();
  sbScreenShot = new QScrollArea;
  sbScreenShot->setBackgroundRole(QPalette::Dark);
  sbScreenShot->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ScreenShotImage = new QLabel;
  ScreenShotImage->setPixmap(QPixmap::fromImage(std::move(picture)));
  sbScreenShot->setWidget(ScreenShotImage);
  setCentralWidget(sbScreenShot);
  // Every window opens in Actual Size mode.
  ActualSize();

  // The picture whole where it fits, else most of the screen.
  QSize room(1000, 750);
  // The room is 80 percent of the primary screen's free area; 1000 by 750 is used when there is no
  // screen.
  if (const QScreen* s = QGuiApplication::primaryScreen()) room = s->availableGeometry().size() * 8 / 10;
  // The frame border counts on both sides plus 2 pixels, and the height also adds the toolbar's
  // height.
  const QSize frame(sbScreenShot->frameWidth() * 2 + 2, sbScreenShot->frameWidth() * 2 + bar->sizeHint().height() + 2);
  // Worked example: a 1920 by 1080 picture on a 1920 by 1040 free area gets the room 1536 by 832
  // and is clamped to that, while a 100 by 50 picture is raised to 320 by 200. The std::max keeps
  // each upper bound at or above its lower bound.
  resize(std::clamp(size.width() + frame.width(), 320, std::max(320, room.width())),
         std::clamp(size.height() + frame.height(), 200, std::max(200, room.height())));
}

// A new image is converted from the shown pixmap on every call.
QImage TfrmScreenShotReceive::Picture() const { return ScreenShotImage->pixmap().toImage(); }

void TfrmScreenShotReceive::ActualSize() {
  TBItem3->setChecked(true);
  TBItem2->setChecked(false);
  sbScreenShot->setWidgetResizable(false);
  ScreenShotImage->setScaledContents(false);
  ScreenShotImage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  ScreenShotImage->setMinimumSize(0, 0);
  // The label takes the pixmap's natural size, so the scroll bars appear whenever the picture is
  // larger than the view.
  ScreenShotImage->adjustSize();
}

void TfrmScreenShotReceive::BestFit() {
  TBItem2->setChecked(true);
  TBItem3->setChecked(false);
  // Stretched to the box, proportions or not.
  ScreenShotImage->setScaledContents(true);
  // An Ignored policy and a 1 by 1 minimum let the resizable scroll area shrink or grow the label
  // to the viewport.
  ScreenShotImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  ScreenShotImage->setMinimumSize(1, 1);
  sbScreenShot->setWidgetResizable(true);
}

void TfrmScreenShotReceive::SaveClick() {
  const QString path = AskSaveName(this);
  if (!path.isEmpty()) SaveAs(path);
}

bool TfrmScreenShotReceive::SaveAs(const QString& path) {
  const QImage picture = Picture();
  // A null picture counts as a failure; the conversion to RGB888 drops any alpha channel before
  // the BMP is written.
  const bool saved = !picture.isNull() && picture.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
  if (!saved) ShowWarning(this, msgCanNotSaveScreenshot);
  return saved;
}

TfrmScreenShotReceive* OpenScreenShotWindow(const std::string& fromUser, const std::string& jpeg) {
  // fromRawData does not copy, so the bytes stay valid only while jpeg does, which covers this
  // whole call.
  QByteArray bytes = QByteArray::fromRawData(jpeg.data(), static_cast<qsizetype>(jpeg.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "JPEG");
  // The size from the header: a small file may announce a huge picture.
  const QSize size = reader.size();
  if (!ScreenShotSizeAllowed(size.width(), size.height())) return nullptr;
  QImage picture;
  // Bytes that fail to decode give null, and no window is opened.
  if (!reader.read(&picture) || picture.isNull()) return nullptr;
  auto* window = new TfrmScreenShotReceive(QString::fromStdString(DisplayName(fromUser, true) + " - Screenshot"),
                                           std::move(picture));
  window->show();
  return window;
}

TfrmScreenShotReceive* ShowReceivedScreenShot(const std::string& fromUser, const std::string& jpeg) {
  // The size from the markers, before anything closes for it.
  const std::optional<TJpegExtent> size = JpegExtent(jpeg);
  if (!size || !ScreenShotSizeAllowed(size->Width, size->Height)) return nullptr;
  std::vector<TfrmScreenShotReceive*> open;
  // Windows with an empty FromUser, and hidden ones, are never counted or closed.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = qobject_cast<TfrmScreenShotReceive*>(w); s && s->isVisible() && !s->FromUser.empty()) open.push_back(s);
  // Sorting by ShownOrder puts the oldest first, so the indexes ScreenShotsToClose returns refer
  // to both open and shown alike.
  std::sort(open.begin(), open.end(), [](const auto* a, const auto* b) { return a->ShownOrder < b->ShownOrder; });
  std::vector<TShownScreenShot> shown;
  for (const TfrmScreenShotReceive* s : open) {
    const QSize p = s->ScreenShotImage->pixmap().size();
    // The pixel count is taken in 64 bits, so a product such as 50000 by 50000 cannot overflow
    // int.
    shown.push_back({s->FromUser, int64_t{p.width()} * p.height()});
  }
  for (size_t i : ScreenShotsToClose(shown, fromUser, int64_t{size->Width} * size->Height)) {
    open[i]->close();
    // Its picture goes now, not when the window is deleted at a later turn of the loop.
    open[i]->ScreenShotImage->clear();
  }
  TfrmScreenShotReceive* window = OpenScreenShotWindow(fromUser, jpeg);
  if (window) {
    window->FromUser = fromUser;
    // The counter is pre-incremented, so the first window gets 1 and 0 stays reserved for windows
    // that were never stamped.
    window->ShownOrder = ++nextShown;
  }
  return window;
}

std::optional<std::string> CaptureScreenJpeg() {
  TScreenCapture screen;
  TScreenImage image;
  if (!screen.Available() || !screen.CaptureScreen(image)) return std::nullopt;
  try {
    // Quality 100; an encoding exception is logged and treated as no capture.
    return EncodeJpegTile(image, 100);
  } catch (const std::exception& e) {
    ClientLogWarning(std::string("Screenshot not encoded: ") + e.what());
    return std::nullopt;
  }
}

TScreenShots* PlugScreenShots(TServerDispatcher& d, TPeerHub& hub, QObject* owner, TArchive& archive) {
  // Ownership leaves the unique_ptr for Qt's parent: the object is deleted along with owner.
  TScreenShots* shots = RegisterScreenShots(d, hub).release();
  shots->setParent(owner);
  shots->Options = ClientScreenShotOptions;
  shots->CaptureScreen = CaptureScreenJpeg;
  // The archive is captured by reference, so it must outlive the screenshot object.
  shots->ArchiveScreenshot = [&archive](const std::string& from, const std::string& to, const std::string& jpeg) {
    archive.ArchiveScreenshot(from, to, Now(), jpeg);
  };
  shots->ShowNotice = [](const TScreenShotNotice& n) {
    // A warning notice gives pop-up kind 1, anything else kind 0.
    ShowPopup(n.Warning ? 1 : 0, QString::fromStdString(n.Title), QString::fromStdString(n.Text));
  };
  shots->ShowPicture = [](const std::string& from, const std::string& jpeg) {
    return ShowReceivedScreenShot(from, jpeg) != nullptr;
  };
  // The hook holds a raw pointer to shots, which stays valid only while owner lives.
  MessageWindowHooks.OfferScreenShot = [shots](const std::string& user) { shots->OfferScreenShot(user); };
  return shots;
}
