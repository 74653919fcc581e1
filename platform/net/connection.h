// One TCP connection, plain or TLS, accepted by a TcpListener or made by TcpConnect.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/errors.h"
#include "platform/net/frame_buffer.h"
#include "platform/net/tls.h"
#include "platform/net/tls13_records.h"

struct ssl_st;  // OpenSSL's SSL

namespace platform {

// Time-outs in milliseconds: a negative value waits without end, 0 only takes what is there.
inline constexpr int kWaitForever = -1;

// Reader caps a new connection starts with: the messenger protocol's limit before login.
inline constexpr size_t kDefaultMaxMessageSize = 16384;
inline constexpr size_t kDefaultMaxLineLength = 16384;

// A listener's Bandwidth setting (KB/s) as a throttle rate in bits per second; 0 or less means none.
constexpr uint64_t BandwidthBitsPerSecond(int64_t kilobytesPerSecond) {
  return kilobytesPerSecond > 0 ? static_cast<uint64_t>(kilobytesPerSecond) * 8192u : 0u;
}

// Shared by the thread that reads it, the threads that write to it and the threads that find
// it in a listener's list; use it through std::shared_ptr. Every member may be called from any
// thread. Reads are serialised among themselves, writes among themselves (one whole text at a
// time), and a read and a write may run at the same time, on TLS too.
//
// Waiting is done in poll(): an idle connection costs no CPU. Close() from any thread wakes a
// blocked reader or writer, which then raise ConnectionClosed.
class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  // Takes over a connected socket (made non-blocking here).
  static std::shared_ptr<TcpConnection> Adopt(int fd);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Runs the TLS handshake as server or client on this connection (the context says which);
  // from then on every read and write goes through TLS. ServerName is sent as SNI and checked
  // against the certificate when the context verifies peers. Throws NetTimeout, ConnectionClosed
  // or NetError; the connection is then closed.
  void StartTls(const std::shared_ptr<TlsContext>& context, int timeoutMs,
                const std::string& serverName = "");
  bool IsTls() const { return tls_.load(); }
  // Negotiated protocol ("TLSv1.3") or empty on a plain connection.
  std::string TlsVersion() const;
  // A server connection whose context owns its records (TlsContext::OwnRecords) and that
  // negotiated TLS 1.3 with an AES-GCM or ChaCha20-Poly1305 suite frees OpenSSL's session after
  // the handshake and seals and opens its records itself, unless OpenSSL wrote or read a record
  // after the handshake or holds bytes; true from then on.
  bool OwnsTlsRecords() const;
  // Bytes that connection holds between calls (plaintext not taken yet, an incomplete record,
  // the unsent rest of one); none when it is idle.
  size_t HeldTlsBytes() const;

  std::string PeerIP() const { return peerIP_; }
  uint16_t PeerPort() const { return peerPort_; }
  std::string LocalIP() const { return localIP_; }
  uint16_t LocalPort() const { return localPort_; }

  // ---- Life ----

  // Closes the connection (idempotent, any thread). Blocked and later reads and writes raise
  // ConnectionClosed. The socket itself is released with the object.
  void Close();
  // Neither closed here nor found ended by a read.
  bool IsOpen() const { return !closed_.load() && !ended_.load(); }
  // IsOpen, and the socket does not already report the peer's end.
  bool Connected() const;
  // Waits until Close() was called or the time-out passed; true when closed.
  bool WaitClosed(int timeoutMs) const;
  // Close() was called (not merely the peer's end seen).
  bool IsClosed() const { return closed_.load(); }
  // A read found the peer's orderly end of its stream (FIN, or close_notify on TLS). Writing
  // may still go on: the peer may only have half-closed.
  bool PeerEnded() const { return peerEnded_.load(); }
  // Ends this side's stream after everything written so far: on TLS a close_notify, then a TCP
  // half-close (FIN). Reading goes on until the peer ends too; later writes raise. Waits for a
  // text being written to go out first, and up to WriteTimeout for room for the close_notify.
  // False (and the connection closed) when the end could not be sent; true when sent, also
  // before.
  bool ShutdownWrite();

  // ---- Settings ----

