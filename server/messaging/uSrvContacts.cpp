// Contact list changes, user profiles and the contact search.
#include "common/uFields.h"
#include "server/base/uDataAccess.h"
#include "server/base/uDataWriter.h"
#include "server/base/uSQL.h"
#include "server/messaging/uSrvMessages.h"
#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

namespace {

// A profile number: null when blank, else an integer.
TSQLValue OptionalInteger(std::string_view field) {
  // Text that is empty after trimming becomes SQL null, so a cleared birth field empties its
  // column instead of storing a number; anything else goes through TextToInteger, e.g. " 7 " is
  // not blank and is converted there.
  if (TrimText(field).empty()) return SQLNull();
  return TextToInteger(field);
}

// True only when the text opens with '<', then exactly the name, then a space, '/', '>', CR or LF,
// so "<finishsearch/>" matches "finishsearch" but "<finishsearchx>" does not; the size test
// guarantees that the character after the name exists before it is read.
bool RootIs(std::string_view text, std::string_view name) {
  if (text.size() <= name.size() + 1 || text[0] != '<' || text.substr(1, name.size()) != name) return false;
  const char next = text[name.size() + 1];
  return next == ' ' || next == '/' || next == '>' || next == '\r' || next == '\n';
}

// The warning sent by add, remove and profile requests when a name has no row.
std::string DoesNotExist(std::string_view name) {
  return BuildNotification("warning", "User " + std::string(name) + " does not exists on this server.");
}

}  // namespace

// ---- Contacts ----

void TdmSrvMessenger::HandleAddContactRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  std::vector<std::string> names;
  // The requested name may yield several names through ExpandReceivers; each one is handled on its
  // own below.
  ExpandReceivers(Read<TAddContactRequest>(ARequest).UserName, names);
  // Per-name warnings and the success note are sent only when exactly one name results, so a
  // request that expands to many names does not flood the client with notes.
  const bool single = names.size() == 1;
  for (const std::string& name : names) {
    auto found = OpenDataSet(SQLSelectUserByName, {{"usrUserName", name}});
    // An unknown name is reported only for a single-name request; in a longer list it is skipped
    // silently.
    if (found->Eof()) {
      if (single) Queue(AContext, DoesNotExist(name));
      continue;
    }
    const int32_t contactID = found->FieldByName("usrID").AsInteger();
    FreeDataSet(found);
    if (contactID == user->UserID) continue;  // oneself, in whatever letter case

    const TSQLParams pair = {{"cntUserID", user->UserID}, {"cntContactID", contactID}};
    // A pair that is already stored is skipped with no answer, so adding an existing contact again
    // changes nothing.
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
      // The pair is still absent, so the error had another cause and goes to the caller unchanged.
      throw;
    }

    // The pair is read back joined with the contact's details, so that the addcontact text carries
    // department, title, names, email and group as stored.
    auto added = OpenDataSet(SQLSelectAddedContact, pair);
    if (added->Eof()) continue;  // removed again at once by another session
    const std::string contactName = added->FieldByName("usrUserName").AsString();
    // A null group is sent as an empty string rather than as a number.
    const auto group = added->FieldByName("cntGroupID");
    Queue(AContext, BuildAddContact(contactName, added->FieldByName("depName").AsString(),
                                    added->FieldByName("usrBusinessTitle").AsString(),
                                    added->FieldByName("usrFirstName").AsString(),
                                    added->FieldByName("usrLastName").AsString(),
                                    added->FieldByName("usrEMail").AsString(), group.IsNull() ? "" : group.AsString(),
                                    LiveStatus(contactName)));
    // Sent after the addcontact text, so the client already has the entry when it reads the note.
    if (single)
      Queue(AContext, BuildNotification("information", "User " + name + " successfully added to your contact list."));
  }
}

void TdmSrvMessenger::HandleRemoveContactRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const std::string name = Read<TRemoveContact>(ARequest).UserName;
  auto found = OpenDataSet(SQLSelectUserByName, {{"usrUserName", name}});
  // An unknown name gets a warning and nothing is deleted.
  if (found->Eof()) return Queue(AContext, DoesNotExist(name));
  const int32_t contactID = found->FieldByName("usrID").AsInteger();
  FreeDataSet(found);
  // The delete runs whether or not the pair was stored, and removecontact is queued in either
  // case.
  ExecuteSQL(SQLDeleteContact, {{"cntUserID", user->UserID}, {"cntContactID", contactID}});
  Queue(AContext, BuildRemoveContact(name));
}

