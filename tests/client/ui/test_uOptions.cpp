// The options dialog, run under Xvfb: its eight pages (a screenshot of each), OK that stores or,
// with a bad port, keeps the dialog open with nothing stored, the autostart entry, the sounds
// and the custom statuses; and against the real server the three ways to it: after a failed
// connect (then the login succeeds), from the wizard's "Connection Settings" link and from
// Tools > Options. The wizard reports an untrusted certificate with its own text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>

#include "client/core/uClientSession.h"
#include "client/core/uConstants.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/media/uSoundPlayer.h"
#include "client/ui/uLogin.h"
#include "client/ui/uMain.h"
#include "client/ui/uMessagePump.h"
#include "client/ui/uOptions.h"
#include "client/ui/uRegister.h"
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

// Records the sounds instead of playing them.
struct SoundRecorder {
  std::vector<std::string> played;
  SoundRecorder() {
    SetSoundPlayHook([this](const std::string& f) { played.push_back(fs::path(f).filename().string()); });
  }
  ~SoundRecorder() { SetSoundPlayHook({}); }
};

// A private client folder (with its own config home for the autostart entry) and the options
// object of a client that lives there.
class OptionsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Environment();
    OptionsXML = std::make_unique<TOptionsXML>(folder_.app, folder_.root + "/home/Received/");
    OptionsDialogHooks = {};
    OptionsDialogHooks.ProgramPath = [] { return std::string("/opt/Varnolt Client/vykcli"); };
  }
  void TearDown() override {
    OptionsDialogHooks = {};
    OptionsXML.reset();
  }
  std::string AutostartEntry() const { return AutostartFilePath(folder_.root + "/config"); }

  vyktest::ClientFolder folder_{"vykcli-options"};
};

TEST_F(OptionsDialog, EightPagesWithEveryControlOnItsPage) {
  TfrmOptions dlg(true);
  dlg.show();
  EXPECT_EQ(dlg.windowTitle(), "Options");
  ASSERT_EQ(dlg.sgBar->count(), OptionsPageCount);
  ASSERT_EQ(dlg.pcOptions->count(), OptionsPageCount);
  EXPECT_EQ(dlg.CurrentPage(), opLogin);
  EXPECT_EQ(dlg.focusWidget(), dlg.edtUserName);
  for (const TOptionControl& c : OptionControls()) {
    SCOPED_TRACE(c.Name);
    QWidget* w = dlg.findChild<QWidget*>(c.Name);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(dlg.pcOptions->widget(c.Page)->isAncestorOf(w));
    if (auto* b = qobject_cast<QAbstractButton*>(w)) EXPECT_EQ(b->text().toStdString(), c.Caption);
  }
  for (int page = 0; page < OptionsPageCount; ++page) {
    EXPECT_EQ(dlg.sgBar->item(page)->text().toStdString(), OptionsPageCaption(page));
    ASSERT_TRUE(dlg.SelectPage(page));
    EXPECT_EQ(dlg.pcOptions->currentIndex(), page);
    QString name = QString("options_%1_%2").arg(page).arg(OptionsPageCaption(page)).replace(' ', '_').toLower();
    SaveScreenshot(&dlg, name);
  }
  // Controls show the options: the remembered login, the port as decimal text, the list.
  EXPECT_EQ(dlg.edtConnectionPort->text(), "4992");
  EXPECT_EQ(dlg.lvStatusCustom->topLevelItemCount(), 4);
  EXPECT_EQ(dlg.lvStatusCustom->topLevelItem(2)->text(0), "Away");
  EXPECT_EQ(dlg.lvStatusCustom->topLevelItem(2)->text(1), "Out to lunch");
  EXPECT_EQ(dlg.edtStatusSetAway->value(), 10);
  EXPECT_TRUE(dlg.rbMessageEnterSend->isChecked());
  EXPECT_FALSE(dlg.cbxAutoLogin->isEnabled());  // remembering is off
  dlg.cbxRememberPassword->setChecked(true);
  EXPECT_TRUE(dlg.cbxAutoLogin->isEnabled());
  // No archive here: its Delete buttons are disabled, never silent.
  for (QPushButton* b : dlg.btnArchiveDelete) EXPECT_FALSE(b->isEnabled());
}

