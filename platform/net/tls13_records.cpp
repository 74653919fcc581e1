#include "platform/net/tls13_records.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/errors.h"

namespace platform {

namespace {

struct SuiteInfo {
  uint16_t id;
  const char* cipher;
  const char* digest;
  size_t keySize;
  size_t hashSize;
};

constexpr SuiteInfo kSuites[] = {
    {0x1301, "AES-128-GCM", "SHA256", 16, 32},
    {0x1302, "AES-256-GCM", "SHA384", 32, 48},
    {0x1303, "ChaCha20-Poly1305", "SHA256", 32, 32},
};
constexpr size_t kSuiteCount = sizeof kSuites / sizeof kSuites[0];
constexpr size_t kIvSize = 12;

// Fetched once: a fetch per record would look the algorithm up in the provider every time.
EVP_CIPHER* Cipher(uint8_t suite) {
  static EVP_CIPHER* const ciphers[kSuiteCount] = {
      EVP_CIPHER_fetch(nullptr, kSuites[0].cipher, nullptr),
      EVP_CIPHER_fetch(nullptr, kSuites[1].cipher, nullptr),
      EVP_CIPHER_fetch(nullptr, kSuites[2].cipher, nullptr),
  };
  return ciphers[suite];
}

EVP_KDF* Hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// One cipher context per thread and direction, re-keyed for every record, so that a connection
// holds none. Kept in its mode: a context set to another cipher is reset by OpenSSL, which
// costs an allocation. Each remembers the layer whose key it holds, so that the layer can wipe
// it when it goes: a thread that served a connection may serve others for hours.
struct ThreadCipher {
  std::mutex mu;  // its thread while it seals or opens, or a layer that wipes its key
  EVP_CIPHER_CTX* ctx = nullptr;
  const Tls13RecordLayer* keyedBy = nullptr;
  ThreadCipher();
  ~ThreadCipher();
};

// Every thread's contexts. Never freed: threads may end after the statics at exit.
struct CipherList {
  std::mutex mu;
  std::vector<ThreadCipher*> all;
};
CipherList& Ciphers() {
  static CipherList* const list = new CipherList;
  return *list;
}

ThreadCipher::ThreadCipher() {
  CipherList& list = Ciphers();
  std::lock_guard lk(list.mu);
  list.all.push_back(this);
}

ThreadCipher::~ThreadCipher() {
  {
    CipherList& list = Ciphers();
    std::lock_guard lk(list.mu);
    list.all.erase(std::find(list.all.begin(), list.all.end(), this));
  }
  EVP_CIPHER_CTX_free(ctx);
}

ThreadCipher& SealCipher() {
  thread_local ThreadCipher c;
  return c;
}

ThreadCipher& OpenCipher() {
  thread_local ThreadCipher c;
  return c;
}

// The thread's context, locked and marked as keyed by Layer; none when OpenSSL cannot make one
// (it is tried again at the next record).
EVP_CIPHER_CTX* Claim(ThreadCipher& c, std::unique_lock<std::mutex>& lk, const Tls13RecordLayer* layer) {
  lk = std::unique_lock(c.mu);
  if (!c.ctx) c.ctx = EVP_CIPHER_CTX_new();
  if (c.ctx) c.keyedBy = layer;
  return c.ctx;
}

// The cipher to pass to an init: none when the context has it already, which re-keys the
// context in place instead of resetting it.
const EVP_CIPHER* CipherFor(EVP_CIPHER_CTX* ctx, uint8_t suite) {
  EVP_CIPHER* cipher = Cipher(suite);
  return EVP_CIPHER_CTX_get0_cipher(ctx) == cipher ? nullptr : cipher;
}

// HKDF-Expand-Label(Secret, Label, "", Size) of TLS 1.3.
bool ExpandLabel(uint8_t suite, const uint8_t* secret, const char* label, uint8_t* out, size_t size) {
  EVP_KDF* kdf = Hkdf();
  if (!kdf) return false;
  static constexpr char kPrefix[] = "tls13 ";
  const size_t prefix = sizeof kPrefix - 1;
  const size_t labelSize = std::strlen(label);
  uint8_t info[2 + 1 + 255 + 1];
  size_t n = 0;
  info[n++] = static_cast<uint8_t>(size >> 8);
  info[n++] = static_cast<uint8_t>(size);
  info[n++] = static_cast<uint8_t>(prefix + labelSize);
  std::memcpy(info + n, kPrefix, prefix);
  n += prefix;
  std::memcpy(info + n, label, labelSize);
  n += labelSize;
  info[n++] = 0;  // empty context

  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(kSuites[suite].digest), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret), kSuites[suite].hashSize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, n),
      OSSL_PARAM_construct_end(),
  };
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  const bool ok = kctx && EVP_KDF_derive(kctx, out, size, params) == 1;
  EVP_KDF_CTX_free(kctx);
  return ok;
}

