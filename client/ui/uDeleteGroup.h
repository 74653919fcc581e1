// TfrmDeleteGroup and TfrmRenameGroup: choose one of the user's groups (and, to rename it,
// its new name). Each item of the group list carries its group id.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class TfrmDeleteGroup : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmDeleteGroup(QWidget* parent = nullptr);
  QComboBox* cbxGroups = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr;
  // The chosen group's id; 0 when none is chosen.
  int32_t GroupID() const;
  virtual void btnOKClick();

 protected:
  TfrmDeleteGroup(const QString& caption, const QString& prompt, QWidget* parent);
  QVBoxLayout* body_ = nullptr;
};