TEST_F(OptionsDialog, WithoutALoginOnlyAdvancedAndConnection) {
  TfrmOptions dlg(false);
  dlg.show();
  EXPECT_EQ(dlg.CurrentPage(), opConnection);
  EXPECT_EQ(dlg.focusWidget(), dlg.edtConnectionHost);
  for (int page = 0; page < OptionsPageCount; ++page) {
    const bool selectable = page == opAdvanced || page == opConnection;
    EXPECT_EQ(bool(dlg.sgBar->item(page)->flags() & Qt::ItemIsEnabled), selectable) << page;
    EXPECT_EQ(dlg.SelectPage(page), selectable) << page;
  }
  ASSERT_TRUE(dlg.SelectPage(opConnection));
  SaveScreenshot(&dlg, "options_offline_connection");
}

TEST_F(OptionsDialog, BadPortKeepsTheDialogOpenWithNothingStored) {
  MessageBoxRecorder boxes;
  TfrmOptions dlg(true);
  dlg.show();
  ASSERT_TRUE(dlg.SelectPage(opLogin));
  dlg.edtUserName->setText("maria");
  dlg.edtConnectionHost->setText("chat.example.org");
  for (const char* bad : {"70000", "0", ""}) {
    dlg.edtConnectionPort->setText(bad);
    dlg.btnOkClick();
    EXPECT_TRUE(dlg.isVisible()) << bad;
    EXPECT_NE(dlg.result(), QDialog::Accepted);
  }
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_EQ(boxes.boxes[0].text, msgInvalidPort);
  EXPECT_EQ(dlg.CurrentPage(), opConnection);  // where the port is
  EXPECT_EQ(dlg.focusWidget(), dlg.edtConnectionPort);
  EXPECT_EQ(OptionsXML->Network.ServerAddress, "");
  EXPECT_EQ(OptionsXML->Login.UserName, "");
  EXPECT_EQ(OptionsXML->Network.ServerPort, 4992);
  EXPECT_FALSE(fs::exists(AutostartEntry()));

  // Letters typed into the port box do not arrive.
  dlg.edtConnectionPort->clear();
  dlg.edtConnectionPort->setFocus();
  QTest::keyClicks(dlg.edtConnectionPort, "5a2x22");
  EXPECT_EQ(dlg.edtConnectionPort->text(), "5222");
  dlg.btnOkClick();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(OptionsXML->Network.ServerAddress, "chat.example.org");
  EXPECT_EQ(OptionsXML->Network.ServerPort, 5222);
  EXPECT_EQ(OptionsXML->Login.UserName, "maria");
}

TEST_F(OptionsDialog, LaunchOnStartupWritesAndRemovesTheAutostartEntry) {
  {
    TfrmOptions dlg(false);
    EXPECT_TRUE(dlg.cbxAdvancedLaunchStartup->isChecked());  // the default
    dlg.btnOkClick();
  }
  std::ifstream in(AutostartEntry());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nExec=\"/opt/Varnolt Client/vykcli\"\n"), std::string::npos) << text;
  {
    TfrmOptions dlg(false);
    dlg.cbxAdvancedLaunchStartup->setChecked(false);
    dlg.reject();  // Cancel changes nothing
  }
  EXPECT_TRUE(fs::exists(AutostartEntry()));
  {
    TfrmOptions dlg(false);
    dlg.cbxAdvancedLaunchStartup->setChecked(false);
    dlg.btnOkClick();
  }
  EXPECT_FALSE(OptionsXML->Other.LaunchStartup);
  EXPECT_FALSE(fs::exists(AutostartEntry()));
}

