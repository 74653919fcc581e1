// The listener over loopback, plain and TLS.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "net_test_util.h"

using namespace platform;
using nettest::Nul;

namespace {

// Runs each case over a plain and a TLS listener.
class ListenerTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Tls() const { return GetParam(); }
  std::shared_ptr<TlsContext> ServerTls() const { return Tls() ? nettest::MessengerServerTls() : nullptr; }
  std::shared_ptr<TlsContext> ClientTls() const { return Tls() ? TlsContext::MakeClient() : nullptr; }
  // Binds to loopback and leaves the port at its default; tests read the chosen port back with
  // Port().
  void Start(TcpListener& listener, const ListenerEvents& ev) const {
    listener.SetEvents(ev);
    ListenerOptions opt;
    opt.address = "127.0.0.1";
    opt.tls = ServerTls();
    listener.Start(opt);
  }
};

}  // namespace

TEST_P(ListenerTest, EchoesForSeveralClientsAtOnce) {
  nettest::EchoServer server(ServerTls());
  constexpr int kClients = 8, kMessages = 50;
  std::vector<std::thread> clients;
  std::atomic<int> echoed{0};
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      // Each client thread holds its own connection; it leaves scope when the thread ends, and
      // that is what the disconnect count later sees.
      auto conn = nettest::Connect(server.Port(), ClientTls());
      EXPECT_EQ(conn->IsTls(), Tls());
      EXPECT_EQ(conn->PeerIP(), "127.0.0.1");
      for (int i = 0; i < kMessages; ++i) {
        const std::string text = "<message n=\"" + std::to_string(c) + "." + std::to_string(i) + "\"/>";
        conn->Write(Nul(text));
        // Each message waits for its echo before the next one is sent, so replies must come back
        // in order on every connection.
        EXPECT_EQ(conn->ReadMessage(10000), text);
        ++echoed;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(echoed, kClients * kMessages);
  EXPECT_EQ(server.connects, kClients);
  // Disconnects reach the server after the client threads have joined, so they are polled for
  // rather than checked at once.
  EXPECT_TRUE(nettest::WaitUntil([&] { return server.disconnects == kClients; }));
  EXPECT_TRUE(nettest::WaitUntil([&] { return server.listener.ConnectionCount() == 0; }));
  EXPECT_EQ(server.exceptions, 0) << server.LastException();  // orderly closes are not errors
}

// The messenger's shape: the connection's thread reads requests while a second thread writes
// queued texts to the same connection, and the client does the same. On TLS both directions
// share one session object.
TEST_P(ListenerTest, ReadsAndWritesRunAtTheSameTime) {
  constexpr int kTexts = 300;
  std::atomic<int> received{0};
  std::vector<std::thread> senders;
  std::mutex sendersMu;
  TcpListener listener;
  ListenerEvents ev;
  // Each accepted connection gets a thread of its own that writes queued texts while the
  // listener's thread reads from the same connection.
  ev.onConnect = [&](const TcpConnectionPtr& c) {
    std::lock_guard lk(sendersMu);
    senders.emplace_back([c] {
      // Bodies range from 0 to 4999 bytes (i * 37 % 5000), so texts of many sizes interleave with
      // the reads.
      for (int i = 0; i < kTexts; ++i) c->Write(Nul("<queued n=\"" + std::to_string(i) + "\">" + std::string(i * 37 % 5000, 'q') + "</queued>"));
    });
  };
  ev.onExecute = [&](const TcpConnectionPtr& c) {
    if (auto m = c->ReadMessage(1000)) {
      // There is one connection, so its requests arrive in order and the running count is the
      // expected index.
      EXPECT_EQ(*m, "<request n=\"" + std::to_string(received.load()) + "\"/>");
      ++received;
    }
  };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  opt.tls = ServerTls();
  listener.Start(opt);

  auto conn = nettest::Connect(listener.Port(), ClientTls());
  std::thread writer([&] {
    for (int i = 0; i < kTexts; ++i) conn->Write(Nul("<request n=\"" + std::to_string(i) + "\"/>"));
  });
  for (int i = 0; i < kTexts; ++i) {
    auto m = conn->ReadMessage(10000);
    ASSERT_TRUE(m);
    // rfind at position 0 returning 0 is a prefix check on the queued text's opening tag.
    ASSERT_EQ(m->rfind("<queued n=\"" + std::to_string(i) + "\">", 0), 0u);
  }
  writer.join();
  EXPECT_TRUE(nettest::WaitUntil([&] { return received == kTexts; }));
  conn->Close();
  // Senders are joined only after the listener has stopped and the client has closed.
  listener.Stop();
  for (auto& t : senders) t.join();
}

TEST_P(ListenerTest, StopClosesLiveConnectionsAndWaitsForTheirThreads) {
  std::atomic<int> disconnects{0}, blockedReads{0};
  TcpListener listener;
  ListenerEvents ev;
  // This read never times out, so each handler stays busy until the connection is closed under it.
  ev.onExecute = [&](const TcpConnectionPtr& c) {
    ++blockedReads;
    c->ReadMessage(kWaitForever);  // only a close ends this
  };
  ev.onDisconnect = [&](const TcpConnectionPtr&) { ++disconnects; };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  opt.tls = ServerTls();
  listener.Start(opt);
  const uint16_t port = listener.Port();
  ASSERT_TRUE(listener.Active());

  std::vector<TcpConnectionPtr> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(nettest::Connect(port, ClientTls()));
  // Waiting for all five handlers to be inside their reads makes Stop face five blocked
  // connections.
  ASSERT_TRUE(nettest::WaitUntil([&] { return blockedReads == 5; }));
  EXPECT_EQ(listener.ConnectionCount(), 5u);

  EXPECT_TRUE(listener.Stop());
  EXPECT_FALSE(listener.Active());
  // The disconnects are checked right after Stop returns, so Stop has run every handler's
  // disconnect before returning.
  EXPECT_EQ(disconnects, 5);
  EXPECT_EQ(listener.ConnectionCount(), 0u);
  for (auto& c : clients) EXPECT_THROW(c->ReadMessage(5000), ConnectionClosed);
  // After Stop nothing listens on the port, so connecting fails.
  EXPECT_THROW(nettest::Connect(port, ClientTls()), NetError);

  // Started again on the same port (SO_REUSEADDR), it serves as before.
  opt.port = port;
  listener.Start(opt);
  auto again = nettest::Connect(port, ClientTls());
  // The sixth blocked read comes from the connection made after the restart.
  EXPECT_TRUE(nettest::WaitUntil([&] { return blockedReads == 6; }));
  EXPECT_TRUE(listener.Stop());
}

TEST_P(ListenerTest, HandlerExceptionsAreReportedOrderlyClosesAreNot) {
  std::atomic<int> disconnects{0};
  std::mutex mu;
  std::vector<std::string> reported;
  TcpListener listener;
  ListenerEvents ev;
  // Only the text "boom" raises; a timed-out read returns nothing and the handler ends quietly.
  ev.onExecute = [&](const TcpConnectionPtr& c) {
    if (auto m = c->ReadMessage(1000); m && *m == "boom") throw std::runtime_error("handler failed");
  };
  ev.onDisconnect = [&](const TcpConnectionPtr&) { ++disconnects; };
  ev.onException = [&](const TcpConnectionPtr&, const std::exception& e) {
    std::lock_guard lk(mu);
    reported.push_back(e.what());
  };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  opt.tls = ServerTls();
  // A 64-byte cap lets the 100-byte unterminated message exceed the limit before any NUL arrives.
  opt.maxMessageSize = 64;
  listener.Start(opt);

  auto quiet = nettest::Connect(listener.Port(), ClientTls());
  quiet->Close();  // orderly close by the peer
  auto failing = nettest::Connect(listener.Port(), ClientTls());
  failing->Write(Nul("boom"));
  EXPECT_THROW(failing->ReadMessage(5000), ConnectionClosed);  // the listener closed it
  auto oversized = nettest::Connect(listener.Port(), ClientTls());
  oversized->Write(std::string(100, 'o'));
  EXPECT_THROW(oversized->ReadMessage(5000), ConnectionClosed);

  // Three connections end, but only two reports are expected: the peer's orderly close is not
  // reported.
  ASSERT_TRUE(nettest::WaitUntil([&] { return disconnects == 3; }));
  std::lock_guard lk(mu);
  ASSERT_EQ(reported.size(), 2u);
  std::multiset<std::string> got(reported.begin(), reported.end());
  EXPECT_EQ(got.count("handler failed"), 1u);
  EXPECT_EQ(got.count("Message exceeds 64 bytes."), 1u);
}

TEST_P(ListenerTest, RelayCopiesBothWaysUntilOneSideCloses) {
  // Two clients meet on the server, which relays between their two accepted connections.
  std::mutex mu;
  std::vector<TcpConnectionPtr> accepted;
  std::condition_variable cv;
  TcpListener listener;
  ListenerEvents ev;
  // The first arrival waits for the second; the second arrival runs the relay between the two
  // accepted ends in its own handler.
  ev.onConnect = [&](const TcpConnectionPtr& c) {
    std::unique_lock lk(mu);
    accepted.push_back(c);
    cv.notify_all();
    if (accepted.size() == 2) {
      auto a = accepted[0], b = accepted[1];
      // The lock is released before Relay so the long copy does not block the other handler or the
      // test.
      lk.unlock();
      Relay(a, b);
    } else {
      cv.wait(lk, [&] { return accepted.size() == 2; });
      lk.unlock();
      // The first handler stays here until its connection is closed, while the relay copies
      // through it.
      c->WaitClosed(kWaitForever);
    }
  };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  opt.tls = ServerTls();
  listener.Start(opt);

  auto a = nettest::Connect(listener.Port(), ClientTls());
  // Waiting for the first accept makes a's server end accepted[0] before b connects.
  ASSERT_TRUE(nettest::WaitUntil([&] { std::lock_guard lk(mu); return accepted.size() == 1; }));
  auto b = nettest::Connect(listener.Port(), ClientTls());

  std::string binary;
  // The data covers every byte value, NUL included, so the relay must copy raw bytes rather than
  // messages.
  for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>(i * 7));
  // The write runs on its own thread because 200000 bytes can block until b reads them.
  std::thread sendA([&] { a->Write(binary); });
  char buf[65536];
  std::string got;
  while (got.size() < binary.size()) {
    const size_t n = b->ReadSome(buf, sizeof buf, 10000);
    ASSERT_GT(n, 0u);
    got.append(buf, n);
  }
  sendA.join();
  EXPECT_EQ(got, binary);
  // The reply goes the other way, showing the relay copies in both directions.
  b->Write(std::string("back\0", 5));
  char back[5];
  ASSERT_TRUE(a->ReadExact(back, 5, 10000));
  EXPECT_EQ(std::string(back, 5), std::string("back\0", 5));

  a->Close();
  // Closing one client ends the relay, and the other client sees its connection closed.
  EXPECT_THROW(b->ReadSome(buf, sizeof buf, 10000), ConnectionClosed);
  EXPECT_TRUE(nettest::WaitUntil([&] { return listener.ConnectionCount() == 0; }));
}

