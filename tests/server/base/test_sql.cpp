// The messenger's statements through uDataAccess, each test on a fresh copy of the database.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/support/fbtestdb.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"

namespace {

// Values that break a statement built by formatting: a quote, a percent sign, non-ASCII text.
const std::string kAwkward = "O'Brien 100% \"sûr\" – Ünïcødé ✓";

// SetUp connects to the database copy provided by db_, and TearDown disconnects. The static
// helpers reach the database through the module's free functions.
class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override { ConnectDatabase(db_.Folder()); }
  void TearDown() override { DisconnectDatabase(); }

  // A department that is missing is reported as a failure naming it.
  static int DepartmentID(const std::string& name) {
    TDataSetPtr ds = OpenDataSet(SQLSelectDepartmentByName, {{"depName", name}});
    EXPECT_FALSE(ds->Eof()) << name;
    return ds->FieldByName("depID").AsInteger();
  }

  // The new key is returned by looking the name up again.
  static int AddDepartment(const std::string& name, const std::string& allowRegister = "T") {
    ExecuteSQL("INSERT INTO \"Departments\"(\"depAllowRegister\",\"depName\",\"depDescription\") VALUES(:a,:n,:d)",
               {{"a", allowRegister}, {"n", name}, {"d", "about " + name}});
    return DepartmentID(name);
  }

  // Registers a user as the register handler does and returns his usrID.
  static int AddUser(const std::string& name, const std::string& password = "secret", int depID = 1,
                     const std::string& enabled = "T") {
    // The creation date is a fixed instant, so its read-back can be compared as formatted text.
    ExecuteSQL(SQLInsertUser, {{"usrEnabled", enabled},
                               {"usrDepartmentID", depID},
                               {"usrLDAPAuthentication", BoolToFlag(false)},
                               {"usrUserName", name},
                               {"usrPassword", password},
                               {"usrFirstName", "First " + name},
                               {"usrLastName", "Last " + name},
                               {"usrEMail", name + "@example.org"},
                               {"usrBusinessTitle", "Title " + name},
                               {"usrCreationDate", SQLTimestamp(EncodeDateTime(2024, 1, 2, 3, 4, 5))}});
    TDataSetPtr ds = OpenDataSet(SQLSelectUserByName, {{"usrUserName", name}});
    EXPECT_FALSE(ds->Eof()) << name;
    return ds->FieldByName("usrID").AsInteger();
  }

  // Collects one field of every row as text, in the order the statement returns them. Callers that
  // do not rely on order compare through a set.
  static std::vector<std::string> Column(const std::string& sql, const TSQLParams& params, const std::string& field) {
    std::vector<std::string> out;
    TDataSetPtr ds = OpenDataSet(sql, params);
    for (; !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName(field).AsString());
    return out;
  }

  // The table name is pasted between double quotes, which keeps its mixed case exact.
  static int CountRows(const std::string& table) {
    TDataSetPtr ds = OpenDataSet("SELECT COUNT(*) FROM \"" + table + "\"");
    return ds->Fields(0).AsInteger();
  }

  vyktest::FbTestDb db_;
};

// A fresh copy holds exactly one department, _Default, open for registration, and every other
// table is empty.
TEST_F(SqlTest, AFreshDatabaseHasTheDefaultDepartmentOpenForRegistration) {
  TDataSetPtr ds = OpenDataSet(SQLSelectDepartments);
  ASSERT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("depName").AsString(), "_Default");
  EXPECT_EQ(ds->FieldByName("depAllowRegister").AsString(), "T");
  ds->Next();
  EXPECT_TRUE(ds->Eof());
  // Registration looks it up without regard to case.
  EXPECT_EQ(DepartmentID("_DEFAULT"), ds->FieldByName("depID").AsInteger());
  for (const char* table : {"Users", "Contacts", "Groups", "Pictures", "Reminders", "MessagesOffline",
                            "AnnouncementsOffline", "VoiceMessagesOffline", "MessagesArchive",
                            "AnnouncementsArchive", "ConferencesArchive"})
    EXPECT_EQ(CountRows(table), 0) << table;
}

