// Contacts, profiles, search, groups and pictures.
#pragma once

#include "common/uProtocolCore.h"

using TAddContactRequest = TUserNameOnly<"addcontact">;
using TGetUserProfileRequest = TUserNameOnly<"getuserprofile">;
using TGetPictureRequest = TUserNameOnly<"getpicture">;
// Both directions: the contact to remove, and the contact removed.
using TRemoveContact = TUserNameOnly<"removecontact">;
using TPictureUpdated = TUserNameOnly<"pictureupdated">;

// A contact just added: its record, its group id as text and its presence word.
struct TAddContact {
  // TFieldWriter builds from the calls in Fields in the order they are made, and TFieldReader
  // reads the same calls by name. Every field here is optional, so a missing attribute reads as
  // empty text.
  static constexpr std::string_view Root = "addcontact";
  // GroupID is text here, while TContactItem and TSetGroup carry the group as an integer.
  std::string UserName, Department, JobTitle, FirstName, LastName, EMail, GroupID, Status;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    // The order of these calls is the attribute order Build writes, so reordering them changes the
    // wire text.
    v.Text("username", s.UserName);
    v.Text("department", s.Department);
    v.Text("jobtitle", s.JobTitle);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("email", s.EMail);
    v.Text("groupid", s.GroupID);
    v.Text("status", s.Status);
  }
  // The defaulted equality compares every member, so Read<TAddContact>(Build(x)) == x can check a
  // round trip.
  bool operator==(const TAddContact&) const = default;
};

// Carries fewer fields than TAddContact, with no department, group or status.
struct TUpdateContact {
  static constexpr std::string_view Root = "updatecontact";
  std::string UserName, FirstName, LastName, EMail, JobTitle;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("email", s.EMail);
    v.Text("jobtitle", s.JobTitle);
  }
  bool operator==(const TUpdateContact&) const = default;
};

// The profile fields a user edits; "Business" fields travel as "b...", "Personal" as "p...".
// Birth fields are texts: the client sends them as typed, the server stores numbers or null.
struct TProfileFields {
  // Because these are strings, a reader accepts any text here. No integer check is applied as it
  // would be with Integer.
  std::string FirstName, LastName, Email, Gender, BirthDay, BirthMonth, BirthYear;
  std::string BusinessAddress, BusinessCity, BusinessState, BusinessCompany, BusinessTitle, BusinessPhone,
      BusinessFax, BusinessMobile, BusinessWeb;
  std::string PersonalAddress, PersonalCity, PersonalState, PersonalPhone, PersonalFax, PersonalMobile, PersonalWeb;
  std::string Notes;
  bool operator==(const TProfileFields&) const = default;

  // The fields after "email", in wire order; both profile messages end with them.
  template <class S, class V>
  static void Rest(S& s, V& v) {
    // Both profile messages pass their Profile member here, so a field added to this list reaches
    // both at once, at the end of their attributes.
    v.Text("gender", s.Gender);
    v.Text("birthday", s.BirthDay);
    v.Text("birthmonth", s.BirthMonth);
    v.Text("birthyear", s.BirthYear);
    // Business attributes take the "b" prefix and personal ones the "p" prefix, as the wire names
    // show.
    v.Text("baddress", s.BusinessAddress);
    v.Text("bcity", s.BusinessCity);
    v.Text("bstate", s.BusinessState);
    v.Text("bcompany", s.BusinessCompany);
    v.Text("btitle", s.BusinessTitle);
    v.Text("bphone", s.BusinessPhone);
    v.Text("bfax", s.BusinessFax);
    v.Text("bmobile", s.BusinessMobile);
    v.Text("bweb", s.BusinessWeb);
    v.Text("paddress", s.PersonalAddress);
    v.Text("pcity", s.PersonalCity);
    v.Text("pstate", s.PersonalState);
    v.Text("pphone", s.PersonalPhone);
    v.Text("pfax", s.PersonalFax);
    v.Text("pmobile", s.PersonalMobile);
    v.Text("pweb", s.PersonalWeb);
    v.Text("notes", s.Notes);
  }
};

struct TUpdateMyProfileRequest {
  static constexpr std::string_view Root = "updatemyprofile";
  // Profile is nested only in C++. Its fields are written as flat attributes on the root element,
  // not as a child.
  TProfileFields Profile;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    // No "username" attribute is written, so this request names no user.
    v.Text("firstname", s.Profile.FirstName);
    v.Text("lastname", s.Profile.LastName);
    v.Text("email", s.Profile.Email);
    TProfileFields::Rest(s.Profile, v);
  }
  bool operator==(const TUpdateMyProfileRequest&) const = default;
};

// Answer to "getuserprofile".
struct TUserProfile {
  static constexpr std::string_view Root = "userprofile";
  std::string UserName, Department;
  TProfileFields Profile;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    // "department" sits between "lastname" and "email", so only Rest is shared with
    // TUpdateMyProfileRequest.
    v.Text("username", s.UserName);
    v.Text("firstname", s.Profile.FirstName);
    v.Text("lastname", s.Profile.LastName);
    v.Text("department", s.Department);
    v.Text("email", s.Profile.Email);
    TProfileFields::Rest(s.Profile, v);
  }
  bool operator==(const TUserProfile&) const = default;
};

// ---- Search ----

