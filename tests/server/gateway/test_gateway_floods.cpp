// The gateway under connections that never ask for anything: each is closed after the partner
// wait, one address holds a bounded number at once, and what was refused is logged once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway_peer.h"
#include "server_fixture.h"

namespace {

using namespace std::chrono_literals;
using gwpeer::Connect;

constexpr int kPerAddress = 8;

class GatewayFloods : public ::testing::Test {
 protected:
  void StartServer(int waitMs) {
    server_ = std::make_unique<vyktest::ServerProcess>(folder_);
    server_->Env["VYK_GATEWAY_WAIT_MS"] = std::to_string(waitMs);
    server_->Env["VYK_GATEWAY_PER_ADDRESS"] = std::to_string(kPerAddress);
    server_->Start();
    ASSERT_TRUE(server_->WaitForLog("INFO Secure Gateway Server started.")) << folder_.TodayLog();
    ASSERT_TRUE(server_->WaitForLog("INFO Gateway Server started.")) << folder_.TodayLog();
  }
  void TearDown() override {
    if (server_) EXPECT_EQ(server_->Stop(), 0) << folder_.TodayLog();
  }
  uint16_t Port(bool tls = false) const {
    return static_cast<uint16_t>(folder_.Port(tls ? "gateway_ssl" : "gateway"));
  }
  size_t CountLog(const std::string& text) const {
    const std::string log = folder_.TodayLog();
    size_t n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }

  vyktest::TempProgramFolder folder_;
  std::unique_ptr<vyktest::ServerProcess> server_;
};

// True when the server ends the connection without a byte, within 20 s.
bool ClosedByServer(const platform::TcpConnectionPtr& c) {
  char b[64];
  try {
    c->ReadSome(b, sizeof b, 20000);
    return false;
  } catch (const platform::NetError&) {
    return true;  // its end or a reset
  }
}

TEST_F(GatewayFloods, SilentConnectionsAreClosedAfterThePartnerWait) {
  StartServer(1000);
  auto plain = Connect(Port(), false);
  auto another = Connect(Port(), false);
  EXPECT_TRUE(ClosedByServer(plain));
  EXPECT_TRUE(ClosedByServer(another));
  // On the TLS port, one that does not even begin its handshake.
  auto raw = Connect(Port(true), false);
  EXPECT_TRUE(ClosedByServer(raw));
  auto tls = Connect(Port(true), true);
  EXPECT_TRUE(ClosedByServer(tls));
  // One that asks in time is served as before.
  auto asking = Connect(Port(), false);
  gwpeer::Create(asking, "123456789");
  EXPECT_EQ(gwpeer::Answer(asking), "WAIT");
  // One line for each listener, not one for each connection.
  EXPECT_EQ(CountLog("WARN Gateway Server - Connection from 127.0.0.1 closed: no request within 1000 ms."), 1u)
      << folder_.TodayLog();
  EXPECT_EQ(CountLog("WARN Secure Gateway Server - Connection from 127.0.0.1 closed: no request within 1000 ms."), 1u)
      << folder_.TodayLog();
}

TEST_F(GatewayFloods, OneAddressHoldsABoundedNumberAndRefusalsAreLoggedOnce) {
  // A long wait: no held connection ends while the flood is made.
  StartServer(60000);
  // Each asks at once, so that every one the gateway takes has its request in time.
  std::vector<platform::TcpConnectionPtr> flood;
  for (int i = 0; i < 3 * kPerAddress; ++i) {
    flood.push_back(Connect(Port(), false, "127.0.0.2"));
    try {
      gwpeer::Join(flood.back(), std::to_string(200000000 + i));
    } catch (const platform::NetError&) {
    }
  }
  int held = 0;
  for (const auto& c : flood) {
    try {
      if (gwpeer::Answer(c) == "WAIT") ++held;
    } catch (const platform::NetError&) {
      // refused: closed unserved
    }
  }
  EXPECT_EQ(held, kPerAddress);
  // Another address is served meanwhile, and pairs.
  const auto pair = gwpeer::MakePair(Port(), false, Port(), false, "987654321");
  EXPECT_EQ(gwpeer::ExchangeBothWays(pair.creator, pair.joiner, "x", "y").atB, "x");
  EXPECT_EQ(CountLog("More than 8 connections from 127.0.0.2: the others are refused."), 1u) << folder_.TodayLog();
}

}  // namespace
