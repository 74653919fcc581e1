// Conference rooms against the real server: create, join, invite, post, leave, list, the
// archive, and the rooms a session leaves behind when it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "server/base/uDataAccess.h"

using namespace std::chrono_literals;
using vyktest::AttrOf;
using vyktest::MessengerClient;
using vyktest::RootOf;
using vyktest::Roots;

namespace {

// "room:user" of each message, for joinroom/leaveroom/roommessage sequences.
std::vector<std::string> RoomUsers(const std::vector<std::string>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.push_back(RootOf(m) + " " + AttrOf(m, "roomname") + ":" + AttrOf(m, "username"));
  return out;
}

// "name/title/users" of each room of a "rooms" list, in list order.
std::vector<std::string> ListRooms(MessengerClient& c) {
  c.Send(MakeXMLElement("getrooms", ""));
  const std::string list = c.ReadUntil("rooms");
  std::vector<std::string> out;
  TXMLMessage doc(list);
  for (const auto& e : doc.Root().Children()) {
    EXPECT_EQ(e.Name(), "room");
    out.push_back(e.Attribute("name") + "/" + e.Attribute("title") + "/" + e.Attribute("users"));
  }
  return out;
}

class Rooms : public vyktest::ServerTest {
 protected:
  // "user|room|text" of every conference archive row, oldest first; the server must be stopped.
  // Rows are kept apart by a record separator, since texts may hold line breaks.
  std::vector<std::string> ArchiveRows() {
    const std::string out = folder_.File("archive.txt");
    EXPECT_TRUE(vyktest::RunInChild([&] {
      ConnectDatabase(folder_.Path());
      auto rows = OpenDataSet(
          "SELECT U.\"usrUserName\", A.\"cfaRoomName\", A.\"cfaText\" FROM \"ConferencesArchive\" A "
          "JOIN \"Users\" U ON U.\"usrID\" = A.\"cfaUserID\" ORDER BY A.\"cfaID\"");
      std::ofstream f(out);
      for (; !rows->Eof(); rows->Next())
        f << rows->FieldByName("usrUserName").AsString() << "|" << rows->FieldByName("cfaRoomName").AsString() << "|"
          << rows->FieldByName("cfaText").AsString() << '\x1e';
      FreeDataSet(rows);
      DisconnectDatabase();
    }));
    std::vector<std::string> lines;
    std::istringstream in(vyktest::ReadFile(out));
    for (std::string line; std::getline(in, line, '\x1e');) lines.push_back(line);
    return lines;
  }

};

TEST_F(Rooms, CreateJoinPostInviteLeaveAndList) {
  StartServer();
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  auto bob = vyktest::RegisterAndLogin(Port(), "bob");
  auto carol = vyktest::RegisterAndLogin(Port(), "carol");
  auto dave = vyktest::RegisterAndLogin(Port(), "dave");

  // Create: only the creator hears of it, with his own record.
  alice.Send(Build(TCreateRoomRequest{"Sales", "Sales talk", true}));
  const auto created = alice.Drain();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(RoomUsers(created), (std::vector<std::string>{"joinroom Sales:alice"}));
  EXPECT_EQ(AttrOf(created[0], "department"), "_Default");
  EXPECT_EQ(AttrOf(created[0], "firstname"), "First alice");
  EXPECT_EQ(AttrOf(created[0], "jobtitle"), "Tester");
  EXPECT_EQ(AttrOf(created[0], "email"), "alice@example.org");
  EXPECT_EQ(AttrOf(created[0], "status"), "AVAILABLE");
  EXPECT_TRUE(bob.Drain().empty());

  // A name that differs only in letter case is taken.
  bob.Send(Build(TCreateRoomRequest{"SALES", "other", true}));
  const auto taken = bob.Drain();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(AttrOf(taken[0], "type"), "warning");
  EXPECT_EQ(AttrOf(taken[0], "message"), "There is already a channel with the name SALES on this server.");

  // Join by another letter case: the joiner hears of himself first, then of each member;
  // the members hear of the joiner. Joining again changes nothing and sends nothing.
  bob.Send(Build(TJoinRoomRequest{"sales"}));
  EXPECT_EQ(RoomUsers(bob.Drain()), (std::vector<std::string>{"joinroom Sales:bob", "joinroom Sales:alice"}));
  EXPECT_EQ(RoomUsers(alice.Drain()), (std::vector<std::string>{"joinroom Sales:bob"}));
  bob.Send(Build(TJoinRoomRequest{"Sales"}));
  EXPECT_TRUE(bob.Drain().empty());
  EXPECT_TRUE(alice.Drain().empty());

  carol.Send(Build(TJoinRoomRequest{"Nowhere"}));
  const auto none = carol.Drain();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(AttrOf(none[0], "type"), "information");
  EXPECT_EQ(AttrOf(none[0], "message"), "No such room:Nowhere");

  // Visible only when roomvisible is exactly "True"; the list is newest first with counts.
  carol.Send(TWireElement("createroom").Attr("roomname", "Hidden").Attr("roomtitle", "h").Attr("roomvisible", "true").Wire());
  alice.Send(Build(TCreateRoomRequest{"Third", "Third room", true}));
  carol.Drain();
  alice.Drain();
  EXPECT_EQ(ListRooms(dave), (std::vector<std::string>{"Third/Third room/1", "Sales/Sales talk/2"}));

  // The oldest of three rooms; a hidden room can be joined by name.
  carol.Send(Build(TJoinRoomRequest{"Sales"}));
  EXPECT_EQ(RoomUsers(carol.Drain()),
            (std::vector<std::string>{"joinroom Sales:carol", "joinroom Sales:bob", "joinroom Sales:alice"}));
  dave.Send(Build(TJoinRoomRequest{"hidden"}));
  EXPECT_EQ(RoomUsers(dave.Drain()), (std::vector<std::string>{"joinroom Hidden:dave", "joinroom Hidden:carol"}));
  alice.Drain();
  bob.Drain();
  carol.Drain();

  // A member's post reaches every member, himself included, with its body whole.
  const std::string body = "Hello <all> & \"you\"\r\nsecond line";
  alice.Send(Build(TRoomMessageRequest{"Sales", body}));
  for (MessengerClient* c : {&alice, &bob, &carol}) {
    const auto got = (*c).Drain();
    ASSERT_EQ(RoomUsers(got), (std::vector<std::string>{"roommessage Sales:alice"}));
    EXPECT_EQ(AttrOf(got[0], "body"), body);
  }
  // A non-member's post and a post to no room reach nobody (and are not archived).
  dave.Send(Build(TRoomMessageRequest{"Sales", "intruder"}));
  dave.Send(Build(TRoomMessageRequest{"Nowhere", "void"}));
  EXPECT_TRUE(dave.Drain().empty());
  for (MessengerClient* c : {&alice, &bob, &carol}) EXPECT_TRUE((*c).Drain().empty());

  // Invitations: each online receiver once, whatever the list's repeats and letter case;
  // offline names are skipped; an empty list sends nothing.
  alice.Send(Build(TInviteToRoomRequest{"Third", "dave;DAVE, dave ,nobody,carol"}));
  alice.Drain();
  const auto toDave = dave.Drain();
  ASSERT_EQ(toDave.size(), 1u);
  EXPECT_EQ(RoomUsers(toDave), (std::vector<std::string>{"invitetoroom Third:alice"}));
  EXPECT_EQ(RoomUsers(carol.Drain()), (std::vector<std::string>{"invitetoroom Third:alice"}));
  alice.Send(Build(TInviteToRoomRequest{"Third", ""}));
  alice.Drain();
  EXPECT_TRUE(dave.Drain().empty());

  // The creator leaves: the room goes on with the others.
  alice.Send(Build(TLeaveRoomRequest{"SALES"}));
  EXPECT_EQ(RoomUsers(alice.Drain()), (std::vector<std::string>{"leaveroom Sales:alice"}));
  EXPECT_EQ(RoomUsers(bob.Drain()), (std::vector<std::string>{"leaveroom Sales:alice"}));
  EXPECT_EQ(RoomUsers(carol.Drain()), (std::vector<std::string>{"leaveroom Sales:alice"}));
  alice.Send(Build(TLeaveRoomRequest{"Sales"}));  // no longer in it
  dave.Send(Build(TLeaveRoomRequest{"Nowhere"}));
  EXPECT_TRUE(alice.Drain().empty());
  EXPECT_TRUE(dave.Drain().empty());
  EXPECT_EQ(ListRooms(dave), (std::vector<std::string>{"Third/Third room/1", "Sales/Sales talk/2"}));

  // ... and is gone when the last member leaves; its name is free again.
  bob.Send(Build(TLeaveRoomRequest{"Sales"}));
  EXPECT_EQ(RoomUsers(bob.Drain()), (std::vector<std::string>{"leaveroom Sales:bob"}));
  carol.Send(Build(TLeaveRoomRequest{"Sales"}));
  EXPECT_EQ(RoomUsers(carol.Drain()), (std::vector<std::string>{"leaveroom Sales:bob", "leaveroom Sales:carol"}));
  EXPECT_EQ(ListRooms(dave), (std::vector<std::string>{"Third/Third room/1"}));
  bob.Send(Build(TCreateRoomRequest{"sales", "again", false}));
  EXPECT_EQ(RoomUsers(bob.Drain()), (std::vector<std::string>{"joinroom sales:bob"}));

  // A room name longer than the archive's column is archived shortened, and still delivered.
  const std::string longName(300, 'L');
  dave.Send(Build(TCreateRoomRequest{longName, "long", true}));
  dave.Send(Build(TRoomMessageRequest{longName, "long one"}));
  const auto longGot = dave.Drain();
  ASSERT_EQ(Roots(longGot), (std::vector<std::string>{"joinroom", "roommessage"}));
  EXPECT_EQ(AttrOf(longGot[1], "roomname"), longName);

  // An invitation without receivers is a broken request: the connection ends.
  carol.Send(TWireElement("invitetoroom").Attr("roomname", "Third").Wire());
  EXPECT_TRUE(carol.WaitClosed());

  ASSERT_EQ(server_->Stop(), 0);
  EXPECT_EQ(ArchiveRows(), (std::vector<std::string>{"alice|Sales|" + body, "dave|" + std::string(250, 'L') + "|long one"}));
}

TEST_F(Rooms, EndedSessionLeavesItsRooms) {
  folder_.Settings["MessageArchiving/Conferences"] = "false";
  folder_.WriteConfiguration();
  StartServer();
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  auto carol = vyktest::RegisterAndLogin(Port(), "carol");
  {
    MessengerClient reg(Port());
    ASSERT_EQ(RootOf(reg.Register("bob", "secret")), "registerok");
  }

  alice.Send(Build(TCreateRoomRequest{"Ops", "ops", true}));
  alice.Drain();
  {
    MessengerClient bob(Port());
    bob.Login("bob", "secret");
    bob.Send(Build(TJoinRoomRequest{"Ops"}));
    bob.Send(Build(TCreateRoomRequest{"Solo", "bob alone", true}));
    bob.Drain();
    EXPECT_EQ(RoomUsers(alice.Drain()), (std::vector<std::string>{"joinroom Ops:bob"}));
  }  // bob's connection ends

  // The members hear that he left; the room he was alone in is gone.
  EXPECT_EQ(RoomUsers({alice.ReadUntil("leaveroom")}), (std::vector<std::string>{"leaveroom Ops:bob"}));
  EXPECT_TRUE(vyktest::WaitUntil([&] { return ListRooms(carol) == std::vector<std::string>{"Ops/ops/1"}; }, 10s))
      << "the room of a member who disconnected alone must go";

  // Back again, he joins for real.
  MessengerClient bob(Port());
  bob.Login("bob", "secret");
  bob.Send(Build(TJoinRoomRequest{"Ops"}));
  EXPECT_EQ(RoomUsers(bob.Drain()), (std::vector<std::string>{"joinroom Ops:bob", "joinroom Ops:alice"}));
  EXPECT_EQ(RoomUsers(alice.Drain()), (std::vector<std::string>{"joinroom Ops:bob"}));

  // A second login displaces his session; the new one joins and posts, whichever of the old
  // session's end and the join the server handles first.
  MessengerClient bob2(Port());
  bob2.Login("bob", "secret");
  bob2.Send(Build(TJoinRoomRequest{"Ops"}));
  EXPECT_EQ(RoomUsers(bob2.Drain()), (std::vector<std::string>{"joinroom Ops:bob", "joinroom Ops:alice"}));
  EXPECT_EQ(RoomUsers({alice.ReadUntil("leaveroom"), alice.ReadUntil("joinroom")}),
            (std::vector<std::string>{"leaveroom Ops:bob", "joinroom Ops:bob"}));
  EXPECT_TRUE(bob.WaitClosed());
  bob2.Send(Build(TRoomMessageRequest{"Ops", "still here"}));
  EXPECT_EQ(RoomUsers(bob2.Drain()), (std::vector<std::string>{"roommessage Ops:bob"}));
  EXPECT_EQ(ListRooms(carol), (std::vector<std::string>{"Ops/ops/2"}))
      << "the old session's end must not take the new one out of the room";

  ASSERT_EQ(server_->Stop(), 0);
  EXPECT_TRUE(ArchiveRows().empty()) << "conference archiving is off";
}

}  // namespace

