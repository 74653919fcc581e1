// The main window against the real server, run under Xvfb: start-up, login through the dialog,
// the connected window, keep-alive over several ping periods, the end of the connection when
// the server stops, registration through the wizard, closing, the automatic login after a
// password change, options kept when the session ends under the dialog; and the program itself
// started twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <atomic>
#include <cstdlib>
#include <set>

#include "client/core/uArchive.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "client/media/uIdleTime.h"
#include "client/core/uSecurity.h"
#include "client/ui/uFileTransferWindow.h"
#include "client/ui/uChangePassword.h"
#include "client/ui/uLogin.h"
#include "client/ui/uRDSWindows.h"
#include "client/ui/uVoiceChatWindow.h"
#include "client/ui/uWebcamWindows.h"
#include "client/ui/uMessage.h"
#include "client/ui/uSessionWindows.h"
#include "client/ui/uMessagePump.h"
#include "client/ui/uMain.h"
#include "client/ui/uMainMenus.h"
#include "client/ui/uOptions.h"
#include "client/ui/uPopup.h"
#include "client/ui/uSubContactList.h"
#include "client/ui/uRegister.h"
#include "client/ui/uSmileyView.h"
#include "client/core/uConstants.h"
#include "client_folder.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;
using vyktest::MessageBoxRecorder;
using vyktest::SaveScreenshot;
using vyktest::WaitFor;
using vyktest::WhenModal;

// A private client (client_folder.h) whose Shared.config points at the test server. Its peer
// listener takes a free port, so that clients of tests running at the same time never meet on
// the default one.
struct ClientFolder : vyktest::ClientFolder {
  ClientFolder() : vyktest::ClientFolder("vykcli-test") {}
  void WriteSharedConfig(int port, const std::function<void(TOptionsXML&)>& more = {}) const {
    SaveSharedConfig([&](TOptionsXML& o) {
      o.Network.ServerAddress = "127.0.0.1";
      o.Network.ServerPort = port;
      o.Network.LocalPort = vyktest::FreePort();
      o.Network.PreferSecureConnection = true;
      o.MainWindow.Left = 40;
      o.MainWindow.Top = 40;
      if (more) more(o);
    });
  }
};

void RegisterUser(int port, const std::string& user, const std::string& first, const std::string& last,
                  const std::string& job) {
  vyktest::MessengerClient c(port);
  c.Send(Build(TRegisterRequest{"_Default", user, "secret", first, last, job, user + "@example.org"}));
  ASSERT_EQ(vyktest::RootOf(c.ReadUntil("registerok")), "registerok");
}