// The six conditions; empty ones take no part.
struct TSearchRequest {
  static constexpr std::string_view Root = "search";
  // All six are optional, so a request with none of them reads as six empty strings.
  std::string UserName, FirstName, LastName, Department, JobTitle, EMail;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("department", s.Department);
    v.Text("jobtitle", s.JobTitle);
    v.Text("email", s.EMail);
  }
  bool operator==(const TSearchRequest&) const = default;
};
using TCancelSearchRequest = TBare<"CANCELSEARCH">;
using TStartSearch = TBare<"startsearch">;
using TCancelSearch = TBare<"cancelsearch">;

// One found user; Status is "OFFLINE" when he is not connected.
struct TSearchResult {
  static constexpr std::string_view Root = "searchresult";
  // Status is written first, ahead of the user's record.
  std::string Status, UserName, FirstName, LastName, Department, JobTitle, EMail;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("status", s.Status);
    v.Text("username", s.UserName);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("department", s.Department);
    v.Text("jobtitle", s.JobTitle);
    v.Text("email", s.EMail);
  }
  bool operator==(const TSearchResult&) const = default;
};

struct TFinishSearch {
  static constexpr std::string_view Root = "finishsearch";
  // Read through Integer, unlike the text fields of the search messages.
  int32_t Count = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Integer("count", s.Count);
  }
  bool operator==(const TFinishSearch&) const = default;
};

// ---- Login lists ----

struct TContactItem {
  // Has no Root because it only appears as a "contact" child of TContactList.
  std::string UserName, FirstName, LastName, Department;
  // An integer here, and 0 means "no group" as in TSetGroup.
  int32_t GroupID = 0;
  std::string EMail, JobTitle, Status, Message;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Text("firstname", s.FirstName);
    v.Text("lastname", s.LastName);
    v.Text("department", s.Department);
    v.Integer("groupid", s.GroupID);
    v.Text("email", s.EMail);
    v.Text("jobtitle", s.JobTitle);
    v.Text("status", s.Status);
    v.Text("message", s.Message);
  }
  bool operator==(const TContactItem&) const = default;
};

struct TContactList {
  static constexpr std::string_view Root = "contactlist";
  // Each item becomes one "contact" child. Reading clears the vector and then takes the "contact"
  // children in document order, skipping any other child. An empty vector gives a root with no
  // children.
  std::vector<TContactItem> Contacts;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.List("contact", s.Contacts);
  }
  bool operator==(const TContactList&) const = default;
};

struct TGroupItem {
  // Has no Root because it only appears as a "group" child of TGroupList.
  int32_t ID = 0;
  std::string Name;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Integer("id", s.ID);
    v.Text("name", s.Name);
  }
  bool operator==(const TGroupItem&) const = default;
};

struct TGroupList {
  static constexpr std::string_view Root = "grouplist";
  std::vector<TGroupItem> Groups;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.List("group", s.Groups);
  }
  bool operator==(const TGroupList&) const = default;
};

// ---- Groups ----

struct TCreateGroupRequest {
  // Shares the root "creategroup" with TCreateGroup. The direction tells which struct applies: the
  // request carries only the name.
  static constexpr std::string_view Root = "creategroup";
  std::string GroupName;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("groupname", s.GroupName);
  }
  bool operator==(const TCreateGroupRequest&) const = default;
};

struct TCreateGroup {
  // The answer adds the integer GroupID to the requested name.
  static constexpr std::string_view Root = "creategroup";
  std::string GroupName;
  int32_t GroupID = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("groupname", s.GroupName);
    v.Integer("groupid", s.GroupID);
  }
  bool operator==(const TCreateGroup&) const = default;
};

// Both directions.
struct TDeleteGroup {
  static constexpr std::string_view Root = "deletegroup";
  // Identifies the group by its integer id only.
  int32_t GroupID = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Integer("groupid", s.GroupID);
  }
  bool operator==(const TDeleteGroup&) const = default;
};

// Both directions.
struct TRenameGroup {
  static constexpr std::string_view Root = "renamegroup";
  int32_t GroupID = 0;
  // The new name goes under "newgroupname", not "groupname".
  std::string NewGroupName;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Integer("groupid", s.GroupID);
    v.Text("newgroupname", s.NewGroupName);
  }
  bool operator==(const TRenameGroup&) const = default;
};

// Both directions; group 0 is "no group".
struct TSetGroup {
  static constexpr std::string_view Root = "setgroup";
  std::string UserName;
  // Setting this to 0 moves the user out of every group.
  int32_t GroupID = 0;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Integer("groupid", s.GroupID);
  }
  bool operator==(const TSetGroup&) const = default;
};

// ---- Pictures ----

// Either Delete with empty PictureData, or the Base64 text of the new JPEG picture.
struct TUpdatePictureRequest {
  static constexpr std::string_view Root = "updatepicture";
  // Delete is written as a boolean attribute, while the picture rides in a child element.
  bool Delete = false;
  std::string PictureData;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Boolean("delete", s.Delete);
    // ChildText puts the Base64 text inside a "picturedata" child rather than an attribute.
    v.ChildText("picturedata", s.PictureData);
  }
  bool operator==(const TUpdatePictureRequest&) const = default;
};

// Blank when the user has no picture (then PictureData is empty).
struct TPicture {
  static constexpr std::string_view Root = "picture";
  std::string UserName;
  // Blank is set when the user has no picture.
  bool Blank = false;
  std::string PictureData;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Boolean("blank", s.Blank);
    v.ChildText("picturedata", s.PictureData);
  }
  bool operator==(const TPicture&) const = default;
};