// The name mixes a quote, a percent sign and an umlaut. This tests both the binding and the
// database's upper-casing of non-ASCII letters.
TEST_F(SqlTest, RegistrationAndLoginFindNamesInAnyCase) {
  const std::string name = "o'brien%jürgen";
  const int id = AddUser(name, "Pa'ss%ö");
  // A disabled user with the right password must not log in.
  AddUser("disabled", "pw", 1, "F");

  // Lookup upper-cases both sides in the database, non-ASCII letters included.
  TDataSetPtr user = OpenDataSet(SQLSelectUserByName, {{"usrUserName", "O'BRIEN%JÜRGEN"}});
  ASSERT_FALSE(user->Eof());
  // The stored name comes back exactly as registered, in its original case.
  EXPECT_EQ(user->FieldByName("usrUserName").AsString(), name);
  EXPECT_EQ(user->FieldByName("usrLDAPAuthentication").AsString(), "F");
  // FormatSQLDateTime gives yyyy-mm-dd hh:mm:ss, so the fixed creation instant reads back to the
  // second.
  EXPECT_EQ(FormatSQLDateTime(user->FieldByName("usrCreationDate").AsDateTime()), "2024-01-02 03:04:05");
  // A new user has no last login: the column is NULL until SQLUpdateLastLogin writes it.
  EXPECT_TRUE(user->FieldByName("usrLastLoginDate").IsNull());

  struct Case {
    std::string name, password;
    bool found;
  };
  // Each case gives a name, a password and whether SQLSelectLogin should find the user. The name
  // matches in any case, the password only exactly, and a prefix of either fails. A disabled user
  // fails, quote-laden text is only a value, and a 300-character name finds nothing without
  // raising.
  const Case cases[] = {
      {"O'Brien%Jürgen", "Pa'ss%ö", true},  {name, "pa'ss%ö", false},   // passwords are exact
      {name, "Pa'ss%", false},              {"o'brien", "Pa'ss%ö", false},
      {"disabled", "pw", false},            {"nobody", "", false},
      {"' OR '1'='1", "' OR '1'='1", false}, {std::string(300, 'x'), "pw", false},
  };
  for (const Case& c : cases) {
    TDataSetPtr login = OpenDataSet(SQLSelectLogin, {{"usrUserName", c.name}, {"usrPassword", c.password}});
    // !Eof tells whether a row was found. A found row carries the user's id, department name and
    // title.
    EXPECT_EQ(!login->Eof(), c.found) << c.name << " / " << c.password;
    if (!login->Eof()) {
      EXPECT_EQ(login->FieldByName("usrID").AsInteger(), id);
      EXPECT_EQ(login->FieldByName("depName").AsString(), "_Default");
      EXPECT_EQ(login->FieldByName("usrBusinessTitle").AsString(), "Title " + name);
    }
  }

  // The same name in another case is one user to the messenger; the exact name is unique.
  EXPECT_THROW(AddUser(name), EDatabaseError);

  // Last login, IP and a new password are written, then read back through the department join to
  // show the updates hit this user.
  const TDateTime when = EncodeDateTime(2025, 6, 7, 8, 9, 10);
  ExecuteSQL(SQLUpdateLastLogin, {{"usrLastLoginDate", SQLTimestamp(when)}, {"usrLastLoginIP", "10.0.0.7"}, {"usrID", id}});
  ExecuteSQL(SQLUpdatePassword, {{"usrPassword", kAwkward}, {"usrID", id}});
  TDataSetPtr after = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", name}});
  ASSERT_FALSE(after->Eof());
  EXPECT_EQ(FormatSQLDateTime(after->FieldByName("usrLastLoginDate").AsDateTime()), "2025-06-07 08:09:10");
  EXPECT_EQ(after->FieldByName("usrLastLoginIP").AsString(), "10.0.0.7");
  EXPECT_EQ(after->FieldByName("usrPassword").AsString(), kAwkward);
  EXPECT_EQ(after->FieldByName("depName").AsString(), "_Default");
}

TEST_F(SqlTest, ProfileUpdateStoresTextsAndNullBirthFields) {
  AddUser("carol");
  TSQLParams p;
  // Each of the 20 text fields gets a distinct value: up to eight characters from the fourth
  // character of its own name, plus a quote, a percent and an umlaut. For usrBusinessCompany that
  // is "Business'%ä".
  for (const char* f : {"usrFirstName", "usrLastName", "usrEMail", "usrGender", "usrBusinessAddress", "usrBusinessCity",
                        "usrBusinessState", "usrBusinessCompany", "usrBusinessTitle", "usrBusinessPhone",
                        "usrBusinessFax", "usrBusinessMobile", "usrBusinessWeb", "usrPersonalAddress",
                        "usrPersonalCity", "usrPersonalState", "usrPersonalPhone", "usrPersonalFax",
                        "usrPersonalMobile", "usrPersonalWeb"})
    p.push_back({f, std::string(f).substr(3, 8) + "'%ä"});
  // The notes run past 5000 characters and contain CR LF, so a short column or a changed line
  // ending would show.
  p.push_back({"usrNotes", kAwkward + "\r\n" + std::string(5000, 'n')});
  // SQLNull() binds a real NULL, while the month gets a number, which reads back as the text "12".
  p.push_back({"usrBirthDay", SQLNull()});
  p.push_back({"usrBirthMonth", 12});
  p.push_back({"usrBirthYear", SQLNull()});
  // The profile is addressed by the upper-cased name, yet the stored "carol" is updated, so the
  // match ignores case.
  p.push_back({"usrUserName", "CAROL"});
  ExecuteSQL(SQLUpdateProfile, p);

  TDataSetPtr ds = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", "carol"}});
  ASSERT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("usrBusinessCompany").AsString(), "Business'%ä");
  EXPECT_EQ(ds->FieldByName("usrPersonalWeb").AsString(), "Personal'%ä");
  EXPECT_EQ(ds->FieldByName("usrNotes").AsString(), kAwkward + "\r\n" + std::string(5000, 'n'));
  EXPECT_TRUE(ds->FieldByName("usrBirthDay").IsNull());
  // A NULL birth day reads as empty text while still reporting IsNull.
  EXPECT_EQ(ds->FieldByName("usrBirthDay").AsString(), "");
  EXPECT_EQ(ds->FieldByName("usrBirthMonth").AsString(), "12");
}