class MainWindow : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    client_.Environment();
    StartServer();
    client_.WriteSharedConfig(Port());
  }
  void TearDown() override {
    window_.reset();
    ServerTest::TearDown();
  }
  void StartClient(uint32_t keepAliveMs = 60000) {
    window_ = std::make_unique<TfrmMain>(TfrmMain::TStartOptions{client_.app, keepAliveMs});
    ASSERT_TRUE(window_->InstanceAcquired());
    ASSERT_TRUE(WaitFor([&] { return window_->isVisible(); }));
  }
  void LoginThroughDialog(const std::string& user, const std::string& password) {
    WhenModal<TfrmLogin>([=](TfrmLogin* dlg) {
      dlg->rbtLogin->setChecked(true);
      dlg->edtUserName->setText(QString::fromStdString(user));
      dlg->edtPassword->setText(QString::fromStdString(password));
      dlg->btnOkClick();
    });
    QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return window_->IsConnected(); })) << "no login";
  }

  ClientFolder client_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainWindow, LoginKeepAliveAndServerShutDown) {
  RegisterUser(Port(), "alice", "Alice", "Archer", "Team Lead");
  RegisterUser(Port(), "carol", "Carol", "Chen", "Designer");
  RegisterUser(Port(), "bob", "Bob", "Baker", "Developer");
  {
    vyktest::MessengerClient a(Port());
    a.Login("alice", "secret");
    a.Send(Build(TAddContactRequest{"bob"}));
    a.Send(Build(TAddContactRequest{"carol"}));
    a.Drain();
  }
  vyktest::MessengerClient bob(Port());
  bob.Login("bob", "secret", "BUSY", "In a meeting until 3");

  MessageBoxRecorder boxes;
  StartClient(400);
  EXPECT_EQ(window_->Notebook->currentIndex(), 0);
  EXPECT_EQ(window_->sbarText->text(), "Offline");
  EXPECT_EQ(VoiceWaveFormatBytes, DecodeVoiceWaveFormat());
  EXPECT_EQ(Smileys.Count(), 12);
  LoginThroughDialog("alice", "secret");

  EXPECT_EQ(window_->Notebook->currentIndex(), 2);
  EXPECT_EQ(window_->lblFullName->text(), "Alice Archer");
  EXPECT_EQ(window_->tbtnStatus->text(), "Available");
  EXPECT_TRUE(window_->dckToolbar->isVisible());
  const TContactTreeModel& tree = *window_->frmSubContactList->Model;
  ASSERT_TRUE(WaitFor([&] { return tree.rowCount() == 2 && tree.CaptionAt(tree.index(0, 0)) == "Online (1)"; }));
  EXPECT_EQ(tree.CaptionAt(tree.index(0, 0, tree.index(0, 0))), "Bob Baker (Developer) - In a meeting until 3");
  EXPECT_EQ(CurrentUser().UserName, "alice");
  EXPECT_TRUE(fs::is_directory(client_.root + "/data/Varnolt Enterprise Client/alice"));

  // Several keep-alive periods: each pong moves the last-pong tick; without pongs the session
  // would end after one and a half periods.
  std::set<uint32_t> pongs;
  WaitFor([&] {
    pongs.insert(ClientSession().LastPong());
    return pongs.size() >= 5 || !window_->IsConnected();
  });
  EXPECT_TRUE(window_->IsConnected());
  EXPECT_GE(pongs.size(), 5u);
  window_->resize(300, 480);
  SaveScreenshot(window_.get(), "main_window");

  // The server shuts down: the session ends (code 5), offline on the welcome page, no box.
  StopServer();
  ASSERT_TRUE(WaitFor([&] { return !window_->IsConnected() && window_->Notebook->currentIndex() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return !window_->ClientSocket(); }));
  EXPECT_EQ(window_->sbarText->text(), "Offline");
  EXPECT_FALSE(window_->dckToolbar->isVisible());
  EXPECT_TRUE(window_->miConnect->isEnabled());
  EXPECT_TRUE(boxes.boxes.empty());
  SaveScreenshot(window_.get(), "main_window_offline");

  // Exit: asked first, then the options are written.
  boxes.answer = QMessageBox::No;
  EXPECT_FALSE(window_->FormClose());
  EXPECT_TRUE(window_->isVisible());
  boxes.answer = QMessageBox::Yes;
  EXPECT_TRUE(window_->FormClose());
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want close Varnolt Enterprise Client?");
  EXPECT_TRUE(fs::exists(client_.app + "Shared.config"));
  EXPECT_TRUE(fs::exists(client_.root + "/data/Varnolt Enterprise Client/alice/User.config"));
}

