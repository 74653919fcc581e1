/*
 * Builds the four profile tabs (General, Business, Personal and Notes) in either an editable or a
 * read-only form. Build creates the widgets, ShowProfile fills them from a TUserProfile, and
 * ShowPicture sets the picture. TfrmUserProfile is a top-level read-only window for one user, and
 * FindUserProfileWindow finds an existing one among the top-level widgets. The window shows an
 * "Updating" state until ShowProfileData arrives. It takes its picture from the contact list or
 * asks the session for it, and it reloads the picture when a picture-changed notification names
 * its user. ShowUserProfile is the entry point: it reuses or opens a window and sends the profile
 * request.
 */
#include "client/ui/uUserProfile.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uClientSession.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uDialogRules.h"
#include "client/core/uWindowMessages.h"
#include "client/core/uXML.h"
#include "client/media/uPictureEncoding.h"
#include "client/ui/uArtwork.h"  // NoPicture
#include "client/ui/uDialogKit.h"

namespace {

QLineEdit* Box(bool editable, int maxLength) {
  // Read-only boxes start out with the msgNotAvailable text, and editable ones start empty. A
  // maximum length is set only for editable boxes, and only when maxLength is positive.
  auto* e = new QLineEdit(editable ? QString() : QString(msgNotAvailable));
  e->setReadOnly(!editable);
  if (editable && maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

QPlainTextEdit* Memo(bool editable, int height) {
  auto* m = new QPlainTextEdit(editable ? QString() : QString(msgNotAvailable));
  m->setReadOnly(!editable);
  m->setFixedHeight(height);
  m->setTabChangesFocus(true);
  return m;
}

// Multi-line boxes take at most Limit characters as they are typed.
void LimitMemo(QPlainTextEdit* memo, int limit) {
  // Text over the limit, whether typed or pasted, is cut back to the limit; with a limit of 60, a
  // 75-character paste keeps the first 60 characters and the cursor moves to the end.
  QObject::connect(memo, &QPlainTextEdit::textChanged, memo, [memo, limit] {
    QString text = memo->toPlainText();
    if (text.size() <= limit) return;
    // Signals are blocked during the cut, so that setPlainText does not fire textChanged and run
    // this handler again.
    QSignalBlocker block(memo);
    memo->setPlainText(text.left(limit));
    memo->moveCursor(QTextCursor::End);
  });
}

// City, state and the numbers in a column at the right of Left; both on Page's first row.
void PlaceRows(QGridLayout* page, QFormLayout* left, bool editable, QLineEdit*& city, QLineEdit*& state,
               QLineEdit*& phone, QLineEdit*& fax, QLineEdit*& mobile) {
  auto* right = new QFormLayout;
  right->addRow("City:", city = Box(editable, 50));
  right->addRow("State:", state = Box(editable, 5));
  right->addRow("Phone:", phone = Box(editable, 20));
  right->addRow("Fax:", fax = Box(editable, 20));
  right->addRow("Mobile:", mobile = Box(editable, 20));
  page->addLayout(left, 0, 0, Qt::AlignTop);
  page->addLayout(right, 0, 1, Qt::AlignTop);
}

// The web-page box with its "Go" button across the page.
void WebPageRow(QGridLayout* page, const char* label, QLineEdit* box, QPushButton*& go) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  go = new QPushButton("Go");
  go->setAutoDefault(false);
  go->setFixedWidth(40);
  layout->addWidget(box, 1);
  layout->addWidget(go);
  QObject::connect(go, &QPushButton::clicked, box, [box] { OpenWebPage(box->text().toStdString()); });
  auto* form = new QFormLayout;
  form->addRow(label, row);
  // The web row spans both columns of row 1, and the stretch on row 2 keeps every row pressed to
  // the top of the page.
  page->addLayout(form, 1, 0, 1, 2);
  page->setRowStretch(2, 1);
}

void SetText(QLineEdit* box, const std::string& value) { box->setText(QString::fromStdString(ProfileValueText(value))); }
void SetText(QPlainTextEdit* memo, const std::string& value) {
  // Multi-line values pass through WireToBoxText before ProfileValueText; single-line values get
  // only ProfileValueText.
  memo->setPlainText(QString::fromStdString(ProfileValueText(WireToBoxText(value))));
}

}  // namespace

void OpenWebPage(const std::string& boxText) {
  // Nothing opens when WebPageUrl returns no URL.
  if (auto url = WebPageUrl(boxText)) OpenUrl(*url);
}

void TProfilePages::Build(QWidget* owner, bool editable) {
  PageControl = new QTabWidget(owner);

  auto* general = new QWidget;
  auto* g = new QGridLayout(general);
  auto* gf = new QFormLayout;
  FirstEdit = Box(editable, 50);
  LastEdit = Box(editable, 50);
  EMailEdit = Box(editable, 250);
  // Department is read-only even in editable pages. In that case it is cleared, so the
  // msgNotAvailable text does not stay in it.
  DepartmentEdit = Box(false, 0);
  if (editable) DepartmentEdit->clear();
  gf->addRow("First Name:", FirstEdit);
  gf->addRow("Last Name:", LastEdit);
  gf->addRow("E-mail:", EMailEdit);
  gf->addRow("Department:", DepartmentEdit);
  imgPicture = new QLabel;
  // The label is 4 pixels larger than the picture, which leaves room for its sunken frame.
  imgPicture->setFixedSize(PictureSize + 4, PictureSize + 4);
  imgPicture->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  imgPicture->setAlignment(Qt::AlignCenter);
  g->addLayout(gf, 0, 0);
  g->addWidget(imgPicture, 0, 1, Qt::AlignTop);
  g->setRowStretch(1, 1);
  g->setColumnStretch(0, 1);
  PageControl->addTab(general, "General");

  auto* business = new QWidget;
  auto* b = new QGridLayout(business);
  auto* bl = new QFormLayout;
  BCompanyEdit = Box(editable, 40);
  BTitleEdit = Box(editable, 40);
  BAdrMemo = Memo(editable, 58);
  bl->addRow("Company:", BCompanyEdit);
  bl->addRow("Job Title:", BTitleEdit);
  bl->addRow("Address:", BAdrMemo);
  PlaceRows(b, bl, editable, BCityEdit, BStateEdit, BPhoneEdit, BFaxEdit, BMobileEdit);
  WebPageRow(b, "Business Web Page:", BWebEdit = Box(editable, 255), BWebGoButton);
  PageControl->addTab(business, "Business");

  auto* personal = new QWidget;
  auto* p = new QGridLayout(personal);
  auto* pl = new QFormLayout;
  // Editable pages get a combo box and read-only pages get a text box; ShowProfile fills only
  // GenderEdit, so the combo is not set here.
  if (editable) {
    GenderComboBox = new QComboBox;
    GenderComboBox->addItems({"", "Male", "Female"});
    pl->addRow("Gender:", GenderComboBox);
  } else {
    GenderEdit = Box(false, 0);
    pl->addRow("Gender:", GenderEdit);
  }
  BirthDayEdit = Box(editable, 2);
  BirthMonthEdit = Box(editable, 2);
  BirthYearEdit = Box(editable, 4);
  BirthDayEdit->setFixedWidth(36);
  BirthMonthEdit->setFixedWidth(36);
  BirthYearEdit->setFixedWidth(56);
  auto* birth = new QWidget;
  auto* birthRow = new QHBoxLayout(birth);
  birthRow->setContentsMargins(0, 0, 0, 0);
  birthRow->addWidget(BirthDayEdit);
  birthRow->addWidget(new QLabel("/"));
  birthRow->addWidget(BirthMonthEdit);
  birthRow->addWidget(new QLabel("/"));
  birthRow->addWidget(BirthYearEdit);
  birthRow->addStretch();
  pl->addRow("Date of birth:", birth);
  PAdrMemo = Memo(editable, 58);
  pl->addRow("Address:", PAdrMemo);
  PlaceRows(p, pl, editable, PCityEdit, PStateEdit, PPhoneEdit, PFaxEdit, PMobileEdit);
  WebPageRow(p, "Personal Web Page:", PWebEdit = Box(editable, 255), PWebGoButton);
  PageControl->addTab(personal, "Personal");

  auto* notes = new QWidget;
  auto* n = new QVBoxLayout(notes);
  NotesMemo = new QPlainTextEdit(editable ? QString() : QString(msgNotAvailable));
  NotesMemo->setReadOnly(!editable);
  n->addWidget(NotesMemo);
  PageControl->addTab(notes, "Notes");

  // Typing limits apply only to editable pages; read-only memos are filled by code and are not
  // cut.
  if (editable) {
    LimitMemo(BAdrMemo, 60);
    LimitMemo(PAdrMemo, 60);
    LimitMemo(NotesMemo, 1024);
  }
}

void TProfilePages::ShowProfile(const TUserProfile& profile) {
  const TProfileFields& d = profile.Profile;
  SetText(FirstEdit, d.FirstName);
  SetText(LastEdit, d.LastName);
  SetText(DepartmentEdit, profile.Department);
  SetText(EMailEdit, d.Email);
  // GenderEdit exists only in read-only pages, so it is checked before use.
  if (GenderEdit) GenderEdit->setText(QString::fromStdString(GenderDisplayText(d.Gender)));
  SetText(BirthDayEdit, d.BirthDay);
  SetText(BirthMonthEdit, d.BirthMonth);
  SetText(BirthYearEdit, d.BirthYear);
  SetText(BAdrMemo, d.BusinessAddress);
  SetText(BCityEdit, d.BusinessCity);
  SetText(BStateEdit, d.BusinessState);
  SetText(BCompanyEdit, d.BusinessCompany);
  SetText(BTitleEdit, d.BusinessTitle);
  SetText(BPhoneEdit, d.BusinessPhone);
  SetText(BFaxEdit, d.BusinessFax);
  SetText(BMobileEdit, d.BusinessMobile);
  SetText(BWebEdit, d.BusinessWeb);
  SetText(PAdrMemo, d.PersonalAddress);
  SetText(PCityEdit, d.PersonalCity);
  SetText(PStateEdit, d.PersonalState);
  SetText(PPhoneEdit, d.PersonalPhone);
  SetText(PFaxEdit, d.PersonalFax);
  SetText(PMobileEdit, d.PersonalMobile);
  SetText(PWebEdit, d.PersonalWeb);
  SetText(NotesMemo, d.Notes);
}

void TProfilePages::ShowPicture(const QImage& image) {
  // The picture is scaled to fit inside PictureSize with its aspect ratio kept, so it can come out
  // narrower or shorter than the label.
  imgPicture->setPixmap(QPixmap::fromImage(image.scaled(PictureSize, PictureSize, Qt::KeepAspectRatio,
                                                        Qt::SmoothTransformation)));
}

TfrmUserProfile::TfrmUserProfile(const std::string& userName, QWidget* parent)
    : QWidget(parent, Qt::Window), UserName(userName) {
  // The window deletes itself when closed, so FindUserProfileWindow finds only windows that are
  // still open and the next request builds a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString("Profile for " + DisplayName(userName, true)));
  resize(520, 330);
  lblUserName = new QLabel(QString::fromStdString(userName));
  QFont bold = lblUserName->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 2);
  lblUserName->setFont(bold);
  Pages.Build(this, false);
  UpdatingLabel = new QLabel("Updating. Please wait...");
  UpdatingLabel->setVisible(false);
  btnUpdate = new QPushButton("Update");
  btnClose = new QPushButton("Close");
  btnClose->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(UpdatingLabel);
  buttons->addStretch();
  buttons->addWidget(btnUpdate);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblUserName);
  layout->addWidget(Pages.PageControl, 1);
  layout->addLayout(buttons);
  connect(btnUpdate, &QPushButton::clicked, this, &TfrmUserProfile::btnUpdateClick);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

