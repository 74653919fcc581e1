/*
 * A registration wizard for a new account, with the network work split from the dialog.
 * TRegistration makes two short connections: FetchDepartments greets the server, records whether
 * the session ended on TLS and on which port, and gathers the departments open to registration.
 * Register then reconnects over that same transport and sends the account and profile. Each step
 * leaves a ResultCode that ErrorDescription turns into text. TfrmRegister is a stacked-page dialog
 * whose Next button runs these calls on a worker thread through RunBlocking, and sends any failure
 * to the error page, from which Back returns.
 */
#include "client/ui/uRegister.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <future>
#include <thread>

#include "client/core/uConstants.h"
#include "common/uProtocol.h"
#include "client/core/uXML.h"
#include "client/ui/uArtwork.h"
#include "client/ui/uGradientPanel.h"
#include "client/ui/uMessageBox.h"

namespace {

// Strips spaces and tabs at both ends only; an all-blank string gives empty. For "  ab\t", first
// is 2 and the last non-blank is 3, so substr(2, 2) gives "ab".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Cap on the size of one answer message, 4 MiB, applied to the socket once the greeting is done.
constexpr size_t kMaxAnswer = 4 * 1024 * 1024;

}  // namespace

// ---- Registration over the wizard's own connection ----

// A port out of range is no port (the connect fails), rather than another port cut to 16 bits.
TRegistration::TRegistration(std::string host, int port, bool preferSecure, std::string certFolder)
    : host_(std::move(host)),
      port_(port >= 1 && port <= 65535 ? port : 0),
      preferSecure_(preferSecure),
      certFolder_(std::move(certFolder)) {}

// One message up to its NUL. Every read has the read time-out: a server that never answers
// must not keep the wizard waiting for good.
std::string TRegistration::ReadOne(TdmClientSocket& socket) {
  // An absent or empty message throws, so the caller's catch returns false with whatever
  // ResultCode it had set. The declaration is prepended so the text parses as a whole XML
  // document.
  const auto m = socket.ReadMessage(ReadTimeout);
  if (!m || m->empty()) throw platform::NetError("no answer");
  return std::string(XMLDeclaration) + *m;
}

// tls_ is reset first so a failed pass never leaves the transport of an earlier pass for Register
// to use.
bool TRegistration::FetchDepartments() {
  tls_ = false;
  TdmClientSocket socket(host_, static_cast<uint16_t>(port_), certFolder_);
  try {
    // The greeting, the version check and the switch to TLS are those of every session.
    const bool ready = ConnectAndGreet(socket, preferSecure_, [this](uint8_t code) {
      // Codes other than these three map to rrNoConnection.
      ResultCode = code == crInvalidResponse         ? rrInvalidAnswer
                   : code == crOutOfDate             ? rrOutOfDate
                   : code == crCertificateNotTrusted ? rrCertificateNotTrusted
                                                     : rrNoConnection;
    });
    if (!ready) return false;
    // Remembered for Register, which reconnects directly to tlsPort_ over TLS when the greeting
    // switched to it.
    tls_ = socket.IsSecure();
    tlsPort_ = static_cast<uint16_t>(ServerInfo().SecureMessengerPort);
    socket.SetMaxMessageSize(kMaxAnswer);
    // From here on, a throw or an unexpected root leaves rrInvalidAnswer as the outcome.
    ResultCode = rrInvalidAnswer;
    socket.Send(Build(TGetDepartmentListRequest{}));
    ServerAnswer = ReadOne(socket);
    socket.Disconnect();
    const TXMLMessage answer(ServerAnswer);
    if (answer.RootName() != TDepartmentList::Root) return false;
    // The list is replaced only once the root matched; a wrong answer leaves the earlier list in
    // place.
    Departments.clear();
    for (const auto& d : Read<TDepartmentList>(answer).Departments)
      if (d.AllowRegister) Departments.push_back(d.Name);
    return true;
  } catch (...) {
    socket.Disconnect();
    return false;
  }
}

