// Contact list, profiles and the contact search against the real server.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;
using vyktest::Roots;

namespace {

// A user as the seeding writes him.
struct TSeedUser {
  std::string name, department, firstName, lastName = "Last", title = "Tester";
};

class Contacts : public ::testing::Test {
 protected:
  // Writes departments and users straight into the folder's database before the server runs.
  void Seed(const std::vector<std::string>& departments, const std::vector<TSeedUser>& users,
            const std::vector<std::pair<std::string, TSQLParams>>& extra = {}) {
    ASSERT_TRUE(vyktest::RunInChild([&] {
      ConnectDatabase(folder_.Path());
      for (const auto& d : departments)
        ExecuteSQL("INSERT INTO \"Departments\"(\"depName\",\"depDescription\",\"depAllowRegister\") VALUES(:n,'','T')",
                   {{"n", d}});
      for (const auto& u : users) {
        auto dep = OpenDataSet(SQLSelectDepartmentByName, {{"depName", u.department}});
        const int32_t depID = dep->FieldByName("depID").AsInteger();
        FreeDataSet(dep);
        ExecuteSQL(SQLInsertUser, {{"usrEnabled", BoolToFlag(true)},
                                   {"usrDepartmentID", depID},
                                   {"usrLDAPAuthentication", BoolToFlag(false)},
                                   {"usrUserName", u.name},
                                   {"usrPassword", "secret"},
                                   {"usrFirstName", u.firstName},
                                   {"usrLastName", u.lastName},
                                   {"usrEMail", u.name + "@example.org"},
                                   {"usrBusinessTitle", u.title},
                                   {"usrCreationDate", SQLTimestamp(Now())}});
      }
      for (const auto& [sql, params] : extra) ExecuteSQL(sql, params);
      DisconnectDatabase();
    }));
  }
  void StartServer() {
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    server_->Start();
    ASSERT_TRUE(server_->WaitForLog("INFO Messenger Server started.")) << folder_.TodayLog();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << folder_.TodayLog();
    }
  }
  MessengerClient LoginAs(const std::string& name, const std::string& status = "AVAILABLE") {
    MessengerClient c(folder_.Port("messenger"));
    c.Login(name, "secret", status, "");
    return c;
  }

  vyktest::TempProgramFolder folder_;
  std::unique_ptr<vyktest::ServerProcess> server_;
};

// Sends the request (if any), then a ping, and returns what came before the pong. A
// connection's requests are handled in order and its queue is sent in order, so this is
// exactly what the request answered, plus whatever other users' actions queued before.
std::vector<std::string> Exchange(MessengerClient& c, const std::string& request) {
  if (!request.empty()) c.Send(request);
  return c.Drain();
}

std::string Notice(const std::string& type, const std::string& text) {
  return "notification " + type + ": " + text;
}
std::string NoticeOf(const std::string& m) {
  return RootOf(m) + " " + AttrOf(m, "type") + ": " + vyktest::ChildOf(m, "message") + AttrOf(m, "message");
}

