// The profile view, the own-profile editor, the picture chooser and the password dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "client/media/uPictureEncoding.h"
#include "client/ui/uChangePassword.h"
#include "client/ui/uMyPictures.h"
#include "client/ui/uMyProfile.h"
#include "client/ui/uUserProfile.h"
#include "session_test_support.h"

using namespace vyktest;

namespace {
// Bob's answer has a CRLF business address, no fax and no personal address, so the view's n/a and
// line-ending handling show, and a personal web value that is not a web address, for the URL
// check.
TUserProfile BobsProfile() {
  TUserProfile u;
  u.UserName = "bob";
  u.Department = "Sales";
  TProfileFields& p = u.Profile;
  p.FirstName = "Bob";
  p.LastName = "Baker";
  p.Email = "bob@example.com";
  p.Gender = "M";
  p.BirthDay = "07";
  p.BirthMonth = "11";
  p.BirthYear = "1980";
  p.BusinessAddress = "Main Street 1\r\nSuite 5";
  p.BusinessCompany = "Example Ltd";
  p.BusinessTitle = "Buyer";
  p.BusinessCity = "Springfield";
  p.BusinessPhone = "555-0100";
  p.BusinessWeb = "www.example.com";
  p.PersonalWeb = "javascript:alert(1)";
  p.Notes = "Likes cake.";
  return u;
}

// A picture file of the given colour and size.
void WritePicture(const QString& path, QColor color, int w = 120, int h = 80) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  // A white centre half the size on a coloured border; the checks sample points such as x 2 or 5
  // to read the colour rather than the centre.
  QPainter(&image).fillRect(w / 4, h / 4, w / 2, h / 2, Qt::white);
  ASSERT_TRUE(image.save(path));
}
}  // namespace

TEST(UserProfile, AnswerFillsTheViewWithNaForEmptyValues) {
  FillDirectory();
  RequestRecorder sent;
  ShowUserProfile("bob");
  TfrmUserProfile* w = FindUserProfileWindow("Bob");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "Profile for Bob Baker (bob)");
  // Before any answer the view shows its updating label and keeps Update disabled.
  EXPECT_TRUE(w->UpdatingLabel->isVisibleTo(w));
  EXPECT_FALSE(w->btnUpdate->isEnabled());
  ASSERT_GE(sent.requests.size(), 2u);
  EXPECT_EQ(sent.Roots(), (std::vector<std::string>{"getpicture", "getuserprofile"}))
      << "a contact without a picture is asked for it";
  // The same user in other case: the count stays at two, so no new requests go out.
  ShowUserProfile("BOB");
  EXPECT_EQ(sent.requests.size(), 2u) << "an open profile is only brought forward";

  ShowUserProfileData(BobsProfile());
  EXPECT_FALSE(w->UpdatingLabel->isVisibleTo(w));
  EXPECT_TRUE(w->btnUpdate->isEnabled());
  EXPECT_EQ(w->Pages.FirstEdit->text(), "Bob");
  EXPECT_EQ(w->Pages.GenderEdit->text(), "Male");
  EXPECT_EQ(w->Pages.BFaxEdit->text(), "n/a");
  // CRLF from the profile is shown with plain newlines.
  EXPECT_EQ(w->Pages.BAdrMemo->toPlainText(), "Main Street 1\nSuite 5");
  EXPECT_EQ(w->Pages.PAdrMemo->toPlainText(), "n/a");
  SaveScreenshot(w, "user_profile_general");
  w->Pages.PageControl->setCurrentIndex(1);
  SaveScreenshot(w, "user_profile_business");

  std::vector<std::string> opened;
  SessionHooks.OpenUrl = [&](const std::string& url) { opened.push_back(url); };
  w->Pages.BWebGoButton->click();
  w->Pages.PWebGoButton->click();
  EXPECT_EQ(opened, std::vector<std::string>{"http://www.example.com"}) << "only web addresses are opened";
  SessionHooks.OpenUrl = {};

  TUserProfile other = BobsProfile();
  // A gender letter the view does not know shows as n/a.
  other.Profile.Gender = "X";
  ShowUserProfileData(other);
  EXPECT_EQ(w->Pages.GenderEdit->text(), "n/a");
  w->close();
}

TEST(UserProfile, UpdateTellsWhenNotConnectedAndPictureChangesRedraw) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  auto* w = new TfrmUserProfile("carol");
  w->show();
  // With the recorder reporting offline, Update only warns and leaves the view as it was.
  sent.connected = false;
  w->btnUpdateClick();
  EXPECT_EQ(boxes.boxes.back().text, "You are not connected. Please login first.");
  EXPECT_TRUE(w->btnUpdate->isEnabled());
  EXPECT_FALSE(w->UpdatingLabel->isVisibleTo(w));
  sent.connected = true;

  QImage red(PictureSize, PictureSize, QImage::Format_RGB32);
  red.fill(Qt::red);
  // The picture is stored under lower-case carol while the change is announced as CAROL, and the
  // view still redraws red, so the match ignores case.
  SetContactPictureData("carol", false, EncodeJpeg(red, 90));
  PictureChanged("CAROL");
  QImage shown = w->Pages.imgPicture->pixmap().toImage();
  EXPECT_GT(qRed(shown.pixel(50, 50)), 200);
  EXPECT_LT(qGreen(shown.pixel(50, 50)), 60);
  w->close();
}

