/*
 * Builds a modal receiver picker: two tabs of checkable departments and groups above a checkable
 * contact list, each sorted by CompareFolded. The incoming receiver string is split once and used
 * to pre-check departments and contacts; groups always start unchecked. Checking or unchecking a
 * group pushes that state onto every contact row whose record carries the group's ID. After OK the
 * caller reads ReceiverList(), which turns the checked departments and contacts, in their
 * displayed order, into one string.
 */
#include "client/ui/uSelectContacts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "client/core/uContactLists.h"
#include "client/core/uDialogRules.h"
#include "client/ui/uStatusDialogs.h"

namespace {

// Takes the vector by value and sorts that copy, so the global lists are never reordered; the
// stable sort keeps entries with equal keys in their original order.
template <class T, class Key>
std::vector<T> SortedByFolded(std::vector<T> items, Key key) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return CompareFolded(key(a), key(b)) < 0; });
  return items;
}

QListWidget* MakeCheckList() {
  auto* list = new QListWidget;
  // Single selection governs only the highlight; check boxes are independent, so any number of
  // items can be checked.
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return list;
}

}  // namespace

TfrmSelectContacts::TfrmSelectContacts(const std::string& receivers, QWidget* parent)
    : QDialog(parent), Receivers(receivers) {
  setWindowTitle("Select Contacts");
  resize(312, 380);
  const std::vector<std::string> preselected = SplitReceivers(Receivers);

  PageControl = new QTabWidget;
  lvDepartments = MakeCheckList();
  lvGroups = MakeCheckList();
  PageControl->addTab(lvDepartments, "Departmens");
  PageControl->addTab(lvGroups, "Groups");

  for (const auto& d : SortedByFolded(DepartmentList, [](const TDepartmentRecord& r) { return r.Name; })) {
    auto* item = new QListWidgetItem(QString::fromStdString(d.Name), lvDepartments);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    // IsDepartmentPreselected decides from the receiver entries split above.
    item->setCheckState(IsDepartmentPreselected(preselected, d.Name) ? Qt::Checked : Qt::Unchecked);
  }
  for (const auto& g : SortedByFolded(GroupList, [](const TGroupRecord& r) { return r.Name; })) {
    auto* item = new QListWidgetItem(QString::fromStdString(g.Name), lvGroups);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    // The group's ID rides in UserRole so lvGroupsChange can find its members by ID rather than by
    // name.
    item->setData(Qt::UserRole, g.GroupID);
  }

  lvContacts = new QTreeWidget;
  lvContacts->setColumnCount(2);
  lvContacts->setHeaderHidden(true);
  lvContacts->setRootIsDecorated(false);
  lvContacts->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvContacts->setColumnWidth(0, 120);
  for (const auto& c : SortedByFolded(ContactList, [](const TContactRecord& r) { return r.UserName; })) {
    auto* item = new QTreeWidgetItem(lvContacts);
    item->setText(0, QString::fromStdString(c.UserName));
    item->setText(1, QString::fromStdString(c.FirstName + " " + c.LastName));
    item->setIcon(0, StatusIcon(c.Status));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    // IsUserPreselected decides from the same split receivers as the departments.
    item->setCheckState(0, IsUserPreselected(preselected, c.UserName) ? Qt::Checked : Qt::Unchecked);
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 2);
  auto* contacts = new QLabel("Contacts");
  QFont bold = contacts->font();
  bold.setBold(true);
  contacts->setFont(bold);
  layout->addWidget(contacts);
  layout->addWidget(lvContacts, 3);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Connected only after the lists are filled, so the initial setCheckState calls do not fire
  // lvGroupsChange; from here on every check change on a group row cascades to its members.
  connect(lvGroups, &QListWidget::itemChanged, this, &TfrmSelectContacts::lvGroupsChange);
}

void TfrmSelectContacts::lvGroupsChange(QListWidgetItem* item) {
  // Example: checking group 7 walks ContactList and, for each record with GroupID 7, sets the row
  // with that exact user name to Checked; unchecking clears those rows the same way, including
  // ones the user had checked by hand. Rows outside the group are untouched.
  const int32_t groupId = item->data(Qt::UserRole).toInt();
  const Qt::CheckState state = item->checkState();
  for (const auto& c : ContactList) {
    if (c.GroupID != groupId) continue;
    // A linear scan of the rows for each member; every row whose name matches is set.
    for (int i = 0; i < lvContacts->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = lvContacts->topLevelItem(i);
      if (row->text(0).toStdString() == c.UserName) row->setCheckState(0, state);
    }
  }
}

std::vector<std::string> TfrmSelectContacts::CheckedDepartments() const {
  std::vector<std::string> names;
  // Results follow display order, which is the sorted order built in the constructor.
  for (int i = 0; i < lvDepartments->count(); ++i)
    if (lvDepartments->item(i)->checkState() == Qt::Checked) names.push_back(lvDepartments->item(i)->text().toStdString());
  return names;
}

std::vector<std::string> TfrmSelectContacts::CheckedContacts() const {
  std::vector<std::string> names;
  for (int i = 0; i < lvContacts->topLevelItemCount(); ++i)
    if (lvContacts->topLevelItem(i)->checkState(0) == Qt::Checked)
      names.push_back(lvContacts->topLevelItem(i)->text(0).toStdString());
  return names;
}

std::string TfrmSelectContacts::ReceiverList() const {
  // Reads the check states at each call, so the result reflects the dialog as the user left it,
  // group cascades included.
  return MakeReceiverList(CheckedDepartments(), CheckedContacts());
}
