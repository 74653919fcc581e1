/*
 * Runs one ".vsp" page: TdmWebScript binds the parsed request, the response being built, the
 * request's session and a sign-in throttle shared across runs, and its constructor registers every
 * global, function and class the page may call before Run executes it. Administrative functions
 * and every class constructor first pass RequireAdmin, which looks for the session's "Admin"
 * entry. Signing in is a two-step path inside one run: Admin_Login checks the throttle and the
 * credentials and remembers success, then AddSession("Admin", value) is accepted only after that
 * and renews a session id that existed before the run. Cursor classes wrap a data set opened from
 * an SQL statement and copy the current row into a table the page passes in. The throttle keeps,
 * per remote address, a count of failed sign-ins and the time before which that address may not
 * try again.
 */
#include "server/webadmin/uWebScript.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <utility>
#include <vector>

#include "platform/http/params.h"
#include "server/base/uConfiguration.h"
#include "server/base/uDataWriter.h"
#include "server/base/uHelper.h"
#include "server/webadmin/uServerAdmin.h"

using platform::script::CallContext;
using platform::script::Class;
using platform::script::ScriptError;
using platform::script::Value;

namespace {

// The session entry whose presence alone means signed in: SignedIn tests it with Find, and
// AddSession matches it ignoring case.
constexpr const char* AdminSessionEntry = "Admin";

// A script value as the session stores it: Booleans as "True"/"False", everything else as
// Write shows it.
std::string SessionText(const CallContext& Info, int i) {
  const Value v = Info.Get(i);
  // A Boolean is spelled out before falling back to Text, so AddSession("Admin", true) stores
  // "True", which is not empty and so is not taken as signing out.
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  return Info.Text(i);
}

// Saturates instead of wrapping: 5000000000 becomes 2147483647 and -5000000000 becomes -2147483648
// before the value reaches a function that takes int32_t.
int32_t ClampInt(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
int32_t IntArg(const CallContext& Info, int i) { return ClampInt(Info.Integer(i)); }

// A record parameter: the table the page passed at position i, or nothing when it passed none.
bool HasRecord(const CallContext& Info, int i) {
  // Nil means the page left the argument out, and callers then skip filling it; any other
  // non-table value fails the run with an error naming the position.
  if (Info.IsNil(i)) return false;
  if (!Info.IsTable(i)) throw ScriptError("Argument " + std::to_string(i) + ": a table is expected for the record");
  return true;
}

// Writes the nine members that ReadUser reads back under the same names, so a table filled by
// User_Get or a user cursor can be handed straight to User_Add.
void FillUser(CallContext& Info, int i, const TSystemUserRecord& u) {
  Info.SetField(i, "Enabled", Value(u.Enabled));
  Info.SetField(i, "UserName", Value(u.UserName));
  Info.SetField(i, "Password", Value(u.Password));
  Info.SetField(i, "LDAPAuthentication", Value(u.LDAPAuthentication));
  Info.SetField(i, "Department", Value(u.Department));
  Info.SetField(i, "JobTitle", Value(u.JobTitle));
  Info.SetField(i, "FirstName", Value(u.FirstName));
  Info.SetField(i, "LastName", Value(u.LastName));
  Info.SetField(i, "EMail", Value(u.EMail));
}

// Members of a record a page passed at position i; a member left out is empty (false for a
// flag).
std::string RecordText(const CallContext& Info, int i, const char* key) {
  const std::optional<Value> v = Info.GetField(i, key);
  // A missing or nil member gives empty text, and an integer is accepted as its decimal digits (42
  // gives "42"); a Boolean, table or other type fails the run.
  if (!v || std::holds_alternative<std::monostate>(*v)) return std::string();
  if (const auto* s = std::get_if<std::string>(&*v)) return *s;
  if (const auto* n = std::get_if<int64_t>(&*v)) return std::to_string(*n);
  throw ScriptError(std::string("Record member ") + key + ": a text is expected");
}

bool RecordFlag(const CallContext& Info, int i, const char* key) {
  const std::optional<Value> v = Info.GetField(i, key);
  // Only a real Boolean counts: the text "True" is refused with a script error rather than read as
  // true.
  if (!v || std::holds_alternative<std::monostate>(*v)) return false;
  if (const auto* b = std::get_if<bool>(&*v)) return *b;
  throw ScriptError(std::string("Record member ") + key + ": a Boolean is expected");
}

// The record a page passed at position i, as FillUser writes it.
TSystemUserRecord ReadUser(const CallContext& Info, int i) {
  auto text = [&](const char* key) { return RecordText(Info, i, key); };
  auto flag = [&](const char* key) { return RecordFlag(Info, i, key); };
  // Members are read one by one in FillUser's order; the first one of a wrong type throws, so
  // AddUser is never reached with a half-read record.
  TSystemUserRecord u;
  u.Enabled = flag("Enabled");
  u.UserName = text("UserName");
  u.Password = text("Password");
  u.LDAPAuthentication = flag("LDAPAuthentication");
  u.Department = text("Department");
  u.JobTitle = text("JobTitle");
  u.FirstName = text("FirstName");
  u.LastName = text("LastName");
  u.EMail = text("EMail");
  return u;
}

void FillDepartment(CallContext& Info, int i, const TSystemDepartmentRecord& d) {
  Info.SetField(i, "AllowRegister", Value(d.AllowRegister));
  Info.SetField(i, "Name", Value(d.Name));
  Info.SetField(i, "Description", Value(d.Description));
}

// Short columns (names, titles, descriptions) are cut to 255 through LimitText; archive text uses
// FieldLongText and keeps its full length.
std::string Limit255(const std::string& text) { return LimitText(text, 255); }

// ---- Cursors over data sets (users, departments, the three archives) ----

struct TWebCursor {
  using Filler = void (*)(TDataSet&, CallContext&, int);
  // Owned by the cursor and released in its destructor; Fill copies the current row of this data
  // set into the page's table.
  TDataSetPtr DataSet;
  Filler Fill = nullptr;
  ~TWebCursor() { FreeDataSet(DataSet); }
  // A cursor without a data set (its query failed) or with an inactive one behaves as empty: Eof
  // is true, Count is 0 and the navigation methods do nothing.
  bool Open() const { return DataSet && DataSet->Active(); }
};

std::string FieldText(TDataSet& ds, const char* name) { return Limit255(ds.FieldByName(name).AsString()); }
std::string FieldLongText(TDataSet& ds, const char* name) { return ds.FieldByName(name).AsString(); }
std::string FieldDate(TDataSet& ds, const char* name) { return FormatSQLDateTime(ds.FieldByName(name).AsDateTime()); }
// Only the exact text "T" is true; "F", "t", an empty or null column all read as false.
bool FieldFlag(TDataSet& ds, const char* name) { return ds.FieldByName(name).AsString() == "T"; }

// Maps the column names of the user query onto the record, then reuses FillUser so cursor rows and
// User_Get fill the same member names.
void FillUserRow(TDataSet& ds, CallContext& Info, int i) {
  TSystemUserRecord u;
  u.Enabled = FieldFlag(ds, "usrEnabled");
  u.UserName = FieldText(ds, "usrUserName");
  u.Password = FieldText(ds, "usrPassword");
  u.LDAPAuthentication = FieldFlag(ds, "usrLDAPAuthentication");
  u.Department = FieldText(ds, "depName");
  u.JobTitle = FieldText(ds, "usrBusinessTitle");
  u.FirstName = FieldText(ds, "usrFirstName");
  u.LastName = FieldText(ds, "usrLastName");
  u.EMail = FieldText(ds, "usrEMail");
  FillUser(Info, i, u);
}

void FillDepartmentRow(TDataSet& ds, CallContext& Info, int i) {
  FillDepartment(Info, i, TSystemDepartmentRecord{FieldFlag(ds, "depAllowRegister"), FieldText(ds, "depName"),
                                                  FieldText(ds, "depDescription")});
}

void FillMessageRow(TDataSet& ds, CallContext& Info, int i) {
  // Archive rows keep their whole From, To and Message text and give the date as FormatSQLDateTime
  // writes it.
  const std::string date = FieldDate(ds, "Date"), from = FieldLongText(ds, "From"), to = FieldLongText(ds, "To"),
                    message = FieldLongText(ds, "Message");
  Info.SetField(i, "Date", Value(date));
  Info.SetField(i, "From", Value(from));
  Info.SetField(i, "To", Value(to));
  Info.SetField(i, "Message", Value(message));
}

void FillAnnouncementRow(TDataSet& ds, CallContext& Info, int i) {
  const std::string date = FieldDate(ds, "Date"), from = FieldLongText(ds, "From"), to = FieldLongText(ds, "To"),
                    subject = FieldLongText(ds, "Subject"), message = FieldLongText(ds, "Message");
  Info.SetField(i, "Date", Value(date));
  Info.SetField(i, "From", Value(from));
  Info.SetField(i, "To", Value(to));
  Info.SetField(i, "Subject", Value(subject));
  Info.SetField(i, "Message", Value(message));
}

void FillConferenceRow(TDataSet& ds, CallContext& Info, int i) {
  const std::string date = FieldDate(ds, "Date"), from = FieldLongText(ds, "From"), room = FieldLongText(ds, "Room"),
                    message = FieldLongText(ds, "Message");
  Info.SetField(i, "Date", Value(date));
  Info.SetField(i, "From", Value(from));
  Info.SetField(i, "Room", Value(room));
  Info.SetField(i, "Message", Value(message));
}

// Any failure while the cursor is made (a date that does not exist, a statement the database
// refuses, an argument that is no number) gives an empty cursor, not an error.
std::unique_ptr<TWebCursor> MakeCursor(TWebCursor::Filler fill, const std::function<TSQLStatement()>& statement) {
  // The statement is built inside the try block as well, so a failure while reading its arguments
  // is caught just like one from the database; the catch releases whatever was opened, leaving a
  // cursor that reads as empty.
  auto cursor = std::make_unique<TWebCursor>();
  cursor->Fill = fill;
  try {
    const TSQLStatement s = statement();
    cursor->DataSet = OpenDataSet(s.SQL, s.Params);
  } catch (...) {
    FreeDataSet(cursor->DataSet);
  }
  return cursor;
}

Class<TWebCursor> CursorClass(const std::string& name) {
  Class<TWebCursor> c(name);
  // Each of these lambdas is bound both as a method and as a property, so a page may write either
  // GetEof() or Eof, and either GetCount() or Count.
  auto eof = [](TWebCursor& o, CallContext& Info) { Info.Return(!o.Open() || o.DataSet->Eof()); };
  auto count = [](TWebCursor& o, CallContext& Info) { Info.Return(o.Open() ? o.DataSet->RecordCount() : 0); };
  c.Method("GetEof", eof).Property("Eof", eof);
  c.Method("GetCount", count).Property("Count", count);
  // Fills the table at position 1 from the current row only while the cursor is open and not past
  // the end; past the end, or without a table, the page's table is left as it was.
  c.Method("Get", [](TWebCursor& o, CallContext& Info) {
    if (!HasRecord(Info, 1)) return;
    if (o.Open() && !o.DataSet->Eof()) o.Fill(*o.DataSet, Info, 1);
  });
  c.Method("Next", [](TWebCursor& o, CallContext&) { if (o.Open()) o.DataSet->Next(); });
  c.Method("Prior", [](TWebCursor& o, CallContext&) { if (o.Open()) o.DataSet->Prior(); });
  c.Method("First", [](TWebCursor& o, CallContext&) { if (o.Open()) o.DataSet->First(); });
  c.Method("Last", [](TWebCursor& o, CallContext&) { if (o.Open()) o.DataSet->Last(); });
  // Lets a page release the data set before the script object itself goes.
  c.Method("Destroy", [](TWebCursor& o, CallContext&) { FreeDataSet(o.DataSet); });
  return c;
}

// The connection list is taken once, when the object is made, so Count and Get keep matching
// indexes while a page loops, even if users connect or leave meanwhile.
struct TConnectionsSnapshot {
  std::vector<TMessengerConnectionRecord> Entries;
};

struct TLogViewObject {
  // Empty optional when ReadLogView found nothing; GetHTML then answers STR_NO_LOG_RECORDS instead
  // of an empty page.
  std::optional<std::vector<std::string>> Lines;
};

}  // namespace

// ---- Sign-in throttle ----

TSignInThrottle::TSignInThrottle(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point TSignInThrottle::Now() const {
  // The clock given at construction when there is one, else the steady clock, so that waits cannot
  // be shortened by changing the wall clock.
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Doubles from one second and stops at thirty: 1 failure waits 1000 ms, 2 wait 2000, 3 wait 4000,
// 5 wait 16000, 6 or more give 32000, which is capped to 30000. The shift stops at 5, so a huge
// count never overflows; 0 or fewer failures mean no wait.
std::chrono::milliseconds TSignInThrottle::DelayAfter(int failures) {
  if (failures <= 0) return std::chrono::milliseconds(0);
  const int shift = std::min(failures - 1, 5);
  return std::min(std::chrono::milliseconds(1000LL << shift), std::chrono::milliseconds(30000));
}

bool TSignInThrottle::Allowed(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  // An address may try when it has no entry or its wait has run out; the entry is not removed
  // here, so its failure count carries over to the next mistake.
  return it == entries_.end() || Now() >= it->second.until;
}

void TSignInThrottle::Failed(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  // Addresses whose wait ended long ago are forgotten, so that the table stays small.
  if (entries_.size() >= 10000) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (now - it->second.until > std::chrono::minutes(15)) it = entries_.erase(it);
      else ++it;
    }
    // When every entry is still recent, pruning frees nothing, and the whole table is cleared
    // rather than letting it grow past 10000 addresses.
    if (entries_.size() >= 10000) entries_.clear();
  }
  Entry& e = entries_[address];
  // The count starts over when the last wait ended more than 15 minutes ago. Example: failures at
  // t=0 s and t=1.5 s give waits until 1 s and then until 3.5 s; the next failure an hour later
  // waits only 1 s again.
  if (now - e.until > std::chrono::minutes(15)) e.failures = 0;
  ++e.failures;
  e.until = now + DelayAfter(e.failures);
}

void TSignInThrottle::Succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  // A correct sign-in forgets the address, so a later mistake starts again at the one-second wait.
  entries_.erase(address);
}

