// The two small status dialogs: the status message asked for at a status change, and a new
// custom status (a status word and a message) for the status menu.
#pragma once

#include <QDialog>
#include <QIcon>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;

// Status images 0 to 3 (offline, available, busy, away), drawn here.
QIcon StatusIcon(int status);

// The custom-status entry "<WORD>,<message>;" for the chosen list row (0 Available, 1 Busy,
// 2 Away) and the typed message, trimmed; nothing when the message is blank or holds a ";".
std::optional<std::string> MakeCustomStatusEntry(int row, const std::string& message);

class TfrmEnterStatusMessage : public QDialog {
  Q_OBJECT
 public:
  // AskMessage is Status/AskMessage: OK stores the check box into it, Cancel stores nothing.
  TfrmEnterStatusMessage(bool* askMessage, QWidget* parent = nullptr);
  QLineEdit* edtMessage = nullptr;
  QCheckBox* cbxShowThisWindow = nullptr;

 private:
  bool* askMessage_;
};

class TfrmAddCustomStatus : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAddCustomStatus(QWidget* parent = nullptr);
  QComboBox* cbxStatus = nullptr;
  QLineEdit* edtMessage = nullptr;
  // After OK: the new entry for Status/CustomStatus.
  std::string Entry() const { return entry_; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void OnOk();
  std::string entry_;
};