bool TRegistration::Register(const std::string& department, const std::string& userName, const std::string& password,
                             const std::string& firstName, const std::string& lastName, const std::string& jobTitle,
                             const std::string& email) {
  // Each step makes a new connection with the transport the Welcome step ended on.
  TdmClientSocket socket(host_, static_cast<uint16_t>(port_), certFolder_);
  // ResultCode is staged: rrNoConnection while connecting, then rrInvalidAnswer, so the generic
  // catch reports the stage the failure reached.
  try {
    ResultCode = rrNoConnection;
    if (tls_) {
      socket.ConnectTls(tlsPort_, ServerConnectTimeout);
    } else {
      socket.Connect(ServerConnectTimeout);
    }
    ResultCode = rrInvalidAnswer;
    // The greeting is read and dropped on a plain connection only; a TLS connection goes straight
    // to the request.
    if (!tls_) ReadOne(socket);  // the greeting of every plain connection
    socket.Send(Build(TRegisterRequest{department, userName, password, firstName, lastName, jobTitle, email}));
    ServerAnswer = ReadOne(socket);
    socket.Disconnect();
    const TXMLMessage answer(ServerAnswer);
    // ServerAnswer is kept, so ErrorDescription can read the refusal's reason from it later.
    if (answer.RootName() == TRegisterFailed::Root) {
      ResultCode = rrRefused;
      return false;
    }
    // Any other root leaves rrInvalidAnswer.
    if (answer.RootName() != TRegisterOk::Root) return false;
    RegisteredUserName = Read<TRegisterOk>(answer).UserName;
    ResultCode = rrRegistered;
    return true;
  } catch (const platform::TlsVerifyError&) {
    ResultCode = rrCertificateNotTrusted;
    socket.Disconnect();
    return false;
  } catch (...) {
    socket.Disconnect();
    return false;
  }
}

// Maps the last ResultCode to text; rrRegistered and any unlisted code give an empty string.
std::string TRegistration::ErrorDescription() const {
  switch (ResultCode) {
    case rrNoConnection: return msgServerConnectionFailed;
    case rrInvalidAnswer: return msgInvalidServerRespond;
    case rrOutOfDate: return msgClientOutOfDate;
    case rrCertificateNotTrusted: return msgServerCertificateNotTrusted;
    case rrRefused:
      // The stored answer is parsed again; if it cannot be read, the description is empty rather
      // than an exception.
      try {
        return Read<TRegisterFailed>(ServerAnswer).Reason;
      } catch (...) {
        return {};
      }
    default: return {};
  }
}

// Checks run in order and the first failure wins, naming the field to focus. Emptiness is tested
// on trimmed text, but the match uses the raw text, so "a" and "a " are reported as not matching.
// A default result (no Message) means the page is valid.
TAccountCheck CheckAccountPage(const std::string& userName, int departmentIndex, const std::string& password,
                               const std::string& password2) {
  if (Trim(userName).empty()) return {msgEnterValidUserName, TAccountCheck::UserName};
  if (departmentIndex < 0) return {msgSelectDepartment, TAccountCheck::Department};
  if (Trim(password).empty() || Trim(password2).empty()) return {msgEnterPassword, TAccountCheck::Password};
  if (password != password2) return {msgPasswordsDoNotMatch, TAccountCheck::Password};
  return {};
}

// ---- The wizard ----

namespace {

// A 56-pixel band shading from white to light blue, with the title in escaped bold and the text
// indented 12 pixels below it.
QWidget* HeadingBand(QWidget* parent, const QString& title, const QString& text) {
  auto* band = new TGradientPanel(parent);
  band->SetBeginColor(Qt::white);
  band->SetEndColor(QColor(214, 228, 247));
  band->setFixedHeight(56);
  auto* l = new QVBoxLayout(band);
  l->setContentsMargins(14, 6, 8, 6);
  auto* t = new QLabel("<b>" + title.toHtmlEscaped() + "</b>", band);
  auto* d = new QLabel(text, band);
  d->setContentsMargins(12, 0, 0, 0);
  l->addWidget(t);
  l->addWidget(d);
  return band;
}

// A page with its heading band and a form of labelled fields (which it takes over).
QWidget* FormPage(QWidget* parent, const QString& title, const QString& text,
                  std::initializer_list<std::pair<const char*, QWidget*>> rows) {
  auto* page = new QWidget(parent);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(HeadingBand(page, title, text));
  auto* form = new QFormLayout;
  form->setContentsMargins(30, 14, 30, 8);
  for (const auto& [label, field] : rows) {
    // The fields are created with the notebook as parent, so they are moved onto the page that
    // lays them out.
    field->setParent(page);
    form->addRow(label, field);
  }
  v->addLayout(form);
  v->addStretch(1);
  return page;
}

// White page with a side picture, a title 1.3 times the normal size, and plain-text paragraphs.
// With extra, it adds a "Connection Settings" link label.
QWidget* PicturePage(QWidget* parent, QColor accent, const QString& title, QLabel** description,
                     const QStringList& paragraphs, QLabel** extra = nullptr) {
  auto* page = new QWidget(parent);
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, Qt::white);
  page->setPalette(pal);
  auto* h = new QHBoxLayout(page);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(new TSidePicture(accent, page));
  auto* v = new QVBoxLayout;
  v->setContentsMargins(16, 16, 16, 16);
  auto* t = new QLabel("<b>" + title.toHtmlEscaped() + "</b>", page);
  QFont f = t->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  t->setFont(f);
  t->setWordWrap(true);
  v->addWidget(t);
  v->addSpacing(10);
  for (const QString& para : paragraphs) {
    auto* l = new QLabel(para, page);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    v->addWidget(l);
    // Only the first paragraph label is handed back. The error page passes one empty paragraph, so
    // that label becomes lblErrorDescription.
    if (description && !*description) *description = l;
  }
  if (extra) {
    v->addSpacing(8);
    *extra = new QLabel("<a href=\"settings\" style=\"color:#0645ad\">Connection Settings</a>", page);
    (*extra)->setCursor(Qt::PointingHandCursor);
    v->addWidget(*extra);
  }
  v->addStretch(1);
  h->addLayout(v, 1);
  return page;
}

}  // namespace