TEST_P(ListenerTest, ShutdownWriteEndsOneWayAfterEverythingWrittenAndTheOtherGoesOn) {
  // The server reads to the client's end, then answers and ends its own way.
  std::string received;
  std::atomic<bool> peerEnded{false};
  std::atomic<bool> writeAfterEndRaised{false};
  TcpListener listener;
  ListenerEvents ev;
  ev.onConnect = [&](const TcpConnectionPtr& c) {
    char buf[65536];
    try {
      // ReadSome throws ConnectionClosed once the client has shut down its sending side; every
      // chunk read before that is appended.
      for (;;) received.append(buf, c->ReadSome(buf, sizeof buf, 10000));
    } catch (const ConnectionClosed&) {
    }
    // After the peer's end the connection is not closed: the peer has ended but this side may
    // still write.
    peerEnded = c->PeerEnded() && !c->IsClosed();
    c->Write(std::string(300000, 'r'));
    EXPECT_TRUE(c->ShutdownWrite());
    // A second ShutdownWrite still returns true.
    EXPECT_TRUE(c->ShutdownWrite());
    try {
      // Writing after this side has ended its sending direction raises ConnectionClosed.
      c->Write("late");
    } catch (const ConnectionClosed&) {
      writeAfterEndRaised = true;
    }
  };
  Start(listener, ev);

  auto client = nettest::Connect(listener.Port(), ClientTls());
  std::string data;
  for (int i = 0; i < 1000000; ++i) data.push_back(static_cast<char>(i * 13));
  client->Write(data);
  // The client ends only its sending side and keeps reading the server's answer.
  ASSERT_TRUE(client->ShutdownWrite());

  std::string answer;
  char buf[65536];
  // The client reads until the server's own shutdown surfaces as ConnectionClosed.
  EXPECT_THROW(
      for (;;) {
        const size_t n = client->ReadSome(buf, sizeof buf, 10000);
        ASSERT_GT(n, 0u);
        answer.append(buf, n);
      },
      ConnectionClosed);
  EXPECT_TRUE(client->PeerEnded());
  EXPECT_EQ(answer, std::string(300000, 'r'));
  ASSERT_TRUE(nettest::WaitUntil([&] { return listener.ConnectionCount() == 0; }));
  // The server's received text is compared only after the connection count falls to zero.
  EXPECT_EQ(received, data);
  EXPECT_TRUE(peerEnded);
  EXPECT_TRUE(writeAfterEndRaised);
}

