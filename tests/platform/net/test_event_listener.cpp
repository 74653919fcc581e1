// The listener's event mode: a few pool threads serve every connection as its socket becomes
// readable, plain and TLS.
#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <thread>

#include "net_test_util.h"

using namespace platform;
using nettest::Nul;

namespace {

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// An event-mode listener that echoes every whole message, with its events counted.
struct EventEcho {
  TcpListener listener;
  std::atomic<int> disconnects{0};
  std::mutex mu;
  std::vector<std::string> reported;

  EventEcho(std::shared_ptr<TlsContext> tls, int threads, size_t maxMessage = kDefaultMaxMessageSize,
            std::function<bool(const TcpConnectionPtr&)> readable = {}) {
    ListenerEvents ev;
    // Reads as the messenger does: one message, then more only while a whole one is buffered
    // (or TLS holds bytes); what is still in the socket brings the next call.
    ev.onReadable = readable ? std::move(readable) : [](const TcpConnectionPtr& c) {
      while (auto m = c->ReadMessage(0)) {
        if (*m == "boom") throw std::runtime_error("handler failed");
        c->Write(Nul(*m));
        if (!c->MessagePending()) break;
      }
      return false;
    };
    ev.onDisconnect = [this](const TcpConnectionPtr&) { ++disconnects; };
    ev.onException = [this](const TcpConnectionPtr&, const std::exception& e) {
      std::lock_guard lk(mu);
      reported.push_back(e.what());
    };
    listener.SetEvents(ev);
    ListenerOptions opt;
    opt.address = "127.0.0.1";
    opt.tls = std::move(tls);
    opt.maxMessageSize = maxMessage;
    opt.eventThreads = threads;
    listener.Start(opt);
  }
  ~EventEcho() { listener.Stop(); }
  uint16_t Port() const { return listener.Port(); }
};

class EventListenerTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Tls() const { return GetParam(); }
  std::shared_ptr<TlsContext> ServerTls() const { return Tls() ? nettest::MessengerServerTls() : nullptr; }
  std::shared_ptr<TlsContext> ClientTls() const { return Tls() ? TlsContext::MakeClient() : nullptr; }
};

}  // namespace

// Hundreds of connections on four threads: messages split over several writes, several in one
// write, all echoed whole and in order; the pool, not a thread per connection, serves them.
TEST_P(EventListenerTest, FewThreadsServeManyConnections) {
  const size_t before = ThreadCount();
  EventEcho server(ServerTls(), 4);
  constexpr int kClients = 200;
  std::vector<TcpConnectionPtr> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(nettest::Connect(server.Port(), ClientTls()));
  for (int i = 0; i < kClients; ++i) {
    const std::string a = "<a n=\"" + std::to_string(i) + "\"/>";
    const std::string b(3000 + i, 'b');
    const std::string whole = Nul(a) + Nul(b) + Nul("<c/>");
    clients[i]->Write(whole.substr(0, 7));  // a message cut in the middle of its first bytes
    clients[i]->Write(whole.substr(7));
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(clients[i]->ReadMessage(10000), "<a n=\"" + std::to_string(i) + "\"/>");
    EXPECT_EQ(clients[i]->ReadMessage(10000), std::string(3000 + i, 'b'));
    EXPECT_EQ(clients[i]->ReadMessage(10000), "<c/>");
  }
  EXPECT_EQ(server.listener.ConnectionCount(), static_cast<size_t>(kClients));
  // The handshakes' threads have ended: what is left is the pool and the accepting thread.
  EXPECT_TRUE(nettest::WaitUntil([&] { return ThreadCount() <= before + 4 + 1; })) << ThreadCount() - before;

  for (auto& c : clients) c->Close();
  EXPECT_TRUE(nettest::WaitUntil([&] { return server.disconnects == kClients; }));
  EXPECT_EQ(server.listener.ConnectionCount(), 0u);
  std::lock_guard lk(server.mu);
  EXPECT_TRUE(server.reported.empty()) << server.reported.front();  // orderly closes are no errors
}

// Messages larger than a TLS record and than one receive, several in one write: each comes
// back whole although the reader stops as soon as no whole message is buffered.
TEST_P(EventListenerTest, LargeMessagesInOneWriteAllArrive) {
  EventEcho server(ServerTls(), 2, 1024 * 1024);
  auto client = nettest::Connect(server.Port(), ClientTls());
  client->SetMaxMessageSize(1024 * 1024);
  std::string burst;
  std::vector<std::string> sent;
  for (int i = 0; i < 4; ++i) {
    sent.push_back(std::string(100000 + i * 77777, static_cast<char>('a' + i)));
    burst += Nul(sent.back());
  }
  burst += Nul("<tail/>");
  std::thread writer([&] { client->Write(burst); });
  for (const auto& m : sent) EXPECT_EQ(client->ReadMessage(10000), m);
  EXPECT_EQ(client->ReadMessage(10000), "<tail/>");
  writer.join();
}