// Peer offers the server relays reach the main window's peer hub: a file offer opens a receive
// window with the offer's fields; a screenshot offer is accepted at once, naming the window's
// own peer port.
TEST_F(MainWindow, PeerOffersReachThePeerHub) {
  RegisterUser(Port(), "ivy", "Ivy", "Ivers", "");
  RegisterUser(Port(), "jon", "Jon", "Jones", "");
  vyktest::MessengerClient jon(Port());
  jon.Login("jon", "secret");
  MessageBoxRecorder boxes;
  StartClient();
  LoginThroughDialog("ivy", "secret");

  jon.Send(Build(TFile{"123456789", "ivy", "report.pdf", "2048"}));
  TfrmFileReceive* offer = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* r = qobject_cast<TfrmFileReceive*>(w); r && r->isVisible()) offer = r;
    return offer != nullptr;
  }));
  EXPECT_EQ(offer->Model().SessionID, "123456789");
  EXPECT_EQ(offer->Model().UserName, "jon");
  EXPECT_EQ(offer->Model().FileName, "report.pdf");
  EXPECT_EQ(offer->Model().FileSize, 2048);
  SaveScreenshot(offer, "main_window_file_offer");

  jon.Send(Build(TScreenshot{"223456789", "ivy"}));
  std::string accept;  // read in short turns: the window handles the offer on this thread
  ASSERT_TRUE(WaitFor([&] {
    try {
      accept = jon.ReadUntil("acceptscreenshot", std::chrono::milliseconds(20));
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
  EXPECT_EQ(vyktest::AttrOf(accept, "sessionid"), "223456789") << accept;
  EXPECT_EQ(vyktest::AttrOf(accept, "username"), "ivy") << accept;
  EXPECT_EQ(vyktest::AttrOf(accept, "port"), std::to_string(OptionsXML->Network.LocalPort)) << accept;
  EXPECT_TRUE(boxes.boxes.empty());
}

// The offer windows of the peer features use the peer hub: they go with the main window, so
// that none is left behind to reach a hub that no longer exists.
TEST_F(MainWindow, PeerOfferWindowsCloseWithTheMainWindow) {
  RegisterUser(Port(), "kim", "Kim", "Kimball", "");
  RegisterUser(Port(), "lou", "Lou", "Lowe", "");
  vyktest::MessengerClient lou(Port());
  lou.Login("lou", "secret");
  StartClient();
  LoginThroughDialog("kim", "secret");

  lou.Send(Build(TRDS{"323456789", "kim"}));
  lou.Send(Build(TWebcam{"423456789", "kim"}));
  lou.Send(Build(TVoiceChat{"523456789", "kim"}));
  const auto open = [] {
    std::set<std::string> kinds;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<TfrmRDSCapture*>(w)) kinds.insert("rds");
      if (qobject_cast<TfrmWebcamRequestReceive*>(w)) kinds.insert("webcam");
      if (qobject_cast<TfrmVoiceChat*>(w)) kinds.insert("voicechat");
    }
    return kinds;
  };
  ASSERT_TRUE(WaitFor([&] { return open().size() == 3; }));
  window_.reset();
  EXPECT_TRUE(open().empty());
}

TEST_F(MainWindow, StartMinimizedWithAutoLoginLogsInWithoutAWindow) {
  RegisterUser(Port(), "gina", "Gina", "Gray", "");
  ASSERT_TRUE(LoadSecurityLibrary(client_.app));  // the stored password is encoded
  client_.WriteSharedConfig(Port(), [](TOptionsXML& o) {
    o.Login.UserName = "gina";
    o.Login.Password = "secret";
    o.Login.RememberUnP = true;
    o.Login.AutoLogin = true;
    o.Other.StartMinimized = true;
  });
  // Bare Xvfb has no notification area: a small tray program provides one.
  const pid_t tray = fork();
  if (tray == 0) {
    execlp("trayer", "trayer", "--edge", "bottom", "--align", "right", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  MessageBoxRecorder boxes;
  window_ = std::make_unique<TfrmMain>(TfrmMain::TStartOptions{client_.app, 60000});
  ASSERT_TRUE(WaitFor([&] { return window_->IsConnected(); }));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(CurrentUser().UserName, "gina");
  EXPECT_TRUE(boxes.boxes.empty());
  // The tray icon shows who is logged in and the status.
  EXPECT_TRUE(window_->TrayIcon->isVisible());
  EXPECT_EQ(window_->TrayIcon->toolTip(), "gina - Available");
  window_.reset();
  kill(tray, SIGTERM);
  waitpid(tray, nullptr, 0);
}

// Away and back through the X server's own idle time: Status/SetAutoAwayMin 0 sends Away on
// the first tick of the away timer; real pointer input (xdotool) brings the user back.
TEST_F(MainWindow, IdleUserGoesAwayAndComesBackOnInput) {
  RegisterUser(Port(), "hank", "Hank", "Hill", "");
  const std::string userFolder = client_.root + "/data/Varnolt Enterprise Client/hank";
  fs::create_directories(userFolder);
  {
    TOptionsXML user(client_.app, client_.root + "/home/");
    user.Status.SetAutoAway = true;
    user.Status.SetAutoAwayMin = 0;
    user.SaveUserConfig(userFolder + "/User.config");
  }
  StartClient();
  LoginThroughDialog("hank", "secret");
  ASSERT_TRUE(WaitFor([&] { return CurrentUser().Status == "AWAY"; }));
  EXPECT_EQ(window_->tbtnStatus->text(), "Away");
  EXPECT_EQ(window_->lblMessage->text(), "Away from computer");
  EXPECT_TRUE(window_->IdleMonitor().AutoAwayActive());
  SaveScreenshot(window_.get(), "main_window_away");
  // Keep the away timer from sending Away again at once: input must win.
  OptionsXML->Status.SetAutoAwayMin = 10;
  ASSERT_EQ(std::system("xdotool mousemove 200 200 && xdotool mousemove 210 205"), 0);
  ASSERT_TRUE(WaitFor([&] { return CurrentUser().Status == "AVAILABLE"; }));
  EXPECT_EQ(window_->lblMessage->text(), "I am available");
  EXPECT_FALSE(window_->IdleMonitor().AutoAwayActive());
}

TEST_F(MainWindow, AutoLoginWithoutRememberShowsTheWelcomePage) {
  client_.WriteSharedConfig(Port(), [](TOptionsXML& o) {
    o.Login.UserName = "gina";
    o.Login.AutoLogin = true;
  });
  StartClient();
  DelayWithMessages(300);
  EXPECT_FALSE(window_->ClientSocket());
  EXPECT_EQ(window_->Notebook->currentIndex(), 0);
}

// A password changed in the session replaces the remembered one: the next start logs in by
// itself with the new password.
TEST_F(MainWindow, AutomaticLoginAfterAPasswordChange) {
  RegisterUser(Port(), "paul", "Paul", "Parker", "");
  ASSERT_TRUE(LoadSecurityLibrary(client_.app));  // the stored password is encoded
  client_.WriteSharedConfig(Port(), [](TOptionsXML& o) {
    o.Login.UserName = "paul";
    o.Login.Password = "secret";
    o.Login.RememberUnP = true;
    o.Login.AutoLogin = true;
  });
  MessageBoxRecorder boxes;
  StartClient();
  ASSERT_TRUE(WaitFor([&] { return window_->IsConnected(); }));
  // A refused change first (a wrong old password), then one the server makes.
  auto change = [&](const char* oldPassword, const char* answer) {
    WhenModal<TfrmChangePassword>([=](TfrmChangePassword* dlg) {
      dlg->OldPasswordEdit->setText(oldPassword);
      dlg->NewPasswordEdit->setText("N3w-pass");
      dlg->NewPassword2Edit->setText("N3w-pass");
      dlg->OkButtonClick();
    });
    window_->Menus->Item("miChangePassword")->trigger();
    ASSERT_TRUE(WaitFor([=] {
      for (const TNoticePopup* n : TPopupManager::Instance().Notices())
        if (n->Text().contains(answer)) return true;
      return false;
    })) << answer;
  };
  change("wrong", "Old password does not match.");
  EXPECT_EQ(OptionsXML->Login.Password, "secret");
  change("secret", "Your password successfully changed.");
  boxes.answer = QMessageBox::Yes;
  ASSERT_TRUE(window_->FormClose());
  window_.reset();
  boxes.boxes.clear();

  // A refused login would ask again: the dialog is cancelled and the test goes on.
  bool askedAgain = false;
  QTimer cancelLogin;
  QObject::connect(&cancelLogin, &QTimer::timeout, [&] {
    if (auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget())) {
      askedAgain = true;
      dlg->done(lrCancel);
    }
  });
  cancelLogin.start(20);
  StartClient();
  ASSERT_TRUE(WaitFor([&] { return window_->IsConnected() || askedAgain; }));
  for (const auto& box : boxes.boxes) EXPECT_NE(box.caption, "Login Failed") << box.text;
  EXPECT_TRUE(window_->IsConnected());
  EXPECT_EQ(CurrentUser().UserName, "paul");
  window_->resize(300, 480);
  SaveScreenshot(window_.get(), "main_window_auto_login_new_password");
}

// Options changed in the dialog while the session ends under it are kept: the next login of
// the user finds them.
TEST_F(MainWindow, OptionsChangedWhileTheSessionEndsAreKept) {
  RegisterUser(Port(), "olga", "Olga", "Olsen", "");
  StartClient();
  LoginThroughDialog("olga", "secret");
  const bool popUp = OptionsXML->Message.AutoPopUp;
  bool stored = false;
  WhenModal<TfrmOptions>([&](TfrmOptions* dlg) {
    ASSERT_TRUE(dlg->SelectPage(opMessages));
    dlg->cbxMessageAutoPopUp->setChecked(!popUp);
    QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_DISCONNECT, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !window_->IsConnected() && window_->Notebook->currentIndex() == 0; }));
    SaveScreenshot(dlg, "options_session_ended_under_it");
    dlg->btnOk->click();
    stored = true;
  });
  window_->Menus->Item("miOptions")->trigger();
  ASSERT_TRUE(stored);
  EXPECT_EQ(OptionsXML->Message.AutoPopUp, !popUp);
  LoginThroughDialog("olga", "secret");
  EXPECT_EQ(OptionsXML->Message.AutoPopUp, !popUp);
}

