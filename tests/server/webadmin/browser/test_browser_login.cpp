// The administration site in a real browser: the real vyksvc, HTTPS required, and Debian's
// Chromium driven headless by login.mjs (redirect to HTTPS, a wrong password, the administrator's
// sign-in, every page, the add-user and settings forms, sign-out, a screenshot of each page).
// Two messenger users are online and one message is stored, so the lists have rows to show.
// A missing browser or Node fails the test: it never passes by not running.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "client/core/uXML.h"
#include "messenger_client.h"
#include "server_fixture.h"

#ifndef VYK_BROWSER_SCRIPT
#error VYK_BROWSER_SCRIPT must name login.mjs
#endif
#ifndef VYK_BROWSER_SHOTS_DIR
#error VYK_BROWSER_SHOTS_DIR must name the folder that keeps the screenshots
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// The first executable of that name on PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Single-quoted for sh.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

}  // namespace

TEST(WebAdminBrowser, SignInThroughTheLoginPageInChromium) {
  ASSERT_EQ(access(kChromium, X_OK), 0)
      << kChromium << " is missing: install Debian's chromium (scripts/install-deps)";
  const std::string node = FindOnPath("node");
  ASSERT_FALSE(node.empty()) << "node is not on PATH: install Node.js (scripts/install-deps)";

  vyktest::TempProgramFolder folder;
  folder.Settings["Security/SecureWebAdminRequired"] = "true";
  folder.WriteConfiguration();
  vyktest::ServerProcess server(folder);
  server.Start();
  ASSERT_TRUE(server.WaitForLog("INFO Web Administration Server started.")) << folder.TodayLog();
  ASSERT_TRUE(server.WaitForLog("INFO Secure Web Administration Server started.")) << folder.TodayLog();

  vyktest::MessengerClient ann = vyktest::RegisterAndLogin(folder.Port("messenger"), "browser_ann");
  vyktest::MessengerClient bob = vyktest::RegisterAndLogin(folder.Port("messenger"), "browser_bob");
  ann.Send(Build(TMessageRequest{"browser_bob", {"Arial", 10, 0, "", "Hello from the browser test"}}));
  bob.ReadUntil("message");

  const std::string out = folder.File("browser");
  const std::string report = folder.File("browser.txt");
  const std::string command = Quote(node) + " " + Quote(VYK_BROWSER_SCRIPT) +
                              " --plain " + std::to_string(folder.Port("webadmin")) +
                              " --secure " + std::to_string(folder.Port("webadmin_ssl")) +
                              " --out " + Quote(out) + " --chromium " + Quote(kChromium) +
                              " >" + Quote(report) + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = vyktest::ReadFile(report);
  std::cout << said;

  // The folder goes away with the test: keep the screenshots where a person can look at them.
  std::error_code ec;
  fs::create_directories(VYK_BROWSER_SHOTS_DIR, ec);
  // A run that stopped early leaves no picture of an older run.
  for (const auto& old : fs::directory_iterator(VYK_BROWSER_SHOTS_DIR, ec))
    if (old.path().extension() == ".png") fs::remove(old.path(), ec);
  for (const auto& shot : fs::directory_iterator(out, ec)) {
    if (shot.path().extension() != ".png") continue;
    const fs::path kept = fs::path(VYK_BROWSER_SHOTS_DIR) / shot.path().filename();
    fs::copy_file(shot.path(), kept, fs::copy_options::overwrite_existing, ec);
    if (!ec) std::cout << "kept " << kept.string() << "\n";
  }

  ASSERT_TRUE(WIFEXITED(status)) << "the browser script did not end normally";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the browser checks failed (output above); Chromium's own log:\n"
                                    << vyktest::ReadFile(out + "/chromium.log") << "\nserver log:\n"
                                    << folder.TodayLog();
  EXPECT_TRUE(fs::exists(out + "/login.png")) << "no screenshot of the sign-in page";
  EXPECT_EQ(server.Stop(), 0) << folder.TodayLog();
}
