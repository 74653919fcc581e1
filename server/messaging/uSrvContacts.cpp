// Contact list changes, user profiles and the contact search.
#include <charconv>

#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessages.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

namespace {

std::string Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// A profile number: null when empty after trimming, else decimal digits with an optional sign.
TSQLValue OptionalInteger(std::string_view field) {
  const std::string text = Trim(field);
  if (text.empty()) return SQLNull();
  int32_t value = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

bool RootIs(std::string_view text, std::string_view name) {
  if (text.size() <= name.size() + 1 || text[0] != '<' || text.substr(1, name.size()) != name) return false;
  const char next = text[name.size() + 1];
  return next == ' ' || next == '/' || next == '>' || next == '\r' || next == '\n';
}

std::string DoesNotExist(std::string_view name) {
  return BuildNotification("warning", "User " + std::string(name) + " does not exists on this server.");
}

}  // namespace

// ---- Contacts ----

void TdmSrvMessenger::HandleAddContactRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  std::vector<std::string> names;
  ExpandReceivers(ARequest.Attribute("username"), names);
  const bool single = names.size() == 1;
  for (const std::string& name : names) {
    auto found = OpenDataSet(SQLSelectUserByName, {{"usrUserName", name}});
    if (found->Eof()) {
      if (single) Queue(AContext, DoesNotExist(name));
      continue;
    }
    const int32_t contactID = found->FieldByName("usrID").AsInteger();
    FreeDataSet(found);
    if (contactID == user->UserID) continue;  // oneself, in whatever letter case

    const TSQLParams pair = {{"cntUserID", user->UserID}, {"cntContactID", contactID}};
    auto existing = OpenDataSet(SQLSelectContact, pair);
    const bool known = !existing->Eof();
    FreeDataSet(existing);
    if (known) continue;
    try {
      ExecuteSQL(SQLInsertContact, pair);
    } catch (const EDatabaseError&) {
      // The same pair stored meanwhile by another session of this account: already a contact.
      auto again = OpenDataSet(SQLSelectContact, pair);
      if (!again->Eof()) continue;
      throw;
    }

    auto added = OpenDataSet(SQLSelectAddedContact, pair);
    if (added->Eof()) continue;  // removed again at once by another session
    const std::string contactName = added->FieldByName("usrUserName").AsString();
    const auto group = added->FieldByName("cntGroupID");
    Queue(AContext, BuildAddContact(contactName, added->FieldByName("depName").AsString(),
                                    added->FieldByName("usrBusinessTitle").AsString(),
                                    added->FieldByName("usrFirstName").AsString(),
                                    added->FieldByName("usrLastName").AsString(),
                                    added->FieldByName("usrEMail").AsString(), group.IsNull() ? "" : group.AsString(),
                                    LiveStatus(contactName)));
    if (single)
      Queue(AContext, BuildNotification("information", "User " + name + " successfully added to your contact list."));
  }
}

void TdmSrvMessenger::HandleRemoveContactRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  const std::string name = ARequest.Attribute("username");
  auto found = OpenDataSet(SQLSelectUserByName, {{"usrUserName", name}});
  if (found->Eof()) return Queue(AContext, DoesNotExist(name));
  const int32_t contactID = found->FieldByName("usrID").AsInteger();
  FreeDataSet(found);
  ExecuteSQL(SQLDeleteContact, {{"cntUserID", user->UserID}, {"cntContactID", contactID}});
  Queue(AContext, BuildRemoveContact(name));
}

// ---- Profiles ----

void TdmSrvMessenger::HandleGetUserProfileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  const std::string name = ARequest.Attribute("username");
  auto row = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", name}});
  if (row->Eof()) return Queue(AContext, DoesNotExist(name));
  static const std::pair<const char*, const char*> fields[] = {
      {"username", "usrUserName"},
      {"firstname", "usrFirstName"},
      {"lastname", "usrLastName"},
      {"department", "depName"},
      {"email", "usrEMail"},
      {"gender", "usrGender"},
      {"birthday", "usrBirthDay"},
      {"birthmonth", "usrBirthMonth"},
      {"birthyear", "usrBirthYear"},
      {"baddress", "usrBusinessAddress"},
      {"bcity", "usrBusinessCity"},
      {"bstate", "usrBusinessState"},
      {"bcompany", "usrBusinessCompany"},
      {"btitle", "usrBusinessTitle"},
      {"bphone", "usrBusinessPhone"},
      {"bfax", "usrBusinessFax"},
      {"bmobile", "usrBusinessMobile"},
      {"bweb", "usrBusinessWeb"},
      {"paddress", "usrPersonalAddress"},
      {"pcity", "usrPersonalCity"},
      {"pstate", "usrPersonalState"},
      {"pphone", "usrPersonalPhone"},
      {"pfax", "usrPersonalFax"},
      {"pmobile", "usrPersonalMobile"},
      {"pweb", "usrPersonalWeb"},
      {"notes", "usrNotes"},
  };
  TWireElement profile("userprofile");
  for (const auto& [attribute, column] : fields) profile.Attr(attribute, row->FieldByName(column).AsString());
  FreeDataSet(row);
  Queue(AContext, profile.Wire());
}