// A failed login shows its box ("Login Failed"), for a server that cannot be reached the
// options dialog, and then the login dialog again.
void ExpectFailedLogin(TfrmMain* window, const std::string& user, const std::string& password,
                       const std::string& text, bool optionsDialog = false) {
  MessageBoxRecorder boxes;
  bool dialogAgain = false, sawOptions = false;
  if (optionsDialog)
    WhenModal<TfrmOptions>([&](TfrmOptions* dlg) {
      sawOptions = true;
      dlg->reject();
    });
  WhenModal<TfrmLogin>([&](TfrmLogin* dlg) {
    dlg->rbtLogin->setChecked(true);
    dlg->edtUserName->setText(QString::fromStdString(user));
    dlg->edtPassword->setText(QString::fromStdString(password));
    dlg->btnOkClick();
    WhenModal<TfrmLogin>([&](TfrmLogin* again) {
      dialogAgain = again->edtUserName->text() == QString::fromStdString(user);
      again->done(lrCancel);
    });
  });
  QCoreApplication::postEvent(window, new TWindowMessage(WM_MAIN_LOGIN, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return dialogAgain; }));
  EXPECT_EQ(sawOptions, optionsDialog);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Login Failed");
  EXPECT_EQ(boxes.boxes[0].text, text);
  EXPECT_FALSE(window->IsConnected());
  EXPECT_EQ(window->Notebook->currentIndex(), 0);
}

