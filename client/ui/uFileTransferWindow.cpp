/*
 * Builds the send and receive windows over their transfer models. Each window owns its model and
 * frees both when closed. It hooks the model's change, close and open-folder callbacks, and tells
 * the model when it is first shown and when it closes. Refresh redraws everything from the model.
 * The receive window adds Save and Save As and hands Close to the model.
 */
#include "uFileTransferWindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "client/core/uFileTransferHelper.h"
#include "client/ui/uDialogKit.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A read-only, frameless, transparent line edit: it looks like a label, but its text can still be
// selected and scrolled.
QLineEdit* DisplayField() {
  auto* e = new QLineEdit;
  e->setFrame(false);
  e->setReadOnly(true);
  e->setStyleSheet("QLineEdit { background: transparent; }");
  return e;
}

}  // namespace

QIcon GetFileIcon(const std::string& path, bool registryOnly) {
  const QString p = Q(path);
  // Tries the file's own icon first, only when the file is on disk and RegistryOnly is false. Then
  // it tries the theme icon of the type guessed from the extension alone, then the type's generic
  // icon, then the plain file icon.
  if (!registryOnly && QFileInfo::exists(p)) {
    const QIcon own = QFileIconProvider().icon(QFileInfo(p));
    if (!own.isNull()) return own;
  }
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(p, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
  if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
  return icon;
}

// ---- Both windows ----

TfrmFileTransfer::TfrmFileTransfer(std::unique_ptr<TFileTransferModel> model, const QString& caption)
    : QWidget(nullptr, Qt::Window), model_(std::move(model)) {
  // Closing deletes the window and the model it owns, so the model's callbacks never outlive the
  // window they capture.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(caption);
  setMinimumWidth(420);

  imgFile = new QLabel;
  imgFile->setFixedSize(48, 48);
  edtFileName = DisplayField();
  edtFileLocation = DisplayField();
  lblFileSize = new QLabel;
  pbarTransfer = new QProgressBar;
  pbarTransfer->setTextVisible(true);
  lblStatus = new QLabel;
  lblStatus->setWordWrap(true);
  btnClose = new QPushButton;

  auto* form = new QFormLayout;
  form->addRow(tr("File Name:"), edtFileName);
  form->addRow(tr("File Location:"), edtFileLocation);
  form->addRow(tr("File Size:"), lblFileSize);
  auto* top = new QHBoxLayout;
  top->addWidget(imgFile, 0, Qt::AlignTop);
  top->addSpacing(8);
  top->addLayout(form, 1);

  buttons_ = new QHBoxLayout;
  buttons_->addStretch(1);
  buttons_->addWidget(btnClose);

  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addSpacing(6);
  v->addWidget(pbarTransfer);
  v->addWidget(lblStatus);
  v->addStretch(1);
  v->addLayout(buttons_);

  // From here the model drives the window: a change redraws it, a close request closes it, and a
  // folder request opens the folder on the desktop.
  model_->OnChanged = [this] { Refresh(); };
  model_->OnCloseRequest = [this] { close(); };
  model_->OnOpenFolder = [this](const std::string& folder) { OpenOnDesktop(this, QUrl::fromLocalFile(Q(folder))); };
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
}

void TfrmFileTransfer::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Shown reaches the model only on the first show; later shows, such as after restoring, skip it.
  if (shown_) return;
  shown_ = true;
  model_->Shown();
}

void TfrmFileTransfer::closeEvent(QCloseEvent* e) {
  // The model hears of every close before it happens; the close itself is never refused.
  model_->Closing();
  e->accept();
}

void TfrmFileTransfer::Refresh() {
  const TFileTransferModel& m = *model_;
  lblFileSize->setText(Q(FormatFileSize(m.FileSize)));
  // Sizes stay below 2^31, within the bar's range; an empty file shows a full bar once done.
  if (m.ProgressMax > 0) {
    pbarTransfer->setRange(0, static_cast<int>(m.ProgressMax));
    // Clamped: a position of 1200 against a maximum of 1000 shows 1000.
    pbarTransfer->setValue(static_cast<int>(std::min(m.ProgressPos, m.ProgressMax)));
  } else {
    pbarTransfer->setRange(0, 1);
    pbarTransfer->setValue(m.Ended && m.FinalState == psCompleted ? 1 : 0);
  }
  lblStatus->setText(Q(m.StatusText));
  lblStatus->setStyleSheet(m.StatusRed ? "color: #c00000;" : "");
  // Focus moves to the button only when its caption turns into Close, not on each later refresh.
  const bool wasClose = btnClose->text() == "Close";
  btnClose->setText(Q(m.CloseCaption));
  if (m.CloseCaption == "Close" && !wasClose) btnClose->setFocus();
}