// ---- Profiles ----

void TdmSrvMessenger::HandleGetUserProfileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const std::string name = Read<TGetUserProfileRequest>(ARequest).UserName;
  auto row = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", name}});
  // Any user's profile can be read by name; an unknown name gets the warning.
  if (row->Eof()) return Queue(AContext, DoesNotExist(name));
  // Every column is read as a string, including the birth day, month and year.
  const auto field = [&](const char* column) { return row->FieldByName(column).AsString(); };
  TUserProfile answer;
  answer.UserName = field("usrUserName");
  answer.Department = field("depName");
  TProfileFields& p = answer.Profile;
  p.FirstName = field("usrFirstName");
  p.LastName = field("usrLastName");
  p.Email = field("usrEMail");
  p.Gender = field("usrGender");
  p.BirthDay = field("usrBirthDay");
  p.BirthMonth = field("usrBirthMonth");
  p.BirthYear = field("usrBirthYear");
  p.BusinessAddress = field("usrBusinessAddress");
  p.BusinessCity = field("usrBusinessCity");
  p.BusinessState = field("usrBusinessState");
  p.BusinessCompany = field("usrBusinessCompany");
  p.BusinessTitle = field("usrBusinessTitle");
  p.BusinessPhone = field("usrBusinessPhone");
  p.BusinessFax = field("usrBusinessFax");
  p.BusinessMobile = field("usrBusinessMobile");
  p.BusinessWeb = field("usrBusinessWeb");
  p.PersonalAddress = field("usrPersonalAddress");
  p.PersonalCity = field("usrPersonalCity");
  p.PersonalState = field("usrPersonalState");
  p.PersonalPhone = field("usrPersonalPhone");
  p.PersonalFax = field("usrPersonalFax");
  p.PersonalMobile = field("usrPersonalMobile");
  p.PersonalWeb = field("usrPersonalWeb");
  p.Notes = field("usrNotes");
  // Freed only after the last field is read, because the lambda reads from this row.
  FreeDataSet(row);
  Queue(AContext, Build(answer));
}

void TdmSrvMessenger::HandleUpdateMyProfileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TProfileFields p = Read<TUpdateMyProfileRequest>(ARequest).Profile;
  // Each text trimmed and cut to its column's width, so an over-long field is stored shortened
  // rather than refused by the database.
  auto text = [](const std::string& field, size_t width) { return LimitText(TrimText(field), width); };
  // Birth fields go in as integers or null rather than as text.
  const TSQLValue birthDay = OptionalInteger(p.BirthDay);
  const TSQLValue birthMonth = OptionalInteger(p.BirthMonth);
  const TSQLValue birthYear = OptionalInteger(p.BirthYear);
  // These four are kept in variables because the same shortened values are written to the database
  // and copied into the in-memory user below.
  const std::string firstName = text(p.FirstName, 50), lastName = text(p.LastName, 50),
                    email = text(p.Email, 250), jobTitle = text(p.BusinessTitle, 250);
  // The row is chosen by the session's user name. Notes are trimmed but not shortened.
  WriteSQL(SQLUpdateProfile, {{"usrFirstName", firstName},
                              {"usrLastName", lastName},
                              {"usrEMail", email},
                              {"usrGender", text(p.Gender, 20)},
                              {"usrBirthDay", birthDay},
                              {"usrBirthMonth", birthMonth},
                              {"usrBirthYear", birthYear},
                              {"usrBusinessAddress", text(p.BusinessAddress, 250)},
                              {"usrBusinessCity", text(p.BusinessCity, 250)},
                              {"usrBusinessState", text(p.BusinessState, 250)},
                              {"usrBusinessCompany", text(p.BusinessCompany, 250)},
                              {"usrBusinessTitle", jobTitle},
                              {"usrBusinessPhone", text(p.BusinessPhone, 250)},
                              {"usrBusinessFax", text(p.BusinessFax, 250)},
                              {"usrBusinessMobile", text(p.BusinessMobile, 250)},
                              {"usrBusinessWeb", text(p.BusinessWeb, 250)},
                              {"usrPersonalAddress", text(p.PersonalAddress, 250)},
                              {"usrPersonalCity", text(p.PersonalCity, 250)},
                              {"usrPersonalState", text(p.PersonalState, 250)},
                              {"usrPersonalPhone", text(p.PersonalPhone, 250)},
                              {"usrPersonalFax", text(p.PersonalFax, 250)},
                              {"usrPersonalMobile", text(p.PersonalMobile, 250)},
                              {"usrPersonalWeb", text(p.PersonalWeb, 250)},
                              {"usrNotes", TrimText(p.Notes)},
                              {"usrUserName", user->UserName}});
  std::string update;
  {
    // The in-memory fields change, and the updatecontact text is built from them, under the
    // context lock, so that readers holding the lock see either the old set or the new one.
    TContextsLock lock(*this);
    user->SetFirstName(firstName);
    user->SetLastName(lastName);
    user->SetEMail(email);
    user->SetJobTitle(jobTitle);
    update = BuildUpdateContact(user->UserName, user->FirstName, user->LastName, user->EMail, user->JobTitle);
  }
  // Contacts receive the same text that was built under the lock.
  NotifyContacts(AContext, true, update);
}

