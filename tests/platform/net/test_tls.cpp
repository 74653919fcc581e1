// TLS contexts, the listeners' certificate files and their passwords, protocol versions.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "net_test_util.h"
#include "tests/support/tls_probe.h"

using namespace platform;
using nettest::Nul;

// Each listener's key file opens only with that listener's own password; another listener's
// password or an empty one makes MakeServer throw NetError.
TEST(Tls, EachListenersKeyOpensWithItsPasswordOnly) {
  struct Case {
    const char* listener;
    const char* password;
  };
  for (const Case c : {Case{"messenger", "k807wovel3"}, Case{"gateway", "k807wovel4"}, Case{"webadmin", "k807wovel2"}}) {
    SCOPED_TRACE(c.listener);
    EXPECT_NO_THROW(TlsContext::MakeServer(nettest::ServerFiles(c.listener, c.password)));
    EXPECT_THROW(TlsContext::MakeServer(nettest::ServerFiles(c.listener, "k807wovel0")), NetError);
    EXPECT_THROW(TlsContext::MakeServer(nettest::ServerFiles(c.listener, "")), NetError);
  }
}

TEST(Tls, MissingOrMismatchedFilesAreReported) {
  auto files = nettest::ServerFiles("messenger", "k807wovel3");
  auto missing = files;
  missing.certFile = nettest::CertDir("messenger") + "nothing.crt";
  // A missing certificate file is reported with its name in the error text.
  try {
    TlsContext::MakeServer(missing);
    FAIL() << "no error";
  } catch (const NetError& e) {
    EXPECT_NE(std::string(e.what()).find("nothing.crt"), std::string::npos) << e.what();
  }
  auto noRoot = files;
  noRoot.rootFile = nettest::CertDir("messenger") + "nothing.pem";
  EXPECT_THROW(TlsContext::MakeServer(noRoot), NetError);
  // The gateway's key with the messenger's certificate.
  auto mismatched = nettest::ServerFiles("gateway", "k807wovel4");
  mismatched.certFile = files.certFile;
  EXPECT_THROW(TlsContext::MakeServer(mismatched), NetError);
}

TEST(Tls, ContextsRefuseVersionsBelowTls12) {
  // Both server and client contexts set TLS 1.2 as their lowest version, read straight from the
  // native SSL_CTX.
  EXPECT_EQ(SSL_CTX_get_min_proto_version(nettest::MessengerServerTls()->Native()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(TlsContext::MakeClient()->Native()), TLS1_2_VERSION);
}

namespace {

// A bare OpenSSL client limited to MaxVersion, with every cipher allowed, so that only the
// server's own settings can refuse it.
bool HandshakeWithMaxVersion(uint16_t port, int maxVersion) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Security level 0 and every cipher, from TLS 1.0 up to MaxVersion, so that only the server's
  // own settings can make the handshake fail.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  return vyktest::TlsHandshakeSucceeds(port, ctx);
}

}  // namespace

TEST(Tls, Tls11ClientIsRefusedTls12Accepted) {
  nettest::EchoServer server(nettest::MessengerServerTls());
  // TLS 1.1 and TLS 1.0 are refused; TLS 1.2 completes.
  EXPECT_FALSE(HandshakeWithMaxVersion(server.Port(), TLS1_1_VERSION));
  EXPECT_FALSE(HandshakeWithMaxVersion(server.Port(), TLS1_VERSION));
  EXPECT_TRUE(HandshakeWithMaxVersion(server.Port(), TLS1_2_VERSION));
  // The refused handshakes reach the listener's exception hook.
  EXPECT_TRUE(nettest::WaitUntil([&] { return server.exceptions >= 2; }));
  EXPECT_NE(server.LastException().find("TLS handshake failed"), std::string::npos) << server.LastException();
}

TEST(Tls, PlainClientOnTheTlsPortGetsNothing) {
  nettest::EchoServer server(nettest::MessengerServerTls());
  // The plain bytes reach the server as a broken handshake: the client gets an error instead of an
  // echo, and the server reports exactly one exception.
  auto plain = nettest::Connect(server.Port());
  plain->Write(Nul("<ping/>"));
  EXPECT_THROW(plain->ReadMessage(10000), NetError);
  EXPECT_TRUE(nettest::WaitUntil([&] { return server.exceptions == 1; }));
}

TEST(Tls, SilentClientIsDroppedAfterTheHandshakeTimeout) {
  std::atomic<int> timeouts{0};
  TcpListener listener;
  ListenerEvents ev;
  ev.onException = [&](const TcpConnectionPtr&, const std::exception& e) {
    if (dynamic_cast<const NetTimeout*>(&e)) ++timeouts;
  };
  listener.SetEvents(ev);
  ListenerOptions opt;
  opt.address = "127.0.0.1";
  opt.tls = nettest::MessengerServerTls();
  // A 100 ms handshake limit; the plain client never sends a ClientHello, so the server closes it
  // and reports a NetTimeout.
  opt.handshakeTimeoutMs = 100;
  listener.Start(opt);
  auto silent = nettest::Connect(listener.Port());  // plain: never starts the handshake
  EXPECT_THROW(silent->ReadMessage(10000), ConnectionClosed);
  EXPECT_TRUE(nettest::WaitUntil([&] { return timeouts == 1; }));
}

TEST(Tls, ClientMayVerifyTheServer) {
  nettest::EchoServer server(nettest::MessengerServerTls());
  TlsClientOptions trusting;
  trusting.verifyPeer = true;
  trusting.caFile = nettest::CertDir("messenger") + "serverRoot.pem";
  // With verification on and the messenger's root, both the address and the name "localhost" pass.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ConnectOptions o;
    o.host = host;
    o.port = server.Port();
    o.connectTimeoutMs = 5000;
    o.tls = TlsContext::MakeClient(trusting);
    auto conn = TcpConnect(o);
    conn->Write(Nul("<ping/>"));
    EXPECT_EQ(conn->ReadMessage(5000), "<ping/>");
    EXPECT_NE(conn->TlsVersion(), "");
  }
  // Another listener's root does not vouch for the messenger's certificate.
  TlsClientOptions wrongRoot = trusting;
  wrongRoot.caFile = nettest::CertDir("gateway") + "serverRoot.pem";
  // A root that did not sign the messenger's certificate makes the connect throw TlsVerifyError.
  EXPECT_THROW(nettest::Connect(server.Port(), TlsContext::MakeClient(wrongRoot)), TlsVerifyError);
  // Further roots add to the first: the system's roots plus the messenger's test root.
  TlsClientOptions systemPlus;
  systemPlus.verifyPeer = true;
  systemPlus.extraCaFiles = {nettest::CertDir("gateway") + "serverRoot.pem",
                             nettest::CertDir("messenger") + "serverRoot.pem"};
  // Verification with no CA files at all fails; adding files succeeds as soon as one of them holds
  // the messenger's root, even though the other does not.
  EXPECT_THROW(nettest::Connect(server.Port(), TlsContext::MakeClient({true, "", {}})), TlsVerifyError);
  EXPECT_NO_THROW(nettest::Connect(server.Port(), TlsContext::MakeClient(systemPlus)));
  // Without verification (the default) any certificate will do.
  EXPECT_NO_THROW(nettest::Connect(server.Port(), TlsContext::MakeClient()));
}
