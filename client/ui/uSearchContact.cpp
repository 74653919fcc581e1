/*
 * Builds the contact search window: six criteria boxes, a Search button that also cancels, a
 * result list with check boxes, and menus for adding contacts and viewing a profile. Its state
 * comes from SearchViewFor views: Reset at construction and on every close, and Started, Cancelled
 * and Finished from server messages that RegisterSearch routes to the global frmSearchContact.
 * tag_, taken from the current view, decides whether the button sends a search or CANCELSEARCH.
 * Each result message adds one row.
 */
#include "client/ui/uSearchContact.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uDispatch.h"
#include "client/core/uXML.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uStatusDialogs.h"
#include "client/ui/uUserProfile.h"

// While this is null, the server's search messages are dropped.
TfrmSearchContact* frmSearchContact = nullptr;

TfrmSearchContact::TfrmSearchContact(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("Search Contact");
  setMinimumSize(584, 328);
  resize(640, 400);

  auto* group = new QGroupBox(" Search with ");
  auto* grid = new QGridLayout(group);
  // Each box puts its label in grid column col*2 and its edit in col*2+1; for example, Job Title
  // at (0, 1) gets columns 2 and 3.
  auto box = [&](const char* label, int row, int col) {
    auto* edit = new QLineEdit;
    TKeyFilter::Install(edit, AcceptsNameKey);
    grid->addWidget(new QLabel(label), row, col * 2);
    grid->addWidget(edit, row, col * 2 + 1);
    return edit;
  };
  edtUserName = box("User Name:", 0, 0);
  edtFirstName = box("First Name:", 1, 0);
  edtLastName = box("Last Name:", 2, 0);
  edtJobTitle = box("Job Title:", 0, 1);
  edtDepartment = box("Department:", 1, 1);
  edtEMail = box("E-Mail:", 2, 1);
  // Only the two edit columns stretch, so the labels keep their natural width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  btnSearch = new QPushButton("Search");
  btnSearch->setDefault(true);
  btnSearch->setMinimumWidth(90);
  auto* searchColumn = new QVBoxLayout;
  searchColumn->addStretch();
  searchColumn->addWidget(btnSearch);
  // The Search button sits in column 4 across all three rows, pushed to the bottom by the stretch.
  grid->addLayout(searchColumn, 0, 4, 3, 1);

  lvSearchResults = new QTreeWidget;
  lvSearchResults->setColumnCount(6);
  lvSearchResults->setHeaderLabels({"User Name", "First Name", "Last Name", "Department", "Job Title", "E-Mail"});
  lvSearchResults->setRootIsDecorated(false);
  lvSearchResults->setSortingEnabled(false);
  lvSearchResults->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSearchResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSearchResults->setContextMenuPolicy(Qt::CustomContextMenu);
  lvSearchResults->setColumnWidth(0, 120);

  // pmOptions is the right-click menu for a row; pmAddOptions drops below the Add button when some
  // rows are checked.
  pmOptions = new QMenu(this);
  auto* miAddToContactList = pmOptions->addAction("Add to Contact List");
  pmOptions->addSeparator();
  auto* miViewProfile = pmOptions->addAction("View Profile...");
  pmAddOptions = new QMenu(this);
  auto* miSelectedUser = pmAddOptions->addAction("Selected User");
  pmAddOptions->addSeparator();
  auto* miCheckedUsers = pmAddOptions->addAction("Checked User(s)");

  btnAddContact = new QPushButton("Add to Contact List");
  btnViewProfile = new QPushButton("View Profile...");
  btnClose = new QPushButton("Close");
  for (QPushButton* b : {btnAddContact, btnViewProfile, btnClose}) b->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnAddContact);
  buttons->addWidget(btnViewProfile);
  buttons->addStretch();
  buttons->addWidget(btnClose);

  StatusBar = new QStatusBar;
  StatusBar->setSizeGripEnabled(true);
  StatusPanel0 = new QLabel;
  StatusPanel1 = new QLabel;
  StatusPanel0->setMinimumWidth(160);
  StatusBar->addWidget(StatusPanel0);
  StatusBar->addWidget(StatusPanel1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 0);
  layout->addWidget(group);
  layout->addWidget(lvSearchResults, 1);
  layout->addLayout(buttons);
  layout->addWidget(StatusBar);

  connect(btnSearch, &QPushButton::clicked, this, &TfrmSearchContact::btnSearchClick);
  // Enter in any box acts like the button, which means it cancels while a search is running.
  for (QLineEdit* e : Boxes()) connect(e, &QLineEdit::returnPressed, this, &TfrmSearchContact::btnSearchClick);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  connect(miAddToContactList, &QAction::triggered, this, &TfrmSearchContact::miAddToContactListClick);
  connect(miSelectedUser, &QAction::triggered, this, &TfrmSearchContact::miAddToContactListClick);
  connect(miCheckedUsers, &QAction::triggered, this, &TfrmSearchContact::miCheckedUsersClick);
  connect(miViewProfile, &QAction::triggered, this, &TfrmSearchContact::miViewProfileClick);
  connect(btnViewProfile, &QPushButton::clicked, this, &TfrmSearchContact::miViewProfileClick);
  connect(btnAddContact, &QPushButton::clicked, this, &TfrmSearchContact::btnAddContactClick);
  // The menu opens only over a row, at the click point in global coordinates.
  connect(lvSearchResults, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (lvSearchResults->itemAt(pos)) pmOptions->popup(lvSearchResults->viewport()->mapToGlobal(pos));
  });
  ApplySearchView(SearchViewFor(TSearchEvent::Reset));
}

