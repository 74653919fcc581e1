// Screenshots between two whole clients against the real server on one X display: Ann sends
// Bob a picture of her screen from the contact actions menu; Bob's client accepts it without
// asking and shows it in the screenshot window, whose pixels match Ann's screen as she
// captured it within JPEG error; Ann is told it arrived; both archive browsers list it on
// their screenshot page; a second one goes from the chat window's toolbar. Screenshots of the
// window and of both browsers.
//
// And Bob's client facing Mallory, a hostile user who speaks the wire texts himself: offers
// that stall after the picture's length, pictures that decode to hundreds of megabytes, and
// gateway sessions he joins and leaves silent. Bob's memory is that of his process. And Bob
// facing many accounts at once, each within its own bounds: thirty sending the largest
// pictures, ten offering sessions of every kind; and ten colleagues' ordinary screenshots.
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
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uScreenShot.h"
#include "client/core/uXML.h"
#include "client/media/uJpegTile.h"
#include "client/core/uOfferWindows.h"
#include "client/ui/uScreenShotReceive.h"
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

// ---- Bob against a hostile sender ----

// What is left of a wait that ends at Deadline.
std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

// Resident memory of a process, in bytes.
long long Rss(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

std::string BigEndian(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// True when the other side ends the connection within the time; whatever it sends is taken.
bool EndedByPeer(const platform::TcpConnectionPtr& c, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  char b[4096];
  if (c->IsClosed()) return true;
  try {
    while (std::chrono::steady_clock::now() < end) c->ReadSome(b, sizeof b, 200);
  } catch (const platform::ConnectionClosed&) {
    return true;
  }
  return false;
}

// Mallory: a logged-in user who offers screenshots to Bob and reads Bob's accepts (another
// hostile account of hers when given a name).
class TMallory {
 public:
  explicit TMallory(int port, const std::string& user = "mallory") : user_(user), m_(vyktest::RegisterAndLogin(port, user)) {}
  void Offer(const std::string& id) { m_.Send(Build(TScreenshot{id, "bob"})); }
  // The next accept of Bob's.
  TAcceptScreenshot Accept() {
    const std::string a = m_.ReadUntil("acceptscreenshot", 30s);
    using vyktest::AttrOf;
    return {AttrOf(a, "sessionid"), AttrOf(a, "username"), AttrOf(a, "ip"), AttrOf(a, "port")};
  }
  void Send(const std::string& wire) { m_.Send(wire); }
  vyktest::MessengerClient& Messenger() { return m_; }
  // Straight to Bob's peer listener as the accept names it, up to the two "OK" lines; the
  // first answer is left in Answer ("ERR" when Bob refuses, "<closed>" when his listener
  // closed the connection without one, as it does to an address that keeps being refused).
  static platform::TcpConnectionPtr Stream(const TAcceptScreenshot& a, std::string& answer,
                                           const std::string& user = "mallory") {
    auto conn = platform::TcpConnect({a.IP, static_cast<uint16_t>(std::stoi(a.Port)), 10000});
    try {
      conn->Write(Build(TScreenshot{a.SessionID, user}));
      answer = conn->ReadLine(15000).value_or("<nothing>");
      if (answer == "OK") conn->ReadLine(15000);
    } catch (const platform::NetError&) {
      answer = "<closed>";
    }
    return conn;
  }
  // A whole transfer of Bytes; true when Bob confirmed it.
  bool Send(const std::string& id, const std::string& bytes) {
    Offer(id);
    std::string answer;
    auto conn = Stream(Accept(), answer, user_);
    if (answer != "OK") return false;
    conn->Write(BigEndian(static_cast<uint32_t>(bytes.size())) + bytes);
    const bool confirmed = conn->ReadLine(60000) == std::optional<std::string>("OK");
    EndedByPeer(conn, 30s);
    return confirmed;
  }

 private:
  std::string user_;
  vyktest::MessengerClient m_;
};

std::string WhiteJpeg(int width, int height) {
  TScreenImage image;
  image.Resize(width, height);
  std::fill(image.Pixels.begin(), image.Pixels.end(), 0xffffffffu);
  return EncodeJpegTile(image, 100);
}

// Colour bands and gradients, as a desktop with windows gives; Quality keeps the file small.
std::string ColourJpeg(int width, int height, int quality) {
  TScreenImage image;
  image.Resize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.Pixels[static_cast<size_t>(y) * width + x] =
          0xff000000u | (static_cast<uint32_t>(x * 255 / width) << 16) | (static_cast<uint32_t>(y * 255 / height) << 8) |
          ((x / 64 + y / 64) % 2 ? 0xc0u : 0x30u);
  return EncodeJpegTile(image, quality);
}

class BobUnderAttack : public ScreenShotClients {
 protected:
  void SetUp() override {
    ScreenShotClients::SetUp();
    bob_ = vyktest::StartPeer(VYK_SCREENSHOT_PEER, Port(), "bob");
    ASSERT_TRUE(bob_->AwaitAnswer("state", "connected 1")) << bob_->Last();
    const std::string pid = bob_->Ask("pid");
    ASSERT_EQ(pid.rfind("pid ", 0), 0u) << pid;
    pid_ = std::stoi(pid.substr(4));
    mallory_ = std::make_unique<TMallory>(Port());
  }
  void TearDown() override {
    EXPECT_TRUE(bob_->Boxes().empty()) << bob_->Boxes().front();
    EXPECT_TRUE(bob_->Quit());
    ScreenShotClients::TearDown();
  }
  std::unique_ptr<vyktest::PeerProcess> bob_;
  int pid_ = 0;
  std::unique_ptr<TMallory> mallory_;
};

TEST_F(BobUnderAttack, StalledOffersTakeNoMemoryAndEnd) {
  const long long before = Rss(pid_);
  const int offers = 70;
  std::vector<platform::TcpConnectionPtr> stalled;
  int refused = 0;
  // One offer at a time: the server relays only so many of one user's texts waiting for another.
  for (int i = 0; i < offers; ++i) {
    mallory_->Offer(std::to_string(200000000 + i));
    std::string answer;
    auto conn = TMallory::Stream(mallory_->Accept(), answer);
    if (answer == "OK") {
      conn->Write(BigEndian(16u << 20));  // 16 MiB announced, nothing sent
      stalled.push_back(conn);
    } else {
      ++refused;
      conn->Close();
    }
  }
  // Bob ends every one of them; his memory meanwhile, at its highest.
  std::atomic<long long> peak{Rss(pid_)};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), Rss(pid_));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  size_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  for (const auto& c : stalled) ended += EndedByPeer(c, Left(deadline)) ? 1 : 0;
  done = true;
  sampler.join();
  std::printf("Bob's memory: %.1f MB before, %.1f MB at most with %d stalled offers (%d refused at once)\n",
              before / 1e6, peak.load() / 1e6, offers, refused);
  EXPECT_EQ(ended, stalled.size());
  EXPECT_LT(peak - before, 10'000'000);
  EXPECT_TRUE(bob_->AwaitAnswer("windows mallory", "windows 0")) << bob_->Last();
}

