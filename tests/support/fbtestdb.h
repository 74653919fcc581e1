// A fresh server database for each test, copied from the template the build makes from
// server/schema/varnolt.sql. No Firebird server is needed: the embedded engine runs in the
// test process, configured once per process with a private firebird.conf and lock folder.
#pragma once

#include <memory>
#include <string>

#include "platform/firebird/firebird.h"

namespace vyktest {

// The template database made by the build (build/server/schema/varnolt.fdb).
std::string FbTemplatePath();

// Points the engine at a folder of this process (made once, removed at exit), unless the
// process has set the engine up already. Call before the first database call; FbTestDb does.
void ConfigureTestEngine();

// Copies the template to target (folders made as needed). Raises std::runtime_error.
void CopyTemplateDatabase(const std::string& target);

// A temporary program folder holding firebird.conf and Db/varnolt.fdb, removed with the object.
class FbTestDb {
 public:
  FbTestDb();
  ~FbTestDb();
  FbTestDb(const FbTestDb&) = delete;
  FbTestDb& operator=(const FbTestDb&) = delete;

  // The folder, with a trailing "/": what the server takes as its program folder.
  const std::string& Folder() const { return folder_; }
  std::string DatabaseFile() const { return folder_ + "Db/varnolt.fdb"; }
  platform::firebird::ConnectOptions Options() const;
  // A connection of its own to this database.
  std::shared_ptr<platform::firebird::Database> Attach() const;

 private:
  std::string folder_;
};

}  // namespace vyktest
