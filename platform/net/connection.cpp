#include "platform/net/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {

namespace {

std::string ErrnoText(int err) {
  char buf[128];
  return strerror_r(err, buf, sizeof buf);
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void AddressText(const sockaddr_storage& sa, std::string& ip, uint16_t& port) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    port = ntohs(in->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf);
    else
      inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    port = ntohs(in6->sin6_port);
  }
  ip = buf;
}

// ---- A socket BIO that never raises SIGPIPE ----
// OpenSSL's own socket BIO writes with write(2), which kills a process that has not ignored
// SIGPIPE when the peer has gone. This one uses send(MSG_NOSIGNAL) and nothing else differs.

struct BioState {
  int fd;
  bool eof;
  bool writeOwed;  // the last write was not taken whole: OpenSSL holds the rest to send
};

int BioWrite(BIO* b, const char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const ssize_t r = ::send(st->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  st->writeOwed = r < len;
  return static_cast<int>(r);
}

int BioRead(BIO* b, char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const ssize_t r = ::recv(st->fd, data, static_cast<size_t>(len), 0);
  if (r == 0) st->eof = true;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

int BioPuts(BIO* b, const char* str) { return BioWrite(b, str, static_cast<int>(std::strlen(str))); }

long BioCtrl(BIO* b, int cmd, long /*num*/, void* /*ptr*/) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return st && st->eof ? 1 : 0;
    default:
      return 0;
  }
}

int BioCreate(BIO* b) {
  BIO_set_data(b, nullptr);
  BIO_set_init(b, 0);
  return 1;
}

int BioDestroy(BIO* b) {
  delete static_cast<BioState*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "vyk socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_puts(m, BioPuts);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

BIO* NewSocketBio(int fd) {
  BIO* b = BIO_new(SocketBioMethod());
  if (!b) return nullptr;
  BIO_set_data(b, new BioState{fd, false, false});
  BIO_set_init(b, 1);
  return b;
}

// Per-thread buffers of the record layer, made at a thread's first TLS record: a connection
// holds only what a call leaves over. One record's room is enough to read: an incomplete
// record is moved to the front before more is read behind it.
constexpr size_t kMaxRecord = kTlsRecordHeader + kTlsMaxRecordBody;
constexpr size_t kReadScratch = kMaxRecord;

uint8_t* ReadScratch() {
  thread_local std::unique_ptr<uint8_t[]> buf(new uint8_t[kReadScratch]);
  return buf.get();
}

uint8_t* SealScratch() {
  thread_local std::unique_ptr<uint8_t[]> buf(new uint8_t[Tls13RecordLayer::SealedSize(kTlsMaxContent)]);
  return buf.get();
}

constexpr uint8_t kCloseNotify[] = {1, kTlsCloseNotify};  // warning, close_notify
constexpr uint8_t kKeyUpdate[] = {24, 0, 0, 1, 0};  // KeyUpdate(update_not_requested)
constexpr uint8_t kKeyUpdateType = 24;
// As OpenSSL: records without data (empty ones, KeyUpdates, user_canceled) allowed in a row.
constexpr uint8_t kMaxEmptyRecords = 32;
// Records one read opens at most once it has data to give, so that a stream of small records
// hands the thread back.
constexpr size_t kRecordsPerRead = 64;

bool IsNumericHost(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// ---- Construction ----

std::shared_ptr<TcpConnection> TcpConnection::Adopt(int fd) {
  return std::shared_ptr<TcpConnection>(new TcpConnection(fd));
}

TcpConnection::TcpConnection(int fd) : fd_(fd) {
  SetNonBlocking(fd_);
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0) AddressText(sa, peerIP_, peerPort_);
  len = sizeof sa;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0) AddressText(sa, localIP_, localPort_);
  nextRecv_ = nextSend_ = Clock::now();
  lastReceived_.store(nextRecv_.time_since_epoch().count(), std::memory_order_relaxed);
}

TcpConnection::~TcpConnection() {
  if (ssl_) SSL_free(ssl_);
  ::close(fd_);
}