// Attribute names of the root element in document order.
std::vector<std::string> AttributeNames(const std::string& text) {
  const std::string head = text.substr(0, text.find('>'));
  std::vector<std::string> names;
  static const std::regex attr(R"re(\s([A-Za-z]+)=")re");
  for (std::sregex_iterator it(head.begin(), head.end(), attr), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

TProfileFields Profile() {
  TProfileFields p;
  p.FirstName = "  Alicia ";
  p.LastName = " Liddell";
  p.Email = " alicia@example.org ";
  p.Gender = " F ";
  p.BirthDay = "";
  p.BirthMonth = " 7 ";
  p.BirthYear = "1990";
  p.BusinessTitle = "  Chief Tester  ";
  p.BusinessCity = "Oxford";
  p.PersonalWeb = "https://example.org/alicia";
  p.Notes = " line one\r\nline \"two\" ";
  return p;
}

TEST_F(Contacts, AddRemoveAndTheirNotices) {
  Seed({"Sales"}, {{"alice", "Sales", "Alice"},
                   {"bob", "_Default", "Bob", "Brown", "Buyer"},
                   {"carol", "_Default", "Carol"},
                   {"dave", "Sales", "Dave"},
                   {"erin", "sales", "Erin"}});
  StartServer();
  auto alice = LoginAs("alice");
  auto bob = LoginAs("bob", "AWAY");
  auto carol = LoginAs("carol");

  // One existing user: his record with live status, then the information text with the name as sent.
  auto got = Exchange(alice, Build(TAddContactRequest{"BOB"}));
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"addcontact", "notification"}));
  EXPECT_EQ(AttrOf(got[0], "username"), "bob");
  EXPECT_EQ(AttrOf(got[0], "department"), "_Default");
  EXPECT_EQ(AttrOf(got[0], "jobtitle"), "Buyer");
  EXPECT_EQ(AttrOf(got[0], "firstname"), "Bob");
  EXPECT_EQ(AttrOf(got[0], "lastname"), "Brown");
  EXPECT_EQ(AttrOf(got[0], "email"), "bob@example.org");
  EXPECT_EQ(AttrOf(got[0], "groupid"), "0");
  EXPECT_EQ(AttrOf(got[0], "status"), "AWAY");
  EXPECT_EQ(NoticeOf(got[1]), Notice("information", "User BOB successfully added to your contact list."));

  // Nothing for an existing contact or oneself; a warning for one unknown name.
  EXPECT_TRUE(Exchange(alice, Build(TAddContactRequest{"bob"})).empty());
  EXPECT_TRUE(Exchange(alice, Build(TAddContactRequest{"Alice"})).empty());
  got = Exchange(alice, Build(TAddContactRequest{"nobody"}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(NoticeOf(got[0]), Notice("warning", "User nobody does not exists on this server."));

  // Several names: the existing one is added, no text either way; blanks around entries and a
  // trailing entry are kept as names.
  got = Exchange(alice, Build(TAddContactRequest{"nobody ; carol"}));
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"addcontact"}));
  EXPECT_EQ(AttrOf(got[0], "username"), "carol");
  EXPECT_EQ(AttrOf(got[0], "status"), "AVAILABLE");

  // A department entry: every member but the requester, in name order, offline ones too.
  got = Exchange(alice, Build(TAddContactRequest{"sales *"}));
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"addcontact", "addcontact"}));
  EXPECT_EQ(AttrOf(got[0], "username"), "dave");
  EXPECT_EQ(AttrOf(got[1], "username"), "erin");
  EXPECT_EQ(AttrOf(got[1], "status"), "OFFLINE");
  EXPECT_TRUE(Exchange(alice, Build(TAddContactRequest{"Sales*"})).empty()) << "all of them are contacts already";

  // The added user is not told; alice now watches bob's presence.
  EXPECT_TRUE(Exchange(bob, "").empty());
  EXPECT_EQ(Roots(Exchange(bob, Build(TStatusRequest{"BUSY", ""}))), (std::vector<std::string>{"status"}));
  got = Exchange(alice, "");
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"status"}));
  EXPECT_EQ(AttrOf(got[0], "username"), "bob");

  // Remove: the name as sent comes back; the removed user is not told and no longer watched.
  got = Exchange(alice, Build(TRemoveContact{"Bob"}));
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"removecontact"}));
  EXPECT_EQ(AttrOf(got[0], "username"), "Bob");
  EXPECT_TRUE(Exchange(bob, "").empty());
  Exchange(bob, Build(TStatusRequest{"AVAILABLE", ""}));
  EXPECT_TRUE(Exchange(alice, "").empty()) << "bob's presence no longer reaches alice";
  got = Exchange(alice, Build(TRemoveContact{"nobody"}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(NoticeOf(got[0]), Notice("warning", "User nobody does not exists on this server."));

  // The stored list, as the next login delivers it.
  auto again = MessengerClient(folder_.Port("messenger")).Login("alice", "secret");
  std::set<std::string> listed;
  const std::string list = again.at(3);
  ASSERT_EQ(RootOf(list), "contactlist");
  for (const std::string name : {"bob", "carol", "dave", "erin", "alice"})
    if (list.find("username=\"" + name + "\"") != std::string::npos) listed.insert(name);
  EXPECT_EQ(listed, (std::set<std::string>{"carol", "dave", "erin"}));

  // Before login nothing is done.
  MessengerClient anonymous(folder_.Port("messenger"));
  anonymous.Send(Build(TAddContactRequest{"bob"}));
  EXPECT_FALSE(anonymous.Read(500ms));
  EXPECT_TRUE(Exchange(carol, "").empty());
}

TEST_F(Contacts, ProfileReadAndUpdateReachesWatchers) {
  Seed({}, {{"alice", "_Default", "Alice"}, {"bob", "_Default", "Bob"}, {"carol", "_Default", "Carol"}},
       {{"UPDATE \"Users\" SET \"usrBirthDay\" = 5, \"usrGender\" = 'F' WHERE \"usrUserName\" = 'alice'", {}}});
  StartServer();
  auto alice = LoginAs("alice");
  auto bob = LoginAs("bob");
  auto carol = LoginAs("carol");
  ASSERT_EQ(Roots(Exchange(bob, Build(TAddContactRequest{"alice"}))).front(), "addcontact");

  // All 26 fields in order; null columns read as empty texts, numbers in decimal.
  auto got = Exchange(carol, Build(TGetUserProfileRequest{"ALICE"}));
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"userprofile"}));
  EXPECT_EQ(AttributeNames(got[0]),
            (std::vector<std::string>{"username", "firstname", "lastname", "department", "email", "gender", "birthday",
                                      "birthmonth", "birthyear", "baddress", "bcity", "bstate", "bcompany", "btitle",
                                      "bphone", "bfax", "bmobile", "bweb", "paddress", "pcity", "pstate", "pphone",
                                      "pfax", "pmobile", "pweb", "notes"}));
  EXPECT_EQ(AttrOf(got[0], "username"), "alice");
  EXPECT_EQ(AttrOf(got[0], "department"), "_Default");
  EXPECT_EQ(AttrOf(got[0], "birthday"), "5");
  EXPECT_EQ(AttrOf(got[0], "birthmonth"), "");
  EXPECT_EQ(AttrOf(got[0], "notes"), "");
  got = Exchange(carol, Build(TGetUserProfileRequest{"nobody"}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(NoticeOf(got[0]), Notice("warning", "User nobody does not exists on this server."));

  // The update goes to alice and her online watcher bob, not to carol who does not watch her.
  got = Exchange(alice, Build(TUpdateMyProfileRequest{Profile()}));
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"updatecontact"}));
  for (const std::string& update : {got[0], Exchange(bob, "").at(0)}) {
    EXPECT_EQ(AttrOf(update, "username"), "alice");
    EXPECT_EQ(AttrOf(update, "firstname"), "Alicia");
    EXPECT_EQ(AttrOf(update, "lastname"), "Liddell");
    EXPECT_EQ(AttrOf(update, "email"), "alicia@example.org");
    EXPECT_EQ(AttrOf(update, "jobtitle"), "Chief Tester");
  }
  EXPECT_TRUE(Exchange(carol, "").empty());

  got = Exchange(carol, Build(TGetUserProfileRequest{"alice"}));
  ASSERT_EQ(got.size(), 1u);
  const std::map<std::string, std::string> expected = {
      {"firstname", "Alicia"}, {"gender", "F"},         {"birthday", ""},       {"birthmonth", "7"},
      {"birthyear", "1990"},   {"btitle", "Chief Tester"}, {"bcity", "Oxford"}, {"bstate", ""},
      {"pweb", "https://example.org/alicia"}, {"notes", "line one\r\nline \"two\""}};
  for (const auto& [field, value] : expected) EXPECT_EQ(AttrOf(got[0], field), value) << field;

  // Over-long texts are stored cut to their columns' widths, the rest of the update with them.
  TProfileFields longer = Profile();
  longer.FirstName = std::string(60, 'x');
  longer.Gender = std::string(30, 'g');
  got = Exchange(alice, Build(TUpdateMyProfileRequest{longer}));
  ASSERT_EQ(Roots(got), (std::vector<std::string>{"updatecontact"}));
  EXPECT_EQ(AttrOf(got[0], "firstname"), std::string(50, 'x'));
  got = Exchange(carol, Build(TGetUserProfileRequest{"alice"}));
  EXPECT_EQ(AttrOf(got.at(0), "firstname"), std::string(50, 'x'));
  EXPECT_EQ(AttrOf(got.at(0), "gender"), std::string(20, 'g'));

  // A birth field that is not a number ends the connection and changes nothing.
  TProfileFields bad = Profile();
  bad.FirstName = "Changed";
  bad.BirthYear = "19x0";
  alice.Send(Build(TUpdateMyProfileRequest{bad}));
  EXPECT_TRUE(alice.WaitClosed());
  got = Exchange(carol, Build(TGetUserProfileRequest{"alice"}));
  EXPECT_EQ(AttrOf(got.at(0), "firstname"), std::string(50, 'x'));
  EXPECT_EQ(AttrOf(got.at(0), "birthyear"), "1990");
}

