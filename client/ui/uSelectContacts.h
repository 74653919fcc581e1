// TfrmSelectContacts: picks receivers among the departments, groups and contacts; checking a
// group checks its members. The caller reads ReceiverList() after OK.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QTreeWidget;

class TfrmSelectContacts : public QDialog {
  Q_OBJECT
 public:
  // Receivers: the receiver list the caller has, used as pre-selection.
  explicit TfrmSelectContacts(const std::string& receivers, QWidget* parent = nullptr);

  QTabWidget* PageControl = nullptr;
  QListWidget *lvDepartments = nullptr, *lvGroups = nullptr;
  QTreeWidget* lvContacts = nullptr;
  std::string Receivers;

  std::vector<std::string> CheckedDepartments() const;
  std::vector<std::string> CheckedContacts() const;
  // The checked departments as "<name>*;", then the checked contacts as "<name>;".
  std::string ReceiverList() const;

 private:
  void lvGroupsChange(QListWidgetItem* item);
};