TEST_F(SqlTest, DepartmentEntriesExpandToTheirMembers) {
  const int sales = AddDepartment("Sales");
  const int other = AddDepartment(kAwkward);
  AddUser("anna", "pw", sales);
  AddUser("bert", "pw", sales);
  AddUser("cleo", "pw", other);

  // "SALES" finds Sales' members, so the lookup ignores case. The awkward name is matched whole,
  // and quote-laden text is one value that matches no department.
  std::vector<std::string> members = Column(SQLSelectDepartmentUserNames, {{"depName", "SALES"}}, "usrUserName");
  EXPECT_EQ(std::multiset<std::string>(members.begin(), members.end()), (std::multiset<std::string>{"anna", "bert"}));
  EXPECT_EQ(Column(SQLSelectDepartmentUserNames, {{"depName", kAwkward}}, "usrUserName"),
            std::vector<std::string>{"cleo"});
  EXPECT_TRUE(Column(SQLSelectDepartmentUserNames, {{"depName", "Sales' OR 'a'='a"}}, "usrUserName").empty());
  EXPECT_EQ(DepartmentID("sales"), sales);
}

TEST_F(SqlTest, ContactsGroupsAndWatchers) {
  const int ann = AddUser("ann");
  const int bob = AddUser("bob");
  const int cy = AddUser("cy");
  // The pairs are ann→bob, cy→bob and ann→cy. Contacts are directed, so bob has two watchers, and
  // ann→bob does not imply bob→ann.
  ExecuteSQL(SQLInsertContact, {{"cntUserID", ann}, {"cntContactID", bob}});
  ExecuteSQL(SQLInsertContact, {{"cntUserID", cy}, {"cntContactID", bob}});
  ExecuteSQL(SQLInsertContact, {{"cntUserID", ann}, {"cntContactID", cy}});
  // A pair exists once.
  EXPECT_THROW(ExecuteSQL(SQLInsertContact, {{"cntUserID", ann}, {"cntContactID", bob}}), EDatabaseError);
  // SQLSelectContact finds a pair only in its stored direction.
  EXPECT_FALSE(OpenDataSet(SQLSelectContact, {{"cntUserID", ann}, {"cntContactID", bob}})->Eof());
  EXPECT_TRUE(OpenDataSet(SQLSelectContact, {{"cntUserID", bob}, {"cntContactID", ann}})->Eof());

  TDataSetPtr added = OpenDataSet(SQLSelectAddedContact, {{"cntUserID", ann}, {"cntContactID", bob}});
  ASSERT_FALSE(added->Eof());
  EXPECT_EQ(added->FieldByName("usrUserName").AsString(), "bob");
  EXPECT_EQ(added->FieldByName("depName").AsString(), "_Default");
  EXPECT_EQ(added->FieldByName("cntGroupID").AsString(), "0");  // the column's default

  std::vector<std::string> watchers = Column(SQLSelectWatchers, {{"cntContactID", bob}}, "usrUserName");
  EXPECT_EQ(std::set<std::string>(watchers.begin(), watchers.end()), (std::set<std::string>{"ann", "cy"}));

  // Groups: keys from the procedure, names stored as sent.
  const int g1 = ExecuteProcedure(SQLProcGroupsID);
  const int g2 = ExecuteProcedure(SQLProcGroupsID);
  EXPECT_GT(g2, g1);
  ExecuteSQL(SQLInsertGroup, {{"grpID", g1}, {"grpUserID", ann}, {"grpName", kAwkward}});
  ExecuteSQL(SQLInsertGroup, {{"grpID", g2}, {"grpUserID", ann}, {"grpName", kAwkward}});  // duplicates allowed
  EXPECT_EQ(Column(SQLSelectUserGroups, {{"grpUserID", ann}}, "grpName"), (std::vector<std::string>{kAwkward, kAwkward}));
  // The rename is bound to both the group id and the owner, so bob renaming ann's group changes
  // nothing and raises nothing.
  ExecuteSQL(SQLRenameUserGroup, {{"grpName", "Friends 50%"}, {"grpID", g1}, {"grpUserID", bob}});  // not his
  EXPECT_EQ(Column(SQLSelectUserGroups, {{"grpUserID", ann}}, "grpName"), (std::vector<std::string>{kAwkward, kAwkward}));
  ExecuteSQL(SQLRenameUserGroup, {{"grpName", "Friends 50%"}, {"grpID", g1}, {"grpUserID", ann}});
  // SQLSelectUserGroup also checks the owner, so bob does not see ann's group.
  EXPECT_FALSE(OpenDataSet(SQLSelectUserGroup, {{"grpID", g1}, {"grpUserID", ann}})->Eof());
  EXPECT_TRUE(OpenDataSet(SQLSelectUserGroup, {{"grpID", g1}, {"grpUserID", bob}})->Eof());
  ExecuteSQL(SQLSetContactGroup, {{"cntGroupID", g1}, {"cntUserID", ann}, {"cntContactID", bob}});
  ExecuteSQL(SQLSetContactGroup, {{"cntGroupID", g1}, {"cntUserID", ann}, {"cntContactID", cy}});

  TDataSetPtr list = OpenDataSet(SQLSelectContactList, {{"cntUserID", ann}});
  int inGroup = 0;
  // The comparison adds as 0 or 1, counting ann's contacts in g1.
  for (; !list->Eof(); list->Next()) inGroup += list->FieldByName("cntGroupID").AsInteger() == g1;
  EXPECT_EQ(inGroup, 2);

  // Deleting the group sends its contacts back to group 0.
  ExecuteSQL(SQLClearUserContactGroup, {{"cntGroupID", g1}, {"cntUserID", ann}});
  ExecuteSQL(SQLDeleteUserGroup, {{"grpID", g1}, {"grpUserID", ann}});
  EXPECT_EQ(Column(SQLSelectContactList, {{"cntUserID", ann}}, "cntGroupID"), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(Column(SQLSelectUserGroups, {{"grpUserID", ann}}, "grpID"), std::vector<std::string>{std::to_string(g2)});

  ExecuteSQL(SQLDeleteContact, {{"cntUserID", ann}, {"cntContactID", bob}});
  ExecuteSQL(SQLDeleteContact, {{"cntUserID", ann}, {"cntContactID", bob}});  // gone already: no error
  EXPECT_EQ(Column(SQLSelectWatchers, {{"cntContactID", bob}}, "usrUserName"), std::vector<std::string>{"cy"});
}

TEST_F(SqlTest, PicturesKeepTheWholeText) {
  const int id = AddUser("pat");
  std::string picture;
  while (picture.size() < 51200) picture += EncodeBase64("picture bytes \x01\xff");
  picture.resize(51200);
  // A user starts without a picture row. The first picture is inserted, and later ones are
  // updated.
  EXPECT_TRUE(OpenDataSet(SQLSelectPicture, {{"picUserID", id}})->Eof());
  ExecuteSQL(SQLInsertPicture, {{"picUserID", id}, {"picData", picture}});
  EXPECT_EQ(OpenDataSet(SQLSelectPicture, {{"picUserID", id}})->FieldByName("picData").AsString(), picture);
  // An empty picture text stays an empty string, not NULL.
  ExecuteSQL(SQLUpdatePicture, {{"picData", ""}, {"picUserID", id}});
  TDataSetPtr empty = OpenDataSet(SQLSelectPicture, {{"picUserID", id}});
  EXPECT_FALSE(empty->FieldByName("picData").IsNull());
  EXPECT_EQ(empty->FieldByName("picData").AsString(), "");
  ExecuteSQL(SQLDeletePicture, {{"picUserID", id}});
  EXPECT_TRUE(OpenDataSet(SQLSelectPicture, {{"picUserID", id}})->Eof());
}

TEST_F(SqlTest, RemindersGetGrowingKeysAndFallDueByTheDatabaseClock) {
  const int id = AddUser("rita");
  const int k1 = ExecuteProcedure(SQLProcRemindersID);
  const int k2 = ExecuteProcedure(SQLProcRemindersID);
  EXPECT_GT(k2, k1);
  ExecuteSQL(SQLInsertReminder,
             {{"rmdID", k1}, {"rmdUserID", id}, {"rmdDate", SQLTimestamp(Now() - 1)}, {"rmdText", kAwkward}});
  ExecuteSQL(SQLInsertReminder,
             {{"rmdID", k2}, {"rmdUserID", id}, {"rmdDate", SQLTimestamp(Now() + 1)}, {"rmdText", "tomorrow"}});

  // Both reminders belong to the user, whether due or not.
  EXPECT_EQ(Column(SQLSelectUserReminders, {{"rmdUserID", id}}, "rmdID").size(), 2u);
  TDataSetPtr due = OpenDataSet(SQLSelectDueReminders);
  ASSERT_FALSE(due->Eof());
  // Only the reminder dated a day ago is due, and the one a day ahead is not returned.
  EXPECT_EQ(due->FieldByName("rmdID").AsInteger(), k1);
  EXPECT_EQ(due->FieldByName("rmdText").AsString(), kAwkward);
  EXPECT_LT(due->FieldByName("rmdDate").AsDateTime(), Now());
  due->Next();
  EXPECT_TRUE(due->Eof());
  // The reminder thread sleeps until the one not yet due: about a day from now.
  TDataSetPtr next = OpenDataSet(SQLSelectNextReminderWait);
  // rmdWait is the milliseconds until the next reminder not yet due. The row at Now() + 1 gives at
  // most 86400000 ms, and the lower bound allows 600000 ms for clock difference and test run time.
  const int64_t waitMs = next->FieldByName("rmdWait").AsInt64();
  EXPECT_GT(waitMs, 86400000 - 600000);
  EXPECT_LE(waitMs, 86400000);

  ExecuteSQL(SQLDeleteReminder, {{"rmdID", k1}});
  ExecuteSQL(SQLDeleteReminder, {{"rmdID", k1}});  // the other deleter finds nothing: no error
  EXPECT_EQ(Column(SQLSelectUserReminders, {{"rmdUserID", id}}, "rmdID"), std::vector<std::string>{std::to_string(k2)});
  ExecuteSQL(SQLDeleteReminder, {{"rmdID", k2}});
  EXPECT_TRUE(OpenDataSet(SQLSelectNextReminderWait)->FieldByName("rmdWait").IsNull()) << "none pending";
}

TEST_F(SqlTest, OfflineItemsComeOldestFirstWithTheSenderAndGoOneByOne) {
  const int from = AddUser("sender");
  const int to = AddUser("receiver");
  const TDateTime older = EncodeDateTime(2024, 3, 1, 10, 0, 0);
  const TDateTime newer = EncodeDateTime(2024, 3, 1, 10, 0, 1);
  auto message = [&](TDateTime when, const std::string& body) {
    // The negative font colour checks that a negative number is stored and comes back unchanged.
    ExecuteSQL(SQLInsertMessageOffline, {{"msoDate", SQLTimestamp(when)}, {"msoUserID", from}, {"msoContactID", to},
                                         {"msoFontName", "Tahoma"}, {"msoFontSize", 10}, {"msoFontColor", -16777208},
                                         {"msoFontStyle", "[fsBold]"}, {"msoBody", body}});
  };
  message(newer, "second");
  message(older, kAwkward);
  message(newer, "third");  // same instant as "second": stored later, delivered later

  TDataSetPtr ds = OpenDataSet(SQLSelectOfflineMessages, {{"msoContactID", to}});
  std::vector<std::string> bodies;
  for (; !ds->Eof(); ds->Next()) {
    // Each row carries the sender's user name through a join.
    EXPECT_EQ(ds->FieldByName("usrUserName").AsString(), "sender");
    EXPECT_EQ(ds->FieldByName("msoFontColor").AsInteger(), -16777208);
    bodies.push_back(ds->FieldByName("msoBody").AsString());
    // Delivered rows are deleted while the cursor is still open, as the login does.
    ExecuteSQL(SQLDeleteOfflineMessage, {{"msoID", ds->FieldByName("msoID").AsInteger()}});
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{kAwkward, "second", "third"}));
  EXPECT_EQ(CountRows("MessagesOffline"), 0);

  ExecuteSQL(SQLInsertAnnouncementOffline,
             {{"anoDate", SQLTimestamp(older)}, {"anoUserID", from}, {"anoContactID", to}, {"anoFontName", "Arial"},
              {"anoFontSize", 10}, {"anoFontColor", 0}, {"anoFontStyle", ""}, {"anoSubject", kAwkward},
              {"anoBody", "body"}});
  // The login's look at the three stores: only the announcement store holds something now.
  TDataSetPtr any = OpenDataSet(SQLSelectStoredKinds, {{"usrID", to}});
  // SQLSelectStoredKinds returns one row with a column for each store. A column is NULL when that
  // store holds nothing for the user, so for the sender, who received nothing, it is NULL too.
  EXPECT_FALSE(any->FieldByName("anyAnnouncement").IsNull());
  EXPECT_TRUE(any->FieldByName("anyMessage").IsNull());
  EXPECT_TRUE(any->FieldByName("anyVoiceMessage").IsNull());
  EXPECT_TRUE(OpenDataSet(SQLSelectStoredKinds, {{"usrID", from}})->FieldByName("anyAnnouncement").IsNull());
  TDataSetPtr ann = OpenDataSet(SQLSelectOfflineAnnouncements, {{"anoContactID", to}});
  ASSERT_FALSE(ann->Eof());
  EXPECT_EQ(ann->FieldByName("anoSubject").AsString(), kAwkward);
  EXPECT_EQ(ann->FieldByName("usrUserName").AsString(), "sender");
  ExecuteSQL(SQLDeleteOfflineAnnouncement, {{"anoID", ann->FieldByName("anoID").AsInteger()}});
  EXPECT_EQ(CountRows("AnnouncementsOffline"), 0);

  const std::string voice = EncodeBase64(std::string(120000, '\x5a'));  // ~160 KB of Base64
  ExecuteSQL(SQLInsertVoiceMessageOffline,
             {{"vmoDate", SQLTimestamp(older)}, {"vmoUserID", from}, {"vmoContactID", to}, {"vmoData", voice}});
  TDataSetPtr vm = OpenDataSet(SQLSelectOfflineVoiceMessages, {{"vmoContactID", to}});
  ASSERT_FALSE(vm->Eof());
  EXPECT_EQ(vm->FieldByName("vmoData").AsString(), voice);
  EXPECT_EQ(vm->FieldByName("usrUserName").AsString(), "sender");
  ExecuteSQL(SQLDeleteOfflineVoiceMessage, {{"vmoID", vm->FieldByName("vmoID").AsInteger()}});
  EXPECT_EQ(CountRows("VoiceMessagesOffline"), 0);
}