TEST(MyProfile, OkSendsEveryFieldAsTypedAndTheGenderLetter) {
  FillDirectory();
  RequestRecorder sent;
  MessageBoxRecorder boxes;
  CreateSessionWindows();
  TUserProfile own = BobsProfile();
  own.UserName = "alice";
  own.Profile.FirstName = "Alice";
  own.Profile.Gender = "F";
  // Profile data for alice shows up in frmMyProfile, the own-profile editor, rather than in a
  // view.
  ShowUserProfileData(own);
  TfrmMyProfile& w = *frmMyProfile;
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.Pages.GenderComboBox->currentText(), "Female");
  EXPECT_TRUE(w.Pages.DepartmentEdit->isReadOnly());
  // A key press carrying the text x is delivered straight to the birth-day box, which refuses it.
  QKeyEvent letter(QEvent::KeyPress, 0, Qt::NoModifier, "x");
  w.Pages.BirthDayEdit->clear();
  QApplication::sendEvent(w.Pages.BirthDayEdit, &letter);
  EXPECT_EQ(w.Pages.BirthDayEdit->text(), "") << "birth boxes take digits only";
  w.Pages.BirthDayEdit->setText("08");
  // Index 0 is the empty gender, which comes back as an empty string in Fields below.
  w.Pages.GenderComboBox->setCurrentIndex(0);
  w.Pages.PAdrMemo->setPlainText("Home 2\nVillage");
  // The state box holds at most five characters, so TOOLONG becomes TOOLO.
  w.Pages.BStateEdit->setText("TOOLONG");
  EXPECT_EQ(w.Pages.BStateEdit->text(), "TOOLO");
  SaveScreenshot(&w, "my_profile");
  w.Pages.PageControl->setCurrentIndex(2);
  SaveScreenshot(&w, "my_profile_personal");

  sent.connected = false;
  // Offline, OK returns false, warns and keeps the editor open.
  EXPECT_FALSE(w.btnOKClick());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(boxes.boxes.back().text, "You are not connected. Please login first.");
  sent.connected = true;
  EXPECT_TRUE(w.btnOKClick());
  EXPECT_FALSE(w.isVisible());
  auto m = sent.Last();
  EXPECT_EQ(m.RootName(), "updatemyprofile");
  // The raw request text is searched, so both the field's presence and the department's absence
  // are checked on the wire.
  const std::string wire = sent.requests.back();
  EXPECT_NE(wire.find("Alice"), std::string::npos);
  EXPECT_EQ(wire.find("Sales"), std::string::npos) << "the department is not sent";
  TProfileFields fields = w.Fields();
  EXPECT_EQ(fields.Gender, "");
  EXPECT_EQ(fields.BirthDay, "08");
  // Plain newlines typed in the memo go back as CRLF, and the untouched business address keeps its
  // CRLF.
  EXPECT_EQ(fields.PersonalAddress, "Home 2\r\nVillage");
  EXPECT_EQ(fields.BusinessAddress, "Main Street 1\r\nSuite 5");
  DestroySessionWindows();
}

class MyPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    FillDirectory();
    ASSERT_TRUE(dir.isValid());
    folder = dir.filePath("pictures").toStdString();
    QDir().mkpath(QString::fromStdString(folder));
    WritePicture(QString::fromStdString(folder + "/photo.jpeg"), Qt::blue);
    WritePicture(QString::fromStdString(folder + "/Beach.PNG"), QColor(0, 160, 200), 90, 140);
    QDir().mkpath(QString::fromStdString(folder + "/x.jpg"));
    QFile broken(QString::fromStdString(folder + "/broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
  }
  QTemporaryDir dir;
  std::string folder;
  RequestRecorder sent;
  MessageBoxRecorder boxes;
};

TEST_F(MyPictures, ListsPicturesAndSendsTheChosenOneAsJpegBase64) {
  TfrmMyPictures w(folder);
  w.show();
  ASSERT_EQ(w.lvPictures->topLevelItemCount(), 2) << "folders and unreadable files are left out";
  EXPECT_TRUE(w.cbxDontShowPicture->isChecked()) << "no own picture";
  // With no own picture the preview starts empty.
  EXPECT_TRUE(w.PreviewImage().isNull());
  QTreeWidgetItem* photo = w.lvPictures->findItems("photo", Qt::MatchExactly)[0];
  w.lvPictures->setCurrentItem(photo);
  EXPECT_FALSE(w.cbxDontShowPicture->isChecked());
  // Choosing a picture unticks Don't show and previews it scaled to a PictureSize square, whatever
  // the file's size (120 by 80 here).
  EXPECT_EQ(w.PreviewImage().size(), QSize(PictureSize, PictureSize));
  SaveScreenshot(&w, "my_pictures");
  EXPECT_TRUE(w.SendChoice());
  auto m = sent.Last();
  EXPECT_EQ(m.RootName(), "updatepicture");
  EXPECT_EQ(m.Attribute("delete"), "False");
  // The picture travels as Base64 of a JPEG; decoding both layers gives back the square picture
  // with its blue border.
  const std::string jpeg = DecodeBase64(m.ChildValue("picturedata"));
  QImage back = DecodePicture(jpeg);
  EXPECT_EQ(back.size(), QSize(PictureSize, PictureSize));
  EXPECT_GT(qBlue(back.pixel(5, 50)), 200);
}

