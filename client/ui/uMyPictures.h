// TfrmMyPictures: sets or removes the user's display picture, chosen from the pictures folder
// or browsed into it.
#pragma once

#include <QDialog>
#include <QImage>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

class TfrmMyPictures : public QDialog {
  Q_OBJECT
 public:
  TfrmMyPictures(const std::string& picturesPath, QWidget* parent = nullptr);
  ~TfrmMyPictures() override;

  struct TPictureRecord {
    std::string FileName;
    QImage Thumbnail;  // PictureSize square
  };

  QTreeWidget* lvPictures = nullptr;
  QLabel *lblPreview = nullptr, *imgPreview = nullptr;
  QPushButton *btnBrowse = nullptr, *btnRemove = nullptr, *btnOk = nullptr, *btnCancel = nullptr;
  QCheckBox* cbxDontShowPicture = nullptr;

  const std::vector<TPictureRecord>& Pictures() const { return pictures_; }
  // What the preview holds (null when empty) and whether that is only the no-picture image.
  const QImage& PreviewImage() const { return preview_; }
  bool PreviewIsPlaceholder() const { return placeholder_; }

  void ClearPictures();
  void LoadPictures();
  // Browse with the file already chosen: copies it into the folder (asking before it replaces
  // a picture of that name), reloads, and previews it.
  void BrowseFile(const QString& path);
  // Remove with the row already selected: asks, deletes the file, reloads.
  void btnRemoveClick();
  // Sends the choice; false when a request could not be sent (the user was told).
  bool SendChoice();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void btnBrowseClick();
  void lvPicturesChange();
  void cbxDontShowPictureClick();
  void SetPreview(const QImage& image, bool placeholder);
  std::string folder_;
  std::vector<TPictureRecord> pictures_;
  QImage preview_;
  bool placeholder_ = false;
};
