#include "client/ui/uScreenShotReceive.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QToolBar>

#include <algorithm>

#include "client/core/uArchive.h"
#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uScreenShot.h"
#include "client/media/uJpegTile.h"
#include "common/uHelper.h"
#include "client/media/uScreenCapture.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uMessage.h"
#include "client/ui/uPopup.h"

namespace {

constexpr const char* PngFilter = "PNG Image (*.png)";
constexpr const char* JpegFilter = "JPEG Image (*.jpg *.jpeg)";

QString AskSaveName(QWidget* owner, QString& format) {
  QFileDialog dialog(owner, "Save Screen Shot As");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Qt's own dialog: the format is read from its filter, which a desktop's dialog may not report.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({PngFilter, JpegFilter});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  format = dialog.selectedNameFilter() == JpegFilter ? "JPEG" : "PNG";
  QString path = dialog.selectedFiles().front();
  // A name without an extension gets the picked format's; the dialog asked only about the
  // name as typed.
  if (QFileInfo(path).suffix().isEmpty()) {
    path += format == "JPEG" ? ".jpg" : ".png";
    if (QFileInfo::exists(path) &&
        !AskConfirmation(owner, QFileInfo(path).fileName().toStdString() + " already exists. Do you want to replace it?"))
      return {};
  }
  return path;
}

}  // namespace

TfrmScreenShotReceive::TfrmScreenShotReceive(const QString& caption, const QImage& picture, std::string jpeg)
    : QMainWindow(nullptr), picture_(picture), jpeg_(std::move(jpeg)) {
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

  sbScreenShot = new QScrollArea;
  sbScreenShot->setBackgroundRole(QPalette::Dark);
  sbScreenShot->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ScreenShotImage = new QLabel;
  ScreenShotImage->setPixmap(QPixmap::fromImage(picture_));
  sbScreenShot->setWidget(ScreenShotImage);
  setCentralWidget(sbScreenShot);
  ActualSize();

  // The picture whole where it fits, else most of the screen.
  QSize room(1000, 750);
  if (const QScreen* s = QGuiApplication::primaryScreen()) room = s->availableGeometry().size() * 8 / 10;
  const QSize frame(sbScreenShot->frameWidth() * 2 + 2, sbScreenShot->frameWidth() * 2 + bar->sizeHint().height() + 2);
  resize(std::clamp(picture_.width() + frame.width(), 320, std::max(320, room.width())),
         std::clamp(picture_.height() + frame.height(), 200, std::max(200, room.height())));
}

void TfrmScreenShotReceive::ActualSize() {
  TBItem3->setChecked(true);
  TBItem2->setChecked(false);
  sbScreenShot->setWidgetResizable(false);
  ScreenShotImage->setScaledContents(false);
  ScreenShotImage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  ScreenShotImage->setMinimumSize(0, 0);
  ScreenShotImage->adjustSize();
}

void TfrmScreenShotReceive::BestFit() {
  TBItem2->setChecked(true);
  TBItem3->setChecked(false);
  // Stretched to the box, proportions or not.
  ScreenShotImage->setScaledContents(true);
  ScreenShotImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  ScreenShotImage->setMinimumSize(1, 1);
  sbScreenShot->setWidgetResizable(true);
}

void TfrmScreenShotReceive::SaveClick() {
  QString format = "PNG";
  const QString path = AskSaveName(this, format);
  if (!path.isEmpty()) SaveAs(path, format);
}

bool TfrmScreenShotReceive::SaveAs(const QString& path, const QString& format) {
  bool saved = false;
  if (format == "JPEG" && !jpeg_.empty()) {
    // The picture as it came: saving it again would only lose more.
    QFile file(path);
    saved = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            file.write(jpeg_.data(), static_cast<qint64>(jpeg_.size())) == static_cast<qint64>(jpeg_.size()) &&
            file.flush();
    if (!saved && file.isOpen()) file.remove();
  } else {
    saved = !picture_.isNull() && picture_.save(path, format == "JPEG" ? "JPEG" : "PNG", format == "JPEG" ? 100 : -1);
  }
  if (!saved) ShowWarning(this, msgCanNotSaveScreenshot);
  return saved;
}

TfrmScreenShotReceive* OpenScreenShotWindow(const std::string& fromUser, const std::string& jpeg) {
  QImage picture;
  if (!picture.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG"))
    return nullptr;
  auto* window = new TfrmScreenShotReceive(QString::fromStdString(DisplayName(fromUser, true) + " - Screenshot"),
                                           picture, jpeg);
  window->show();
  return window;
}

std::optional<std::string> CaptureScreenJpeg() {
  TScreenCapture screen;
  TScreenImage image;
  if (!screen.Available() || !screen.CaptureScreen(image)) return std::nullopt;
  try {
    return EncodeJpegTile(image, 100);
  } catch (const std::exception& e) {
    ClientLogWarning(std::string("Screenshot not encoded: ") + e.what());
    return std::nullopt;
  }
}

TScreenShots* PlugScreenShots(TServerDispatcher& d, TPeerHub& hub, QObject* owner, TArchive& archive) {
  TScreenShots* shots = RegisterScreenShots(d, hub).release();
  shots->setParent(owner);
  shots->Options = ClientScreenShotOptions;
  shots->CaptureScreen = CaptureScreenJpeg;
  shots->ArchiveScreenshot = [&archive](const std::string& from, const std::string& to, const std::string& jpeg) {
    archive.ArchiveScreenshot(from, to, Now(), jpeg);
  };
  shots->ShowNotice = [](const TScreenShotNotice& n) {
    ShowPopup(n.Warning ? 1 : 0, QString::fromStdString(n.Title), QString::fromStdString(n.Text));
  };
  shots->ShowPicture = [](const std::string& from, const std::string& jpeg) {
    return OpenScreenShotWindow(from, jpeg) != nullptr;
  };
  MessageWindowHooks.OfferScreenShot = [shots](const std::string& user) { shots->OfferScreenShot(user); };
  return shots;
}
