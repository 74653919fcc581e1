/*
 * Draws the status icons and builds two dialogs. TfrmEnterStatusMessage asks for a status message;
 * on OK it writes its check box into a bool that the caller owns. TfrmAddCustomStatus lets the
 * user choose Available, Busy or Away and type a message. On OK it checks them through
 * MakeCustomStatusEntry and keeps the resulting entry for Entry(); when the check fails it warns
 * and stays open.
 */
#include "client/ui/uStatusDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include "client/ui/uMessageBox.h"
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/uConstants.h"
#include "client/core/uMainCommands.h"

QIcon StatusIcon(int status) {
  // There is one colour for each status, 0 to 3; any value outside that range gets the grey of
  // index 0.
  static const QColor colours[] = {QColor(150, 150, 150), QColor(40, 180, 60), QColor(215, 40, 40), QColor(240, 170, 20)};
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = colours[(status >= 0 && status <= 3) ? status : 0];
  // The gradient is centred up and to the left of the circle's middle, so the dot looks lit from
  // there.
  QRadialGradient g(QPointF(6, 6), 8);
  g.setColorAt(0, c.lighter(150));
  g.setColorAt(1, c);
  p.setPen(QPen(c.darker(150), 1));
  p.setBrush(g);
  // The 0.5 offsets put the 1-pixel outline on pixel centres, so antialiasing keeps it sharp.
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  if (status == 2) {  // busy: a bar
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
  } else if (status == 3) {  // away: clock hands
    p.setPen(QPen(Qt::white, 1.4));
    p.drawLine(QPointF(8, 8), QPointF(8, 5));
    p.drawLine(QPointF(8, 8), QPointF(10.5, 9));
  }
  return QIcon(pm);
}

std::optional<std::string> MakeCustomStatusEntry(int row, const std::string& message) {
  // Combo rows are counted from 0, while statuses are counted from 1: row 0 (Available) gives
  // status 1, which is the same number the icons at StatusIcon(1..3) use.
  return MakeCustomStatus(row + 1, message);
}

TfrmEnterStatusMessage::TfrmEnterStatusMessage(bool* askMessage, QWidget* parent)
    : QDialog(parent), askMessage_(askMessage) {
  setWindowTitle("Enter Status Message");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  edtMessage = new QLineEdit(this);
  edtMessage->setMinimumWidth(260);
  form->addRow("Message:", edtMessage);
  layout->addLayout(form);
  cbxShowThisWindow = new QCheckBox("Show this window everytime i change my status", this);
  cbxShowThisWindow->setChecked(true);
  layout->addWidget(cbxShowThisWindow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // A null pointer is allowed; the check box is then simply not stored anywhere.
    if (askMessage_) *askMessage_ = cbxShowThisWindow->isChecked();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TfrmAddCustomStatus::TfrmAddCustomStatus(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Add Custom Status");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  cbxStatus = new QComboBox(this);
  cbxStatus->addItem(StatusIcon(1), "Available");
  cbxStatus->addItem(StatusIcon(2), "Busy");
  cbxStatus->addItem(StatusIcon(3), "Away");
  form->addRow("Status:", cbxStatus);
  edtMessage = new QLineEdit(this);
  edtMessage->setMinimumWidth(240);
  form->addRow("Message:", edtMessage);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &TfrmAddCustomStatus::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TfrmAddCustomStatus::showEvent(QShowEvent* e) {
  // Each time the dialog is shown, the status goes back to the first row; the message box keeps
  // its text.
  cbxStatus->setCurrentIndex(0);
  QDialog::showEvent(e);
}

void TfrmAddCustomStatus::OnOk() {
  const std::string message = edtMessage->text().toStdString();
  const auto entry = MakeCustomStatusEntry(cbxStatus->currentIndex(), message);
  if (!entry) {
    // A failed entry is checked again only to choose the warning: the semicolon message for a ";"
    // fault, and the generic "enter a message" text for anything else.
    const bool semicolon = CheckCustomStatusMessage(message) == TCustomStatusFault::Semicolon;
    ShowMessageBox(this, QMessageBox::Warning, msgWarning, semicolon ? msgCustomStatusSemicolon : msgEnterMessage);
    // After the warning the dialog stays open and focus goes back to the message, so the user can
    // correct it.
    edtMessage->setFocus();
    return;
  }
  // The entry is stored before accept(), so Entry() holds it as soon as exec() returns Accepted.
  entry_ = *entry;
  accept();
}
