// Load driver for the messenger: logs in many users with contacts on a real
// vyksvc and has each send messages to random contacts; reports delivered
// messages per second, delivery latency (p50, p99), and the server's CPU time
// and resident memory.
//
//   build/bench/bench_messenger_load [--users N] [--messages M] [--contacts K]
//                                    [--rate R] [--no-archive] [--body-bytes B]
//                                    [--login-threads T] [--timeout S]
//                                    [--port P --server-pid PID]
//
// Without --rate every message is sent at once (a burst: the latency then
// mostly measures the backlog); --rate R spreads the sends evenly at R messages
// per second over all users, which shows the latency of a server that keeps up.
// --no-archive turns the message archive off in the started server, to show its
// share of the cost.
//
// By default the driver copies the built program folder (build/run) to a
// temporary folder, seeds N users ("load00000"...) with K contacts each
// straight into its database, starts the server from it and stops it at the
// end. With --port it talks to a server that runs already (registering the
// users through the protocol and adding contacts with addcontact); CPU and
// memory are then read from --server-pid when given.
//
// The server writes no two texts to one connection within 40 ms, so one
// receiver takes in at most 25 messages per second whatever the server's speed:
// the report gives that bound and the busiest receiver's share next to the
// measured figures.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uXML.h"
#include "tests/support/messenger_client.h"
#include "tests/support/server_fixture.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int users = 2000;
  int messages = 10;
  int contacts = 10;
  int bodyBytes = 64;
  int loginThreads = 32;
  int timeoutSeconds = 300;
  double rate = 0;  // messages per second over all senders; 0 sends all at once
  bool archive = true;
  int port = 0;
  pid_t serverPid = 0;
};

[[noreturn]] void Usage(const char *self) {
  std::fprintf(stderr,
               "usage: %s [--users N] [--messages M] [--contacts K] [--rate R] "
               "[--no-archive]\n"
               "          [--body-bytes B] [--login-threads T] [--timeout S] "
               "[--port P [--server-pid PID]]\n",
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
    if (i + 1 >= argc) Usage(argv[0]);
    const int v = std::atoi(argv[++i]);
    if (a == "--rate")
      o.rate = std::atof(argv[i]);
    else if (a == "--users")
      o.users = v;
    else if (a == "--messages")
      o.messages = v;
    else if (a == "--contacts")
      o.contacts = v;
    else if (a == "--body-bytes")
      o.bodyBytes = v;
    else if (a == "--login-threads")
      o.loginThreads = v;
    else if (a == "--timeout")
      o.timeoutSeconds = v;
    else if (a == "--port")
      o.port = v;
    else if (a == "--server-pid")
      o.serverPid = v;
    else
      Usage(argv[0]);
  }
  if (o.users < 2 || o.messages < 0 || o.contacts < 1 || o.loginThreads < 1 || o.rate < 0) Usage(argv[0]);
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

// Raises the soft limit of open files to the hard limit: the driver holds one
// socket per user and the server it starts inherits the limit.
void RaiseFileLimit(const Options &o) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  getrlimit(RLIMIT_NOFILE, &r);
  const rlim_t needed = static_cast<rlim_t>(o.users) + 256;
  if (r.rlim_cur < needed)
    std::fprintf(stderr, "warning: open-file limit %llu is below the %llu this run needs\n",
                 static_cast<unsigned long long>(r.rlim_cur), static_cast<unsigned long long>(needed));
}

// ---- The server's figures from /proc ----

struct ProcSample {
  double cpuSeconds = 0;  // user + system
  long rssKB = 0;
  long threads = 0;
};