// ---- Free functions ----

bool AdminLoginMatches(std::string_view AUserName, std::string_view APassword) {
  // With no configuration loaded, no sign-in can match. The user name is compared ignoring case
  // and the password exactly; both checks run before the results are combined.
  if (!Configuration) return false;
  const std::string userName = Configuration->AdminUserName.Get();
  const std::string password = Configuration->AdminPassword.Get();
  const bool nameOk = platform::http::EqualsNoCase(AUserName, userName);
  // Same length first, then a comparison whose time does not depend on where they differ.
  const bool passwordOk =
      APassword.size() == password.size() && CRYPTO_memcmp(APassword.data(), password.data(), password.size()) == 0;
  return nameOk && passwordOk;
}

// Accepts only ASCII digits: no sign, spaces or decimal point. The loop gives up once the value
// passes INT32_MAX, so a long string of digits cannot overflow; any value above that is refused
// whatever AMax is. Example: "0042" with 1 and 100 gives 42, true; "-5" and "" give false.
bool ValidNumber(std::string_view ANumber, int64_t AMin, int64_t AMax) {
  if (ANumber.empty()) return false;
  int64_t value = 0;
  for (char c : ANumber) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return false;
  }
  return value >= AMin && value <= AMax;
}

// ---- The module ----

TdmWebScript::TdmWebScript(const platform::container::Container& AHtdocs,
                           const platform::http::Request& ARequestInfo, platform::http::Response& AResponseInfo,
                           platform::http::RequestSession& ASession, TSignInThrottle& AThrottle,
                           std::chrono::milliseconds ATimeLimit)
    : Htdocs(AHtdocs),
      RequestInfo(ARequestInfo),
      ResponseInfo(AResponseInfo),
      Session(ASession),
      throttle_(AThrottle),
      sessionAtStart_(ASession.Current() != nullptr),
      WebScript([this, ATimeLimit] {
        // The engine's options are built by a lambda called in the initializer list: the page time
        // limit, and an include hook that reads the named file through WebScriptInclude.
        platform::script::Options o;
        o.timeLimit = ATimeLimit;
        o.include = [this](const std::string& name) { return WebScriptInclude(name); };
        return o;
      }()) {
  // All four units are registered here, before any Run, so that every page run starts with the
  // whole set of names.
  RegisterSystemUnit();
  RegisterSystemClasses();
  RegisterHelperUnit();
  RegisterWebServerUnit();
}