TEST_F(MainWindow, FailedLoginsShowTheirBoxAndTheDialogAgain) {
  RegisterUser(Port(), "dave", "Dave", "Dunn", "");
  StartClient();
  ExpectFailedLogin(window_.get(), "dave", "wrong", "Invalid Username or Password. Please check your settings.");
  StopServer();
  ExpectFailedLogin(window_.get(), "dave", "secret",
                    "Server connection can not be established. Please check your settings.", true);
}

TEST_F(MainWindow, RegistrationWizardThenLogin) {
  MessageBoxRecorder boxes;
  StartClient();
  bool registered = false;
  // With no user name the dialog opens in register mode; OK starts the wizard.
  WhenModal<TfrmLogin>([&](TfrmLogin* dlg) {
    EXPECT_TRUE(dlg->rbtRegister->isChecked());
    dlg->btnOkClick();
    WhenModal<TfrmRegister>([&](TfrmRegister* w) {
      SaveScreenshot(w, "register_welcome");
      w->btnNextClick();
      ASSERT_EQ(w->CurrentPage(), TfrmRegister::pgAccount);
      EXPECT_TRUE(w->Registration()->Secure());  // the user prefers TLS and the server offers it
      ASSERT_EQ(w->cbxDepartments->count(), 1);
      EXPECT_EQ(w->cbxDepartments->itemText(0), "_Default");
      w->edtUserName->setText("erin");
      w->edtPassword->setText("secret1");
      w->edtPassword2->setText("secret2");
      w->btnNextClick();
      EXPECT_EQ(w->CurrentPage(), TfrmRegister::pgAccount);  // passwords differ
      w->edtPassword2->setText("secret1");
      SaveScreenshot(w, "register_account");
      w->btnNextClick();
      ASSERT_EQ(w->CurrentPage(), TfrmRegister::pgProfile);
      w->edtFirstName->setText("Erin");
      w->edtLastName->setText("Evans");
      w->edtJobTitle->setText("Support");
      w->edtEMail->setText("erin@example.org");
      SaveScreenshot(w, "register_profile");
      w->btnNextClick();
      ASSERT_EQ(w->CurrentPage(), TfrmRegister::pgSuccess);
      EXPECT_EQ(w->btnCancel->text(), "Finish");
      SaveScreenshot(w, "register_success");
      registered = true;
      // Finish: the login dialog comes back with the new name filled in.
      WhenModal<TfrmLogin>([&](TfrmLogin* login) {
        EXPECT_EQ(login->edtUserName->text(), "erin");
        login->edtPassword->setText("secret1");
        login->btnOkClick();
      });
      w->btnCancel->click();
    });
  });
  QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return window_->IsConnected(); }));
  EXPECT_TRUE(registered);
  EXPECT_EQ(window_->lblFullName->text(), "Erin Evans");
  EXPECT_EQ(boxes.boxes.size(), 1u);  // the mismatched passwords
  EXPECT_EQ(boxes.boxes[0].text, "Passwords does not match.");

  // Closing while connected: the connection thread is joined, both option files are written
  // and no login dialog comes up.
  boxes.answer = QMessageBox::Yes;
  EXPECT_TRUE(window_->FormClose());
  EXPECT_EQ(ClientSocketThread(), nullptr);
  EXPECT_FALSE(window_->ClientSocket());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(boxes.boxes.size(), 2u);
  EXPECT_TRUE(fs::exists(client_.app + "Shared.config"));
  EXPECT_TRUE(fs::exists(client_.root + "/data/Varnolt Enterprise Client/erin/User.config"));
}