// Pages are added in a fixed order: welcome, account, profile, error, success. Their indices are
// what the pg* constants compared in Next and Back must match.
TfrmRegister::TfrmRegister(std::string host, int port, bool preferSecure, std::string certFolder, QWidget* parent)
    : QDialog(parent),
      host_(std::move(host)),
      port_(port),
      preferSecure_(preferSecure),
      certFolder_(std::move(certFolder)) {
  setWindowTitle("Register");
  resize(500, 330);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 10);
  Notebook = new QStackedWidget(this);
  layout->addWidget(Notebook, 1);

  Notebook->addWidget(PicturePage(Notebook, QColor(0, 110, 220), "Varnolt Registration Wizard", nullptr,
                                  {"Please make sure that your network settings are correct.",
                                   "The registation wizard will guide you through the registration process.",
                                   "Please click Next to continue."}));

  cbxDepartments = new QComboBox(Notebook);
  edtUserName = new QLineEdit(Notebook);
  edtPassword = new QLineEdit(Notebook);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtPassword2 = new QLineEdit(Notebook);
  edtPassword2->setEchoMode(QLineEdit::Password);
  Notebook->addWidget(FormPage(Notebook, "Account", "Please enter your account information.",
                               {{"Department:", cbxDepartments},
                                {"User Name:", edtUserName},
                                {"Password:", edtPassword},
                                {"Confirm Password:", edtPassword2}}));
  edtFirstName = new QLineEdit(Notebook);
  edtLastName = new QLineEdit(Notebook);
  edtJobTitle = new QLineEdit(Notebook);
  edtEMail = new QLineEdit(Notebook);
  Notebook->addWidget(FormPage(Notebook, "Profile", "Please enter your basic profile information.",
                               {{"First Name:", edtFirstName},
                                {"Last Name:", edtLastName},
                                {"Job Title:", edtJobTitle},
                                {"E-Mail:", edtEMail}}));

  Notebook->addWidget(PicturePage(Notebook, QColor(200, 40, 40), "Registration Failed", &lblErrorDescription, {""},
                                  &lblConnectionSettings));
  // The link calls OpenSettings only when one has been set.
  connect(lblConnectionSettings, &QLabel::linkActivated, this, [this] {
    if (OpenSettings) OpenSettings();
  });
  Notebook->addWidget(PicturePage(Notebook, QColor(30, 150, 60), "Account successfully created", nullptr,
                                  {"You had successfully completed the registration process.", "Please click Finish."}));

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, 0, 12, 0);
  buttons->addStretch(1);
  btnBack = new QPushButton("< Back", this);
  btnNext = new QPushButton("Next >", this);
  btnCancel = new QPushButton("Cancel", this);
  btnBack->setEnabled(false);
  btnNext->setDefault(true);
  buttons->addWidget(btnBack);
  buttons->addWidget(btnNext);
  buttons->addSpacing(8);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnNext, &QPushButton::clicked, this, &TfrmRegister::btnNextClick);
  connect(btnBack, &QPushButton::clicked, this, &TfrmRegister::btnBackClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmRegister::~TfrmRegister() = default;

int TfrmRegister::CurrentPage() const { return Notebook->currentIndex(); }

// Runs work on a worker thread while the dialog is disabled under a wait cursor. It polls the
// future every 15 ms and processes only non-user events, so the window repaints but takes no
// clicks. The thread is joined before get(); if work threw, get() rethrows it after the dialog is
// re-enabled.
bool TfrmRegister::RunBlocking(const std::function<bool()>& work) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  setEnabled(false);
  std::packaged_task<bool()> task(work);
  auto result = task.get_future();
  std::thread worker(std::move(task));
  QEventLoop loop;
  while (result.wait_for(std::chrono::milliseconds(15)) != std::future_status::ready)
    loop.processEvents(QEventLoop::ExcludeUserInputEvents, 15);
  worker.join();
  setEnabled(true);
  QApplication::restoreOverrideCursor();
  return result.get();
}