TcpConnection::Deadline TcpConnection::DeadlineIn(int timeoutMs) {
  if (timeoutMs < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// ---- TLS ----

void TcpConnection::StartTls(const std::shared_ptr<TlsContext>& context, int timeoutMs,
                             const std::string& serverName) {
  if (!context) throw NetError("TLS: no context");
  const Deadline deadline = DeadlineIn(timeoutMs);
  // Filled by the key log during a server's handshake, for our own record layer after it.
  TlsTrafficSecrets secrets;
  const bool ownRecords = context->IsServer() && context->OwnRecords();
  {
    std::lock_guard lk(sslMu_);
    if (ssl_ || records_) throw NetError("TLS already started on this connection");
    ERR_clear_error();
    ssl_ = SSL_new(context->Native());
    BIO* bio = ssl_ ? NewSocketBio(fd_) : nullptr;
    if (!ssl_ || !bio) throw NetError("TLS: cannot create session: " + TakeOpenSslErrors());
    SSL_set_bio(ssl_, bio, bio);
    tlsContext_ = context;
    if (context->IsServer()) {
      SSL_set_accept_state(ssl_);
      if (ownRecords) {
        SSL_set_ex_data(ssl_, TlsSecretsSlot(), &secrets);
        SSL_set_msg_callback(ssl_, WatchTrafficRecords);
      }
    } else {
      SSL_set_connect_state(ssl_);
      if (!serverName.empty() && !IsNumericHost(serverName))
        SSL_set_tlsext_host_name(ssl_, serverName.c_str());
      if (context->VerifyPeer() && !serverName.empty()) {
        if (IsNumericHost(serverName))
          X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), serverName.c_str());
        else
          SSL_set1_host(ssl_, serverName.c_str());
      }
    }
  }
  try {
    for (;;) {
      if (closed_.load()) throw ConnectionClosed("Connection closed during the TLS handshake.");
      int err;
      {
        std::lock_guard lk(sslMu_);
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl_);
        if (r == 1) break;
        err = SSL_get_error(ssl_, r);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
          const int sysErr = errno;
          std::string reason = TakeOpenSslErrors("");
          if (reason.empty() && err == SSL_ERROR_SYSCALL && sysErr != 0) reason = ErrnoText(sysErr);
          const long verify = context->VerifyPeer() ? SSL_get_verify_result(ssl_) : X509_V_OK;
          if (verify != X509_V_OK)
            throw TlsVerifyError(std::string("TLS: the peer's certificate is not trusted: ") +
                                 X509_verify_cert_error_string(verify));
          if (reason.empty()) throw ConnectionClosed("Connection closed by the peer during the TLS handshake.");
          throw NetError("TLS handshake failed: " + reason);
        }
      }
      if (!WaitReady(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
        throw NetTimeout("TLS handshake timed out.");
    }
  } catch (...) {
    {
      std::lock_guard lk(sslMu_);
      SSL_set_ex_data(ssl_, TlsSecretsSlot(), nullptr);
      SSL_set_msg_callback(ssl_, nullptr);
    }
    Close();
    throw;
  }
  {
    std::lock_guard lk(sslMu_);
    SSL_set_ex_data(ssl_, TlsSecretsSlot(), nullptr);
    SSL_set_msg_callback(ssl_, nullptr);
    if (ownRecords) TakeOverRecords(secrets);
  }
  tls_.store(true);
}

void TcpConnection::TakeOverRecords(const TlsTrafficSecrets& secrets) {
  if (SSL_version(ssl_) != TLS1_3_VERSION) return;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  if (!cipher) return;
  const uint16_t suite = SSL_CIPHER_get_protocol_id(cipher);
  if (!Tls13RecordLayer::Supports(suite)) return;
  // Nothing is read beyond the client's Finished (no read-ahead); should OpenSSL hold anything
  // all the same, the connection keeps it rather than lose those bytes.
  if (SSL_pending(ssl_) > 0 || SSL_has_pending(ssl_)) return;
  // Our sequences start at 0: right only while OpenSSL has sealed no record under the traffic
  // secrets (a session ticket, an alert), opened none, and has nothing left to send.
  if (!secrets.ownFinished || !secrets.peerFinished || secrets.recordsWritten != 0 || secrets.recordsRead != 0)
    return;
  auto* bio = static_cast<const BioState*>(BIO_get_data(SSL_get_wbio(ssl_)));
  if (!bio || bio->writeOwed) return;
  // A max_fragment_length the client asked for (RFC 6066) bounds what we seal: 2^(8+n) bytes.
  const SSL_SESSION* session = SSL_get_session(ssl_);
  const uint8_t fragment = session ? SSL_SESSION_get_max_fragment_length(session) : 0;
  if (fragment > TLSEXT_max_fragment_length_4096) return;
  std::unique_ptr<Tls13RecordLayer> layer;
  try {
    layer = Tls13RecordLayer::Make(suite, secrets.client, secrets.clientSize, secrets.server, secrets.serverSize);
  } catch (const NetError&) {
  }
  if (!layer) return;
  if (fragment != TLSEXT_max_fragment_length_DISABLED) layer->LimitContent(size_t{1} << (8 + fragment));
  SSL_free(ssl_);
  ssl_ = nullptr;
  records_ = std::move(layer);
}

std::string TcpConnection::TlsVersion() const {
  std::lock_guard lk(sslMu_);
  if (!tls_.load()) return "";
  if (records_) return "TLSv1.3";
  return ssl_ ? SSL_get_version(ssl_) : "";
}

