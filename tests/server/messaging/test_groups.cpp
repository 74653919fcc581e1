// Contact groups, display pictures and password change against the real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "server/base/uDataAccess.h"
#include "server/base/uHelper.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::ChildOf;
using vyktest::MessengerClient;
using vyktest::RootOf;

namespace {

// The one message a request was answered with; fails when there are more or none.
std::string Answer(MessengerClient& c) {
  const auto got = c.Drain(true);
  EXPECT_EQ(got.size(), 1u);
  return got.empty() ? std::string() : got.front();
}

// "name=value" pairs of one attribute per child of a list document ("grouplist", "contactlist").
std::vector<std::string> ListOf(const std::string& doc, const std::string& key, const std::string& value) {
  std::vector<std::string> out;
  const TXMLMessage list(doc);
  for (const auto& e : list.Root().Children()) out.push_back(e.Attribute(key) + "=" + e.Attribute(value));
  return out;
}

// Alice, bob, carol and dave (password "secret"), seeded as addcontact and the administration
// would leave them:
// - alice lists bob and carol; bob lists alice (so he watches her picture) and carol;
// - alice owns group 100 "Legacy", bob owns group 200 "Bobs";
// - carol's row for alice sits in alice's group 100 (a row no request of alice's may touch);
// - carol's account is authenticated by a directory.
class Groups : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    StartServer();
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      MessengerClient reg(Port());
      ASSERT_EQ(RootOf(reg.Register(name, "secret")), "registerok");
    }
    ASSERT_EQ(server_->Stop(), 0);
    ASSERT_TRUE(vyktest::RunInChild([&] {
      ConnectDatabase(folder_.Path());
      std::map<std::string, int32_t> id;
      auto rows = OpenDataSet("SELECT \"usrID\", \"usrUserName\" FROM \"Users\"");
      for (; !rows->Eof(); rows->Next())
        id[rows->FieldByName("usrUserName").AsString()] = rows->FieldByName("usrID").AsInteger();
      FreeDataSet(rows);
      const char* contact = "INSERT INTO \"Contacts\"(\"cntUserID\",\"cntContactID\",\"cntGroupID\") VALUES(:u,:c,:g)";
      ExecuteSQL(contact, {{"u", id["alice"]}, {"c", id["bob"]}, {"g", 0}});
      ExecuteSQL(contact, {{"u", id["alice"]}, {"c", id["carol"]}, {"g", 0}});
      ExecuteSQL(contact, {{"u", id["bob"]}, {"c", id["alice"]}, {"g", 0}});
      ExecuteSQL(contact, {{"u", id["bob"]}, {"c", id["carol"]}, {"g", 0}});
      ExecuteSQL(contact, {{"u", id["carol"]}, {"c", id["alice"]}, {"g", 100}});
      const char* group = "INSERT INTO \"Groups\"(\"grpID\",\"grpUserID\",\"grpName\") VALUES(:g,:u,:n)";
      ExecuteSQL(group, {{"g", 100}, {"u", id["alice"]}, {"n", "Legacy"}});
      ExecuteSQL(group, {{"g", 200}, {"u", id["bob"]}, {"n", "Bobs"}});
      ExecuteSQL("UPDATE \"Users\" SET \"usrLDAPAuthentication\"='T' WHERE \"usrID\"=:u", {{"u", id["carol"]}});
      DisconnectDatabase();
    }));
    std::filesystem::remove(folder_.TodayLogPath());
    StartServer();
  }

  // The group list and contact list of a fresh login.
  std::pair<std::string, std::string> LoginLists(MessengerClient& c, const std::string& user,
                                                 const std::string& password = "secret") {
    const auto msgs = c.Login(user, password);
    std::pair<std::string, std::string> lists;
    for (const auto& m : msgs) {
      if (RootOf(m) == "grouplist") lists.first = m;
      if (RootOf(m) == "contactlist") lists.second = m;
    }
    return lists;
  }

};

