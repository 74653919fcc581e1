// One sender's burst to an offline receiver: how fast the server stores it.
//
//   build/bench/bench_offline_burst [--messages N] [--kill-after MS[,MS...]] [--no-archive]
//                                   [--notices]
//
// For each kill time: a fresh program folder and server; "alice" writes N "message" requests
// for "bob" (registered, offline) in one go, and the server is killed (SIGKILL) that many
// milliseconds after the first byte. The rows of the offline store are then counted in the
// database: what a crash at that moment would have kept. Stored per second is that count over
// the time; a run that stored all N gives a lower bound. The offline notices alice had read by
// then are reported too (the server writes one text per 40 ms to a connection, so at most 25
// a second).
//
// With --notices one more run kills nothing and waits for all N notices.
//
// With --online bob is logged in (and reads) instead: the same burst goes to him live, and the
// rows counted are those of the message archive (on by default), for the cost of the live path
// beside the offline one.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uXML.h"
#include "server/base/uDataAccess.h"
#include "tests/support/messenger_client.h"
#include "tests/support/server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int messages = 2000;
  std::vector<int> killAfterMs = {500, 1000, 3000, 6000};
  bool archive = true;
  bool notices = false;
  bool online = false;
};

[[noreturn]] void Usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--messages N] [--kill-after MS[,MS...]] [--no-archive] [--notices] [--online]\n",
               self);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(argv[0]);
      return argv[++i];
    };
    if (a == "--messages") {
      o.messages = std::atoi(value().c_str());
    } else if (a == "--kill-after") {
      o.killAfterMs.clear();
      std::stringstream list(value());
      for (std::string item; std::getline(list, item, ',');) o.killAfterMs.push_back(std::atoi(item.c_str()));
    } else if (a == "--no-archive") {
      o.archive = false;
    } else if (a == "--notices") {
      o.notices = true;
    } else if (a == "--online") {
      o.online = true;
    } else {
      Usage(argv[0]);
    }
  }
  if (o.messages <= 0) Usage(argv[0]);
  return o;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool IsStoredNotice(const std::string& text) {
  return text.find("<notification") != std::string::npos && text.find("will be delivered") != std::string::npos;
}

// Rows in a table of the folder's database (the server must have ended).
long CountRows(const vyktest::TempProgramFolder& folder, const std::string& table) {
  const std::string out = folder.File("stored.count");
  const bool ok = vyktest::RunInChild([&] {
    ConnectDatabase(folder.Path());
    auto rows = OpenDataSet("SELECT COUNT(*) AS \"N\" FROM \"" + table + "\"");
    std::ofstream(out) << rows->FieldByName("N").AsInteger();
    FreeDataSet(rows);
    DisconnectDatabase();
  });
  if (!ok) return -1;
  long n = -1;
  std::ifstream(out) >> n;
  return n;
}

struct RunResult {
  long stored = 0;
  int notices = 0;
  double writtenSeconds = 0;  // until the client had handed the whole burst to its socket
  double endSeconds = 0;      // until the kill, or the last notice
};

// One run: a fresh server, the burst, then a kill at killAfter (or, with none, every notice).
RunResult Run(const Options& o, std::optional<std::chrono::milliseconds> killAfter) {
  vyktest::TempProgramFolder folder;
  folder.Settings["OfflineMessaging/Messages"] = "true";
  folder.Settings["MessageArchiving/Messages"] = o.archive ? "true" : "false";
  folder.WriteConfiguration();
  vyktest::ServerProcess server(folder);
  server.Start();
  if (!server.WaitForLog("INFO Messenger Server started.", 60s))
    throw std::runtime_error("the server did not start:\n" + folder.TodayLog());
  const int port = folder.Port("messenger");
  std::optional<vyktest::MessengerClient> bob;
  if (o.online) {
    bob = vyktest::RegisterAndLogin(port, "bob");
  } else {
    vyktest::MessengerClient reg(port);
    reg.Register("bob", "secret");
  }
  auto alice = vyktest::RegisterAndLogin(port, "alice");
  alice.Drain(true);

  std::string burst;
  for (int i = 0; i < o.messages; ++i)
    burst += Build(TMessageRequest{"bob", {"Tahoma", 10, 0, "", "burst message " + std::to_string(i)}});

  RunResult r;
  std::atomic<bool> written{false};
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    while (bob && !stop) bob->Read(100ms);
  });
  const auto start = Clock::now();
  std::thread writer([&] {
    alice.Send(burst);
    r.writtenSeconds = Seconds(Clock::now() - start);
    written = true;
  });
  const auto deadline = killAfter ? start + *killAfter : start + std::chrono::seconds(60 + o.messages / 10);
  while (r.notices < o.messages) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const auto text = alice.Read(left);
    if (!text) {
      if (Clock::now() < deadline) std::this_thread::sleep_for(1ms);
      continue;
    }
    if (IsStoredNotice(*text)) ++r.notices;
  }
  r.endSeconds = Seconds(Clock::now() - start);
  if (killAfter) {
    kill(server.Pid(), SIGKILL);
    server.Wait(20s);
  } else {
    server.Stop();
  }
  writer.join();
  stop = true;
  receiver.join();
  r.stored = CountRows(folder, o.online ? "MessagesArchive" : "MessagesOffline");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::printf("%s burst: %d messages from one sender to an %s receiver, archive %s%s\n",
              o.online ? "online" : "offline", o.messages, o.online ? "online" : "offline", o.archive ? "on" : "off",
              o.online ? " (archive rows counted)" : "");
  std::printf("%10s %10s %10s %12s %14s\n", "kill at s", "written s", "stored", "stored/s", "notices read");
  for (int ms : o.killAfterMs) {
    const RunResult r = Run(o, std::chrono::milliseconds(ms));
    const double rate = r.endSeconds > 0 ? static_cast<double>(r.stored) / r.endSeconds : 0;
    std::printf("%10.2f %10.2f %10ld %11.0f%s %14d\n", r.endSeconds, r.writtenSeconds, r.stored, rate,
                r.stored >= o.messages ? "+" : " ", r.notices);
    std::fflush(stdout);
  }
  if (o.killAfterMs.size()) std::printf("(+: all stored by then; the rate is a lower bound)\n");
  if (o.notices) {
    const RunResult r = Run(o, std::nullopt);
    std::printf("all notices: %d of %d in %.1f s (the pacing alone needs %.1f s)\n", r.notices, o.messages,
                r.endSeconds, o.messages * 0.040);
  }
  return 0;
}
