// A raw gateway client for tests and the relay benchmark: connect, speak the handshake, and
// move bulk bytes both ways at once.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "client/core/uXML.h"
#include "platform/net/net.h"

namespace gwpeer {

// From 127.0.0.1, or from LocalAddress (another loopback address) when given.
inline platform::TcpConnectionPtr Connect(uint16_t port, bool tls, const std::string& localAddress = "") {
  platform::ConnectOptions o;
  o.host = "127.0.0.1";
  o.localAddress = localAddress;
  o.port = port;
  o.connectTimeoutMs = 10000;
  o.maxMessageSize = 1024;
  if (tls) o.tls = platform::TlsContext::MakeClient();
  return platform::TcpConnect(o);
}

// The next NUL-ended answer, or "<timeout>" / "<closed>".
inline std::string Answer(const platform::TcpConnectionPtr& c, int timeoutMs = 15000) {
  try {
    const auto m = c->ReadMessage(timeoutMs);
    return m ? *m : "<timeout>";
  } catch (const platform::ConnectionClosed&) {
    return "<closed>";
  }
}

// True when the peer ends the connection within the time, having sent nothing more.
inline bool EndsWithoutData(const platform::TcpConnectionPtr& c, int timeoutMs = 10000) {
  char b[256];
  try {
    c->ReadSome(b, sizeof b, timeoutMs);  // data or a time-out: not ended as expected
    return false;
  } catch (const platform::ConnectionClosed&) {
    return true;
  }
}

inline void Create(const platform::TcpConnectionPtr& c, const std::string& id) {
  c->Write(Build(TCreateGatewayRequest{id}));
}
inline void Join(const platform::TcpConnectionPtr& c, const std::string& id) {
  c->Write(Build(TJoinGatewayRequest{id}));
}

struct Pair {
  platform::TcpConnectionPtr creator, joiner;
};

// Creator first, then joiner, as the clients do; throws unless both are told "WAIT" and "OK".
inline Pair MakePair(uint16_t creatorPort, bool creatorTls, uint16_t joinerPort, bool joinerTls, const std::string& id) {
  Pair p;
  p.creator = Connect(creatorPort, creatorTls);
  Create(p.creator, id);
  if (Answer(p.creator) != "WAIT") throw std::runtime_error("creator not told WAIT");
  p.joiner = Connect(joinerPort, joinerTls);
  Join(p.joiner, id);
  if (Answer(p.joiner) != "WAIT") throw std::runtime_error("joiner not told WAIT");
  if (Answer(p.joiner) != "OK") throw std::runtime_error("joiner not told OK");
  if (Answer(p.creator) != "OK") throw std::runtime_error("creator not told OK");
  return p;
}

inline std::string RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(size, '\0');
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t v = rng();
    memcpy(&s[i], &v, 8);
  }
  for (; i < size; ++i) s[i] = static_cast<char>(rng());
  return s;
}

inline std::string Sha256(const std::string& data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Reads exactly Size bytes (fewer when the stream ends or a read waits longer than the time).
inline std::string ReceiveAll(const platform::TcpConnectionPtr& c, size_t size, int timeoutMs = 30000) {
  std::string out;
  out.reserve(size);
  std::string buf(256 * 1024, '\0');
  try {
    while (out.size() < size) {
      const size_t n = c->ReadSome(buf.data(), std::min(buf.size(), size - out.size()), timeoutMs);
      if (n == 0) break;
      out.append(buf.data(), n);
    }
  } catch (const platform::ConnectionClosed&) {
  }
  return out;
}

// A sends ToB while B sends ToA, at the same time; returns what each received.
struct Exchanged {
  std::string atB, atA;
};
inline Exchanged ExchangeBothWays(const platform::TcpConnectionPtr& a, const platform::TcpConnectionPtr& b,
                                  const std::string& toB, const std::string& toA) {
  Exchanged r;
  std::thread writeA([&] {
    try {
      a->Write(toB);
    } catch (...) {
    }
  });
  std::thread writeB([&] {
    try {
      b->Write(toA);
    } catch (...) {
    }
  });
  std::thread readA([&] { r.atA = ReceiveAll(a, toA.size()); });
  r.atB = ReceiveAll(b, toB.size());
  readA.join();
  writeA.join();
  writeB.join();
  return r;
}

}  // namespace gwpeer