TEST_F(Groups, CreateRenameDeleteAndSetGroupOnOwnRowsOnly) {
  MessengerClient alice(Port()), bob(Port());
  alice.Login("alice", "secret");
  bob.Login("bob", "secret");

  // Two groups of one name are two groups.
  alice.Send(Build(TCreateGroupRequest{"Friends"}));
  const std::string first = Answer(alice);
  alice.Send(Build(TCreateGroupRequest{"Friends"}));
  const std::string second = Answer(alice);
  ASSERT_EQ(RootOf(first), "creategroup");
  EXPECT_EQ(AttrOf(first, "groupname"), "Friends");
  const int32_t friends = std::stoi(AttrOf(first, "groupid"));
  const int32_t friends2 = std::stoi(AttrOf(second, "groupid"));
  EXPECT_NE(friends, friends2);

  // A name longer than the column is kept shortened, and the answer says so.
  alice.Send(Build(TCreateGroupRequest{std::string(300, 'g')}));
  const std::string longGroup = Answer(alice);
  EXPECT_EQ(AttrOf(longGroup, "groupname"), std::string(250, 'g'));
  alice.Send(Build(TDeleteGroup{std::stoi(AttrOf(longGroup, "groupid"))}));
  alice.Drain(true);

  alice.Send(Build(TSetGroup{"bob", friends}));
  const std::string set = Answer(alice);
  EXPECT_EQ(RootOf(set), "setgroup");
  EXPECT_EQ(AttrOf(set, "username"), "bob");
  EXPECT_EQ(AttrOf(set, "groupid"), std::to_string(friends));
  alice.Send(Build(TSetGroup{"CAROL", 100}));
  EXPECT_EQ(AttrOf(Answer(alice), "username"), "CAROL") << "the name as sent";
  alice.Send(Build(TSetGroup{"nobody", friends}));
  EXPECT_TRUE(alice.Drain(true).empty()) << "no such user: no answer";

  // Bob cannot use, rename or delete alice's groups; his own and group 0 are fine.
  bob.Send(Build(TSetGroup{"carol", friends}));
  bob.Send(Build(TRenameGroup{friends, "Hacked"}));
  bob.Send(Build(TDeleteGroup{100}));
  EXPECT_TRUE(bob.Drain(true).empty());
  bob.Send(Build(TSetGroup{"carol", 0}));
  EXPECT_EQ(AttrOf(Answer(bob), "groupid"), "0");
  bob.Send(Build(TSetGroup{"carol", 200}));
  EXPECT_EQ(AttrOf(Answer(bob), "groupid"), "200");

  alice.Send(Build(TRenameGroup{friends, "Pals"}));
  const std::string renamed = Answer(alice);
  EXPECT_EQ(RootOf(renamed), "renamegroup");
  EXPECT_EQ(AttrOf(renamed, "groupid"), std::to_string(friends));
  EXPECT_EQ(AttrOf(renamed, "newgroupname"), "Pals");

  // Deleting moves the owner's contacts of that group to group 0, and only his.
  alice.Send(Build(TDeleteGroup{100}));
  const std::string deleted = Answer(alice);
  EXPECT_EQ(RootOf(deleted), "deletegroup");
  EXPECT_EQ(AttrOf(deleted, "groupid"), "100");
  alice.Send(Build(TDeleteGroup{100}));
  EXPECT_TRUE(alice.Drain(true).empty()) << "a group that is gone is not answered again";

  // What the database holds now, as the next logins read it.
  {
    MessengerClient again(Port());
    const auto [groups, contacts] = LoginLists(again, "alice");
    EXPECT_EQ(ListOf(groups, "id", "name"), (std::vector<std::string>{std::to_string(friends) + "=Pals",
                                                                        std::to_string(friends2) + "=Friends"}));
    EXPECT_EQ(ListOf(contacts, "username", "groupid"),
              (std::vector<std::string>{"bob=" + std::to_string(friends), "carol=0"}));
  }
  {
    MessengerClient again(Port());
    const auto [groups, contacts] = LoginLists(again, "bob");
    EXPECT_EQ(ListOf(groups, "id", "name"), (std::vector<std::string>{"200=Bobs"}));
    EXPECT_EQ(ListOf(contacts, "username", "groupid"), (std::vector<std::string>{"alice=0", "carol=200"}));
  }
  {
    MessengerClient carol(Port());
    const auto [groups, contacts] = LoginLists(carol, "carol");
    EXPECT_EQ(ListOf(contacts, "username", "groupid"), (std::vector<std::string>{"alice=100"}))
        << "another user's row is not touched by alice's delete";
  }

  // A group key that is not a number is a broken request: the connection ends.
  const std::string broken[] = {
      TWireElement("deletegroup").Attr("groupid", "abc").Wire(),
      TWireElement("renamegroup").Attr("groupid", "").Attr("newgroupname", "x").Wire(),
      TWireElement("setgroup").Attr("username", "bob").Attr("groupid", "12x").Wire(),
  };
  for (const std::string& request : broken) {
    MessengerClient dave(Port());
    dave.Login("dave", "secret");
    dave.Send(request);
    EXPECT_TRUE(dave.WaitClosed()) << request;
  }
}

