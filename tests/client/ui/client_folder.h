// A private client for a test: a copy of the built program folder (build/client) in a
// temporary directory, with data home, home and runtime folders of its own, so that clients of
// tests running at the same time share no options, archives or instance lock. Removed when
// destroyed.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "client/core/uOptionsXML.h"

namespace vyktest {

struct ClientFolder {
  std::string root;  // the temporary directory
  std::string app;   // the program folder in it, with a trailing "/"

  // Name begins the temporary directory's name.
  explicit ClientFolder(const std::string& name) {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root = tmpl;
    app = root + "/client/";
    namespace fs = std::filesystem;
    fs::copy(VYK_CLIENT_RUN_DIR, app, fs::copy_options::recursive);
    for (const char* d : {"/data", "/home", "/run", "/config"}) fs::create_directories(root + d);
    // Qt takes a runtime folder as it is only when its user alone may enter it.
    fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~ClientFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  ClientFolder(const ClientFolder&) = delete;
  ClientFolder& operator=(const ClientFolder&) = delete;

  // Points this process's data home, config home (the autostart entry), home and runtime
  // folder here.
  void Environment() const {
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  }
  // Writes the program folder's Shared.config as Fill leaves it (a stored password needs the
  // security library loaded).
  void SaveSharedConfig(const std::function<void(TOptionsXML&)>& fill) const {
    TOptionsXML o(app, root + "/home/");
    fill(o);
    o.SaveSharedConfig(app + "Shared.config");
  }
};

}  // namespace vyktest