struct TSearchAnswer {
  std::vector<std::string> results;  // the searchresult texts
  std::string end;                   // the closing message
};

TSearchAnswer Search(MessengerClient& c, const std::string& request) {
  const auto got = Exchange(c, request);
  TSearchAnswer a;
  if (got.size() < 2 || RootOf(got.front()) != "startsearch") throw std::runtime_error("no startsearch");
  for (size_t i = 1; i + 1 < got.size(); ++i) {
    EXPECT_EQ(RootOf(got[i]), "searchresult");
    a.results.push_back(got[i]);
  }
  a.end = got.back();
  return a;
}

std::set<std::string> Names(const TSearchAnswer& a) {
  std::set<std::string> out;
  for (const auto& r : a.results) out.insert(AttrOf(r, "username"));
  return out;
}

TEST_F(Contacts, SearchStreamsResultsThenFinishes) {
  Seed({"Sales"}, {{"anna", "Sales", "Anna", "Smith", "Sales Rep"},
                   {"joan", "_Default", "Joan"},
                   {"bob", "_Default", "Bob"},
                   {"pct", "_Default", "50% off"},
                   {"und", "_Default", "a_b"},
                   {"axb", "_Default", "axb"},
                   {"bsl", "_Default", "c\\d"},
                   {"obrien", "_Default", "O'Brien"},
                   {"zed", "_Default", "Zed"}});
  StartServer();
  auto zed = LoginAs("zed");
  auto anna = LoginAs("anna", "AWAY");

  struct Case {
    std::vector<std::string> fields;  // username, firstname, lastname, department, jobtitle, email
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {{"", "AN"}, {"anna", "joan"}},
      {{"", "an", "", "sales"}, {"anna"}},
      {{"", "", "", "", "", "@EXAMPLE.ORG"}, {"anna", "joan", "bob", "pct", "und", "axb", "bsl", "obrien", "zed"}},
      {{"", "%"}, {"pct"}},
      {{"", "_"}, {"und"}},
      {{"", "A_"}, {"und"}},
      {{"", "\\"}, {"bsl"}},
      {{"", "o'b"}, {"obrien"}},
      {{"ZE"}, {"zed"}},  // the searcher is found like anyone else
      {{"nobody"}, {}},
      {{}, {}},  // no field at all
  };
  for (const Case& c : cases) {
    std::vector<std::string> f = c.fields;
    f.resize(6);
    const TSearchAnswer a = Search(zed, Build(TSearchRequest{f[0], f[1], f[2], f[3], f[4], f[5]}));
    EXPECT_EQ(Names(a), c.expected) << f[0] << "|" << f[1];
    EXPECT_EQ(RootOf(a.end), "finishsearch");
    EXPECT_EQ(AttrOf(a.end, "count"), std::to_string(c.expected.size()));
  }

  const TSearchAnswer a = Search(zed, Build(TSearchRequest{"", "ann", "", "", "", ""}));
  ASSERT_EQ(a.results.size(), 1u);
  const std::string& r = a.results[0];
  EXPECT_EQ(AttrOf(r, "status"), "AWAY");
  EXPECT_EQ(AttrOf(r, "username"), "anna");
  EXPECT_EQ(AttrOf(r, "firstname"), "Anna");
  EXPECT_EQ(AttrOf(r, "lastname"), "Smith");
  EXPECT_EQ(AttrOf(r, "department"), "Sales");
  EXPECT_EQ(AttrOf(r, "jobtitle"), "Sales Rep");
  EXPECT_EQ(AttrOf(r, "email"), "anna@example.org");
  EXPECT_EQ(AttrOf(Search(zed, Build(TSearchRequest{"joan", "", "", "", "", ""})).results.at(0), "status"), "OFFLINE");
}