void TdmSrvMessenger::HandleUpdateMyProfileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  // Each text trimmed and cut to its column's width, so an over-long field is stored shortened
  // rather than refused by the database.
  auto text = [&](const char* field, size_t width) { return LimitText(Trim(ARequest.Attribute(field)), width); };
  const TSQLValue birthDay = OptionalInteger(ARequest.Attribute("birthday"));
  const TSQLValue birthMonth = OptionalInteger(ARequest.Attribute("birthmonth"));
  const TSQLValue birthYear = OptionalInteger(ARequest.Attribute("birthyear"));
  const std::string firstName = text("firstname", 50), lastName = text("lastname", 50),
                    email = text("email", 250), jobTitle = text("btitle", 250);
  ExecuteSQL(SQLUpdateProfile, {{"usrFirstName", firstName},
                                {"usrLastName", lastName},
                                {"usrEMail", email},
                                {"usrGender", text("gender", 20)},
                                {"usrBirthDay", birthDay},
                                {"usrBirthMonth", birthMonth},
                                {"usrBirthYear", birthYear},
                                {"usrBusinessAddress", text("baddress", 250)},
                                {"usrBusinessCity", text("bcity", 250)},
                                {"usrBusinessState", text("bstate", 250)},
                                {"usrBusinessCompany", text("bcompany", 250)},
                                {"usrBusinessTitle", jobTitle},
                                {"usrBusinessPhone", text("bphone", 250)},
                                {"usrBusinessFax", text("bfax", 250)},
                                {"usrBusinessMobile", text("bmobile", 250)},
                                {"usrBusinessWeb", text("bweb", 250)},
                                {"usrPersonalAddress", text("paddress", 250)},
                                {"usrPersonalCity", text("pcity", 250)},
                                {"usrPersonalState", text("pstate", 250)},
                                {"usrPersonalPhone", text("pphone", 250)},
                                {"usrPersonalFax", text("pfax", 250)},
                                {"usrPersonalMobile", text("pmobile", 250)},
                                {"usrPersonalWeb", text("pweb", 250)},
                                {"usrNotes", Trim(ARequest.Attribute("notes"))},
                                {"usrUserName", user->UserName}});
  std::string update;
  {
    TContextsLock lock(*this);
    user->SetFirstName(firstName);
    user->SetLastName(lastName);
    user->SetEMail(email);
    user->SetJobTitle(jobTitle);
    update = BuildUpdateContact(user->UserName, user->FirstName, user->LastName, user->EMail, user->JobTitle);
  }
  NotifyContacts(AContext, true, update);
}

// ---- Search ----

void TdmSrvMessenger::HandleSearchRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  if (user->Searching.exchange(true)) return;
  struct TSearchDone {
    TIMUser& user;
    ~TSearchDone() { user.Searching = false; }
  } done{*user};
  Queue(AContext, MakeXMLElement("startsearch", ""));

  const TSearchCriteria criteria{ARequest.Attribute("username"), ARequest.Attribute("firstname"),
                                 ARequest.Attribute("lastname"),  ARequest.Attribute("department"),
                                 ARequest.Attribute("jobtitle"),  ARequest.Attribute("email")};
  // With no condition there is nothing to look for.
  if (SearchCriteriaEmpty(criteria)) return Queue(AContext, BuildFinishSearch(0));
  TSQLParams params;
  const std::string sql = BuildSearchSQL(criteria, params);
  TDataSetPtr rows;
  try {
    rows = OpenDataSet(sql, params);
  } catch (const std::exception&) {
    return Queue(AContext, BuildFinishSearch(0));
  }
  int32_t count = 0;
  for (; !rows->Eof() && user->Searching; rows->Next()) {
    const std::string name = rows->FieldByName("usrUserName").AsString();
    Queue(AContext, BuildSearchResult(LiveStatus(name), name, rows->FieldByName("usrFirstName").AsString(),
                                      rows->FieldByName("usrLastName").AsString(),
                                      rows->FieldByName("depName").AsString(),
                                      rows->FieldByName("usrBusinessTitle").AsString(),
                                      rows->FieldByName("usrEMail").AsString()));
    ++count;
  }
  FreeDataSet(rows);
  Queue(AContext, user->Searching ? BuildFinishSearch(count) : MakeXMLElement("cancelsearch", ""));
}

// The search queues all its results at once and the sender paces them out, so a cancel read
// after the search handler returned still finds most of them waiting: they are withdrawn, and
// the search ends with cancelsearch in place of its finishsearch. A cancel that comes after
// finishsearch has gone out changes nothing.
void TdmSrvMessenger::HandleCancelSearchRequest(const TIdContext& AContext, const TXMLMessage&) {
  const auto user = UserOf(AContext);
  if (!user || !user->LoggedIn) return;
  user->Searching = false;
  bool withdrawn = false;
  {
    TContextsLock lock(*this);
    auto& queue = user->Queue;
    auto finish = queue.end();
    for (auto it = queue.begin(); it != queue.end(); ++it)
      if (RootIs(*it, "finishsearch")) finish = it;
    if (finish != queue.end()) {
      *finish = MakeXMLElement("cancelsearch", "");
      // Back to the search's start: its results are the searchresult texts in between.
      auto it = finish;
      while (it != queue.begin()) {
        --it;
        if (RootIs(*it, "startsearch")) break;
        if (RootIs(*it, "searchresult")) it = queue.erase(it);
      }
      withdrawn = true;
    }
  }
  if (withdrawn) user->Wake();
}
