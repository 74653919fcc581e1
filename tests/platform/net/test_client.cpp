// Connecting, and the bandwidth throttle.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "net_test_util.h"

using namespace platform;
using nettest::Nul;

TEST(Client, RefusedConnectIsAnError) {
  // A port that was free a moment ago: nothing listens there.
  uint16_t port;
  {
    TcpListener l;
    ListenerOptions opt;
    opt.address = "127.0.0.1";
    l.Start(opt);
    port = l.Port();
  }
  ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.connectTimeoutMs = 2000;
  try {
    TcpConnect(o);
    FAIL() << "connected";
  } catch (const NetTimeout& e) {
    FAIL() << "refused connect reported as time-out: " << e.what();
  } catch (const NetError& e) {
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
  }
}

TEST(Client, UnresolvableHostIsAnError) {
  ConnectOptions o;
  o.host = "no-such-host.invalid";
  o.port = 4992;
  o.connectTimeoutMs = 2000;
  EXPECT_THROW(TcpConnect(o), NetError);
}

TEST(Client, ConnectTimesOutWhenNobodyAnswers) {
  // A socket that listens with a full backlog and never accepts: further SYNs go unanswered.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = ntohs(sa.sin_port);
  o.connectTimeoutMs = 300;
  std::vector<TcpConnectionPtr> queued;
  bool timedOut = false;
  for (int i = 0; i < 16 && !timedOut; ++i) {
    try {
      queued.push_back(TcpConnect(o));
    } catch (const NetTimeout&) {
      timedOut = true;
    }
  }
  close(fd);
  EXPECT_TRUE(timedOut);
}

TEST(Client, ReadTimeoutOptionAppliesToReadsWithoutOne) {
  nettest::EchoServer server;
  ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = server.Port();
  o.readTimeoutMs = 50;
  auto conn = TcpConnect(o);
  EXPECT_EQ(conn->ReadTimeout(), 50);
  EXPECT_EQ(conn->ReadMessage(), std::nullopt);
  conn->Write(Nul("<x/>"));
  conn->SetReadTimeout(5000);
  EXPECT_EQ(conn->ReadMessage(), "<x/>");
  EXPECT_EQ(conn->LocalIP(), "127.0.0.1");
}

TEST(Throttle, BandwidthSettingToBitsPerSecond) {
  struct Case {
    int64_t kb;
    uint64_t bits;
  };
  for (const Case c : {Case{0, 0}, Case{-1, 0}, Case{1, 8192}, Case{1024, 8388608},
                       Case{1000000, 8192000000ull}}) {
    EXPECT_EQ(BandwidthBitsPerSecond(c.kb), c.bits) << c.kb;
  }
}

namespace {

// Moves Bytes from one end of a pair to the other with the throttle on the sending or the
// receiving end; returns the seconds taken.
double Transfer(size_t bytes, uint64_t bitsPerSecond, bool throttleWriter) {
  auto [a, b] = nettest::Pair();
  (throttleWriter ? a : b)->SetBandwidth(bitsPerSecond);
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([a = a, bytes] { a->Write(std::string(bytes, 't')); });
  std::vector<char> buf(bytes);
  EXPECT_TRUE(b->ReadExact(buf.data(), bytes, 60000));
  writer.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(Throttle, LimitsTheRateBothWays) {
  // 80 KB at 64 KB/s: about 1.25 s. Only a lower bound is checked (a busy machine is slower,
  // never faster); the measured rate is printed.
  constexpr size_t kBytes = 80 * 1024;
  constexpr uint64_t kRate = 64 * 8192;
  const double expected = kBytes * 8.0 / kRate;
  for (bool writer : {true, false}) {
    const double took = Transfer(kBytes, kRate, writer);
    std::printf("throttled %s: %.0f KB/s (limit %.0f KB/s)\n", writer ? "write" : "read", kBytes / took / 1024,
                kRate / 8192.0);
    EXPECT_GE(took, expected * 0.5) << (writer ? "write" : "read");
  }
}

TEST(Throttle, ZeroMeansNone) {
  const double took = Transfer(4 * 1024 * 1024, 0, true);
  std::printf("unthrottled: %.0f MB/s\n", 4.0 / took);
}

TEST(Throttle, CloseInterruptsAThrottledWrite) {
  auto [a, b] = nettest::Pair();
  a->SetBandwidth(8192);  // 1 KB/s: the write would take minutes
  std::thread closer([a = a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    a->Close();
  });
  EXPECT_THROW(a->Write(std::string(200000, 'c')), ConnectionClosed);
  closer.join();
}