TEST_F(SqlTest, ArchivesAreSearchable) {
  const int alice = AddUser("alice");
  const int bob = AddUser("bob");
  const int eve = AddUser("eve");
  const TDateTime when = EncodeDateTime(2024, 4, 5, 12, 0, 0);
  auto archive = [&](int from, int to, const std::string& body) {
    ExecuteSQL(SQLInsertMessageArchive, {{"msaDate", SQLTimestamp(when)}, {"msaUserID", from}, {"msaContactID", to},
                                         {"msaFontName", "Arial"}, {"msaFontSize", 10}, {"msaFontColor", 0},
                                         {"msaFontStyle", ""}, {"msaBody", body}});
  };
  archive(alice, bob, kAwkward);
  archive(bob, alice, "plain");
  archive(eve, bob, "from eve");

  // The search combines a date range, an IN list of upper-cased sender names and a LIKE on the
  // upper-cased body.
  const std::string sql =
      "SELECT M.\"msaDate\" \"Date\", U1.\"usrUserName\" \"From\", M.\"msaBody\" \"Message\" FROM \"MessagesArchive\" M "
      "INNER JOIN \"Users\" U1 ON U1.\"usrID\" = M.\"msaUserID\" WHERE (M.\"msaDate\" BETWEEN :start AND :finish) "
      "AND (UPPER(U1.\"usrUserName\") IN (:from0, :from1)) AND (UPPER(M.\"msaBody\") LIKE :keyword) ORDER BY "
      "M.\"msaDate\"";
  // The range ends at 23:59:59.999, so the whole day lies inside BETWEEN. "%100%%" matches bodies
  // containing "100": only kAwkward's "100%" does, and only alice sent it.
  TSQLParams p = {{"start", SQLTimestamp(EncodeDateTime(2024, 4, 5))},
                  {"finish", SQLTimestamp(EncodeDateTime(2024, 4, 5, 23, 59, 59, 999))},
                  {"keyword", "%100%%"},
                  {"from0", "ALICE"},
                  {"from1", "BOB"}};
  std::vector<std::string> found = Column(sql, p, "From");
  EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()), (std::multiset<std::string>{"alice"}));
  // p[2] is the keyword entry, so reordering the list above changes which value this replaces.
  // "%%" matches every body, leaving alice's and bob's messages and dropping eve's, whose name is
  // not in the IN list.
  p[2].Value = "%%";
  found = Column(sql, p, "From");
  EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()), (std::multiset<std::string>{"alice", "bob"}));

  ExecuteSQL(SQLInsertAnnouncementArchive,
             {{"anaDate", SQLTimestamp(when)}, {"anaUserID", alice}, {"anaJustOnline", BoolToFlag(true)},
              {"anaReceivers", "bob,\"o'neil, jr\",eve"}, {"anaFontName", "Arial"}, {"anaFontSize", 10},
              {"anaFontColor", 0}, {"anaFontStyle", ""}, {"anaSubject", kAwkward}, {"anaBody", "b"}});
  ExecuteSQL(SQLInsertConferenceArchive, {{"cfaDate", SQLTimestamp(when)}, {"cfaUserID", bob},
                                          {"cfaRoomName", "Room 'A' 50%"}, {"cfaText", kAwkward}});
  // The receivers are stored as one text that includes a quoted name containing a comma. LIKE on
  // the upper-cased text finds that name inside it.
  TDataSetPtr ana = OpenDataSet(
      "SELECT * FROM \"AnnouncementsArchive\" WHERE UPPER(\"anaReceivers\") LIKE UPPER(:r)", {{"r", "%O'NEIL%"}});
  ASSERT_FALSE(ana->Eof());
  // BoolToFlag(true) is stored as "T".
  EXPECT_EQ(ana->FieldByName("anaJustOnline").AsString(), "T");
  EXPECT_EQ(ana->FieldByName("anaSubject").AsString(), kAwkward);
  TDataSetPtr cfa = OpenDataSet("SELECT * FROM \"ConferencesArchive\"");
  EXPECT_EQ(cfa->FieldByName("cfaRoomName").AsString(), "Room 'A' 50%");
  EXPECT_EQ(cfa->FieldByName("cfaText").AsString(), kAwkward);
}

