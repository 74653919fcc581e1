/*
 * Keeps the department, group and contact lists as global vectors and applies the server's changes
 * to them. Every stored text first passes through CutRecordText. Contacts are found by name in two
 * ways: IndexOfContact ignores ASCII letter case, while IndexOfEqualContact compares bytes. Each
 * change returns the stored spelling of the name, so the tree model can refresh exactly that row.
 * The file also splits the CustomStatus option into entries and writes and reads contact-list
 * files as XML through the platform xml wrapper.
 */
#include "uContactLists.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>

#include "common/uFields.h"
#include "common/uHelper.h"
#include "platform/xml/xml.h"
#include "uConstants.h"

std::vector<TDepartmentRecord> DepartmentList;
std::vector<TGroupRecord> GroupList;
std::vector<TContactRecord> ContactList;

// Only lead bytes are counted, so the cut always falls before a whole character. With maxLength 2
// and "aéb" (bytes 61 C3 A9 62), the count reaches 1 at 'a' and 2 at C3. A9 is skipped as a
// continuation byte, and 62 makes 3, so the text is cut at byte 3 to "aé".
std::string CutRecordText(std::string_view text, size_t maxLength) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Count the lead bytes; continuation bytes (10xxxxxx) belong to the character before.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > maxLength)
      return std::string(text.substr(0, i));
  }
  // A text of at most maxLength characters is returned whole.
  return std::string(text);
}

namespace {

void Cut(std::string& s) { s = CutRecordText(s); }

// The Picture bytes are not text and are left untouched.
void CutContactTexts(TContactRecord& r) {
  for (std::string* s : {&r.UserName, &r.FirstName, &r.LastName, &r.Department, &r.JobTitle, &r.Email,
                         &r.StatusMessage})
    Cut(*s);
}

// Only A–Z fold. Bytes of multi-byte UTF-8 characters are at least 0x80 and pass unchanged, so "É"
// and "é" never match.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Index of the first record whose name matches, or npos.
size_t IndexOfContact(std::string_view userName) {
  for (size_t i = 0; i < ContactList.size(); ++i)
    if (SameUserName(ContactList[i].UserName, userName)) return i;
  return std::string::npos;
}

// Byte-for-byte lookup, used by RemoveContact and UpdateContactDetails, so "ann" does not find
// "Ann".
size_t IndexOfEqualContact(std::string_view userName) {
  for (size_t i = 0; i < ContactList.size(); ++i)
    if (ContactList[i].UserName == userName) return i;
  return std::string::npos;
}

}  // namespace

// Kind is forced whatever the incoming record held.
void ReplaceDepartmentList(std::vector<TDepartmentRecord> records) {
  for (auto& r : records) {
    r.Kind = nkDepartment;
    Cut(r.Name);
    Cut(r.Description);
  }
  DepartmentList = std::move(records);
}

void ReplaceGroupList(std::vector<TGroupRecord> records) {
  for (auto& r : records) {
    r.Kind = nkGroup;
    Cut(r.Name);
  }
  GroupList = std::move(records);
}

// ContactList still holds the old records throughout the loop: pictures are carried over from it,
// and the new list is assigned only at the end. A repeated user keeps the slot of his first entry
// but takes the values, including the spelling, of the later one. For example, the incoming list
// [Ann, bob, ANN] is kept as [ANN, bob]. The duplicate search is linear, so the loop is quadratic
// in list size.
void ReplaceContactList(std::vector<TContactRecord> records) {
  std::vector<TContactRecord> kept;
  kept.reserve(records.size());
  for (auto& r : records) {
    r.Kind = nkContact;
    CutContactTexts(r);
    if (size_t old = IndexOfContact(r.UserName); old != std::string::npos) {
      r.Picture = ContactList[old].Picture;
      r.NoPicture = ContactList[old].NoPicture;
    }
    auto same = std::find_if(kept.begin(), kept.end(),
                             [&](const TContactRecord& k) { return SameUserName(k.UserName, r.UserName); });
    if (same != kept.end())
      *same = std::move(r);
    else
      kept.push_back(std::move(r));
  }
  ContactList = std::move(kept);
}

