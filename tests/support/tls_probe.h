// A bare OpenSSL client handshake against a loopback port, for tests that check which
// versions and suites a listener accepts: the caller sets the client context up to offer only
// what it wants to try, so that the server's own choice decides.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vyktest {

// Connects to 127.0.0.1:Port, runs the handshake with a client of Ctx and frees Ctx; true when
// the handshake succeeded.
inline bool TlsHandshakeSucceeds(uint16_t port, SSL_CTX* ctx) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ok = SSL_connect(ssl) == 1;
    SSL_free(ssl);
  }
  close(fd);
  SSL_CTX_free(ctx);
  return ok;
}

}  // namespace vyktest
