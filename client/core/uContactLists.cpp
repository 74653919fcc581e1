#include "uContactLists.h"

#include <strings.h>

std::vector<TDepartmentRecord> DepartmentList;
std::vector<TGroupRecord> GroupList;
std::vector<TContactRecord> ContactList;

std::string CutRecordText(std::string_view text, size_t maxLength) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Count the lead bytes; continuation bytes (10xxxxxx) belong to the character before.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > maxLength)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

namespace {
void Cut(std::string& s) { s = CutRecordText(s); }
}  // namespace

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

void ReplaceContactList(std::vector<TContactRecord> records) {
  for (auto& r : records) {
    r.Kind = nkContact;
    for (std::string* s : {&r.UserName, &r.FirstName, &r.LastName, &r.Department, &r.JobTitle, &r.Email,
                           &r.StatusMessage})
      Cut(*s);
    for (const TContactRecord& old : ContactList)
      if (strcasecmp(old.UserName.c_str(), r.UserName.c_str()) == 0) {
        r.Picture = old.Picture;
        r.NoPicture = old.NoPicture;
        break;
      }
  }
  ContactList = std::move(records);
}

void ClearContactLists() {
  DepartmentList.clear();
  GroupList.clear();
  ContactList.clear();
}