void ClearContactLists() {
  DepartmentList.clear();
  GroupList.clear();
  ContactList.clear();
}

// ---- Names ----

bool SameUserName(std::string_view a, std::string_view b) {
  // Folding maps each byte to one byte, so texts of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Returns -1, 0 or 1, and a prefix sorts first ("ab" before "abc"). Names that differ only in
// ASCII case give 0, so callers that need a strict order must break the tie themselves, as
// ContactLess does.
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto cb = static_cast<unsigned char>(FoldAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<TContactRecord> FindContact(std::string_view userName) {
  size_t i = IndexOfContact(userName);
  if (i == std::string::npos) return std::nullopt;
  return ContactList[i];
}

bool IsContact(std::string_view userName) { return IndexOfContact(userName) != std::string::npos; }

// With both names empty, the lone blank is trimmed away and the result is empty.
std::string FullNameOf(std::string_view firstName, std::string_view lastName) {
  std::string full(firstName);
  full += ' ';
  full += lastName;
  return TrimText(full);
}

namespace {
std::string ComposeDisplayName(std::string_view userName, std::string_view first, std::string_view last,
                               bool withUserName) {
  std::string full = FullNameOf(first, last);
  if (full.empty()) return std::string(userName);
  if (withUserName) return full + " (" + std::string(userName) + ")";
  return full;
}
}  // namespace

std::string GetDisplayName(std::string_view userName, bool withUserName, std::string_view ownUserName,
                           std::string_view ownFirstName, std::string_view ownLastName) {
  // The own user name is compared byte for byte. A differently cased spelling falls through to the
  // contact list.
  if (!ownUserName.empty() && userName == ownUserName)
    return ComposeDisplayName(userName, ownFirstName, ownLastName, withUserName);
  // The list is searched from the end, so if several records match, the last one names the user.
  for (size_t i = ContactList.size(); i-- > 0;) {
    const TContactRecord& c = ContactList[i];
    if (SameUserName(c.UserName, userName)) return ComposeDisplayName(c.UserName, c.FirstName, c.LastName, withUserName);
  }
  return std::string(userName);
}

// ---- Changes ----

std::optional<std::string> SetContactStatus(std::string_view userName, std::string_view statusWord,
                                            std::string_view statusMessage) {
  size_t i = IndexOfContact(userName);
  if (i == std::string::npos) return std::nullopt;
  ContactList[i].Status = StatusFromText(statusWord);
  ContactList[i].StatusMessage = CutRecordText(statusMessage);
  return ContactList[i].UserName;
}

std::string AddContact(std::string_view userName, std::string_view firstName, std::string_view lastName,
                       std::string_view department, std::string_view jobTitle, std::string_view email,
                       std::string_view groupIdText, std::string_view statusWord) {
  // A blank group text means group 0 (no group). from_chars also rejects trailing characters
  // ("12x", through the end check) and values outside int32 (through ec). In both cases the
  // exception leaves the lists unchanged.
  int32_t groupId = 0;
  const std::string id = TrimText(groupIdText);
  if (!id.empty()) {
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), groupId);
    if (ec != std::errc() || end != id.data() + id.size())
      throw std::invalid_argument("group id is not a number: " + std::string(groupIdText));
  }
  TContactRecord r;
  r.UserName = userName;
  r.FirstName = firstName;
  r.LastName = lastName;
  r.Department = department;
  r.JobTitle = jobTitle;
  r.Email = email;
  r.GroupID = groupId;
  r.Status = StatusFromText(statusWord);
  CutContactTexts(r);
  // A known user keeps his status message, picture, no-picture mark and stored spelling.
  // Everything else, Status and GroupID included, takes the new values. Adding "ANN" while "Ann"
  // is stored updates that record and returns "Ann".
  if (size_t i = IndexOfContact(r.UserName); i != std::string::npos) {
    TContactRecord& old = ContactList[i];
    r.StatusMessage = old.StatusMessage;
    r.NoPicture = old.NoPicture;
    r.Picture = std::move(old.Picture);
    r.UserName = old.UserName;  // the tree knows him by the stored spelling
    old = std::move(r);
    return old.UserName;
  }
  // A new contact goes to the end with an empty status message and no picture.
  ContactList.push_back(std::move(r));
  return ContactList.back().UserName;
}

