// Connections a listener's owner has not admitted yet: bounded per peer address and in all,
// and closed when silent, in both the thread and the event mode; admitted ones are neither.
// An address the owner turns away at the accept is never served.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "net_test_util.h"

using namespace platform;
using nettest::Nul;
using nettest::WaitUntil;

namespace {

// Echoes each message; "admit" admits the connection first.
struct PendingServer {
  TcpListener listener;
  std::mutex mu;
  std::map<std::pair<std::string, PendingEnd>, int> ended;  // (address, why) -> count

  PendingServer(bool eventMode, size_t maxPerAddress, int idleMs, size_t maxInAll = 0, std::string refuse = "") {
    ListenerEvents ev;
    ev.onAccept = [refuse](const std::string& address) { return address != refuse; };
    auto handle = [this](const TcpConnectionPtr& c, const std::string& m) {
      if (m == "admit") listener.Admit(c);
      c->Write(Nul(m));
    };
    if (eventMode) {
      ev.onReadable = [handle](const TcpConnectionPtr& c) {
        while (auto m = c->ReadMessage(0)) {
          handle(c, *m);
          if (!c->MessagePending()) break;
        }
        return false;
      };
    } else {
      ev.onExecute = [handle](const TcpConnectionPtr& c) {
        if (auto m = c->ReadMessage(200)) handle(c, *m);
      };
    }
    ev.onPending = [this](const std::string& address, PendingEnd why) {
      std::lock_guard lk(mu);
      ++ended[{address, why}];
    };
    listener.SetEvents(ev);
    ListenerOptions opt;
    opt.address = "127.0.0.1";
    opt.eventThreads = eventMode ? 2 : 0;
    opt.maxPendingPerAddress = maxPerAddress;
    opt.pendingIdleMs = idleMs;
    opt.maxPending = maxInAll;
    listener.Start(opt);
  }
  ~PendingServer() { listener.Stop(); }
  int Ended(const std::string& address, PendingEnd why) {
    std::lock_guard lk(mu);
    return ended[{address, why}];
  }
};

TcpConnectionPtr ConnectFrom(const std::string& local, uint16_t port) {
  ConnectOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.localAddress = local;
  o.connectTimeoutMs = 5000;
  return TcpConnect(o);
}

// The server ended the connection (a read finds the end instead of a message).
bool EndedByServer(const TcpConnectionPtr& c) {
  try {
    c->ReadMessage(10000);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

bool Echoes(const TcpConnectionPtr& c, const std::string& text) {
  c->Write(Nul(text));
  const auto m = c->ReadMessage(10000);
  return m && *m == text;
}

class Pending : public ::testing::TestWithParam<bool> {};

TEST_P(Pending, AddressBoundRefusesExtraUntilOneIsAdmittedOrGone) {
  PendingServer server(GetParam(), 2, 0);
  const uint16_t port = server.listener.Port();
  auto a = ConnectFrom("127.0.0.2", port);
  auto b = ConnectFrom("127.0.0.2", port);
  ASSERT_TRUE(Echoes(a, "a"));
  ASSERT_TRUE(Echoes(b, "b"));
  EXPECT_EQ(server.listener.PendingCount("127.0.0.2"), 2u);

  // A third from that address is closed unserved and reported; another address is not held up.
  auto c = ConnectFrom("127.0.0.2", port);
  EXPECT_TRUE(EndedByServer(c));
  EXPECT_EQ(server.Ended("127.0.0.2", PendingEnd::TooMany), 1);
  auto other = ConnectFrom("127.0.0.3", port);
  EXPECT_TRUE(Echoes(other, "other"));

  // An admitted connection leaves the count: one more fits.
  ASSERT_TRUE(Echoes(a, "admit"));
  EXPECT_EQ(server.listener.PendingCount("127.0.0.2"), 1u);
  auto d = ConnectFrom("127.0.0.2", port);
  EXPECT_TRUE(Echoes(d, "d"));

  // So does one that ends; admitted ones never count again.
  b->Close();
  ASSERT_TRUE(WaitUntil([&] { return server.listener.PendingCount("127.0.0.2") == 1; }));
  auto e = ConnectFrom("127.0.0.2", port);
  EXPECT_TRUE(Echoes(e, "e"));
  EXPECT_TRUE(Echoes(a, "still here"));
  EXPECT_EQ(server.Ended("127.0.0.2", PendingEnd::TooMany), 1);
}

TEST_P(Pending, BoundInAllRefusesExtraFromAnyAddress) {
  PendingServer server(GetParam(), 0, 0, 2);
  const uint16_t port = server.listener.Port();
  auto a = ConnectFrom("127.0.0.2", port);
  auto b = ConnectFrom("127.0.0.3", port);
  ASSERT_TRUE(Echoes(a, "a"));
  ASSERT_TRUE(Echoes(b, "b"));
  EXPECT_TRUE(EndedByServer(ConnectFrom("127.0.0.4", port)));
  EXPECT_EQ(server.Ended("127.0.0.4", PendingEnd::TooMany), 1);
  EXPECT_EQ(server.listener.PendingCount("127.0.0.4"), 0u);
  // Admitted, a connection leaves room for one more.
  ASSERT_TRUE(Echoes(a, "admit"));
  auto c = ConnectFrom("127.0.0.4", port);
  EXPECT_TRUE(Echoes(c, "c"));
  EXPECT_TRUE(Echoes(a, "still here"));
}

TEST_P(Pending, AnAddressTurnedAwayAtTheAcceptIsNeverServed) {
  PendingServer server(GetParam(), 0, 0, 0, "127.0.0.5");
  const uint16_t port = server.listener.Port();
  EXPECT_TRUE(EndedByServer(ConnectFrom("127.0.0.5", port)));
  EXPECT_TRUE(Echoes(ConnectFrom("127.0.0.6", port), "served"));
  EXPECT_EQ(server.Ended("127.0.0.5", PendingEnd::TooMany), 0);
}

TEST_P(Pending, SilentUnadmittedConnectionsAreClosedAdmittedOnesStay) {
  PendingServer server(GetParam(), 0, 300);
  const uint16_t port = server.listener.Port();
  auto admitted = ConnectFrom("127.0.0.2", port);
  ASSERT_TRUE(Echoes(admitted, "admit"));
  auto silent = ConnectFrom("127.0.0.2", port);
  EXPECT_TRUE(EndedByServer(silent));
  // One accepted after the admitted one is closed too: the admitted one is past its idle time.
  auto later = ConnectFrom("127.0.0.2", port);
  EXPECT_TRUE(EndedByServer(later));
  EXPECT_GE(server.Ended("127.0.0.2", PendingEnd::Idle), 2);
  EXPECT_TRUE(Echoes(admitted, "still here"));
  EXPECT_TRUE(WaitUntil([&] { return server.listener.PendingCount("127.0.0.2") == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Modes, Pending, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Event" : "Thread"; });

}  // namespace
