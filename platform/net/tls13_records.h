// The TLS 1.3 record layer of a server connection whose handshake is over, done here instead of
// by OpenSSL's SSL object: per direction a traffic secret, key, iv and sequence number, a few
// hundred bytes in all, where the SSL object holds over ten kilobytes for as long as the user
// stays logged in. The cipher contexts belong to the threads, re-keyed for each record, so a
// connection holds none; a layer wipes its keys from them when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct ssl_st;  // OpenSSL's SSL

namespace platform {

inline constexpr size_t kTlsRecordHeader = 5;
inline constexpr size_t kTlsTag = 16;
// Content of one record at most.
inline constexpr size_t kTlsMaxContent = 16384;
// Body of one received record at most (content, type, padding and tag).
inline constexpr size_t kTlsMaxRecordBody = 16384 + 256;

// Content types.
inline constexpr uint8_t kTlsAlert = 21;
inline constexpr uint8_t kTlsHandshake = 22;
inline constexpr uint8_t kTlsApplicationData = 23;

// Alert descriptions (RFC 8446 section 6).
inline constexpr uint8_t kTlsCloseNotify = 0;
inline constexpr uint8_t kTlsUnexpectedMessage = 10;
inline constexpr uint8_t kTlsBadRecordMac = 20;
inline constexpr uint8_t kTlsRecordOverflow = 22;
inline constexpr uint8_t kTlsIllegalParameter = 47;
inline constexpr uint8_t kTlsDecodeError = 50;
inline constexpr uint8_t kTlsInternalError = 80;
inline constexpr uint8_t kTlsUserCanceled = 90;

// Why a received record is refused, and the alert that tells the peer; no reason: none.
struct TlsFault {
  const char* reason = nullptr;
  uint8_t alert = 0;
  explicit operator bool() const { return reason != nullptr; }
};

class Tls13RecordLayer {
 public:
  // For TLS_AES_128_GCM_SHA256 (0x1301), TLS_AES_256_GCM_SHA384 (0x1302) and
  // TLS_CHACHA20_POLY1305_SHA256 (0x1303), from the traffic secrets this side reads and writes
  // with; nullptr for another suite or a secret of the wrong length. Throws NetError when the
  // keys cannot be derived.
  static std::unique_ptr<Tls13RecordLayer> Make(uint16_t suite, const uint8_t* readSecret, size_t readSize,
                                                const uint8_t* writeSecret, size_t writeSize);
  static bool Supports(uint16_t suite);
  ~Tls13RecordLayer();
  Tls13RecordLayer(const Tls13RecordLayer&) = delete;
  Tls13RecordLayer& operator=(const Tls13RecordLayer&) = delete;

  uint16_t Suite() const;

  // ---- Writing (one thread at a time) ----

  // Content of one sealed record at most: kTlsMaxContent unless the peer asked for less
  // (max_fragment_length, RFC 6066: 512 to 4096).
  size_t MaxContent() const { return maxContent_; }
  void LimitContent(size_t size) { maxContent_ = static_cast<uint16_t>(size < kTlsMaxContent ? size : kTlsMaxContent); }

  // Length of the record that carries Size content bytes.
  static constexpr size_t SealedSize(size_t size) { return kTlsRecordHeader + size + 1 + kTlsTag; }
  // Seals Content (at most MaxContent() bytes; the caller keeps to it) as one record of Type
  // into Out, which has room for SealedSize(size); returns the record's length. Throws NetError
  // when the write sequence is used up or the cipher fails.
  size_t Seal(uint8_t type, const void* content, size_t size, uint8_t* out);
  // Next write secret and keys, after this side's KeyUpdate was sealed.
  void UpdateWriteKeys();

  // ---- Reading (one thread at a time) ----

  struct Opened {
    uint8_t type = 0;
    uint8_t* content = nullptr;  // inside the record
    size_t size = 0;
  };
  // Body length from a record's header, or the fault when the header is not one of an
  // application-data record within the size limit.
  static TlsFault CheckHeader(const uint8_t* header, size_t& bodySize);
  // Opens one whole record (header included) in place. Returns no fault and the inner content,
  // or the fault (the read sequence then stays where it was).
  TlsFault Open(uint8_t* record, size_t length, Opened& out);
  // Next read secret and keys, after the peer's KeyUpdate was read.
  void UpdateReadKeys();

  // Wipes this layer's keys from every thread's cipher contexts (done when it goes too).
  void WipeThreadKeys() const;
  // Per-thread cipher contexts that hold some layer's key now.
  static size_t KeyedThreadContexts();

 private:
  struct Direction {
    uint8_t secret[48];
    uint8_t key[32];
    uint8_t iv[12];
    uint64_t seq;
  };
  explicit Tls13RecordLayer(uint8_t suiteIndex) : suite_(suiteIndex) {}
  void Derive(Direction& d) const;
  void Update(Direction& d) const;
  void Nonce(const Direction& d, uint8_t* nonce) const;

  const uint8_t suite_;  // index into the table of suites
  uint16_t maxContent_ = kTlsMaxContent;
  Direction read_{};
  Direction write_{};
};

// Bytes a connection holds between calls, in one allocation that goes as soon as the last byte
// is taken: an idle connection holds none.
class HeldBytes {
 public:
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }
  const uint8_t* Data() const { return data_.get() + offset_; }
  // Replaces what is held.
  void Assign(const void* data, size_t size);
  // Copies up to Size bytes out and drops them; returns how many.
  size_t Take(void* out, size_t size);
  void Drop(size_t size);
  void Clear();

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t offset_ = 0, size_ = 0, capacity_ = 0;
};

// The two application traffic secrets of one handshake, as OpenSSL's key log hands them over,
// and the records OpenSSL sealed or opened under them. Wiped when it goes.
struct TlsTrafficSecrets {
  uint8_t client[48];
  uint8_t server[48];
  size_t clientSize = 0;
  size_t serverSize = 0;
  // Set by WatchTrafficRecords: each side's Finished seen, and the records (and messages) that
  // went out after this side's Finished (session tickets, alerts) and came in after the peer's.
  // Both sequence numbers are 0 only while both counts are.
  bool ownFinished = false, peerFinished = false;
  unsigned recordsWritten = 0, recordsRead = 0;
  ~TlsTrafficSecrets();
};

// The SSL object's ex_data slot that points to the TlsTrafficSecrets to fill during its
// handshake; none set, nothing is kept.
int TlsSecretsSlot();
// Key-log callback of server contexts: takes the lines CLIENT_TRAFFIC_SECRET_0 and
// SERVER_TRAFFIC_SECRET_0 into the handshake's TlsTrafficSecrets, ignores every other line.
void CaptureTrafficSecrets(const ssl_st* ssl, const char* line);
// Message callback (SSL_set_msg_callback) that counts, into the handshake's TlsTrafficSecrets,
// the records after each side's Finished.
void WatchTrafficRecords(int writing, int version, int contentType, const void* data, size_t size, ssl_st* ssl,
                         void* arg);

}  // namespace platform
