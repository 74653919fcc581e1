/*
 * Collects the date, time and text of a new reminder and turns them into a TAddReminderRequest
 * through AddReminderRequestOf. LimitText caps the memo at MaxTextLength on every text change; the
 * pickers are not validated.
 */
#include "client/ui/uAddReminder.h"

#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "client/core/uReminderList.h"
#include "client/ui/uDialogKit.h"

namespace {

// Converts the Qt date and time field by field into a TDateTime through EncodeDateTime.
TDateTime FromQDateTime(const QDate& d, const QTime& t) {
  return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

}  // namespace

TfrmAddReminder::TfrmAddReminder(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Add Reminder");
  const QDateTime now = QDateTime::currentDateTime();

  dtpDate = new QDateEdit(now.date());
  dtpDate->setDisplayFormat(QLocale::system().dateFormat(QLocale::LongFormat));
  dtpDate->setCalendarPopup(true);
  // Seconds are dropped, so the picker starts at the current whole minute.
  dtpTime = new QTimeEdit(QTime(now.time().hour(), now.time().minute()));
  dtpTime->setDisplayFormat("HH:mm");
  memoText = new QPlainTextEdit;
  memoText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memoText->setTabChangesFocus(true);
  memoText->setPlaceholderText(QString("At most %1 characters").arg(MaxTextLength));
  memoText->setFixedHeight(96);
  memoText->setMinimumWidth(300);
  connect(memoText, &QPlainTextEdit::textChanged, this, &TfrmAddReminder::LimitText);

  auto* form = new QFormLayout;
  form->addRow("Date:", dtpDate);
  form->addRow("Time:", dtpTime);
  form->addRow("Message:", memoText);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addSpacing(6);
  layout->addLayout(ButtonRow(btnOk, "OK", btnCancel, "Cancel"));
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  memoText->setFocus();
}

TAddReminderRequest TfrmAddReminder::Request() const {
  // Date and time go as two separate values: the picked date at 00:00, and the picked time encoded
  // on the fixed date 1899-12-30. Each value therefore carries only its own part.
  return AddReminderRequestOf(FromQDateTime(dtpDate->date(), QTime(0, 0)), FromQDateTime(QDate(1899, 12, 30), dtpTime->time()),
                              memoText->toPlainText());
}

void TfrmAddReminder::LimitText() {
  const QString text = memoText->toPlainText();
  if (text.size() <= MaxTextLength) return;
  // Typed or pasted beyond the limit: the end is cut, the cursor stays at the end.
  const QSignalBlocker block(memoText);
  memoText->setPlainText(text.left(MaxTextLength));
  memoText->moveCursor(QTextCursor::End);
}
