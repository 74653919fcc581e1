// Holds N logged-in messenger connections on a real vyksvc and reports logins per second,
// resident memory per connection and the server's CPU while the connections sit idle.
// A login's answers drain at one per 40 ms, so one login takes about a quarter second: many
// logins run at once to measure the server rather than the pacing.
//   bench_messenger_idle [connections=2000] [login-threads=200] [idle-seconds=10]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"

using namespace std::chrono;

namespace {

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// utime + stime of the process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 200;
  const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  vyktest::TempProgramFolder folder;
  folder.Settings["Login/WelcomeMessage"] = "";
  folder.WriteConfiguration();
  // Accounts are made straight in the database before the server starts.
  const bool seeded = vyktest::RunInChild([&] {
    ConnectDatabase(folder.Path());
    auto dep = OpenDataSet("SELECT \"depID\" FROM \"Departments\"");
    const int32_t depID = dep->FieldByName("depID").AsInteger();
    FreeDataSet(dep);
    // In batches: one commit per batch rather than per row.
    std::vector<TSQLStatement> batch;
    for (int i = 0; i < n; ++i) {
      batch.push_back({SQLInsertUser, {{"usrEnabled", "T"},
                                       {"usrDepartmentID", depID},
                                       {"usrLDAPAuthentication", "F"},
                                       {"usrUserName", "user" + std::to_string(i)},
                                       {"usrPassword", "secret"},
                                       {"usrFirstName", "First"},
                                       {"usrLastName", "Last"},
                                       {"usrEMail", "u@example.org"},
                                       {"usrBusinessTitle", "Tester"},
                                       {"usrCreationDate", SQLTimestamp(Now())}}});
      if (batch.size() == 500 || i == n - 1) {
        ExecuteBatch(batch);
        batch.clear();
      }
    }
    DisconnectDatabase();
  });
  if (!seeded) {
    std::fprintf(stderr, "seeding the database failed\n");
    return 1;
  }

  vyktest::ServerProcess server(folder);
  // Every login thread holds one connection before its login, all from 127.0.0.1.
  server.Env["VYK_PRELOGIN_PER_ADDRESS"] = std::to_string(std::max(threads, 256));
  server.Start();
  if (!server.WaitForLog("INFO Messenger Server started.")) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const int port = folder.Port("messenger");
  std::this_thread::sleep_for(milliseconds(300));
  const long rssBefore = RssKb(server.Pid());

  std::vector<std::unique_ptr<vyktest::MessengerClient>> clients(n);
  std::atomic<int> next{0}, failed{0};
  const auto start = steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = next++; i < n; i = next++) {
        try {
          auto c = std::make_unique<vyktest::MessengerClient>(port);
          c->Login("user" + std::to_string(i), "secret");
          clients[i] = std::move(c);
        } catch (const std::exception& e) {
          if (failed++ < 5) std::fprintf(stderr, "login %d: %s\n", i, e.what());
        }
      }
    });
  for (auto& t : pool) t.join();
  const double loginSeconds = duration<double>(steady_clock::now() - start).count();

  std::this_thread::sleep_for(seconds(1));
  const long rssAfter = RssKb(server.Pid());
  // A connection counts as quiet two seconds after its last request, when its thread hands
  // back memory once: the idle figure starts after that.
  std::this_thread::sleep_for(seconds(3));
  const long ticks0 = CpuTicks(server.Pid());
  std::this_thread::sleep_for(seconds(idleSeconds));
  const long ticks1 = CpuTicks(server.Pid());
  const long rssIdle = RssKb(server.Pid());
  const double cpuPercent = 100.0 * (ticks1 - ticks0) / sysconf(_SC_CLK_TCK) / idleSeconds;
  const int held = n - failed.load();

  std::printf("connections held:          %d of %d\n", held, n);
  std::printf("logins per second:         %.0f (%d threads; login answer includes lists and own status)\n",
              held / loginSeconds, threads);
  std::printf("server RSS before / after: %ld KB / %ld KB\n", rssBefore, rssAfter);
  std::printf("RSS per connection:        %.1f KB (%.1f KB after idling)\n",
              held ? double(rssAfter - rssBefore) / held : 0.0, held ? double(rssIdle - rssBefore) / held : 0.0);
  std::printf("server CPU while idle:     %.2f %% of one core over %d s\n", cpuPercent, idleSeconds);
  clients.clear();
  server.Stop(seconds(60));
  return failed.load() == 0 ? 0 : 2;
}