TEST_F(Contacts, CancelStopsTheStreamAndKeepsOtherMessages) {
  constexpr int kMembers = 200;
  std::vector<TSeedUser> users = {{"zed", "_Default", "Zed"}, {"bob", "_Default", "Bob"}};
  for (int i = 0; i < kMembers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "member%03d", i);
    users.push_back({name, "_Default", "Member"});
  }
  Seed({}, users);
  StartServer();
  auto zed = LoginAs("zed");
  auto bob = LoginAs("bob");
  ASSERT_EQ(Roots(Exchange(zed, Build(TAddContactRequest{"bob"}))).front(), "addcontact");

  // The results leave one per sender turn; cancel once a few have arrived, after bob's status
  // change has been queued behind the whole search.
  zed.Send(Build(TSearchRequest{"", "member", "", "", "", ""}));
  ASSERT_EQ(RootOf(zed.Read().value_or("<none/>")), "startsearch");
  int results = 0;
  for (; results < 3; ++results) ASSERT_EQ(RootOf(zed.Read().value_or("<none/>")), "searchresult");
  Exchange(bob, Build(TStatusRequest{"BUSY", "on the phone"}));
  auto rest = Exchange(zed, MakeXMLElement("CANCELSEARCH", ""));

  // The results already on their way, then cancelsearch where finishsearch stood, then bob's
  // status: nothing else of the search.
  while (!rest.empty() && RootOf(rest.front()) == "searchresult") {
    rest.erase(rest.begin());
    ++results;
  }
  EXPECT_LT(results, kMembers);
  ASSERT_EQ(Roots(rest), (std::vector<std::string>{"cancelsearch", "status"}));
  EXPECT_EQ(AttrOf(rest[1], "username"), "bob");
  EXPECT_EQ(AttrOf(rest[1], "status"), "BUSY");

  // The next search runs to its end; a cancel after finishsearch has gone out changes nothing.
  const TSearchAnswer a = Search(zed, Build(TSearchRequest{"MEMBER01", "", "", "", "", ""}));
  EXPECT_EQ(a.results.size(), 10u);
  EXPECT_EQ(AttrOf(a.end, "count"), "10");
  EXPECT_TRUE(Exchange(zed, MakeXMLElement("cancelsearch", "")).empty());
  EXPECT_EQ(Search(zed, Build(TSearchRequest{"", "zed", "", "", "", ""})).results.size(), 1u);
}

}  // namespace