platform::script::RunResult TdmWebScript::Run(std::string_view PageName, std::string_view PageText) {
  // Runs the page text under the options set in the constructor; the time limit ends a run that
  // takes longer.
  return WebScript.Run(PageName, PageText);
}

std::optional<std::string> TdmWebScript::WebScriptInclude(const std::string& AName) const {
  // The name is appended to "webroot/" as given; a missing file gives an empty optional and not an
  // exception.
  return Htdocs.TryRead(std::string("webroot/") + AName);
}

// Only the presence of the entry is tested, not its value.
bool TdmWebScript::SignedIn() const { return Session.Find(AdminSessionEntry).has_value(); }

void TdmWebScript::RequireAdmin() {
  if (SignedIn()) return;
  // AccessDenied is set before the error, and stays set after the run has stopped, so a refusal
  // can be told apart from any other script error.
  AccessDenied = true;
  throw ScriptError("Access denied: sign in first");
}

void TdmWebScript::AdminFunction(const std::string& AName, std::function<void(CallContext&)> AEval) {
  // The check runs on every call rather than at registration, so a page that signs in earlier in
  // the same run may call administrative functions afterwards.
  WebScript.RegisterFunction(AName, [this, eval = std::move(AEval)](CallContext& c) {
    RequireAdmin();
    eval(c);
  });
}

