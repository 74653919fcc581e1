// Screenshots between two whole clients against the real server on one X display: Ann sends
// Bob a picture of her screen from the contact actions menu; Bob's client accepts it without
// asking and shows it in the screenshot window, whose pixels match Ann's screen as she
// captured it within JPEG error; Ann is told it arrived; both archive browsers list it on
// their screenshot page; a second one goes from the chat window's toolbar. Screenshots of the
// window and of both browsers.
//
// Each client is a process of its own (screenshot_peer, the real main window with a private
// program folder).
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "peer_process.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

namespace {

class ScreenShotClients : public vyktest::ServerTest {
 protected:
  void SetUp() override {
    StartServer();
    Register("ann", "Ann", "Archer");
    Register("bob", "Bob", "Builder");
  }
  void Register(const std::string& user, const std::string& first, const std::string& last) {
    vyktest::MessengerClient reg(Port());
    reg.Send(Build(TRegisterRequest{"_Default", user, "secret", first, last, "Engineer", user + "@example.org"}));
    ASSERT_EQ(vyktest::RootOf(reg.ReadUntil("registerok")), "registerok");
  }
};

// Mean and worst error per channel over 8x8 blocks: JPEG moves single pixels at sharp coloured
// edges, never the picture as a whole.
struct TPictureError {
  double Mean = 0;
  double WorstBlock = 0;
};

TPictureError Compare(const QImage& a, const QImage& b) {
  TPictureError e;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  double total = 0;
  for (int by = 0; by + 8 <= x.height(); by += 8)
    for (int bx = 0; bx + 8 <= x.width(); bx += 8) {
      double block = 0;
      for (int py = by; py < by + 8; ++py) {
        const QRgb* r1 = reinterpret_cast<const QRgb*>(x.constScanLine(py));
        const QRgb* r2 = reinterpret_cast<const QRgb*>(y.constScanLine(py));
        for (int px = bx; px < bx + 8; ++px)
          block += std::abs(qRed(r1[px]) - qRed(r2[px])) + std::abs(qGreen(r1[px]) - qGreen(r2[px])) +
                   std::abs(qBlue(r1[px]) - qBlue(r2[px]));
      }
      total += block;
      e.WorstBlock = std::max(e.WorstBlock, block / (64 * 3));
    }
  e.Mean = total / (double(x.width() / 8 * 8) * (x.height() / 8 * 8) * 3);
  return e;
}

// The pictures the peers save and the test compares are this run's own, in a folder of its
// own; they join the build's screenshots folder when the test ends, so that another run of
// the test at the same time can neither remove nor replace them halfway.
class TShotsFolder {
 public:
  TShotsFolder() {
    char name[] = "/tmp/vyk-shots-XXXXXX";
    if (mkdtemp(name)) Path = name;
  }
  ~TShotsFolder() {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(Path, ec))
      std::filesystem::copy_file(f.path(), std::filesystem::path(VYK_SCREENSHOT_DIR) / f.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

TEST_F(ScreenShotClients, SentScreenIsShownMatchesAndIsArchived) {
  TShotsFolder shots;
  ASSERT_FALSE(shots.Path.empty());
  auto ann = vyktest::StartPeer(VYK_SCREENSHOT_PEER, Port(), "ann", "secret", shots.Path);
  auto bob = vyktest::StartPeer(VYK_SCREENSHOT_PEER, Port(), "bob", "secret", shots.Path);
  ASSERT_TRUE(ann->AwaitAnswer("state", "connected 1")) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("state", "connected 1")) << bob->Last();
  ASSERT_EQ(ann->Ask("addcontact bob"), "ok");
  ASSERT_EQ(bob->Ask("addcontact ann"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("online bob", "online 1")) << ann->Last();
  ASSERT_TRUE(bob->AwaitAnswer("online ann", "online 1")) << bob->Last();

  ASSERT_EQ(ann->Ask("offer bob"), "ok");
  ASSERT_TRUE(bob->AwaitAnswer("received", "received Ann Archer (ann) - Screenshot|", 60s)) << bob->Last();
  const std::string shown = bob->Last();
  EXPECT_TRUE(ann->AwaitAnswer("popups", "Screenshot: Screenshot succesfully sent to bob.")) << ann->Last();

  // Bob sees Ann's screen as she captured it.
  const QImage sent(QString::fromStdString(shots.Path + "/ann_sent_screen.png"));
  const QImage received(QString::fromStdString(shots.Path + "/bob_received_picture.png"));
  ASSERT_FALSE(sent.isNull());
  ASSERT_FALSE(received.isNull());
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_NE(shown.find(std::to_string(sent.width()) + "x" + std::to_string(sent.height())), std::string::npos) << shown;
  const TPictureError error = Compare(sent, received);
  EXPECT_LT(error.Mean, 1.5);
  EXPECT_LT(error.WorstBlock, 24.0);
  // Not a blank screen: the clients' windows are on it.
  int darkest = 255, lightest = 0;
  for (int y = 0; y < sent.height(); y += 16)
    for (int x = 0; x < sent.width(); x += 16) {
      darkest = std::min(darkest, qGray(sent.pixel(x, y)));
      lightest = std::max(lightest, qGray(sent.pixel(x, y)));
    }
  EXPECT_GT(lightest - darkest, 100);

  // Both archives hold it: Bob's as received from Ann, Ann's as sent to Bob.
  const std::string size = std::to_string(sent.width()) + "x" + std::to_string(sent.height());
  EXPECT_TRUE(bob->AwaitAnswer("archive ann", "archive 1|Ann Archer (ann)|Bob Builder (bob)|" + size)) << bob->Last();
  EXPECT_TRUE(ann->AwaitAnswer("archive bob", "archive 1|Ann Archer (ann)|Bob Builder (bob)|" + size)) << ann->Last();

  // A second one from the chat window's toolbar.
  ASSERT_EQ(ann->Ask("offerchat bob"), "ok");
  EXPECT_TRUE(bob->AwaitAnswer("archive ann", "archive 2|Ann Archer (ann)|Bob Builder (bob)|" + size, 60s)) << bob->Last();

  EXPECT_TRUE(ann->Boxes().empty()) << ann->Boxes().front();
  EXPECT_TRUE(bob->Boxes().empty()) << bob->Boxes().front();
  EXPECT_TRUE(ann->Quit());
  EXPECT_TRUE(bob->Quit());
}

}  // namespace