TEST_P(EventListenerTest, HandlerErrorsAndOversizedMessagesAreReportedAndEndTheConnection) {
  EventEcho server(ServerTls(), 2, 64);
  auto failing = nettest::Connect(server.Port(), ClientTls());
  failing->Write(Nul("boom"));
  EXPECT_THROW(failing->ReadMessage(5000), ConnectionClosed);
  auto oversized = nettest::Connect(server.Port(), ClientTls());
  oversized->Write(std::string(100, 'o'));
  EXPECT_THROW(oversized->ReadMessage(5000), ConnectionClosed);
  // A connection closed from another thread while it waits ends like one the peer closed.
  auto idle = nettest::Connect(server.Port(), ClientTls());
  ASSERT_TRUE(nettest::WaitUntil([&] { return server.disconnects == 2 && server.listener.ConnectionCount() == 1; }));
  for (const auto& c : server.listener.Connections())
    if (c->PeerPort() == idle->LocalPort()) c->Close();
  EXPECT_THROW(idle->ReadMessage(5000), ConnectionClosed);

  ASSERT_TRUE(nettest::WaitUntil([&] { return server.disconnects == 3; }));
  std::lock_guard lk(server.mu);
  std::multiset<std::string> got(server.reported.begin(), server.reported.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"Message exceeds 64 bytes.", "handler failed"}));
}

TEST_P(EventListenerTest, StopEndsIdleAndThrottledConnectionsAndTheirPool) {
  const size_t before = ThreadCount();
  auto server = std::make_unique<EventEcho>(ServerTls(), 3);
  std::vector<TcpConnectionPtr> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(nettest::Connect(server->Port(), ClientTls()));
  ASSERT_TRUE(nettest::WaitUntil([&] { return server->listener.ConnectionCount() == 20; }));
  // One connection's reads are held back by a slow throttle when the stop comes.
  for (const auto& c : server->listener.Connections()) c->SetBandwidth(8 * 1024);
  clients[0]->Write(Nul(std::string(8000, 't')));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_TRUE(server->listener.Stop());
  EXPECT_EQ(server->disconnects, 20);
  EXPECT_EQ(server->listener.ConnectionCount(), 0u);
  for (auto& c : clients) EXPECT_THROW(c->ReadMessage(5000), ConnectionClosed);
  EXPECT_TRUE(nettest::WaitUntil([&] { return ThreadCount() <= before; })) << ThreadCount() - before;
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, EventListenerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// A throttled connection waits for its turn without holding a thread: another connection on
// the same single thread is served meanwhile, and the throttled message arrives whole.
TEST(EventListener, ThrottledReadsHoldNoThread) {
  EventEcho server(nullptr, 1);
  auto slow = nettest::Connect(server.Port());
  ASSERT_TRUE(nettest::WaitUntil([&] { return server.listener.ConnectionCount() == 1; }));
  server.listener.Connections()[0]->SetBandwidth(64 * 1024);  // 8 KB/s
  const std::string big(12000, 's');
  slow->Write(Nul(big));
  auto quick = nettest::Connect(server.Port());
  for (int i = 0; i < 20; ++i) {
    quick->Write(Nul("ping" + std::to_string(i)));
    EXPECT_EQ(quick->ReadMessage(1000), "ping" + std::to_string(i));
  }
  EXPECT_EQ(slow->ReadMessage(10000), big);
}

// A connection that never stops sending shares its thread: its handler hands the thread over
// after each message, and the other connection's requests are answered in between.
TEST(EventListener, ABusyConnectionDoesNotStarveTheOthers) {
  std::atomic<bool> flood{true};
  EventEcho server(nullptr, 1, kDefaultMaxMessageSize, [](const TcpConnectionPtr& c) {
    auto m = c->ReadMessage(0);
    if (!m) return false;
    if (m->rfind("ping", 0) == 0) c->Write(Nul(*m));
    return true;
  });
  auto busy = nettest::Connect(server.Port());
  std::thread flooder([&] {
    const std::string chunk = [] {
      std::string s;
      for (int i = 0; i < 200; ++i) s += Nul("<noise/>");
      return s;
    }();
    try {
      while (flood) busy->Write(chunk);
    } catch (...) {
    }
  });
  auto other = nettest::Connect(server.Port());
  for (int i = 0; i < 20; ++i) {
    other->Write(Nul("ping" + std::to_string(i)));
    EXPECT_EQ(other->ReadMessage(5000), "ping" + std::to_string(i));
  }
  flood = false;
  busy->Close();
  flooder.join();
}
