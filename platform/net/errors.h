// Errors raised by the network layer.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Any failure of a socket or of TLS.
class NetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection ended in order: the peer closed it, or it was closed on this side (Close(),
// a listener stop). Not an error worth logging.
class ConnectionClosed : public NetError {
 public:
  using NetError::NetError;
};

// A connect, a TLS handshake or a write made no progress in time. (A read time-out is not an
// error: the readers report it as "nothing arrived".)
class NetTimeout : public NetError {
 public:
  using NetError::NetError;
};

// A TLS handshake failed because the peer's certificate did not verify against the trusted
// roots (or did not name the host). The connection has been closed.
class TlsVerifyError : public NetError {
 public:
  using NetError::NetError;
};

// A received message or line grew past the reader's cap before its end arrived. The connection
// has been closed.
class MessageTooLarge : public NetError {
 public:
  using NetError::NetError;
};

}  // namespace platform
