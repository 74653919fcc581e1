// The server's helper unit: the per-connection user record, protocol constants, the local
// address list and the daily log. The shared message helpers come from common/uHelper.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/uHelper.h"

inline constexpr int ReadTimeout = 10000;       // ms one request read waits
inline constexpr int DisconnectDelay = 250;     // ms before closing after a refused login
inline constexpr size_t MaxPictureSize = 51200; // characters of a picture's Base64 text

// Keeps at most MaxLength characters (UTF-8 code points, so no character is cut in half).
std::string LimitText(std::string_view text, size_t maxLength);
// The number of characters (UTF-8 code points) of a text, as a column's width counts them.
size_t CharacterCount(std::string_view text);

// What kind of stored item a queued text delivers (an offline row, or a due reminder): its row
// stays in the store until the text has been written to the receiver's socket, and is deleted
// then.
enum class TStoredKind : uint8_t { None, Message, Announcement, VoiceMessage, Reminder };

// One text waiting in a connection's outgoing queue.
struct TQueuedText {
  std::string Text;
  TStoredKind Stored = TStoredKind::None;
  int32_t StoredID = 0;  // the stored row's key, when Stored is set
  uint64_t Order = 0;    // when it was queued, among all texts queued for the connection
};

// One messenger connection's user record. The outgoing queue is guarded by its own QueueLock
// (taken after every other lock of the messenger, and holding none but the sender pool's); the
// flags are read across threads.
class TIMUser {
 public:
  std::mutex QueueLock;
  std::deque<TQueuedText> Queue;
  size_t QueueBytes = 0;  // of the texts in Queue
  std::atomic<bool> LoggedIn{false};
  std::atomic<bool> Disconnected{false};
  std::atomic<bool> Searching{false};
  TDateTime LoginTime = 0;
  std::string SessionID;   // at most 50
  int32_t UserID = 0;
  std::string UserName;    // at most 50
  std::string FirstName;   // at most 50
  std::string LastName;    // at most 50
  int32_t DepartmentID = 0;
  std::string Department;  // at most 50
  std::string JobTitle;    // at most 250
  std::string EMail;       // at most 250
  std::optional<std::string> Picture;  // Base64, at most MaxPictureSize
  std::string Status;      // at most 20, upper-case word
  std::string StatusMessage;  // at most 250

  void SetUserName(std::string_view v) { UserName = LimitText(v, 50); }
  void SetFirstName(std::string_view v) { FirstName = LimitText(v, 50); }
  void SetLastName(std::string_view v) { LastName = LimitText(v, 50); }
  void SetDepartment(std::string_view v) { Department = LimitText(v, 50); }
  void SetJobTitle(std::string_view v) { JobTitle = LimitText(v, 250); }
  void SetEMail(std::string_view v) { EMail = LimitText(v, 250); }
  void SetStatus(std::string_view v);
  void SetStatusMessage(std::string_view v) { StatusMessage = LimitText(v, 250); }
  void SetPicture(std::optional<std::string> v);
};

enum class TLogLevel : uint8_t { llInfo = 0, llWarn = 1, llError = 2 };
const char* LogLevelText(TLogLevel level);

// Appends "[date time] LEVEL text" and CR LF to ProgramFolder/Logs/YYYYMMDD.log, switching
// files when the day changes. Never raises; a line that cannot be written is lost.
void WriteLog(TLogLevel level, std::string_view text);
// Opens the day's log under the given program folder (creating Logs/ when missing).
void OpenLog(const std::string& programFolder);
void CloseLog();
// The file the next line goes to, for tests and the log view.
std::string CurrentLogFileName();
// Also writes each line to standard error (the foreground daemon: terminal or journal).
void SetLogEcho(bool echo);
// Overrides the clock of the log (tests of the day switch); pass nothing to restore it.
void SetLogClock(std::optional<TDateTime (*)()> clock);

// Folder of the program file, with a trailing "/"; every server file is found beside it.
extern std::string ProgramFolder;
// The host's addresses, read at start-up (GetLocalIPList).
extern std::vector<std::string> LocalIPList;
// Folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

// "0.0.0.0", "127.0.0.1", then the host's other IPv4 addresses.
void GetLocalIPList(std::vector<std::string>& list);
