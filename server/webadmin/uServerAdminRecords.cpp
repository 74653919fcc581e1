// Export and import, archive searches, the day log view and the system information.
#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/http/response.h"
#include "common/uFields.h"
#include "platform/xml/xml.h"
#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"
#include "server/webadmin/uLocalizeWebAdmin.h"
#include "server/webadmin/uServerAdmin.h"
#include "server/webadmin/uServerAdminShared.h"
#include "server/webadmin/uSrvWebAdmin.h"

using namespace serveradmin;

namespace {

// A user of an import document that CreateUser refused; its text is the page's.
class EImportRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A missing child and an empty one both come back as the empty string, so callers cannot tell them
// apart.
std::string ChildText(const platform::xml::Element& parent, const char* name) {
  const platform::xml::Element child = parent.Child(name);
  return child ? child.Text() : std::string();
}

// Raises for a date such as 31 February instead of letting EncodeDateTime run past the month; the
// archive searches rely on this raise.
TDateTime DayStart(int day, int month, int year) {
  if (!IsValidDateTime(year, month, day, 0, 0, 0)) throw std::invalid_argument("No such date");
  return EncodeDateTime(year, month, day, 0, 0, 0, 0);
}

// The last millisecond of the day, so a search whose end date is today still includes every row
// stored today.
TDateTime DayEnd(int day, int month, int year) {
  if (!IsValidDateTime(year, month, day, 23, 59, 59, 999)) throw std::invalid_argument("No such date");
  return EncodeDateTime(year, month, day, 23, 59, 59, 999);
}

// Wraps the filter in percent signs; an empty filter becomes "%%". Any percent or underscore the
// user typed passes through unchanged.
std::string Pattern(const std::string& filter) { return "%" + filter + "%"; }

}  // namespace

// ---- Export and import ----

std::string BuildExportXML(bool ADepartments, bool AUsers) {
  // Departments come first, then users. Passwords are never exported, which is why ImportXMLText
  // takes one password for every user.
  platform::xml::Document doc;
  platform::xml::Element root = doc.CreateRoot(ExportRootName);
  if (ADepartments) {
    TDataSetPtr ds = OpenDataSet(SQLWebSelectDepartments);
    for (; !ds->Eof(); ds->Next()) {
      platform::xml::Element d = root.AddChild("Department");
      d.AddTextChild("Name", ds->FieldByName("depName").AsString());
      d.AddTextChild("Description", ds->FieldByName("depDescription").AsString());
      // Only the flag "T" becomes "True"; any other stored value, including an empty one, is
      // exported as "False". ImportXMLText reads this back through TextToBoolean.
      d.AddTextChild("AllowRegister", ds->FieldByName("depAllowRegister").AsString() == "T" ? "True" : "False");
    }
    FreeDataSet(ds);
  }
  if (AUsers) {
    TDataSetPtr ds = OpenDataSet(SQLWebSelectUsers);
    for (; !ds->Eof(); ds->Next()) {
      platform::xml::Element u = root.AddChild("User");
      u.AddTextChild("UserName", ds->FieldByName("usrUserName").AsString());
      u.AddTextChild("FirstName", ds->FieldByName("usrFirstName").AsString());
      u.AddTextChild("LastName", ds->FieldByName("usrLastName").AsString());
      u.AddTextChild("Department", ds->FieldByName("depName").AsString());
      u.AddTextChild("JobTitle", ds->FieldByName("usrBusinessTitle").AsString());
      u.AddTextChild("EMail", ds->FieldByName("usrEMail").AsString());
    }
    FreeDataSet(ds);
  }
  return doc.Serialize(true, true);
}

// Any exception while building or writing the document, and a missing web admin module, are all
// reported as STR_UNKNOWN_ERROR.
bool ExportXMLFile(bool ADepartments, bool AUsers, std::string& AError) {
  try {
    const std::string text = BuildExportXML(ADepartments, AUsers);
    platform::container::Container* htdocs = dmSrvWebAdmin ? dmSrvWebAdmin->Htdocs() : nullptr;
    if (!htdocs) return Fail(AError, STR_UNKNOWN_ERROR);
    // The file goes into the web admin's document container at ExportFilePath, so each export
    // replaces the previous one.
    htdocs->Write(ExportFilePath, text);
    AError.clear();
    return true;
  } catch (...) {
    return Fail(AError, STR_UNKNOWN_ERROR);
  }
}

