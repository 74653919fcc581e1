/*
 * Sets up Firebird databases for tests on the embedded engine, with no server process.
 * ConfigureTestEngine runs once per process: it writes a firebird.conf into a temporary folder and
 * gives that folder to the engine, unless the engine already has one. Each FbTestDb then makes its
 * own temporary folder holding the same conf and a copy of the template database under Db/, and
 * removes that folder when it is destroyed. FbTemplatePath looks for the template in three places
 * in turn: a compile-time path, an environment variable, and a search upward from the executable.
 */
#include "tests/support/fbtestdb.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vyktest {

namespace {

// The same text is written to the engine folder and to each FbTestDb folder: only the Engine12
// provider, in Super server mode.
constexpr const char* kFirebirdConf =
    "Providers = Engine12\n"
    "ServerMode = Super\n";

// mkdtemp overwrites the trailing XXXXXX of pattern in place, so pattern becomes the created path.
// The trailing "/" lets callers append file names directly, as in folder + "lock".
std::string MakeTempFolder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern + "/";
}

void WriteFile(const fs::path& path, const std::string& text) {
  // The stream state is checked only after writing, so a failure to open and a failure to write
  // both throw.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Set only when ConfigureEmbedded succeeded, so the exit handler removes only a folder the engine
// was given.
std::string gEngineFolder;

void RemoveEngineFolder() {
  std::error_code ec;
  if (!gEngineFolder.empty()) fs::remove_all(gEngineFolder, ec);
}

}  // namespace

// The compile-time path is used only if that file exists. An empty VYK_FB_TEMPLATE is ignored.
std::string FbTemplatePath() {
#ifdef VYK_FB_TEMPLATE_PATH
  if (fs::exists(VYK_FB_TEMPLATE_PATH)) return VYK_FB_TEMPLATE_PATH;
#endif
  if (const char* env = std::getenv("VYK_FB_TEMPLATE"); env && *env) return env;
  // Compiled into a test without the define: look up from the executable for the build tree.
  std::error_code ec;
  // If /proc/self/exe cannot be read, ec is set, the loop is skipped and the function throws.
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // Tries the executable's folder and at most seven parents, and stops early at the root, whose
  // parent is itself.
  for (int i = 0; !ec && i < 8 && !dir.empty(); ++i) {
    const fs::path candidate = dir / "server" / "schema" / "varnolt.fdb";
    if (fs::exists(candidate)) return candidate.string();
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  throw std::runtime_error("template database not found (build the target vyk_fb_template)");
}

void ConfigureTestEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    // If the engine is already configured, this returns without making any folder and without
    // registering the exit handler.
    if (!platform::firebird::EmbeddedConfigFolder().empty()) return;
    const std::string folder = MakeTempFolder("vyk-fbengine-");
    WriteFile(fs::path(folder) / "firebird.conf", kFirebirdConf);
    // On failure the new folder is deleted at once and gEngineFolder stays empty.
    if (platform::firebird::ConfigureEmbedded(folder, folder + "lock")) {
      gEngineFolder = folder;
      std::atexit(RemoveEngineFolder);
    } else {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  });
}

void CopyTemplateDatabase(const std::string& target) {
  const fs::path to(target);
  std::error_code ec;
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  // A create_directories error is not checked on its own: copy_file resets ec, so only a failed
  // copy throws.
  fs::copy_file(FbTemplatePath(), to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy the template database to " + target + ": " + ec.message());
}

// The engine is configured before any database file exists. folder_ is set first because
// DatabaseFile() is derived from it.
FbTestDb::FbTestDb() {
  ConfigureTestEngine();
  folder_ = MakeTempFolder("vyk-fbtest-");
  WriteFile(fs::path(folder_) / "firebird.conf", kFirebirdConf);
  CopyTemplateDatabase(DatabaseFile());
}

FbTestDb::~FbTestDb() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Points at this object's own copy, so tests never share a database file.
platform::firebird::ConnectOptions FbTestDb::Options() const {
  platform::firebird::ConnectOptions o;
  o.database = DatabaseFile();
  o.user = "SYSDBA";
  o.password = "plumtower";
  return o;
}

// Each call opens a new, separate attachment.
std::shared_ptr<platform::firebird::Database> FbTestDb::Attach() const {
  return platform::firebird::Database::Attach(Options());
}

}  // namespace vyktest
