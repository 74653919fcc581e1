// Three clients against the real server on one X display, each a process of its own
// (session_peer): a conference room created, joined, talked in, an invitation sent and
// accepted, the room left; an announcement to a department read by the others; a search that
// adds contacts, a group made, used as receivers, renamed and deleted; a profile edited and seen
// updated in another client's profile window; a picture set and seen by another client; a
// changed password that logs the client in again while the old one is refused. Each client is
// the whole main window with the session windows as the program plugs them in. Screenshots of
// every window.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

class SessionClients : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    StartServer();
    Register("ann", "Ann", "Archer");
    Register("bob", "Bob", "Builder");
    Register("cat", "Cat", "Carter");
    ann = vyktest::StartPeer(VYK_SESSION_PEER, Port(), "ann");
    bob = vyktest::StartPeer(VYK_SESSION_PEER, Port(), "bob");
    cat = vyktest::StartPeer(VYK_SESSION_PEER, Port(), "cat");
    for (auto* p : {ann.get(), bob.get(), cat.get()}) ASSERT_TRUE(p->AwaitAnswer("state", "connected 1"));
  }
  void TearDown() override {
    for (auto* p : {&ann, &bob, &cat})
      if (*p) EXPECT_TRUE((*p)->Quit());
    ServerTest::TearDown();
  }
  void Register(const std::string& user, const std::string& first, const std::string& last) {
    vyktest::MessengerClient reg(Port());
    reg.Send(Build(TRegisterRequest{"_Default", user, "secret", first, last, "Engineer", user + "@example.org"}));
    ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
  }
  std::unique_ptr<vyktest::PeerProcess> ann, bob, cat;
};

