// TLS contexts over OpenSSL 3: one per listener (server) or per kind of client connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace platform {

// The files of a TLS listener, and the callback that gives the private key's password.
struct TlsServerFiles {
  std::string rootFile;  // root certificate (PEM); may be empty
  std::string certFile;  // server certificate (PEM), optionally followed by its chain
  std::string keyFile;   // private key (PEM), usually encrypted
  std::function<std::string()> password;  // asked while the key is loaded; may be empty
};

struct TlsClientOptions {
  // Off by default: intranet servers run with self-signed certificates.
  bool verifyPeer = false;
  // Trusted roots when verifying; empty means the system's.
  std::string caFile;
  // Further trusted roots (PEM files) when verifying, in addition to the above.
  std::vector<std::string> extraCaFiles;
};

// An SSL_CTX with TLS 1.2 as the lowest version (with ECDHE key exchange and AEAD ciphers
// only), renegotiation off, and no client certificate asked for. Shared by every connection made with it; immutable once made.
class TlsContext {
 public:
  // Loads the files; throws NetError naming the file and OpenSSL's reason (missing file,
  // wrong password, key that does not match the certificate). OwnRecords: a connection that
  // negotiates TLS 1.3 runs its records itself after the handshake (tls13_records.h) where it
  // safely can; otherwise every connection keeps OpenSSL's session.
  static std::shared_ptr<TlsContext> MakeServer(const TlsServerFiles& files, bool ownRecords = true);
  static std::shared_ptr<TlsContext> MakeClient(const TlsClientOptions& options = {});

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  bool IsServer() const { return server_; }
  bool VerifyPeer() const { return verifyPeer_; }
  bool OwnRecords() const { return ownRecords_; }
  ssl_ctx_st* Native() const { return ctx_; }

 private:
  TlsContext(ssl_ctx_st* ctx, bool server, bool verifyPeer, bool ownRecords)
      : ctx_(ctx), server_(server), verifyPeer_(verifyPeer), ownRecords_(ownRecords) {}

  ssl_ctx_st* ctx_;
  bool server_;
  bool verifyPeer_;
  bool ownRecords_;
};

// OpenSSL's queued errors as one text (and the queue emptied); Fallback when there are none.
std::string TakeOpenSslErrors(const std::string& fallback = "unknown TLS error");

}  // namespace platform
