// TfrmAddReminder: the date, time and text of a new reminder (modal, one per use). The caller
// sends the request after OK; nothing here is checked, the server stores what it is given.
#pragma once

#include <QDialog>

#include "common/uProtocol.h"

class QDateEdit;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;

class TfrmAddReminder : public QDialog {
  Q_OBJECT
 public:
  // Both pickers start at the current date and time (to the minute).
  explicit TfrmAddReminder(QWidget* parent = nullptr);

  // Longest text the memo takes.
  static constexpr int MaxTextLength = 250;

  QDateEdit* dtpDate = nullptr;
  QTimeEdit* dtpTime = nullptr;
  QPlainTextEdit* memoText = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;

  // The request for what the dialog holds: the date of dtpDate at the time of dtpTime.
  TAddReminderRequest Request() const;

 private:
  void LimitText();
};