void TdmWebScript::RegisterSystemUnit() {
  WebScript.SetGlobal("STR_IP_ALL_AVAILABLE", Value(std::string("(All Available)")));
  WebScript.SetGlobal("STR_IP_LOCALHOST", Value(std::string("127.0.0.1")));

  // Registered without the admin guard, because it is the way into a signed-in session.
  WebScript.RegisterFunction("Admin_Login", [this](CallContext& c) { SystemUnitFunctionsAdmin_LoginEval(c); });

  // Users and departments: the result, then AError.
  AdminFunction("User_Get", [](CallContext& c) {
    TSystemUserRecord u;
    std::string error;
    // Two results: success, then the error text. The page's table is filled only on success and
    // only when one was passed.
    const bool ok = GetUser(c.Text(1), u, error);
    if (ok && HasRecord(c, 2)) FillUser(c, 2, u);
    c.Return(ok);
    c.Return(error);
  });
  // User_Add(record) takes the record User_Get fills; User_Add(Enabled, LDAP, name, ...) the
  // nine values one by one.
  AdminFunction("User_Add", [](CallContext& c) {
    std::string error;
    // A table as the first argument selects the record form; anything else is read as the nine
    // separate values.
    const bool ok = c.IsTable(1) ? AddUser(ReadUser(c, 1), error)
                                 : AddUser(c.Boolean(1), c.Boolean(2), c.Text(3), c.Text(4), c.Text(5), c.Text(6),
                                           c.Text(7), c.Text(8), c.Text(9), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("User_Edit", [](CallContext& c) {
    std::string error;
    const bool ok = EditUser(c.Boolean(1), c.Text(2), c.Text(3), c.Text(4), c.Text(5), c.Text(6), c.Text(7), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("User_Password", [](CallContext& c) {
    std::string error;
    const bool ok = SetUserPassword(c.Text(1), c.Boolean(2), c.Text(3), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("User_Delete", [](CallContext& c) {
    std::string error;
    const bool ok = DeleteUser(c.Text(1), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("Department_Get", [](CallContext& c) {
    TSystemDepartmentRecord d;
    std::string error;
    const bool ok = GetDepartment(c.Text(1), d, error);
    if (ok && HasRecord(c, 2)) FillDepartment(c, 2, d);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("Department_Add", [](CallContext& c) {
    std::string error;
    const bool ok = AddDepartment(c.Boolean(1), c.Text(2), c.Text(3), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("Department_Edit", [](CallContext& c) {
    std::string error;
    const bool ok = EditDepartment(c.Boolean(1), c.Text(2), c.Text(3), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("Department_Delete", [](CallContext& c) {
    std::string error;
    const bool ok = DeleteDepartment(c.Text(1), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("Department_Move", [](CallContext& c) {
    std::string error;
    const bool ok = MoveDepartment(c.Text(1), c.Text(2), error);
    c.Return(ok);
    c.Return(error);
  });

  // Connections.
  // True when a connection was closed.
  AdminFunction("Disconnect_Messenger", [](CallContext& c) { c.Return(DisconnectMessengerUser(c.Text(1))); });
  AdminFunction("Send_Announcement", [](CallContext& c) { BroadcastAnnouncement(c.Text(1), c.Text(2)); });

  // System information.
  AdminFunction("GetSystemInfo", [](CallContext& c) {
    if (!HasRecord(c, 1)) return;
    TSystemInfoRecord info;
    BuildSystemInfo(info);
    c.SetField(1, "RunningTime", Value(info.RunningTime));
    c.SetField(1, "Version", Value(info.Version));
    c.SetField(1, "InstallDirectory", Value(info.InstallDirectory));
    c.SetField(1, "OS", Value(info.OS));
  });

  // Settings.
  AdminFunction("Server_Set_WelcomeMessage", [](CallContext& c) { SetWelcomeMessage(c.Text(1)); });
  AdminFunction("Server_Get_WelcomeMessage", [](CallContext& c) { c.Return(GetWelcomeMessage()); });
  AdminFunction("Server_Set_Registration", [](CallContext& c) { SetRegistrationEnabled(c.Boolean(1)); });
  AdminFunction("Server_Get_Registration", [](CallContext& c) { c.Return(GetRegistrationEnabled()); });
  AdminFunction("Server_Set_MinimumPasswordLength",
                [](CallContext& c) { SetMinimumPasswordLength(IntArg(c, 1)); });
  AdminFunction("Server_Get_MinimumPasswordLength", [](CallContext& c) { c.Return(GetMinimumPasswordLength()); });
  AdminFunction("Server_Set_Secure", [](CallContext& c) { SetSecureRequired(c.Text(1), c.Boolean(2)); });
  AdminFunction("Server_Get_Secure", [](CallContext& c) { c.Return(GetSecureRequired(c.Text(1))); });
  AdminFunction("Server_Set_IPRestriction", [](CallContext& c) { SetIPRestriction(c.Text(1)); });
  AdminFunction("Server_Get_IPRestriction", [](CallContext& c) { c.Return(GetIPRestriction()); });
  // False, storing nothing, for an unknown key or a port outside 1 to 65535.
  AdminFunction("Server_Set_Configuration", [](CallContext& c) {
    // Port and bandwidth come in as script integers and are clamped to int32 before being passed
    // on.
    c.Return(SetServerConfiguration(c.Text(1), c.Boolean(2), c.Text(3), IntArg(c, 4), IntArg(c, 5)));
  });
  // The settings page's one submit: a record of every setting, saved once or not at all; the
  // result, then AError.
  AdminFunction("Server_Set_Settings", [](CallContext& c) {
    // Unlike the other record parameters, this one is required: leaving it out fails the run.
    if (!HasRecord(c, 1)) throw ScriptError("Argument 1: the settings record is expected");
    auto flag = [&](const char* key) { return RecordFlag(c, 1, key); };
    TServerSettingsRecord s;
    s.WelcomeMessage = RecordText(c, 1, "WelcomeMessage");
    // This member must be present and an integer: a missing member, nil or text fails the run
    // instead of becoming 0.
    const std::optional<Value> length = c.GetField(1, "MinimumPasswordLength");
    if (!length || !std::holds_alternative<int64_t>(*length))
      throw ScriptError("Record member MinimumPasswordLength: an integer is expected");
    s.MinimumPasswordLength = ClampInt(std::get<int64_t>(*length));
    s.RegistrationEnabled = flag("Registration");
    s.SecureWebAdminRequired = flag("Secure_webadmin");
    s.SecureMessengerRequired = flag("Secure_messenger");
    s.SecureGatewayRequired = flag("Secure_gateway");
    s.OfflineMessages = flag("Offline_message");
    s.OfflineAnnouncements = flag("Offline_announcement");
    s.OfflineVoiceMessages = flag("Offline_voicemessage");
    s.ArchiveMessages = flag("Archiving_message");
    s.ArchiveAnnouncements = flag("Archiving_announcement");
    s.ArchiveConferences = flag("Archiving_conference");
    std::string error;
    // The whole record goes to SetServerSettings in one call; a refusal comes back as false with
    // its reason.
    const bool ok = SetServerSettings(s, error);
    c.Return(ok);
    c.Return(error);
  });
  // The four var parameters come back after the result; for an unknown key they keep what
  // the page passed in their places (nothing when it passed nothing).
  AdminFunction("Server_Get_Configuration", [](CallContext& c) {
    bool enabled = false;
    std::string ip;
    int32_t port = 0, bandwidth = 0;
    if (!GetServerConfiguration(c.Text(1), enabled, ip, port, bandwidth)) {
      c.Return(false);
      // Positions 2 to 5 are returned as the page passed them, so the page's var arguments are
      // left unchanged for an unknown key.
      for (int i = 2; i <= 5; ++i) c.Return(c.Get(i));
      return;
    }
    c.Return(true);
    c.Return(enabled);
    c.Return(ip);
    c.Return(port);
    c.Return(bandwidth);
  });
  AdminFunction("Server_Get_Information", [](CallContext& c) {
    TServerInfoRecord info;
    const bool ok = GetServerInformation(c.Text(1), info);
    if (ok && HasRecord(c, 2)) {
      c.SetField(2, "Name", Value(info.Name));
      c.SetField(2, "Enabled", Value(info.Enabled));
      c.SetField(2, "IP", Value(info.IP));
      // Script integers are int64_t, so port and bandwidth are widened before being stored in the
      // table.
      c.SetField(2, "Port", Value(static_cast<int64_t>(info.Port)));
      c.SetField(2, "Bandwidth", Value(static_cast<int64_t>(info.Bandwidth)));
      c.SetField(2, "Started", Value(info.Started));
    }
    c.Return(ok);
  });
  AdminFunction("Server_Start", [](CallContext& c) { c.Return(ServerStart(c.Text(1))); });
  // True when the listener was stopped. A page never stops the listener it is served by: its
  // own answer would be lost, and the administration could be left without a way in.
  AdminFunction("Server_Stop", [this](CallContext& c) {
    const std::string key = c.Text(1);
    // The key of this request's own listener ("webadmin_ssl" over TLS, else "webadmin") returns
    // false at once, and ServerStop is never called for it.
    c.Return(key != (RequestInfo.secure ? "webadmin_ssl" : "webadmin") && ServerStop(key));
  });
  AdminFunction("Interface_Count", [](CallContext& c) { c.Return(GetLocalIPCount()); });
  // The interface index is clamped to int32 before the lookup.
  AdminFunction("Interface_Get", [](CallContext& c) { c.Return(GetLocalIP(IntArg(c, 1))); });
  AdminFunction("Server_Set_Offline", [](CallContext& c) { SetOfflineMessaging(c.Text(1), c.Boolean(2)); });
  AdminFunction("Server_Get_Offline", [](CallContext& c) { c.Return(GetOfflineMessaging(c.Text(1))); });
  AdminFunction("Server_Set_Archiving", [](CallContext& c) { SetMessageArchiving(c.Text(1), c.Boolean(2)); });
  AdminFunction("Server_Get_Archiving", [](CallContext& c) { c.Return(GetMessageArchiving(c.Text(1))); });

  // Export, import, administrator password.
  AdminFunction("ExportXML", [](CallContext& c) {
    std::string error;
    const bool ok = ExportXMLFile(c.Boolean(1), c.Boolean(2), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("ImportXML", [](CallContext& c) {
    std::string error;
    const bool ok = ImportXMLText(c.Text(1), c.Text(2), error);
    c.Return(ok);
    c.Return(error);
  });
  AdminFunction("Admin_ChangePassword", [](CallContext& c) {
    std::string error;
    const bool ok = ChangeAdminPassword(c.Text(1), c.Text(2), error);
    c.Return(ok);
    c.Return(error);
  });
}

void TdmWebScript::RegisterSystemClasses() {
  // Every class is "uSystem": its objects are made only in a signed-in session.
  auto guarded = [this](auto make) {
    return [this, make](CallContext& c) {
      RequireAdmin();
      return make(c);
    };
  };

  // Every cursor class shares CursorClass's methods and differs only in the row filler and the
  // statement that opens its data set.
  WebScript.RegisterClass(CursorClass("TSystemUsers").Constructor(guarded([](CallContext&) {
    return MakeCursor(FillUserRow, [] { return TSQLStatement{SQLWebSelectUsers, {}}; });
  })));
  WebScript.RegisterClass(CursorClass("TSystemDepartments").Constructor(guarded([](CallContext&) {
    return MakeCursor(FillDepartmentRow, [] { return TSQLStatement{SQLWebSelectDepartments, {}}; });
  })));
  WebScript.RegisterClass(CursorClass("TMessageArchive").Constructor(guarded([](CallContext& c) {
    FlushDataWriter();  // archive rows still waiting for their commit belong in the answer
    return MakeCursor(FillMessageRow, [&] {
      // The nine search arguments are read inside the statement lambda, which MakeCursor calls
      // inside its try block, so an argument that is no number gives an empty cursor rather than
      // an error.
      return MessageSearch(IntArg(c, 1), IntArg(c, 2), IntArg(c, 3), IntArg(c, 4), IntArg(c, 5), IntArg(c, 6),
                           c.Text(7), c.Text(8), c.Text(9));
    });
  })));
  WebScript.RegisterClass(CursorClass("TAnnouncementArchive").Constructor(guarded([](CallContext& c) {
    FlushDataWriter();  // archive rows still waiting for their commit belong in the answer
    return MakeCursor(FillAnnouncementRow, [&] {
      return AnnouncementSearch(IntArg(c, 1), IntArg(c, 2), IntArg(c, 3), IntArg(c, 4), IntArg(c, 5), IntArg(c, 6),
                                c.Text(7), c.Text(8), c.Text(9), c.Text(10));
    });
  })));
  WebScript.RegisterClass(CursorClass("TConferenceArchive").Constructor(guarded([](CallContext& c) {
    FlushDataWriter();  // archive rows still waiting for their commit belong in the answer
    return MakeCursor(FillConferenceRow, [&] {
      return ConferenceSearch(IntArg(c, 1), IntArg(c, 2), IntArg(c, 3), IntArg(c, 4), IntArg(c, 5), IntArg(c, 6),
                              c.Text(7), c.Text(8), c.Text(9));
    });
  })));

  Class<TConnectionsSnapshot> connections("TMessengerConnections");
  auto count = [](TConnectionsSnapshot& o, CallContext& c) { c.Return(static_cast<int64_t>(o.Entries.size())); };
  connections.Constructor(guarded([](CallContext&) {
    auto o = std::make_unique<TConnectionsSnapshot>();
    o->Entries = MessengerConnections();
    return o;
  }));
  connections.Method("GetCount", count).Property("Count", count);
  connections.Method("Get", [](TConnectionsSnapshot& o, CallContext& c) {
    // Indexes start at 0; one out of range fails the run, and it is checked before the table
    // argument, so a bad index fails even when no table was passed.
    const int64_t i = c.Integer(1);
    if (i < 0 || static_cast<uint64_t>(i) >= o.Entries.size())
      throw ScriptError("List index out of bounds (" + std::to_string(i) + ")");
    if (!HasRecord(c, 2)) return;
    const TMessengerConnectionRecord& e = o.Entries[static_cast<size_t>(i)];
    c.SetField(2, "UserName", Value(e.UserName));
    c.SetField(2, "Status", Value(e.Status));
    c.SetField(2, "IP", Value(e.IP));
    // The logon time is given as text in the same format as the archives' dates.
    c.SetField(2, "LoggedOn", Value(FormatSQLDateTime(e.LoggedOn)));
  });
  connections.Method("Destroy", [](TConnectionsSnapshot& o, CallContext&) { o.Entries.clear(); });
  WebScript.RegisterClass(connections);

  Class<TLogViewObject> logView("TLogView");
  logView.Constructor(guarded([](CallContext& c) {
    auto o = std::make_unique<TLogViewObject>();
    // Five arguments pass straight to ReadLogView: four numbers clamped to int32 and a text in the
    // fourth place.
    o->Lines = ReadLogView(IntArg(c, 1), IntArg(c, 2), IntArg(c, 3), c.Text(4), IntArg(c, 5));
    return o;
  }));
  logView.Method("GetHTML", [](TLogViewObject& o, CallContext& c) {
    if (!o.Lines) {
      c.Return(STR_NO_LOG_RECORDS);
      return;
    }
    std::string html;
    // Each line is followed by CRLF, the last one included.
    for (const std::string& line : *o.Lines) html += line + "\r\n";
    c.Return(html);
  });
  logView.Method("Destroy", [](TLogViewObject& o, CallContext&) { o.Lines.reset(); });
  WebScript.RegisterClass(logView);
}

void TdmWebScript::RegisterHelperUnit() {
  // The server's local date, "yyyy-mm-dd".
  WebScript.RegisterFunction("Today", [](CallContext& c) { c.Return(FormatSQLDateTime(Now()).substr(0, 10)); });
  WebScript.RegisterFunction("ValidNumber", [](CallContext& c) {
    // The bounds are passed as 64-bit integers without clamping; ValidNumber checks them against
    // the parsed value.
    c.Return(ValidNumber(c.Text(1), c.Integer(2), c.Integer(3)));
  });
}

void TdmWebScript::RegisterWebServerUnit() {
  WebScript.RegisterFunction("RawParams", [this](CallContext& c) { WebServerUnitFunctionsRawParamsEval(c); });
  // The request's method in capitals, so that a page changes something only for a POST (a
  // link, which any other site can put in front of a signed-in administrator, is a GET).
  WebScript.RegisterFunction("RequestMethod", [this](CallContext& c) {
    std::string method = RequestInfo.method;
    // Upper-cased character by character through an unsigned char, so "post" and "Post" both come
    // back as "POST".
    for (char& ch : method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.Return(method);
  });
  WebScript.RegisterFunction("ParamByName", [this](CallContext& c) { WebServerUnitFunctionsParamByNameEval(c); });
  WebScript.RegisterFunction("ParamByIndex", [this](CallContext& c) { WebServerUnitFunctionsParamByIndexEval(c); });
  WebScript.RegisterFunction("HasParam", [this](CallContext& c) { WebServerUnitFunctionsHasParamEval(c); });
  WebScript.RegisterFunction("Redirect", [this](CallContext& c) { WebServerUnitFunctionsRedirectEval(c); });
  WebScript.RegisterFunction("Session", [this](CallContext& c) { WebServerUnitFunctionsSessionEval(c); });
  WebScript.RegisterFunction("HasSession", [this](CallContext& c) { WebServerUnitFunctionsHasSessionEval(c); });
  WebScript.RegisterFunction("AddSession", [this](CallContext& c) { WebServerUnitFunctionsAddSessionEval(c); });
  // The session's form token ("" while there is no session: making one just to show a page
  // is not wanted), and the hidden field that carries it, for every form that posts.
  WebScript.RegisterFunction("FormToken", [this](CallContext& c) { c.Return(FormToken()); });
  WebScript.RegisterFunction("FormTokenField", [this](CallContext& c) {
    // The token is HTML-escaped before it goes into the value attribute; with no session the field
    // is still written, with an empty value.
    c.Return("<input type=\"hidden\" name=\"" + std::string(WebFormTokenField) + "\" value=\"" +
             platform::http::HtmlEscape(FormToken()) + "\">");
  });
}

std::string TdmWebScript::FormToken() const {
  // Empty while there is no session; it never creates one.
  return Session.Current() ? Session.Current()->FormToken() : std::string();
}

// ---- uSystem ----

void TdmWebScript::SystemUnitFunctionsAdmin_LoginEval(CallContext& Info) {
  // The throttle is keyed by the remote address of the request.
  const std::string& address = RequestInfo.remoteAddress;
  bool ok = false;
  // While an address must wait, the credentials are not compared and the attempt is not counted:
  // the answer is false and the wait does not grow.
  if (throttle_.Allowed(address)) {
    ok = AdminLoginMatches(Info.Text(1), Info.Text(2));
    if (ok) throttle_.Succeeded(address);
    else throttle_.Failed(address);
  }
  // Stays true for the rest of this run only; AddSession checks it before storing the "Admin"
  // entry.
  if (ok) adminLoginSucceeded_ = true;
  Info.Return(ok);
}

// ---- uWebServer ----

void TdmWebScript::WebServerUnitFunctionsRawParamsEval(CallContext& Info) {
  Info.Return(RequestInfo.params.Text());
}

void TdmWebScript::WebServerUnitFunctionsParamByNameEval(CallContext& Info) {
  Info.Return(RequestInfo.params.Value(Info.Text(1)));
}

void TdmWebScript::WebServerUnitFunctionsParamByIndexEval(CallContext& Info) {
  const int64_t index = Info.Integer(1);  // text that is no number fails the run
  const auto& params = RequestInfo.params;
  // A negative index, or one at or past the parameter count, gives empty text instead of an error.
  if (index < 0 || static_cast<uint64_t>(index) >= params.Count()) {
    Info.Return("");
    return;
  }
  Info.Return(params.At(static_cast<size_t>(index)).value);
}

void TdmWebScript::WebServerUnitFunctionsHasParamEval(CallContext& Info) {
  Info.Return(RequestInfo.params.Has(Info.Text(1)));
}

void TdmWebScript::WebServerUnitFunctionsRedirectEval(CallContext& Info) {
  // Both the flags on this object and the engine are told, so the URL the page named last is the
  // one kept here.
  RedirectRequested = true;
  RedirectURL = Info.Text(1);
  WebScript.RequestRedirect(RedirectURL);
}

void TdmWebScript::WebServerUnitFunctionsSessionEval(CallContext& Info) {
  // A missing entry reads as empty text; HasSession tells it apart from an entry that is set but
  // empty.
  Info.Return(Session.Find(Info.Text(1)).value_or(""));
}

void TdmWebScript::WebServerUnitFunctionsHasSessionEval(CallContext& Info) {
  Info.Return(Session.Find(Info.Text(1)).has_value());
}

void TdmWebScript::WebServerUnitFunctionsAddSessionEval(CallContext& Info) {
  const std::string name = Info.Text(1);
  std::string value = SessionText(Info, 2);
  // Any other name is stored as given, whatever its value.
  if (!platform::http::EqualsNoCase(name, AdminSessionEntry)) {
    Session.Set(name, std::move(value));
    return;
  }
  // An empty value for "Admin" signs out, whether or not this run signed in.
  if (value.empty()) {
    // Signing out ends the whole session; its cookie is dropped.
    Session.End();
    return;
  }
  // The signed-in state can only follow a sign-in of this very run, so that no page can grant
  // it by mistake.
  if (!adminLoginSucceeded_) throw ScriptError("\"Admin\" is set only after Admin_Login succeeded");
  // The entry is stored before the id is renewed, so the renewed session already carries the
  // signed-in state.
  Session.Set(name, std::move(value));
  // An id handed out before the sign-in (and perhaps planted by someone else) is not the
  // signed-in one.
  if (sessionAtStart_) {
    // Renews only when a session existed at the start of the run, and only once: the flag is
    // cleared, so a second AddSession("Admin") in the same run keeps the new id.
    Session.Renew();
    sessionAtStart_ = false;
  }
}