bool TcpConnection::OwnsTlsRecords() const { return tls_.load() && records_; }

size_t TcpConnection::HeldTlsBytes() const {
  size_t held = 0;
  {
    std::lock_guard lk(readMu_);
    held += plainIn_.Capacity() + cipherIn_.Capacity();
  }
  std::lock_guard lk(sslMu_);
  return held + cipherOut_.Capacity();
}

// ---- Life ----

void TcpConnection::Close() {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true)) return;
  {
    std::lock_guard lk(sslMu_);
    if (ssl_ && tls_.load() && !(SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN)) {
      // Best effort: a close_notify tells the peer that this was an orderly end.
      SSL_shutdown(ssl_);
      ERR_clear_error();
    } else if (records_) {
      // A close_notify, unless the records ended already (with an error alert, or after the
      // peer's).
      EndRecordsLocked(kTlsCloseNotify);
      SendEndAlertLocked();
      cipherOut_.Clear();
    }
  }
  if (records_) records_->WipeThreadKeys();
  ::shutdown(fd_, SHUT_RDWR);
  {
    std::lock_guard lk(closeMu_);
  }
  closeCv_.notify_all();
}

bool TcpConnection::Connected() const {
  if (!IsOpen()) return false;
  char c;
  const ssize_t r = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r == 0) return false;
  if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  return true;
}

bool TcpConnection::WaitClosed(int timeoutMs) const {
  std::unique_lock lk(closeMu_);
  if (timeoutMs < 0) {
    closeCv_.wait(lk, [&] { return closed_.load(); });
    return true;
  }
  return closeCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return closed_.load(); });
}

void TcpConnection::Ended(const char* reason) {
  peerEnded_.store(true);
  ended_.store(true);
  throw ConnectionClosed(reason);
}

bool TcpConnection::WaitReady(short events, const Deadline& deadline) const {
  for (;;) {
    if (closed_.load()) throw ConnectionClosed("Connection closed.");
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
    }
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) throw NetError("poll: " + ErrnoText(errno));
  }
}

// ---- Throttle ----
// Each direction keeps the time before which it may not move more bytes. Moving N bytes pushes
// it on by N * 8 / rate seconds, so a long transfer keeps to the rate; chunks are cut to about
// a tenth of a second's worth so that the pauses stay short.

size_t TcpConnection::ThrottleChunk() const {
  const uint64_t rate = bandwidth_.load();
  if (rate == 0) return 64 * 1024;
  return static_cast<size_t>(std::clamp<uint64_t>(rate / 80, 512, 64 * 1024));
}

void TcpConnection::Account(Clock::time_point& next, size_t bytes) const {
  const uint64_t rate = bandwidth_.load();
  if (rate == 0) return;
  const auto now = Clock::now();
  if (next < now) next = now;
  next += std::chrono::microseconds(static_cast<int64_t>(bytes * 8 * 1000000ull / rate));
}

bool TcpConnection::ThrottleWait(Clock::time_point until, const Deadline& deadline) const {
  if (bandwidth_.load() == 0 || until <= Clock::now()) return true;
  const bool deadlineFirst = deadline && *deadline < until;
  std::unique_lock lk(closeMu_);
  closeCv_.wait_until(lk, deadlineFirst ? *deadline : until, [&] { return closed_.load(); });
  if (closed_.load()) throw ConnectionClosed("Connection closed.");
  return !deadlineFirst;
}

// ---- Raw I/O ----

size_t TcpConnection::ReceiveRaw(char* data, size_t size, const Deadline& deadline) {
  for (;;) {
    if (closed_.load()) throw ConnectionClosed("Connection closed.");
    if (!tls_.load()) {
      const ssize_t r = ::recv(fd_, data, size, MSG_DONTWAIT);
      if (r > 0) {
        lastReceived_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        return static_cast<size_t>(r);
      }
      if (r == 0) {
        if (closed_.load()) throw ConnectionClosed("Connection closed.");
        Ended("Connection Closed Gracefully.");
      }
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (!WaitReady(POLLIN, deadline)) return 0;
        continue;
      }
      if (closed_.load()) throw ConnectionClosed("Connection closed.");
      ended_.store(true);
      throw NetError("Socket error: " + ErrnoText(err));
    }
    if (records_) return ReceiveRecords(data, size, deadline);
    int err;
    {
      std::lock_guard lk(sslMu_);
      ERR_clear_error();
      size_t got = 0;
      if (SSL_read_ex(ssl_, data, size, &got) == 1) {
        lastReceived_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        return got;
      }
      err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_ZERO_RETURN) {
        if (closed_.load()) throw ConnectionClosed("Connection closed.");
        Ended("Connection Closed Gracefully.");
      }
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        const int sysErr = errno;
        std::string reason = TakeOpenSslErrors("");
        if (closed_.load()) throw ConnectionClosed("Connection closed.");
        ended_.store(true);
        if (reason.empty() && sysErr != 0) reason = ErrnoText(sysErr);
        if (reason.empty()) Ended("Connection Closed Gracefully.");
        throw NetError("TLS read failed: " + reason);
      }
    }
    if (!WaitReady(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return 0;
  }
}