TEST_F(Groups, PicturesOnlineAndOffline) {
  MessengerClient bob(Port());
  bob.Login("bob", "secret");
  auto getPicture = [&](const std::string& name) {
    bob.Send(Build(TGetPictureRequest{name}));
    return bob.ReadUntil("picture");
  };
  // Waits until bob sees alice go offline, so that her picture comes from the database.
  auto aliceGone = [&] {
    while (true) {
      const std::string st = bob.ReadUntil("status");
      if (AttrOf(st, "username") == "alice" && AttrOf(st, "status") == "OFFLINE") return;
    }
  };

  const std::string largest(MaxPictureSize, 'A');
  {
    MessengerClient alice(Port());
    alice.Login("alice", "secret");
    alice.Send(Build(TUpdatePictureRequest{false, "QUJD"}));
    EXPECT_EQ(AttrOf(Answer(alice), "username"), "alice");
    const std::string notice = bob.ReadUntil("pictureupdated");
    EXPECT_EQ(AttrOf(notice, "username"), "alice") << "a watcher hears of the change";

    const std::string online = getPicture("ALICE");
    EXPECT_EQ(RootOf(online), "picture");
    EXPECT_EQ(AttrOf(online, "username"), "ALICE") << "the name as sent";
    EXPECT_EQ(AttrOf(online, "blank"), "False");
    EXPECT_EQ(ChildOf(online, "picturedata"), "QUJD");

    // The largest picture is kept whole; one character more is ignored without an answer.
    alice.Send(Build(TUpdatePictureRequest{false, largest}));
    EXPECT_EQ(RootOf(Answer(alice)), "pictureupdated");
    alice.Send(Build(TUpdatePictureRequest{false, largest + "B"}));
    EXPECT_TRUE(alice.Drain(true).empty());
    EXPECT_EQ(ChildOf(getPicture("alice"), "picturedata"), largest);
  }
  aliceGone();
  EXPECT_EQ(ChildOf(getPicture("alice"), "picturedata"), largest) << "stored whole in the database";

  {
    MessengerClient alice(Port());
    alice.Login("alice", "secret");
    EXPECT_EQ(ChildOf(getPicture("alice"), "picturedata"), largest) << "read back into memory at login";
    alice.Send(Build(TUpdatePictureRequest{true, ""}));
    EXPECT_EQ(RootOf(Answer(alice)), "pictureupdated");
    const std::string online = getPicture("alice");
    EXPECT_EQ(AttrOf(online, "blank"), "True");
    EXPECT_EQ(ChildOf(online, "picturedata"), "");
  }
  aliceGone();
  const std::string offline = getPicture("alice");
  EXPECT_EQ(AttrOf(offline, "blank"), "True");
  EXPECT_EQ(ChildOf(offline, "picturedata"), "");

  EXPECT_EQ(AttrOf(getPicture("carol"), "blank"), "True") << "a user who never had a picture";
  bob.Send(Build(TGetPictureRequest{"nobody"}));
  EXPECT_TRUE(bob.Drain(true).empty()) << "no such user: no answer";
}

TEST_F(Groups, PasswordChangeAnswers) {
  const std::string tooShort = "Password length must be at least 4 characters.";
  const std::string mismatch = "Old password does not match.";
  const std::string changed = "Your password successfully changed.";
  struct Case {
    std::string oldPassword, newPassword, type, text;
  };
  const Case cases[] = {
      {"wrong", "abc", "warning", tooShort},                      // the length test comes first
      {"secret", "\xC3\xA4\xC3\xB6\xC3\xBC", "warning", tooShort},  // three letters, six bytes
      {"SECRET", "newpass", "warning", mismatch},                  // letter case counts
      {"secret", std::string(101, 'x'), "warning", "Password length must be at most 100 characters."},
      {"secret", "newpass", "information", changed},
      {"secret", "other1", "warning", mismatch},  // the old one is no longer valid
      {"newpass", std::string(100, 'y'), "information", changed},
  };
  MessengerClient alice(Port());
  alice.Login("alice", "secret");
  for (const Case& c : cases) {
    alice.Send(Build(TChangePasswordRequest{c.oldPassword, c.newPassword}));
    const std::string answer = Answer(alice);
    EXPECT_EQ(RootOf(answer), "notification");
    EXPECT_EQ(AttrOf(answer, "type"), c.type) << c.newPassword;
    EXPECT_EQ(AttrOf(answer, "message"), c.text) << c.newPassword;
  }
  {
    MessengerClient again(Port());
    EXPECT_EQ(RootOf(again.Login("alice", std::string(100, 'y')).front()), "loginok");
  }
  {
    MessengerClient old(Port());
    EXPECT_THROW(old.Login("alice", "newpass"), std::runtime_error);
  }

  // A directory account is refused and keeps its password.
  MessengerClient carol(Port());
  carol.Login("carol", "secret");
  carol.Send(Build(TChangePasswordRequest{"secret", "newpass"}));
  const std::string denied = Answer(carol);
  EXPECT_EQ(AttrOf(denied, "type"), "warning");
  EXPECT_EQ(AttrOf(denied, "message"), "Access denied. Please ask your Administrator how to change your password.");
  MessengerClient carolAgain(Port());
  EXPECT_EQ(RootOf(carolAgain.Login("carol", "secret").front()), "loginok");
}

}  // namespace
