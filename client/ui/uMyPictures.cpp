/*
 * Lets the user pick a display picture from a folder of image files, shown as a list with 30-pixel
 * icons. Each list row stores an index into pictures_, the records that hold the file name and a
 * PictureSize thumbnail. Selecting a row, toggling the "don't show" box and browsing a file all
 * end in SetPreview, which keeps the unscaled preview image and whether it is only the
 * placeholder. OK hands those facts and the checkbox to SendChoice, which sends a delete request,
 * an upload or nothing. The list is rebuilt on each non-spontaneous show and after a browse or a
 * removal, with the list's signals blocked.
 */
#include "client/ui/uMyPictures.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/uClientSession.h"
#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uDialogRules.h"
#include "client/core/uXML.h"
#include "client/media/uPictureEncoding.h"
#include "client/media/uThumbnail.h"
#include "client/ui/uArtwork.h"  // NoPicture
#include "client/ui/uDialogKit.h"

TfrmMyPictures::TfrmMyPictures(const std::string& picturesPath, QWidget* parent)
    : QDialog(parent), folder_(picturesPath) {
  // Gives the folder a trailing '/' so that folder_ + name is a path; an empty folder stays empty.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  setWindowTitle("My Pictures");
  resize(376, 382);
  auto* intro = new QLabel(
      "Select a picture below as your display image or click Browse to add a picture from your computer.");
  intro->setWordWrap(true);
  lvPictures = new QTreeWidget;
  lvPictures->setColumnCount(1);
  lvPictures->setHeaderHidden(true);
  lvPictures->setRootIsDecorated(false);
  lvPictures->setIconSize(QSize(30, 30));
  lvPictures->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lblPreview = new QLabel("Preview");
  imgPreview = new QLabel;
  // The label is 4 pixels wider and taller than the PictureSize square the preview is scaled into.
  imgPreview->setFixedSize(PictureSize + 4, PictureSize + 4);
  imgPreview->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  imgPreview->setAlignment(Qt::AlignCenter);
  btnBrowse = new QPushButton("Browse...");
  btnRemove = new QPushButton("Remove");
  btnOk = new QPushButton("OK");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel");
  // Only OK takes Enter; the other buttons never become the default, even when they have focus.
  for (QPushButton* b : {btnBrowse, btnRemove, btnCancel}) b->setAutoDefault(false);
  cbxDontShowPicture = new QCheckBox("Don't show a picture");

  auto* right = new QVBoxLayout;
  right->addWidget(lblPreview);
  right->addWidget(imgPreview);
  right->addSpacing(8);
  right->addWidget(btnBrowse);
  right->addWidget(btnRemove);
  right->addStretch();
  auto* middle = new QHBoxLayout;
  middle->addWidget(lvPictures, 1);
  middle->addLayout(right);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(cbxDontShowPicture);
  bottom->addStretch();
  bottom->addWidget(btnOk);
  bottom->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);

  connect(btnBrowse, &QPushButton::clicked, this, &TfrmMyPictures::btnBrowseClick);
  connect(btnRemove, &QPushButton::clicked, this, &TfrmMyPictures::btnRemoveClick);
  // The dialog is accepted whatever SendChoice returns; a failed send only shows the warning
  // before it closes.
  connect(btnOk, &QPushButton::clicked, this, [this] {
    SendChoice();
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvPictures, &QTreeWidget::itemSelectionChanged, this, &TfrmMyPictures::lvPicturesChange);
  connect(cbxDontShowPicture, &QCheckBox::toggled, this, &TfrmMyPictures::cbxDontShowPictureClick);
}

TfrmMyPictures::~TfrmMyPictures() { ClearPictures(); }

void TfrmMyPictures::ClearPictures() {
  // With signals blocked, clear() emits no itemSelectionChanged, so lvPicturesChange does not run
  // on rows being destroyed.
  QSignalBlocker block(lvPictures);
  lvPictures->clear();
  pictures_.clear();
}

void TfrmMyPictures::LoadPictures() {
  ClearPictures();
  QSignalBlocker block(lvPictures);
  // Files whose 30-pixel thumbnail cannot be loaded are skipped before a record is added, so each
  // row's index matches its record.
  for (const std::string& name : ListPictureFiles(folder_)) {
    const QString path = QString::fromStdString(folder_ + name);
    QImage small = LoadPictureThumbnail(path, 30);
    if (small.isNull()) continue;
    // The stored name is cut to 255 characters, and btnRemoveClick later builds its path from this
    // stored name.
    pictures_.push_back({name.substr(0, 255), LoadPictureThumbnail(path, PictureSize)});
    auto* item = new QTreeWidgetItem(lvPictures);
    item->setIcon(0, QIcon(QPixmap::fromImage(small)));
    item->setText(0, QString::fromStdString(PictureCaption(name)));
    // The row keeps its record index, e.g. the third file that loads gets 2; both handlers check
    // the range before they use it.
    item->setData(0, Qt::UserRole, static_cast<int>(pictures_.size() - 1));
  }
}

// A null image clears the label and never counts as a placeholder. preview_ keeps the full image
// for SendChoice, and only the label gets the copy scaled to fit PictureSize with its aspect ratio
// kept.
void TfrmMyPictures::SetPreview(const QImage& image, bool placeholder) {
  preview_ = image;
  placeholder_ = placeholder && !image.isNull();
  if (image.isNull())
    imgPreview->clear();
  else
    imgPreview->setPixmap(QPixmap::fromImage(image.scaled(PictureSize, PictureSize, Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation)));
}