TEST_P(ListenerTest, PumpTellsAnOrderlyEndFromABrokenDestination) {
  // Each accepted connection is pumped into a local socket pair's end.
  std::mutex mu;
  std::vector<PumpResult> results;
  auto [sinkIn, sinkOut] = nettest::Pair();
  TcpListener listener;
  ListenerEvents ev;
  // Each accepted connection is pumped into the same sink end, and its result is recorded under
  // the lock.
  ev.onConnect = [&, in = sinkIn](const TcpConnectionPtr& c) {
    const PumpResult r = Pump(c, in);
    std::lock_guard lk(mu);
    results.push_back(r);
  };
  Start(listener, ev);

  auto ending = nettest::Connect(listener.Port(), ClientTls());
  ending->Write(std::string(5000, 'e'));
  // 5000 bytes followed by a close give the pump an orderly end, reported as SourceEnded with all
  // 5000 bytes counted.
  ending->Close();
  char buf[5000];
  ASSERT_TRUE(sinkOut->ReadExact(buf, sizeof buf, 10000));
  ASSERT_TRUE(nettest::WaitUntil([&] { std::lock_guard lk(mu); return results.size() == 1; }));
  EXPECT_EQ(results[0].end, PumpEnd::SourceEnded);
  EXPECT_EQ(results[0].bytes, 5000u);

  sinkOut->Close();
  // Both sink ends are closed, so the next pump has nowhere to write.
  sinkIn->Close();
  auto writer = nettest::Connect(listener.Port(), ClientTls());
  // One byte is enough to make the pump try the closed sink and end with DestinationFailed.
  writer->Write("x");
  ASSERT_TRUE(nettest::WaitUntil([&] { std::lock_guard lk(mu); return results.size() == 2; }));
  EXPECT_EQ(results[1].end, PumpEnd::DestinationFailed);
  listener.Stop();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ListenerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(Listener, StopFromOneOfItsOwnHandlersDoesNotWaitForItself) {
  std::atomic<int> stopResult{-1};
  TcpListener listener;
  ListenerEvents ev;
  // The handler runs on one of the listener's own threads and stops that same listener.
  ev.onConnect = [&](const TcpConnectionPtr&) { stopResult = listener.Stop() ? 1 : 0; };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  opt.stopWaitMs = 60000;  // were it waiting for itself, the test would hang for a minute
  listener.Start(opt);
  auto c = nettest::Connect(listener.Port());
  // The 30-second wait is shorter than the 60-second stop wait, so Stop waiting on its own thread
  // would fail this wait.
  ASSERT_TRUE(nettest::WaitUntil([&] { return stopResult != -1; }, std::chrono::seconds(30)));
  EXPECT_EQ(stopResult, 1);
}

TEST(Listener, LockedListTakesNoNewConnections) {
  TcpListener listener;
  ListenerEvents ev;
  ev.onExecute = [](const TcpConnectionPtr& c) { c->ReadMessage(1000); };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  listener.Start(opt);

  // While the list is locked, an arriving connection is not added; the sleep gives the accept time
  // to happen.
  listener.LockList();
  listener.LockList();  // re-entrant for its holder
  auto c = nettest::Connect(listener.Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(listener.Connections().size(), 0u);
  listener.UnlockList();
  listener.UnlockList();
  // Once both locks are released, the waiting connection is added.
  EXPECT_TRUE(nettest::WaitUntil([&] { return listener.ConnectionCount() == 1; }));
  auto list = listener.Connections();
  ASSERT_EQ(list.size(), 1u);
  // The listed connection's peer port matches the client's local port, so it is that client's
  // connection.
  EXPECT_EQ(list[0]->PeerPort(), c->LocalPort());
  EXPECT_TRUE(listener.Stop());
}

TEST(Listener, BindFailuresAreReported) {
  TcpListener first;
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  first.Start(opt);

  TcpListener second;
  opt.port = first.Port();
  // A second listener on a port already in use fails to start and is left inactive.
  EXPECT_THROW(second.Start(opt), NetError);
  EXPECT_FALSE(second.Active());

  // The port is reset to 0 so that only the address causes the next two failures.
  opt.port = 0;
  opt.address = "not-an-address";
  EXPECT_THROW(second.Start(opt), NetError);
  // 256 is outside the range of an address octet.
  opt.address = "256.1.1.1";
  EXPECT_THROW(second.Start(opt), NetError);
}

TEST(Listener, StartWhileActiveKeepsTheRunningBinding) {
  TcpListener listener;
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  listener.Start(opt);
  const uint16_t port = listener.Port();
  // Starting again while active does not rebind; the port stays the same.
  listener.Start(opt);
  EXPECT_EQ(listener.Port(), port);
}

// Many idle connections: all accepted, all closed by one stop.
TEST(Listener, HundredsOfIdleConnections) {
  std::atomic<int> disconnects{0};
  TcpListener listener;
  ListenerEvents ev;
  ev.onExecute = [](const TcpConnectionPtr& c) { c->ReadMessage(10000); };
  ev.onDisconnect = [&](const TcpConnectionPtr&) { ++disconnects; };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  listener.Start(opt);
  std::vector<TcpConnectionPtr> clients;
  for (int i = 0; i < 500; ++i) clients.push_back(nettest::Connect(listener.Port()));
  ASSERT_TRUE(nettest::WaitUntil([&] { return listener.ConnectionCount() == 500; }));
  // One Stop closes all 500 connections and runs each disconnect handler before returning.
  EXPECT_TRUE(listener.Stop());
  EXPECT_EQ(disconnects, 500);
}