size_t TcpConnection::SendRaw(const char* data, size_t size, const Deadline& deadline) {
  for (;;) {
    if (closed_.load()) throw ConnectionClosed("Connection closed.");
    if (!tls_.load()) {
      const ssize_t r = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r >= 0) return static_cast<size_t>(r);
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (!WaitReady(POLLOUT, deadline)) return 0;
        continue;
      }
      if (closed_.load()) throw ConnectionClosed("Connection closed.");
      throw NetError("Socket error: " + ErrnoText(err));
    }
    if (records_) return SendRecords(kTlsApplicationData, data, size, deadline);
    int err;
    {
      std::lock_guard lk(sslMu_);
      ERR_clear_error();
      size_t put = 0;
      if (SSL_write_ex(ssl_, data, size, &put) == 1) return put;
      err = SSL_get_error(ssl_, 0);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        const int sysErr = errno;
        std::string reason = TakeOpenSslErrors("");
        if (closed_.load()) throw ConnectionClosed("Connection closed.");
        if (reason.empty() && sysErr != 0) reason = ErrnoText(sysErr);
        if (reason.empty()) throw ConnectionClosed("Connection Closed Gracefully.");
        throw NetError("TLS write failed: " + reason);
      }
    }
    if (!WaitReady(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return 0;
  }
}

// ---- Our own TLS 1.3 record layer ----

size_t TcpConnection::ReceiveRecords(char* data, size_t size, const Deadline& deadline) {
  if (closed_.load()) throw ConnectionClosed("Connection closed.");
  if (!plainIn_.Empty()) return plainIn_.Take(data, size);
  if (readEnd_ != ReadEnd::None) RaiseReadEnd();
  // A fault of the peer's: our records end with the alert that names it (Alert < 0: none, after
  // the peer's own).
  auto fail = [this](const std::string& reason, int alert) {
    readEnd_ = ReadEnd::Failed;
    readFailure_ = "TLS read failed: " + reason;
    std::lock_guard lk(sslMu_);
    EndRecordsLocked(alert);
  };
  auto refuse = [&](const TlsFault& f) { fail(f.reason, f.alert); };
  // A record without data; too many in a row end the connection.
  auto empty = [&] {
    if (++emptyRecords_ <= kMaxEmptyRecords) return true;
    refuse({"too many records without data in a row", kTlsUnexpectedMessage});
    return false;
  };
  // Records are opened in the thread's buffer; what is left when the call returns is held.
  uint8_t* buf = ReadScratch();
  size_t have = cipherIn_.Size();
  if (have > 0) std::memcpy(buf, cipherIn_.Data(), have);
  cipherIn_.Clear();
  size_t got = 0, opened = 0;
  for (;;) {
    size_t pos = 0;
    while (got < size && (got == 0 || opened < kRecordsPerRead) && readEnd_ == ReadEnd::None &&
           have - pos >= kTlsRecordHeader) {
      size_t body = 0;
      if (TlsFault f = Tls13RecordLayer::CheckHeader(buf + pos, body)) {
        refuse(f);
        break;
      }
      if (have - pos < kTlsRecordHeader + body) break;
      Tls13RecordLayer::Opened rec;
      if (TlsFault f = records_->Open(buf + pos, kTlsRecordHeader + body, rec)) {
        refuse(f);
        break;
      }
      pos += kTlsRecordHeader + body;
      ++opened;
      // A handshake message begun in one record goes on in the next; nothing may come between.
      if (handshakeInSize_ > 0 && rec.type != kTlsHandshake) {
        refuse({"a record inside a handshake message", kTlsUnexpectedMessage});
        break;
      }
      switch (rec.type) {
        case kTlsApplicationData: {
          if (rec.size == 0) {
            empty();
            break;
          }
          emptyRecords_ = 0;
          const size_t n = std::min(rec.size, size - got);
          std::memcpy(data + got, rec.content, n);
          got += n;
          if (n < rec.size) plainIn_.Assign(rec.content + n, rec.size - n);
          break;
        }
        case kTlsAlert:
          // One whole alert per record.
          if (rec.size != 2) {
            refuse({"malformed alert", kTlsDecodeError});
          } else if (rec.content[1] == kTlsCloseNotify) {
            // Anything after it is ignored.
            readEnd_ = ReadEnd::Closed;
          } else if (rec.content[1] == kTlsUserCanceled) {
            // A closure alert too, which a close_notify should follow.
            empty();
          } else {
            // Any other is an error, whatever its level: nothing more is sent.
            fail(std::string("the peer sent the alert \"") + SSL_alert_desc_string_long(rec.content[1]) + "\"", -1);
          }
          break;
        case kTlsHandshake:
          ReadHandshake(rec.content, rec.size, refuse, empty);
          break;
        default:
          refuse({"unexpected content type", kTlsUnexpectedMessage});
          break;
      }
    }
    if (got > 0 || readEnd_ != ReadEnd::None) {
      // Records not opened yet wait for the next call; after an end nothing more counts.
      if (readEnd_ == ReadEnd::None) cipherIn_.Assign(buf + pos, have - pos);
      if (got == 0) RaiseReadEnd();
      lastReceived_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      return got;
    }
    // Only the start of a record (or records without content): read on behind it.
    if (pos > 0) std::memmove(buf, buf + pos, have - pos);
    have -= pos;
    if (closed_.load()) throw ConnectionClosed("Connection closed.");
    const ssize_t r = ::recv(fd_, buf + have, kReadScratch - have, MSG_DONTWAIT);
    if (r > 0) {
      have += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) {
      if (closed_.load()) throw ConnectionClosed("Connection closed.");
      // The peer's end without close_notify counts as a close, as with OpenSSL here; within a
      // record it cuts the data short.
      if (have == 0) Ended("Connection Closed Gracefully.");
      refuse({"the stream ended inside a record", kTlsDecodeError});
      RaiseReadEnd();
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      bool ready = false;
      try {
        ready = WaitReady(POLLIN, deadline);
      } catch (...) {
        cipherIn_.Assign(buf, have);
        throw;
      }
      if (!ready) {
        cipherIn_.Assign(buf, have);
        return 0;
      }
      continue;
    }
    if (closed_.load()) throw ConnectionClosed("Connection closed.");
    // The socket failed: no alert can reach the peer.
    readEnd_ = ReadEnd::Failed;
    readFailure_ = "TLS read failed: " + ErrnoText(err);
    RaiseReadEnd();
  }
}