void TfrmMyPictures::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Shows that come from the window system, such as restoring a minimized window, keep the list
  // and preview as they are.
  if (e->spontaneous()) return;
  LoadPictures();
  // There are three cases. With an own picture, the box is cleared and that picture is previewed.
  // With no picture and the box already checked, toggled will not fire, so the handler is called
  // directly. Otherwise checking the box emits toggled, which empties the preview.
  QImage own = CurrentUser().Picture ? DecodePicture(*CurrentUser().Picture) : QImage();
  if (!own.isNull()) {
    cbxDontShowPicture->setChecked(false);
    lblPreview->setEnabled(true);
    SetPreview(own, false);
  } else if (cbxDontShowPicture->isChecked()) {
    cbxDontShowPictureClick();
  } else {
    cbxDontShowPicture->setChecked(true);
  }
}

void TfrmMyPictures::lvPicturesChange() {
  QTreeWidgetItem* item = lvPictures->currentItem();
  // A current item can remain while nothing is selected, so both are required.
  if (!item || lvPictures->selectedItems().isEmpty()) return;
  // If the box was checked, unchecking it first runs the toggle handler; the row's thumbnail then
  // replaces whatever that handler previewed.
  cbxDontShowPicture->setChecked(false);
  const int index = item->data(0, Qt::UserRole).toInt();
  if (index >= 0 && index < static_cast<int>(pictures_.size())) SetPreview(pictures_[index].Thumbnail, false);
}

void TfrmMyPictures::cbxDontShowPictureClick() {
  if (cbxDontShowPicture->isChecked()) {
    lblPreview->setEnabled(false);
    SetPreview(QImage(), false);
    return;
  }
  lblPreview->setEnabled(true);
  // With no own picture, the NoPicture image is shown but marked as placeholder, which SendChoice
  // uses to avoid uploading it.
  QImage own = CurrentUser().Picture ? DecodePicture(*CurrentUser().Picture) : QImage();
  if (own.isNull())
    SetPreview(NoPicture(PictureSize).toImage(), true);
  else
    SetPreview(own, false);
}

void TfrmMyPictures::btnBrowseClick() {
  QString path = QFileDialog::getOpenFileName(this, "Open", QString(),
                                              "All Images (*.bmp *.png *.jpg *.jpeg)");
  if (!path.isEmpty()) BrowseFile(path);
}

void TfrmMyPictures::BrowseFile(const QString& path) {
  QFileInfo source(path);
  const QString target = QString::fromStdString(folder_) + source.fileName();
  QFileInfo existing(target);
  // A different file of that name already in the folder is replaced only after confirmation. A
  // file picked from the folder itself has the same canonical path, so nothing is removed or
  // copied.
  if (existing.exists() && existing.canonicalFilePath() != source.canonicalFilePath()) {
    if (!AskConfirmation(this, FormatMessageText(msgConfirmReplacePicture, source.fileName().toStdString()))) return;
    QFile::remove(target);
  }
  // A missing target has an empty canonical path, which differs from the source, so the file is
  // copied.
  if (existing.canonicalFilePath() != source.canonicalFilePath()) {
    // Creates the folder when it does not exist yet, so the copy has somewhere to go.
    QDir().mkpath(QString::fromStdString(folder_));
    QFile::copy(path, target);
  }
  LoadPictures();
  // The preview comes from the chosen path rather than the copy; an unreadable image still leaves
  // the reloaded list, but the preview stays as it was.
  QImage thumbnail = LoadPictureThumbnail(path, PictureSize);
  if (thumbnail.isNull()) return;
  cbxDontShowPicture->setChecked(false);
  SetPreview(thumbnail, false);
}

void TfrmMyPictures::btnRemoveClick() {
  QTreeWidgetItem* item = lvPictures->currentItem();
  // Removal needs both a current row and a selection, and an index that is in range for pictures_.
  if (!item || lvPictures->selectedItems().isEmpty()) return;
  const int index = item->data(0, Qt::UserRole).toInt();
  if (index < 0 || index >= static_cast<int>(pictures_.size())) return;
  const std::string name = pictures_[index].FileName;
  if (!AskConfirmation(this, FormatMessageText(msgConfirmRemovePicture, PictureCaption(name)))) return;
  // The preview is not touched, so it can still show the picture whose file was just deleted.
  QFile::remove(QString::fromStdString(folder_ + name));
  LoadPictures();
}

bool TfrmMyPictures::SendChoice() {
  std::string request;
  // The request kind depends on the checkbox, whether a preview image exists, and whether that
  // image is only the placeholder; None sends nothing and counts as success.
  switch (PictureRequestFor(cbxDontShowPicture->isChecked(), !preview_.isNull(), placeholder_)) {
    case TPictureRequest::None:
      return true;
    case TPictureRequest::Delete:
      request = Build(TUpdatePictureRequest{true, ""});
      break;
    case TPictureRequest::Upload: {
      // The full-size preview is encoded as JPEG and then Base64; an empty encoding sends nothing
      // and still returns true.
      const std::string jpeg = EncodePictureJpeg(preview_);
      if (jpeg.empty()) return true;
      request = Build(TUpdatePictureRequest{false, EncodeBase64(jpeg)});
      break;
    }
  }
  // The only false result is a failed send, after the user has been warned.
  if (!SessionSend(request)) {
    ShowWarning(this, msgNotConnected);
    return false;
  }
  return true;
}
