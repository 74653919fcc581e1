// The record layer a server connection runs itself after a TLS 1.3 handshake, against OpenSSL
// as the peer: data both ways, the suites, KeyUpdate, broken streams, orderly ends, and that an
// idle connection holds no buffer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "net_test_util.h"
#include "platform/net/tls13_records.h"

using namespace platform;
using nettest::Nul;

namespace {

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xff);
  return s;
}

// A listening socket whose accepted connections run the server's handshake with the
// messenger's context, each on a thread of its own.
class TlsServer {
 public:
  TlsServer() : context_(nettest::MessengerServerTls()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      throw std::runtime_error("listen");
    port_ = ntohs(sa.sin_port);
  }
  ~TlsServer() { ::close(fd_); }
  uint16_t Port() const { return port_; }
  const std::shared_ptr<TlsContext>& Context() const { return context_; }

  std::future<TcpConnectionPtr> Accept() {
    return std::async(std::launch::async, [this] {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) throw std::runtime_error("accept");
      auto conn = TcpConnection::Adopt(fd);
      conn->StartTls(context_, 10000);
      return conn;
    });
  }

  // A client connection over OpenSSL (TcpConnect) and the server's end of it.
  std::pair<TcpConnectionPtr, TcpConnectionPtr> Connect(std::shared_ptr<TlsContext> client = TlsContext::MakeClient()) {
    auto server = Accept();
    auto conn = nettest::Connect(port_, std::move(client));
    return {conn, server.get()};
  }

 private:
  std::shared_ptr<TlsContext> context_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A bare OpenSSL client that may misbehave: its records go into memory, and the test sends
// what it likes (the handshake's flights as they come). It may also seal records of its own
// with the client's secrets (taken from OpenSSL's key log); the two never mix on one
// connection, since each counts its own sequence.
class RawClient {
 public:
  // BehindFinished: data sent in the same segment as the client's Finished.
  explicit RawClient(uint16_t port, std::string_view behindFinished = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("connect");
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_keylog_callback(ctx_, CaptureTrafficSecrets);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set0_wbio(ssl_, BIO_new(BIO_s_mem()));
    SSL_set_ex_data(ssl_, TlsSecretsSlot(), &secrets_);
    // Reading without blocking during the handshake, so that each flight is sent before the
    // answer is waited for.
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    for (;;) {
      const int r = SSL_connect(ssl_);
      if (r == 1) break;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) throw std::runtime_error("handshake");
      Send(Written());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) throw std::runtime_error("handshake timed out");
    }
    ::fcntl(fd_, F_SETFL, 0);
    std::string last = Written();
    if (!behindFinished.empty()) last += OpenSslRecords(behindFinished);
    Send(last);
    ours_ = Tls13RecordLayer::Make(SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl_)), secrets_.server,
                                   secrets_.serverSize, secrets_.client, secrets_.clientSize);
    if (!ours_) throw std::runtime_error("no secrets");
  }
  ~RawClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }

  // What OpenSSL writes for Text (a KeyUpdate asked for before goes first).
  std::string OpenSslRecords(std::string_view text) {
    if (SSL_write(ssl_, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
      throw std::runtime_error("SSL_write");
    return Written();
  }
  // The client's next write begins with a KeyUpdate (SSL_KEY_UPDATE_REQUESTED or _NOT_REQUESTED).
  void KeyUpdate(int type) { SSL_key_update(ssl_, type); }
  // A record of the client's own making, as a broken peer might send it.
  std::string Sealed(uint8_t type, std::string_view content) {
    std::string record(Tls13RecordLayer::SealedSize(content.size()), '\0');
    ours_->Seal(type, content.data(), content.size(), reinterpret_cast<uint8_t*>(record.data()));
    return record;
  }
  void Send(std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t r = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) throw std::runtime_error("send");
      done += static_cast<size_t>(r);
    }
  }
  void EndSending() { ::shutdown(fd_, SHUT_WR); }
  // What OpenSSL has written and the test has not taken yet.
  std::string Written() {
    BIO* out = SSL_get_wbio(ssl_);
    std::string bytes(BIO_pending(out), '\0');
    if (!bytes.empty()) BIO_read(out, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  std::string Read(size_t size) {
    std::string s(size, '\0');
    for (size_t done = 0; done < size;) {
      const int r = SSL_read(ssl_, s.data() + done, static_cast<int>(size - done));
      if (r <= 0) throw std::runtime_error("SSL_read");
      done += static_cast<size_t>(r);
    }
    return s;
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  TlsTrafficSecrets secrets_;
  std::unique_ptr<Tls13RecordLayer> ours_;
};

}  // namespace

TEST(TlsRecords, EverySizeBothWaysWithEverySuiteAndTls12KeepsOpenSsl) {
  struct Case {
    const char* name;
    const char* suite;  // TLS 1.3 suite the client offers; none: TLS 1.2
    bool own;
  };
  const std::vector<size_t> sizes = {0, 1, 16383, 16384, 16385, 1 << 20};
  TlsServer server;
  for (const Case c : {Case{"AES-128-GCM", "TLS_AES_128_GCM_SHA256", true},
                       Case{"AES-256-GCM", "TLS_AES_256_GCM_SHA384", true},
                       Case{"ChaCha20-Poly1305", "TLS_CHACHA20_POLY1305_SHA256", true},
                       Case{"TLS 1.2", nullptr, false}}) {
    SCOPED_TRACE(c.name);
    auto context = TlsContext::MakeClient();
    if (c.suite)
      SSL_CTX_set_ciphersuites(context->Native(), c.suite);
    else
      SSL_CTX_set_max_proto_version(context->Native(), TLS1_2_VERSION);
    auto [client, conn] = server.Connect(context);
    EXPECT_EQ(conn->OwnsTlsRecords(), c.own);
    EXPECT_FALSE(client->OwnsTlsRecords());
    EXPECT_EQ(conn->TlsVersion(), c.suite ? "TLSv1.3" : "TLSv1.2");
    EXPECT_TRUE(conn->IsTls());
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      for (bool fromServer : {true, false}) {
        const TcpConnectionPtr& writer = fromServer ? conn : client;
        const TcpConnectionPtr& reader = fromServer ? client : conn;
        const std::string text = Pattern(size, fromServer);
        auto written = std::async(std::launch::async, [&] { writer->Write(text); });
        std::string got(size, '\0');
        ASSERT_TRUE(reader->ReadExact(got.data(), size, 10000));
        written.get();
        EXPECT_TRUE(got == text);
      }
    }
    EXPECT_EQ(conn->HeldTlsBytes(), 0u);
  }
}

