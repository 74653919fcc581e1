/*
 * Shows the user's own profile in TProfilePages boxes filled from a server answer, and OK sends
 * the edited boxes back as an update. The window shows the own picture, or the NoPicture image, on
 * each non-spontaneous show and whenever a form notice reports a picture change for the own name.
 * The server handlers send profile answers either to this editor or to open TfrmUserProfile
 * windows of that user. A picture notice makes them request the picture. A received picture is
 * stored for the contact, stored in the session when it is the own picture, and then announced to
 * every form, which is how this window's event() comes to reload it.
 */
#include "client/ui/uMyProfile.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/core/uClientSession.h"
#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uContactLists.h"
#include "client/core/uClientLog.h"
#include "client/core/uDispatch.h"
#include "client/core/uDialogRules.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/media/uPictureEncoding.h"
#include "client/ui/uArtwork.h"  // NoPicture
#include "client/ui/uDialogKit.h"
#include "client/ui/uFormNotify.h"

#include <QApplication>

// Set elsewhere; while it is null, profile answers for the own user are dropped.
TfrmMyProfile* frmMyProfile = nullptr;

namespace {
std::string Text(const QLineEdit* e) { return e->text().toStdString(); }
std::string Text(const QPlainTextEdit* m) { return m->toPlainText().toStdString(); }
void Set(QLineEdit* e, const std::string& v) { e->setText(QString::fromStdString(v)); }
// Multi-line boxes get wire text converted by WireToBoxText; single-line edits take the text
// unchanged.
void Set(QPlainTextEdit* m, const std::string& v) { m->setPlainText(QString::fromStdString(WireToBoxText(v))); }
}  // namespace

TfrmMyProfile::TfrmMyProfile(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("View/Change My Profile");
  resize(520, 330);
  lblUserName = new QLabel;
  QFont bold = lblUserName->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  lblUserName->setFont(bold);
  Pages.Build(this, true);
  for (QLineEdit* e : {Pages.BirthDayEdit, Pages.BirthMonthEdit, Pages.BirthYearEdit})
    TKeyFilter::Install(e, AcceptsDigitKey);
  auto* buttons = ButtonRow(btnOK, "OK", btnCancel, "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblUserName);
  layout->addWidget(Pages.PageControl, 1);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, &TfrmMyProfile::btnOKClick);
  // Cancel only hides the window, so the same window and its boxes are reused the next time.
  connect(btnCancel, &QPushButton::clicked, this, &QWidget::hide);
}

void TfrmMyProfile::ShowProfileData(const TUserProfile& profile) {
  const TProfileFields& d = profile.Profile;
  Pages.PageControl->setCurrentIndex(0);
  lblUserName->setText(QString::fromStdString(profile.UserName));
  Set(Pages.FirstEdit, d.FirstName);
  Set(Pages.LastEdit, d.LastName);
  Set(Pages.DepartmentEdit, profile.Department);
  Set(Pages.EMailEdit, d.Email);
  Pages.GenderComboBox->setCurrentIndex(GenderIndex(d.Gender));
  Set(Pages.BirthDayEdit, d.BirthDay);
  Set(Pages.BirthMonthEdit, d.BirthMonth);
  Set(Pages.BirthYearEdit, d.BirthYear);
  Set(Pages.BAdrMemo, d.BusinessAddress);
  Set(Pages.BCityEdit, d.BusinessCity);
  Set(Pages.BStateEdit, d.BusinessState);
  Set(Pages.BCompanyEdit, d.BusinessCompany);
  Set(Pages.BTitleEdit, d.BusinessTitle);
  Set(Pages.BPhoneEdit, d.BusinessPhone);
  Set(Pages.BFaxEdit, d.BusinessFax);
  Set(Pages.BMobileEdit, d.BusinessMobile);
  Set(Pages.BWebEdit, d.BusinessWeb);
  Set(Pages.PAdrMemo, d.PersonalAddress);
  Set(Pages.PCityEdit, d.PersonalCity);
  Set(Pages.PStateEdit, d.PersonalState);
  Set(Pages.PPhoneEdit, d.PersonalPhone);
  Set(Pages.PFaxEdit, d.PersonalFax);
  Set(Pages.PMobileEdit, d.PersonalMobile);
  Set(Pages.PWebEdit, d.PersonalWeb);
  Set(Pages.NotesMemo, d.Notes);
}