template <class Refuse, class Empty>
void TcpConnection::ReadHandshake(const uint8_t* content, size_t size, Refuse& refuse, Empty& empty) {
  // After the handshake only KeyUpdate may come. A message may be split over records (never
  // one of size 0), and a key change ends a record: nothing may follow a KeyUpdate in its own.
  if (size == 0) return refuse({"an empty handshake record", kTlsUnexpectedMessage});
  if (!empty()) return;
  while (size > 0 && handshakeInSize_ < sizeof handshakeIn_) {
    handshakeIn_[handshakeInSize_++] = *content++;
    --size;
  }
  if (handshakeIn_[0] != kKeyUpdateType) return refuse({"unexpected handshake message", kTlsUnexpectedMessage});
  if (handshakeInSize_ == sizeof handshakeIn_ &&
      (handshakeIn_[1] != 0 || handshakeIn_[2] != 0 || handshakeIn_[3] != 1))
    return refuse({"malformed KeyUpdate", kTlsDecodeError});
  if (size == 0) return;  // the rest comes in the next record
  const uint8_t request = content[0];
  if (request > 1) return refuse({"KeyUpdate with an unknown value", kTlsIllegalParameter});
  if (size > 1) return refuse({"data behind a KeyUpdate in its record", kTlsUnexpectedMessage});
  handshakeInSize_ = 0;
  try {
    records_->UpdateReadKeys();
  } catch (const NetError&) {
    return refuse({"the next traffic keys could not be derived", kTlsInternalError});
  }
  if (request == 1) keyUpdateDue_.store(true);
}

void TcpConnection::RaiseReadEnd() {
  plainIn_.Clear();
  cipherIn_.Clear();
  if (closed_.load()) throw ConnectionClosed("Connection closed.");
  if (readEnd_ == ReadEnd::Closed) Ended("Connection Closed Gracefully.");
  ended_.store(true);
  throw NetError(readFailure_);
}

bool TcpConnection::WholeRecordHeld() const {
  if (cipherIn_.Size() < kTlsRecordHeader) return false;
  size_t body = 0;
  // A header that will fail counts too: the read that finds it ends the connection.
  return static_cast<bool>(Tls13RecordLayer::CheckHeader(cipherIn_.Data(), body)) ||
         cipherIn_.Size() >= kTlsRecordHeader + body;
}

size_t TcpConnection::SendNow(const uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t r = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) return static_cast<size_t>(r);
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return 0;
    if (closed_.load()) throw ConnectionClosed("Connection closed.");
    throw NetError("TLS write failed: " + ErrnoText(err));
  }
}

