// The reminder list as the reminder window shows it, and what the add dialog and the alert make
// of dates and texts.
#include "client/core/uReminderList.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// US English, so dates read month/day/two-digit year, e.g. 12/31/25, and the due text ends in AM
// or PM.
const QLocale kUS(QLocale::English, QLocale::UnitedStates);

// Flattens each row to "id|Date|Time|Message", with the id taken from Qt::UserRole of column 0,
// e.g. "9|3/1/26|14:30|Later", so one vector compare checks both order and contents.
std::vector<std::string> Rows(const TReminderListModel& m) {
  std::vector<std::string> rows;
  for (int r = 0; r < m.rowCount(); ++r) {
    std::string row = std::to_string(m.data(m.index(r, 0), Qt::UserRole).toInt());
    for (int c = 0; c < m.columnCount(); ++c) row += "|" + m.data(m.index(r, c)).toString().toStdString();
    rows.push_back(row);
  }
  return rows;
}

class ReminderList : public ::testing::Test {
 protected:
  TReminderListModel model_{nullptr, kUS};
  // Checks the model's indexes, row counts and change signals after every change; with Fatal, a
  // broken rule aborts the test.
  QAbstractItemModelTester tester_{&model_, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ReminderList, RowsStandInArrivalOrderAndDeleteTakesEveryRowOfTheId) {
  EXPECT_EQ(model_.StatusText(), "0 reminder(s).");
  // The seconds (59) do not show: the Time column gives hours and minutes only, 14:30.
  model_.AddReminderItem(9, EncodeDateTime(2026, 3, 1, 14, 30, 59), "Later\r\n");
  model_.AddReminderItem(4, EncodeDateTime(2025, 12, 31, 9, 5), "Call Ünal\r\nabout the offer\r\n");
  // A second row with id 9 is kept; ids need not be unique.
  model_.AddReminderItem(9, EncodeDateTime(2026, 1, 2), "Same id\r\n");
  // Not sorted by date: the server's order stands. The text is one line in the list.
  EXPECT_EQ(Rows(model_), (std::vector<std::string>{"9|3/1/26|14:30|Later", "4|12/31/25|09:05|Call Ünal about the offer",
                                                    "9|1/2/26|00:00|Same id"}));
  EXPECT_EQ(model_.StatusText(), "3 reminder(s).");
  EXPECT_EQ(model_.data(model_.index(1, 2), Qt::ToolTipRole).toString(), "Call Ünal\r\nabout the offer");

  // The return value counts the removed rows: both rows carrying id 9 go, so 2.
  EXPECT_EQ(model_.DeleteReminderItem(9), 2);
  EXPECT_EQ(Rows(model_), (std::vector<std::string>{"4|12/31/25|09:05|Call Ünal about the offer"}));
  EXPECT_EQ(model_.DeleteReminderItem(77), 0) << "an id no row carries";
  EXPECT_EQ(model_.StatusText(), "1 reminder(s).");

  model_.Clear();
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_EQ(model_.StatusText(), "0 reminder(s).");
}

TEST_F(ReminderList, Columns) {
  std::vector<std::string> headers;
  for (int c = 0; c < model_.columnCount(); ++c)
    headers.push_back(model_.headerData(c, Qt::Horizontal).toString().toStdString());
  EXPECT_EQ(headers, (std::vector<std::string>{"Date", "Time", "Message"}));
}

TEST(ReminderRequest, MomentIsTheDateAtTheTimeOfDay) {
  // The day comes from the first argument and the time of day from the second; the first's
  // 23:59:59 is dropped.
  EXPECT_EQ(DateTimeToStampText(ReminderMoment(EncodeDateTime(2025, 12, 31, 23, 59, 59), EncodeDateTime(2001, 7, 4, 9, 5))),
            "20251231 09:05:00");
  EXPECT_EQ(DateTimeToStampText(ReminderMoment(EncodeDateTime(2024, 2, 29), EncodeDateTime(1899, 12, 30, 0, 0))),
            "20240229 00:00:00");
}

TEST(ReminderRequest, EveryLineEndsWithCRLF) {
  // Empty text gets no break at all; a closing newline is not doubled, and an existing CRLF is
  // kept as one.
  const std::vector<std::pair<QString, std::string>> cases = {
      {"", ""},
      {"Call", "Call\r\n"},
      {"Call\nthe bank", "Call\r\nthe bank\r\n"},
      {"Call\n", "Call\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
  };
  for (const auto& [memo, sent] : cases) EXPECT_EQ(ReminderRequestText(memo), sent) << memo.toStdString();
}

TEST(ReminderRequest, BuiltAsSentNothingChecked) {
  // A moment in the past and an empty text go as they stand.
  EXPECT_EQ(Build(AddReminderRequestOf(EncodeDateTime(2001, 2, 3), EncodeDateTime(1899, 12, 30, 7, 8), "")),
            std::string("<addreminder datetime=\"20010203 07:08:00\" text=\"\"/>\r\n") + '\0');
  EXPECT_EQ(Build(AddReminderRequestOf(EncodeDateTime(2030, 1, 2), EncodeDateTime(1899, 12, 30, 18, 0), "Dentist")),
            std::string("<addreminder datetime=\"20300102 18:00:00\" text=\"Dentist&#13;&#10;\"/>\r\n") + '\0');
  EXPECT_EQ(Build(TDeleteReminder{42}), std::string("<deletereminder id=\"42\"/>\r\n") + '\0');
}

TEST(ReminderAlert, DueTextLeavesTheTimeOutAtMidnight) {
  // Locale data differ in the blank before AM.
  auto due = [](TDateTime t) { return ReminderDueText(t, kUS).replace(QChar(0x202F), ' ').toStdString(); };
  EXPECT_EQ(due(EncodeDateTime(2025, 12, 31, 9, 5, 7)), "12/31/25 9:05:07 AM") << "no time zone";
  EXPECT_EQ(due(EncodeDateTime(2025, 12, 31)), "12/31/25");
  // Only exact midnight drops the time; one second past it, the time shows as 12:00:01 AM.
  EXPECT_EQ(due(EncodeDateTime(2025, 12, 31, 0, 0, 1)), "12/31/25 12:00:01 AM");
}

TEST(ReminderAlert, TextShowsItsLinesWithoutTheClosingBreak) {
  EXPECT_EQ(ReminderAlertText("Call\r\n"), "Call");
  EXPECT_EQ(ReminderAlertText("Call\r\nthe bank\r\n"), "Call\nthe bank");
  EXPECT_EQ(ReminderAlertText("no break"), "no break");
  // An empty text stays empty.
  EXPECT_EQ(ReminderAlertText(""), "");
}

}  // namespace