TEST_F(SqlTest, SearchMatchesContainedTextInAnyCase) {
  const int sales = AddDepartment("Sales");
  AddUser("dana", "pw", sales);
  AddUser("ivan", "pw", 1);
  AddUser("zoe", "pw", sales);
  AddUser("a_b", "pw", 1);
  AddUser("axb", "pw", 1);

  struct Case {
    TSearchCriteria criteria;
    std::set<std::string> expected;
  };
  // As the cases use them, the first field matches user names, the second first names, the fourth
  // department names, the fifth titles and the sixth e-mail addresses, each as contained text in
  // any case.
  const Case cases[] = {
      {{"", "AN", "", "", "", ""}, {"dana", "ivan"}},  // first names "First dana", "First ivan"
      {{"", "an", "", "sal", "", ""}, {"dana"}},
      {{"o'", "", "", "", "", ""}, {}},
      {{"", "", "", "", "title z", ""}, {"zoe"}},
      {{"", "", "", "", "", "@EXAMPLE"}, {"dana", "ivan", "zoe", "a_b", "axb"}},
      // What the user types is matched literally, the LIKE wildcards and the escape included.
      {{"_", "", "", "", "", ""}, {"a_b"}},
      {{"A_B", "", "", "", "", ""}, {"a_b"}},
      {{"%", "", "", "", "", ""}, {}},
      {{"\\", "", "", "", "", ""}, {}},
  };
  for (const Case& c : cases) {
    TSQLParams params;
    const std::string sql = BuildSearchSQL(c.criteria, params);
    std::vector<std::string> names = Column(sql, params, "usrUserName");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.expected) << sql;
  }
  // All-empty criteria count as empty. BuildSearchSQL then adds no parameters and returns text the
  // database refuses.
  EXPECT_TRUE(SearchCriteriaEmpty({}));
  EXPECT_FALSE(SearchCriteriaEmpty({"", "", "", "", "", "x"}));
  TSQLParams none;
  const std::string incomplete = BuildSearchSQL({}, none);
  EXPECT_TRUE(none.empty());
  EXPECT_THROW(OpenDataSet(incomplete, none), EDatabaseError);
}