bool ParseHex(std::string_view hex, uint8_t* out, size_t room, size_t& size) {
  if (hex.size() % 2 != 0 || hex.size() / 2 > room) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  size = hex.size() / 2;
  return true;
}

}  // namespace

// ---- Making ----

bool Tls13RecordLayer::Supports(uint16_t suite) {
  for (const SuiteInfo& s : kSuites)
    if (s.id == suite) return true;
  return false;
}

std::unique_ptr<Tls13RecordLayer> Tls13RecordLayer::Make(uint16_t suite, const uint8_t* readSecret, size_t readSize,
                                                         const uint8_t* writeSecret, size_t writeSize) {
  for (uint8_t i = 0; i < kSuiteCount; ++i) {
    if (kSuites[i].id != suite) continue;
    if (readSize != kSuites[i].hashSize || writeSize != kSuites[i].hashSize) return nullptr;
    if (!Cipher(i)) throw NetError("TLS: cipher " + std::string(kSuites[i].cipher) + " is not available.");
    std::unique_ptr<Tls13RecordLayer> layer(new Tls13RecordLayer(i));
    std::memcpy(layer->read_.secret, readSecret, readSize);
    std::memcpy(layer->write_.secret, writeSecret, writeSize);
    layer->Derive(layer->read_);
    layer->Derive(layer->write_);
    return layer;
  }
  return nullptr;
}

Tls13RecordLayer::~Tls13RecordLayer() {
  WipeThreadKeys();
  OPENSSL_cleanse(&read_, sizeof read_);
  OPENSSL_cleanse(&write_, sizeof write_);
}

uint16_t Tls13RecordLayer::Suite() const { return kSuites[suite_].id; }

void Tls13RecordLayer::WipeThreadKeys() const {
  CipherList& list = Ciphers();
  std::lock_guard lk(list.mu);
  for (ThreadCipher* c : list.all) {
    std::lock_guard cl(c->mu);
    if (c->keyedBy != this) continue;
    // Clears the key schedule with the rest of the context's state.
    EVP_CIPHER_CTX_reset(c->ctx);
    c->keyedBy = nullptr;
  }
}

size_t Tls13RecordLayer::KeyedThreadContexts() {
  CipherList& list = Ciphers();
  std::lock_guard lk(list.mu);
  size_t n = 0;
  for (ThreadCipher* c : list.all) {
    std::lock_guard cl(c->mu);
    if (c->keyedBy) ++n;
  }
  return n;
}

void Tls13RecordLayer::Derive(Direction& d) const {
  if (!ExpandLabel(suite_, d.secret, "key", d.key, kSuites[suite_].keySize) ||
      !ExpandLabel(suite_, d.secret, "iv", d.iv, kIvSize))
    throw NetError("TLS: cannot derive the traffic keys.");
  d.seq = 0;
}

void Tls13RecordLayer::Update(Direction& d) const {
  uint8_t next[48];
  const size_t size = kSuites[suite_].hashSize;
  const bool ok = ExpandLabel(suite_, d.secret, "traffic upd", next, size);
  if (ok) std::memcpy(d.secret, next, size);
  OPENSSL_cleanse(next, sizeof next);
  if (!ok) throw NetError("TLS: cannot derive the next traffic secret.");
  Derive(d);
}