TEST_F(OptionsDialog, SoundsPlayAndTheirFilesChangeAtOnce) {
  // The build made the ten default sounds, each a wave file.
  for (const TSoundRow& row : SoundRows()) {
    std::ifstream in(folder_.app + "Sounds/" + row.DefaultFile, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    EXPECT_EQ(std::string(head, 4), "RIFF") << row.DefaultFile;
    EXPECT_EQ(std::string(head + 8, 4), "WAVE") << row.DefaultFile;
  }
  SoundRecorder sounds;
  {
    TfrmOptions dlg(true);
    dlg.show();
    dlg.SelectPage(opSounds);
    dlg.cbxSound[0]->setChecked(false);  // play does not look at the box
    dlg.btnSoundPlay[0]->click();
    dlg.btnSoundPlay[5]->click();
    dlg.BrowseSound(3, "/tmp/other/reminder.wav");
    EXPECT_EQ(OptionsXML->Sounds.Reminder.File, "/tmp/other/reminder.wav");
    dlg.btnSoundPlay[2]->click();
    EXPECT_EQ(dlg.findChild<QLabel*>("lblSoundFile3")->text(), "reminder.wav");
    dlg.reject();
  }
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"connected.wav", "file.wav", "reminder.wav"}));
  EXPECT_EQ(OptionsXML->Sounds.Reminder.File, "/tmp/other/reminder.wav");  // kept after Cancel
  EXPECT_TRUE(OptionsXML->Sounds.Connected.Enabled);                       // the box was not stored

  // Outside the dialog a sound plays only when enabled.
  sounds.played.clear();
  OptionsXML->Sounds.Message.Enabled = false;
  PlayOptionSound(TSoundEvent::Message);
  PlayOptionSound(TSoundEvent::Reminder);
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"reminder.wav"}));
}

TEST_F(OptionsDialog, CustomStatusesChangeAtOnceAndFolderIsChosen) {
  TfrmOptions dlg(true);
  dlg.show();
  dlg.SelectPage(opStatus);
  dlg.AddCustomStatus("AVAILABLE,Back at my desk;");
  ASSERT_EQ(dlg.lvStatusCustom->topLevelItemCount(), 5);
  EXPECT_EQ(dlg.lvStatusCustom->topLevelItem(4)->text(0), "Available");
  dlg.lvStatusCustom->setCurrentItem(dlg.lvStatusCustom->topLevelItem(0));
  EXPECT_TRUE(dlg.btnStatusDelete->isEnabled());
  SaveScreenshot(&dlg, "options_status_custom_added");
  dlg.DeleteCustomStatus();
  EXPECT_EQ(dlg.lvStatusCustom->topLevelItemCount(), 4);
  EXPECT_FALSE(dlg.btnStatusDelete->isEnabled());
  dlg.SelectPage(opFileTransfer);
  dlg.ChangeReceivedFolder("/srv/files/");
  EXPECT_EQ(dlg.edtFileReceivedFolder->text(), "/srv/files");
  dlg.reject();
  // Both list changes stay after Cancel; the folder waits for OK.
  EXPECT_EQ(OptionsXML->Status.CustomStatus, "BUSY,In a call;AWAY,Out to lunch;AWAY,Be right back;AVAILABLE,Back at my desk;");
  EXPECT_EQ(OptionsXML->FileTransfer.DefaultFolder, folder_.root + "/home/Received/");
}

// ---- Against the real server ----

void RegisterUser(int port, const std::string& user) {
  vyktest::MessengerClient c(port);
  c.Send(Build(TRegisterRequest{"_Default", user, "secret", "New", "User", "Tester", user + "@example.org"}));
  ASSERT_EQ(vyktest::RootOf(c.ReadUntil("registerok")), "registerok");
}

