// Webcam between two whole clients against the real server on one X display, with the moving
// test pattern in place of a camera: Ann asks from her chat window (Video > View Contact
// Webcam), Bob allows, and Ann's viewer draws Bob's pictures, first straight from Bob's peer
// listener (until she closes it), then, with his listener stopped, through the gateway. Both
// clients end with a session still running. Screenshots of the viewers and of Bob's own-webcam
// window go to the build's screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

class WebcamClients : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    // The clients are children of this process: they take the pattern for a camera.
    ::setenv("VYK_WEBCAM_SOURCE", "synthetic", 1);
    StartServer();
    ASSERT_TRUE(server_->WaitForLog("INFO Gateway Server started.")) << folder_.TodayLog();
    for (const char* user : {"ann", "bob"}) {
      vyktest::MessengerClient reg(Port());
      reg.Send(Build(TRegisterRequest{"_Default", user, "secret", user, "Tester", "Engineer", std::string(user) + "@example.org"}));
      ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
    }
  }

  // How many pictures Ann's viewer has drawn; -1 when it shows none.
  static int Pictures(const std::string& webcams) {
    const size_t at = webcams.find(" view=");
    if (at == std::string::npos) return -1;
    const size_t comma = webcams.find(',', at);
    return comma == std::string::npos ? -1 : std::atoi(webcams.c_str() + comma + 1);
  }
};

TEST_F(WebcamClients, ViewedFromTheChatWindowDirectlyThenThroughTheGateway) {
  auto ann = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "ann");
  auto bob = vyktest::StartPeer(VYK_CHAT_PEER, Port(), "bob");
  ASSERT_TRUE(ann->AwaitAnswer("state", "connected 1")) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1")) << bob->Last();

  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "gateway");
    if (!direct) ASSERT_EQ(bob->Ask("nolistener"), "ok");
    ASSERT_EQ(ann->Ask("webcam bob"), "ok");
    EXPECT_TRUE(ann->AwaitAnswer("webcams", "request=Request sent to user. Waiting for reply...")) << ann->Last();
    ASSERT_TRUE(vyktest::WaitUntil([&] { return bob->Ask("allow") == "ok"; }, 30s));
    // The request closes, the viewer opens and pictures keep coming.
    ASSERT_TRUE(vyktest::WaitUntil([&] { return Pictures(ann->Ask("webcams")) >= 10; }, 60s)) << ann->Ask("webcams");
    const std::string seen = ann->Ask("webcams");
    EXPECT_EQ(seen.find("request="), std::string::npos) << seen;
    EXPECT_NE(seen.find(direct ? ",0" : ",1"), std::string::npos) << seen;  // the way it came
    EXPECT_TRUE(bob->AwaitAnswer("webcams", "mine=ann is watching your webcam.")) << bob->Last();
    const std::string name = direct ? "webcam_clients_direct" : "webcam_clients_gateway";
    ASSERT_EQ(ann->Ask("shot " + name + "_ann"), "ok");
    ASSERT_EQ(bob->Ask("shot " + name + "_bob"), "ok");
    if (direct) {
      // Ann closes her viewer: Bob sees her go.
      ASSERT_EQ(ann->Ask("closeview"), "ok");
      EXPECT_TRUE(bob->AwaitAnswer("webcams", "mine=Nobody is connected.")) << bob->Last();
      EXPECT_EQ(ann->Ask("webcams"), "webcams");
    }
  }
  // Both quit while their sessions run: the windows close, the sessions end, the programs exit.
  EXPECT_TRUE(bob->Quit());
  EXPECT_TRUE(ann->Quit());
  EXPECT_TRUE(ann->Boxes().empty()) << ann->Boxes().front();
}

}  // namespace
