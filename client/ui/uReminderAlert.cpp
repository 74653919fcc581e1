/*
 * Builds the alert for one due reminder: a bold caption with a selectable date label, a read-only
 * text box and a Close button. ShowReminderAlert first runs the sound hook, then creates a
 * parentless alert, fills it in and shows it. Because each alert deletes itself on close, the
 * pointer it returns is only valid until the user closes that window.
 */
#include "client/ui/uReminderAlert.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/uReminderList.h"

std::function<void()> OnReminderSound;

TfrmReminderAlert::TfrmReminderAlert(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  // CustomizeWindowHint, together with the listed hints, leaves only a title, a system menu,
  // minimise and close; no maximise button is offered.
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle("Reminder");

  auto* caption = new QLabel("Date/Time:");
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  DateTimeLabel = new QLabel;
  DateTimeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  TextMemo = new QPlainTextEdit;
  TextMemo->setReadOnly(true);
  TextMemo->setMinimumSize(320, 110);
  btnClose = new QPushButton("Close");
  btnClose->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(caption);
  top->addWidget(DateTimeLabel, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(TextMemo, 1);
  layout->addLayout(bottom);
  // With SetFixedSize the window takes its layout's size hint, and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Closing also deletes the dialog, because of WA_DeleteOnClose.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
  btnClose->setFocus();
}

TfrmReminderAlert* ShowReminderAlert(const std::string& text, TDateTime dateTime) {
  // The sound comes before the window appears, and is skipped while the hook is unset.
  if (OnReminderSound) OnReminderSound();
  auto* alert = new TfrmReminderAlert;
  // The window shows whatever the moment or the text came to.
  try {
    // Only a std::exception is caught; when one is thrown the date label stays empty.
    alert->DateTimeLabel->setText(ReminderDueText(dateTime));
  } catch (const std::exception&) {
  }
  alert->TextMemo->appendPlainText(ReminderAlertText(text));
  alert->show();
  alert->raise();
  return alert;
}