TEST_F(MainWindow, WizardShowsTheServersRefusalAndGoesBack) {
  RegisterUser(Port(), "frank", "Frank", "Fox", "");
  TfrmRegister w("127.0.0.1", Port(), false, client_.app + "cert");
  w.show();
  w.btnNextClick();
  ASSERT_EQ(w.CurrentPage(), TfrmRegister::pgAccount);
  EXPECT_FALSE(w.Registration()->Secure());
  w.edtUserName->setText("frank");
  w.edtPassword->setText("pw1234");
  w.edtPassword2->setText("pw1234");
  w.btnNextClick();
  w.btnNextClick();
  ASSERT_EQ(w.CurrentPage(), TfrmRegister::pgError);
  EXPECT_EQ(w.ResultCode(), rrRefused);
  EXPECT_FALSE(w.lblErrorDescription->text().isEmpty());
  SaveScreenshot(&w, "register_refused");
  w.btnBackClick();
  EXPECT_EQ(w.CurrentPage(), TfrmRegister::pgAccount);
  EXPECT_EQ(w.edtUserName->text(), "frank");

  StopServer();
  TfrmRegister offline("127.0.0.1", Port(), false, client_.app + "cert");
  offline.show();
  offline.btnNextClick();
  ASSERT_EQ(offline.CurrentPage(), TfrmRegister::pgError);
  EXPECT_EQ(offline.lblErrorDescription->text(),
            "Server connection can not be established. Please check your settings.");
  offline.btnBackClick();
  EXPECT_EQ(offline.CurrentPage(), TfrmRegister::pgWelcome);
}

// The program itself: a second vykcli started while one runs ends at once.
// The session's archive: a chat line received and one sent end up in archive.sdb of the user's
// folder; the options' Delete empties it while logged in and reports a failure once offline.
TEST_F(MainWindow, ChatLinesSentAndReceivedAreArchived) {
  RegisterUser(Port(), "kim", "Kim", "Kato", "");
  RegisterUser(Port(), "lou", "Lou", "Lane", "");
  vyktest::MessengerClient lou(Port());
  lou.Login("lou", "secret");
  MessageBoxRecorder boxes;
  StartClient();
  LoginThroughDialog("kim", "secret");
  const std::string file = client_.root + "/data/Varnolt Enterprise Client/kim/" + ArchiveFileName;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(SessionArchive().FileName(), file);

  lou.Send(Build(TMessageRequest{"kim", {"Tahoma", 10, 0, "", "it's lou"}}));
  TfrmMessage* chat = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (chat = FindMessageWindow("lou")) && !chat->Messages.empty(); }));
  chat->SendMemo->setPlainText("hello lou");
  chat->SendButtonClick();
  lou.ReadUntil("message");

  {  // Read back through a connection of its own: the rows are on disk.
    TArchive reader;
    ASSERT_EQ(reader.OpenArchive(client_.root + "/data/Varnolt Enterprise Client/kim"), "");
    const auto days = reader.MessageDays("kim", "lou", "");
    ASSERT_EQ(days.size(), 1u);
    const auto lines = reader.MessagesOfDay("kim", "lou", days[0]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].From, "lou");
    EXPECT_EQ(lines[0].To, "kim");
    EXPECT_EQ(lines[0].Text, "it's lou");
    EXPECT_EQ(lines[1].From, "kim");
    EXPECT_EQ(lines[1].Text, "hello lou");
    EXPECT_EQ(reader.MessageDays("kim", "lou", "'s l").size(), 1u);
  }
  SaveScreenshot(chat, "main_window_archived_chat");

  ASSERT_TRUE(OptionsDialogHooks.DeleteArchive);
  EXPECT_TRUE(OptionsDialogHooks.DeleteArchive(1));
  EXPECT_TRUE(SessionArchive().MessageDays("kim", "lou", "").empty());

  // Offline: the archive is closed; a delete now fails rather than claiming success.
  QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_DISCONNECT, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return !window_->IsConnected() && !window_->ClientSocket(); }));
  EXPECT_FALSE(SessionArchive().Active());
  EXPECT_FALSE(OptionsDialogHooks.DeleteArchive(1));
  EXPECT_TRUE(boxes.boxes.empty());
  // No window outlives its test (the chat window, the new-message popup).
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != window_.get() && w->isVisible()) w->close();
  delete chat;
}

