// Holds N logged-in messenger connections on a real vyksvc and reports, as an outside driver
// sees them: logins per second with hundreds of logins in flight (a login's answers drain at
// one text per 40 ms, so a driver that waits for each login in turn measures the pacing, not
// the server), resident memory per connection, and the server process's CPU with no user at
// all and with every user idle.
//   bench_messenger_idle [--connections N] [--in-flight F] [--idle-seconds S] [--tls]
//                        [--threads T] [--server-binary PATH]
// --tls logs in over the TLS port (run it beside a plain run for the memory a TLS user adds);
// --server-binary runs another build's vyksvc from the same program folder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_driver.h"
#include "server/base/uDataAccess.h"
#include "server/base/uSQL.h"
#include "tests/support/server_fixture.h"

using namespace std::chrono;

namespace {

// The server's CPU over the seconds, in % of one core.
double IdleCpu(pid_t pid, int seconds) {
  const double before = loaddrv::SampleProcess(pid).cpuSeconds;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 100.0 * (loaddrv::SampleProcess(pid).cpuSeconds - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int n = 2000, inFlight = 400, idleSeconds = 30, threads = 4;
  bool tls = false;
  std::string serverBinary;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tls") {
      tls = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: %s [--connections N] [--in-flight F] [--idle-seconds S] [--tls] [--threads T] "
                           "[--server-binary PATH]\n", argv[0]);
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--connections") n = std::atoi(v.c_str());
    else if (a == "--in-flight") inFlight = std::atoi(v.c_str());
    else if (a == "--idle-seconds") idleSeconds = std::atoi(v.c_str());
    else if (a == "--threads") threads = std::atoi(v.c_str());
    else if (a == "--server-binary") serverBinary = v;
  }
  loaddrv::RaiseFileLimit(static_cast<size_t>(n) + 256);

  vyktest::TempProgramFolder folder;
  if (!serverBinary.empty())
    std::filesystem::copy_file(serverBinary, folder.Executable(), std::filesystem::copy_options::overwrite_existing);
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
  // Every login in flight holds one connection before its login, all from 127.0.0.1.
  server.Env["VYK_PRELOGIN_PER_ADDRESS"] = std::to_string(std::max(inFlight + 16, 256));
  server.Start();
  if (!server.WaitForLog("INFO Messenger Server started.")) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const pid_t pid = server.Pid();
  const int port = folder.Port(tls ? "messenger_ssl" : "messenger");
  // Start-up settles (the first connections of the database, the log) before the figures.
  std::this_thread::sleep_for(seconds(3));
  const double cpuNoUser = IdleCpu(pid, idleSeconds);
  const long rssBefore = loaddrv::SampleProcess(pid).rssKB;

  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("user" + std::to_string(i));
  loaddrv::Driver driver(port, tls, threads);
  const double loginSeconds = driver.LoginAll(names, "secret", inFlight);
  const int held = n - driver.Failed();
  std::vector<double> loginMs;
  for (auto& c : driver.Conns())
    if (c->state == 3) loginMs.push_back(duration<double, std::milli>(c->loggedIn - c->started).count());

  std::this_thread::sleep_for(seconds(1));
  const long rssAfter = loaddrv::SampleProcess(pid).rssKB;
  // A connection counts as quiet two seconds after its last request, when its thread hands
  // back memory once: the idle figure starts after that.
  std::this_thread::sleep_for(seconds(3));
  const double cpuIdleUsers = IdleCpu(pid, idleSeconds);
  const long rssIdle = loaddrv::SampleProcess(pid).rssKB;

  std::printf("connections held:          %d of %d over %s\n", held, n, tls ? "TLS" : "plain TCP");
  std::printf("logins per second:         %.0f (%d in flight; a login ends with the user's own status; "
              "login time p50 %.0f ms, p99 %.0f ms)\n",
              held / loginSeconds, inFlight, loaddrv::Percentile(loginMs, 0.5), loaddrv::Percentile(loginMs, 0.99));
  std::printf("server RSS before / after: %ld KB / %ld KB\n", rssBefore, rssAfter);
  std::printf("RSS per connection:        %.1f KiB (%.1f KiB after idling)\n",
              held ? double(rssAfter - rssBefore) / held : 0.0, held ? double(rssIdle - rssBefore) / held : 0.0);
  std::printf("server CPU, no user:       %.3f %% of one core over %d s\n", cpuNoUser, idleSeconds);
  std::printf("server CPU, %d idle users: %.3f %% of one core over %d s\n", held, cpuIdleUsers, idleSeconds);
  driver.CloseAll();
  server.Stop(seconds(60));
  return driver.Failed() == 0 ? 0 : 2;
}
