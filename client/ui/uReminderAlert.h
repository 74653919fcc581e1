// TfrmReminderAlert: one due reminder, on top of other windows with a taskbar button of its
// own; it lives until the user closes it, and several may be open at once.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "common/uHelper.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TfrmReminderAlert : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmReminderAlert(QWidget* parent = nullptr);

  QLabel* DateTimeLabel = nullptr;
  QPlainTextEdit* TextMemo = nullptr;
  QPushButton* btnClose = nullptr;
};

// Plays the reminder sound; nothing while unset (the program sets it where sounds are played).
extern std::function<void()> OnReminderSound;

// A "reminder" from the server: the sound, then a new alert with the moment and the text.
TfrmReminderAlert* ShowReminderAlert(const std::string& text, TDateTime dateTime);
