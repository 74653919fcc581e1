/*
 * The reminder window's table model keeps its rows in a vector in arrival order and reports each
 * insert, removal and reset to attached views through Qt's begin/end calls. data() turns a row
 * into the date, time and one-line message columns, the id and the tool tip. The free functions
 * build the add dialog's request (the dialog's date with its time, the memo as CR LF lines) and
 * the alert's due and memo texts.
 */
#include "client/core/uReminderList.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include "client/core/uConstants.h"

namespace {

// Rebuilds the decoded parts as a QDateTime with no time-zone conversion; milliseconds are
// dropped.
QDateTime ToQDateTime(TDateTime t) {
  const TDateTimeParts p = DecodeDateTime(t);
  return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second));
}

QString OneLine(const std::string& text) {
  QString line = QString::fromStdString(text);
  // Each run of CR and LF, however long, becomes one space: "a\r\n\r\nb" gives "a b".
  line.replace(QRegularExpression("[\r\n]+"), " ");
  return line.trimmed();
}

}  // namespace

TReminderListModel::TReminderListModel(QObject* parent, QLocale locale)
    : QAbstractTableModel(parent), locale_(std::move(locale)) {}

void TReminderListModel::AddReminderItem(int32_t id, TDateTime dateTime, const std::string& text) {
  // The new row's index is the old count, so views add it at the bottom.
  const int row = Count();
  beginInsertRows({}, row, row);
  items_.push_back({id, dateTime, text});
  endInsertRows();
}

int TReminderListModel::DeleteReminderItem(int32_t id) {
  int removed = 0;
  // Walking from the last row down keeps the indexes of rows not yet visited valid after each
  // erase; each removal gets its own begin/end pair so views stay in step.
  for (int row = Count() - 1; row >= 0; --row) {
    if (items_[static_cast<size_t>(row)].ID != id) continue;
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
    ++removed;
  }
  return removed;
}

void TReminderListModel::Clear() {
  beginResetModel();
  items_.clear();
  endResetModel();
}

// Every "%d" in the message becomes the row count, so three rows give "3 reminder(s).".
QString TReminderListModel::StatusText() const { return QString(msgReminderCount).replace("%d", QString::number(Count())); }

int TReminderListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int TReminderListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TReminderListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const TReminderItem& item = At(index.row());
  if (role == Qt::UserRole) return item.ID;
  if (role == Qt::ToolTipRole) return QString::fromStdString(item.Text).trimmed();
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case colDate:
      return locale_.toString(ToQDateTime(item.DateTime).date(), QLocale::ShortFormat);
    case colTime:
      return ToQDateTime(item.DateTime).time().toString("HH:mm");
    case colMessage:
      return OneLine(item.Text);
  }
  return {};
}

QVariant TReminderListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case colDate:
      return QStringLiteral("Date");
    case colTime:
      return QStringLiteral("Time");
    case colMessage:
      return QStringLiteral("Message");
  }
  return {};
}

// ---- The add dialog ----

TDateTime ReminderMoment(TDateTime date, TDateTime time) {
  const TDateTimeParts d = DecodeDateTime(date), t = DecodeDateTime(time);
  // Year, month and day come from date; hour through millisecond come from time.
  return EncodeDateTime(d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second, t.Millisecond);
}

std::string ReminderRequestText(const QString& memoText) {
  if (memoText.isEmpty()) return {};
  QString text = memoText;
  // CR LF pairs go first, so a lone CR left afterwards becomes one LF and not two: "a\r\nb\rc"
  // ends as "a\r\nb\r\nc\r\n".
  text.replace("\r\n", "\n").replace('\r', '\n');
  // A final line break ends the last line; it does not start another.
  if (text.endsWith('\n')) text.chop(1);
  std::string out;
  for (const QString& line : text.split('\n')) out += line.toStdString() + "\r\n";
  return out;
}

TAddReminderRequest AddReminderRequestOf(TDateTime date, TDateTime time, const QString& memoText) {
  return {ReminderMoment(date, time), ReminderRequestText(memoText)};
}

// ---- The alert ----

QString ReminderDueText(TDateTime dateTime, const QLocale& locale) {
  const QDateTime moment = ToQDateTime(dateTime);
  QString text = locale.toString(moment.date(), QLocale::ShortFormat);
  // A moment of exactly midnight shows as the date alone.
  if (moment.time() == QTime(0, 0)) return text;
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  // Removes the time-zone field (a word of "t" letters) and the spaces around it from the locale's
  // long time format.
  timeFormat.remove(QRegularExpression("\\s*\\bt+\\b\\s*"));
  return text + " " + locale.toString(moment.time(), timeFormat.trimmed());
}

QString ReminderAlertText(const std::string& text) {
  QString out = QString::fromStdString(text);
  out.replace("\r\n", "\n").replace('\r', '\n');
  // Only one closing break goes, so "x\n\n" keeps an empty last line.
  if (out.endsWith('\n')) out.chop(1);
  return out;
}
