// TfrmAddContact: the user name of a new contact. TOneBoxDialog is the shape it shares with
// the new-group dialog: a prompt, one box without apostrophes, OK checks the box.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

class TOneBoxDialog : public QDialog {
  Q_OBJECT
 public:
  // Check returns the warning for the box's text, or empty.
  TOneBoxDialog(const QString& caption, const QString& prompt, std::function<std::string(std::string_view)> check,
                QWidget* parent);
  QLineEdit* Box = nullptr;
  QPushButton *btnOK = nullptr, *btnCancel = nullptr;
  // The box without leading and trailing blanks.
  std::string Text() const;
  void btnOKClick();

 private:
  std::function<std::string(std::string_view)> check_;
};

class TfrmAddContact : public TOneBoxDialog {
  Q_OBJECT
 public:
  explicit TfrmAddContact(QWidget* parent = nullptr);
  QLineEdit* edtUserName = nullptr;
};
