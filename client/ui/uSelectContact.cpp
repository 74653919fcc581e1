/*
 * Builds a modal contact picker: a sorted list of the user's contacts and, when asked, a second
 * page for typing any user name. The constructor copies and sorts ContactList, marks the row whose
 * name equals the incoming SelectedUser, and wires OK, double-click, Cancel and tab changes.
 * btnOkClick reads whichever page is current, checks it, writes SelectedUser and accepts; the
 * caller reads SelectedUser only after the dialog returns Accepted.
 */
#include "client/ui/uSelectContact.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "client/core/uContactLists.h"
#include "client/core/uDialogRules.h"
#include "client/ui/uDialogKit.h"
#include "client/ui/uStatusDialogs.h"

TfrmSelectContact::TfrmSelectContact(bool showOtherContactPage, const std::string& selectedUser, QWidget* parent)
    : QDialog(parent), SelectedUser(selectedUser) {
  setWindowTitle("Select Contact");
  resize(340, 360);
  pcContact = new QTabWidget;
  lvContacts = new QTreeWidget;
  lvContacts->setColumnCount(2);
  lvContacts->setHeaderHidden(true);
  lvContacts->setRootIsDecorated(false);
  lvContacts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvContacts->setColumnWidth(0, 130);
  // A copy is sorted so the shared ContactList keeps its own order; stable_sort keeps names that
  // compare equal under CompareFolded in their list order.
  std::vector<TContactRecord> contacts = ContactList;
  std::stable_sort(contacts.begin(), contacts.end(),
                   [](const auto& a, const auto& b) { return CompareFolded(a.UserName, b.UserName) < 0; });
  for (const auto& c : contacts) {
    auto* item = new QTreeWidgetItem(lvContacts);
    item->setText(0, QString::fromStdString(c.UserName));
    item->setText(1, QString::fromStdString(c.FirstName + " " + c.LastName));
    item->setIcon(0, StatusIcon(c.Status));
    // Compared with ==, so only an exact spelling selects the row; with no match nothing is
    // selected and OK asks for a choice.
    if (c.UserName == SelectedUser) {
      lvContacts->setCurrentItem(item);
      item->setSelected(true);
    }
  }
  pcContact->addTab(lvContacts, "My Contacts");
  tsOtherContact = new QWidget;
  auto* other = new QVBoxLayout(tsOtherContact);
  auto* hint = new QLabel(
      "Please enter the User Name of the contact you want to take action, and then click OK button.");
  hint->setWordWrap(true);
  other->addWidget(hint);
  other->addWidget(new QLabel("User Name:"));
  edtUserName = new QLineEdit;
  TKeyFilter::Install(edtUserName, AcceptsUserNameKey);
  other->addWidget(edtUserName);
  other->addStretch();
  // Without this page currentWidget() never returns tsOtherContact, so btnOkClick always reads the
  // list.
  if (showOtherContactPage) pcContact->addTab(tsOtherContact, "Other Contact");

  auto* buttons = ButtonRow(btnOk, "OK", btnCancel, "Cancel");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pcContact, 1);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &TfrmSelectContact::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Double-click runs the same checks as OK instead of accepting directly.
  connect(lvContacts, &QTreeWidget::itemDoubleClicked, this, &TfrmSelectContact::btnOkClick);
  // Moves focus into the name box when its page is shown, so typing lands there at once.
  connect(pcContact, &QTabWidget::currentChanged, this, [this] {
    if (pcContact->currentWidget() == tsOtherContact) edtUserName->setFocus();
  });
}

void TfrmSelectContact::btnOkClick() {
  if (pcContact->currentWidget() == tsOtherContact) {
    // CheckUserName gives an empty string for an acceptable name and the warning text otherwise;
    // on a warning the dialog stays open, focus returns to the box and SelectedUser keeps its
    // earlier value.
    if (auto warning = CheckUserName(edtUserName->text().toStdString()); !warning.empty()) {
      ShowWarning(this, warning);
      edtUserName->setFocus();
      return;
    }
    SelectedUser = edtUserName->text().toStdString();
  } else {
    QTreeWidgetItem* item = lvContacts->currentItem();
    // A row must be both current and selected; with neither, or with the current row deselected,
    // the dialog warns and stays open.
    if (!item || !item->isSelected()) {
      ShowWarning(this, msgSelectContact);
      return;
    }
    // Column 0 holds the user name; column 1 holds only the display name.
    SelectedUser = item->text(0).toStdString();
  }
  accept();
}
