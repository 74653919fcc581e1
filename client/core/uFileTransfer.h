// File transfer: the two workers, the send and receive windows' logic without pixels, and
// the feature's place in the peer hub and the dispatch (TFileTransfers).
//
// Stream after the handshake: the file's length N as a signed 32-bit big-endian number, then
// N bytes in pieces of 32768 bytes. The receiver writes them to a temporary file beside the
// target, moves it to the final name when all N bytes are there (a numbered name when the
// name is taken), and then writes the line "OK"; the sender reports "Completed" only after
// that line. A broken transfer leaves no file under the final name.
#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/uDispatch.h"
#include "client/core/uPeerHub.h"
#include "client/core/uPeerLink.h"

inline constexpr size_t FileTransferPieceSize = 32768;

// The FileTransfer/... options, read when a window or a worker is made (the gateway options
// are the hub's).
struct TFileTransferOptions {
  std::string DefaultFolder;  // with a trailing "/"
  bool CreateSubFolder = true;
  bool AutoAccept = false;
  bool OpenFolder = true;
  bool CloseWindow = false;
};
// The options of the program's OptionsXML.
TFileTransferOptions ClientFileTransferOptions();

class TFileTransfers;

// Posted by the receiver once the file has its final name (which may differ from the offered
// one when that was taken).
inline constexpr QEvent::Type WM_PEER_STORED = WindowMessageType(13);
class TPeerStoredEvent : public QEvent {
 public:
  explicit TPeerStoredEvent(std::string name) : QEvent(WM_PEER_STORED), StoredName(std::move(name)) {}
  std::string StoredName;
};

class TFileSendThread : public TPeerConnectorThread {
 public:
  using TPeerConnectorThread::TPeerConnectorThread;
  std::string FileName;  // path of the file
  int64_t FileSize = 0;  // as offered
  // Set before the thread ends when the file no longer has its offered size: the receiver
  // takes only what it accepted, so nothing is sent.
  std::atomic<bool> SizeChanged{false};

 protected:
  std::string Content() const override { return "file"; }
  std::string FirstElement() const override;
  void RunStream(const platform::TcpConnectionPtr& conn) override;
};

class TFileReceiveThread : public TPeerListenerThread {
 public:
  using TPeerListenerThread::TPeerListenerThread;
  std::string FileName;      // the name to store under (a safe base name)
  std::string TargetFolder;  // created when missing
  int64_t FileSize = 0;      // as offered and accepted: a stream of any other length is refused

 protected:
  void RunStream(const platform::TcpConnectionPtr& conn) override;
};

// What the two windows share: the session, the status line, the progress and the buttons.
// A window object owns its model; the model receives the window messages (its Handle is the
// workers' FormHandle) and tells the window through OnChanged.
class TFileTransferModel : public QObject {
 public:
  TFileTransferModel(TFileTransfers& files, bool sender);
  ~TFileTransferModel() override;

  const bool Sender;
  // Session fields; changed on the main thread under the hub's LookupLock(), which the
  // listener's threads hold when they look a window up.
  std::string UserName;
  std::string SessionID;
  std::string FileName;  // sender: the full path; receiver: the name to store under
  int64_t FileSize = 0;

  // What the window shows.
  std::string StatusText = "Idle";
  bool StatusRed = false;
  std::string CloseCaption = "Cancel";
  int64_t ProgressMax = 0;
  int64_t ProgressPos = 0;
  bool Ended = false;       // the worker has ended (or nothing will run)
  int FinalState = -1;      // the worker's final State

  std::function<void()> OnChanged;
  std::function<void()> OnCloseRequest;  // FileTransfer/CloseWindow after a completed transfer
  std::function<void(const std::string&)> OnOpenFolder;

  const TFormHandle& Handle() const { return handle_; }
  // The window was shown: posts WM_PEER_START.
  void Shown();
  // The window closes: it is found no more and its worker stops (the receiver also answers an
  // open offer). Each window's destructor calls it, before its own fields go.
  virtual void Closing();

 protected:
  bool event(QEvent* e) override;
  virtual void HandleStart() = 0;
  virtual void HandleAccepted() {}
  virtual void HandleRejected() {}
  virtual void HandleStatus(int what, int state);
  virtual void HandleStored(const std::string&) {}
  void SetStatus(std::string text, bool red = false);
  void End(int state);
  void Changed() const;

  TFileTransfers& files_;
  TPeerHub& hub_;
  std::shared_ptr<TPeerThread> thread_;
  bool closed_ = false;

 private:
  TFormHandle handle_;
};