void Tls13RecordLayer::UpdateWriteKeys() { Update(write_); }
void Tls13RecordLayer::UpdateReadKeys() { Update(read_); }

void Tls13RecordLayer::Nonce(const Direction& d, uint8_t* nonce) const {
  std::memcpy(nonce, d.iv, kIvSize);
  for (int i = 0; i < 8; ++i) nonce[kIvSize - 1 - i] ^= static_cast<uint8_t>(d.seq >> (8 * i));
}

// ---- Records ----

size_t Tls13RecordLayer::Seal(uint8_t type, const void* content, size_t size, uint8_t* out) {
  // A wrapped sequence would use a nonce twice.
  if (write_.seq == UINT64_MAX) throw NetError("TLS write failed: the record sequence is used up.");
  const size_t body = size + 1 + kTlsTag;
  out[0] = kTlsApplicationData;
  out[1] = 0x03;
  out[2] = 0x03;
  out[3] = static_cast<uint8_t>(body >> 8);
  out[4] = static_cast<uint8_t>(body);
  std::unique_lock<std::mutex> lk;
  EVP_CIPHER_CTX* ctx = Claim(SealCipher(), lk, this);
  if (!ctx) throw NetError("TLS write failed: no cipher context.");
  uint8_t nonce[kIvSize];
  Nonce(write_, nonce);
  uint8_t* p = out + kTlsRecordHeader;
  int n = 0;
  bool ok = EVP_EncryptInit_ex2(ctx, CipherFor(ctx, suite_), write_.key, nonce, nullptr) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &n, out, kTlsRecordHeader) == 1;
  if (ok && size > 0) {
    ok = EVP_EncryptUpdate(ctx, p, &n, static_cast<const uint8_t*>(content), static_cast<int>(size)) == 1;
    p += n;
  }
  if (ok) {
    ok = EVP_EncryptUpdate(ctx, p, &n, &type, 1) == 1;
    p += n;
  }
  if (ok) {
    ok = EVP_EncryptFinal_ex(ctx, p, &n) == 1;
    p += n;
  }
  ok = ok && p == out + kTlsRecordHeader + size + 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTlsTag, p) == 1;
  OPENSSL_cleanse(nonce, sizeof nonce);
  if (!ok) throw NetError("TLS write failed: the record could not be sealed.");
  ++write_.seq;
  return kTlsRecordHeader + body;
}

TlsFault Tls13RecordLayer::CheckHeader(const uint8_t* header, size_t& bodySize) {
  // The version field is legacy: it is not looked at. After the handshake every record is
  // protected; a plain one (a change_cipher_spec too) is unexpected.
  if (header[0] != kTlsApplicationData) return {"unexpected record type", kTlsUnexpectedMessage};
  bodySize = static_cast<size_t>(header[3]) << 8 | header[4];
  if (bodySize > kTlsMaxRecordBody) return {"record too long", kTlsRecordOverflow};
  return {};
}

TlsFault Tls13RecordLayer::Open(uint8_t* record, size_t length, Opened& out) {
  size_t body = 0;
  if (length < kTlsRecordHeader) return {"record too short", kTlsDecodeError};
  if (TlsFault f = CheckHeader(record, body)) return f;
  if (length != kTlsRecordHeader + body) return {"record length mismatch", kTlsDecodeError};
  // Too short for a tag and a content type: it cannot be deprotected.
  if (body < 1 + kTlsTag) return {"record too short", kTlsBadRecordMac};
  const size_t inner = body - kTlsTag;
  if (inner > kTlsMaxContent + 1) return {"record overflow", kTlsRecordOverflow};
  if (read_.seq == UINT64_MAX) return {"the record sequence is used up", kTlsInternalError};

  std::unique_lock<std::mutex> lk;
  EVP_CIPHER_CTX* ctx = Claim(OpenCipher(), lk, this);
  if (!ctx) return {"no cipher context", kTlsInternalError};
  uint8_t nonce[kIvSize];
  Nonce(read_, nonce);
  uint8_t* p = record + kTlsRecordHeader;
  int n = 0, fin = 0;
  const bool ok = EVP_DecryptInit_ex2(ctx, CipherFor(ctx, suite_), read_.key, nonce, nullptr) == 1 &&
                  EVP_DecryptUpdate(ctx, nullptr, &n, record, kTlsRecordHeader) == 1 &&
                  EVP_DecryptUpdate(ctx, p, &n, p, static_cast<int>(inner)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTlsTag, p + inner) == 1 &&
                  EVP_DecryptFinal_ex(ctx, p + n, &fin) == 1 && static_cast<size_t>(n + fin) == inner;
  OPENSSL_cleanse(nonce, sizeof nonce);
  lk.unlock();
  if (!ok) return {"bad record authentication tag", kTlsBadRecordMac};
  ++read_.seq;

  // Content, its type, then zeros of padding: the last byte that is not zero is the type.
  size_t end = inner;
  while (end > 0 && p[end - 1] == 0) --end;
  if (end == 0) return {"record without a content type", kTlsUnexpectedMessage};
  out.type = p[end - 1];
  out.content = p;
  out.size = end - 1;
  return {};
}

