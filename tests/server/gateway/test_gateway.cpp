// The gateway through the real server: two raw peers paired by session id on the plain and the
// TLS port, bytes relayed both ways, partners that never come, refused and oversized requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gateway_peer.h"
#include "server_fixture.h"

namespace {

using namespace std::chrono_literals;
using gwpeer::Answer;
using gwpeer::Connect;
using gwpeer::EndsWithoutData;

// The partner wait, shortened for the tests; still long enough that a loaded machine does not
// let it pass between two steps that must both fall within it (a joiner's wait running out
// before its creator's request is read turns that creator's "FAIL" into "WAIT").
constexpr int kWaitMs = 6000;

// One server for the whole program, shared by both suites.
class GatewayServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder = std::make_unique<vyktest::TempProgramFolder>();
    server = std::make_unique<vyktest::ServerProcess>(*folder);
    server->Env["VYK_GATEWAY_WAIT_MS"] = std::to_string(kWaitMs);
    server->Start();
    ASSERT_TRUE(server->WaitForLog("INFO Gateway Server started.")) << folder->TodayLog();
    ASSERT_TRUE(server->WaitForLog("INFO Secure Gateway Server started.")) << folder->TodayLog();
  }
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    folder.reset();
  }
  std::unique_ptr<vyktest::TempProgramFolder> folder;
  std::unique_ptr<vyktest::ServerProcess> server;
};
auto* const gEnv =
    static_cast<GatewayServerEnvironment*>(::testing::AddGlobalTestEnvironment(new GatewayServerEnvironment));

class Gateway : public ::testing::Test {
 protected:
  static uint16_t Port(bool tls) { return static_cast<uint16_t>(gEnv->folder->Port(tls ? "gateway_ssl" : "gateway")); }
  static platform::TcpConnectionPtr Peer(bool tls = false) { return Connect(Port(tls), tls); }
  // Every test uses ids of its own, so that no two tests meet on the gateway.
  static std::string NewId() {
    static std::atomic<int> next{300000000};
    return std::to_string(++next);
  }
  static gwpeer::Pair MakePair(const std::string& id, bool creatorTls = false, bool joinerTls = false) {
    return gwpeer::MakePair(Port(creatorTls), creatorTls, Port(joinerTls), joinerTls, id);
  }
  // True once a creator under this id is told to wait, that is once no record holds the id.
  static bool IdIsFree(const std::string& id) {
    return vyktest::WaitUntil(
        [&] {
          auto c = Peer();
          gwpeer::Create(c, id);
          return Answer(c) == "WAIT";
        },
        std::chrono::milliseconds(3 * kWaitMs));
  }
  static std::string Log() { return gEnv->folder->TodayLog(); }
};

// ---- Relaying ----

struct RelayCase {
  const char* name;
  size_t size;
  bool creatorTls, joinerTls;
  bool creatorCloses;  // which side ends the session afterwards
};

class GatewayRelay : public Gateway, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(GatewayRelay, BytesArriveIntactBothWaysAtOnceAndEitherCloseEndsBoth) {
  const RelayCase& c = GetParam();
  const std::string id = NewId();
  const gwpeer::Pair p = MakePair(id, c.creatorTls, c.joinerTls);

  const std::string toJoiner = gwpeer::RandomBytes(c.size, 11);
  const std::string toCreator = gwpeer::RandomBytes(c.size, 22);
  const gwpeer::Exchanged r = gwpeer::ExchangeBothWays(p.creator, p.joiner, toJoiner, toCreator);
  ASSERT_EQ(r.atB.size(), c.size);
  ASSERT_EQ(r.atA.size(), c.size);
  EXPECT_EQ(gwpeer::Sha256(r.atB), gwpeer::Sha256(toJoiner));
  EXPECT_EQ(gwpeer::Sha256(r.atA), gwpeer::Sha256(toCreator));