std::optional<std::string> RemoveContact(std::string_view userName) {
  size_t i = IndexOfEqualContact(userName);
  if (i == std::string::npos) return std::nullopt;
  // The name is moved out first because erase destroys the record.
  std::string name = std::move(ContactList[i].UserName);
  ContactList.erase(ContactList.begin() + static_cast<std::ptrdiff_t>(i));
  return name;
}

std::optional<std::string> UpdateContactDetails(std::string_view userName, std::string_view firstName,
                                                std::string_view lastName, std::string_view jobTitle,
                                                std::string_view email) {
  size_t i = IndexOfEqualContact(userName);
  if (i == std::string::npos) return std::nullopt;
  TContactRecord& r = ContactList[i];
  // Department is not part of "updatecontact" and keeps its value.
  r.FirstName = CutRecordText(firstName);
  r.LastName = CutRecordText(lastName);
  r.JobTitle = CutRecordText(jobTitle);
  r.Email = CutRecordText(email);
  return r.UserName;
}

std::optional<std::string> SetContactGroupID(std::string_view userName, int32_t groupId) {
  size_t i = IndexOfContact(userName);
  if (i == std::string::npos) return std::nullopt;
  ContactList[i].GroupID = groupId;
  return ContactList[i].UserName;
}

// jpegBytes is ignored when blank is set.
std::optional<std::string> SetContactPictureData(std::string_view userName, bool blank, std::string jpegBytes) {
  size_t i = IndexOfContact(userName);
  if (i == std::string::npos) return std::nullopt;
  TContactRecord& r = ContactList[i];
  if (blank) {
    r.NoPicture = true;
    r.Picture.reset();
  } else {
    r.NoPicture = false;
    r.Picture = std::move(jpegBytes);
  }
  return r.UserName;
}

void AddGroup(std::string_view name, int32_t groupId) {
  // The first group with the id is renamed in place.
  for (TGroupRecord& g : GroupList)
    if (g.GroupID == groupId) {
      g.Name = CutRecordText(name);
      return;
    }
  TGroupRecord g;
  g.GroupID = groupId;
  g.Name = CutRecordText(name);
  GroupList.push_back(std::move(g));
}

// Every group with the id is removed. Contacts of group 0 are already in no group, so nothing is
// moved for id 0. The names are returned in list order.
std::vector<std::string> DeleteGroup(int32_t groupId) {
  std::erase_if(GroupList, [&](const TGroupRecord& g) { return g.GroupID == groupId; });
  std::vector<std::string> moved;
  if (groupId == 0) return moved;
  for (TContactRecord& c : ContactList)
    if (c.GroupID == groupId) {
      c.GroupID = 0;
      moved.push_back(c.UserName);
    }
  return moved;
}

bool RenameGroup(int32_t groupId, std::string_view newName) {
  // Searched from the end, so with repeated ids the last group is renamed, unlike AddGroup, which
  // renames the first.
  for (size_t i = GroupList.size(); i-- > 0;)
    if (GroupList[i].GroupID == groupId) {
      GroupList[i].Name = CutRecordText(newName);
      return true;
    }
  return false;
}

// ---- Custom statuses ----