TEST_F(SessionClients, RoomsAnnouncementsContactsGroupsProfilesPicturesAndPassword) {
  // ---- A room: created, joined, talked in, an invitation, left ----
  // Users who are nobody's contacts yet are named by their user names.
  ASSERT_EQ(ann->Ask("room-create lobby|Morning coffee"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("room lobby", "room ann|")) << ann->Last();
  ASSERT_EQ(bob->Ask("room-join lobby"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("room lobby", "room ann,bob|")) << ann->Last();
  ASSERT_EQ(ann->Ask("room-say lobby|Good morning :) coffee is ready"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("room lobby", "ann> Good morning")) << bob->Last();
  ASSERT_EQ(bob->Ask("room-say lobby|On my way"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("room lobby", "bob> On my way")) << ann->Last();
  ASSERT_EQ(ann->Ask("room-invite lobby|cat;"), "ok");
  ASSERT_TRUE(cat->AwaitAnswer("invitation", "invitation lobby|ann")) << cat->Last();
  ASSERT_EQ(cat->Ask("shot cat_invitation"), "ok");
  ASSERT_EQ(cat->Ask("invitation-yes"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("room lobby", "room ann,bob,cat|")) << ann->Last();
  // Cat's own window opens when his client has the server's answer, which may come after ann's.
  ASSERT_TRUE(cat->AwaitAnswer("room lobby", "|")) << cat->Last();
  ASSERT_EQ(cat->Ask("room-say lobby|Thanks for asking me"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("room lobby", "cat> Thanks for asking me")) << bob->Last();
  ASSERT_EQ(ann->Ask("room-list"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("rooms", "lobby:Morning coffee:3")) << ann->Last();
  ASSERT_EQ(ann->Ask("shot ann_rooms"), "ok");
  ASSERT_EQ(bob->Ask("room-leave lobby"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("room lobby", "*** bob has quit")) << ann->Last();
  EXPECT_TRUE(ann->AwaitAnswer("room lobby", "room ann,cat|")) << ann->Last();
  ASSERT_EQ(cat->Ask("shot cat_room"), "ok");

  // ---- An announcement to the department, read by the others ----
  const std::string sent = ann->Ask("announce _Default*;|Fire drill|At 11 o'clock.\\nPlease use the stairs :)");
  EXPECT_EQ(sent, "ok _Default*;");
  EXPECT_TRUE(bob->AwaitAnswer("notices", "Fire drill:ann:At 11 o'clock.")) << bob->Last();
  EXPECT_TRUE(cat->AwaitAnswer("notices", "Fire drill:ann:")) << cat->Last();
  ASSERT_EQ(bob->Ask("shot bob_announcement"), "ok");

  // ---- Search, add contacts, a group made, used, renamed and deleted ----
  ASSERT_EQ(ann->Ask("search b"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("results", "results Search Finished|Found 1 contact(s).|bob")) << ann->Last();
  ASSERT_EQ(ann->Ask("add-checked bob"), "ok");
  ASSERT_EQ(ann->Ask("search c"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("results", "|cat")) << ann->Last();
  ASSERT_EQ(ann->Ask("add-checked cat"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("contacts", "cat:0")) << ann->Last();
  EXPECT_NE(ann->Last().find("bob:0"), std::string::npos);
  ASSERT_EQ(ann->Ask("group-create Fire wardens"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("groups", "groups|Fire wardens")) << ann->Last();
  ASSERT_EQ(ann->Ask("setgroup bob|Fire wardens"), "ok");
  ASSERT_TRUE(vyktest::WaitUntil(
      [&] {
        const std::string list = ann->Ask("contacts");
        return list.find("|bob:") != std::string::npos && list.find("|bob:0") == std::string::npos;
      },
      30s));
  EXPECT_EQ(ann->Ask("announce-group Fire wardens|Wardens|Meet at the door"), "ok bob;");
  EXPECT_TRUE(bob->AwaitAnswer("notices", "Wardens:ann:Meet at the door")) << bob->Last();
  EXPECT_EQ(cat->Ask("notices").find("Wardens"), std::string::npos) << "the group holds bob only";
  ASSERT_EQ(ann->Ask("group-rename Fire wardens|Wardens"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("groups", "groups|Wardens")) << ann->Last();
  ASSERT_EQ(ann->Ask("group-delete Wardens"), "ok");
  EXPECT_TRUE(vyktest::WaitUntil([&] { return ann->Ask("groups") == "groups"; }, 30s)) << "no group is left";
  EXPECT_TRUE(ann->AwaitAnswer("contacts", "bob:0")) << ann->Last();

  // ---- Bob edits his profile; ann's profile window of bob shows it after Update ----
  ASSERT_EQ(ann->Ask("profile bob"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("profile-view bob", "profile Bob|Builder|n/a|n/a|n/a|")) << ann->Last();
  ASSERT_EQ(bob->Ask("myprofile"), "ok");
  ASSERT_TRUE(bob->AwaitAnswer("myprofile-set company|Builders Ltd", "ok")) << bob->Last();
  ASSERT_EQ(bob->Ask("myprofile-set gender|1"), "ok");
  ASSERT_EQ(bob->Ask("myprofile-set notes|Fire warden\\nsecond floor"), "ok");
  ASSERT_EQ(bob->Ask("myprofile-ok"), "ok");
  // Update asks again until the server answers with the change (the two requests travel on
  // different connections).
  EXPECT_TRUE(vyktest::WaitUntil(
      [&] {
        ann->Ask("profile-update bob");
        return ann->AwaitAnswer("profile-view bob", "profile Bob|Builder|Male|Builders Ltd|Fire warden / second floor|",
                                2s);
      },
      30s))
      << ann->Last();

  // ---- Bob sets a picture; ann's contact list and profile window show it ----
  const std::string file = folder_.Path() + "bob-photo.png";
  QImage photo(160, 120, QImage::Format_RGB32);
  photo.fill(QColor(200, 40, 40));
  ASSERT_TRUE(photo.save(QString::fromStdString(file)));
  ASSERT_EQ(bob->Ask("picture " + file), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("contacts", "bob:0:picture")) << ann->Last();
  ASSERT_TRUE(ann->AwaitAnswer("profile-view bob", "|#")) << ann->Last();
  const std::string colour = ann->Last().substr(ann->Last().rfind('|') + 1);
  EXPECT_GT(QColor(QString::fromStdString(colour)).red(), 150) << colour;
  EXPECT_LT(QColor(QString::fromStdString(colour)).green(), 100) << colour;
  ASSERT_EQ(ann->Ask("shot ann_profiles"), "ok");

  // ---- Cat changes her password: the new one logs in, the old one is refused ----
  ASSERT_EQ(cat->Ask("password secret|N3w-pass"), "ok");
  EXPECT_TRUE(cat->AwaitAnswer("popups", "Your password successfully changed.")) << cat->Last();
  ASSERT_EQ(cat->Ask("relogin N3w-pass"), "ok");
  EXPECT_TRUE(cat->AwaitAnswer("state", "connected 1")) << cat->Last();
  EXPECT_EQ(cat->Ask("boxes"), "boxes");
  vyktest::MessengerClient old(Port());
  EXPECT_THROW(old.Login("cat", "secret"), std::exception) << "the old password is refused";
}

}  // namespace
