// Throughput of the gateway relay against a direct loopback copy, in the same run.
//   build/bench/bench_gateway [MiB per transfer, default 128] [rounds, default 5]
// The gateway runs in this process on 127.0.0.1 with its bandwidth limit off. Each transfer
// sends the bytes one way from one raw peer to the other (the creator to the joiner through the
// gateway; the connecting side to the accepting side directly); the median of the rounds is
// reported, with the ratio relay / direct.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/gateway/gateway_peer.h"
#include "server/base/uConfiguration.h"
#include "server/base/uHelper.h"
#include "server/gateway/uSrvGateway.h"
#include "server/host/uSystem.h"

namespace {

using platform::TcpConnectionPtr;

// A listener that hands over each accepted connection and keeps it open until told to stop.
class DirectServer {
 public:
  explicit DirectServer(std::shared_ptr<platform::TlsContext> tls) {
    platform::ListenerEvents ev;
    ev.onConnect = [this](const TcpConnectionPtr& c) {
      std::lock_guard lk(mu_);
      accepted_.push_back(c);
      cv_.notify_all();
    };
    ev.onExecute = [](const TcpConnectionPtr& c) { c->WaitClosed(1000); };
    listener_.SetEvents(ev);
    platform::ListenerOptions o;
    o.address = "127.0.0.1";
    o.tls = std::move(tls);
    listener_.Start(o);
  }
  ~DirectServer() { listener_.Stop(); }
  uint16_t Port() const { return listener_.Port(); }
  TcpConnectionPtr Next() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !accepted_.empty(); });
    TcpConnectionPtr c = accepted_.front();
    accepted_.erase(accepted_.begin());
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TcpConnectionPtr> accepted_;
  platform::TcpListener listener_;
};

// Seconds to move Data from A to B (B reads it all).
double Transfer(const TcpConnectionPtr& a, const TcpConnectionPtr& b, const std::string& data) {
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] { a->Write(data); });
  const std::string got = gwpeer::ReceiveAll(b, data.size());
  writer.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (got.size() != data.size() || got != data) {
    std::fprintf(stderr, "transfer corrupted: %zu of %zu bytes\n", got.size(), data.size());
    std::exit(1);
  }
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 128;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string data = gwpeer::RandomBytes(mib << 20, 42);

  ProgramFolder = std::string(VYK_RUN_DIR) + "/";
  Configuration = std::make_unique<TConfiguration>();
  for (TListenerSettings* s : {&Configuration->Gateway, &Configuration->SecureGateway}) {
    s->IP = "127.0.0.1";
    s->Port = 0;  // a free port
    s->Bandwidth = 0;
  }
  TdmSrvGateway gateway;
  if (!gateway.StartServer(false) || !gateway.StartServer(true)) {
    std::fprintf(stderr, "the gateway did not start (certificates in %s?)\n", ProgramFolder.c_str());
    return 1;
  }
  auto serverTls = platform::TlsContext::MakeServer(
      {ProgramFolder + "cert/gateway/serverRoot.pem", ProgramFolder + "cert/gateway/server.crt",
       ProgramFolder + "cert/gateway/server.key", [] { return std::string(GatewayKeyPassword); }});

  std::printf("%zu MiB per transfer, median of %d rounds\n", mib, rounds);
  std::printf("%-6s %14s %14s %8s\n", "", "direct MiB/s", "relay MiB/s", "ratio");
  int nextId = 500000000;
  for (bool tls : {false, true}) {
    DirectServer direct(tls ? serverTls : nullptr);
    std::vector<double> directTimes, relayTimes;
    for (int r = 0; r < rounds; ++r) {
      {
        TcpConnectionPtr a = gwpeer::Connect(direct.Port(), tls);
        TcpConnectionPtr b = direct.Next();
        directTimes.push_back(Transfer(a, b, data));
        a->Close();
      }
      {
        const uint16_t port = gateway.BoundPort(tls);
        const gwpeer::Pair p = gwpeer::MakePair(port, tls, port, tls, std::to_string(++nextId));
        relayTimes.push_back(Transfer(p.creator, p.joiner, data));
        p.creator->Close();
      }
    }
    const double d = static_cast<double>(mib) / Median(directTimes);
    const double g = static_cast<double>(mib) / Median(relayTimes);
    std::printf("%-6s %14.1f %14.1f %8.2f\n", tls ? "TLS" : "plain", d, g, g / d);
  }
  gateway.StopServer(true);
  gateway.StopServer(false);
  return 0;
}