void TfrmRegister::btnNextClick() {
  switch (Notebook->currentIndex()) {
    case pgWelcome: {
      // Each attempt may first take fresh host, port and preference from the settings.
      if (ReadSettings) ReadSettings(host_, port_, preferSecure_);
      // Each pass makes a new connection module; the one before is released here.
      registration_ = std::make_unique<TRegistration>(host_, port_, preferSecure_, certFolder_);
      TRegistration* r = registration_.get();
      // The raw pointer stays valid because RunBlocking waits for the worker before returning.
      const bool ok = RunBlocking([r] { return r->FetchDepartments(); });
      resultCode_ = r->ResultCode;
      if (!ok) {
        ShowRegisterError();
        return;
      }
      // The combo is refilled only after a successful fetch.
      cbxDepartments->clear();
      for (const auto& d : r->Departments) cbxDepartments->addItem(QString::fromStdString(d));
      Notebook->setCurrentIndex(pgAccount);
      btnBack->setEnabled(true);
      edtUserName->setFocus();
      return;
    }
    case pgAccount: {
      const TAccountCheck check = CheckAccountPage(edtUserName->text().toStdString(), cbxDepartments->currentIndex(),
                                                   edtPassword->text().toStdString(),
                                                   edtPassword2->text().toStdString());
      if (check.Message) {
        ShowMessageBox(this, QMessageBox::Warning, msgWarning, check.Message);
        // Any focus target other than user name or department falls to the first password field.
        QWidget* focus = check.Focus == TAccountCheck::UserName     ? static_cast<QWidget*>(edtUserName)
                         : check.Focus == TAccountCheck::Department ? static_cast<QWidget*>(cbxDepartments)
                                                                    : static_cast<QWidget*>(edtPassword);
        focus->setFocus();
        return;
      }
      Notebook->setCurrentIndex(pgProfile);
      edtFirstName->setFocus();
      return;
    }
    case pgProfile: {
      // Reuses the object from the Welcome pass, so Register connects over the transport and TLS
      // port it recorded.
      TRegistration* r = registration_.get();
      const std::string dept = cbxDepartments->currentText().toStdString(), user = edtUserName->text().toStdString(),
                        pass = edtPassword->text().toStdString(), first = edtFirstName->text().toStdString(),
                        last = edtLastName->text().toStdString(), job = edtJobTitle->text().toStdString(),
                        mail = edtEMail->text().toStdString();
      // The field texts are read on the GUI thread and copied into the lambda, so the worker never
      // touches widgets.
      const bool ok = RunBlocking([=] { return r->Register(dept, user, pass, first, last, job, mail); });
      resultCode_ = r->ResultCode;
      if (!ok) {
        ShowRegisterError();
        return;
      }
      registeredUserName_ = r->RegisteredUserName;
      Notebook->setCurrentIndex(pgSuccess);
      // Only Cancel remains, relabelled Finish; it is still wired to reject, so it closes the
      // dialog.
      btnBack->hide();
      btnNext->hide();
      btnCancel->setText(msgFinish);
      btnCancel->setDefault(true);
      btnCancel->setFocus();
      return;
    }
    default: return;
  }
}

// The error page disables Next, so Back is the only way on; with no registration object the
// description is empty.
void TfrmRegister::ShowRegisterError() {
  lblErrorDescription->setText(QString::fromStdString(registration_ ? registration_->ErrorDescription() : ""));
  Notebook->setCurrentIndex(pgError);
  btnBack->setEnabled(true);
  btnNext->setEnabled(false);
  btnBack->setFocus();
}

void TfrmRegister::btnBackClick() {
  switch (Notebook->currentIndex()) {
    case pgAccount:
      Notebook->setCurrentIndex(pgWelcome);
      btnBack->setEnabled(false);
      return;
    case pgProfile:
      Notebook->setCurrentIndex(pgAccount);
      edtUserName->setFocus();
      return;
    // If departments are loaded, Back returns to Account, otherwise to Welcome. A failed fetch
    // keeps an earlier list, so after one success Back still goes to Account.
    case pgError:
      btnNext->setEnabled(true);
      if (cbxDepartments->count() > 0) {
        Notebook->setCurrentIndex(pgAccount);
        edtUserName->setFocus();
      } else {
        Notebook->setCurrentIndex(pgWelcome);
        btnBack->setEnabled(false);
      }
      return;
    default: return;
  }
}
