// The common part of the client programs the several-client tests drive (chat_peer,
// session_peer; the tests start them with StartPeer of peer_process.h): one whole client, the
// real main window logging in by itself, in a private client folder; driven line by line on
// standard input, each command answered with one line on standard output.
//
//   <program> <server port> <user> <password> <screenshot folder> <peer listener port>
//
// Every peer program knows "state" (answers "connected 0|1") and "quit" (ends the session, then
// the program, answering "ok" first).
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>

#include "client/ui/uMain.h"
#include "client_folder.h"

namespace vyktest {

// One answer line on standard output.
void Say(const std::string& line);

class PeerProgram {
 public:
  // Reads the arguments and makes the private client with a Shared.config that logs the user
  // in by itself and listens for peers on the port given; Configure may add to it. ExitCode()
  // tells when that failed.
  PeerProgram(int argc, char** argv, const std::string& name, const std::function<void(TOptionsXML&)>& configure = {});

  // 0, or what the program returns at once: 2 for missing arguments, 4 without the security
  // library.
  int ExitCode() const { return exitCode_; }
  const std::string& User() const { return user_; }
  // For the main window, made after the application.
  TfrmMain::TStartOptions StartOptions() const { return {folder_->app, 60000}; }
  // Titles the window with the user's name; false (exit code 3) when another client holds the
  // instance lock.
  static bool Opened(TfrmMain& window, const std::string& user);
  // Saves a PNG of W as "<screenshot folder>/<name>.png".
  void Shot(QWidget* w, const std::string& name) const;

  // Runs the program: reads commands until "quit" or the end of standard input. Handle gets
  // every command but "state" and "quit", with the rest of its line; it answers an unknown one
  // "unknown <command>".
  int Run(QApplication& app, TfrmMain& window,
          const std::function<void(const std::string& command, const std::string& rest)>& handle);

 private:
  int exitCode_ = 0;
  std::string user_, password_, shots_;
  std::unique_ptr<ClientFolder> folder_;
};

}  // namespace vyktest