class NewUser : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    client_.Environment();
    StartServer();
    // A client as it comes: no server set.
    client_.SaveSharedConfig([](TOptionsXML& o) {
      o.Network.LocalPort = vyktest::FreePort();
      o.MainWindow.Left = 40;
      o.MainWindow.Top = 40;
    });
    OptionsDialogHooks = {};
  }
  void TearDown() override {
    window_.reset();
    ServerTest::TearDown();
  }
  void StartClient() {
    window_ = std::make_unique<TfrmMain>(TfrmMain::TStartOptions{client_.app, 60000});
    ASSERT_TRUE(window_->InstanceAcquired());
    ASSERT_TRUE(WaitFor([&] { return window_->isVisible(); }));
  }
  // The Connection page filled in for the test server, then OK.
  void PointAtTheServer(TfrmOptions* dlg) {
    dlg->edtConnectionHost->setText("127.0.0.1");
    dlg->edtConnectionPort->setText(QString::number(Port()));
    dlg->btnOkClick();
  }

  vyktest::ClientFolder client_{"vykcli-newuser"};
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(NewUser, FailedConnectShowsTheBoxThenTheOptionsAndTheLoginSucceeds) {
  RegisterUser(Port(), "nina");
  StartClient();
  MessageBoxRecorder boxes;
  SoundRecorder sounds;
  bool sawOptions = false;
  WhenModal<TfrmLogin>([&](TfrmLogin* login) {
    login->rbtLogin->setChecked(true);
    login->edtUserName->setText("nina");
    login->edtPassword->setText("secret");
    WhenModal<TfrmOptions>([&](TfrmOptions* options) {
      sawOptions = true;
      EXPECT_EQ(boxes.boxes.size(), 1u);  // the box came first
      EXPECT_EQ(options->CurrentPage(), opConnection);
      EXPECT_EQ(options->edtConnectionHost->text(), "");
      SaveScreenshot(options, "options_after_failed_connect");
      PointAtTheServer(options);
      // Then the login dialog again, with the name kept.
      WhenModal<TfrmLogin>([&](TfrmLogin* again) {
        EXPECT_EQ(again->edtUserName->text(), "nina");
        again->edtPassword->setText("secret");
        again->btnOkClick();
      });
    });
    login->btnOkClick();
  });
  QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_LOGIN, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return window_->IsConnected(); })) << "no login";
  EXPECT_TRUE(sawOptions);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Login Failed");
  EXPECT_EQ(boxes.boxes[0].text, msgServerConnectionFailed);
  EXPECT_EQ(OptionsXML->Network.ServerAddress, "127.0.0.1");
  EXPECT_EQ(OptionsXML->Network.ServerPort, Port());
  // The failed attempt went offline (Disconnected), the login played Connected.
  EXPECT_EQ(sounds.played, (std::vector<std::string>{"disconnected.wav", "connected.wav"}));
  SaveScreenshot(window_.get(), "options_new_user_logged_in");

  // Tools > Options while logged in: every page can be chosen.
  QAction* options = nullptr;
  for (QAction* menu : window_->menuBar()->actions())
    if (menu->menu())
      for (QAction* a : menu->menu()->actions())
        if (a->objectName() == "miOptions") options = a;
  ASSERT_NE(options, nullptr);
  bool opened = false;
  WhenModal<TfrmOptions>([&](TfrmOptions* dlg) {
    opened = true;
    EXPECT_EQ(dlg->CurrentPage(), opLogin);
    EXPECT_TRUE(dlg->SelectPage(opSounds));
    dlg->reject();
  });
  options->trigger();
  EXPECT_TRUE(opened);
}

TEST_F(NewUser, WizardConnectionSettingsLinkOpensTheOptions) {
  StartClient();
  bool reachedAccount = false;
  WhenModal<TfrmRegister>([&](TfrmRegister* w) {
    w->btnNextClick();
    ASSERT_EQ(w->CurrentPage(), TfrmRegister::pgError);
    EXPECT_EQ(w->lblErrorDescription->text(), msgServerConnectionFailed);
    SaveScreenshot(w, "options_register_error");
    WhenModal<TfrmOptions>([&](TfrmOptions* options) {
      EXPECT_EQ(options->CurrentPage(), opConnection);
      PointAtTheServer(options);
    });
    emit w->lblConnectionSettings->linkActivated("settings");
    w->btnBackClick();
    ASSERT_EQ(w->CurrentPage(), TfrmRegister::pgWelcome);
    w->btnNextClick();
    EXPECT_EQ(w->CurrentPage(), TfrmRegister::pgAccount);
    reachedAccount = w->cbxDepartments->count() == 1;
    w->reject();
  });
  QCoreApplication::postEvent(window_.get(), new TWindowMessage(WM_MAIN_REGISTER, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return reachedAccount; }));
  EXPECT_EQ(OptionsXML->Network.ServerAddress, "127.0.0.1");
}

TEST_F(NewUser, WizardReportsAnUntrustedCertificate) {
  // A cert folder without the test server's root: its TLS port does not verify.
  const std::string noRoots = client_.root + "/no-roots";
  fs::create_directories(noRoots);
  TfrmRegister w("127.0.0.1", Port(), true, noRoots);
  w.show();
  w.btnNextClick();
  ASSERT_EQ(w.CurrentPage(), TfrmRegister::pgError);
  EXPECT_EQ(w.ResultCode(), rrCertificateNotTrusted);
  EXPECT_EQ(w.lblErrorDescription->text(), msgServerCertificateNotTrusted);
  SaveScreenshot(&w, "register_certificate_not_trusted");
}

}  // namespace