TEST_F(BobUnderAttack, JpegBombsLeaveMemoryBounded) {
  // Bob takes his commands on the thread that shows the pictures, after the pictures whose
  // transfers have ended: his answer tells that he has dealt with them.
  const auto settled = [&] { return bob_->Ask("windows mallory"); };
  const long long before = Rss(pid_);
  // White squares of 5700 x 5700: 130 MB of pixels each from a small file, refused by their
  // header.
  const std::string square = WhiteJpeg(5700, 5700);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(mallory_->Send(std::to_string(210000000 + i), square));
  EXPECT_EQ(settled(), "windows 0");
  const long long afterSquares = Rss(pid_);

  // The largest screens: shown, each in a window of 100 MB, but no more than a few at once.
  const std::string wide = WhiteJpeg(5760, 4320);
  long long afterFive = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(mallory_->Send(std::to_string(220000000 + i), wide));
    if (i == 4) {
      settled();
      afterFive = Rss(pid_);
    }
  }
  EXPECT_EQ(settled(), "windows " + std::to_string(MaxScreenShotWindowsPerSender));
  const long long afterTen = Rss(pid_);
  std::printf("JPEG bombs of %zu and %zu bytes. Bob's memory: %.1f MB before, %.1f MB after 10 squares, "
              "%.1f MB after 5 screens, %.1f MB after 10\n",
              square.size(), wide.size(), before / 1e6, afterSquares / 1e6, afterFive / 1e6, afterTen / 1e6);
  EXPECT_LT(afterSquares - before, 20'000'000);
  // A picture of the largest screen is 100 MB of pixels: what the windows hold, and one more
  // on its way out, bound it.
  EXPECT_LT(afterTen - before, (MaxScreenShotWindowsPerSender + 1) * 100'000'000LL + 50'000'000);
  EXPECT_LT(afterTen - afterFive, 60'000'000);
  EXPECT_TRUE(bob_->AwaitAnswer("received", "received mallory - Screenshot|5760x4320")) << bob_->Last();
  EXPECT_TRUE(bob_->AwaitAnswer("archived mallory", "archived 10")) << bob_->Last();
}

