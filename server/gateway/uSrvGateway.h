// The gateway data module: two clients that cannot reach each other meet here under a peer
// session id, and the gateway copies the bytes between their two connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/net.h"
#include "server/base/uListeners.h"

// How long a creator or a joiner waits for its partner.
inline constexpr int GatewayPartnerWait = 10000;
// Connections from one address at once, at most; more are closed unserved. Each holds a thread
// while it lasts. VYK_GATEWAY_PER_ADDRESS changes it (tests).
inline constexpr size_t GatewayMaxPerAddress = 128;
// The handshake is one small element: capped like a messenger request before login.
inline constexpr size_t GatewayMaxRequest = platform::kDefaultMaxMessageSize;
inline constexpr const char* GatewayKeyPassword = "k807wovel4";

// One rendezvous. The joiner registers it, a creator attaches to it. The two context fields
// are guarded by the gateway's context lock; the two "told" flags and the signal by Lock.
// A record does not keep its connections alive; each connection holds its record in its data
// slot, so the record lives until both have let go of it.
struct TGatewaySession {
  std::string SessionID;
  std::weak_ptr<platform::TcpConnection> RegisteringContext;
  std::weak_ptr<platform::TcpConnection> AttachedContext;

  // Both sides are told "OK" before either starts copying, so no relayed byte can reach a
  // client ahead of its own "OK".
  std::mutex Lock;
  std::condition_variable Signal;
  bool CreatorTold = false;
  bool JoinerTold = false;
  // Each direction, named by the side it reads from, is done: its side ended and the partner
  // was told so after the last relayed byte (or the relay broke).
  bool CreatorDone = false;
  bool JoinerDone = false;
};
using TGatewaySessionPtr = std::shared_ptr<TGatewaySession>;

class TdmSrvGateway : public TListenerModule {
 public:
  // The partner wait comes from VYK_GATEWAY_WAIT_MS when set (tests), else GatewayPartnerWait.
  // It is also how long a connection may take to send its request (a TLS one, its handshake
  // too): a silent one is closed.
  TdmSrvGateway();
  ~TdmSrvGateway() override;

  bool StartServer(bool Secure) override;
  void StopServer(bool Secure) override;
  bool Active(bool Secure) const;
  uint16_t BoundPort(bool Secure) const;

  // The context lock: the plain listener's list lock, then the TLS listener's; both re-entrant.
  void LockContexts();
  void UnlockContexts();
  class TContextsLock {
   public:
    explicit TContextsLock(TdmSrvGateway& g) : g_(g) { g_.LockContexts(); }
    ~TContextsLock() { g_.UnlockContexts(); }
    TContextsLock(const TContextsLock&) = delete;
    TContextsLock& operator=(const TContextsLock&) = delete;

   private:
    TdmSrvGateway& g_;
  };

  // Newest record with exactly this id, or none. With ALock the context lock is taken around
  // the search; without it the caller holds it.
  TGatewaySessionPtr FindSession(const std::string& SessionID, bool ALock);
  // Removes this one record (not its namesakes: another joiner may be waiting under the same id).
  void RemoveSession(const TGatewaySessionPtr& Session, bool ALock);
  size_t SessionCount();

  void SetPartnerWait(int Ms) { partnerWaitMs_ = Ms; }
  int PartnerWait() const { return partnerWaitMs_; }

 private:
  void GatewayServerConnect(const platform::TcpConnectionPtr& AContext, bool Secure);
  void GatewayServerExecute(const platform::TcpConnectionPtr& AContext, bool Secure);
  void GatewayServerDisconnect(const platform::TcpConnectionPtr& AContext);
  void GatewayServerException(const platform::TcpConnectionPtr& AContext, const std::exception& E, bool Secure);
  void GatewayServerPending(const std::string& Address, bool Secure);

  void RunJoiner(const platform::TcpConnectionPtr& AContext, const std::string& SessionID);
  void RunCreator(const platform::TcpConnectionPtr& AContext, const std::string& SessionID);
  // Copies what arrives on this connection to its partner. When this side ends, the partner
  // gets every byte and then the end (a half-close); its own direction goes on until it ends too
  // or the partner wait has passed. A broken relay closes both at once.
  void RunRelay(const platform::TcpConnectionPtr& AContext, const platform::TcpConnectionPtr& Partner,
                TGatewaySession& Session, bool Creator);
  // Newest record with the id that is still waiting for its creator.
  TGatewaySessionPtr FindOpenSession(const std::string& SessionID);

  std::list<TGatewaySessionPtr> GatewaySessions;  // newest at the end; context lock
  std::atomic<int> partnerWaitMs_{GatewayPartnerWait};

  // Wakes waiting creators when a joiner registers.
  std::mutex registeredLock_;
  std::condition_variable registered_;
  uint64_t registrations_ = 0;

  // Declared last: stopped first, while everything their handlers use still exists.
  TListenerPair Listeners;
};

// Created by InitializeSystem; lives until the process ends.
extern TdmSrvGateway* dmSrvGateway;
