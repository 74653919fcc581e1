/*
 * Implements the server's small helpers: counting and cutting UTF-8 text for the user record's
 * column limits, log level names, the program folder, the daily log and the host's IPv4 address
 * list. The log's state (folder, current file name, descriptor, optional test clock) is shared and
 * guarded by gLogLock. OpenLog must run before WriteLog writes anything, because an empty folder
 * makes every line be dropped. WriteLog reopens the file whenever the day's file name changes, so
 * the switch to a new day needs no timer.
 */
#include "server/base/uHelper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>

// Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): "aé" is 61 C3 A9, which is
// three bytes and two characters.
size_t CharacterCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts at the lead byte of character number maxLength+1, so continuation bytes stay with their
// character. With maxLength 1, "éa" (C3 A9 61) returns at i 2 and keeps "é". With maxLength 0, a
// non-empty text becomes empty.
std::string LimitText(std::string_view text, size_t maxLength) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == maxLength) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

void TIMUser::SetStatus(std::string_view v) {
  std::string s = LimitText(v, 20);
  // Upper-cases each byte after the cut, so the byte count does not change and the 20-character
  // limit still holds.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  Status = std::move(s);
}

void TIMUser::SetPicture(std::optional<std::string> v) {
  // Cuts by bytes, not characters; the field holds Base64 text, whose characters are single bytes.
  if (v && v->size() > MaxPictureSize) v->resize(MaxPictureSize);
  Picture = std::move(v);
}

const char* LogLevelText(TLogLevel level) {
  switch (level) {
    case TLogLevel::llInfo: return "INFO";
    case TLogLevel::llWarn: return "WARN";
    case TLogLevel::llError: return "ERR";
  }
  // Reached only for a value outside the three enumerators.
  return "INFO";
}

std::string ProgramFolder;
std::vector<std::string> LocalIPList;

std::string ExecutableFolder() {
  std::error_code ec;
  // /proc/self/exe links to the running binary; when it cannot be read, the current folder is used
  // instead.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string folder = ec ? std::filesystem::current_path().string() : exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// ---- Daily log ----
// The log has a leaf lock of its own, so that writing a line never waits for user lookups.

namespace {
std::mutex gLogLock;
std::string gLogFolder;   // ProgramFolder + "Logs/"
std::string gLogFileName;
int gLogFd = -1;
std::optional<TDateTime (*)()> gLogClock;
std::atomic<bool> gLogEcho{false};

TDateTime LogNow() { return gLogClock ? (*gLogClock)() : Now(); }

std::string DayFileName(TDateTime t) {
  const TDateTimeParts p = DecodeDateTime(t);
  return gLogFolder + TwoDigitText(p.Year) + TwoDigitText(p.Month) + TwoDigitText(p.Day) + ".log";
}

void OpenDayFileLocked(const std::string& name) {
  // Closes the previous day's file first. If the open fails, gLogFd stays -1 and WriteLog tries
  // again on its next line.
  if (gLogFd >= 0) close(gLogFd);
  gLogFileName = name;
  // A missing Logs folder is made rather than losing every line.
  std::error_code ec;
  std::filesystem::create_directories(gLogFolder, ec);
  gLogFd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}
}  // namespace

void OpenLog(const std::string& programFolder) {
  std::lock_guard lock(gLogLock);
  gLogFolder = programFolder;
  if (!gLogFolder.empty() && gLogFolder.back() != '/') gLogFolder += '/';
  gLogFolder += "Logs/";
  OpenDayFileLocked(DayFileName(LogNow()));
}

void CloseLog() {
  std::lock_guard lock(gLogLock);
  if (gLogFd >= 0) close(gLogFd);
  gLogFd = -1;
  gLogFileName.clear();
}

std::string CurrentLogFileName() {
  std::lock_guard lock(gLogLock);
  return gLogFileName;
}

void SetLogEcho(bool echo) { gLogEcho.store(echo); }

void SetLogClock(std::optional<TDateTime (*)()> clock) {
  std::lock_guard lock(gLogLock);
  gLogClock = clock;
}

void WriteLog(TLogLevel level, std::string_view text) {
  try {
    const TDateTime now = LogNow();
    // Time and text are built before the lock is taken, so formatting does not hold up other
    // writers; the day file is then chosen from this same time.
    std::string line = "[" + FormatSQLDateTime(now) + "] " + LogLevelText(level) + " ";
    line.append(text);
    line += "\r\n";
    std::lock_guard lock(gLogLock);
    // Lines written before OpenLog are dropped. After CloseLog the folder is kept, so the next
    // line reopens the day's file.
    if (gLogFolder.empty()) return;  // log not opened yet
    if (gLogEcho.load()) {
      // The terminal or the journal shows the line as the file has it, without the CR.
      std::string echo(line, 0, line.size() - 2);
      echo += '\n';
      [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, echo.data(), echo.size());
    }
    const std::string today = DayFileName(now);
    if (today != gLogFileName || gLogFd < 0) OpenDayFileLocked(today);
    if (gLogFd < 0) return;
    // One write per line with O_APPEND: lines never interleave, even across processes.
    const char* p = line.data();
    size_t left = line.size();
    // Loops over short writes and retries after EINTR; any other failure drops the rest of the
    // line.
    while (left > 0) {
      const ssize_t n = write(gLogFd, p, left);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  } catch (...) {
  }
}

void GetLocalIPList(std::vector<std::string>& list) {
  // The wildcard and loopback addresses always come first. If getifaddrs fails, the list keeps
  // just these two.
  list.push_back("0.0.0.0");
  list.push_back("127.0.0.1");
  ifaddrs* addrs = nullptr;
  if (getifaddrs(&addrs) != 0) return;
  for (ifaddrs* a = addrs; a; a = a->ifa_next) {
    // Skips IPv6 entries and entries without an address.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
    const std::string ip = buf;
    if (ip == "127.0.0.1") continue;
    // Skips loopback and any address that is already listed, so an address found on several
    // entries appears once.
    if (std::find(list.begin(), list.end(), ip) == list.end()) list.push_back(ip);
  }
  freeifaddrs(addrs);
}
