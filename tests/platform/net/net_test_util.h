// Helpers shared by the network tests: loopback servers on free ports, waiting for conditions.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/net/net.h"

namespace nettest {

inline std::string CertDir(const std::string& listener) { return std::string(NET_TEST_CERT_DIR) + "/" + listener + "/"; }

inline platform::TlsServerFiles ServerFiles(const std::string& listener, const std::string& password) {
  const std::string dir = CertDir(listener);
  return {dir + "serverRoot.pem", dir + "server.crt", dir + "server.key", [password] { return password; }};
}

// The messenger's test certificate and password.
inline std::shared_ptr<platform::TlsContext> MessengerServerTls() {
  return platform::TlsContext::MakeServer(ServerFiles("messenger", "k807wovel3"));
}

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Two connected ends of a local stream socket, wrapped as connections (reader tests need no TCP).
inline std::pair<platform::TcpConnectionPtr, platform::TcpConnectionPtr> Pair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
  return {platform::TcpConnection::Adopt(fds[0]), platform::TcpConnection::Adopt(fds[1])};
}

// A listener on 127.0.0.1 that sends every NUL-ended message back, and counts its events.
struct EchoServer {
  platform::TcpListener listener;
  std::atomic<int> connects{0}, disconnects{0}, exceptions{0};
  std::string lastException;
  std::mutex mu;

  explicit EchoServer(std::shared_ptr<platform::TlsContext> tls = nullptr, size_t maxMessage = platform::kDefaultMaxMessageSize) {
    platform::ListenerEvents ev;
    ev.onConnect = [this](const platform::TcpConnectionPtr&) { ++connects; };
    ev.onExecute = [](const platform::TcpConnectionPtr& c) {
      if (auto m = c->ReadMessage(1000)) c->Write(*m + std::string(1, '\0'));
    };
    ev.onDisconnect = [this](const platform::TcpConnectionPtr&) { ++disconnects; };
    ev.onException = [this](const platform::TcpConnectionPtr&, const std::exception& e) {
      std::lock_guard lk(mu);
      lastException = e.what();
      ++exceptions;
    };
    listener.SetEvents(ev);
    platform::ListenerOptions opt;
    opt.address = "127.0.0.1";
    opt.tls = std::move(tls);
    opt.maxMessageSize = maxMessage;
    listener.Start(opt);
  }
  // The handlers use the members below: stop before they go.
  ~EchoServer() { listener.Stop(); }
  std::string LastException() {
    std::lock_guard lk(mu);
    return lastException;
  }
  uint16_t Port() const { return listener.Port(); }
};

inline platform::TcpConnectionPtr Connect(uint16_t port, std::shared_ptr<platform::TlsContext> tls = nullptr) {
  platform::ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.connectTimeoutMs = 5000;
  o.tls = std::move(tls);
  return platform::TcpConnect(o);
}

inline std::string Nul(const std::string& s) { return s + std::string(1, '\0'); }

}  // namespace nettest
