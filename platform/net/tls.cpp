#include "platform/net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "platform/net/errors.h"
#include "platform/net/tls13_records.h"

namespace platform {

std::string TakeOpenSslErrors(const std::string& fallback) {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? fallback : text;
}

namespace {

struct CtxHolder {
  SSL_CTX* ctx;
  ~CtxHolder() {
    if (ctx) SSL_CTX_free(ctx);
  }
  SSL_CTX* Release() {
    SSL_CTX* c = ctx;
    ctx = nullptr;
    return c;
  }
};

constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL";

SSL_CTX* NewContext(const SSL_METHOD* method) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) throw NetError("TLS: cannot create context: " + TakeOpenSslErrors());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2 only with ephemeral key exchange (forward secrecy) and AEAD ciphers: no static-RSA
  // key transport, no CBC. TLS 1.3 keeps OpenSSL's own suites, which are all of that kind.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) {
    SSL_CTX_free(ctx);
    throw NetError("TLS: cannot set the cipher list: " + TakeOpenSslErrors());
  }
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Renegotiation would let one side read on the other's write path; nothing here needs it.
  // A peer that drops the TCP connection without close_notify counts as a close, as on a
  // plain socket.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                               SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  return ctx;
}

int PasswordCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
  auto* fn = static_cast<const std::function<std::string()>*>(userdata);
  if (!fn || !*fn || size <= 0) return 0;
  std::string pw;
  try {
    pw = (*fn)();
  } catch (...) {
    return 0;
  }
  if (pw.size() > static_cast<size_t>(size)) return 0;
  std::memcpy(buf, pw.data(), pw.size());
  return static_cast<int>(pw.size());
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::MakeServer(const TlsServerFiles& files, bool ownRecords) {
  CtxHolder h{NewContext(TLS_server_method())};
  SSL_CTX_set_verify(h.ctx, SSL_VERIFY_NONE, nullptr);
  // No session resumption: the clients hold one long connection each, so a cached session or
  // a ticket per handshake would only cost memory (a session kept per user for minutes) and
  // the time to make it.
  SSL_CTX_set_session_cache_mode(h.ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(h.ctx, 0);
  // A TLS 1.3 connection takes its traffic secrets from here and frees the SSL object after the
  // handshake (tls13_records.h), as long as OpenSSL wrote nothing after its Finished (no ticket).
  if (ownRecords) SSL_CTX_set_keylog_callback(h.ctx, CaptureTrafficSecrets);

  if (!files.rootFile.empty() &&
      SSL_CTX_load_verify_locations(h.ctx, files.rootFile.c_str(), nullptr) != 1)
    throw NetError("TLS: cannot load root certificate " + files.rootFile + ": " + TakeOpenSslErrors());
  if (SSL_CTX_use_certificate_chain_file(h.ctx, files.certFile.c_str()) != 1)
    throw NetError("TLS: cannot load certificate " + files.certFile + ": " + TakeOpenSslErrors());

  // The callback is needed only while the key is read; it is detached again right after.
  SSL_CTX_set_default_passwd_cb(h.ctx, PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(h.ctx, const_cast<std::function<std::string()>*>(&files.password));
  const int keyOk = SSL_CTX_use_PrivateKey_file(h.ctx, files.keyFile.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_default_passwd_cb(h.ctx, nullptr);
  SSL_CTX_set_default_passwd_cb_userdata(h.ctx, nullptr);
  if (keyOk != 1)
    throw NetError("TLS: cannot load private key " + files.keyFile + ": " + TakeOpenSslErrors());
  if (SSL_CTX_check_private_key(h.ctx) != 1)
    throw NetError("TLS: private key " + files.keyFile + " does not match certificate " + files.certFile +
                   ": " + TakeOpenSslErrors());
  return std::shared_ptr<TlsContext>(new TlsContext(h.Release(), true, false, ownRecords));
}

std::shared_ptr<TlsContext> TlsContext::MakeClient(const TlsClientOptions& options) {
  CtxHolder h{NewContext(TLS_client_method())};
  if (options.verifyPeer) {
    SSL_CTX_set_verify(h.ctx, SSL_VERIFY_PEER, nullptr);
    const int ok = options.caFile.empty()
                       ? SSL_CTX_set_default_verify_paths(h.ctx)
                       : SSL_CTX_load_verify_locations(h.ctx, options.caFile.c_str(), nullptr);
    if (ok != 1)
      throw NetError("TLS: cannot load trusted roots " + options.caFile + ": " + TakeOpenSslErrors());
    for (const std::string& file : options.extraCaFiles)
      if (SSL_CTX_load_verify_locations(h.ctx, file.c_str(), nullptr) != 1)
        throw NetError("TLS: cannot load trusted roots " + file + ": " + TakeOpenSslErrors());
  } else {
    SSL_CTX_set_verify(h.ctx, SSL_VERIFY_NONE, nullptr);
  }
  return std::shared_ptr<TlsContext>(new TlsContext(h.Release(), false, options.verifyPeer, false));
}

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

}  // namespace platform
