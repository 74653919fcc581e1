// The record layer a server connection runs itself after a TLS 1.3 handshake, against OpenSSL
// as the peer: data both ways, the suites, KeyUpdate, broken streams and the alert each gets,
// records without data, max_fragment_length, orderly ends, when OpenSSL's session stays, that
// an idle connection holds no buffer and that the threads keep no key of a closed one.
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
#include <optional>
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

// Parts in the order given: the elements of a braced list are made in turn, where the operands
// of + may be made in any order (a record sealed out of turn would carry the wrong sequence).
std::string Join(std::initializer_list<std::string> parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

// A listening socket whose accepted connections run the server's handshake with the
// messenger's context, each on a thread of its own.
class TlsServer {
 public:
  // OwnRecords false: a context whose connections keep OpenSSL's session (the gateway's).
  explicit TlsServer(bool ownRecords = true)
      : context_(TlsContext::MakeServer(nettest::ServerFiles("messenger", "k807wovel3"), ownRecords)) {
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
// with the client's secrets (taken from OpenSSL's key log), and open the server's records with
// the server's; OpenSSL's and its own records never mix in one direction of a connection,
// since each counts its own sequence.
class RawClient {
 public:
  // BehindFinished: data sent in the same segment as the client's Finished. MaxFragment: the
  // max_fragment_length asked for (TLSEXT_max_fragment_length_512...), or none.
  explicit RawClient(uint16_t port, std::string_view behindFinished = {}, uint8_t maxFragment = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("connect");
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_keylog_callback(ctx_, CaptureTrafficSecrets);
    if (maxFragment) SSL_CTX_set_tlsext_max_fragment_length(ctx_, maxFragment);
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
  std::string Sealed(uint8_t type, std::initializer_list<uint8_t> content) {
    return Sealed(type, std::string(content.begin(), content.end()));
  }
  // After the client's own KeyUpdate went out (whole or in parts): its next key.
  void UpdateWriteKeys() { ours_->UpdateWriteKeys(); }
  // Count records of one KeyUpdate each (not asking for the server's).
  std::string KeyUpdates(int count) {
    std::string records;
    for (int i = 0; i < count; ++i) {
      records += Sealed(kTlsHandshake, {24, 0, 0, 1, 0});
      UpdateWriteKeys();
    }
    return records;
  }
  std::string EmptyRecords(int count) {
    std::string records;
    for (int i = 0; i < count; ++i) records += Sealed(kTlsApplicationData, "");
    return records;
  }

  struct Record {
    uint8_t type;
    std::string content;
  };
  // The server's next record, opened with the server's secrets (a KeyUpdate of the server's is
  // taken, and returned too); none at the end of the stream.
  std::optional<Record> NextRecord() {
    std::string record(kTlsRecordHeader, '\0');
    if (!ReadRaw(record.data(), kTlsRecordHeader)) return std::nullopt;
    const size_t body = static_cast<size_t>(static_cast<uint8_t>(record[3])) << 8 | static_cast<uint8_t>(record[4]);
    record.resize(kTlsRecordHeader + body);
    if (!ReadRaw(record.data() + kTlsRecordHeader, body)) throw std::runtime_error("the stream ended inside a record");
    Tls13RecordLayer::Opened opened;
    if (TlsFault f = ours_->Open(reinterpret_cast<uint8_t*>(record.data()), record.size(), opened))
      throw std::runtime_error(std::string("the server's record does not open: ") + f.reason);
    Record r{opened.type, std::string(reinterpret_cast<char*>(opened.content), opened.size)};
    if (r.type == kTlsHandshake && r.content.size() == 5 && r.content[0] == 24) ours_->UpdateReadKeys();
    return r;
  }
  // Every record the server sends until it ends its stream.
  std::vector<Record> RecordsToTheEnd() {
    std::vector<Record> all;
    while (auto r = NextRecord()) all.push_back(std::move(*r));
    return all;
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
  // Bytes straight from the socket; false when the stream ends before the first.
  bool ReadRaw(char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) throw std::runtime_error("nothing from the server");
      const ssize_t r = ::recv(fd_, data + done, size - done, 0);
      if (r < 0) throw std::runtime_error("recv");
      if (r == 0) {
        if (done == 0) return false;
        throw std::runtime_error("the stream ended early");
      }
      done += static_cast<size_t>(r);
    }
    return true;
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
    uint8_t maxFragment = 0;  // max_fragment_length the client asks for
  };
  const std::vector<size_t> sizes = {0, 1, 16383, 16384, 16385, 1 << 20};
  TlsServer server;
  for (const Case c : {Case{"AES-128-GCM", "TLS_AES_128_GCM_SHA256", true},
                       Case{"AES-256-GCM", "TLS_AES_256_GCM_SHA384", true},
                       Case{"ChaCha20-Poly1305", "TLS_CHACHA20_POLY1305_SHA256", true},
                       Case{"TLS 1.2", nullptr, false},
                       Case{"max_fragment_length 512", "TLS_AES_128_GCM_SHA256", true, TLSEXT_max_fragment_length_512},
                       Case{"max_fragment_length 4096", "TLS_CHACHA20_POLY1305_SHA256", true,
                            TLSEXT_max_fragment_length_4096}}) {
    SCOPED_TRACE(c.name);
    auto context = TlsContext::MakeClient();
    if (c.suite)
      SSL_CTX_set_ciphersuites(context->Native(), c.suite);
    else
      SSL_CTX_set_max_proto_version(context->Native(), TLS1_2_VERSION);
    // OpenSSL refuses a record over the length it asked for (record_overflow).
    if (c.maxFragment) SSL_CTX_set_tlsext_max_fragment_length(context->Native(), c.maxFragment);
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

TEST(TlsRecords, BrokenStreamsFailTheReadAndGetTheirAlert) {
  constexpr int kNone = -1;
  struct Case {
    const char* name;
    // The bytes after a good record that carries "ok" and a NUL.
    std::function<std::string(RawClient&)> bytes;
    int alert;  // the fatal alert the client gets, or none at all
  };
  const auto withOpenSsl = [](std::function<std::string(std::string)> spoil) {
    return [spoil](RawClient& c) {
      const std::string good = c.OpenSslRecords(Nul("ok"));
      return good + spoil(c.OpenSslRecords(Nul("more")));
    };
  };
  const auto withOurs = [](std::function<std::string(RawClient&)> spoil) {
    return [spoil](RawClient& c) {
      const std::string good = c.Sealed(kTlsApplicationData, Nul("ok"));
      return good + spoil(c);
    };
  };
  const auto record = [withOurs](uint8_t type, std::string content) {
    return withOurs([type, content](RawClient& c) { return c.Sealed(type, content); });
  };
  const Case cases[] = {
      {"flipped byte", withOpenSsl([](std::string r) { r[8] ^= 0x20; return r; }), kTlsBadRecordMac},
      {"flipped tag", withOpenSsl([](std::string r) { r.back() ^= 1; return r; }), kTlsBadRecordMac},
      {"record too short for its tag", withOpenSsl([](std::string) { return std::string("\x17\x03\x03\x00\x03" "abc", 8); }),
       kTlsBadRecordMac},
      {"stream ends inside a record", withOpenSsl([](std::string r) { return r.substr(0, r.size() - 3); }),
       kTlsDecodeError},
      {"record over the size limit", withOpenSsl([](std::string) { return std::string("\x17\x03\x03\x41\x01", 5); }),
       kTlsRecordOverflow},
      {"a plain cipher-change record (CCS)",
       withOpenSsl([](std::string) { return std::string("\x14\x03\x03\x00\x01\x01", 6); }), kTlsUnexpectedMessage},
      {"content over 2^14", record(kTlsApplicationData, std::string(16385, 'a')), kTlsRecordOverflow},
      {"unexpected handshake message", record(kTlsHandshake, std::string("\x04\x00\x00\x01\x00", 5)),
       kTlsUnexpectedMessage},
      {"KeyUpdate with an unknown value", record(kTlsHandshake, std::string("\x18\x00\x00\x01\x02", 5)),
       kTlsIllegalParameter},
      {"KeyUpdate of the wrong length", record(kTlsHandshake, std::string("\x18\x00\x00\x02\x00\x00", 6)),
       kTlsDecodeError},
      {"two KeyUpdates in one record",
       record(kTlsHandshake, std::string("\x18\x00\x00\x01\x00\x18\x00\x00\x01\x00", 10)), kTlsUnexpectedMessage},
      {"an empty handshake record", record(kTlsHandshake, ""), kTlsUnexpectedMessage},
      {"data inside a split KeyUpdate",
       withOurs([](RawClient& c) { return Join({c.Sealed(kTlsHandshake, {24, 0}), c.Sealed(kTlsApplicationData, "x")}); }),
       kTlsUnexpectedMessage},
      {"33 empty records in a row",
       withOurs([](RawClient& c) { return Join({c.EmptyRecords(33), c.Sealed(kTlsApplicationData, "x")}); }),
       kTlsUnexpectedMessage},
      {"33 KeyUpdates in a row",
       withOurs([](RawClient& c) { return Join({c.KeyUpdates(33), c.Sealed(kTlsApplicationData, "x")}); }),
       kTlsUnexpectedMessage},
      {"malformed alert", record(kTlsAlert, std::string("\x02\x28\x00", 3)), kTlsDecodeError},
      {"fatal alert", record(kTlsAlert, std::string("\x02\x33", 2)), kNone},
      {"an error alert sent as a warning", record(kTlsAlert, std::string("\x01\x2a", 2)), kNone},
      {"unknown content type", record(30, "x"), kTlsUnexpectedMessage},
      {"no content type", record(0, ""), kTlsUnexpectedMessage},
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
    EXPECT_THROW(conn->Write(Nul("late")), ConnectionClosed);
    // The client gets the alert that names the fault and nothing else (no close_notify after
    // it); after a fatal alert of its own, nothing at all.
    conn->Close();
    std::string got;
    for (const RawClient::Record& r : client.RecordsToTheEnd()) {
      if (r.type == kTlsAlert && r.content.size() == 2)
        got += "alert " + std::to_string(r.content[0]) + "/" + std::to_string(static_cast<uint8_t>(r.content[1])) + "; ";
      else
        got += "record of type " + std::to_string(r.type) + "; ";
    }
    EXPECT_EQ(got, c.alert == kNone ? "" : "alert 2/" + std::to_string(c.alert) + "; ");
  }
}

TEST(TlsRecords, RecordsWithoutDataWithinTheBoundAndClosureAlertsAreTaken) {
  struct Case {
    const char* name;
    // Records that carry "after" and a NUL, and more without data; a close_notify follows.
    std::function<std::string(RawClient&)> bytes;
    bool keyUpdateAsked;  // the server's next record is its KeyUpdate
  };
  const auto data = [](RawClient& c, std::string_view text) { return c.Sealed(kTlsApplicationData, text); };
  const Case cases[] = {
      {"32 empty records, data, 32 again",
       [&](RawClient& c) {
         return Join({c.EmptyRecords(32), data(c, "af"), c.EmptyRecords(32), data(c, Nul("ter"))});
       },
       false},
      {"32 KeyUpdates in a row", [&](RawClient& c) { return Join({c.KeyUpdates(32), data(c, Nul("after"))}); }, false},
      {"a KeyUpdate split over two records",
       [&](RawClient& c) {
         std::string r = Join({c.Sealed(kTlsHandshake, {24, 0}), c.Sealed(kTlsHandshake, {0, 1, 0})});
         c.UpdateWriteKeys();
         return r + data(c, Nul("after"));
       },
       false},
      {"a KeyUpdate asking for ours, split after its type",
       [&](RawClient& c) {
         std::string r = Join({c.Sealed(kTlsHandshake, {24}), c.Sealed(kTlsHandshake, {0, 0, 1, 1})});
         c.UpdateWriteKeys();
         return r + data(c, Nul("after"));
       },
       true},
      {"user_canceled before the close_notify",
       [&](RawClient& c) { return Join({data(c, Nul("after")), c.Sealed(kTlsAlert, {1, kTlsUserCanceled})}); }, false},
  };
  TlsServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = server.Accept();
    RawClient client(server.Port());
    auto conn = pending.get();
    ASSERT_TRUE(conn->OwnsTlsRecords());
    client.Send(Join({c.bytes(client), client.Sealed(kTlsAlert, {1, kTlsCloseNotify})}));
    EXPECT_EQ(conn->ReadMessage(10000), "after");
    EXPECT_THROW(conn->ReadMessage(10000), ConnectionClosed);
    EXPECT_TRUE(conn->PeerEnded());
    // The server still writes, under the keys the client expects.
    conn->Write(Nul("back"));
    auto r = client.NextRecord();
    ASSERT_TRUE(r);
    if (c.keyUpdateAsked) {
      EXPECT_EQ(r->type, kTlsHandshake);
      EXPECT_EQ(r->content, std::string("\x18\x00\x00\x01\x00", 5));
      r = client.NextRecord();
      ASSERT_TRUE(r);
    }
    EXPECT_EQ(r->type, kTlsApplicationData);
    EXPECT_EQ(r->content, Nul("back"));
  }
}

TEST(TlsRecords, RecordsKeepToTheClientsMaxFragmentLength) {
  TlsServer server;
  auto pending = server.Accept();
  RawClient client(server.Port(), {}, TLSEXT_max_fragment_length_512);
  auto conn = pending.get();
  ASSERT_TRUE(conn->OwnsTlsRecords());
  const std::string text = Pattern(4096 + 100, 9);
  conn->Write(text);
  std::string got;
  while (got.size() < text.size()) {
    auto r = client.NextRecord();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->type, kTlsApplicationData);
    ASSERT_LE(r->content.size(), 512u);
    got += r->content;
  }
  EXPECT_TRUE(got == text);
}

TEST(TlsRecords, TheThreadsKeepNoKeyOfAClosedConnection) {
  TlsServer server;
  auto [client, conn] = server.Connect();
  ASSERT_TRUE(conn->OwnsTlsRecords());
  // This thread seals and opens the server's records.
  conn->Write(Nul("down"));
  client->Write(Nul("up"));
  EXPECT_EQ(conn->ReadMessage(10000), "up");
  EXPECT_EQ(client->ReadMessage(10000), "down");
  EXPECT_EQ(Tls13RecordLayer::KeyedThreadContexts(), 2u);
  conn->Close();
  EXPECT_EQ(Tls13RecordLayer::KeyedThreadContexts(), 0u);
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

TEST(TlsRecords, OurRecordsOnlyWhereOpenSslLeftBothSequencesAtZero) {
  struct Case {
    const char* name;
    bool readAhead;  // lets OpenSSL read past the Finished
    int tickets;     // session tickets OpenSSL sends after the handshake
    bool ownRecords;  // the context lets its connections run their records
    bool own;
  };
  for (const Case c : {Case{"nothing read past the Finished: our records", false, 0, true, true},
                       Case{"OpenSSL holds bytes: its session stays", true, 0, true, false},
                       Case{"a session ticket sealed after the Finished: its session stays", false, 1, true, false},
                       Case{"a context that keeps OpenSSL's session (the gateway's)", false, 0, false, false}}) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.ownRecords);
    if (c.readAhead) SSL_CTX_set_read_ahead(server.Context()->Native(), 1);
    SSL_CTX_set_num_tickets(server.Context()->Native(), c.tickets);
    auto pending = server.Accept();
    RawClient client(server.Port(), Nul("first"));
    auto conn = pending.get();
    EXPECT_EQ(conn->OwnsTlsRecords(), c.own);
    EXPECT_EQ(conn->ReadMessage(10000), "first");
    // OpenSSL on the client reads the ticket, then our record under the sequence after it.
    const std::string big = Pattern(40000, 6);
    conn->Write(Nul("back") + big);
    EXPECT_EQ(client.Read(5), Nul("back"));
    EXPECT_TRUE(client.Read(big.size()) == big);
    client.Send(client.OpenSslRecords(Nul("again")));
    EXPECT_EQ(conn->ReadMessage(10000), "again");
  }
}