TEST_F(BobUnderAttack, SilentGatewaySessionsEndAndAnotherUsersScreenshotArrives) {
  // Bob is reached only through the gateway.
  ASSERT_EQ(bob_->Ask("nodirect"), "ok");
  const int sessions = 130;
  // Each session offered, created on the gateway as a sender does (from two addresses of
  // Mallory's, within the gateway's bound per address), and Bob told to join it; then nothing.
  // One at a time: the server relays only so many of one user's texts waiting for another, and
  // Bob reads them in order, so the next offer's accept follows his reading of this request.
  std::vector<platform::TcpConnectionPtr> gw;
  for (int i = 0; i < sessions; ++i) {
    const std::string id = std::to_string(230000000 + i);
    mallory_->Offer(id);
    mallory_->Accept();
    platform::ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = static_cast<uint16_t>(folder_.Port("gateway"));
    o.localAddress = i % 2 ? "127.0.0.2" : "127.0.0.3";
    o.connectTimeoutMs = 10000;
    gw.push_back(platform::TcpConnect(o));
    gw.back()->Write(Build(TCreateGatewayRequest{id}));
    ASSERT_EQ(gw.back()->ReadMessage(15000), std::optional<std::string>("WAIT"));
    mallory_->Send(Build(TUseGateway{"bob", false, id, "screenshot"}));
  }
  int joined = 0;
  size_t ended = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (const auto& c : gw) {
    try {
      joined += c->ReadMessage(static_cast<int>(Left(deadline).count())) == std::optional<std::string>("OK") ? 1 : 0;
    } catch (const platform::ConnectionClosed&) {
    }
  }
  deadline = std::chrono::steady_clock::now() + 60s;
  for (const auto& c : gw) ended += EndedByPeer(c, Left(deadline)) ? 1 : 0;
  std::printf("%d of %d silent gateway sessions joined by Bob, %zu ended\n", joined, sessions, ended);
  // Bob joined some (never more than MaxScreenShotTransfersPerSender at once) and ended them.
  EXPECT_GE(joined, 1);
  EXPECT_EQ(ended, gw.size());

  // Ann's screenshot reaches Bob through the gateway.
  auto ann = vyktest::StartPeer(VYK_SCREENSHOT_PEER, Port(), "ann");
  ASSERT_TRUE(ann->AwaitAnswer("state", "connected 1")) << ann->Last();
  ASSERT_EQ(ann->Ask("addcontact bob"), "ok");
  ASSERT_EQ(bob_->Ask("addcontact ann"), "ok");
  ASSERT_TRUE(ann->AwaitAnswer("online bob", "online 1")) << ann->Last();
  ASSERT_EQ(ann->Ask("offer bob"), "ok");
  EXPECT_TRUE(ann->AwaitAnswer("popups", "Screenshot: Screenshot succesfully sent to bob.", 60s)) << ann->Last();
  EXPECT_TRUE(bob_->AwaitAnswer("windows ann", "windows 1", 60s)) << bob_->Last();
  EXPECT_TRUE(ann->Quit());
}