// ---- Send window ----

TfrmFileSend::TfrmFileSend(std::unique_ptr<TFileSendModel> model, const QString& caption)
    : TfrmFileTransfer(std::move(model), caption) {
  const TFileSendModel& m = Send();
  imgFile->setPixmap(GetFileIcon(m.FileName, false).pixmap(48, 48));
  edtFileName->setText(Q(m.DisplayName()));
  edtFileLocation->setText(Q(m.Location()));
  Refresh();
}

// ---- Receive window ----

TfrmFileReceive::TfrmFileReceive(std::unique_ptr<TFileReceiveModel> model, const QString& caption)
    : TfrmFileTransfer(std::move(model), caption) {
  btnSave = new QPushButton(tr("Save"));
  btnSaveAs = new QPushButton(tr("Save As..."));
  // Index 0 is the stretch, so the row reads Save, Save As, Close.
  buttons_->insertWidget(1, btnSave);
  buttons_->insertWidget(2, btnSaveAs);
  btnSave->setDefault(true);
  // The file is not here yet, so only its name picks the icon.
  imgFile->setPixmap(GetFileIcon(Receive().FileName, true).pixmap(48, 48));
  AskSavePath = [this](const QString& proposed) {
    return QFileDialog::getSaveFileName(this, tr("Save As"), proposed, tr("Any File (*)"));
  };

  // The base's close handler is dropped, so Close goes to the model's CloseClicked instead of
  // closing the window directly.
  disconnect(btnClose, &QPushButton::clicked, this, nullptr);
  connect(btnClose, &QPushButton::clicked, this, [this] { Receive().CloseClicked(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { Receive().Save(); });
  connect(btnSaveAs, &QPushButton::clicked, this, [this] {
    const TFileReceiveModel& m = Receive();
    // Joins folder and name: "C:/In" and "a.txt" give "C:/In/a.txt". An empty answer means
    // cancelled and saves nothing.
    const QString chosen = AskSavePath(Q(m.FileLocation + "/" + m.FileName));
    if (!chosen.isEmpty()) Receive().SaveAs(chosen.toStdString());
  });
  // Runs only after Save and Save As exist, because this class's Refresh sets their visibility.
  Refresh();
}

void TfrmFileReceive::Refresh() {
  TfrmFileTransfer::Refresh();
  const TFileReceiveModel& m = Receive();
  edtFileName->setText(Q(m.FileName.empty() ? "-" : m.FileName));
  edtFileLocation->setText(Q(m.FileLocation));
  btnSave->setVisible(m.SaveVisible);
  btnSaveAs->setVisible(m.SaveVisible);
  // A refusal replaces the status text, in red, only while the status is still Idle.
  if (!m.Refusal.empty() && m.StatusText == "Idle") {
    lblStatus->setText(Q(m.Refusal));
    lblStatus->setStyleSheet("color: #c00000;");
  }
}

// Each window is made without a parent and frees itself when closed; both callbacks keep their own
// copy of displayName.
void ConnectFileWindows(TFileTransfers& files, std::function<std::string(const std::string&)> displayName) {
  files.ShowFileSendWindow = [displayName](std::unique_ptr<TFileSendModel> m) {
    const QString caption = QString::fromStdString(displayName(m->UserName) + " - File Transfer");
    (new TfrmFileSend(std::move(m), caption))->show();
  };
  files.ShowFileReceiveWindow = [displayName](std::unique_ptr<TFileReceiveModel> m) {
    const QString caption = QString::fromStdString(displayName(m->UserName) + " - File Transfer");
    (new TfrmFileReceive(std::move(m), caption))->show();
  };
}