void TcpConnection::EndRecordsLocked(int description) {
  if (recordsEnded_) return;
  recordsEnded_ = true;
  if (description < 0) return;
  endAlert_[0] = description == kTlsCloseNotify ? 1 : 2;  // warning for close_notify, else fatal
  endAlert_[1] = static_cast<uint8_t>(description);
  endAlertDue_ = true;
  SendEndAlertLocked();
}

void TcpConnection::SendEndAlertLocked() {
  if (!endAlertDue_) return;
  try {
    // The rest of a record half out goes first; its writer finds it sent.
    if (!cipherOut_.Empty()) cipherOut_.Drop(SendNow(cipherOut_.Data(), cipherOut_.Size()));
    if (!cipherOut_.Empty()) return;
    endAlertDue_ = false;
    // Without waiting: what the socket does not take now is dropped.
    uint8_t alert[Tls13RecordLayer::SealedSize(sizeof endAlert_)];
    SendNow(alert, records_->Seal(kTlsAlert, endAlert_, sizeof endAlert_, alert));
  } catch (const NetError&) {
    endAlertDue_ = false;
  }
}

size_t TcpConnection::SendRecords(uint8_t type, const char* data, size_t size, const Deadline& deadline) {
  for (;;) {
    {
      std::lock_guard lk(sslMu_);
      if (closed_.load()) throw ConnectionClosed("Connection closed.");
      if (!cipherOut_.Empty()) cipherOut_.Drop(SendNow(cipherOut_.Data(), cipherOut_.Size()));
      if (cipherOut_.Empty() && cipherOutContent_ > 0) {
        // Our record is out (the rest sent here, or by an alert that had to follow it).
        const size_t done = cipherOutContent_;
        cipherOutContent_ = 0;
        SendEndAlertLocked();
        return done;
      }
      if (cipherOut_.Empty()) {
        SendEndAlertLocked();
        if (recordsEnded_) throw ConnectionClosed("Connection ended for writing.");
        // The peer asked for a KeyUpdate: ours goes before the next record, under the old key.
        const bool keyUpdate = keyUpdateDue_.exchange(false);
        const uint8_t sealType = keyUpdate ? kTlsHandshake : type;
        const void* content = keyUpdate ? static_cast<const void*>(kKeyUpdate) : data;
        const size_t n = keyUpdate ? sizeof kKeyUpdate : std::min(size, records_->MaxContent());
        if (n == 0) return 0;
        uint8_t* record = SealScratch();
        const size_t length = records_->Seal(sealType, content, n, record);
        if (keyUpdate) records_->UpdateWriteKeys();
        if (sealType == kTlsAlert) recordsEnded_ = true;
        const size_t sent = SendNow(record, length);
        if (sent == length) {
          if (!keyUpdate) return n;
          continue;
        }
        // Only what the socket did not take is kept, until it does.
        cipherOut_.Assign(record + sent, length - sent);
        cipherOutContent_ = keyUpdate ? 0 : n;
      }
    }
    if (!WaitReady(POLLOUT, deadline)) return 0;
  }
}

size_t TcpConnection::Receive(char* data, size_t size, const Deadline& deadline) {
  if (bandwidth_.load() != 0) {
    if (!ThrottleWait(nextRecv_, deadline)) return 0;
    size = std::min(size, ThrottleChunk());
  }
  const size_t got = ReceiveRaw(data, size, deadline);
  Account(nextRecv_, got);
  return got;
}

// ---- Reading ----

std::optional<std::string> TcpConnection::ReadFrame(char delim, size_t cap, int timeoutMs, const char* what) {
  std::lock_guard lk(readMu_);
  const Deadline deadline = DeadlineIn(timeoutMs);
  std::string frame;
  char chunk[32 * 1024];
  for (;;) {
    switch (rbuf_.Take(delim, cap, frame)) {
      case FrameBuffer::Result::Frame:
        return frame;
      case FrameBuffer::Result::TooLarge:
        rbuf_.Clear();
        Close();
        throw MessageTooLarge(std::string(what) + " exceeds " + std::to_string(cap) + " bytes.");
      case FrameBuffer::Result::NeedMore:
        break;
    }
    const size_t want = std::min(sizeof chunk, rbuf_.Room(cap));
    const size_t got = Receive(chunk, want, deadline);
    if (got == 0) return std::nullopt;
    rbuf_.Append(chunk, got);
  }
}

std::optional<std::string> TcpConnection::ReadMessage(int timeoutMs) {
  return ReadFrame('\0', maxMessage_.load(), timeoutMs, "Message");
}

