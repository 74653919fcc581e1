// The user's pending reminders as the reminder window lists them, and what the add dialog and
// the alert make of dates and texts. The list mirrors only what the server confirmed: rows come
// with its "addreminder" messages, in the order they arrived, and go with its "deletereminder".
#pragma once

#include <QAbstractTableModel>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "common/uHelper.h"
#include "common/uProtocol.h"

struct TReminderItem {
  int32_t ID = 0;
  TDateTime DateTime = 0;
  std::string Text;
};

// Columns "Date" (the user's short date), "Time" ("hh:mm") and "Message" (the text on one
// line; the whole text as the tool tip). Qt::UserRole holds the id.
class TReminderListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Columns { colDate, colTime, colMessage, colCount };

  explicit TReminderListModel(QObject* parent = nullptr, QLocale locale = QLocale::system());

  // Appends one row; a second row with an id already listed is kept as well.
  void AddReminderItem(int32_t id, TDateTime dateTime, const std::string& text);
  // Removes every row carrying Id (from the last to the first); how many went.
  int DeleteReminderItem(int32_t id);
  // The session ended: no rows.
  void Clear();

  int Count() const { return static_cast<int>(items_.size()); }
  const TReminderItem& At(int row) const { return items_.at(static_cast<size_t>(row)); }
  // "%d reminder(s)." with the number of rows.
  QString StatusText() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<TReminderItem> items_;
  QLocale locale_;
};

// ---- The add dialog ----

// The date of Date with the time of day of Time.
TDateTime ReminderMoment(TDateTime date, TDateTime time);
// The memo's text as the request carries it: every line ended by CR LF ("" stays "").
std::string ReminderRequestText(const QString& memoText);
// The request for the dialog's date, time and memo text; nothing is checked (an empty text or
// a moment in the past is sent as it stands).
TAddReminderRequest AddReminderRequestOf(TDateTime date, TDateTime time, const QString& memoText);

// ---- The alert ----

// The due moment as the alert shows it: the short date, then the long time (without the time
// zone), the time left out at midnight.
QString ReminderDueText(TDateTime dateTime, const QLocale& locale = QLocale::system());
// The text as the alert's memo shows it: line breaks of any kind as lines, the closing break
// of the last line dropped.
QString ReminderAlertText(const std::string& text);
