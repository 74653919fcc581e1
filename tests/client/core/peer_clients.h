// Two (or more) client cores in one process for the peer-session tests and the benchmark:
// each has its own messenger session with the real server (its own socket, connection thread,
// dispatch and recording main window), its own pending-session registry, peer hub and file
// transfers, and keeps the file windows' models the file transfers open.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/ClientSocketThreadUnit.h"
#include "client/core/uFileTransfer.h"
#include "client/core/uPeerHub.h"
#include "messenger_client.h"
#include "recording_main_window.h"

namespace peertest {

// Runs the main thread's event loop until Pred holds or the time is up.
inline bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait = std::chrono::seconds(120)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

class TPeerClient {
 public:
  // Registers User on the server and logs in on the plain messenger port. Received files go
  // below ReceiveFolder (the DefaultFolder option, with a trailing "/").
  TPeerClient(int messengerPort, std::string user, const std::string& receiveFolder, const std::string& certFolder)
      : User(std::move(user)) {
    vyktest::MessengerClient(messengerPort).Register(User, "secret");
    Socket = std::make_shared<TdmClientSocket>("127.0.0.1", static_cast<uint16_t>(messengerPort), certFolder);
    Dispatcher = std::make_unique<TRecordingDispatcher>(Window);

    TPeerEnvironment env;
    env.SendRequest = [s = Socket](std::string_view text) {
      try {
        s->Send(text);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    env.ServerInfo = [] { return ServerInfo(); };
    env.MessengerHost = [] { return std::string("127.0.0.1"); };
    env.LocalIP = [s = Socket] {
      auto c = s->Connection();
      return c ? c->LocalIP() : std::string();
    };
    env.OwnUserName = [u = User] { return u; };
    env.CertFolder = certFolder;
    env.DirectConnectTimeout = 5000;
    Hub = std::make_unique<TPeerHub>(env, Registry);
    Hub->GatewayOptions = [this] { return Gateway; };
    Hub->RegisterWith(*Dispatcher);
    Files = std::make_unique<TFileTransfers>(*Hub);
    Options.DefaultFolder = receiveFolder;
    Options.OpenFolder = false;
    Files->FileOptions = [this] { return Options; };
    Files->ShowFileSendWindow = [this](std::unique_ptr<TFileSendModel> m) { Sends.push_back(std::move(m)); };
    Files->ShowFileReceiveWindow = [this](std::unique_ptr<TFileReceiveModel> m) { Receives.push_back(std::move(m)); };
    Files->RegisterWith(*Dispatcher);

    Thread = new TClientSocketThread(Socket, {User, "secret", false}, &Window, Window, *Dispatcher);
    Thread->start();
    if (!RunUntil([&] { return Window.LoggedIn > 0 || !Window.EndedCodes.empty() || Thread->isFinished(); },
                  std::chrono::seconds(30)) ||
        Window.LoggedIn == 0)
      throw std::runtime_error("login of " + User + " failed");
  }

  ~TPeerClient() {
    Sends.clear();
    Receives.clear();
    TPeerThread::WaitAllEnded(30000);
    Files.reset();
    Hub.reset();
    Thread->Terminate();
    Thread->wait();
    delete Thread;
  }

  // The newest window of each kind, once it is there.
  TFileReceiveModel* WaitReceive(size_t count = 1) {
    RunUntil([&] { return Receives.size() >= count; }, std::chrono::seconds(20));
    return Receives.size() >= count ? Receives[count - 1].get() : nullptr;
  }

  std::string User;
  std::shared_ptr<TdmClientSocket> Socket;
  TRecordingMainWindow Window;
  std::unique_ptr<TServerDispatcher> Dispatcher;
  TClientSocketThread* Thread = nullptr;
  TSessionRegistry Registry;
  std::unique_ptr<TPeerHub> Hub;
  TPeerGatewayOptions Gateway;
  std::unique_ptr<TFileTransfers> Files;
  TFileTransferOptions Options;
  std::vector<std::unique_ptr<TFileSendModel>> Sends;
  std::vector<std::unique_ptr<TFileReceiveModel>> Receives;
};

}  // namespace peertest
