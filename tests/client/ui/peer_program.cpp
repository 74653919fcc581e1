/*
 * Builds and runs a peer program. The constructor checks the arguments, makes the private client
 * folder, points this process's environment at it, loads the security library and writes a
 * Shared.config that logs in by itself. It must run before the application and window exist, since
 * StartOptions reads the folder. Run then reads standard input one line at a time, answers "state"
 * and "quit" itself and hands every other command to the caller's handler.
 */
#include "peer_program.h"

#include <QSocketNotifier>
#include <QTimer>
#include <iostream>
#include <sstream>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uSecurity.h"
#include "client/core/uWindowMessages.h"

namespace vyktest {

// std::endl flushes, so the test reading the pipe gets each answer at once.
void Say(const std::string& line) { std::cout << line << std::endl; }

PeerProgram::PeerProgram(int argc, char** argv, const std::string& name,
                         const std::function<void(TOptionsXML&)>& configure) {
  if (argc < 6) {
    exitCode_ = 2;
    return;
  }
  // std::stoi throws on a non-numeric port.
  const int port = std::stoi(argv[1]), peerPort = std::stoi(argv[5]);
  user_ = argv[2];
  password_ = argv[3];
  shots_ = argv[4];
  folder_ = std::make_unique<ClientFolder>(name);
  // These are set before the application starts, so the client uses the private folders.
  folder_->Environment();
  // The password is stored encoded.
  if (!LoadSecurityLibrary(folder_->app)) {
    exitCode_ = 4;
    return;
  }
  // Shared.config as a user leaves it who logs in by himself: the server, name and password.
  folder_->SaveSharedConfig([&](TOptionsXML& o) {
    o.Network.ServerAddress = "127.0.0.1";
    o.Network.ServerPort = port;
    o.Network.LocalPort = peerPort;
    o.Login.UserName = user_;
    o.Login.Password = password_;
    o.Login.RememberUnP = true;
    o.Login.AutoLogin = true;
    if (configure) configure(o);
  });
}

bool PeerProgram::Opened(TfrmMain& window, const std::string& user) {
  if (!window.InstanceAcquired()) return false;
  window.setWindowTitle(QString::fromStdString(user + " - Varnolt"));
  return true;
}

void PeerProgram::Shot(QWidget* w, const std::string& name) const {
  QApplication::processEvents();
  w->grab().save(QString::fromStdString(shots_ + "/" + name + ".png"), "PNG");
}

int PeerProgram::Run(QApplication& app, TfrmMain& window,
                     const std::function<void(const std::string&, const std::string&)>& handle) {
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    // End of standard input (the test closed the pipe) quits like an immediate end.
    if (!std::getline(std::cin, line)) {
      app.quit();
      return;
    }
    std::istringstream in(line);
    std::string command, rest;
    in >> command;
    // Splits off the first word, e.g. "request ann b" gives command "request" and rest "ann b".
    std::getline(in >> std::ws, rest);
    if (command == "state") {
      Say(std::string("connected ") + (window.IsConnected() ? "1" : "0"));
    } else if (command == "quit") {
      // The session ends first (the options are saved then), then the program.
      Say("ok");
      QCoreApplication::postEvent(&window, new TWindowMessage(WM_MAIN_DISCONNECT));
      // Checks every 20 ms and quits only when both the window's socket and the socket thread are
      // gone, so the disconnect finishes first.
      auto* wait = new QTimer(&app);
      QObject::connect(wait, &QTimer::timeout, [&] {
        if (!window.ClientSocket() && !ClientSocketThread()) app.quit();
      });
      wait->start(20);
    } else {
      handle(command, rest);
    }
  });
  return app.exec();
}

}  // namespace vyktest