  // Throttle in bits per second for each direction; 0 means none. May change at any time.
  void SetBandwidth(uint64_t bitsPerSecond) { bandwidth_.store(bitsPerSecond); }
  uint64_t Bandwidth() const { return bandwidth_.load(); }
  // Time-out of the reads that take none (ReadMessage(), ReadLine()); kWaitForever by default.
  void SetReadTimeout(int ms) { readTimeout_.store(ms); }
  int ReadTimeout() const { return readTimeout_.load(); }
  // When false, a failed write ends only the writing: reads go on taking what the peer sent
  // before it went, and later writes raise. True by default: the connection is closed.
  void SetCloseOnWriteError(bool close) { closeOnWriteError_.store(close); }
  // How long a write may wait without the peer taking any byte; 60 s by default.
  void SetWriteTimeout(int ms) { writeTimeout_.store(ms); }
  int WriteTimeout() const { return writeTimeout_.load(); }
  // Largest message ReadMessage accepts (without its NUL); may change at any time, for
  // instance raised after a login.
  void SetMaxMessageSize(size_t bytes) { maxMessage_.store(bytes); }
  size_t MaxMessageSize() const { return maxMessage_.load(); }
  void SetMaxLineLength(size_t bytes) { maxLine_.store(bytes); }
  size_t MaxLineLength() const { return maxLine_.load(); }

  // ---- Reading ----

  // The next message ended by a NUL byte, without the NUL (empty when two NULs follow each
  // other). Nothing (std::nullopt) when the time-out passed first: the bytes received so far
  // stay buffered for the next call. A message that grows past MaxMessageSize closes the
  // connection and raises MessageTooLarge; no more than the cap is ever buffered for it.
  // Raises ConnectionClosed at the end of the stream (an unfinished message is dropped).
  std::optional<std::string> ReadMessage(int timeoutMs);
  std::optional<std::string> ReadMessage() { return ReadMessage(ReadTimeout()); }

  // The next line ended by LF, without the LF and a CR before it; capped by MaxLineLength
  // like ReadMessage. Shares the buffer with ReadMessage, so the two may be mixed.
  std::optional<std::string> ReadLine(int timeoutMs);
  std::optional<std::string> ReadLine() { return ReadLine(ReadTimeout()); }

  // Whatever has arrived, at most Size bytes, buffered bytes first; waits for at least one.
  // Returns 0 on time-out.
  size_t ReadSome(void* data, size_t size, int timeoutMs);
  // Exactly Size bytes; false on time-out, when the bytes received so far stay buffered.
  // Size is the caller's to bound: it is buffered whole.
  bool ReadExact(void* data, size_t size, int timeoutMs);
  // Bytes received but not yet taken by a read.
  size_t Buffered() const;
  // Whether ReadMessage(0) could return a message without the socket becoming readable again:
  // a whole message is buffered here, or TLS holds decrypted bytes not taken yet. A reader
  // woken by the socket's readiness reads until this is false.
  bool MessagePending() const;
  // While the read throttle holds reading back, the time it lets reads go on; otherwise a time
  // already past. Lets a caller that reads with time-out 0 know when to come back.
  std::chrono::steady_clock::time_point ReadResumesAt() const;
  // When bytes last arrived from the peer (decrypted ones on TLS); at first, when the
  // connection was taken over. Lets a listener tell a silent connection.
  std::chrono::steady_clock::time_point LastReceived() const {
    return Clock::time_point(Clock::duration(lastReceived_.load(std::memory_order_relaxed)));
  }

  // ---- Writing ----

  // Writes the whole text under the connection's write lock, so that texts written by
  // different threads never interleave. Raises ConnectionClosed or NetError (NetTimeout when
  // the peer took nothing for WriteTimeout); after a failed write the connection is closed,
  // since the peer may have received part of the text.
  void Write(std::string_view text);
  void Write(const void* data, size_t size) { Write(std::string_view(static_cast<const char*>(data), size)); }
  // Writes what the socket takes now of Text from Offset on, without waiting for the peer (nor
  // for the bandwidth throttle), and advances Offset. True when the text is done; false with
  // RetryAt set when the rest must wait. Until a text begun here is done, Write() from other
  // threads waits for it (texts never interleave), so the caller must finish it: call again
  // with the same text and offset. Raises as Write does; the connection is then closed.
  // SocketFull, when given, tells whether it stopped because the socket took no more (the
  // peer does not read as fast as it is sent to), not for the throttle.
  bool WriteSome(std::string_view text, size_t& offset, std::chrono::steady_clock::time_point& retryAt,
                 bool* socketFull = nullptr);
  // Text followed by CR LF, as one write.
  void WriteLine(std::string_view text);
  // Holds the write lock over several writes (the lock is re-entrant for its holder).
  std::unique_lock<std::recursive_mutex> LockWrite() { return std::unique_lock(writeMu_); }