TProfileFields TfrmMyProfile::Fields() const {
  TProfileFields f;
  f.FirstName = Text(Pages.FirstEdit);
  f.LastName = Text(Pages.LastEdit);
  f.Email = Text(Pages.EMailEdit);
  f.BirthDay = Text(Pages.BirthDayEdit);
  f.BirthMonth = Text(Pages.BirthMonthEdit);
  f.BirthYear = Text(Pages.BirthYearEdit);
  f.BusinessAddress = Text(Pages.BAdrMemo);
  f.BusinessCity = Text(Pages.BCityEdit);
  f.BusinessState = Text(Pages.BStateEdit);
  f.BusinessCompany = Text(Pages.BCompanyEdit);
  f.BusinessTitle = Text(Pages.BTitleEdit);
  f.BusinessPhone = Text(Pages.BPhoneEdit);
  f.BusinessFax = Text(Pages.BFaxEdit);
  f.BusinessMobile = Text(Pages.BMobileEdit);
  f.BusinessWeb = Text(Pages.BWebEdit);
  f.PersonalAddress = Text(Pages.PAdrMemo);
  f.PersonalCity = Text(Pages.PCityEdit);
  f.PersonalState = Text(Pages.PStateEdit);
  f.PersonalPhone = Text(Pages.PPhoneEdit);
  f.PersonalFax = Text(Pages.PFaxEdit);
  f.PersonalMobile = Text(Pages.PMobileEdit);
  f.PersonalWeb = Text(Pages.PWebEdit);
  f.Notes = Text(Pages.NotesMemo);
  // Gender is passed as the combo index, and AssembleProfileFields builds the final record from it
  // and the texts.
  return AssembleProfileFields(std::move(f), Pages.GenderComboBox->currentIndex());
}

bool TfrmMyProfile::btnOKClick() {
  // When the send fails, the window stays open with a warning so the edits are not lost.
  if (!SessionSend(Build(TUpdateMyProfileRequest{Fields()}))) {
    ShowWarning(this, msgNotConnected);
    return false;
  }
  hide();
  return true;
}

void TfrmMyProfile::LoadMyPicture() {
  QImage picture;
  if (CurrentUser().Picture) picture = DecodePicture(*CurrentUser().Picture);
  // A missing or undecodable own picture falls back to the NoPicture image at PictureSize.
  Pages.ShowPicture(picture.isNull() ? NoPicture(PictureSize).toImage() : picture);
}

void TfrmMyProfile::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Spontaneous shows, such as restoring from minimized, do not reload the picture.
  if (!e->spontaneous()) LoadMyPicture();
}

bool TfrmMyProfile::event(QEvent* e) {
  // Every form notice is consumed here, whether or not it is acted on. Only a picture change whose
  // user name matches the own name under SameUserName reloads the picture.
  if (e->type() == WM_FORM_NOTIFY) {
    auto* m = static_cast<TWindowMessage*>(e);
    if (m->WParam == ntPictureChanged && FormNotifyUserName(m) &&
        SameUserName(*FormNotifyUserName(m), CurrentUser().UserName))
      LoadMyPicture();
    return true;
  }
  return QWidget::event(e);
}

// ---- Server messages ----

void RegisterProfiles(TServerDispatcher& d) {
  d.On<TUserProfile>([](TUserProfile& m) { ShowUserProfileData(m); });
  // The notice carries only the user name, so the picture is requested; the reply arrives as
  // TPicture and goes to ReceivePicture.
  d.On<TPictureUpdated>([](TPictureUpdated& m) { SendRequest(Build(TGetPictureRequest{m.UserName})); });
  d.On<TPicture>([](TPicture& m) { ReceivePicture(m); });
}

void ShowUserProfileData(const TUserProfile& profile) {
  // The own name goes only to the own editor and never to TfrmUserProfile windows; RestoreWindow
  // brings that editor to the front.
  if (SameUserName(profile.UserName, CurrentUser().UserName)) {
    if (!frmMyProfile) return;
    frmMyProfile->ShowProfileData(profile);
    RestoreWindow(frmMyProfile);
    return;
  }
  // Every open TfrmUserProfile window for that name is refreshed; when none is open, the answer is
  // ignored.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<TfrmUserProfile*>(w);
    if (window && SameUserName(window->UserName, profile.UserName)) window->ShowProfileData(profile);
  }
}

void ReceivePicture(const TPicture& m) {
  std::string bytes;
  // A blank picture means it was removed, and bytes stays empty.
  if (!m.Blank) {
    try {
      bytes = DecodeBase64(m.PictureData);
    } catch (const EConvertError&) {
      // A damaged picture is dropped; the session goes on and the windows keep what they show.
      ClientLogWarning("picture of " + m.UserName + " is not Base64; dropped");
      return;
    }
  }
  // The contact store and then the own session copy are updated before the notice goes out, so
  // windows that reload on the notice read the new data.
  SetContactPictureData(m.UserName, m.Blank, bytes);
  if (SameUserName(m.UserName, CurrentUser().UserName))
    ClientSession().Update([&](TIMUser& u) {
      if (m.Blank)
        u.Picture.reset();
      else
        u.Picture = bytes;
    });
  TFormNotifyRecord r;
  r.UserName = m.UserName;
  NotifyForms(ntPictureChanged, &r);
}
