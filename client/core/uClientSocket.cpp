/*
 * Wraps one replaceable server connection: a plain connect first, then a TLS reconnect on the same
 * object. The live connection sits behind mu_ and is handed out as a shared pointer, so reads and
 * writes run without that lock while another thread may close it. disconnected_ never resets: once
 * set, both connects throw and any connection adopted afterwards is closed at once. Sends take
 * their own lock so two texts never interleave.
 */
#include "uClientSocket.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

TdmClientSocket::TdmClientSocket(std::string host, uint16_t port, std::string certFolder)
    : host_(std::move(host)), port_(port), certFolder_(std::move(certFolder)) {}

TdmClientSocket::~TdmClientSocket() { Disconnect(); }

platform::TcpConnectionPtr TdmClientSocket::Current() const {
  std::lock_guard lk(mu_);
  return conn_;
}

void TdmClientSocket::Adopt(platform::TcpConnectionPtr conn) {
  platform::TcpConnectionPtr old;
  {
    std::lock_guard lk(mu_);
    // The cap is set before the connection becomes visible, so no read runs with a different
    // limit.
    conn->SetMaxMessageSize(maxMessage_);
    old = std::exchange(conn_, conn);
  }
  // The replaced connection is closed after the lock is released.
  if (old) old->Close();
  // A Disconnect() that came while connecting wins.
  if (disconnected_.load()) conn->Close();
}

std::shared_ptr<platform::TlsContext> TdmClientSocket::ClientContext() const {
  platform::TlsClientOptions o;
  o.verifyPeer = true;
  std::error_code ec;
  // Folder errors go into ec and are ignored; a missing or unreadable folder adds no extra CA
  // files.
  if (!certFolder_.empty() && fs::is_directory(certFolder_, ec)) {
    for (const auto& entry : fs::directory_iterator(certFolder_, ec))
      if (entry.is_regular_file(ec) && entry.path().extension() == ".pem")
        o.extraCaFiles.push_back(entry.path().string());
    // Sorting keeps the load order of the files independent of directory listing order.
    std::sort(o.extraCaFiles.begin(), o.extraCaFiles.end());
  }
  return platform::TlsContext::MakeClient(o);
}

void TdmClientSocket::Connect(int timeoutMs) {
  if (disconnected_.load()) throw platform::ConnectionClosed("Disconnected.");
  platform::ConnectOptions o;
  o.host = host_;
  o.port = port_;
  o.connectTimeoutMs = timeoutMs;
  Adopt(platform::TcpConnect(o));
  // This second check catches a Disconnect that came during the blocking connect; Adopt has
  // already closed that connection.
  if (disconnected_.load()) throw platform::ConnectionClosed("Disconnected.");
}

void TdmClientSocket::ConnectTls(uint16_t tlsPort, int timeoutMs) {
  if (auto old = Current()) old->Close();
  if (disconnected_.load()) throw platform::ConnectionClosed("Disconnected.");
  const auto context = ClientContext();
  const auto start = std::chrono::steady_clock::now();
  platform::ConnectOptions o;
  o.host = host_;
  o.port = tlsPort;
  o.connectTimeoutMs = timeoutMs;
  auto conn = platform::TcpConnect(o);
  // Adopted before the handshake, so that Disconnect() can break it off.
  Adopt(conn);
  // Example: timeout 10000 with 9500 ms spent gives the handshake 500 ms; with 10200 spent it gets
  // 1, never zero or negative.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  conn->StartTls(context, std::max<int>(1, timeoutMs - static_cast<int>(spent.count())), host_);
}

void TdmClientSocket::Disconnect() {
  disconnected_.store(true);
  if (auto c = Current()) c->Close();
}

bool TdmClientSocket::Connected() const {
  const auto c = Current();
  return c && c->Connected();
}

bool TdmClientSocket::IsSecure() const {
  const auto c = Current();
  return c && c->IsTls();
}

std::optional<std::string> TdmClientSocket::ReadMessage(int timeoutMs) {
  const auto c = Current();
  // Before any connection has been adopted this raises ConnectionClosed.
  if (!c) throw platform::ConnectionClosed("Not connected.");
  return c->ReadMessage(timeoutMs);
}

void TdmClientSocket::SetMaxMessageSize(size_t bytes) {
  std::lock_guard lk(mu_);
  maxMessage_ = bytes;
  // The cap is stored for connections adopted later and also applied to the live one.
  if (conn_) conn_->SetMaxMessageSize(bytes);
}

void TdmClientSocket::Send(std::string_view text) {
  // Disconnect never takes sendMu_, and mu_ is held only inside Current, so a write blocked on a
  // slow peer can still be cut off by closing the connection.
  std::lock_guard lk(sendMu_);
  const auto c = Current();
  if (!c) throw platform::ConnectionClosed("Not connected.");
  c->Write(text);
}
