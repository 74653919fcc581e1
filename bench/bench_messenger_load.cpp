// Load driver for the messenger, measured as an outside driver sees it: logs in many users
// (with contacts, so that logins carry presence) on a real vyksvc with hundreds of logins in
// flight, then has senders chosen at random send to receivers chosen at random, as a Poisson
// stream at the given rate. Reports logins per second, delivered messages per second,
// delivery latency (p50, p99) beside the floor that the 40 ms pacing alone sets for these very
// arrivals, and the server process's own CPU per delivered message and memory.
//
//   build/bench/bench_messenger_load [--users N] [--messages M] [--contacts K]
//                                    [--rate R] [--no-archive] [--body-bytes B]
//                                    [--in-flight F] [--threads T] [--timeout S]
//                                    [--server-binary PATH] [--tls] [--serve-only]
//                                    [--precise-pacing]
//
// M messages per user on average are sent at R messages per second over all users (0: all at
// once, a burst). The senders wait as an outside client's event loop does: timers in whole
// milliseconds (epoll, asyncio, Qt), then whatever has fallen due goes out back to back.
// Arrivals spread to the nanosecond, which no outside driver sends, wake the server's reader
// threads one at a time; at 2,000 users and 10,000/s they cost it a fifth less per message
// than bunched ones (at 8,000 and 20,000/s no less). --precise-pacing sends so, to show it.
// --no-archive turns the message archive off in the started server, to show its share.
// --server-binary runs another build's vyksvc from the same program folder (to measure a
// change against the code before it, on the same machine). --tls logs in and sends over the
// messenger's TLS port.
//
// --serve-only seeds the users and contacts as above and starts the server, prints one line
// "serving: port P tls-port T pid PID" and then drives nothing: it waits until its standard
// input closes or it gets SIGINT or SIGTERM, and stops the server. Another driver (an outside
// one: bench/outside_driver.py) logs the users in meanwhile.
//
// The driver copies the built program folder (build/run) to a temporary folder, seeds N
// users ("load00000"...) with K contacts each straight into its database, starts the server
// from it and stops it at the end. The driver's sockets are served by T threads over epoll,
// so that the driver itself takes little of the machine (its own CPU is reported too).
//
// The server writes no two texts to one connection within 40 ms: with Poisson arrivals that
// alone makes some messages wait (the "floor"); p99 above the floor is what the server adds.
#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_driver.h"
#include "client/core/uXML.h"
#include "tests/support/server_fixture.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using loaddrv::Clock;
using loaddrv::Seconds;
using namespace std::chrono_literals;

struct Options {
  int users = 2000;
  int messages = 50;
  int contacts = 10;
  int bodyBytes = 64;
  int inFlight = 400;
  int threads = 4;
  int timeoutSeconds = 300;
  double rate = 10000;  // messages per second over all senders; 0 sends all at once
  bool archive = true;
  bool tls = false;
  bool serveOnly = false;
  bool precisePacing = false;
  std::string serverBinary;
};

[[noreturn]] void Usage(const char *self) {
  std::fprintf(stderr,
               "usage: %s [--users N] [--messages M] [--contacts K] [--rate R] [--no-archive]\n"
               "          [--body-bytes B] [--in-flight F] [--threads T] [--timeout S] [--server-binary PATH]\n"
               "          [--tls] [--serve-only] [--precise-pacing]\n",
               self);
  std::exit(2);
}

Options ParseOptions(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-archive") {
      o.archive = false;
      continue;
    }
    if (a == "--tls") {
      o.tls = true;
      continue;
    }
    if (a == "--serve-only") {
      o.serveOnly = true;
      continue;
    }
    if (a == "--precise-pacing") {
      o.precisePacing = true;
      continue;
    }
    if (i + 1 >= argc) Usage(argv[0]);
    const std::string value = argv[++i];
    const int v = std::atoi(value.c_str());
    if (a == "--rate")
      o.rate = std::atof(value.c_str());
    else if (a == "--users")
      o.users = v;
    else if (a == "--messages")
      o.messages = v;
    else if (a == "--contacts")
      o.contacts = v;
    else if (a == "--body-bytes")
      o.bodyBytes = v;
    else if (a == "--in-flight")
      o.inFlight = v;
    else if (a == "--threads")
      o.threads = v;
    else if (a == "--timeout")
      o.timeoutSeconds = v;
    else if (a == "--server-binary")
      o.serverBinary = value;
    else
      Usage(argv[0]);
  }
  if (o.users < 2 || o.messages < 0 || o.contacts < 1 || o.inFlight < 1 || o.threads < 1 || o.rate < 0)
    Usage(argv[0]);
  o.contacts = std::min(o.contacts, o.users - 1);
  return o;
}

