// TfrmReminder: the user's pending reminders. It lives as long as the client and has its own
// taskbar button; Exit and closing hide it. The list changes only with the server's answers:
// Add and Delete send requests, "addreminder" and "deletereminder" change the rows.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "common/uHelper.h"

class QAction;
class QLabel;
class QTreeView;
class TReminderListModel;

class TfrmReminder : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmReminder(QWidget* parent = nullptr);

  QAction *TBXItem1 = nullptr, *TBXItem2 = nullptr, *TBXItem3 = nullptr;  // Add, Delete, Exit
  QTreeView* lvReminder = nullptr;
  TReminderListModel* Reminders = nullptr;
  QLabel* sbarReminder = nullptr;

  // "addreminder": one row at the end.
  void AddReminderItem(int32_t id, TDateTime dateTime, const std::string& text);
  // "deletereminder": every row with the id goes.
  void DeleteReminderItem(int32_t id);
  // The id of the selected row, or none.
  std::optional<int32_t> SelectedId() const;

  // Add: the dialog, then the request (the not-connected warning when it cannot be sent).
  void TBItem1Click();
  // Delete: the selected reminder, after a confirmation.
  void TBItem2Click();
  // Exit: hides the window.
  void TBItem3Click();

 protected:
  bool event(QEvent* e) override;
};

// The reminder window that lives as long as the client (made by CreateSessionWindows).
extern TfrmReminder* frmReminder;

// "addreminder" and "deletereminder" change the reminder window's list, "reminder" opens an
// alert.
class TServerDispatcher;
void RegisterReminders(TServerDispatcher& dispatcher);
// The Reminder command: the window shown, restored from minimised.
void ShowReminders();
