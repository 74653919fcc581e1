// File-transfer throughput between two client cores, against a direct loopback copy in the
// same run.
//   build/bench/bench_peer_transfer [MiB per file, default 64] [rounds, default 3]
// The real server runs from a temporary program folder on 127.0.0.1 with its gateway bandwidth
// limits off. Each round sends one file from disk to disk: directly over the receiver's peer
// listener, through the plain gateway and through the TLS gateway (timed from the offer being
// accepted to both windows' final status), and, as the baseline, the same bytes from file to
// file over one loopback TCP connection in 32768-byte pieces. Medians are reported, with each
// route's ratio to the baseline.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "peer_clients.h"
#include "server_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same bytes from file to file over one loopback connection, as the transfer moves them.
double LoopbackCopySeconds(const fs::path& from, const fs::path& to) {
  platform::TcpListener listener;
  platform::TcpConnectionPtr accepted;
  std::mutex mu;
  std::condition_variable cv;
  platform::ListenerEvents ev;
  ev.onConnect = [&](const platform::TcpConnectionPtr& c) {
    std::lock_guard lk(mu);
    accepted = c;
    cv.notify_all();
  };
  ev.onExecute = [](const platform::TcpConnectionPtr& c) { c->WaitClosed(1000); };
  listener.SetEvents(ev);
  listener.Start({"127.0.0.1", 0});
  const auto start = Clock::now();
  auto client = platform::TcpConnect({"127.0.0.1", listener.Port(), 5000});
  platform::TcpConnectionPtr server;
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return accepted != nullptr; });
    server = accepted;
  }
  const uint64_t size = fs::file_size(from);
  std::thread writer([&] {
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buf(FileTransferPieceSize);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() > 0) client->Write(buf.data(), static_cast<size_t>(in.gcount()));
    }
  });
  {
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(FileTransferPieceSize);
    uint64_t got = 0;
    while (got < size) {
      const size_t n = server->ReadSome(buf.data(), std::min<uint64_t>(buf.size(), size - got), platform::kWaitForever);
      out.write(buf.data(), static_cast<std::streamsize>(n));
      got += n;
    }
  }
  writer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  client->Close();
  listener.Stop();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  QCoreApplication app(argc, argv);

  vyktest::TempProgramFolder folder;
  vyktest::ServerProcess server(folder);
  server.Start();
  if (!server.WaitForLog("INFO Secure Gateway Server started.") || !server.WaitForLog("INFO Messenger Server started.")) {
    std::fprintf(stderr, "server did not start\n%s", folder.TodayLog().c_str());
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("vyk-bench-peers-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path file = root / "payload.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < mib; ++i) {
      for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>(i * 31 + j * 7);
      out << block;
    }
  }

  const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
  const int port = folder.Port("messenger");
  peertest::TPeerClient sender(port, "benchsender", (root / "s").string() + "/", certs);
  peertest::TPeerClient receiver(port, "benchreceiver", (root / "r").string() + "/", certs);
  receiver.Hub->StartListener(0, "127.0.0.1");
  const uint16_t listening = receiver.Hub->AnnouncedPort();
  const uint16_t closed = static_cast<uint16_t>(vyktest::FreePort());

  const char* names[] = {"direct", "gateway", "gateway TLS"};
  std::vector<double> seconds[3], baseline;
  for (int round = 0; round < rounds; ++round) {
    baseline.push_back(LoopbackCopySeconds(file, root / "copy.bin"));
    fs::remove(root / "copy.bin");
    for (int route = 0; route < 3; ++route) {
      receiver.Hub->SetAnnouncedPort(route == 0 ? listening : closed);
      sender.Gateway.PreferSecureGateway = route == 2;
      sender.Files->OpenFileSendWindow(receiver.User, file.string());
      TFileSendModel* s = sender.Sends.back().get();
      s->Shown();
      TFileReceiveModel* r = receiver.WaitReceive(receiver.Receives.size() + 1);
      if (!r) return 1;
      r->Shown();
      const auto start = Clock::now();
      r->Save();
      if (!peertest::RunUntil([&] { return s->Ended && r->Ended; }, std::chrono::minutes(10)) ||
          r->FinalState != psCompleted || s->FinalState != psCompleted) {
        std::fprintf(stderr, "%s transfer failed: %s / %s\n", names[route], s->StatusText.c_str(), r->StatusText.c_str());
        return 1;
      }
      seconds[route].push_back(std::chrono::duration<double>(Clock::now() - start).count());
      fs::remove_all(root / "r");
      sender.Sends.clear();
      receiver.Receives.clear();
    }
  }

  const double mb = static_cast<double>(mib);
  const double base = Median(baseline);
  std::printf("file transfer of %d MiB, median of %d rounds\n", mib, rounds);
  std::printf("%-22s %10s %10s %8s\n", "route", "seconds", "MiB/s", "ratio");
  std::printf("%-22s %10.3f %10.1f %8.2f\n", "loopback copy", base, mb / base, 1.0);
  for (int route = 0; route < 3; ++route) {
    const double t = Median(seconds[route]);
    std::printf("%-22s %10.3f %10.1f %8.2f\n", names[route], t, mb / t, (mb / t) / (mb / base));
  }
  fs::remove_all(root);
  server.Stop();
  return 0;
}