TfrmUserProfile* FindUserProfileWindow(const std::string& userName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* p = qobject_cast<TfrmUserProfile*>(w);
    if (p && SameUserName(p->UserName, userName)) return p;
  }
  return nullptr;
}

void TfrmUserProfile::SetUpdating(bool updating) {
  UpdatingLabel->setVisible(updating);
  btnUpdate->setEnabled(!updating);
}

void TfrmUserProfile::ShowProfileData(const TUserProfile& profile) {
  lblUserName->setText(QString::fromStdString(profile.UserName));
  Pages.ShowProfile(profile);
  // When the profile data arrives, the updating state ends and Update is enabled again.
  SetUpdating(false);
}

void TfrmUserProfile::btnUpdateClick() {
  SetUpdating(true);
  // The request uses the label's text, which ShowProfileData replaces with the profile's user
  // name. When the send fails, the user gets a warning and the buttons are freed again.
  if (!SessionSend(Build(TGetUserProfileRequest{lblUserName->text().toStdString()}))) {
    ShowWarning(this, msgNotConnected);
    SetUpdating(false);
  }
}

void TfrmUserProfile::LoadContactPicture() {
  std::optional<TContactRecord> contact;
  // The search runs from the back of the list, so the last record that matches the user wins.
  for (auto it = ContactList.rbegin(); it != ContactList.rend(); ++it)
    if (SameUserName(it->UserName, UserName)) {
      contact = *it;
      break;
    }
  QImage picture;
  if (contact && contact->Picture) picture = DecodePicture(*contact->Picture);
  if (picture.isNull()) {
    Pages.ShowPicture(NoPicture(PictureSize).toImage());
    // The placeholder stays on screen; the picture is requested only when a contact record exists
    // and does not mark the contact as having no picture. The ntPictureChanged notification then
    // reloads it.
    if (contact && !contact->NoPicture) SessionSend(Build(TGetPictureRequest{UserName}));
  } else {
    Pages.ShowPicture(picture);
  }
}