TEST(TlsRecords, ReadsAndWritesFromSeveralThreadsAtOnce) {
  TlsServer server;
  auto [client, conn] = server.Connect();
  ASSERT_TRUE(conn->OwnsTlsRecords());
  constexpr int kThreads = 4, kEach = 300;
  auto text = [](int t, int i) { return std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(i % 97, 'x'); };
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) conn->Write(Nul(text(t, i)));
    });
  }
  // Meanwhile the server reads what the client sends.
  auto upstream = std::async(std::launch::async, [&] {
    for (int i = 0; i < kEach; ++i) client->Write(Nul(text(9, i)));
  });
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(conn->ReadMessage(10000), text(9, i));
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto m = client->ReadMessage(10000);
    ASSERT_TRUE(m);
    const int t = std::stoi(*m);
    ASSERT_TRUE(t >= 0 && t < kThreads) << *m;
    ASSERT_EQ(*m, text(t, next[t]++));
  }
  for (auto& w : writers) w.join();
  upstream.get();
  EXPECT_EQ(conn->HeldTlsBytes(), 0u);
}

TEST(TlsRecords, WriteSomeIntoAFullSocketKeepsTheOrder) {
  TlsServer server;
  auto [client, conn] = server.Connect();
  ASSERT_TRUE(conn->OwnsTlsRecords());
  const int small = 16384;
  setsockopt(conn->NativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string big = Pattern(1 << 20, 3);
  const std::string tail = Pattern(20000, 4);
  std::future<void> tailWriter;
  std::future<std::string> reader;
  size_t offset = 0;
  std::chrono::steady_clock::time_point retryAt;
  int partials = 0;
  while (!conn->WriteSome(big, offset, retryAt)) {
    if (partials++ == 0) {
      // A record is half out: what the connection holds is its rest only.
      EXPECT_GT(conn->HeldTlsBytes(), 0u);
      EXPECT_LE(conn->HeldTlsBytes(), Tls13RecordLayer::SealedSize(kTlsMaxContent));
      // Another writer waits for the text begun; the client starts reading only now.
      tailWriter = std::async(std::launch::async, [&] { conn->Write(tail); });
      reader = std::async(std::launch::async, [&] {
        std::string all(big.size() + tail.size(), '\0');
        if (!client->ReadExact(all.data(), all.size(), 20000)) all.clear();
        return all;
      });
    }
    // As a sender pool would: back when the socket takes more.
    pollfd p{conn->NativeHandle(), POLLOUT, 0};
    ::poll(&p, 1, 1000);
  }
  ASSERT_GT(partials, 0);
  tailWriter.get();
  EXPECT_TRUE(reader.get() == big + tail);
  EXPECT_EQ(conn->HeldTlsBytes(), 0u);
}

TEST(TlsRecords, KeyUpdatesOfThePeerMidStream) {
  TlsServer server;
  auto pending = server.Accept();
  RawClient client(server.Port());
  auto conn = pending.get();
  ASSERT_TRUE(conn->OwnsTlsRecords());
  // None, one that asks for ours, one that does not, and one that asks again.
  const int updates[] = {-1, SSL_KEY_UPDATE_REQUESTED, SSL_KEY_UPDATE_NOT_REQUESTED, SSL_KEY_UPDATE_REQUESTED};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string up = Pattern(20000 + round, round), down = Pattern(30000 + round, round + 7);
    if (updates[round] >= 0) client.KeyUpdate(updates[round]);
    client.Send(client.OpenSslRecords(up));
    std::string got(up.size(), '\0');
    ASSERT_TRUE(conn->ReadExact(got.data(), got.size(), 10000));
    EXPECT_TRUE(got == up);
    // Our KeyUpdate goes first, under the old key; OpenSSL reads on with the new one.
    auto written = std::async(std::launch::async, [&] { conn->Write(down); });
    EXPECT_TRUE(client.Read(down.size()) == down);
    written.get();
  }
}