// An archive file that is no database is told once; the session goes on without archiving.
TEST_F(MainWindow, UnusableArchiveIsToldOnceAndTheSessionGoesOn) {
  RegisterUser(Port(), "max", "Max", "Moss", "");
  const std::string folder = client_.root + "/data/Varnolt Enterprise Client/max";
  fs::create_directories(folder);
  vyktest::WriteFile(folder + "/" + ArchiveFileName, std::string(4096, 'x'));
  MessageBoxRecorder boxes;
  StartClient();
  LoginThroughDialog("max", "secret");
  ASSERT_TRUE(WaitFor([&] { return boxes.boxes.size() == 1; }));
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_TRUE(window_->IsConnected());
  EXPECT_FALSE(SessionArchive().Active());

  // A second login with the same fault says nothing more.
  QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_DISCONNECT, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return !window_->IsConnected() && !window_->ClientSocket(); }));
  LoginThroughDialog("max", "secret");
  bool settled = false;  // queued after the login's own zero-time work
  QTimer::singleShot(0, [&] { settled = true; });
  ASSERT_TRUE(WaitFor([&] { return settled; }));
  EXPECT_TRUE(window_->IsConnected());
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST(Program, SecondInstanceExitsAtOnce) {
  ClientFolder folder;
  folder.Environment();
  folder.SaveSharedConfig([](TOptionsXML& o) { o.Network.LocalPort = vyktest::FreePort(); });
  const std::string program = folder.app + "vykcli";
  auto start = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  const pid_t first = start();
  ASSERT_GT(first, 0);
  // The first holds its lock (seen in the kernel's lock table, without touching the lock).
  ASSERT_TRUE(WaitFor([&] {
    const std::string locks = vyktest::ReadFile("/proc/locks");
    return locks.find("FLOCK") != std::string::npos &&
           locks.find(" " + std::to_string(first) + " ") != std::string::npos;
  }));
  const pid_t second = start();
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(second, &status, WNOHANG) == second; }));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0);  // the first still runs
  kill(first, SIGKILL);
  waitpid(first, &status, 0);
}

// The program's windows carry their captions as they stand: the window system shows no
// program name appended to them. A login to a port where nothing listens opens a box beside the
// main window.
TEST(Program, CaptionsAreShownExactly) {
  ClientFolder folder;
  folder.Environment();
  ASSERT_TRUE(LoadSecurityLibrary(folder.app));
  folder.WriteSharedConfig(vyktest::FreePort(), [](TOptionsXML& o) {
    o.Login.UserName = "ann";
    o.Login.Password = "secret";
    o.Login.RememberUnP = true;
    o.Login.AutoLogin = true;
  });
  const std::string program = folder.app + "vykcli";
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The names of the program's visible windows, as the window system has them.
  auto names = [pid] {
    std::vector<std::string> out;
    const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                " --name '' 2>/dev/null | while read w; do xdotool getwindowname $w; done";
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[512];
      while (fgets(line, sizeof line, p)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        out.push_back(name);
      }
      pclose(p);
    }
    return out;
  };
  std::vector<std::string> shown;
  const bool twoWindows = WaitFor([&] {
    shown = names();
    return shown.size() >= 2;
  }, 60000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(twoWindows) << "windows: " << shown.size();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Varnolt"), shown.end()) << "the main window; shown: " << testing::PrintToString(shown);
  for (const auto& name : shown) EXPECT_EQ(name.find(" \xE2\x80\x94 "), std::string::npos) << name;
}

}  // namespace

namespace {

TEST(KeepAlive, LastPongMayBeOneAndAHalfPeriodsOld) {
  struct Case {
    uint32_t now, lastPong, period;
    bool expired;
  };
  const Case cases[] = {
      {100000, 10000, 60000, false},        // 90 s
      {100999, 10000, 60000, false},        // 90.999 s: whole seconds count
      {101000, 10000, 60000, true},         // 91 s
      {130000, 10000, 60000, true},         // the tick at 120 s after a login without pong
      {5000, 0xFFFFF000u, 60000, false},    // the tick counter wrapped
      {1000, 0, 400, false},                // a short test period: 600 ms allowed
      {2000, 0, 400, true},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepAliveExpired(c.now, c.lastPong, c.period), c.expired) << c.now;
}

TEST(ClientFolder, SharedConfigMovesToTheDataFolderWhenTheProgramFolderIsReadOnly) {
  TClientFolders f = MakeClientFolders("/proc/", "/tmp/data", "/tmp/docs");
  EXPECT_EQ(SharedConfigPath(f), "/tmp/data/Varnolt Enterprise Client/Shared.config");
  f = MakeClientFolders("/tmp/", "/tmp/data", "/tmp/docs");
  EXPECT_EQ(SharedConfigPath(f), "/tmp/Shared.config");
}

TEST(InputIdle, XDisplayReportsTheTimeSinceInput) {
  TInputIdleQuery q;
  ASSERT_TRUE(q.Available()) << "the test runs under Xvfb, which has the screen-saver extension";
  const auto first = q.IdleMilliseconds();
  ASSERT_TRUE(first.has_value());
  QThread::msleep(50);
  const auto second = q.IdleMilliseconds();
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(*second, *first);
  EXPECT_TRUE(q.PointerPosition().has_value());
}

}  // namespace