std::string UserName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "load%05d", i);
  return name;
}

// Contacts of user i: K distinct other users spread over the whole range.
std::vector<int> ContactsOf(int i, const Options &o) {
  std::vector<int> out;
  const int step = std::max(1, (o.users - 1) / o.contacts);
  for (int j = 0; j < o.contacts; ++j) out.push_back((i + 1 + j * step) % o.users);
  return out;
}

// Seeds the users and their contacts into the folder's database before the
// server starts.
void SeedDatabase(const vyktest::TempProgramFolder &folder, const Options &o) {
  const bool ok = vyktest::RunInChild([&] {
    ConnectDatabase(folder.Path());
    auto dept = OpenDataSet(SQLSelectDepartmentByName, {{"depName", "_Default"}});
    const int32_t departmentID = dept->FieldByName("depID").AsInteger();
    FreeDataSet(dept);
    std::vector<int32_t> ids(o.users);
    // In batches: one commit per batch rather than per row.
    std::vector<TSQLStatement> batch;
    auto flush = [&] {
      ExecuteBatch(batch);
      batch.clear();
    };
    for (int i = 0; i < o.users; ++i) {
      batch.push_back({SQLInsertUser, {{"usrEnabled", "T"},
                                       {"usrDepartmentID", departmentID},
                                       {"usrLDAPAuthentication", "F"},
                                       {"usrUserName", UserName(i)},
                                       {"usrPassword", "secret"},
                                       {"usrFirstName", "Load"},
                                       {"usrLastName", std::to_string(i)},
                                       {"usrEMail", UserName(i) + "@example.org"},
                                       {"usrBusinessTitle", "Tester"},
                                       {"usrCreationDate", SQLTimestamp(Now())}}});
      if (batch.size() == 500) flush();
    }
    flush();
    auto rows = OpenDataSet("SELECT \"usrID\", \"usrUserName\" FROM \"Users\"");
    for (; !rows->Eof(); rows->Next()) {
      const std::string name = rows->FieldByName("usrUserName").AsString();
      if (name.rfind("load", 0) == 0) ids[std::atoi(name.c_str() + 4)] = rows->FieldByName("usrID").AsInteger();
    }
    FreeDataSet(rows);
    for (int i = 0; i < o.users; ++i) {
      for (int c : ContactsOf(i, o)) batch.push_back({SQLInsertContact, {{"cntUserID", ids[i]}, {"cntContactID", ids[c]}}});
      if (batch.size() >= 500) flush();
    }
    flush();
    DisconnectDatabase();
  });
  if (!ok) throw std::runtime_error("seeding the database failed");
}