void TfrmUserProfile::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only shows triggered by the program load the picture; spontaneous ones, such as restoring from
  // the window system, do not.
  if (!e->spontaneous()) LoadContactPicture();
}

bool TfrmUserProfile::event(QEvent* e) {
  if (e->type() == WM_FORM_NOTIFY) {
    auto* m = static_cast<TWindowMessage*>(e);
    if (m->WParam == ntPictureChanged && FormNotifyUserName(m) && SameUserName(*FormNotifyUserName(m), UserName))
      LoadContactPicture();
    // Every WM_FORM_NOTIFY event is consumed here, including those about other users or other
    // notifications.
    return true;
  }
  return QWidget::event(e);
}

void ShowUserProfile(const std::string& userName) {
  // For the current user no window is opened, but the request below is still sent.
  if (!SameUserName(userName, CurrentUser().UserName)) {
    if (TfrmUserProfile* open = FindUserProfileWindow(userName)) {
      RestoreWindow(open);
      // An open window is only restored; no new request is sent for it.
      return;
    }
    auto* window = new TfrmUserProfile(userName);
    // A new window starts in the updating state, which ShowProfileData ends.
    window->SetUpdating(true);
    window->show();
  }
  if (!SessionSend(Build(TGetUserProfileRequest{userName})))
    ShowWarning(QApplication::activeWindow(), msgNotConnected);
}
