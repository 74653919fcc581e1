// TfrmSelectContact: picks one contact, or (on the "Other Contact" page) any user name.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

class TfrmSelectContact : public QDialog {
  Q_OBJECT
 public:
  TfrmSelectContact(bool showOtherContactPage, const std::string& selectedUser, QWidget* parent = nullptr);
  QTabWidget* pcContact = nullptr;
  QTreeWidget* lvContacts = nullptr;
  QWidget* tsOtherContact = nullptr;
  QLineEdit* edtUserName = nullptr;
  QPushButton *btnOk = nullptr, *btnCancel = nullptr;
  // The chosen user name after OK.
  std::string SelectedUser;
  void btnOkClick();
};
