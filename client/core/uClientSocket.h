// The client's connection to the server's messenger listener: one TdmClientSocket per session,
// created by the main window before the connection thread starts and kept until it has ended.
// Plain first; the switch to the TLS port reconnects on this same object. The TLS side trusts
// the system's roots and every PEM file in the cert/ folder beside the client, and checks that
// the certificate names the configured host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/net.h"

class TdmClientSocket {
 public:
  // CertFolder holds the extra trusted roots (*.pem); empty trusts the system's roots only.
  TdmClientSocket(std::string host, uint16_t port, std::string certFolder);
  ~TdmClientSocket();
  TdmClientSocket(const TdmClientSocket&) = delete;
  TdmClientSocket& operator=(const TdmClientSocket&) = delete;

  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }

  // Connects to Host:Port in plain text. Raises platform::NetError (NetTimeout after TimeoutMs).
  void Connect(int timeoutMs);
  // Drops the current connection and connects to Host:TlsPort with TLS; the handshake shares
  // the time-out. Raises platform::TlsVerifyError when the server's certificate is not trusted.
  void ConnectTls(uint16_t tlsPort, int timeoutMs);
  // Closes the connection; blocked reads and writes end at once. Any thread; after it no
  // Connect succeeds on this object.
  void Disconnect();
  bool Connected() const;
  bool IsSecure() const;

  // The next message up to its NUL, without it; nothing after the time-out (the bytes already
  // received stay for the next read). Raises platform::ConnectionClosed at the end, and
  // platform::MessageTooLarge past the cap (which closes the connection).
  std::optional<std::string> ReadMessage(int timeoutMs);
  void SetMaxMessageSize(size_t bytes);

  // Writes one whole text; texts from several threads never interleave. Raises NetError.
  void Send(std::string_view text);

  // The current connection, for callers that speak a byte stream on it (peer sessions) or
  // need its addresses; null before the first connect.
  platform::TcpConnectionPtr Connection() const { return Current(); }

 private:
  platform::TcpConnectionPtr Current() const;
  void Adopt(platform::TcpConnectionPtr conn);
  std::shared_ptr<platform::TlsContext> ClientContext() const;

  const std::string host_;
  const uint16_t port_;
  const std::string certFolder_;
  size_t maxMessage_ = platform::kDefaultMaxMessageSize;

  mutable std::mutex mu_;  // guards conn_ and maxMessage_
  platform::TcpConnectionPtr conn_;
  std::atomic<bool> disconnected_{false};
  std::mutex sendMu_;  // the one send routine's lock
};