// ---- Search ----

void TdmSrvMessenger::HandleSearchRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = UserOf(AContext);
  const TSearchRequest request = Read<TSearchRequest>(ARequest);
  // Only one search per user runs at a time: a request that arrives while the flag is set is
  // dropped with no answer.
  if (user->Searching.exchange(true)) return;
  // The destructor clears the flag on every way out, including the early returns and any
  // exception.
  struct TSearchDone {
    TIMUser& user;
    ~TSearchDone() { user.Searching = false; }
  } done{*user};
  // startsearch is always queued first, and the cancel handler walks back to it.
  Queue(AContext, Build(TStartSearch{}));

  const TSearchCriteria criteria{request.UserName, request.FirstName, request.LastName,
                                 request.Department, request.JobTitle, request.EMail};
  // With no condition there is nothing to look for.
  if (SearchCriteriaEmpty(criteria)) return Queue(AContext, BuildFinishSearch(0));
  TSQLParams params;
  // BuildSearchSQL fills the parameters that match the conditions it puts into the SQL text.
  const std::string sql = BuildSearchSQL(criteria, params);
  TDataSetPtr rows;
  try {
    // A query that fails is answered as an empty search, finishsearch with count 0, instead of
    // ending the request with an error.
    rows = OpenDataSet(sql, params);
  } catch (const std::exception&) {
    return Queue(AContext, BuildFinishSearch(0));
  }
  int32_t count = 0;
  // The flag is checked before each row, so a cancel that is handled meanwhile stops further
  // results from being queued.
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
  // A search cut short ends with cancelsearch. For example, three rows queued and then a cancel
  // give three results followed by cancelsearch, not finishsearch with 3.
  Queue(AContext, user->Searching ? BuildFinishSearch(count) : Build(TCancelSearch{}));
}

// The search queues all its results at once and the sender paces them out, so a cancel read
// after the search handler returned still finds most of them waiting: they are withdrawn, and
// the search ends with cancelsearch in place of its finishsearch. A cancel that comes after
// finishsearch has gone out changes nothing.
void TdmSrvMessenger::HandleCancelSearchRequest(const TIdContext& AContext, const TXMLMessage&) {
  const auto user = UserOf(AContext);
  // This alone stops a search loop that is still running; the queue edits below concern a search
  // that has already finished.
  user->Searching = false;
  // The queue lock is held across the scan and the edits, so the sender cannot take out or write
  // an item while it is being replaced or erased.
  std::lock_guard lock(user->QueueLock);
  auto& queue = user->Queue;
  auto finish = queue.end();
  // The scan keeps overwriting the iterator, so the last finishsearch in the queue is the one that
  // is chosen.
  for (auto it = queue.begin(); it != queue.end(); ++it)
    if (RootIs(it->Text, "finishsearch")) finish = it;
  // No finishsearch is waiting: it has already been written out, or the search has not reached it
  // yet and will see the cleared flag.
  if (finish == queue.end()) return;
  // QueueBytes follows the total text size in the queue, so the old size is subtracted and the new
  // one added.
  user->QueueBytes -= finish->Text.size();
  finish->Text = Build(TCancelSearch{});
  user->QueueBytes += finish->Text.size();
  // Back to the search's start: its results are the searchresult texts in between.
  auto it = finish;
  // Example: [startsearch, r1, r2, finishsearch] becomes [startsearch, cancelsearch]; texts of
  // other kinds in between are left in place.
  while (it != queue.begin()) {
    --it;
    if (RootIs(it->Text, "startsearch")) break;
    if (RootIs(it->Text, "searchresult")) {
      user->QueueBytes -= it->Text.size();
      // erase returns the element after the removed one, and the --it at the top of the loop then
      // moves to the element before it, so no entry is skipped.
      it = queue.erase(it);
    }
  }
}
