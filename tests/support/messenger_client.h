// A messenger client for integration tests: the project's own socket code and request
// builders, reading server messages one at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/uHelper.h"
#include "platform/net/net.h"

namespace vyktest {

class MessengerClient {
 public:
  // Connects to 127.0.0.1:port (from LocalAddress when given, such as 127.0.0.2); on the
  // plain port the greeting is read and kept.
  explicit MessengerClient(int port, bool tls = false, bool readGreeting = true, const std::string& localAddress = "");

  const std::string& Greeting() const { return greeting_; }
  platform::TcpConnectionPtr Connection() const { return conn_; }

  void Send(const std::string& wire);
  // The next message text (without NUL), or nothing after the time-out.
  std::optional<std::string> Read(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Reads until a message with this root arrives (others are kept in Skipped()); raises
  // std::runtime_error on time-out.
  std::string ReadUntil(const std::string& root, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Every message that arrives within the time (stops early at `until` root when given).
  std::vector<std::string> ReadAll(std::chrono::milliseconds wait, const std::string& until = "");
  const std::vector<std::string>& Skipped() const { return skipped_; }
  // Sends a ping and returns every text that came before the pong: a connection's requests
  // are handled in order, so this is all that the earlier requests (its own and, before them,
  // other users') queued for it; only when more than MaxOthersBeforeReply of other users'
  // texts wait does the pong go before the rest of them. Presence ("status") is left out when
  // SkipStatus is set.
  // Raises std::runtime_error when no pong comes.
  std::vector<std::string> Drain(bool skipStatus = false);
  // True when the server closed the connection within the time.
  bool WaitClosed(std::chrono::milliseconds wait = std::chrono::seconds(5));

  // Registers through this connection; returns the answer text.
  std::string Register(const std::string& user, const std::string& password,
                       const std::string& department = "_Default");
  // Sends login and reads up to and including the user's own status; returns every message
  // of the login in order. Raises when loginok does not come.
  std::vector<std::string> Login(const std::string& user, const std::string& password,
                                 const std::string& status = "AVAILABLE", const std::string& message = "");

 private:
  platform::TcpConnectionPtr conn_;
  std::string greeting_;
  std::vector<std::string> skipped_;
};

std::string RootOf(const std::string& text);
// The root names of a list of texts.
std::vector<std::string> Roots(const std::vector<std::string>& texts);
std::string AttrOf(const std::string& text, const std::string& name);
std::string ChildOf(const std::string& text, const std::string& name);
// The body of a "message" text (its text/body child).
std::string BodyOf(const std::string& message);
// How often What stands in Text.
size_t CountOf(const std::string& text, const std::string& what);

// Registers and logs in a new user on a fresh connection of the plain messenger port.
MessengerClient RegisterAndLogin(int port, const std::string& user, const std::string& password = "secret");

}  // namespace vyktest
