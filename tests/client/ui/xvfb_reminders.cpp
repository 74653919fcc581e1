// Reminders in one whole client against the real server on an X display (Xvfb): the list window
// opened from the Tools menu, reminders added from the dialog, one arriving as an alert when it
// falls due and leaving the list, one deleted after the confirmation, the list emptied at the
// end of the session and filled again at the next login. Screenshots of the list, the add
// dialog and the alert.
#include <gtest/gtest.h>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

class ReminderClient : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    // The reminder thread looks often, so that a reminder shows soon after it falls due.
    server_->Env["VYK_REMINDER_PERIOD_MS"] = "300";
    server_->Start();
    ASSERT_TRUE(server_->WaitForLog("INFO Messenger Server started.")) << folder_.TodayLog();
    vyktest::MessengerClient reg(Port());
    reg.Send(Build(TRegisterRequest{"_Default", "ann", "secret", "Ann", "Archer", "Engineer", "ann@example.org"}));
    ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
    ann = vyktest::StartPeer(VYK_SESSION_PEER, Port(), "ann");
    ASSERT_TRUE(ann->AwaitAnswer("state", "connected 1"));
  }
  void TearDown() override {
    if (ann) EXPECT_TRUE(ann->Quit());
    ServerTest::TearDown();
  }
  std::unique_ptr<vyktest::PeerProcess> ann;
};

TEST_F(ReminderClient, AddedFromTheDialogArrivesAsAnAlertWhenDue) {
  ASSERT_EQ(ann->Ask("reminders-show"), "ok") << "the Tools menu's Reminder shows the list";
  EXPECT_EQ(ann->Ask("reminders"), "reminders 0 reminder(s).");
  ASSERT_EQ(ann->Ask("reminder-delete nothing"), "ok");
  EXPECT_EQ(ann->Ask("boxes"), "boxes|Warning: Please select a reminder to delete.");

  // One for tomorrow stays listed; one due in a few seconds comes as an alert and leaves.
  ASSERT_EQ(ann->Ask("reminder-add 86400|Quarterly report\\nslides for Monday"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("reminders", "reminders 1 reminder(s).|")) << ann->Last();
  EXPECT_NE(ann->Last().find(":Quarterly report slides for Monday"), std::string::npos) << ann->Last();
  ASSERT_EQ(ann->Ask("reminder-add 3|Stand-up in the small room"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("alerts", ":Stand-up in the small room:top", 60s)) << ann->Last();
  EXPECT_EQ(ann->Last().rfind("alerts 1|", 0), 0u) << "one sound, one alert: " << ann->Last();
  ASSERT_TRUE(ann->AwaitAnswer("reminders", "reminders 1 reminder(s).|")) << ann->Last();
  EXPECT_EQ(ann->Last().find("Stand-up"), std::string::npos) << "the due reminder left the list";
  ASSERT_EQ(ann->Ask("shot ann_reminder"), "ok");
  ASSERT_EQ(ann->Ask("alert-close"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("alerts", "alerts 1")) << ann->Last();
  EXPECT_EQ(ann->Last(), "alerts 1");

  // Deleted after the confirmation; the row goes with the server's answer.
  ASSERT_EQ(ann->Ask("reminder-delete Quarterly report slides for Monday"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("reminders", "reminders 0 reminder(s).")) << ann->Last();
  EXPECT_NE(ann->Ask("boxes").find("Confirmation: Are you sure you want to delete this reminder?"), std::string::npos);

  // A pending reminder is listed again after the next login; the end of the session empties
  // the list first.
  ASSERT_EQ(ann->Ask("reminder-add 7200|Dentist"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("reminders", "reminders 1 reminder(s).|")) << ann->Last();
  ASSERT_EQ(ann->Ask("relogin secret"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("state", "connected 1"));
  ASSERT_TRUE(ann->AwaitAnswer("reminders", "reminders 1 reminder(s).|")) << ann->Last();
  EXPECT_NE(ann->Last().find(":Dentist"), std::string::npos) << ann->Last();
}

}  // namespace
