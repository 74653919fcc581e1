// The gateway's Bandwidth setting throttles each relayed connection. The rate is measured and
// printed; only a generous lower bound on the time is asserted (a busy machine is slower, never
// faster, than the throttle).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "gateway_peer.h"
#include "server_fixture.h"

namespace {

TEST(GatewayBandwidth, SettingLimitsTheRelayRate) {
  constexpr int kKilobytesPerSecond = 32;  // 32 * 8192 bits/s = 32 KiB/s per connection
  constexpr size_t kBytes = 128 * 1024;    // about four seconds at that rate

  vyktest::TempProgramFolder folder;
  folder.Settings["Servers/Gateway/Bandwidth"] = std::to_string(kKilobytesPerSecond);
  folder.Settings["Servers/SecureGateway/Bandwidth"] = "0";
  folder.WriteConfiguration();
  vyktest::ServerProcess server(folder);
  server.Start();
  ASSERT_TRUE(server.WaitForLog("INFO Gateway Server started.")) << folder.TodayLog();
  ASSERT_TRUE(server.WaitForLog("INFO Secure Gateway Server started.")) << folder.TodayLog();

  const auto measure = [&](bool tls, const std::string& id) {
    const uint16_t port = static_cast<uint16_t>(folder.Port(tls ? "gateway_ssl" : "gateway"));
    const gwpeer::Pair p = gwpeer::MakePair(port, tls, port, tls, id);
    const std::string data = gwpeer::RandomBytes(kBytes, 7);
    const auto start = std::chrono::steady_clock::now();
    const auto r = gwpeer::ExchangeBothWays(p.creator, p.joiner, data, "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(gwpeer::Sha256(r.atB), gwpeer::Sha256(data));
    return seconds;
  };

  const double limited = measure(false, "123450001");
  const double unlimited = measure(true, "123450002");
  const double mib = static_cast<double>(kBytes) / (1024.0 * 1024.0);
  std::printf("relay of %zu bytes: limited to %d KB/s: %.2f s (%.3f MiB/s); unlimited: %.3f s (%.1f MiB/s)\n",
              kBytes, kKilobytesPerSecond, limited, mib / limited, unlimited, mib / unlimited);

  // Four seconds at the configured rate; half of it leaves room for the first chunk and slack.
  const double atRate = static_cast<double>(kBytes) / (kKilobytesPerSecond * 1024.0);
  EXPECT_GE(limited, atRate / 2) << "the relay ran faster than its Bandwidth setting allows";
}

}  // namespace
