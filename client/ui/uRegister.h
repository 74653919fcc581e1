// TfrmRegister: the registration wizard. It opens a connection of its own (not the session's),
// reads the greeting, switches to TLS when the server requires it or the user prefers it and
// the server offers it, fetches the departments open to registration and sends "register".
// The network part (TRegistration) has no widgets and is tested on the real server.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/ClientSocketThreadUnit.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// Outcome codes of a registration.
enum TRegisterResult : uint8_t {
  rrNoConnection = 0,
  rrInvalidAnswer = 1,
  rrOutOfDate = 2,
  rrRefused = 6,
  rrRegistered = 7,
  rrCertificateNotTrusted = 8  // the TLS port's certificate did not verify: nothing was sent
};

class TRegistration {
 public:
  // CertFolder holds the extra trusted roots of the TLS port (the program folder's cert/).
  TRegistration(std::string host, int port, bool preferSecure, std::string certFolder);

  // Welcome page, Next: greeting, TLS switch, department list. False on failure, with
  // ResultCode telling where it stopped.
  bool FetchDepartments();
  // Profile page, Next: the register request on a new connection of the same transport.
  bool Register(const std::string& department, const std::string& userName, const std::string& password,
                const std::string& firstName, const std::string& lastName, const std::string& jobTitle,
                const std::string& email);

  uint8_t ResultCode = rrNoConnection;
  std::string ServerAnswer;
  std::vector<std::string> Departments;  // names that accept registration, in document order
  std::string RegisteredUserName;        // the answer's "username"
  bool Secure() const { return tls_; }

  // The error page's text for the current ResultCode.
  std::string ErrorDescription() const;

 private:
  std::string ReadOne(TdmClientSocket& socket);

  std::string host_;
  int port_;
  bool preferSecure_;
  std::string certFolder_;
  bool tls_ = false;
  uint16_t tlsPort_ = 0;
};

// Validation of the Account page, in order; the message and the field to focus, or nothing.
struct TAccountCheck {
  const char* Message = nullptr;
  enum Field { None, UserName, Department, Password } Focus = None;
};
TAccountCheck CheckAccountPage(const std::string& userName, int departmentIndex, const std::string& password,
                               const std::string& password2);

class TfrmRegister : public QDialog {
  Q_OBJECT
 public:
  // Server settings come from the options; OpenSettings shows the options dialog (may be empty).
  TfrmRegister(std::string host, int port, bool preferSecure, std::string certFolder, QWidget* parent = nullptr);
  ~TfrmRegister() override;

  enum Page { pgWelcome, pgAccount, pgProfile, pgError, pgSuccess };
  int CurrentPage() const;
  uint8_t ResultCode() const { return resultCode_; }
  std::string RegisteredUserName() const { return registeredUserName_; }
  const TRegistration* Registration() const { return registration_.get(); }

  std::function<void()> OpenSettings;
  // Supplies the current server settings each time Next leaves the Welcome page.
  std::function<void(std::string& host, int& port, bool& preferSecure)> ReadSettings;

  QStackedWidget* Notebook = nullptr;
  QPushButton *btnBack = nullptr, *btnNext = nullptr, *btnCancel = nullptr;
  QComboBox* cbxDepartments = nullptr;
  QLineEdit *edtUserName = nullptr, *edtPassword = nullptr, *edtPassword2 = nullptr;
  QLineEdit *edtFirstName = nullptr, *edtLastName = nullptr, *edtJobTitle = nullptr, *edtEMail = nullptr;
  QLabel *lblErrorDescription = nullptr, *lblConnectionSettings = nullptr;

  void btnNextClick();
  void btnBackClick();

 private:
  void ShowRegisterError();
  // Runs network work off the main thread while the dialog keeps painting.
  bool RunBlocking(const std::function<bool()>& work);

  std::string host_;
  int port_;
  bool preferSecure_;
  std::string certFolder_;
  std::unique_ptr<TRegistration> registration_;
  uint8_t resultCode_ = rrNoConnection;
  std::string registeredUserName_;
};
