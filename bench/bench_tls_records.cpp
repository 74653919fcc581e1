// The TLS 1.3 record layer a server connection runs itself (platform/net/tls13_records.h),
// against OpenSSL's own in an SSL object set up as the server's contexts are: records sealed
// and opened per second for each suite and a few record sizes, and the ratio ours / OpenSSL's.
// Ours re-keys a per-thread cipher context for every record (a connection holds none);
// OpenSSL keeps a context per connection and direction, and with SSL_MODE_RELEASE_BUFFERS
// frees and remakes its buffers around records.
//   bench_tls_records [--seconds S]   (S per figure, 0.3 by default)
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/tls13_records.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// Time budget in seconds for each figure, set by --seconds; only time spent sealing or opening
// adds up towards it.
double gSeconds = 0.3;

// Id is the suite's TLS code point, given to both record layers and checked against what OpenSSL
// negotiates. Hash is the traffic secret length, the suite hash's output size: 32 for SHA-256 and
// 48 for SHA-384.
struct Suite {
  uint16_t id;
  const char* name;
  size_t hash;
};
constexpr Suite kSuites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", 32},
    {0x1302, "TLS_AES_256_GCM_SHA384", 48},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", 32},
};
// Plaintext bytes per record; 16384 is the largest plaintext a TLS record may carry.
constexpr size_t kSizes[] = {64, 512, 4096, 16384};

// Runs Batch (which handles Count records and returns how many) until the time is up;
// records per second.
template <class F>
double Rate(F batch) {
  // Runs whole batches and times each one, so the rate can overshoot gSeconds by at most one
  // batch.
  size_t records = 0;
  double spent = 0;
  while (spent < gSeconds) {
    const auto t0 = Clock::now();
    records += batch();
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return records / spent;
}

// About one MiB of plaintext per batch, but never fewer than 16 records. For example, 64-byte
// records give 16384 per batch and 16384-byte records give 64.
size_t BatchOf(size_t size) { return std::max<size_t>(16, (1 << 20) / size); }

// ---- Ours ----

struct OurPair {
  std::unique_ptr<Tls13RecordLayer> server, client;
};

OurPair MakeOurs(const Suite& s) {
  uint8_t c[48], sv[48];
  RAND_bytes(c, sizeof c);
  RAND_bytes(sv, sizeof sv);
  // The two layers take the same secrets in swapped order, so what the client seals the server can
  // open, as OurOpen needs.
  return {Tls13RecordLayer::Make(s.id, c, s.hash, sv, s.hash), Tls13RecordLayer::Make(s.id, sv, s.hash, c, s.hash)};
}

double OurSeal(const Suite& s, size_t size) {
  OurPair p = MakeOurs(s);
  // Every record is sealed into the same output buffer, sized by SealedSize.
  std::vector<uint8_t> plain(size, 'x'), out(Tls13RecordLayer::SealedSize(size));
  const size_t n = BatchOf(size);
  return Rate([&] {
    for (size_t i = 0; i < n; ++i) p.server->Seal(kTlsApplicationData, plain.data(), size, out.data());
    return n;
  });
}

double OurOpen(const Suite& s, size_t size) {
  OurPair p = MakeOurs(s);
  std::vector<uint8_t> plain(size, 'x'), dest(size);
  // Rec is the full size of one sealed record; the batch holds n of them end to end.
  const size_t n = BatchOf(size), rec = Tls13RecordLayer::SealedSize(size);
  std::vector<uint8_t> batch(n * rec);
  size_t records = 0;
  double spent = 0;
  while (spent < gSeconds) {
    // Sealing is done outside the timed span, so the figure counts opening only. Records are
    // opened in the order they were sealed.
    for (size_t i = 0; i < n; ++i) p.client->Seal(kTlsApplicationData, plain.data(), size, batch.data() + i * rec);
    const auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      Tls13RecordLayer::Opened o;
      // A nonzero return from Open means failure; a record that fails to open stops the run.
      if (p.server->Open(batch.data() + i * rec, rec, o)) throw std::runtime_error("open failed");
      std::memcpy(dest.data(), o.content, o.size);  // as the connection gives it to its caller
    }
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    records += n;
  }
  return records / spent;
}

// ---- OpenSSL's ----

struct SslPair {
  SSL_CTX* sctx = nullptr;
  SSL_CTX* cctx = nullptr;
  SSL* server = nullptr;
  SSL* client = nullptr;
  BIO* pipe = nullptr;  // client -> server
  ~SslPair() {
    SSL_free(server);
    SSL_free(client);
    SSL_CTX_free(sctx);
    SSL_CTX_free(cctx);
  }
};

// Gives the server a one-hour P-256 certificate signed with its own key. The client sets no verify
// mode, so it does not check the certificate.
void SelfSigned(SSL_CTX* ctx) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  // The context keeps its own references, so the local ones are released below.
  X509_sign(x, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx, x);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(x);
  EVP_PKEY_free(key);
}