// Serves the seeded users to another driver: one line with the ports and the server's pid,
// then nothing until standard input closes or SIGINT or SIGTERM comes; stops the server.
int ServeOnly(vyktest::ServerProcess &server, const vyktest::TempProgramFolder &folder) {
  if (!server.WaitForLog("INFO Secure Messenger Server started.", 60s))
    std::fprintf(stderr, "warning: the TLS listener did not start\n");
  // Blocked only now: the server, forked before, keeps its own signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  std::printf("serving: port %d tls-port %d pid %d\n", folder.Port("messenger"), folder.Port("messenger_ssl"),
              static_cast<int>(server.Pid()));
  pollfd watch[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watch[1].revents != 0) break;
    if (watch[0].revents & (POLLERR | POLLNVAL)) break;
    if (watch[0].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  ::close(signals);
  const int rc = server.Stop(60s);
  if (rc != 0) std::fprintf(stderr, "server stop returned %d\n", rc);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it comes, also into a file
  const Options o = ParseOptions(argc, argv);
  loaddrv::RaiseFileLimit(static_cast<size_t>(o.users) + 256);
  const std::string pace =
      o.rate > 0 ? "Poisson at " + std::to_string(static_cast<long>(o.rate)) + "/s" +
                       (o.precisePacing ? " (each at its time)" : " (on millisecond timer ticks)")
                 : "all at once";
  std::printf(
      "messenger load: %d users, %d messages each on average to random receivers, %d contacts each, "
      "body %d bytes, %s, archive %s, %s%s%s\n",
      o.users, o.messages, o.contacts, o.bodyBytes, pace.c_str(), o.archive ? "on" : "off", o.tls ? "TLS" : "plain TCP",
      o.serverBinary.empty() ? "" : ", server ", o.serverBinary.c_str());

  vyktest::TempProgramFolder folder;
  if (!o.serverBinary.empty())
    std::filesystem::copy_file(o.serverBinary, folder.Executable(), std::filesystem::copy_options::overwrite_existing);
  if (!o.archive) {
    folder.Settings["MessageArchiving/Messages"] = "false";
    folder.WriteConfiguration();
  }
  const auto seedStart = Clock::now();
  SeedDatabase(folder, o);
  std::printf("seeded %d users and %d contacts in %.1f s\n", o.users, o.users * o.contacts,
              Seconds(Clock::now() - seedStart));
  vyktest::ServerProcess server(folder);
  // Every login in flight holds one connection before its login, all from 127.0.0.1.
  server.Env["VYK_PRELOGIN_PER_ADDRESS"] = std::to_string(std::max(o.inFlight + 16, 256));
  server.Start();
  if (!server.WaitForLog("INFO Messenger Server started.", 60s)) {
    std::fprintf(stderr, "the server did not start:\n%s\n", folder.TodayLog().c_str());
    return 1;
  }
  if (o.serveOnly) return ServeOnly(server, folder);
  const int port = folder.Port(o.tls ? "messenger_ssl" : "messenger");
  const pid_t pid = server.Pid();
  const loaddrv::ProcSample atStart = loaddrv::SampleProcess(pid);

  // What the readers take: message latencies (per receiver: each connection is read by one
  // thread at a time) and a count of every text, to see when the logins' presence has settled.
  std::vector<std::vector<double>> latencies(o.users);
  std::atomic<long> delivered{0}, texts{0}, warnings{0};
  loaddrv::Driver driver(port, o.tls, o.threads);
  driver.OnText([&](loaddrv::Conn &c, std::string_view text) {
    ++texts;
    const std::string_view root = loaddrv::RootOf(text);
    if (root == "message") {
      // The body is "<send time in ns> <padding>".
      const size_t at = text.find("<body>");
      if (at != std::string_view::npos) {
        const int64_t sent = std::strtoll(text.data() + at + 6, nullptr, 10);
        if (sent > 0) latencies[c.index].push_back(static_cast<double>(loaddrv::NowNs() - sent) / 1e6);
      }
      ++delivered;
    } else if (root == "notification" && loaddrv::AttrOf(text, "type") == "warning") {
      ++warnings;  // a sender is told when his receiver was not online
    }
  });

  std::vector<std::string> names;
  for (int i = 0; i < o.users; ++i) names.push_back(UserName(i));
  const double driverCpu0 = loaddrv::OwnCpuSeconds();
  const double loginSeconds = driver.LoginAll(names, "secret", o.inFlight);
  const int online = o.users - driver.Failed();
  const loaddrv::ProcSample afterLogin = loaddrv::SampleProcess(pid);
  std::printf("login: %d of %d users in %.2f s (%.0f logins/s, %d in flight), server CPU %.1f s, RSS %.1f MB, "
              "%ld threads\n",
              online, o.users, loginSeconds, online / loginSeconds, o.inFlight,
              afterLogin.cpuSeconds - atStart.cpuSeconds, afterLogin.rssKB / 1024.0, afterLogin.threads);
  if (online < o.users) std::printf("warning: %d logins failed\n", o.users - online);

  // Presence after the logins: wait until no text has come for a second.
  for (long last = -1; last != texts.load();) {
    last = texts.load();
    std::this_thread::sleep_for(1s);
  }

  // ---- The plan: random senders to random receivers, Poisson arrivals ----
  auto &conns = driver.Conns();
  std::vector<int> up;
  for (auto &c : conns)
    if (c->state == 3) up.push_back(c->index);
  struct Send {
    int from, to;
    double atMs;
  };
  std::vector<Send> plan;
  std::mt19937_64 rng(20261212);
  const size_t total = static_cast<size_t>(o.messages) * up.size();
  std::uniform_int_distribution<size_t> pick(0, up.size() - 1);
  std::exponential_distribution<double> gap(o.rate > 0 ? o.rate / 1000.0 : 1.0);
  double t = 0;
  std::vector<std::pair<int, double>> arrivals;
  for (size_t k = 0; k < total; ++k) {
    const int from = up[pick(rng)];
    int to = up[pick(rng)];
    while (to == from) to = up[pick(rng)];
    if (o.rate > 0) t += gap(rng);
    plan.push_back({from, to, t});
    arrivals.emplace_back(to, t);
  }
  const double floorP99 = loaddrv::Percentile(loaddrv::SpacingWaits(arrivals, 40.0), 0.99);
  const double perReceiver = o.rate / static_cast<double>(up.size());
  const double poissonP99 = loaddrv::PoissonSpacingP99(perReceiver, 40.0);
  const std::string padding(static_cast<size_t>(std::max(0, o.bodyBytes - 20)), 'x');

  delivered = 0;
  warnings = 0;
  const loaddrv::ProcSample beforeSend = loaddrv::SampleProcess(pid);
  const double driverCpu1 = loaddrv::OwnCpuSeconds();
  const double machine0 = loaddrv::MachineBusySeconds();
  const long long segments0 = loaddrv::TcpSegmentsSent();
  const auto sendStart = Clock::now();
  std::atomic<long> sent{0};
  {
    const int senders = 2;
    std::vector<std::thread> workers;
    for (int s = 0; s < senders; ++s) {
      workers.emplace_back([&, s] {
        for (size_t k = s; k < plan.size(); k += senders) {
          if (o.rate > 0) {
            const auto due = sendStart + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(plan[k].atMs));
            if (o.precisePacing) {
              std::this_thread::sleep_until(due);
            } else if (const auto left = due - Clock::now(); left > Clock::duration::zero()) {
              // An event loop's wait: rounded up to whole milliseconds.
              std::this_thread::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(left));
            }
          }
          const std::string body = std::to_string(loaddrv::NowNs()) + " " + padding;
          if (driver.Send(*conns[plan[k].from], Build(TMessageRequest{UserName(plan[k].to), {"Tahoma", 10, 0, "", body}})))
            ++sent;
        }
      });
    }
    for (auto &w : workers) w.join();
  }
  const double sendSeconds = Seconds(Clock::now() - sendStart);

  // Every delivery, or the time-out, or 30 s without progress.
  const auto limit = sendStart + std::chrono::seconds(o.timeoutSeconds);
  long last = -1;
  auto lastProgress = Clock::now();
  auto lastDelivery = Clock::now();
  while (delivered < sent && Clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
    const long d = delivered;
    if (d != last) {
      last = d;
      lastProgress = lastDelivery = Clock::now();
    } else if (Clock::now() - lastProgress > 30s) {
      break;
    }
  }
  if (delivered >= sent) lastDelivery = Clock::now();
  const double deliverSeconds = Seconds(lastDelivery - sendStart);
  const loaddrv::ProcSample afterSend = loaddrv::SampleProcess(pid);
  const double driverCpu = loaddrv::OwnCpuSeconds() - driverCpu1;
  const double machine = loaddrv::MachineBusySeconds() - machine0;
  const long long segments = loaddrv::TcpSegmentsSent() - segments0;
  const double cpu = afterSend.cpuSeconds - beforeSend.cpuSeconds;
  driver.CloseAll();

  std::vector<double> all;
  for (auto &l : latencies) all.insert(all.end(), l.begin(), l.end());
  const long got = delivered;
  const double p99 = loaddrv::Percentile(all, 0.99);
  std::printf("sent %ld messages in %.2f s (%.0f requests/s)\n", sent.load(), sendSeconds, sent / sendSeconds);
  std::printf("delivered %ld of %ld in %.2f s: %.0f messages/s; warnings to senders: %ld\n", got, sent.load(),
              deliverSeconds, got / deliverSeconds, warnings.load());
  std::printf("delivery latency: p50 %.2f ms, p99 %.1f ms, max %.1f ms\n", loaddrv::Percentile(all, 0.50), p99,
              loaddrv::Percentile(all, 1.0));
  std::printf("pacing floor (p99 of the 40 ms spacing's wait alone): %.1f ms for these arrivals, %.1f ms for "
              "Poisson at %.2f/s per receiver; p99 above the floor: %+.1f ms\n",
              floorP99, poissonP99, perReceiver, p99 - floorP99);
  std::printf("server CPU while sending: %.2f s over %.2f s (%.0f%% of one core); RSS after %.1f MB\n", cpu,
              deliverSeconds, 100.0 * cpu / deliverSeconds, afterSend.rssKB / 1024.0);
  std::printf("server CPU per delivered message: %.1f us; RSS per logged-in user: %.1f KiB\n",
              got > 0 ? cpu * 1e6 / static_cast<double>(got) : 0.0,
              online > 0 ? static_cast<double>(afterLogin.rssKB - atStart.rssKB) / online : 0.0);
  std::printf("driver CPU: %.1f s during the logins, %.2f s while sending (%.0f%% of one core)\n",
              driverCpu1 - driverCpu0, driverCpu, 100.0 * driverCpu / deliverSeconds);
  std::printf("machine while sending: %.1f cores busy, of which other programs %.1f; %.2f TCP segments per delivered "
              "message\n",
              machine / deliverSeconds, std::max(0.0, machine - cpu - driverCpu) / deliverSeconds,
              got > 0 ? static_cast<double>(segments) / static_cast<double>(got) : 0.0);

  const int rc = server.Stop(60s);
  if (rc != 0) std::fprintf(stderr, "server stop returned %d\n", rc);
  return got == sent ? 0 : 1;
}
