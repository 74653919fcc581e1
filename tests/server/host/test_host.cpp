// The real vyksvc started from a temporary program folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "server_fixture.h"
#include "server/host/uSystem.h"

using namespace std::chrono_literals;
using vyktest::ServerProcess;
using vyktest::TempProgramFolder;

namespace {

bool Exists(const std::string& p) { return std::filesystem::exists(p); }

TEST(ServerHost, StartsWritesLogAndSavesConfigurationOnSigterm) {
  // Without a configuration the server takes its default ports.
  vyktest::DefaultPortsLock defaultPorts;
  TempProgramFolder folder;
  // The run starts with no configuration file, so after the stop the file can exist only if the
  // server wrote it while shutting down.
  std::filesystem::remove(folder.File("configuration.xml"));
  // A log from earlier the same day is appended to.
  vyktest::WriteFile(folder.TodayLogPath(), "[earlier] INFO previous run\r\n");
  ServerProcess server(folder);
  server.Start();
  // The listeners that start write their start lines after the earlier run's.
  for (const char* line : {"INFO Messenger Server started.", "INFO Secure Messenger Server started.",
                           "INFO Gateway Server started.", "INFO Secure Gateway Server started."})
    EXPECT_TRUE(server.WaitForLog(line)) << line << "\n" << folder.TodayLog();
  ASSERT_TRUE(server.Running());
  EXPECT_EQ(server.Stop(), 0);
  // rfind with position 0 can only match at the very start, so this proves the earlier line still
  // opens the log: the file was appended to, not replaced.
  EXPECT_EQ(folder.TodayLog().rfind("[earlier] INFO previous run\r\n", 0), 0u) << folder.TodayLog();
  // No line written by this run may carry the ERR level.
  EXPECT_EQ(folder.TodayLog().find("] ERR "), std::string::npos) << folder.TodayLog();
  ASSERT_TRUE(Exists(folder.File("configuration.xml")));
  const std::string config = vyktest::ReadFile(folder.File("configuration.xml"));
  EXPECT_NE(config.find("<Password>cW9ydnU=</Password>"), std::string::npos) << config;
  EXPECT_NE(config.find("<Port>4992</Port>"), std::string::npos);
}

// Under a systemd unit the journal shows what the day's log file holds (a terminal too).
TEST(ServerHost, ForegroundDaemonEchoesTheLogToTheJournal) {
  TempProgramFolder folder;
  ServerProcess server(folder);
  // The child's stderr goes to a file, so what the server echoed can be read after it stops.
  server.StderrFile = folder.File("stderr.txt");
  // JOURNAL_STREAM is the variable systemd sets for services whose stderr is connected to the
  // journal; here it is set by hand.
  server.Env["JOURNAL_STREAM"] = "8:12345";
  server.Start();
  ASSERT_TRUE(server.WaitForLog("INFO Secure Gateway Server started.")) << folder.TodayLog();
  EXPECT_EQ(server.Stop(), 0);
  const std::string echoed = vyktest::ReadFile(server.StderrFile);
  for (const char* line : {"INFO Messenger Server started.\n", "INFO Secure Gateway Server started.\n"})
    EXPECT_NE(echoed.find(line), std::string::npos) << line << "\n" << echoed;
  EXPECT_EQ(echoed.find('\r'), std::string::npos) << "lines end with LF alone";

  // Neither a terminal nor the journal: nothing is echoed.
  TempProgramFolder other;
  // A second folder and process, with no JOURNAL_STREAM and with stderr sent to a file rather than
  // a terminal, must echo nothing at all.
  ServerProcess quiet(other);
  quiet.StderrFile = other.File("stderr.txt");
  quiet.Start();
  ASSERT_TRUE(quiet.WaitForLog("INFO Secure Gateway Server started.")) << other.TodayLog();
  EXPECT_EQ(quiet.Stop(), 0);
  EXPECT_EQ(vyktest::ReadFile(quiet.StderrFile), "");
}

TEST(ServerHost, DisabledListenerIsNotStarted) {
  TempProgramFolder folder;
  folder.Settings["Servers/SecureMessenger/Enabled"] = "false";
  folder.WriteConfiguration();
  ServerProcess server(folder);
  server.Start();
  ASSERT_TRUE(server.WaitForLog("INFO Secure Gateway Server started.")) << folder.TodayLog();
  EXPECT_EQ(folder.TodayLog().find("Secure Messenger"), std::string::npos) << folder.TodayLog();
  // The enabled plain port must open within 2 s. The disabled secure port is only given 300 ms,
  // because it is expected to stay closed and a longer wait would only slow the test.
  EXPECT_TRUE(ServerProcess::WaitForPort(folder.Port("messenger"), 2s));
  EXPECT_FALSE(ServerProcess::WaitForPort(folder.Port("messenger_ssl"), 300ms));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServerHost, SecondInstanceEndsSilently) {
  TempProgramFolder folder;
  ServerProcess first(folder);
  first.Start();
  ASSERT_TRUE(first.WaitForLog("INFO Messenger Server started."));
  // Gives the first instance time to finish its start lines, so the snapshot taken next is not
  // overtaken by that instance's own later output.
  std::this_thread::sleep_for(300ms);
  const std::string before = folder.TodayLog();

  ServerProcess second(folder);
  second.Start();
  // Exit code 1 together with an unchanged log shows that the second process, on the same folder,
  // gave up before writing anything.
  EXPECT_EQ(second.Wait(10s), 1);
  EXPECT_EQ(folder.TodayLog(), before) << "the refused instance writes nothing";
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(first.Stop(), 0);
}

TEST(ServerHost, UnconvertibleSettingFailsStartupAndLeavesFileUntouched) {
  TempProgramFolder folder;
  // A port that is not a number cannot be converted. Startup must then exit with 1, log exactly
  // one ERR line that quotes the bad value, and leave the file byte for byte as it was written.
  folder.Settings["Servers/Messenger/Port"] = "abc";
  folder.WriteConfiguration();
  const std::string original = vyktest::ReadFile(folder.File("configuration.xml"));
  ServerProcess server(folder);
  server.Start();
  EXPECT_EQ(server.Wait(20s), 1);
  const std::string log = folder.TodayLog();
  size_t errLines = 0;
  // Counts every occurrence; advancing by one past each match keeps overlapping matches from being
  // skipped.
  for (size_t p = log.find("] ERR "); p != std::string::npos; p = log.find("] ERR ", p + 1)) ++errLines;
  EXPECT_EQ(errLines, 1u) << log;
  EXPECT_NE(log.find("abc"), std::string::npos) << log;
  EXPECT_EQ(vyktest::ReadFile(folder.File("configuration.xml")), original);
}

TEST(ServerHost, InstallAndUninstallSystemdUnit) {
  TempProgramFolder folder;
  // Each run gets this root through VYK_SYSTEMD_ROOT, and SystemdUnitPath(root) is where the unit
  // is then read from and checked for absence.
  const std::string root = folder.Path() + "root";
  for (const char* sw : {"/install", "/INSTALL"}) {
    ServerProcess install(folder, {sw});
    install.Env["VYK_SYSTEMD_ROOT"] = root;
    install.Start();
    ASSERT_EQ(install.Wait(10s), 0);
    const std::string unit = vyktest::ReadFile(SystemdUnitPath(root));
    EXPECT_NE(unit.find("ExecStart=" + folder.Executable()), std::string::npos) << unit;
    EXPECT_NE(unit.find("KillSignal=SIGTERM"), std::string::npos);
  }
  ServerProcess uninstall(folder, {"/uninstall"});
  uninstall.Env["VYK_SYSTEMD_ROOT"] = root;
  uninstall.Start();
  ASSERT_EQ(uninstall.Wait(10s), 0);
  EXPECT_FALSE(Exists(SystemdUnitPath(root)));
}

TEST(Interfaces, KeysAreExactAndUnknownStartsNothing) {
  // Records each start and stop call it receives and answers true to every start, so the final
  // list shows exactly which calls reached a module.
  struct Probe : TListenerModule {
    std::vector<std::string> calls;
    bool StartServer(bool secure) override {
      calls.push_back(secure ? "start ssl" : "start");
      return true;
    }
    void StopServer(bool secure) override { calls.push_back(secure ? "stop ssl" : "stop"); }
  } probe;
  SetInterfaceModule("messenger", &probe, false);
  SetInterfaceModule("messenger_ssl", &probe, true);
  // Keys must match exactly: "Messenger" differs in case from the registered key, and "gateway"
  // fails because no module was set for it.
  EXPECT_FALSE(StartInterface("Messenger"));
  EXPECT_FALSE(StartInterface("gateway")) << "no module behind it yet";
  EXPECT_FALSE(StartInterface("nonsense"));
  EXPECT_TRUE(StartInterface("messenger"));
  EXPECT_TRUE(StartInterface("messenger_ssl"));
  // The upper-case key reaches no module, so the only stop recorded is "stop ssl".
  StopInterface("MESSENGER");
  StopInterface("messenger_ssl");
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"start", "start ssl", "stop ssl"}));
  // The probe is a local, so both keys are cleared to leave no pointer to it once the test
  // returns.
  SetInterfaceModule("messenger", nullptr, false);
  SetInterfaceModule("messenger_ssl", nullptr, true);
}

}  // namespace