// ---- Bob and many senders at once ----

// Bob's answer to a command: his main thread has dealt with all it was posted before.
std::vector<std::string> ShownSenders(vyktest::PeerProcess& bob) {
  const std::string shown = bob.Ask("shown");
  std::vector<std::string> out;
  if (shown.rfind("shown ", 0) != 0) return {"<" + shown + ">"};
  for (size_t at = 6; at < shown.size();) {
    const size_t comma = std::min(shown.find(',', at), shown.size());
    out.push_back(shown.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// The highest resident memory of a process while this lives.
class TPeakMemory {
 public:
  explicit TPeakMemory(int pid) : pid_(pid), peak_(Rss(pid)), sampler_([this] {
    while (!done_) {
      peak_ = std::max(peak_.load(), Rss(pid_));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }) {}
  ~TPeakMemory() {
    done_ = true;
    sampler_.join();
  }
  long long Peak() const { return peak_; }

 private:
  const int pid_;
  std::atomic<long long> peak_;
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

std::string Numbered(const std::string& stem, int i) {
  return stem + (i < 10 ? "0" : "") + std::to_string(i);
}

// Thirty accounts, each within its own bounds, send Bob two pictures of the largest size a
// screen gives: Bob shows the newest while their pixels fit his budget, archives every one,
// and stays up.
TEST_F(BobUnderAttack, ThirtySendersOfTheLargestPicturesLeaveMemoryBounded) {
  const int senders = 30;
  std::vector<std::unique_ptr<TMallory>> accounts;
  for (int i = 1; i <= senders; ++i) accounts.push_back(std::make_unique<TMallory>(Port(), Numbered("sender", i)));
  // Just under the bound on pixels: 99 MB decoded, from a file of a few hundred KB.
  ASSERT_TRUE(ScreenShotSizeAllowed(4980, 4980));
  const std::string picture = ColourJpeg(4980, 4980, 60);
  EXPECT_EQ(bob_->Ask("windows nobody"), "windows 0");
  const long long before = Rss(pid_);
  TPeakMemory peak(pid_);
  int sent = 0, confirmed = 0;
  std::vector<long long> grown;  // after each sender's two
  for (int i = 0; i < senders; ++i) {
    for (int k = 0; k < 2; ++k, ++sent)
      confirmed += accounts[i]->Send(std::to_string(240000000 + i * 10 + k), picture) ? 1 : 0;
    bob_->Ask("windows nobody");
    grown.push_back(Rss(pid_) - before);
    // Where every picture stays in memory, the test stops before the machine runs out of it.
    if (peak.Peak() - before > 2'000'000'000) break;
  }
  EXPECT_EQ(bob_->Ask("state"), "connected 1");
  std::printf("%d pictures of 4980 x 4980 (%zu bytes) from %d senders. Bob's memory: %.1f MB before, grown "
              "%.1f MB after 8 pictures, %.1f MB after 16, %.1f MB at the end, %.1f MB at most\n",
              sent, picture.size(), sent / 2, before / 1e6, grown.size() > 3 ? grown[3] / 1e6 : -1.0,
              grown.size() > 7 ? grown[7] / 1e6 : -1.0, grown.back() / 1e6, (peak.Peak() - before) / 1e6);
  // The budget's pictures and one on its way in, with room for the rest of a busy client.
  EXPECT_LT(peak.Peak() - before, ScreenShotPixelBudget * 4 + 200'000'000);
  EXPECT_LT(grown.back(), ScreenShotPixelBudget * 4 + 100'000'000);
  ASSERT_EQ(sent, 2 * senders);
  EXPECT_EQ(confirmed, sent);
  // The newest are shown, newest first; every picture is in the archive.
  const std::vector<std::string> shown = ShownSenders(*bob_);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), Numbered("sender", senders));
  EXPECT_LE(static_cast<int64_t>(shown.size()) * 4980 * 4980, ScreenShotPixelBudget);
  for (int i = 1; i <= senders; ++i)
    EXPECT_EQ(bob_->Ask("archived " + Numbered("sender", i)), "archived 2") << i;
  EXPECT_EQ(bob_->Ask("state"), "connected 1");
}

using BobAndColleagues = BobUnderAttack;

// Ten colleagues send Bob a screenshot each within a minute, one after the other: all are
// shown, the newest first, and archived.
TEST_F(BobAndColleagues, TenScreenshotsAreAllShownNewestFirst) {
  const int colleagues = 10;
  std::vector<std::unique_ptr<TMallory>> accounts;
  for (int i = 1; i <= colleagues; ++i) accounts.push_back(std::make_unique<TMallory>(Port(), Numbered("colleague", i)));
  const std::string screen = ColourJpeg(1920, 1080, 90);
  for (int i = 0; i < colleagues; ++i) ASSERT_TRUE(accounts[i]->Send(std::to_string(250000000 + i), screen)) << i;
  std::vector<std::string> expected;
  for (int i = colleagues; i >= 1; --i) expected.push_back(Numbered("colleague", i));
  EXPECT_EQ(ShownSenders(*bob_), expected);
  for (int i = 1; i <= colleagues; ++i)
    EXPECT_EQ(bob_->Ask("archived " + Numbered("colleague", i)), "archived 1") << i;
  EXPECT_TRUE(bob_->AwaitAnswer("received", "|1920x1080")) << bob_->Last();
}

// Ten accounts offer Bob eight sessions each (files, remote desktop, webcam, voice chat), each
// within its own bound: Bob opens windows up to the bound over all senders and refuses the
// rest with each feature's reject.
TEST_F(BobUnderAttack, OfferWindowsOfTenSendersAreBoundedInAll) {
  const int senders = 10, offers = 8;
  std::vector<std::unique_ptr<TMallory>> accounts;
  for (int i = 1; i <= senders; ++i) accounts.push_back(std::make_unique<TMallory>(Port(), Numbered("offerer", i)));
  std::map<std::string, std::string> rejectOf;  // session id: the reject it may get
  for (int i = 0; i < senders; ++i)
    for (int k = 0; k < offers; ++k) {
      const std::string id = std::to_string(260000000 + i * 100 + k);
      switch (k % 4) {
        case 0:
          accounts[i]->Send(Build(TFile{id, "bob", "report" + std::to_string(k) + ".pdf", "1000"}));
          rejectOf[id] = std::string(TRejectFile::Root);
          break;
        case 1:
          accounts[i]->Send(Build(TRDS{id, "bob"}));
          rejectOf[id] = std::string(TRejectRDS::Root);
          break;
        case 2:
          accounts[i]->Send(Build(TWebcam{id, "bob"}));
          rejectOf[id] = std::string(TRejectWebcam::Root);
          break;
        default:
          accounts[i]->Send(Build(TVoiceChat{id, "bob"}));
          rejectOf[id] = std::string(TRejectVoiceChat::Root);
      }
    }
  // Every offer ends as a window or a refusal.
  int windows = -1, rejects = 0, wrong = 0;
  const bool settled = vyktest::WaitUntil(
      [&] {
        for (auto& a : accounts)
          while (const auto m = a->Messenger().Read(std::chrono::milliseconds(1))) {
            const auto it = rejectOf.find(vyktest::AttrOf(*m, "sessionid"));
            if (it == rejectOf.end()) continue;
            ++(vyktest::RootOf(*m) == it->second ? rejects : wrong);
            rejectOf.erase(it);
          }
        const std::string answer = bob_->Ask("offerwindows");
        windows = answer.rfind("offerwindows ", 0) == 0 ? std::stoi(answer.substr(13)) : -1;
        return windows + rejects + wrong >= senders * offers;
      },
      90s);
  std::printf("%d offers from %d senders: %d windows open, %d refused\n", senders * offers, senders, windows, rejects);
  EXPECT_TRUE(settled);
  EXPECT_EQ(windows, MaxOfferWindows);
  EXPECT_EQ(rejects, senders * offers - MaxOfferWindows);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(bob_->Ask("state"), "connected 1");
}

}  // namespace