void GetCustomStatus(std::string_view customStatus, int index, std::string& statusWord, std::string& statusMessage) {
  // Each pass drops text up to and including the next ';'. Once no ';' remains, rest becomes
  // empty. For "BUSY,in a call;AWAY,lunch;", index 1 leaves "AWAY,lunch;", while index 2 leaves ""
  // and gives two empty texts. A negative index skips nothing and reads entry 0.
  std::string_view rest = customStatus;
  for (int i = 0; i < index; ++i) {
    size_t semi = rest.find(';');
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  }
  statusWord.clear();
  statusMessage.clear();
  size_t comma = rest.find(',');
  // An entry without a comma yields two empty texts.
  if (comma == std::string_view::npos) return;
  // The message runs from the comma to the next ';', or to the end of the text when no ';'
  // follows.
  size_t semi = rest.find(';', comma + 1);
  statusWord = rest.substr(0, comma);
  statusMessage = rest.substr(comma + 1, semi == std::string_view::npos ? std::string_view::npos : semi - comma - 1);
}

// ---- Contact-list files ----

std::string ContactListFileText(const std::vector<TContactRecord>& contacts) {
  platform::xml::Document doc;
  platform::xml::Element root = doc.CreateRoot("contactlist");
  root.SetAttribute("version", ConfigFileVersion);
  // Walks from the last contact to the first, so the file lists them in reverse.
  for (size_t i = contacts.size(); i-- > 0;) root.AddTextChild("contact", contacts[i].UserName);
  return doc.Serialize(true, true);
}

bool SaveContactListFile(const std::string& fileName, const std::vector<TContactRecord>& contacts) {
  std::string text = ContactListFileText(contacts);
  // Binary mode writes the text without newline translation, and trunc replaces any earlier
  // content.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // close() flushes, so a failed final write shows in the stream state checked afterwards.
  out.close();
  return static_cast<bool>(out);
}

std::optional<std::vector<std::string>> ParseContactListText(std::string_view text) {
  // Only XmlError is turned into nothing. Names are trimmed and blank ones dropped, while
  // duplicates are kept.
  try {
    platform::xml::Document doc = platform::xml::Document::Parse(text);
    platform::xml::Element root = doc.Root();
    if (!root || root.Name() != "contactlist") return std::nullopt;
    std::vector<std::string> names;
    for (const platform::xml::Element& child : root.Children()) {
      if (child.Name() != "contact") continue;
      std::string name = TrimText(child.Text());
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  } catch (const platform::xml::XmlError&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> ReadContactListFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end sets eof and fail but not bad, so only a real read error rejects the file.
  if (in.bad()) return std::nullopt;
  return ParseContactListText(text);
}

// ---- Lists as read off the wire ----

void ReplaceList(const TDepartmentList& list) {
  std::vector<TDepartmentRecord> out;
  // Aggregate order: Kind, Name, Description, AllowRegister.
  for (const auto& d : list.Departments) out.push_back({nkDepartment, d.Name, d.Description, d.AllowRegister});
  ReplaceDepartmentList(std::move(out));
}

void ReplaceList(const TGroupList& list) {
  std::vector<TGroupRecord> out;
  // Aggregate order: Kind, GroupID, Name.
  for (const auto& g : list.Groups) out.push_back({nkGroup, g.ID, g.Name});
  ReplaceGroupList(std::move(out));
}

// Wire fields are named EMail and Message here. Pictures stay empty and are carried over by
// ReplaceContactList.
void ReplaceList(const TContactList& list) {
  std::vector<TContactRecord> out;
  for (const auto& c : list.Contacts) {
    TContactRecord r;
    r.UserName = c.UserName;
    r.FirstName = c.FirstName;
    r.LastName = c.LastName;
    r.Department = c.Department;
    r.GroupID = c.GroupID;
    r.JobTitle = c.JobTitle;
    r.Email = c.EMail;
    r.Status = StatusFromText(c.Status);
    r.StatusMessage = c.Message;
    out.push_back(std::move(r));
  }
  ReplaceContactList(std::move(out));
}