TEST_F(MyPictures, PlaceholderIsNeverSentAndDontShowDeletes) {
  TfrmMyPictures w(folder);
  w.show();
  w.cbxDontShowPicture->setChecked(false);
  EXPECT_TRUE(w.PreviewIsPlaceholder()) << "no own picture: the no-picture image";
  SaveScreenshot(&w, "my_pictures_placeholder");
  // The no-picture image counts as success but sends nothing.
  EXPECT_TRUE(w.SendChoice());
  EXPECT_TRUE(sent.requests.empty());
  w.cbxDontShowPicture->setChecked(true);
  EXPECT_TRUE(w.SendChoice());
  // Don't show sends an update with delete set to True.
  EXPECT_EQ(sent.Last().Attribute("delete"), "True");
  sent.connected = false;
  EXPECT_FALSE(w.SendChoice());
  EXPECT_EQ(boxes.boxes.back().text, "You are not connected. Please login first.");
}

TEST_F(MyPictures, BrowseAsksBeforeReplacingAndRemoveAsksBeforeDeleting) {
  QImage own(PictureSize, PictureSize, QImage::Format_RGB32);
  own.fill(Qt::green);
  // A green own picture in the session is what the chooser previews at first.
  ClientSession().Update([&](TIMUser& u) { u.Picture = EncodeJpeg(own, 90); });
  TfrmMyPictures w(folder);
  w.show();
  EXPECT_FALSE(w.cbxDontShowPicture->isChecked());
  EXPECT_GT(qGreen(w.PreviewImage().pixel(50, 50)), 200) << "the own picture is previewed";

  const QString outside = dir.filePath("photo.jpeg");
  WritePicture(outside, Qt::red);
  boxes.answer = QMessageBox::No;
  // A file outside the folder with the same name as photo.jpeg asks before copying; No leaves the
  // preview green.
  w.BrowseFile(outside);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "A picture named \"photo.jpeg\" is already in your pictures. Replace it?");
  EXPECT_GT(qGreen(w.PreviewImage().pixel(50, 50)), 200) << "refused: nothing changes";
  boxes.answer = QMessageBox::Yes;
  // Yes overwrites the folder's photo.jpeg with the red picture and previews it.
  w.BrowseFile(outside);
  EXPECT_GT(qRed(w.PreviewImage().pixel(2, 50)), 200);
  QImage replaced(QString::fromStdString(folder + "/photo.jpeg"));
  EXPECT_GT(qRed(replaced.pixel(2, 2)), 200);

  const QString fresh = dir.filePath("new.png");
  WritePicture(fresh, Qt::yellow);
  w.cbxDontShowPicture->setChecked(true);
  const size_t asked = boxes.boxes.size();
  // A name not yet in the folder is copied without a box, listed as a third picture, and clears
  // Don't show.
  w.BrowseFile(fresh);
  EXPECT_EQ(boxes.boxes.size(), asked) << "a new name is copied without asking";
  EXPECT_FALSE(w.cbxDontShowPicture->isChecked());
  EXPECT_EQ(w.lvPictures->topLevelItemCount(), 3);

  w.lvPictures->setCurrentItem(w.lvPictures->findItems("new", Qt::MatchExactly)[0]);
  boxes.answer = QMessageBox::No;
  // Remove asks first; the file is deleted only after Yes.
  w.btnRemoveClick();
  EXPECT_EQ(boxes.boxes.back().text, "Remove the picture \"new\" from your pictures?");
  EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/new.png")));
  boxes.answer = QMessageBox::Yes;
  w.btnRemoveClick();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/new.png")));
  EXPECT_EQ(w.lvPictures->topLevelItemCount(), 2);
  // The own picture is cleared again, since the other fixture tests expect none.
  ClientSession().Update([](TIMUser& u) { u.Picture.reset(); });
}

// Confirmation is compared case-sensitively: Secret against secret fails with a warning and the
// dialog stays unaccepted; the exact match accepts, and the old and new passwords can then be read
// back.
TEST(ChangePassword, NewPasswordMustBeConfirmedExactly) {
  MessageBoxRecorder boxes;
  TfrmChangePassword w;
  w.show();
  w.OldPasswordEdit->setText("old");
  w.NewPasswordEdit->setText("Secret");
  w.NewPassword2Edit->setText("secret");
  SaveScreenshot(&w, "change_password");
  w.OkButtonClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "New password does not match.");
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_NE(w.result(), QDialog::Accepted);
  w.NewPassword2Edit->setText("Secret");
  w.OkButtonClick();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(w.OldPassword(), "old");
  EXPECT_EQ(w.NewPassword(), "Secret");
}