std::optional<std::string> TcpConnection::ReadLine(int timeoutMs) {
  auto line = ReadFrame('\n', maxLine_.load(), timeoutMs, "Line");
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

bool TcpConnection::MessagePending() const {
  {
    std::lock_guard lk(readMu_);
    if (rbuf_.Holds('\0')) return true;
  }
  if (!tls_.load()) return false;
  if (records_) {
    std::lock_guard lk(readMu_);
    // An end found but not raised yet counts: the read that raises it must come.
    return !plainIn_.Empty() || (readEnd_ != ReadEnd::None && !ended_.load()) || WholeRecordHeld();
  }
  std::lock_guard lk(sslMu_);
  return ssl_ && SSL_pending(ssl_) > 0;
}

TcpConnection::Clock::time_point TcpConnection::ReadResumesAt() const {
  if (bandwidth_.load() == 0) return {};
  std::lock_guard lk(readMu_);
  return nextRecv_;
}

size_t TcpConnection::ReadSome(void* data, size_t size, int timeoutMs) {
  if (size == 0) return 0;
  std::lock_guard lk(readMu_);
  if (!rbuf_.Empty()) return rbuf_.TakeBytes(static_cast<char*>(data), size);
  return Receive(static_cast<char*>(data), size, DeadlineIn(timeoutMs));
}

bool TcpConnection::ReadExact(void* data, size_t size, int timeoutMs) {
  std::lock_guard lk(readMu_);
  const Deadline deadline = DeadlineIn(timeoutMs);
  char chunk[32 * 1024];
  while (rbuf_.Size() < size) {
    const size_t got = Receive(chunk, std::min(sizeof chunk, size - rbuf_.Size()), deadline);
    if (got == 0) return false;
    rbuf_.Append(chunk, got);
  }
  rbuf_.TakeBytes(static_cast<char*>(data), size);
  return true;
}

size_t TcpConnection::Buffered() const {
  std::lock_guard lk(readMu_);
  return rbuf_.Size();
}

// ---- Writing ----

void TcpConnection::AwaitPartial(std::unique_lock<std::recursive_mutex>& lk, int timeoutMs) {
  // A text that WriteSome has begun goes out whole first; its writer needs the lock for that.
  if (!partial_) return;
  const Deadline giveUp = DeadlineIn(timeoutMs);
  while (partial_) {
    lk.unlock();
    if (closed_.load()) {
      lk.lock();
      throw ConnectionClosed("Connection closed.");
    }
    if (giveUp && Clock::now() > *giveUp) {
      lk.lock();
      throw NetTimeout("Write timed out.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lk.lock();
  }
}

void TcpConnection::WriteFailed() {
  if (closeOnWriteError_.load()) return Close();
  // Only the writing ends: nothing more can follow what the peer may have received in part.
  std::lock_guard lk(writeMu_);
  writeShut_ = true;
  ::shutdown(fd_, SHUT_WR);
}

void TcpConnection::Write(std::string_view text) {
  std::unique_lock lk(writeMu_);
  try {
    const int timeout = writeTimeout_.load();
    AwaitPartial(lk, timeout);
    if (writeShut_) throw ConnectionClosed("Connection ended for writing.");
    size_t done = 0;
    while (done < text.size()) {
      if (bandwidth_.load() != 0) ThrottleWait(nextSend_, std::nullopt);
      // The write time-out counts from the last byte the peer took, not from the start.
      const Deadline deadline = DeadlineIn(timeout);
      const size_t want = std::min(text.size() - done, ThrottleChunk());
      const size_t put = SendRaw(text.data() + done, want, deadline);
      if (put == 0) throw NetTimeout("Write timed out.");
      Account(nextSend_, put);
      done += put;
    }
  } catch (...) {
    WriteFailed();
    throw;
  }
}

bool TcpConnection::ShutdownWrite() {
  std::unique_lock lk(writeMu_);
  try {
    const int timeout = writeTimeout_.load();
    AwaitPartial(lk, timeout);
    if (closed_.load()) return false;
    if (writeShut_) return true;
    writeShut_ = true;
    if (tls_.load() && records_) {
      // Raises when the records ended already (an error alert went instead).
      if (SendRecords(kTlsAlert, reinterpret_cast<const char*>(kCloseNotify), sizeof kCloseNotify,
                      DeadlineIn(timeout)) == 0)
        throw NetTimeout("Write timed out.");
    } else if (tls_.load()) {
      const Deadline deadline = DeadlineIn(timeout);
      for (;;) {
        int err;
        {
          std::lock_guard sl(sslMu_);
          if (closed_.load()) return false;
          ERR_clear_error();
          const int r = SSL_shutdown(ssl_);
          // 0: our close_notify is out, the peer's not yet in; 1: both.
          if (r >= 0) break;
          err = SSL_get_error(ssl_, r);
          ERR_clear_error();
        }
        if (err != SSL_ERROR_WANT_WRITE) throw NetError("TLS close_notify could not be sent.");
        if (!WaitReady(POLLOUT, deadline)) throw NetTimeout("Write timed out.");
      }
    }
    if (::shutdown(fd_, SHUT_WR) != 0 && !closed_.load()) throw NetError("shutdown: " + ErrnoText(errno));
    return true;
  } catch (...) {
    Close();
    return false;
  }
}

bool TcpConnection::WriteSome(std::string_view text, size_t& offset, Clock::time_point& retryAt, bool* socketFull) {
  std::lock_guard lk(writeMu_);
  if (socketFull) *socketFull = false;
  try {
    if (writeShut_) throw ConnectionClosed("Connection ended for writing.");
    while (offset < text.size()) {
      const auto now = Clock::now();
      if (bandwidth_.load() != 0 && nextSend_ > now) {
        partial_ = true;
        retryAt = nextSend_;
        return false;
      }
      const size_t want = std::min(text.size() - offset, ThrottleChunk());
      // A deadline that has passed already: take what the socket takes, wait for nothing.
      const size_t put = SendRaw(text.data() + offset, want, Deadline(now));
      if (put == 0) {
        // On TLS a record may be half out: the same text must follow, and nothing else.
        partial_ = true;
        retryAt = now + std::chrono::milliseconds(5);
        if (socketFull) *socketFull = true;
        return false;
      }
      Account(nextSend_, put);
      offset += put;
    }
    partial_ = false;
    return true;
  } catch (...) {
    partial_ = false;
    WriteFailed();
    throw;
  }
}

void TcpConnection::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  Write(line);
}

void TcpConnection::SetData(std::shared_ptr<void> data) {
  std::lock_guard lk(dataMu_);
  data_ = std::move(data);
}

std::shared_ptr<void> TcpConnection::Data() const {
  std::lock_guard lk(dataMu_);
  return data_;
}

// ---- Client ----

TcpConnectionPtr TcpConnect(const ConnectOptions& options) {
  using Clock = std::chrono::steady_clock;
  const bool timed = options.connectTimeoutMs > 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timed ? options.connectTimeoutMs : 0);
  auto msLeft = [&]() -> int {
    if (!timed) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(options.port);
  const int gai = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0)
    throw NetError("Cannot resolve " + options.host + ": " + gai_strerror(gai));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);

  std::string lastError = "no address";
  bool timedOut = false;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (timed && msLeft() == 0) {
      timedOut = true;
      break;
    }
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = ErrnoText(errno);
      continue;
    }
    if (!options.localAddress.empty()) {
      sockaddr_storage local{};
      socklen_t localLen = 0;
      if (ai->ai_family == AF_INET) {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&local);
        in4->sin_family = AF_INET;
        if (inet_pton(AF_INET, options.localAddress.c_str(), &in4->sin_addr) == 1) localLen = sizeof *in4;
      } else if (ai->ai_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
        in6->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, options.localAddress.c_str(), &in6->sin6_addr) == 1) localLen = sizeof *in6;
      }
      if (localLen == 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), localLen) != 0) {
        lastError = localLen == 0 ? "no local address " + options.localAddress : ErrnoText(errno);
        ::close(fd);
        continue;
      }
    }
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        while ((r = ::poll(&p, 1, msLeft())) < 0 && errno == EINTR) {
        }
        if (r == 0) {
          err = ETIMEDOUT;
          timedOut = true;
        } else {
          socklen_t len = sizeof err;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
      }
    }
    if (err != 0) {
      lastError = ErrnoText(err);
      ::close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = TcpConnection::Adopt(fd);
    conn->SetReadTimeout(options.readTimeoutMs);
    conn->SetBandwidth(options.bandwidthBitsPerSecond);
    conn->SetMaxMessageSize(options.maxMessageSize);
    if (options.tls) conn->StartTls(options.tls, timed ? std::max(msLeft(), 1) : kWaitForever, options.host);
    return conn;
  }
  const std::string where = options.host + ":" + port;
  if (timedOut) throw NetTimeout("Connect to " + where + " timed out.");
  throw NetError("Cannot connect to " + where + ": " + lastError);
}

// ---- Relaying ----

PumpResult Pump(const TcpConnectionPtr& from, const TcpConnectionPtr& to) {
  PumpResult result;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    size_t n;
    try {
      n = from->ReadSome(buf.data(), buf.size(), kWaitForever);
    } catch (...) {
      result.end = from->PeerEnded() && !from->IsClosed() ? PumpEnd::SourceEnded : PumpEnd::SourceFailed;
      return result;
    }
    if (n == 0) continue;
    try {
      to->Write(buf.data(), n);
    } catch (...) {
      result.end = PumpEnd::DestinationFailed;
      return result;
    }
    result.bytes += n;
  }
}

void Relay(const TcpConnectionPtr& a, const TcpConnectionPtr& b) {
  std::thread back([a, b] {
    Pump(b, a);
    a->Close();
    b->Close();
  });
  Pump(a, b);
  a->Close();
  b->Close();
  back.join();
}

}  // namespace platform
