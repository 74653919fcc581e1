// The main window's share of the peer sessions, without widgets: the peer listener that
// serves direct peer connections, the hand-off of a connection or a gateway meeting to the
// feature's listener thread, the handlers of the offers, accepts, rejects and "useGateway"
// the server relays, and the finders of open file-transfer windows.
//
// Threads: everything runs on the main thread except TCPServerExecute, which runs on the
// listener's connection threads. Its look-ups (windows and pending sessions) and the setting
// up of a worker happen under LookupLock(), which the main thread takes when it changes what
// those look-ups read.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/uDispatch.h"
#include "client/core/uPeerLink.h"
#include "client/core/uSessions.h"
#include "platform/net/net.h"

class TFileTransferModel;
class TFileSendModel;
class TFileReceiveModel;

// The file-transfer options (FileTransfer/... and the gateway options), read when a window
// or a worker is made.
struct TFileTransferOptions {
  bool UseGateway = true;
  bool PreferSecureGateway = true;
  std::string DefaultFolder;  // with a trailing "/"
  bool CreateSubFolder = true;
  bool AutoAccept = false;
  bool OpenFolder = true;
  bool CloseWindow = false;
};
// The options of the program's OptionsXML.
TFileTransferOptions ClientFileTransferOptions();

class TPeerHub {
 public:
  TPeerHub(TPeerEnvironment env, TSessionRegistry& registry);
  // Stops the listener.
  ~TPeerHub();
  TPeerHub(const TPeerHub&) = delete;
  TPeerHub& operator=(const TPeerHub&) = delete;

  const TPeerEnvironment& Env() const { return env_; }
  TSessionRegistry& Registry() { return registry_; }

  // Read when a window or worker is made.
  std::function<TFileTransferOptions()> FileOptions = [] { return TFileTransferOptions{}; };
  // Whether a user is in the contact list (AutoAccept).
  std::function<bool(const std::string&)> IsContact = [](const std::string&) { return false; };
  // The program shows each new file window; it owns the model from then on and keeps it
  // until the window closes.
  std::function<void(std::unique_ptr<TFileSendModel>)> ShowFileSendWindow;
  std::function<void(std::unique_ptr<TFileReceiveModel>)> ShowFileReceiveWindow;

  // ---- Peer listener (TCPServer) ----

  // Binds Address:Port (0 picks a free port); the bound port becomes the announced one.
  // Raises platform::NetError when it cannot bind.
  void StartListener(uint16_t port, const std::string& address = "0.0.0.0");
  void StopListener();
  bool ListenerActive() const { return TCPServer.Active(); }
  // The port that accepts announce: the LocalPort option.
  uint16_t AnnouncedPort() const { return announcedPort_; }
  void SetAnnouncedPort(uint16_t port) { announcedPort_ = port; }

  // ---- Features ----

  // Makes the listener thread for a first element (direct) or a "useGateway" (gateway) of one
  // feature, or none when no window or pending session matches. Runs under LookupLock(); it
  // takes the pending session, so that one acceptance lets one connection in.
  using TMatch = std::function<std::shared_ptr<TPeerListenerThread>(const std::string& sessionId,
                                                                    const std::string& userName)>;
  // Root is the first element's name; Content the "useGateway" word (the same for files).
  void RegisterFeature(const std::string& root, const std::string& content, TMatch match);

  // ---- Server messages (main thread) ----

  // Registers the hub's peer-session kinds with the dispatch: files and the
  // gateway. An offer of a kind this client does not have yet (remote desktop, webcam, voice
  // chat) is answered with the reject of its kind at once, so that the peer does not wait for
  // an answer that never comes; the accepts and rejects of those kinds are ignored (this
  // client never offers them). A feature built later registers its own kinds after this.
  void RegisterWith(TServerDispatcher& dispatcher);

  void ShowFileOffer(const TFile& offer);
  void HandleFileAccepted(const TAcceptFile& accept);
  void HandleFileRejected(const TRejectFile& reject);
  void StartGatewaySession(const TUseGateway& request);

  // Opens a send window for a chosen file (the program asks for the path when it has none).
  // A file that cannot be read, or of 2 GiB or more, opens the window with the reason and
  // nothing is offered.
  void OpenFileSendWindow(const std::string& UserName, const std::string& Path);

  // The accept that a window sends: the messenger connection's local address and the
  // announced port.
  bool SendAccept(const std::function<std::string(std::string_view, std::string_view, std::string_view,
                                                  std::string_view)>& build,
                  const std::string& sessionId, const std::string& userName);

  // ---- Window finders ----

  std::mutex& LookupLock() { return lookupMu_; }
  // Newest open window of that session and user (caller holds LookupLock()).
  TFileTransferModel* FindFileTransferWindow(const std::string& SessionId, const std::string& UserName);
  void AddWindow(TFileTransferModel* w);
  void RemoveWindow(TFileTransferModel* w);

 private:
  void TCPServerExecute(const platform::TcpConnectionPtr& AContext);
  std::shared_ptr<TPeerListenerThread> Match(const std::map<std::string, TMatch>& table, const std::string& key,
                                             const std::string& sessionId, const std::string& userName);

  TPeerEnvironment env_;
  TSessionRegistry& registry_;
  uint16_t announcedPort_ = 13897;

  std::mutex lookupMu_;
  std::vector<TFileTransferModel*> windows_;  // oldest first
  std::map<std::string, TMatch> byRoot_, byContent_;

  // Declared last: stopped first, while what its handler uses still exists.
  platform::TcpListener TCPServer;
};