TEST(TlsRecords, BrokenStreamsFailTheReadAndEndTheConnection) {
  struct Case {
    const char* name;
    // The bytes after a good record that carries "ok" and a NUL.
    std::function<std::string(RawClient&)> bytes;
  };
  const auto withOpenSsl = [](std::function<std::string(std::string)> spoil) {
    return [spoil](RawClient& c) {
      const std::string good = c.OpenSslRecords(Nul("ok"));
      return good + spoil(c.OpenSslRecords(Nul("more")));
    };
  };
  const auto withOurs = [](uint8_t type, std::string content) {
    return [type, content](RawClient& c) {
      const std::string good = c.Sealed(kTlsApplicationData, Nul("ok"));
      return good + c.Sealed(type, content);
    };
  };
  const Case cases[] = {
      {"flipped byte", withOpenSsl([](std::string r) { r[8] ^= 0x20; return r; })},
      {"flipped tag", withOpenSsl([](std::string r) { r.back() ^= 1; return r; })},
      {"stream ends inside a record", withOpenSsl([](std::string r) { return r.substr(0, r.size() - 3); })},
      {"record over the size limit", withOpenSsl([](std::string) { return std::string("\x17\x03\x03\x41\x01", 5); })},
      {"a plain cipher-change record (CCS)", withOpenSsl([](std::string) { return std::string("\x14\x03\x03\x00\x01\x01", 6); })},
      {"content over 2^14", withOurs(kTlsApplicationData, std::string(16385, 'a'))},
      {"unexpected handshake message", withOurs(kTlsHandshake, std::string("\x04\x00\x00\x01\x00", 5))},
      {"KeyUpdate with an unknown value", withOurs(kTlsHandshake, std::string("\x18\x00\x00\x01\x02", 5))},
      {"two KeyUpdates in one record", withOurs(kTlsHandshake, std::string("\x18\x00\x00\x01\x00\x18\x00\x00\x01\x00", 10))},
      {"fatal alert", withOurs(kTlsAlert, std::string("\x02\x33", 2))},
      {"no content type", withOurs(0, "")},
  };
  TlsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = server.Accept();
    RawClient client(server.Port());
    auto conn = pending.get();
    ASSERT_TRUE(conn->OwnsTlsRecords());
    client.Send(c.bytes(client));
    client.EndSending();
    // What came before the fault is still read; the fault then ends the connection.
    EXPECT_EQ(conn->ReadMessage(10000), "ok");
    try {
      conn->ReadMessage(10000);
      ADD_FAILURE() << "no error";
    } catch (const ConnectionClosed& e) {
      ADD_FAILURE() << "an orderly end: " << e.what();
    } catch (const NetError& e) {
      EXPECT_NE(std::string(e.what()).find("TLS read failed: "), std::string::npos) << e.what();
    }
    EXPECT_FALSE(conn->IsOpen());
    EXPECT_FALSE(conn->PeerEnded());
    EXPECT_FALSE(conn->MessagePending());
    EXPECT_THROW(conn->ReadMessage(0), NetError);
    EXPECT_EQ(conn->HeldTlsBytes(), 0u);
  }
}