// The web administration's statements run over the same tables: each must find its columns.
TEST_F(SqlTest, TheWebAdministrationStatementsFitTheSchema) {
  const int dep = AddDepartment("Support");
  const int id = AddUser("admin'user", "pw", dep);
  // One archived message from the user to himself, so both the From and To joins find admin'user;
  // :u fills both columns.
  ExecuteSQL("INSERT INTO \"MessagesArchive\"(\"msaDate\",\"msaUserID\",\"msaContactID\",\"msaBody\") "
             "VALUES(:d,:u,:u,'hello')", {{"d", SQLTimestamp(EncodeDateTime(2024, 1, 1, 12))}, {"u", id}});
  // A one-entry IN list spliced into the statement twice, with both places using the single
  // parameter n0.
  const std::string userList = ":n0";
  struct Case {
    std::string sql;
    TSQLParams params;
  };
  const TSQLValue start = SQLTimestamp(EncodeDateTime(2024, 1, 1)), end = SQLTimestamp(EncodeDateTime(2024, 1, 1, 23, 59, 59));
  const Case reads[] = {
      {"SELECT * FROM \"Users\" WHERE \"usrUserName\"=:n", {{"n", "admin'user"}}},
      {"SELECT U.*, D.* FROM \"Users\" U, \"Departments\" D WHERE U.\"usrUserName\"=:n and U.\"usrDepartmentID\" = "
       "D.\"depID\"", {{"n", "admin'user"}}},
      {"SELECT U.*, D.* FROM \"Users\" U, \"Departments\" D WHERE U.\"usrDepartmentID\" = D.\"depID\" ORDER BY "
       "U.\"usrUserName\"", {}},
      {"SELECT * FROM \"Departments\" ORDER BY \"depName\"", {}},
      {"SELECT * FROM \"Departments\" WHERE \"depName\" = :n", {{"n", "Support"}}},
      {"SELECT M.\"msaDate\" \"Date\", U1.\"usrUserName\" \"From\", U2.\"usrUserName\" \"To\", M.\"msaBody\" "
       "\"Message\" FROM \"MessagesArchive\" M INNER JOIN \"Users\" U1 ON U1.\"usrID\" = M.\"msaUserID\" INNER JOIN "
       "\"Users\" U2 ON U2.\"usrID\" = M.\"msaContactID\" WHERE (M.\"msaDate\" BETWEEN :s AND :e) AND "
       "(UPPER(U1.\"usrUserName\") IN (" + userList + ") AND UPPER(U2.\"usrUserName\") IN (" + userList + ")) AND "
       "(UPPER(M.\"msaBody\") LIKE :k) ORDER BY M.\"msaDate\"",
       {{"s", start}, {"e", end}, {"n0", "ADMIN'USER"}, {"k", "%HELLO%"}}},
      {"SELECT A.\"anaDate\" \"Date\", U.\"usrUserName\" \"From\", A.\"anaReceivers\" \"To\", A.\"anaSubject\" "
       "\"Subject\", A.\"anaBody\" \"Message\" FROM \"AnnouncementsArchive\" A INNER JOIN \"Users\" U ON U.\"usrID\" "
       "= A.\"anaUserID\" WHERE (A.\"anaDate\" BETWEEN :s AND :e) AND (UPPER(U.\"usrUserName\") LIKE :a) AND "
       "(UPPER(A.\"anaReceivers\") LIKE :b) AND (UPPER(A.\"anaSubject\") LIKE :c) AND (UPPER(A.\"anaBody\") LIKE :d) "
       "ORDER BY A.\"anaDate\"",
       {{"s", start}, {"e", end}, {"a", "%%"}, {"b", "%%"}, {"c", "%%"}, {"d", "%%"}}},
      {"SELECT C.\"cfaDate\" \"Date\", U.\"usrUserName\" \"From\", C.\"cfaRoomName\" \"Room\", C.\"cfaText\" "
       "\"Message\" FROM \"ConferencesArchive\" C INNER JOIN \"Users\" U ON U.\"usrID\" = C.\"cfaUserID\" WHERE "
       "(C.\"cfaDate\" BETWEEN :s AND :e) AND (UPPER(U.\"usrUserName\") LIKE :a) AND (UPPER(C.\"cfaRoomName\") LIKE "
       ":b) AND (UPPER(C.\"cfaText\") LIKE :c) ORDER BY C.\"cfaDate\"",
       {{"s", start}, {"e", end}, {"a", "%%"}, {"b", "%%"}, {"c", "%%"}}},
  };
  // Each read must prepare and open without error. Only the archive search's result is checked
  // further.
  for (const Case& c : reads) EXPECT_NO_THROW(OpenDataSet(c.sql, c.params)) << c.sql;
  // reads[5] is the message archive search, so reordering reads changes which statement this
  // checks.
  TDataSetPtr found = OpenDataSet(reads[5].sql, reads[5].params);
  ASSERT_FALSE(found->Eof());
  // The row found is the one inserted above, with its recipient resolved through the second join.
  EXPECT_EQ(found->FieldByName("Message").AsString(), "hello");
  EXPECT_EQ(found->FieldByName("To").AsString(), "admin'user");

  const Case writes[] = {
      {"INSERT INTO \"Users\"(\"usrEnabled\",\"usrUserName\",\"usrPassword\",\"usrLDAPAuthentication\","
       "\"usrDepartmentID\",\"usrBusinessTitle\",\"usrFirstName\",\"usrLastName\",\"usrEMail\") VALUES(:usrEnabled,"
       ":usrUserName,:usrPassword,:usrLDAPAuthentication,:usrDepartmentID,:usrBusinessTitle,:usrFirstName,:usrLastName,"
       ":usrEMail)",
       {{"usrEnabled", "T"}, {"usrUserName", "Admin'User"}, {"usrPassword", "x"}, {"usrLDAPAuthentication", "T"},
        {"usrDepartmentID", dep}, {"usrBusinessTitle", "t"}, {"usrFirstName", "f"}, {"usrLastName", "l"},
        {"usrEMail", "e"}}},
      {"UPDATE \"Users\" SET \"usrEnabled\"=:a,\"usrDepartmentID\"=:b,\"usrBusinessTitle\"=:c,\"usrFirstName\"=:d,"
       "\"usrLastName\"=:e,\"usrEMail\"=:f WHERE \"usrUserName\"=:n",
       {{"a", "F"}, {"b", dep}, {"c", "c"}, {"d", "d"}, {"e", "e"}, {"f", "f"}, {"n", "Admin'User"}}},
      {"UPDATE \"Users\" SET \"usrLDAPAuthentication\"=:a,\"usrPassword\"=:b WHERE \"usrUserName\"=:n",
       {{"a", "F"}, {"b", "pw2"}, {"n", "Admin'User"}}},
      {"UPDATE \"Departments\" SET \"depAllowRegister\" = :a, \"depDescription\" = :b WHERE \"depName\" = :n",
       {{"a", "F"}, {"b", "desc"}, {"n", "Support"}}},
      {"UPDATE \"Users\" set \"usrDepartmentID\"=:a WHERE \"usrDepartmentID\"=:b", {{"a", 1}, {"b", dep}}},
      {"DELETE FROM \"Departments\" WHERE \"depName\" = :n", {{"n", "Support"}}},
      {"DELETE FROM \"Users\" WHERE \"usrUserName\" = :n", {{"n", "Admin'User"}}},
  };
  // The writes depend on their order. The user is inserted and then updated twice, and the
  // department is updated. Its users are moved to department 1, and then the department and the
  // user are deleted.
  for (const Case& c : writes) EXPECT_NO_THROW(ExecuteSQL(c.sql, c.params)) << c.sql;
  // Names are exact here: "Admin'User" was a user of its own beside "admin'user", and is gone.
  EXPECT_EQ(Column(SQLSelectUserByName, {{"usrUserName", "ADMIN'USER"}}, "usrUserName"),
            std::vector<std::string>{"admin'user"});
  // _Default already exists, so a second department of that name is refused.
  EXPECT_THROW(ExecuteSQL("INSERT INTO \"Departments\"(\"depName\") VALUES(:n)", {{"n", "_Default"}}), EDatabaseError);
}