class TFileSendModel : public TFileTransferModel {
 public:
  // Path and size of the chosen file; Refusal, when not empty, says why it cannot be sent.
  TFileSendModel(TFileTransfers& files, std::string userName, std::string path, int64_t size, std::string refusal = "");
  ~TFileSendModel() override { Closing(); }

  std::string RemoteIP;
  uint16_t RemotePort = 0;
  const std::string Refusal;

  // The file name without folder, and the folder with a trailing "/".
  std::string DisplayName() const;
  std::string Location() const;

 protected:
  void HandleStart() override;
  void HandleAccepted() override;
  void HandleRejected() override;
  void HandleStatus(int what, int state) override;

 private:
  enum class TPhase { Idle, Waiting, Running, Done } phase_ = TPhase::Idle;
};

class TFileReceiveModel : public TFileTransferModel {
 public:
  // The offer as the server relayed it; an unsafe name or size is refused when the window
  // starts (the offer is rejected).
  TFileReceiveModel(TFileTransfers& files, std::string sessionId, std::string userName, const std::string& offeredName,
                    const std::string& offeredSize);
  ~TFileReceiveModel() override { Closing(); }

  std::string FileLocation;  // the target folder
  bool SaveVisible = true;
  int CloseTag = 0;  // 0 not yet answered, 1 accepted, 2 refused or rejected
  std::string Refusal;  // why the offer cannot be taken; empty when it can

  // Save: accepts into FileLocation under FileName.
  void Save();
  // Save As: Path is the chosen file; its folder and its base name are taken, unless the file
  // does not fit there (the offer then stays open for another choice).
  void SaveAs(const std::string& path);
  // The Cancel/Close button: rejects an offer not yet answered, then asks to close.
  void CloseClicked();
  void Closing() override;

 protected:
  void HandleStart() override;
  void HandleStatus(int what, int state) override;
  void HandleStored(const std::string& name) override;

 private:
  // The offered size fits in Folder's free space (or the free space cannot be told).
  bool Fits(const std::string& folder) const;
};

// The file transfers of one client: its open windows, the offers, accepts and rejects the
// server relays, and the receive window's connection from the peer listener or the gateway.
// Made after the hub and gone before it; every window's model goes before it too.
class TFileTransfers {
 public:
  explicit TFileTransfers(TPeerHub& hub);
  // Withdraws the feature from the hub.
  ~TFileTransfers();
  TFileTransfers(const TFileTransfers&) = delete;
  TFileTransfers& operator=(const TFileTransfers&) = delete;

  TPeerHub& Hub() const { return hub_; }

  // Read when a window or worker is made.
  std::function<TFileTransferOptions()> FileOptions = [] { return TFileTransferOptions{}; };
  // How long an offer waits for its accept or reject before it ends with no answer; read when
  // the offer is sent (tests shorten it).
  int OfferAnswerTimeoutMs = FileOfferAnswerTimeout;
  // How long a saved offer waits for the sender's connection before it ends; read at Save
  // (tests shorten it).
  int AcceptWaitTimeoutMs = PeerAcceptWaitTimeout;
  // Whether a user is in the contact list (AutoAccept).
  std::function<bool(const std::string&)> IsContact = [](const std::string&) { return false; };
  // The program shows each new file window; it owns the model from then on and keeps it
  // until the window closes.
  std::function<void(std::unique_ptr<TFileSendModel>)> ShowFileSendWindow;
  std::function<void(std::unique_ptr<TFileReceiveModel>)> ShowFileReceiveWindow;

  // Registers "file", "acceptfile" and "rejectfile" with the dispatch, after the hub's own.
  void RegisterWith(TServerDispatcher& dispatcher);

  void ShowFileOffer(const TFile& offer);
  void HandleFileAccepted(const TAcceptFile& accept);
  void HandleFileRejected(const TRejectFile& reject);
  // Opens a send window for a chosen file (the program asks for the path when it has none).
  // A file that cannot be read, or of 2 GiB or more, opens the window with the reason and
  // nothing is offered.
  void OpenFileSendWindow(const std::string& UserName, const std::string& Path);

  // ---- Window finders ----

  // Newest open window of that session and user (caller holds the hub's LookupLock()).
  TFileTransferModel* FindFileTransferWindow(const std::string& SessionId, const std::string& UserName);
  void AddWindow(TFileTransferModel* w);
  void RemoveWindow(TFileTransferModel* w);

 private:
  // The receive window of that session and the acceptance its Save made (under LookupLock()).
  std::shared_ptr<TPeerListenerThread> MatchReceiver(const std::string& sessionId, const std::string& userName);

  TPeerHub& hub_;
  std::vector<TFileTransferModel*> windows_;  // oldest first
};