namespace {

// A stand-in server that greets on its plain port, answers any login with "loginok" for
// UserName and then never answers again: no pong ever comes.
struct QuietServer {
  std::atomic<int> connections{0}, pings{0};
  platform::TcpListener listener;
  explicit QuietServer(std::string userName) {
    platform::ListenerEvents events;
    events.onExecute = [this, userName](const platform::TcpConnectionPtr& c) {
      ++connections;
      c->Write(TWireElement("VarnoltEnterpriseMessenger")
                   .Attr("version", "2.1").Attr("protocolVersion", "2.1")
                   .Attr("secureMessengerEnabled", false).Attr("secureMessengerPort", 0)
                   .Attr("secureMessengerRequired", false).Attr("gatewayEnabled", false).Attr("gatewayPort", 0)
                   .Attr("secureGatewayEnabled", false).Attr("secureGatewayPort", 0)
                   .Attr("secureGatewayRequired", false).Wire());
      c->ReadMessage(10000);  // login
      c->Write(TWireElement("loginok").Attr("username", userName).Attr("firstname", "Zed").Wire());
      while (auto m = c->ReadMessage(platform::kWaitForever))
        if (m->find("<ping") != std::string::npos) ++pings;
    };
    listener.SetEvents(events);
    platform::ListenerOptions o;
    o.address = "127.0.0.1";
    listener.Start(o);
  }
  ~QuietServer() { listener.Stop(); }
};

struct QuietSession : ::testing::Test {
  ClientFolder folder;
  std::unique_ptr<TfrmMain> window;
  void Start(QuietServer& server, uint32_t keepAliveMs) {
    folder.Environment();
    folder.WriteSharedConfig(server.listener.Port());
    window = std::make_unique<TfrmMain>(TfrmMain::TStartOptions{folder.app, keepAliveMs});
    ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
    OptionsXML->Login.UserName = "zed";
    OptionsXML->Login.Password = "x";
  }
  void TearDown() override { window.reset(); }
};

TEST_F(QuietSession, ServerThatStopsAnsweringIsLeft) {
  QuietServer server("zed");
  Start(server, 300);
  MessageBoxRecorder boxes;
  // A second connect while the first is under way is ignored.
  QCoreApplication::postEvent(window.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 1));
  QCoreApplication::postEvent(window.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 1));
  ASSERT_TRUE(WaitFor([&] { return window->IsConnected(); }));
  // Pings leave while the login is young; then the client gives up and goes offline.
  ASSERT_TRUE(WaitFor([&] { return !window->IsConnected(); }));
  EXPECT_GE(server.pings.load(), 1);
  EXPECT_EQ(server.connections.load(), 1);
  EXPECT_EQ(window->Notebook->currentIndex(), 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(QuietSession, UserNameThatCannotNameAFolderEndsTheSession) {
  QuietServer server("../../escaped");
  Start(server, 60000);
  MessageBoxRecorder boxes;
  QCoreApplication::postEvent(window.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 1));
  ASSERT_TRUE(WaitFor([&] { return server.connections.load() == 1 && !window->ClientSocket(); }));
  EXPECT_FALSE(window->IsConnected());
  EXPECT_EQ(window->Notebook->currentIndex(), 0);
  EXPECT_FALSE(fs::exists(folder.root + "/data/escaped"));
  EXPECT_FALSE(fs::exists(folder.root + "/escaped"));
  // The user is told why the session ended.
  ASSERT_TRUE(WaitFor([&] { return boxes.boxes.size() == 1; }));
  EXPECT_EQ(boxes.boxes[0].caption, "Login Failed");
  EXPECT_EQ(boxes.boxes[0].text, FormatMessageText(msgUnsafeUserName, "../../escaped"));
}

TEST_F(QuietSession, UserFolderThatCannotBeMadeIsReported) {
  QuietServer server("zed");
  // The data folder is taken by a file: no user folder can be made under it.
  fs::create_directories(folder.root + "/data");
  vyktest::WriteFile(folder.root + "/data/Varnolt Enterprise Client", "not a folder");
  Start(server, 60000);
  MessageBoxRecorder boxes;
  QCoreApplication::postEvent(window.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 1));
  ASSERT_TRUE(WaitFor([&] { return server.connections.load() == 1 && !window->ClientSocket() && !boxes.boxes.empty(); }));
  EXPECT_FALSE(window->IsConnected());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Login Failed");
  EXPECT_EQ(boxes.boxes[0].text.rfind("Your user folder can not be created (" + folder.root +
                                          "/data/Varnolt Enterprise Client/zed: ",
                                      0),
            0u)
      << boxes.boxes[0].text;
}

}  // namespace