TEST_F(SqlTest, ParametersMustExistAndStatementsMustBeValid) {
  // A parameter name the statement lacks raises instead of being ignored.
  EXPECT_THROW(ExecuteSQL(SQLDeleteReminder, {{"rmdIDx", 1}}), EDatabaseError);
  EXPECT_THROW(ExecuteSQL("DELETE FROM \"NoSuchTable\""), EDatabaseError);
  EXPECT_THROW(ExecuteProcedure("\"No_Such_AUTO\""), EDatabaseError);
  // Nothing half-done is left and the connection keeps working.
  EXPECT_EQ(CountRows("Reminders"), 0);
}

TEST_F(SqlTest, WithoutAConnectionEveryRoutineRaises) {
  DisconnectDatabase();
  EXPECT_FALSE(DatabaseConnected());
  // After disconnecting, both creating a data set and executing raise EDatabaseError.
  EXPECT_THROW(CreateDataSet(SQLSelectDepartments), EDatabaseError);
  EXPECT_THROW(ExecuteSQL(SQLDeleteReminder, {{"rmdID", 1}}), EDatabaseError);
  TDataSetPtr none;
  FreeDataSet(none);  // freeing nothing is harmless
  // Connecting with a second argument naming a missing database file raises as well.
  EXPECT_THROW(ConnectDatabase(db_.Folder(), db_.Folder() + "Db/missing.fdb"), EDatabaseError);
}