// The order is fixed, and btnSearchClick reads the texts by these positions; department comes
// before job title here, unlike on screen.
std::vector<QLineEdit*> TfrmSearchContact::Boxes() const {
  return {edtUserName, edtFirstName, edtLastName, edtDepartment, edtJobTitle, edtEMail};
}

void TfrmSearchContact::ApplySearchView(const TSearchView& view) {
  tag_ = view.Tag;
  btnSearch->setText(QString::fromStdString(view.ButtonCaption));
  StatusPanel0->setText(QString::fromStdString(view.StateText));
  StatusPanel1->setText(QString::fromStdString(view.ResultText));
  // The rows are cleared only when the view asks for it.
  if (view.ClearResults) lvSearchResults->clear();
}

void TfrmSearchContact::AddResult(const TSearchResult& r) {
  auto* item = new QTreeWidgetItem(lvSearchResults);
  const std::string texts[] = {r.UserName, r.FirstName, r.LastName, r.Department, r.JobTitle, r.EMail};
  // The six texts fill the six columns in header order.
  for (int i = 0; i < 6; ++i) item->setText(i, QString::fromStdString(texts[i]));
  item->setIcon(0, StatusIcon(StatusFromText(r.Status)));
  // Every row starts unchecked; CheckedUserNames reads this check box in column 0.
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, Qt::Unchecked);
}

void TfrmSearchContact::Reset() {
  for (QLineEdit* e : Boxes()) e->clear();
  ApplySearchView(SearchViewFor(TSearchEvent::Reset));
  edtUserName->setFocus();
}

// Every close resets the window, so the next opening starts with empty boxes.
void TfrmSearchContact::closeEvent(QCloseEvent* e) {
  Reset();
  QWidget::closeEvent(e);
}

void TfrmSearchContact::btnSearchClick() {
  // A tag_ of 1 makes the button cancel; the send result is not checked.
  if (tag_ == 1) {
    SessionSend(MakeXMLElement("CANCELSEARCH", ""));
    return;
  }
  std::vector<std::string> texts;
  for (QLineEdit* e : Boxes()) texts.push_back(e->text().toStdString());
  // The check sees the raw texts, and trimming happens only when the request is built.
  if (auto warning = CheckSearchCondition(texts); !warning.empty()) {
    ShowWarning(this, warning);
    edtUserName->setFocus();
    return;
  }
  // Boxes() order: user, first, last, department, job title, e-mail.
  if (!SessionSend(Build(TSearchRequest{TrimText(texts[0]), TrimText(texts[1]), TrimText(texts[2]), TrimText(texts[3]),
                                        TrimText(texts[4]), TrimText(texts[5])})))
    ShowWarning(this, msgNotConnected);
}

void TfrmSearchContact::miAddToContactListClick() {
  QTreeWidgetItem* item = lvSearchResults->currentItem();
  // A current item that is not also selected counts as no selection.
  if (!item || !item->isSelected()) {
    ShowWarning(this, msgSelectContactToAdd);
    return;
  }
  // The user name comes from column 0; a failed send is not reported.
  SessionSend(Build(TAddContactRequest{item->text(0).toStdString()}));
}

std::vector<std::string> TfrmSearchContact::CheckedUserNames() const {
  std::vector<std::string> names;
  // Only top-level rows are scanned, in list order.
  for (int i = 0; i < lvSearchResults->topLevelItemCount(); ++i)
    if (lvSearchResults->topLevelItem(i)->checkState(0) == Qt::Checked)
      names.push_back(lvSearchResults->topLevelItem(i)->text(0).toStdString());
  return names;
}

void TfrmSearchContact::miCheckedUsersClick() {
  const auto names = CheckedUserNames();
  // All checked names go in one request; with none checked nothing is sent.
  if (!names.empty()) SessionSend(Build(TAddContactRequest{CheckedUsersText(names)}));
}

void TfrmSearchContact::btnAddContactClick() {
  // With nothing checked, the button acts as Add Selected; otherwise the menu opens just below the
  // button's lower-left corner.
  if (CheckedUserNames().empty()) {
    miAddToContactListClick();
    return;
  }
  pmAddOptions->popup(btnAddContact->mapToGlobal(QPoint(0, btnAddContact->height())));
}

void TfrmSearchContact::miViewProfileClick() {
  QTreeWidgetItem* item = lvSearchResults->currentItem();
  if (!item || !item->isSelected()) {
    ShowWarning(this, msgSelectContactToViewProfile);
    return;
  }
  ShowUserProfile(item->text(0).toStdString());
}

// ---- Server messages ----

void RegisterSearch(TServerDispatcher& d) {
  // Start and cancel carry no payload and are matched by root name only.
  d.Register(std::string(TStartSearch::Root), [] { SearchStarted(); });
  d.On<TSearchResult>([](TSearchResult& m) { AddSearchResult(m); });
  d.Register(std::string(TCancelSearch::Root), [] { SearchCancelled(); });
  d.On<TFinishSearch>([](TFinishSearch& m) { SearchFinished(m); });
}

void SearchStarted() {
  if (frmSearchContact) frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Started));
}

void AddSearchResult(const TSearchResult& m) {
  if (frmSearchContact) frmSearchContact->AddResult(m);
}

void SearchCancelled() {
  if (frmSearchContact) frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Cancelled));
}

void SearchFinished(const TFinishSearch& m) {
  // The result count from the finish message goes into the Finished view's text.
  if (frmSearchContact) frmSearchContact->ApplySearchView(SearchViewFor(TSearchEvent::Finished, m.Count));
}