ProcSample SampleProcess(pid_t pid) {
  ProcSample s;
  if (pid <= 0) return s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are fields 14
    // and 15.
    for (int f = 3; f <= 15 && in >> field; ++f) {
      if (f == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (f == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKB = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
  }
  return s;
}

// Peak resident memory of the server, sampled in the background.
class RssMonitor {
 public:
  explicit RssMonitor(pid_t pid) : pid_(pid) {
    if (pid_ > 0)
      thread_ = std::thread([this] {
        while (!stop_) {
          peakKB_ = std::max(peakKB_.load(), SampleProcess(pid_).rssKB);
          std::this_thread::sleep_for(100ms);
        }
      });
  }
  ~RssMonitor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long PeakKB() const { return peakKB_; }

 private:
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peakKB_{0};
  std::thread thread_;
};

// ---- Users ----

struct User {
  int index = 0;
  std::string name;
  std::vector<int> contacts;
  std::unique_ptr<vyktest::MessengerClient> client;
  std::thread reader;
  std::vector<double> latenciesMs;  // written by the reader only
  std::atomic<long> received{0};
  std::atomic<long> warnings{0};
  std::atomic<long> texts{0};
};

std::atomic<bool> stopReaders{false};
std::atomic<long> totalDelivered{0};
std::atomic<long> totalTexts{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void ReaderRun(User *u) {
  while (!stopReaders) {
    std::optional<std::string> text;
    try {
      text = u->client->Read(200ms);
    } catch (...) {
      break;
    }
    if (!text) {
      if (!u->client->Connection()->IsOpen()) break;
      continue;
    }
    ++u->texts;
    ++totalTexts;
    try {
      const TXMLMessage m(*text);
      const std::string root = m.RootName();
      if (root == "message") {
        const std::string body = m.Root().Child("text").Child("body").Text();
        // "<send time in ns> <padding>"
        const int64_t sent = std::strtoll(body.c_str(), nullptr, 10);
        if (sent > 0) u->latenciesMs.push_back(static_cast<double>(NowNs() - sent) / 1e6);
        ++u->received;
        ++totalDelivered;
      } else if (root == "notification" && m.Attribute("type") == "warning") {
        // A sender is told when his receiver was not online (or no such user).
        ++u->warnings;
      }
    } catch (...) {
    }
  }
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

double Percentile(std::vector<double> &v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits until no text has reached any client for the quiet time (presence
// broadcasts after the logins), or the limit passes.
void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  long last = totalTexts;
  auto lastChange = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    const long now = totalTexts;
    if (now != last) {
      last = now;
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange >= quiet) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF,
               0);  // progress shows as it comes, also into a file
  const Options o = ParseOptions(argc, argv);
  RaiseFileLimit(o);
  const std::string pace = o.rate > 0 ? "sent at " + std::to_string(static_cast<long>(o.rate)) + "/s" : "sent at once";
  std::printf(
      "messenger load: %d users, %d messages each, %d contacts each, "
      "body %d bytes, %s, archive %s\n",
      o.users, o.messages, o.contacts, o.bodyBytes, pace.c_str(), o.archive ? "on" : "off");

  std::unique_ptr<vyktest::TempProgramFolder> folder;
  std::unique_ptr<vyktest::ServerProcess> server;
  int port = o.port;
  pid_t pid = o.serverPid;
  const auto seedStart = Clock::now();
  if (port == 0) {
    folder = std::make_unique<vyktest::TempProgramFolder>();
    if (!o.archive) {
      folder->Settings["MessageArchiving/Messages"] = "false";
      folder->WriteConfiguration();
    }
    SeedDatabase(*folder, o);
    std::printf("seeded %d users and %d contacts in %.1f s\n", o.users, o.users * o.contacts,
                Seconds(Clock::now() - seedStart));
    server = std::make_unique<vyktest::ServerProcess>(*folder);
    // Every login thread holds one connection before its login, all from 127.0.0.1.
    server->Env["VYK_PRELOGIN_PER_ADDRESS"] = std::to_string(std::max(o.loginThreads, 256));
    server->Start();
    if (!server->WaitForLog("INFO Messenger Server started.", 60s)) {
      std::fprintf(stderr, "the server did not start:\n%s\n", folder->TodayLog().c_str());
      return 1;
    }
    port = folder->Port("messenger");
    pid = server->Pid();
  }
  RssMonitor rss(pid);
  const ProcSample atStart = SampleProcess(pid);

  std::vector<std::unique_ptr<User>> users;
  for (int i = 0; i < o.users; ++i) {
    auto u = std::make_unique<User>();
    u->index = i;
    u->name = UserName(i);
    u->contacts = ContactsOf(i, o);
    users.push_back(std::move(u));
  }

  // ---- Log everyone in ----
  const auto loginStart = Clock::now();
  std::atomic<int> nextLogin{0};
  std::atomic<int> loginFailures{0};
  {
    std::vector<std::thread> workers;
    for (int t = 0; t < o.loginThreads; ++t) {
      workers.emplace_back([&] {
        for (int i = nextLogin++; i < o.users; i = nextLogin++) {
          User &u = *users[i];
          try {
            if (o.port != 0) {
              vyktest::MessengerClient reg(port);
              reg.Register(u.name, "secret");
            }
            u.client = std::make_unique<vyktest::MessengerClient>(port);
            u.client->Login(u.name, "secret");
            u.reader = std::thread(ReaderRun, &u);
          } catch (const std::exception &e) {
            if (loginFailures++ < 5) std::fprintf(stderr, "login of %s: %s\n", u.name.c_str(), e.what());
            u.client.reset();
          }
        }
      });
    }
    for (auto &w : workers) w.join();
  }
  const double loginSeconds = Seconds(Clock::now() - loginStart);
  if (o.port != 0) {
    for (auto &u : users)
      if (u->client)
        for (int c : u->contacts) u->client->Send(Build(TAddContactRequest{UserName(c)}));
  }
  WaitQuiet(2s, 120s);
  const ProcSample afterLogin = SampleProcess(pid);
  const int online = o.users - loginFailures;
  std::printf(
      "login: %d of %d users in %.1f s (%.0f logins/s), server CPU "
      "%.1f s, RSS %.1f MB, %ld threads\n",
      online, o.users, loginSeconds, online / loginSeconds, afterLogin.cpuSeconds - atStart.cpuSeconds,
      afterLogin.rssKB / 1024.0, afterLogin.threads);

  // ---- Everyone sends M messages to random contacts, one round at a time ----
  totalDelivered = 0;
  std::vector<long> expectedPerUser(o.users, 0);
  std::vector<std::pair<int, int>> plan;  // (sender, receiver), round by round
  std::mt19937 rng(20261212);
  for (int r = 0; r < o.messages; ++r)
    for (int i = 0; i < o.users; ++i) {
      if (!users[i]->client) continue;
      const auto &cs = users[i]->contacts;
      const int to = cs[std::uniform_int_distribution<size_t>(0, cs.size() - 1)(rng)];
      if (!users[to]->client) continue;
      plan.push_back({i, to});
      ++expectedPerUser[to];
    }
  long expected = 0;
  for (long n : expectedPerUser) expected += n;
  const long busiest = *std::max_element(expectedPerUser.begin(), expectedPerUser.end());
  const std::string padding(static_cast<size_t>(std::max(0, o.bodyBytes - 20)), 'x');

  const ProcSample beforeSend = SampleProcess(pid);
  const auto sendStart = Clock::now();
  std::atomic<long> sent{0};
  {
    const int senders = std::min(o.loginThreads, 16);
    std::vector<std::thread> workers;
    for (int t = 0; t < senders; ++t) {
      workers.emplace_back([&, t] {
        for (size_t k = t; k < plan.size(); k += senders) {
          if (o.rate > 0)
            std::this_thread::sleep_until(
                sendStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / o.rate)));
          const auto [from, to] = plan[k];
          const std::string body = std::to_string(NowNs()) + " " + padding;
          try {
            users[from]->client->Send(Build(TMessageRequest{UserName(to), {"Tahoma", 10, 0, "", body}}));
            ++sent;
          } catch (...) {
          }
        }
      });
    }
    for (auto &w : workers) w.join();
  }
  const double sendSeconds = Seconds(Clock::now() - sendStart);

  // Wait for every delivery, giving up after the time-out or 30 s without
  // progress.
  const auto limit = sendStart + std::chrono::seconds(o.timeoutSeconds);
  long last = -1;
  auto lastProgress = Clock::now();
  auto lastDelivery = Clock::now();
  while (totalDelivered < sent && Clock::now() < limit) {
    std::this_thread::sleep_for(20ms);
    const long d = totalDelivered;
    if (d != last) {
      last = d;
      lastProgress = lastDelivery = Clock::now();
    } else if (Clock::now() - lastProgress > 30s) {
      break;
    }
  }
  if (totalDelivered >= sent) lastDelivery = Clock::now();
  const double deliverSeconds = Seconds(lastDelivery - sendStart);
  const ProcSample afterSend = SampleProcess(pid);

  stopReaders = true;
  for (auto &u : users)
    if (u->reader.joinable()) u->reader.join();

  std::vector<double> latencies;
  long warnings = 0;
  for (auto &u : users) {
    latencies.insert(latencies.end(), u->latenciesMs.begin(), u->latenciesMs.end());
    warnings += u->warnings;
  }
  const long delivered = totalDelivered;
  const double cpu = afterSend.cpuSeconds - beforeSend.cpuSeconds;

  std::printf("sent %ld messages in %.2f s (%.0f requests/s)\n", sent.load(), sendSeconds, sent / sendSeconds);
  std::printf("delivered %ld of %ld (%ld expected) in %.2f s: %.0f messages/s\n", delivered, sent.load(), expected,
              deliverSeconds, delivered / deliverSeconds);
  std::printf("delivery latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", Percentile(latencies, 0.50),
              Percentile(latencies, 0.99), Percentile(latencies, 1.0));
  std::printf(
      "server CPU while sending: %.1f s over %.1f s (%.0f%% of one "
      "core); RSS after %.1f MB, peak %.1f MB\n",
      cpu, deliverSeconds, 100.0 * cpu / deliverSeconds, afterSend.rssKB / 1024.0, rss.PeakKB() / 1024.0);
  std::printf("server CPU per delivered message: %.0f us; peak RSS per logged-in user: %.1f KiB\n",
              delivered > 0 ? cpu * 1e6 / static_cast<double>(delivered) : 0.0,
              online > 0 ? static_cast<double>(rss.PeakKB()) / online : 0.0);
  std::printf("warnings to senders: %ld\n", warnings);
  std::printf(
      "pacing bound: one text per 40 ms per connection = 25 messages/s "
      "per receiver (%d receivers: %.0f/s "
      "at most); the busiest receiver got %ld, so draining him takes "
      "at least %.2f s\n",
      online, online * 25.0, busiest, busiest * 0.040);

  for (auto &u : users)
    if (u->client) u->client->Connection()->Close();
  if (server) {
    const int rc = server->Stop(60s);
    if (rc != 0) std::fprintf(stderr, "server stop returned %d\n", rc);
  }
  return delivered == sent ? 0 : 1;
}
