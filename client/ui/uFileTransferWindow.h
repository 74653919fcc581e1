// The file-send and file-receive windows (TfrmFileSend, TfrmFileReceive): thin widgets over
// the models of client/core/uFileTransfer.h, which receive the workers' window messages and
// hold what the windows show.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "client/core/uFileTransfer.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QHBoxLayout;

// The icon of a file's type: the file's own for a local file, else the type's from its name
// (RegistryOnly: the file is not here yet). Never null: a plain document icon at worst.
QIcon GetFileIcon(const std::string& path, bool registryOnly);

// What both windows show: icon, name, folder, size, progress, status and the buttons.
class TfrmFileTransfer : public QWidget {
  Q_OBJECT
 public:
  TFileTransferModel& Model() const { return *model_; }

  QLabel* imgFile = nullptr;
  QLineEdit* edtFileName = nullptr;
  QLineEdit* edtFileLocation = nullptr;
  QLabel* lblFileSize = nullptr;
  QProgressBar* pbarTransfer = nullptr;
  QLabel* lblStatus = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  TfrmFileTransfer(std::unique_ptr<TFileTransferModel> model, const QString& caption);
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  // Shows the model's state.
  virtual void Refresh();
  QHBoxLayout* buttons_ = nullptr;

 private:
  std::unique_ptr<TFileTransferModel> model_;
  bool shown_ = false;
};

class TfrmFileSend : public TfrmFileTransfer {
  Q_OBJECT
 public:
  TfrmFileSend(std::unique_ptr<TFileSendModel> model, const QString& caption);
  TFileSendModel& Send() const { return static_cast<TFileSendModel&>(Model()); }
};

class TfrmFileReceive : public TfrmFileTransfer {
  Q_OBJECT
 public:
  TfrmFileReceive(std::unique_ptr<TFileReceiveModel> model, const QString& caption);
  TFileReceiveModel& Receive() const { return static_cast<TFileReceiveModel&>(Model()); }

  QPushButton* btnSave = nullptr;
  QPushButton* btnSaveAs = nullptr;
  // Asks for the Save As path (a file dialog; tests answer it); empty when cancelled.
  std::function<QString(const QString& proposed)> AskSavePath;

 protected:
  void Refresh() override;
};

// Makes the file transfers open these windows: captions from DisplayName (the display name
// with the user name), each window shown at once and freed when closed.
void ConnectFileWindows(TFileTransfers& files, std::function<std::string(const std::string&)> displayName);