TEST(TlsRecords, CloseNotifyFromEitherSideIsAnOrderlyEnd) {
  TlsServer server;
  for (bool serverEnds : {true, false}) {
    SCOPED_TRACE(serverEnds ? "server ends" : "client ends");
    auto [client, conn] = server.Connect();
    ASSERT_TRUE(conn->OwnsTlsRecords());
    const TcpConnectionPtr& ending = serverEnds ? conn : client;
    const TcpConnectionPtr& other = serverEnds ? client : conn;
    ending->Write(Nul("last"));
    EXPECT_TRUE(ending->ShutdownWrite());
    EXPECT_EQ(other->ReadMessage(10000), "last");
    EXPECT_THROW(other->ReadMessage(10000), ConnectionClosed);
    EXPECT_TRUE(other->PeerEnded());
    // Half closed: the other way still carries data, then the other side's end.
    other->Write(Nul("after"));
    EXPECT_EQ(ending->ReadMessage(10000), "after");
    other->Close();
    EXPECT_THROW(ending->ReadMessage(10000), ConnectionClosed);
    EXPECT_TRUE(ending->PeerEnded());
  }
}

TEST(TlsRecords, APartialRecordAndUntakenPlaintextAreHeldOnlyUntilRead) {
  TlsServer server;
  auto pending = server.Accept();
  RawClient client(server.Port());
  auto conn = pending.get();
  ASSERT_TRUE(conn->OwnsTlsRecords());
  EXPECT_EQ(conn->HeldTlsBytes(), 0u);
  const std::string text = Pattern(1000, 5);
  const std::string record = client.OpenSslRecords(text);
  client.Send(record.substr(0, 100));
  char buf[1000];
  // Nothing to give yet; the start of the record is held.
  ASSERT_TRUE(nettest::WaitUntil([&] { return conn->ReadSome(buf, 10, 0) == 0 && conn->HeldTlsBytes() > 0; }));
  EXPECT_FALSE(conn->MessagePending());
  client.Send(record.substr(100));
  ASSERT_EQ(conn->ReadSome(buf, 10, 10000), 10u);
  // The rest of the record's plaintext waits for the next read.
  EXPECT_GT(conn->HeldTlsBytes(), 0u);
  EXPECT_TRUE(conn->MessagePending());
  ASSERT_TRUE(conn->ReadExact(buf + 10, 990, 10000));
  EXPECT_EQ(std::string(buf, sizeof buf), text);
  EXPECT_EQ(conn->HeldTlsBytes(), 0u);
  EXPECT_FALSE(conn->MessagePending());
}

TEST(TlsRecords, DataRightBehindTheClientsFinished) {
  struct Case {
    const char* name;
    bool readAhead;  // lets OpenSSL read past the Finished
    bool own;
  };
  for (const Case c : {Case{"nothing read past the Finished: our records", false, true},
                       Case{"OpenSSL holds bytes: its session stays", true, false}}) {
    SCOPED_TRACE(c.name);
    TlsServer server;
    if (c.readAhead) SSL_CTX_set_read_ahead(server.Context()->Native(), 1);
    auto pending = server.Accept();
    RawClient client(server.Port(), Nul("first"));
    auto conn = pending.get();
    EXPECT_EQ(conn->OwnsTlsRecords(), c.own);
    EXPECT_EQ(conn->ReadMessage(10000), "first");
    conn->Write(Nul("back"));
    EXPECT_EQ(client.Read(5), Nul("back"));
  }
}
