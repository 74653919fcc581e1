#include "messenger_client.h"

#include <stdexcept>

#include "client/core/uXML.h"

namespace vyktest {

// Each helper parses the text again; nothing is cached.
std::string RootOf(const std::string& text) { return TXMLMessage(text).RootName(); }
std::vector<std::string> Roots(const std::vector<std::string>& texts) {
  std::vector<std::string> roots;
  for (const auto& t : texts) roots.push_back(RootOf(t));
  return roots;
}

std::string AttrOf(const std::string& text, const std::string& name) { return TXMLMessage(text).Attribute(name); }
std::string ChildOf(const std::string& text, const std::string& name) { return TXMLMessage(text).ChildValue(name); }
std::string BodyOf(const std::string& message) {
  return TXMLMessage(message).Root().Child("text").Child("body").Text();
}
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The connect time-out is 15 s and the maximum message size 64 MiB.
MessengerClient::MessengerClient(int port, bool tls, bool readGreeting, const std::string& localAddress) {
  platform::ConnectOptions o;
  o.host = "127.0.0.1";
  o.localAddress = localAddress;
  o.port = static_cast<uint16_t>(port);
  o.connectTimeoutMs = 15000;
  o.maxMessageSize = 64 * 1024 * 1024;
  if (tls) o.tls = platform::TlsContext::MakeClient({});
  conn_ = platform::TcpConnect(o);
  // On a TLS connection the greeting is never read, even when readGreeting is true.
  if (readGreeting && !tls) {
    auto g = Read();
    if (!g) throw std::runtime_error("no greeting");
    greeting_ = *g;
  }
}

void MessengerClient::Send(const std::string& wire) { conn_->Write(wire); }

// A closed connection returns nothing, the same as a time-out; other network errors propagate.
std::optional<std::string> MessengerClient::Read(std::chrono::milliseconds wait) {
  try {
    return conn_->ReadMessage(static_cast<int>(wait.count()));
  } catch (const platform::ConnectionClosed&) {
    return std::nullopt;
  }
}

std::string MessengerClient::ReadUntil(const std::string& root, std::chrono::milliseconds wait) {
  // There is one deadline for the whole loop, and each Read waits only the time left, so a stream
  // of unrelated messages cannot stretch it.
  const auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto m = Read(left);
    if (!m) break;
    if (RootOf(*m) == root) return *m;
    // Messages are added to skipped_ across calls and never cleared.
    skipped_.push_back(*m);
  }
  throw std::runtime_error("no " + root + " message arrived");
}

std::vector<std::string> MessengerClient::ReadAll(std::chrono::milliseconds wait, const std::string& until) {
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto m = Read(left);
    if (!m) break;
    out.push_back(*m);
    // The message with the until root is included as the last element.
    if (!until.empty() && RootOf(*m) == until) break;
  }
  return out;
}

std::vector<std::string> MessengerClient::Drain(bool skipStatus) {
  // Depends on the server answering requests in order, so the pong comes after everything already
  // queued for this connection.
  Send(MakeXMLElement("ping", ""));
  std::vector<std::string> out;
  while (true) {
    // The 20 s limit applies to each message, not to the whole drain.
    auto m = Read(std::chrono::seconds(20));
    if (!m) throw std::runtime_error("no pong");
    const std::string root = RootOf(*m);
    if (root == "pong") return out;
    if (!skipStatus || root != "status") out.push_back(*m);
  }
}

// Reads every 50 ms until the deadline and discards any message that arrives. A close and any
// other network error both count as closed.
bool MessengerClient::WaitClosed(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    try {
      conn_->ReadMessage(50);
    } catch (const platform::ConnectionClosed&) {
      return true;
    } catch (const platform::NetError&) {
      return true;
    }
  }
  return false;
}

std::string MessengerClient::Register(const std::string& user, const std::string& password,
                                      const std::string& department) {
  Send(Build(TRegisterRequest{department, user, password, "First " + user, "Last", "Tester", user + "@example.org"}));
  // Only the first message is returned, whatever its root; a time-out throws.
  auto answer = Read();
  if (!answer) throw std::runtime_error("no answer to register");
  return *answer;
}

std::vector<std::string> MessengerClient::Login(const std::string& user, const std::string& password,
                                                const std::string& status, const std::string& message) {
  Send(Build(TLoginRequest{user, password, status, message}));
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    auto m = Read(std::chrono::seconds(10));
    if (!m) break;
    out.push_back(*m);
    const std::string root = RootOf(*m);
    if (root == "loginfailed") throw std::runtime_error("login failed for " + user);
    // The login counts as done when a status message carries the same username attribute as the
    // first message received. The whole loop is limited to 20 s.
    if (root == "status" && AttrOf(*m, "username") == AttrOf(out.front(), "username")) return out;
  }
  throw std::runtime_error("login of " + user + " did not complete");
}

MessengerClient RegisterAndLogin(int port, const std::string& user, const std::string& password) {
  {
    MessengerClient reg(port);
    const std::string answer = reg.Register(user, password);
    if (RootOf(answer) != "registerok") throw std::runtime_error("register failed: " + answer);
  }
  MessengerClient c(port);
  // The messages Login returns are discarded; a failure throws out of here.
  c.Login(user, password);
  return c;
}

}  // namespace vyktest