  // ---- Owner's data ----

  // One slot for the record of whoever serves the connection (a messenger's user record, a
  // gateway session).
  void SetData(std::shared_ptr<void> data);
  std::shared_ptr<void> Data() const;
  template <class T>
  std::shared_ptr<T> DataAs() const { return std::static_pointer_cast<T>(Data()); }

  int NativeHandle() const { return fd_; }

 private:
  using Clock = std::chrono::steady_clock;
  using Deadline = std::optional<Clock::time_point>;

  explicit TcpConnection(int fd);
  static Deadline DeadlineIn(int timeoutMs);

  std::optional<std::string> ReadFrame(char delim, size_t cap, int timeoutMs, const char* what);
  // One receive into Data under the read throttle; 0 on time-out.
  size_t Receive(char* data, size_t size, const Deadline& deadline);
  size_t ReceiveRaw(char* data, size_t size, const Deadline& deadline);
  size_t SendRaw(const char* data, size_t size, const Deadline& deadline);
  // After a TLS 1.3 server handshake (sslMu_ held): moves to our own record layer, unless
  // OpenSSL sealed or opened a record after the Finished messages, has bytes to send or holds
  // received ones, or the suite is another.
  void TakeOverRecords(const TlsTrafficSecrets& secrets);
  // The record layer's read: as ReceiveRaw (readMu_ held).
  size_t ReceiveRecords(char* data, size_t size, const Deadline& deadline);
  // One handshake record's content, after the handshake: a KeyUpdate, whole or in parts.
  // Refuse(TlsFault) ends the reading; Empty() counts a record without data, false when too
  // many came in a row (readMu_ held).
  template <class Refuse, class Empty>
  void ReadHandshake(const uint8_t* content, size_t size, Refuse& refuse, Empty& empty);
  [[noreturn]] void RaiseReadEnd();
  bool WholeRecordHeld() const;
  // The record layer's write: seals up to one record of Type from Data and returns the
  // content bytes that are wholly on the wire, 0 when the deadline passed first (the unsent
  // rest of the record is then held: the same content must follow). An alert ends the
  // records: nothing is sealed after it. writeMu_ held.
  size_t SendRecords(uint8_t type, const char* data, size_t size, const Deadline& deadline);
  // Ends this side's records with the alert Description (fatal unless close_notify), sent now
  // if the socket takes it, else by Close; with none when Description is negative. Nothing is
  // sealed after. No effect once they ended. sslMu_ held.
  void EndRecordsLocked(int description);
  // Sends the alert that ends the records, if due and the socket takes it now (best effort).
  // sslMu_ held.
  void SendEndAlertLocked();
  // A non-blocking send; 0 when the socket takes nothing now (sslMu_ held).
  size_t SendNow(const uint8_t* data, size_t size);
  // Waits for Events on the socket; false on time-out. Raises ConnectionClosed once closed.
  bool WaitReady(short events, const Deadline& deadline) const;
  // Sleeps until Until or the deadline, whichever is first; false when the deadline came first.
  bool ThrottleWait(Clock::time_point until, const Deadline& deadline) const;
  size_t ThrottleChunk() const;
  void Account(Clock::time_point& next, size_t bytes) const;
  [[noreturn]] void Ended(const char* reason);
  // Waits (lock held on return) until a text begun by WriteSome is done; raises as Write.
  void AwaitPartial(std::unique_lock<std::recursive_mutex>& lk, int timeoutMs);
  // After a failed write: closes the connection, or only its writing side.
  void WriteFailed();

  const int fd_;
  std::string peerIP_, localIP_;
  uint16_t peerPort_ = 0, localPort_ = 0;

  std::atomic<bool> closed_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> peerEnded_{false};
  std::atomic<bool> closeOnWriteError_{true};
  mutable std::mutex closeMu_;
  mutable std::condition_variable closeCv_;