  // One side leaves: the other is told the end, with nothing more sent, and the record goes
  // (within the partner wait, as this side keeps its connection).
  (c.creatorCloses ? p.creator : p.joiner)->Close();
  EXPECT_TRUE(EndsWithoutData(c.creatorCloses ? p.joiner : p.creator));
  EXPECT_TRUE(IdIsFree(id));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GatewayRelay,
    ::testing::Values(RelayCase{"PlainNothing", 0, false, false, true}, RelayCase{"PlainOneByte", 1, false, false, false},
                      RelayCase{"Plain20MiB", 20u << 20, false, false, true},
                      RelayCase{"TlsNothing", 0, true, true, false}, RelayCase{"TlsOneByte", 1, true, true, true},
                      RelayCase{"Tls20MiB", 20u << 20, true, true, false},
                      // The two listeners share one session list: a plain creator meets a TLS joiner.
                      RelayCase{"PlainCreatorTlsJoiner1MiB", 1u << 20, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One side ending ----

// Reads until the stream ends. Ended tells whether the end was seen (not a long silence).
std::string ReceiveToEnd(const platform::TcpConnectionPtr& c, bool& ended, int timeoutMs = 30000) {
  std::string out;
  std::string buf(256 * 1024, '\0');
  ended = false;
  try {
    for (;;) {
      const size_t n = c->ReadSome(buf.data(), buf.size(), timeoutMs);
      if (n == 0) return out;
      out.append(buf.data(), n);
    }
  } catch (const platform::ConnectionClosed&) {
    ended = true;
  } catch (const platform::NetError&) {
  }
  return out;
}

struct EndCase {
  const char* name;
  bool tls;
  bool creatorEnds;
};

class GatewayEnd : public Gateway, public ::testing::WithParamInterface<EndCase> {
 protected:
  // A fresh pair, its side that ends first and the other.
  struct Sides {
    std::string id;
    gwpeer::Pair pair;
    platform::TcpConnectionPtr sender, receiver;
  };
  Sides MakeSides() {
    Sides s;
    s.id = NewId();
    s.pair = MakePair(s.id, GetParam().tls, GetParam().tls);
    s.sender = GetParam().creatorEnds ? s.pair.creator : s.pair.joiner;
    s.receiver = GetParam().creatorEnds ? s.pair.joiner : s.pair.creator;
    return s;
  }
  static void ExpectWhole(const std::string& got, bool ended, const std::string& sent) {
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_EQ(gwpeer::Sha256(got), gwpeer::Sha256(sent));
    EXPECT_TRUE(ended) << "the end of the stream was not seen";
  }
};

// The sender writes a few MiB and closes at once: the partner gets every byte, then the end.
// (Bytes sent toward a client after it closed make its own kernel reset the connection and drop
// what it has not sent yet; that is the closing client's affair, so the partner stays quiet here.)
TEST_P(GatewayEnd, SenderClosingAtOnceLosesNothing) {
  const auto [id, pair, sender, receiver] = MakeSides();

  const std::string data = gwpeer::RandomBytes(3u << 20, 33);
  sender->Write(data);
  sender->Close();

  bool ended = false;
  const std::string got = ReceiveToEnd(receiver, ended);
  ExpectWhole(got, ended, data);
  receiver->Close();
  EXPECT_TRUE(IdIsFree(id));
}

// The sender only ends its own stream while the receiver is answering: the receiver gets
// every byte and the end, and its answer still reaches the sender whole until it closes too.
TEST_P(GatewayEnd, HalfCloseDeliversEverythingAndTheOtherWayGoesOn) {
  const auto [id, pair, sender, receiver] = MakeSides();

  const std::string data = gwpeer::RandomBytes(3u << 20, 44);
  // Part of the answer goes while the data comes, the rest after its end.
  const std::string answer = gwpeer::RandomBytes(3u << 20, 55);
  const size_t during = 2u << 20;
  std::thread answering([&] {
    try {
      receiver->Write(std::string_view(answer).substr(0, during));
    } catch (const platform::NetError&) {
    }
  });
  std::string back;
  bool backEnded = false;
  std::thread sending([&] {
    try {
      sender->Write(data);
      sender->ShutdownWrite();
    } catch (const platform::NetError&) {
    }
    back = ReceiveToEnd(sender, backEnded);
  });

  bool ended = false;
  const std::string got = ReceiveToEnd(receiver, ended);
  answering.join();
  ExpectWhole(got, ended, data);

  try {
    receiver->Write(std::string_view(answer).substr(during));
  } catch (const platform::NetError&) {
  }
  receiver->Close();
  sending.join();
  ExpectWhole(back, backEnded, answer);
  EXPECT_TRUE(IdIsFree(id));
}

// A partner that never ends its own way is not waited for without end: after the partner
// wait both connections are closed and the record goes.
TEST_P(GatewayEnd, PartnerThatNeverEndsIsClosedAfterTheWait) {
  const auto [id, pair, sender, receiver] = MakeSides();

  sender->Write("last words");
  ASSERT_TRUE(sender->ShutdownWrite());
  bool ended = false;
  EXPECT_EQ(ReceiveToEnd(receiver, ended), "last words");
  EXPECT_TRUE(ended);
  // The receiver stays silent and open; the gateway gives up on it.
  EXPECT_TRUE(EndsWithoutData(sender, 4 * kWaitMs));
  EXPECT_TRUE(IdIsFree(id));
}

INSTANTIATE_TEST_SUITE_P(Sides, GatewayEnd,
                         ::testing::Values(EndCase{"PlainCreatorEnds", false, true},
                                           EndCase{"PlainJoinerEnds", false, false},
                                           EndCase{"TlsCreatorEnds", true, true},
                                           EndCase{"TlsJoinerEnds", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Waiting for a partner ----

TEST_F(Gateway, PartnerThatNeverComesGivesFailAfterTheWaitAndTheConnectionMayTryAgain) {
  // Two ids one character apart never pair: both sides wait in vain.
  const std::string id = NewId();
  std::string other = id;
  other.back() = other.back() == '9' ? '8' : static_cast<char>(other.back() + 1);

  auto creator = Peer();
  auto joiner = Peer(true);
  gwpeer::Create(creator, id);
  gwpeer::Join(joiner, other);
  EXPECT_EQ(Answer(creator), "WAIT");
  EXPECT_EQ(Answer(joiner), "WAIT");
  // Nothing before the wait has passed ...
  EXPECT_EQ(Answer(creator, kWaitMs / 2), "<timeout>");
  // ... then "FAIL", and both connections stay open.
  EXPECT_EQ(Answer(creator), "FAIL");
  EXPECT_EQ(Answer(joiner), "FAIL");

  // The failed joiner left no record: a later creator under its id waits afresh.
  EXPECT_TRUE(IdIsFree(other));

  // A second request on each failed connection is handled like the first, and they pair.
  gwpeer::Create(creator, other);
  EXPECT_EQ(Answer(creator), "WAIT");
  gwpeer::Join(joiner, other);
  EXPECT_EQ(Answer(joiner), "WAIT");
  EXPECT_EQ(Answer(joiner), "OK");
  EXPECT_EQ(Answer(creator), "OK");
  const auto r = gwpeer::ExchangeBothWays(creator, joiner, "x", "y");
  EXPECT_EQ(r.atB, "x");
  EXPECT_EQ(r.atA, "y");
}

TEST_F(Gateway, CreatorArrivingAfterItsJoinerIsRefused) {
  const std::string id = NewId();
  auto joiner = Peer();
  gwpeer::Join(joiner, id);
  ASSERT_EQ(Answer(joiner), "WAIT");

  auto creator = Peer();
  gwpeer::Create(creator, id);
  EXPECT_EQ(Answer(creator), "FAIL");
  EXPECT_TRUE(EndsWithoutData(creator));
  EXPECT_EQ(Answer(joiner), "FAIL");
}

TEST_F(Gateway, OnlyOneOfTwoWaitingCreatorsAttachesAndNoneTakesOverAPair) {
  const std::string id = NewId();
  auto first = Peer();
  auto second = Peer(true);
  gwpeer::Create(first, id);
  gwpeer::Create(second, id);
  ASSERT_EQ(Answer(first), "WAIT");
  ASSERT_EQ(Answer(second), "WAIT");

  auto joiner = Peer();
  gwpeer::Join(joiner, id);
  ASSERT_EQ(Answer(joiner), "WAIT");
  ASSERT_EQ(Answer(joiner), "OK");

  // One creator is told "OK", the other waits out its time and is told "FAIL".
  std::string a, b;
  std::thread ta([&] { a = Answer(first); });
  b = Answer(second);
  ta.join();
  ASSERT_TRUE((a == "OK" && b == "FAIL") || (a == "FAIL" && b == "OK")) << a << " / " << b;
  auto& paired = a == "OK" ? first : second;

  // A third creator finds the id in use and is refused.
  auto third = Peer();
  gwpeer::Create(third, id);
  EXPECT_EQ(Answer(third), "FAIL");
  EXPECT_TRUE(EndsWithoutData(third));

  // The pair is untouched by all this.
  const auto r = gwpeer::ExchangeBothWays(paired, joiner, "to joiner", "to creator");
  EXPECT_EQ(r.atB, "to joiner");
  EXPECT_EQ(r.atA, "to creator");
}

TEST_F(Gateway, CreatorWhoseClientLeftWhileWaitingDoesNotTakeTheJoiner) {
  const std::string id = NewId();
  auto gone = Peer();
  gwpeer::Create(gone, id);
  ASSERT_EQ(Answer(gone), "WAIT");
  gone->Close();

  auto creator = Peer(true);
  gwpeer::Create(creator, id);
  ASSERT_EQ(Answer(creator), "WAIT");
  auto joiner = Peer();
  gwpeer::Join(joiner, id);
  ASSERT_EQ(Answer(joiner), "WAIT");
  ASSERT_EQ(Answer(joiner), "OK");
  ASSERT_EQ(Answer(creator), "OK");
  const auto r = gwpeer::ExchangeBothWays(creator, joiner, "1", "2");
  EXPECT_EQ(r.atB, "1");
  EXPECT_EQ(r.atA, "2");
}

// ---- Refused and broken requests ----

TEST_F(Gateway, RequestsThatCanNeverPairAreRefusedWithoutWait) {
  using namespace std::string_literals;
  const struct {
    const char* why;
    std::string wire;
  } cases[] = {
      {"id of eight", "<createGateway sessionid=\"12345678\"/>\0"s},
      {"id of ten", "<joinGateway sessionid=\"1234567890\"/>\0"s},
      {"letter in id", "<joinGateway sessionid=\"12345678a\"/>\0"s},
      {"nine characters, not digits", "<createGateway sessionid=\"abcdefghi\"/>\0"s},
      {"empty id", "<createGateway sessionid=\"\"/>\0"s},
      {"no id", "<joinGateway/>\0"s},
      {"root in lower case", "<creategateway sessionid=\"123456789\"/>\0"s},
      {"other root", "<login sessionid=\"123456789\"/>\0"s},
  };
  for (const auto& c : cases) {
    for (bool tls : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (tls ? " (TLS)" : " (plain)"));
      auto peer = Peer(tls);
      peer->Write(c.wire);
      EXPECT_EQ(Answer(peer), "FAIL");
      EXPECT_TRUE(EndsWithoutData(peer));
    }
  }
}

TEST_F(Gateway, OversizedOrMalformedHandshakeClosesTheConnection) {
  // Past the request cap, without its NUL: closed unanswered.
  auto big = Peer();
  try {
    big->Write(std::string(64 * 1024, 'a'));
  } catch (const platform::NetError&) {
    // The server may have closed before taking it all.
  }
  EXPECT_TRUE(EndsWithoutData(big));

  auto garbage = Peer(true);
  garbage->Write(std::string("this is not XML\0", 16));
  EXPECT_TRUE(EndsWithoutData(garbage));

  EXPECT_TRUE(vyktest::WaitUntil([] { return Log().find("ERR Gateway Server - ") != std::string::npos; }, 5s)) << Log();
  EXPECT_TRUE(vyktest::WaitUntil([] { return Log().find("ERR Secure Gateway Server - ") != std::string::npos; }, 5s))
      << Log();

  // The gateway goes on serving.
  const auto p = MakePair(NewId());
  const auto r = gwpeer::ExchangeBothWays(p.creator, p.joiner, "a", "b");
  EXPECT_EQ(r.atB, "a");
  EXPECT_EQ(r.atA, "b");
}

}  // namespace
