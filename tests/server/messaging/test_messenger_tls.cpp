// The messenger's TLS listener: TLS 1.2 only with ECDHE key exchange and AEAD ciphers.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "server_fixture.h"
#include "tests/support/tls_probe.h"

namespace {

// A bare OpenSSL client offering nothing but this TLS 1.2 suite, so that only the server's
// own choice decides.
bool HandshakeWith(int port, const char* suite) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, suite), 1) << suite;
  return vyktest::TlsHandshakeSucceeds(static_cast<uint16_t>(port), ctx);
}

class MessengerTls : public vyktest::ServerTest {};

TEST_F(MessengerTls, OnlyEphemeralKeyExchangeWithAeadCiphers) {
  StartServer("INFO Secure Messenger Server started.");
  const int port = folder_.Port("messenger_ssl");
  const struct {
    const char* suite;
    bool accepted;
  } cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
      {"AES128-GCM-SHA256", false},       // static RSA key transport: no forward secrecy
      {"AES256-SHA", false},              // static RSA, CBC with SHA-1
      {"ECDHE-RSA-AES128-SHA", false},    // ephemeral, but CBC with SHA-1
      {"ECDHE-RSA-AES256-SHA384", false}, // ephemeral, but CBC
      {"DHE-RSA-AES128-GCM-SHA256", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HandshakeWith(port, c.suite), c.accepted) << c.suite;
}

}  // namespace
