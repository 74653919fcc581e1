/*
 * Checks the login, custom status and status-message dialogs, the about box, the gradient panel,
 * the welcome page, the message pump and the desktop-open helpers, each built offscreen on its
 * own. Most tests drive a dialog's slots directly or through QTest key and mouse clicks, then read
 * back its result, the fields it wrote and any boxes caught by MessageBoxRecorder. Pure helpers
 * such as MakeCustomStatusEntry, FormatMemoryKB and the gradient's ColorTable and BandLeft are
 * checked with worked values before their widgets are shown. The desktop test swaps
 * SessionHooks.DesktopOpen for a stub and clears it again at the end, so later tests get the hook
 * back empty.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <vector>

#include "client/ui/uAbout.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uGradientPanel.h"
#include "client/ui/uLogin.h"
#include "client/ui/uMessagePump.h"
#include "client/ui/uStatusDialogs.h"
#include "client/ui/uWelcome.h"
#include "ui_test_support.h"

namespace {

using vyktest::MessageBoxRecorder;
using vyktest::SaveScreenshot;

// With no user name stored, the dialog starts in register mode with the name and remember boxes
// disabled; OK returns lrRegister and shows no box.
TEST(LoginDialog, WithoutUserNameItOpensInRegisterModeAndOkRegisters) {
  TLoginFields fields;
  TfrmLogin dlg(fields);
  dlg.show();
  EXPECT_TRUE(dlg.rbtRegister->isChecked());
  EXPECT_FALSE(dlg.edtUserName->isEnabled());
  EXPECT_FALSE(dlg.cbxRememberMe->isEnabled());
  MessageBoxRecorder boxes;
  dlg.btnOkClick();
  EXPECT_EQ(dlg.result(), lrRegister);
  EXPECT_TRUE(boxes.boxes.empty());
}

// Remember and auto-login both set enable the auto-login box. Clearing Remember disables it but
// keeps its check. OK trims the user name but not the password and writes back both flags.
TEST(LoginDialog, RemembersAndStoresTheChoices) {
  TLoginFields fields{"alice", "pw1", true, true};
  TfrmLogin dlg(fields);
  dlg.show();
  EXPECT_TRUE(dlg.rbtLogin->isChecked());
  EXPECT_EQ(dlg.edtUserName->text(), "alice");
  EXPECT_EQ(dlg.edtPassword->text(), "pw1");
  EXPECT_TRUE(dlg.cbxAutoLogin->isEnabled());
  EXPECT_TRUE(dlg.cbxAutoLogin->isChecked());
  SaveScreenshot(&dlg, "login_dialog");
  dlg.cbxRememberMe->setChecked(false);
  EXPECT_FALSE(dlg.cbxAutoLogin->isEnabled());
  EXPECT_TRUE(dlg.cbxAutoLogin->isChecked());  // its check is kept
  dlg.edtUserName->setText("  bob ");
  dlg.edtPassword->setText(" secret ");
  dlg.btnOkClick();
  EXPECT_EQ(dlg.result(), lrOk);
  EXPECT_EQ(fields.UserName, "bob");
  EXPECT_EQ(fields.Password, " secret ");
  EXPECT_FALSE(fields.RememberUnP);
  EXPECT_TRUE(fields.AutoLogin);
}

// Without Remember the stored password is not filled in and auto-login is disabled. An empty
// password warns, keeps the dialog open and leaves the stored fields alone.
TEST(LoginDialog, PasswordWithoutRememberIsNotShownAndEmptyFieldsWarn) {
  TLoginFields fields{"alice", "pw1", false, false};
  TfrmLogin dlg(fields);
  dlg.show();
  EXPECT_EQ(dlg.edtPassword->text(), "");
  EXPECT_FALSE(dlg.cbxAutoLogin->isEnabled());
  MessageBoxRecorder boxes;
  dlg.btnOkClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_EQ(boxes.boxes[0].text, "Please enter a User Name and Password.");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(fields.Password, "pw1");
  // Blanks only pass the check (the raw text is not empty) and store an empty name.
  dlg.edtUserName->setText("   ");
  dlg.edtPassword->setText("x");
  dlg.btnOkClick();
  EXPECT_EQ(dlg.result(), lrOk);
  EXPECT_EQ(fields.UserName, "");
}

// Index 0, 1 and 2 map to AVAILABLE, BUSY and AWAY. The message is trimmed and stored as
// "STATUS,message;", and a message that is blank after trimming gives no entry.
TEST(StatusDialogs, CustomStatusEntries) {
  EXPECT_EQ(MakeCustomStatusEntry(0, "  At lunch "), "AVAILABLE,At lunch;");
  EXPECT_EQ(MakeCustomStatusEntry(1, "In a meeting"), "BUSY,In a meeting;");
  EXPECT_EQ(MakeCustomStatusEntry(2, "Gone"), "AWAY,Gone;");
  EXPECT_EQ(MakeCustomStatusEntry(0, "   "), std::nullopt);
  EXPECT_EQ(MakeCustomStatusEntry(0, ""), std::nullopt);
}

TEST(StatusDialogs, AddCustomStatusKeepsOpenOnABlankMessage) {
  TfrmAddCustomStatus dlg;
  dlg.show();
  dlg.cbxStatus->setCurrentIndex(2);
  dlg.hide();
  dlg.show();
  EXPECT_EQ(dlg.cbxStatus->currentIndex(), 0);  // every showing starts at Available
  MessageBoxRecorder boxes;
  dlg.cbxStatus->setCurrentIndex(1);
  dlg.edtMessage->setText("   ");
  // Return in the message box acts as OK.
  QTest::keyClick(dlg.edtMessage, Qt::Key_Return);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Please enter a message.");
  EXPECT_TRUE(dlg.isVisible());
  // ";" ends a stored entry: refused with its own text, the dialog stays open.
  dlg.edtMessage->setText("Coding; back at 3");
  QTest::keyClick(dlg.edtMessage, Qt::Key_Return);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, "A custom status message can not contain \";\".");
  EXPECT_TRUE(dlg.isVisible());
  dlg.edtMessage->setText("Coding");
  SaveScreenshot(&dlg, "add_custom_status");
  QTest::keyClick(dlg.edtMessage, Qt::Key_Return);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.Entry(), "BUSY,Coding;");
}

// The flag behind the pointer is written only when the dialog is accepted; rejecting leaves ask
// true even though the box was unchecked.
TEST(StatusDialogs, StatusMessageStoresTheCheckOnlyOnOk) {
  bool ask = true;
  {
    TfrmEnterStatusMessage dlg(&ask);
    dlg.show();
    EXPECT_TRUE(dlg.cbxShowThisWindow->isChecked());
    dlg.cbxShowThisWindow->setChecked(false);
    dlg.reject();
  }
  EXPECT_TRUE(ask);
  TfrmEnterStatusMessage dlg(&ask);
  dlg.show();
  dlg.edtMessage->setText("Back at 3");
  dlg.cbxShowThisWindow->setChecked(false);
  SaveScreenshot(&dlg, "status_message");
  QTest::keyClick(dlg.edtMessage, Qt::Key_Return);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_FALSE(ask);
}

// The number is grouped with commas and right-aligned in eight characters: "512" gets five leading
// blanks and "65,536" two, while the ten-character "16,318,572" gets none.
TEST(AboutBox, MemoryIsShownInKilobytes) {
  EXPECT_EQ(FormatMemoryKB(512), "     512 KB");
  EXPECT_EQ(FormatMemoryKB(65536), "  65,536 KB");
  EXPECT_EQ(FormatMemoryKB(16318572), "16,318,572 KB");
  EXPECT_GT(TotalMemoryKB(), 0u);
  TfrmAbout dlg;
  dlg.show();
  EXPECT_EQ(dlg.lblMemory->text(), FormatMemoryKB(TotalMemoryKB()));
  // The figure is named for what it is on this system.
  QStringList captions;
  for (QLabel* l : dlg.findChildren<QLabel*>()) captions << l->text();
  EXPECT_TRUE(captions.contains("Total Physical Memory:")) << captions.join(" | ").toStdString();
  EXPECT_FALSE(captions.join(" ").contains("Windows")) << captions.join(" | ").toStdString();
  SaveScreenshot(&dlg, "about_box");
}

// The table runs linearly over 255 entries from begin to end. At 127: red 0→254 gives 127, green
// 100→0 gives 50, blue 255→1 gives 128. Over a width of 255, each band is one pixel, and band 255
// starts at the full width.
TEST(GradientPanel, ColourTableAndBands) {
  const auto t = TGradientPanel::ColorTable(QColor(0, 100, 255), QColor(254, 0, 1));
  EXPECT_EQ(t[0], QColor(0, 100, 255));
  EXPECT_EQ(t[254], QColor(254, 0, 1));
  EXPECT_EQ(t[127], QColor(127, 50, 128));
  for (int n = 0; n < 255; ++n) EXPECT_EQ(TGradientPanel::BandLeft(n + 1, 255) - TGradientPanel::BandLeft(n, 255), 1);
  EXPECT_EQ(TGradientPanel::BandLeft(255, 400), 400);  // the last band starts at the right edge

  TGradientPanel plain;
  plain.resize(100, 20);
  plain.SetBeginColor(QColor(10, 20, 30));
  plain.SetEndColor(QColor(10, 20, 30));
  const QImage img = plain.grab().toImage();
  EXPECT_EQ(img.pixelColor(0, 0), QColor(10, 20, 30));
  EXPECT_EQ(img.pixelColor(99, 19), QColor(10, 20, 30));
}

// A left click on LoginLabel emits LoginClicked exactly once.
TEST(WelcomePage, ClickAsksForTheLogin) {
  TfrmSubWelcome page;
  page.resize(259, 414);
  page.show();
  QSignalSpy spy(&page, &TfrmSubWelcome::LoginClicked);
  QTest::mouseClick(page.LoginLabel, Qt::LeftButton);
  EXPECT_EQ(spy.count(), 1);
  SaveScreenshot(&page, "welcome_page");
}

}  // namespace

namespace {

// DelayWithMessages(0) still runs one round of events, so a zero-delay timer fires.
// WaitWithMessages keeps processing events until the predicate holds, returning true, or until the
// given milliseconds pass, returning false.
TEST(MessagePump, EventsRunWhileWaiting) {
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  DelayWithMessages(0);  // at least one round, even for no time
  EXPECT_TRUE(fired);
  int ticks = 0;
  QTimer t;
  QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
  t.start(1);
  EXPECT_TRUE(WaitWithMessages([&] { return ticks >= 3; }, 10000));
  EXPECT_FALSE(WaitWithMessages([] { return false; }, 20));
}

// A desktop with no program for an address or a folder: the user is told, not left clicking.
TEST(DesktopOpen, NoProgramToOpenIsTold) {
  // The stub records each address it is asked to open and answers with hasProgram. Each of the
  // three calls runs once without a program and once with one, which makes the six asks counted
  // below. A warning appears only when there is no program.
  bool hasProgram = false;
  std::vector<QUrl> asked;
  SessionHooks.DesktopOpen = [&](const QUrl& url) {
    asked.push_back(url);
    return hasProgram;
  };
  const std::function<void()> opens[] = {
      [] { OpenUrl("https://www.example.org/support"); },
      [] { OpenOnDesktop(nullptr, QUrl::fromLocalFile("/tmp/Received Files")); },
      [] { OpenOnDesktop(nullptr, QUrl("mailto:lou@example.org")); },
  };
  // The warning names the target as the user knows it: the full web address, the local folder
  // path, and the mail address without its "mailto:" scheme.
  const char* named[] = {"https://www.example.org/support", "/tmp/Received Files", "lou@example.org"};
  for (size_t i = 0; i < std::size(opens); ++i) {
    for (const bool program : {false, true}) {
      hasProgram = program;
      MessageBoxRecorder boxes;
      opens[i]();
      ASSERT_EQ(boxes.boxes.size(), program ? 0u : 1u) << named[i];
      if (!program) {
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        EXPECT_NE(boxes.boxes[0].text.find(named[i]), std::string::npos) << boxes.boxes[0].text;
      }
    }
  }
  EXPECT_EQ(asked.size(), 6u);
  SessionHooks.DesktopOpen = {};
}

}  // namespace