// ---- Held bytes ----

void HeldBytes::Assign(const void* data, size_t size) {
  if (size == 0) return Clear();
  if (size > capacity_) {
    data_.reset(new uint8_t[size]);
    capacity_ = size;
  }
  std::memcpy(data_.get(), data, size);
  offset_ = 0;
  size_ = size;
}

size_t HeldBytes::Take(void* out, size_t size) {
  const size_t n = size < size_ ? size : size_;
  if (n > 0) std::memcpy(out, Data(), n);
  Drop(n);
  return n;
}

void HeldBytes::Drop(size_t size) {
  if (size >= size_) return Clear();
  offset_ += size;
  size_ -= size;
}

void HeldBytes::Clear() {
  data_.reset();
  offset_ = size_ = capacity_ = 0;
}

// ---- The handshake's secrets ----

TlsTrafficSecrets::~TlsTrafficSecrets() {
  OPENSSL_cleanse(client, sizeof client);
  OPENSSL_cleanse(server, sizeof server);
}

int TlsSecretsSlot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

void WatchTrafficRecords(int writing, int /*version*/, int contentType, const void* data, size_t size, SSL* ssl,
                         void* /*arg*/) {
  auto* secrets = static_cast<TlsTrafficSecrets*>(SSL_get_ex_data(ssl, TlsSecretsSlot()));
  if (!secrets) return;
  const bool finished = contentType == SSL3_RT_HANDSHAKE && size > 0 &&
                        static_cast<const uint8_t*>(data)[0] == SSL3_MT_FINISHED;
  // A record's header is reported as it is sealed or read, before the messages it carries; a
  // message (a ticket, an alert) behind the Finished counts too, should a header not be reported.
  const bool counted = contentType == SSL3_RT_HEADER || contentType == SSL3_RT_HANDSHAKE || contentType == SSL3_RT_ALERT;
  if (writing) {
    if (counted && secrets->ownFinished) ++secrets->recordsWritten;
    if (finished) secrets->ownFinished = true;
  } else {
    if (counted && secrets->peerFinished) ++secrets->recordsRead;
    if (finished) secrets->peerFinished = true;
  }
}

void CaptureTrafficSecrets(const SSL* ssl, const char* line) {
  auto* secrets = static_cast<TlsTrafficSecrets*>(SSL_get_ex_data(ssl, TlsSecretsSlot()));
  if (!secrets || !line) return;
  // "<label> <client random> <secret>", all but the label in hex.
  const std::string_view text(line);
  const size_t first = text.find(' ');
  const size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos) return;
  const std::string_view label = text.substr(0, first);
  const std::string_view hex = text.substr(second + 1);
  if (label == "CLIENT_TRAFFIC_SECRET_0") {
    if (!ParseHex(hex, secrets->client, sizeof secrets->client, secrets->clientSize)) secrets->clientSize = 0;
  } else if (label == "SERVER_TRAFFIC_SECRET_0") {
    if (!ParseHex(hex, secrets->server, sizeof secrets->server, secrets->serverSize)) secrets->serverSize = 0;
  }
}

}  // namespace platform