int32_t EnsureDepartment(bool AAllowRegister, const std::string& AName, const std::string& ADescription) {
  // Found without regard to case, as the messenger finds departments: "sales" in a document
  // joins the existing "Sales" instead of making a second one.
  auto find = [&]() -> std::optional<int32_t> {
    const auto v = FirstValue(SQLWebSelectDepartmentAnyCase, {{"depName", AName}}, "depID");
    return v ? std::optional<int32_t>(v->AsInteger()) : std::nullopt;
  };
  if (auto id = find()) return *id;
  // A new department is inserted only when no name matches in any letter case. It is then looked
  // up again, because the insert does not return the new ID.
  ExecuteSQL(SQLWebInsertDepartment,
             {{"depAllowRegister", BoolToFlag(AAllowRegister)}, {"depName", AName}, {"depDescription", ADescription}});
  if (auto id = find()) return *id;
  // Reached only if the row cannot be found even after the insert.
  throw std::runtime_error("The department was not stored");
}

void ImportUser(const std::string& AUserName, const std::string& ADepartment, const std::string& AJobTitle,
                const std::string& AEMail, const std::string& ALastName, const std::string& AFirstName,
                const std::string& APassword) {
  const TCreateUser result = CreateUser(
      TSystemUserRecord{true, AUserName, APassword, false, ADepartment, AJobTitle, AFirstName, ALastName, AEMail});
  // Existing users are never changed, whatever the letter case of their name.
  if (result == TCreateUser::Created || result == TCreateUser::NameTaken) return;
  // The message starts with the user name, e.g. "jdoe: …", so the page shows which entry of the
  // document stopped the import.
  throw EImportRefused(AUserName + ": " + CreateUserRefusal(result, AUserName));
}

bool ImportXMLText(const std::string& AXML, const std::string& APassword, std::string& AError) {
  // The password is checked before the document is parsed, so a bad password imports nothing at
  // all.
  if (APassword.empty()) return Fail(AError, STR_EMPTY_IMPORT_PASSWORD);
  // Every imported user gets this password: refused before anything is imported.
  if (const TCreateUser p = CheckPassword(APassword); p != TCreateUser::Created) {
    AError = CreateUserRefusal(p, "");
    return false;
  }
  try {
    const platform::xml::Document doc = platform::xml::Document::Parse(AXML);
    const platform::xml::Element root = doc.Root();
    // A document with another root element is accepted as an empty import and returns true without
    // touching the database.
    if (!root || root.Name() != ExportRootName) {
      AError.clear();
      return true;
    }
    // Elements are handled in document order, and any element name other than Department or User
    // is ignored. The loop stops at the first refused user, after every earlier element has
    // already gone through EnsureDepartment and ImportUser.
    for (const platform::xml::Element& e : root.Children()) {
      if (e.Name() == "Department") {
        const std::string name = ChildText(e, "Name");
        const std::string description = ChildText(e, "Description");
        const std::string allow = ChildText(e, "AllowRegister");
        // Missing or empty: allowed. Otherwise the one Boolean rule of the system's texts.
        const bool allowRegister = TrimText(allow).empty() || TextToBoolean(allow);
        // A department without a name is skipped without any error.
        if (!name.empty()) EnsureDepartment(allowRegister, name, description);
      } else if (e.Name() == "User") {
        const std::string userName = ChildText(e, "UserName");
        const std::string department = ChildText(e, "Department");
        // A user entry without a name or a department is skipped without any error.
        if (userName.empty() || department.empty()) continue;
        // Makes sure the user's department exists before the user row refers to it. A new
        // department gets registration allowed and no description, and an existing one is left as
        // it is.
        EnsureDepartment(true, department, "");
        ImportUser(userName, department, ChildText(e, "JobTitle"), ChildText(e, "EMail"), ChildText(e, "LastName"),
                   ChildText(e, "FirstName"), APassword);
      }
    }
    AError.clear();
    return true;
  } catch (const EImportRefused& e) {
    AError = e.what();
    return false;
  } catch (...) {
    return Fail(AError, STR_IMPORT_ERROR);
  }
}

// ---- Archive searches ----