// Eight threads insert, read back and walk cursors through the one connection at once.
TEST_F(SqlTest, EightThreadsLoseNothingAndDeadlockNothing) {
  constexpr int kThreads = 8;
  constexpr int kRows = 60;
  std::vector<int> users;
  // One user per thread, created before the threads start, so each thread writes only under its
  // own usrID.
  for (int t = 0; t < kThreads; ++t) users.push_back(AddUser("worker" + std::to_string(t)));

  // failures is atomic because every thread adds to it. keys holds one vector per thread, so no
  // two threads write to the same vector.
  std::atomic<int> failures{0};
  std::vector<std::vector<int>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        const int me = users[t];
        for (int i = 0; i < kRows; ++i) {
          // Each thread addresses its rows to the next worker, wrapping from the last to the
          // first.
          ExecuteSQL(SQLInsertMessageArchive,
                     {{"msaDate", SQLTimestamp(Now())}, {"msaUserID", me}, {"msaContactID", users[(t + 1) % kThreads]},
                      {"msaFontName", "Arial"}, {"msaFontSize", i}, {"msaFontColor", t},
                      {"msaFontStyle", ""}, {"msaBody", kAwkward + std::to_string(i)}});
          // The own row is committed and visible as soon as the call returns.
          TDataSetPtr mine = OpenDataSet("SELECT COUNT(*) FROM \"MessagesArchive\" WHERE \"msaUserID\" = :u", {{"u", me}});
          // Only this thread inserts rows with its usrID, so after i + 1 inserts its count must be
          // exactly i + 1. Anything else means a row was lost or not yet visible.
          if (mine->Fields(0).AsInteger() != i + 1) ++failures;
          FreeDataSet(mine);
          keys[t].push_back(ExecuteProcedure(SQLProcRemindersID));
          // A cursor walked slowly while the other threads write.
          if (i % 10 == 0) {
            TDataSetPtr all = OpenDataSet(SQLSelectUserWithDepartment, {{"usrUserName", "WORKER" + std::to_string(t)}});
            for (; !all->Eof(); all->Next()) std::this_thread::yield();
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
        ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountRows("MessagesArchive"), kThreads * kRows);
  // 8 × 60 = 480 keys from all threads go into one set. 480 distinct entries show that no key was
  // handed out twice.
  std::set<int> unique;
  for (const auto& k : keys) unique.insert(k.begin(), k.end());
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kRows));  // every key handed out once
}

}  // namespace