// A handshaken pair over memory; afterwards the client writes into Pipe, which the server
// reads, and the server writes into nothing.
std::unique_ptr<SslPair> MakeSsl(const Suite& s) {
  auto p = std::make_unique<SslPair>();
  p->sctx = SSL_CTX_new(TLS_server_method());
  p->cctx = SSL_CTX_new(TLS_client_method());
  SelfSigned(p->sctx);
  // With no session tickets and no session cache, the server sends nothing after the handshake
  // beyond the records measured here.
  SSL_CTX_set_num_tickets(p->sctx, 0);
  SSL_CTX_set_session_cache_mode(p->sctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_mode(p->sctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  // Only the client limits the protocol and suite, so the server settles on suite s.
  SSL_CTX_set_min_proto_version(p->cctx, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(p->cctx, s.name);
  p->server = SSL_new(p->sctx);
  p->client = SSL_new(p->cctx);
  BIO* c2s = BIO_new(BIO_s_mem());
  BIO* s2c = BIO_new(BIO_s_mem());
  // Each memory BIO is handed to both SSL objects and each SSL_set_bio takes one reference, hence
  // the extra one.
  BIO_up_ref(c2s);
  BIO_up_ref(s2c);
  SSL_set_bio(p->client, s2c, c2s);
  SSL_set_bio(p->server, c2s, s2c);
  SSL_set_connect_state(p->client);
  SSL_set_accept_state(p->server);
  // The two ends take turns over memory for at most 20 rounds. The check below catches a handshake
  // that did not settle on s.
  for (int i = 0; i < 20; ++i) {
    const int c = SSL_do_handshake(p->client);
    const int sv = SSL_do_handshake(p->server);
    if (c == 1 && sv == 1) break;
  }
  if (SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(p->server)) != s.id)
    throw std::runtime_error("handshake failed");
  // After the handshake, a fresh pipe replaces the client's write side and the server's read side;
  // each set0 call takes one of its two references.
  p->pipe = BIO_new(BIO_s_mem());
  BIO_up_ref(p->pipe);
  SSL_set0_wbio(p->client, p->pipe);
  SSL_set0_rbio(p->server, p->pipe);
  // Records the server writes go into a null BIO, so SslSeal's output is thrown away instead of
  // piling up in memory.
  SSL_set0_wbio(p->server, BIO_new(BIO_s_null()));
  return p;
}

double SslSeal(const Suite& s, size_t size) {
  auto p = MakeSsl(s);
  std::vector<uint8_t> plain(size, 'x');
  const size_t n = BatchOf(size);
  return Rate([&] {
    // Each write of at most 16384 bytes becomes one record; a short write counts as a failure.
    for (size_t i = 0; i < n; ++i)
      if (SSL_write(p->server, plain.data(), static_cast<int>(size)) != static_cast<int>(size))
        throw std::runtime_error("SSL_write failed");
    return n;
  });
}

double SslOpen(const Suite& s, size_t size) {
  auto p = MakeSsl(s);
  std::vector<uint8_t> plain(size, 'x'), dest(size);
  const size_t n = BatchOf(size);
  size_t records = 0;
  double spent = 0;
  while (spent < gSeconds) {
    // The client's writes are untimed and unchecked; each server read must return exactly one
    // record's plaintext.
    for (size_t i = 0; i < n; ++i) SSL_write(p->client, plain.data(), static_cast<int>(size));
    const auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i)
      if (SSL_read(p->server, dest.data(), static_cast<int>(size)) != static_cast<int>(size))
        throw std::runtime_error("SSL_read failed");
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    records += n;
  }
  return records / spent;
}

}  // namespace

int main(int argc, char** argv) {
  // Line-buffered output, so each row appears as soon as it is measured.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Only --seconds is recognised; when it is the last argument and has no value, it is ignored.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--seconds") gSeconds = std::atof(argv[++i]);
  std::printf("TLS 1.3 records per second, ours (a per-thread context re-keyed per record) and OpenSSL's (SSL object)\n");
  std::printf("%-30s %6s | %12s %12s %6s | %12s %12s %6s\n", "suite", "bytes", "seal ours", "seal OpenSSL", "ratio",
              "open ours", "open OpenSSL", "ratio");
  for (const Suite& s : kSuites) {
    for (size_t size : kSizes) {
      // Keys and the handshake are set up before each rate is timed, so they do not count towards
      // it.
      const double so = OurSeal(s, size), ss = SslSeal(s, size);
      const double oo = OurOpen(s, size), os = SslOpen(s, size);
      std::printf("%-30s %6zu | %12.0f %12.0f %6.2f | %12.0f %12.0f %6.2f\n", s.name, size, so, ss, so / ss, oo, os,
                  oo / os);
    }
  }
  return 0;
}