namespace {

// A client cannot make the room list as large as it likes: titles are cut, and one session is
// in a bounded number of rooms (created or joined).
TEST_F(Rooms, TitlesAndRoomsPerUserAreCapped) {
  StartServer();
  auto alice = vyktest::RegisterAndLogin(Port(), "alice");
  auto bob = vyktest::RegisterAndLogin(Port(), "bob");

  alice.Send(Build(TCreateRoomRequest{"big", std::string(1 << 20, 't'), true}));
  alice.Drain();
  const auto listed = ListRooms(alice);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], "big/" + std::string(250, 't') + "/1");

  for (int i = 1; i < 50; ++i) alice.Send(Build(TCreateRoomRequest{"room" + std::to_string(i), "", true}));
  EXPECT_EQ(Roots(alice.Drain()), std::vector<std::string>(49, "joinroom"));
  auto refused = [](const std::vector<std::string>& answer) {
    return answer.size() == 1 && RootOf(answer[0]) == "notification" &&
           AttrOf(answer[0], "message").find("50 rooms already") != std::string::npos;
  };
  alice.Send(Build(TCreateRoomRequest{"one-more", "", true}));
  EXPECT_TRUE(refused(alice.Drain()));
  bob.Send(Build(TCreateRoomRequest{"bobs", "", true}));
  bob.Drain();
  alice.Send(Build(TJoinRoomRequest{"bobs"}));
  EXPECT_TRUE(refused(alice.Drain()));
  EXPECT_EQ(ListRooms(bob).size(), 51u);

  // Leaving one makes room for another.
  alice.Send(Build(TLeaveRoomRequest{"room1"}));
  alice.Drain();
  alice.Send(Build(TJoinRoomRequest{"bobs"}));
  const auto joined = alice.Drain();
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(RootOf(joined[0]), "joinroom");
}

}  // namespace