  // TLS state; every call into the SSL object is made under sslMu_, never while waiting.
  mutable std::mutex sslMu_;
  ssl_st* ssl_ = nullptr;
  std::atomic<bool> tls_{false};
  std::shared_ptr<TlsContext> tlsContext_;
  // Our own record layer in place of ssl_ (set before tls_, never changed after). Its reading
  // half is used under readMu_, its writing half under sslMu_, which Close takes too.
  std::unique_ptr<Tls13RecordLayer> records_;
  // Reading, under readMu_: plaintext opened but not taken, received records not opened yet;
  // and an end (close_notify, a failure) found behind plaintext that was still to give; the
  // records in a row that carried no data; the start of a handshake message whose rest is in
  // the next record.
  enum class ReadEnd : uint8_t { None, Closed, Failed };
  HeldBytes plainIn_, cipherIn_;
  ReadEnd readEnd_ = ReadEnd::None;
  std::string readFailure_;
  uint8_t emptyRecords_ = 0;
  uint8_t handshakeIn_[4] = {};
  uint8_t handshakeInSize_ = 0;
  // Writing, under sslMu_: the unsent rest of a sealed record and the content it carries; the
  // records ended (an alert sealed or due, or the peer's fatal alert); the alert still to send.
  HeldBytes cipherOut_;
  size_t cipherOutContent_ = 0;
  bool recordsEnded_ = false;
  bool endAlertDue_ = false;
  uint8_t endAlert_[2] = {};
  // The peer asked for our KeyUpdate: the next write sends it first. Set by the reader.
  std::atomic<bool> keyUpdateDue_{false};

  std::atomic<uint64_t> bandwidth_{0};
  std::atomic<int> readTimeout_{kWaitForever};
  std::atomic<int> writeTimeout_{60000};
  std::atomic<size_t> maxMessage_{kDefaultMaxMessageSize};
  std::atomic<size_t> maxLine_{kDefaultMaxLineLength};

  std::atomic<Clock::rep> lastReceived_{0};
  mutable std::mutex readMu_;  // one reader at a time; guards rbuf_ and nextRecv_
  FrameBuffer rbuf_;
  Clock::time_point nextRecv_{};

  std::recursive_mutex writeMu_;  // one whole text at a time; guards nextSend_ and partial_
  Clock::time_point nextSend_{};
  bool partial_ = false;  // a text begun by WriteSome is not done yet
  bool writeShut_ = false;  // ShutdownWrite sent the end, or a write failed without closing

  mutable std::mutex dataMu_;
  std::shared_ptr<void> data_;
};

using TcpConnectionPtr = std::shared_ptr<TcpConnection>;

// ---- Client side ----

struct ConnectOptions {
  std::string host;  // name or address
  uint16_t port = 0;
  // 0 or less leaves the connect time-out to the system.
  int connectTimeoutMs = 0;
  // The connection's ReadTimeout().
  int readTimeoutMs = kWaitForever;
  // TLS when set: a client context (TlsContext::MakeClient); the handshake gets the connect
  // time-out.
  std::shared_ptr<TlsContext> tls;
  uint64_t bandwidthBitsPerSecond = 0;
  size_t maxMessageSize = kDefaultMaxMessageSize;
  // Numeric address the local end is bound to (for instance 127.0.0.2 toward a loopback
  // server); empty lets the system choose. Addresses of another family are skipped.
  std::string localAddress;
};

// Connects (each address of the host in turn, within the one time-out), with Nagle off, and
// runs the TLS handshake when asked. Raises NetTimeout or NetError with the reason.
TcpConnectionPtr TcpConnect(const ConnectOptions& options);

// ---- Relaying ----

// How a Pump ended.
enum class PumpEnd {
  SourceEnded,        // From's peer ended its stream in order: every byte it sent was copied
  SourceFailed,       // reading From failed (reset, TLS error) or From was closed here
  DestinationFailed,  // a write to To failed
};
struct PumpResult {
  uint64_t bytes = 0;
  PumpEnd end = PumpEnd::SourceFailed;
};

// Copies the bytes arriving on From to To until From ends or a write to To fails; both
// throttles apply. Raises nothing. Closes neither side (a failed write may, see Write).
PumpResult Pump(const TcpConnectionPtr& from, const TcpConnectionPtr& to);

// Copies both ways (one direction on a helper thread) until either side ends, then closes both.
void Relay(const TcpConnectionPtr& a, const TcpConnectionPtr& b);

}  // namespace platform