std::vector<std::string> SplitCommaText(std::string_view AText) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = AText.size();
  // Every byte up to and including the space counts as blank, control characters included. The
  // unsigned cast keeps bytes of 0x80 and above from counting as blank.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < n) {
    while (i < n && (blank(AText[i]) || AText[i] == ',')) ++i;
    if (i >= n) break;
    std::string item;
    // Example: `alice, "bob smith",carol` gives alice, bob smith and carol. Inside quotes a
    // doubled quote stands for one, so `"a""b"` gives a"b. A quote left open takes the rest of the
    // text.
    if (AText[i] == '"') {
      ++i;
      while (i < n) {
        if (AText[i] == '"') {
          if (i + 1 < n && AText[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += AText[i++];
      }
    } else {
      while (i < n && !blank(AText[i]) && AText[i] != ',') item += AText[i++];
    }
    // An empty quoted item such as "" is dropped. Text right after a closing quote starts a new
    // item, so `"ab"cd` gives ab and cd.
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

// For count 2 and prefix "From" this gives " AND (UPPER(col) IN (UPPER(CAST(:From0 AS
// VARCHAR(8191))),UPPER(CAST(:From1 AS VARCHAR(8191)))))". With count 0 the list would be empty,
// so callers never pass zero.
std::string SQLWebNameListCondition(const char* column, const char* prefix, size_t count) {
  std::string sql = std::string(" AND (UPPER(") + column + ") IN (";
  for (size_t i = 0; i < count; ++i) {
    if (i) sql += ",";
    sql += std::string("UPPER(CAST(:") + prefix + std::to_string(i) + " AS VARCHAR(8191)))";
  }
  return sql + "))";
}

// Both dates are checked before any SQL is built. Parameters are added in the order StartDate,
// EndDate, From0…, To0…, Keyword.
TSQLStatement MessageSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth, int AEndYear,
                            const std::string& AFromUsers, const std::string& AToUsers, const std::string& AKeyword) {
  TSQLStatement s;
  s.Params.push_back({"StartDate", SQLTimestamp(DayStart(AStartDay, AStartMonth, AStartYear))});
  s.Params.push_back({"EndDate", SQLTimestamp(DayEnd(AEndDay, AEndMonth, AEndYear))});
  s.SQL = SQLWebMessageArchiveHead;
  // A name list too long for one statement is cut; nobody types a thousand names.
  constexpr size_t MaxNames = 500;
  auto addList = [&](const std::string& text, const char* column, const char* prefix) {
    std::vector<std::string> names = SplitCommaText(text);
    if (names.size() > MaxNames) names.resize(MaxNames);
    // An empty list adds no condition, so senders or recipients are then not limited by name.
    if (names.empty()) return;
    s.SQL += SQLWebNameListCondition(column, prefix, names.size());
    for (size_t i = 0; i < names.size(); ++i) s.Params.push_back({prefix + std::to_string(i), names[i]});
  };
  addList(AFromUsers, "U1.\"usrUserName\"", "From");
  addList(AToUsers, "U2.\"usrUserName\"", "To");
  // The name conditions sit between the archive head and tail, so the head must end where further
  // AND clauses can follow.
  s.SQL += SQLWebMessageArchiveTail;
  s.Params.push_back({"Keyword", Pattern(AKeyword)});
  return s;
}

// Unlike MessageSearch, the user filters here are single substring patterns, not comma lists.
TSQLStatement AnnouncementSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth,
                                 int AEndYear, const std::string& AFromUser, const std::string& AToUser,
                                 const std::string& ASubject, const std::string& AKeyword) {
  TSQLStatement s;
  s.SQL = SQLWebAnnouncementArchive;
  s.Params = {{"StartDate", SQLTimestamp(DayStart(AStartDay, AStartMonth, AStartYear))},
              {"EndDate", SQLTimestamp(DayEnd(AEndDay, AEndMonth, AEndYear))},
              {"FromUser", Pattern(AFromUser)},
              {"ToUser", Pattern(AToUser)},
              {"Subject", Pattern(ASubject)},
              {"Keyword", Pattern(AKeyword)}};
  return s;
}

TSQLStatement ConferenceSearch(int AStartDay, int AStartMonth, int AStartYear, int AEndDay, int AEndMonth, int AEndYear,
                               const std::string& AFromUser, const std::string& ARoom, const std::string& AKeyword) {
  TSQLStatement s;
  s.SQL = SQLWebConferenceArchive;
  s.Params = {{"StartDate", SQLTimestamp(DayStart(AStartDay, AStartMonth, AStartYear))},
              {"EndDate", SQLTimestamp(DayEnd(AEndDay, AEndMonth, AEndYear))},
              {"FromUser", Pattern(AFromUser)},
              {"Room", Pattern(ARoom)},
              {"Keyword", Pattern(AKeyword)}};
  return s;
}

// ---- Log view and system information ----

std::optional<std::vector<std::string>> ReadLogView(int ADay, int AMonth, int AYear, const std::string& ALogType,
                                                    int AMaxResults) {
  // A day that does not exist has no log file; it must not become a strange file name either.
  if (!IsValidDateTime(AYear, AMonth, ADay, 0, 0, 0)) return std::nullopt;
  // The file name is built from TwoDigitText of year, month and day, in that order, inside the
  // Logs folder under ProgramFolder.
  const std::string fileName =
      ProgramFolder + "Logs/" + TwoDigitText(AYear) + TwoDigitText(AMonth) + TwoDigitText(ADay) + ".log";
  std::ifstream in(fileName, std::ios::binary);
  // A missing file, or one whose existence cannot be checked, means no log for that day. An
  // existing file that cannot be opened raises instead.
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) return std::nullopt;
    throw std::runtime_error("Cannot open " + fileName);
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();

  // With no marker, every line is kept, blank lines included, which then show as a bare "<br />".
  const char* marker = nullptr;
  if (ALogType == "info") marker = "] INFO ";
  else if (ALogType == "warn") marker = "] WARN ";
  else if (ALogType == "err") marker = "] ERR ";

  // Newest first, so that MaxResults keeps the newest lines; put back in file order at the end.
  std::vector<std::string> kept;
  size_t end = text.size();
  while (end > 0) {
    size_t lineEnd = end;
    // Each pass strips one CRLF or LF from the end, then looks back for the previous LF. Example:
    // "a\nb\n" yields "b" (end 4 to 2) and then "a" (end 2 to 0). A lone CR is not a line end.
    if (lineEnd >= 2 && text.compare(lineEnd - 2, 2, "\r\n") == 0) lineEnd -= 2;
    else if (text[lineEnd - 1] == '\n') lineEnd -= 1;
    // The guard for lineEnd 0 keeps lineEnd - 1 from wrapping around when the current line is
    // empty and at the very start of the file.
    const size_t nl = lineEnd == 0 ? std::string::npos : text.rfind('\n', lineEnd - 1);
    const size_t lineStart = nl == std::string::npos ? 0 : nl + 1;
    const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    end = lineStart;
    if (marker && line.find(marker) == std::string_view::npos) continue;
    kept.push_back(platform::http::HtmlEscape(line) + "<br />");
    // A MaxResults of zero or less never stops the scan, so the whole file is read back.
    if (AMaxResults > 0 && kept.size() >= static_cast<size_t>(AMaxResults)) break;
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::string RunningTimeText(int64_t ATotalSeconds, TDateTime AStartTime) {
  if (ATotalSeconds < 0) ATotalSeconds = 0;
  // Example: 93784 seconds gives 1 day, 2 hours, 3 minutes and 4 seconds, since 93784 - 86400 =
  // 7384, 7384 / 3600 = 2, and 184 = 3 * 60 + 4. Zero parts are left out, so zero seconds gives
  // only "- started …".
  const int64_t days = ATotalSeconds / 86400;
  const int64_t hours = (ATotalSeconds - days * 86400) / 3600;
  const int64_t rest = ATotalSeconds - days * 86400 - hours * 3600;
  const int64_t minutes = rest / 60;
  const int64_t seconds = rest % 60;
  std::string text;
  if (days) text += std::to_string(days) + " days ";
  if (hours) text += std::to_string(hours) + " hours ";
  if (minutes) text += std::to_string(minutes) + " minutes ";
  if (seconds) text += std::to_string(seconds) + " seconds ";
  return text + "- started " + FormatSQLDateTime(AStartTime);
}

std::string OperatingSystemName() {
  std::string name;
  std::ifstream release("/etc/os-release");
  // The second path is read only when the first cannot be opened. If both fail, the loop reads
  // nothing.
  if (!release) release.open("/usr/lib/os-release");
  std::string line;
  while (std::getline(release, line)) {
    // Only the first PRETTY_NAME line is used. A value is unquoted only when it starts and ends
    // with the same quote character.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    name = line.substr(12);
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    break;
  }
  struct utsname u {};
  // The kernel name and release are appended; if uname fails, only the distribution name remains.
  if (uname(&u) == 0) {
    const std::string kernel = std::string(u.sysname) + " " + u.release;
    name = name.empty() ? kernel : name + ", " + kernel;
  }
  return name.empty() ? "Unknown OS" : LimitText(name, 255);
}

void BuildSystemInfo(TSystemInfoRecord& AInfo) {
  // Without the web admin module the start time is 0, the elapsed time is 0 and the start shown is
  // FormatSQLDateTime(0).
  const TDateTime start = dmSrvWebAdmin ? dmSrvWebAdmin->StartTime() : 0;
  const TDateTime elapsed = start > 0 ? Now() - start : 0;
  // TDateTime differences are in days, hence 86400. The added half millisecond keeps a floating
  // value just below a whole second from being truncated one second short.
  const auto totalSeconds = static_cast<int64_t>(elapsed * 86400.0 + 0.0005);
  AInfo.RunningTime = LimitText(RunningTimeText(totalSeconds, start), 255);
  AInfo.Version = ServerVersionText;
  AInfo.InstallDirectory = LimitText(ProgramFolder, 255);
  AInfo.OS = OperatingSystemName();
}
