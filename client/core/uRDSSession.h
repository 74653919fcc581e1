// Remote desktop sessions without widgets: the sharer's capture thread, the viewer's thread,
// and the open request and sharing windows as the hub's look-ups see them.
//
// The capture thread reads the screen through a TRDSScreen that it makes on its own thread
// (the program passes a maker over client/media; tests pass their own), keeps the session's
// own changed-rectangle list, and waits in poll() on its connection and on the screen's change
// reports. A screen that reports pointer motion there too costs nothing while still; one that
// does not is asked where the cursor is every CursorPollMs.
#pragma once

#include <QEvent>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/uOfferWindows.h"
#include "client/core/uPeerHub.h"
#include "client/core/uPeerLink.h"
#include "client/core/uRDSProtocol.h"

// The screen one sharing session reads; made and used on its capture thread only.
class TRDSScreen {
 public:
  virtual ~TRDSScreen() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Readable when changes may have been reported; -1 when changes are not reported (then only
  // the refreshes the viewer asks for produce tiles).
  virtual int ChangeDescriptor() const = 0;
  // Adds the changes reported since the last call to List, without waiting.
  virtual void TakeChanges(TChangedRectList& list) = 0;
  // True when TakeChanges took reports off ChangeDescriptor that it has not handed over yet
  // (the descriptor no longer shows them): the thread goes round again instead of waiting.
  virtual bool ChangesWaiting() const { return false; }
  // True when pointer motion is reported through ChangeDescriptor as well.
  virtual bool ReportsCursorMotion() const { return false; }
  // Whether the cursor may have moved since the last call: where motion is reported, true the
  // first time and after TakeChanges saw motion; else always.
  virtual bool TakeCursorMoved() { return true; }
  virtual std::optional<std::pair<int, int>> CursorPosition() = 0;
  // Whether Width() and Height() changed since the last call (the display was resized).
  virtual bool TakeResized() { return false; }
  // The region, reduced to the depth code's colours, as a JPEG of that quality; nothing when
  // the screen cannot be read now.
  virtual std::optional<std::string> CaptureTile(const TChangedRect& region, uint8_t depth, uint8_t quality) = 0;
};
using TRDSScreenMaker = std::function<std::unique_ptr<TRDSScreen>()>;

// How often a sharer looks where the cursor is while nothing else happens, on a screen that
// does not report pointer motion.
inline constexpr int CursorPollMs = 40;

class TRDSCaptureThread : public TPeerListenerThread {
 public:
  using TPeerListenerThread::TPeerListenerThread;
  TRDSScreenMaker Screen;

 protected:
  void RunStream(const platform::TcpConnectionPtr& conn) override;
};

// One packet for the viewer window (WM_PEER_DATA). The thread lets only a few of them wait
// in the window's queue, so a slow window slows the sharer down instead of piling up tiles.
class TRDSPacketEvent : public QEvent {
 public:
  struct TCredit;
  TRDSPacketEvent(TRDSPacket packet, std::shared_ptr<TCredit> credit);
  ~TRDSPacketEvent() override;
  TRDSPacket Packet;

 private:
  std::shared_ptr<TCredit> credit_;
};

class TRDSViewThread : public TPeerConnectorThread {
 public:
  explicit TRDSViewThread(const TPeerEnvironment& env);
  // The start command's settings.
  uint8_t Quality = rdsDefaultQuality;
  uint8_t Depth = rdsDepth24Bit;
  // Main thread: writes a command on the session's connection; false before it is connected
  // or after it has ended.
  bool WriteCommand(const std::string& command);
  // Why the stream ended when the sharer sent something out of bounds; empty otherwise.
  std::string Error() const;

 protected:
  std::string Content() const override { return "rds"; }
  std::string FirstElement() const override;
  void RunStream(const platform::TcpConnectionPtr& conn) override;

 private:
  std::shared_ptr<TRDSPacketEvent::TCredit> credit_;
  std::atomic<bool> streaming_{false};
  mutable std::mutex errorMu_;
  std::string error_;
};

// An open request or sharing window as the look-ups see it.
struct TRDSWindowRef {
  std::string UserName;
  std::string SessionID;
  TFormHandle Handle;
  const void* Key = nullptr;  // the window object, which removes itself by it
};

// The open request windows (viewing side) and sharing windows (sharing side) of one client,
// and the offer, accept, reject and first-element handling that reaches them. The windows
// themselves are the program's (or a test's): it is told to open them through the Show...
// hooks and adds and removes its windows here.
class TRDSFeature {
 public:
  TRDSFeature(TPeerHub& hub, TRDSScreenMaker screen);
  ~TRDSFeature();
  TRDSFeature(const TRDSFeature&) = delete;
  TRDSFeature& operator=(const TRDSFeature&) = delete;

  // Registers rds, acceptRDS and rejectRDS with the dispatch and "rds" with the hub.
  void RegisterWith(TServerDispatcher& d);

  TPeerHub& Hub() { return hub_; }

  // How long a request window waits for an answer; tests shorten it.
  int AnswerTimeoutMs = PeerOfferAnswerTimeout;
  // How long an accepted sharing window waits for its viewer's connection; tests shorten it.
  int AcceptWaitTimeoutMs = PeerAcceptWaitTimeout;

  // An offer came: the program opens a sharing window for it.
  std::function<void(const std::string& sessionId, const std::string& userName)> ShowRDSOffer;
  // The peer accepted: the program closes Request and opens a viewer on ip and port.
  std::function<void(const TRDSWindowRef& request, const std::string& ip, uint16_t port)> OpenViewer;

  // Handlers (main thread).
  void HandleRDSOffer(const TRDS& m);
  void HandleRDSAccepted(const TAcceptRDS& m);
  void HandleRDSRejected(const TRejectRDS& m);

  // Sends the offer for a request window under a new session id; false when not sent.
  bool SendOffer(const std::string& sessionId, const std::string& userName);
  // The sharing window's Accept: the pending session and the accept. Reject: the reject.
  bool Accept(const std::string& sessionId, const std::string& userName);
  // The acceptance no viewer has used after the wait: withdrawn, so that a viewer who comes
  // later is refused. False when a viewer has taken it (its thread's own time-outs go on).
  bool WithdrawAcceptance(const std::string& sessionId, const std::string& userName);
  bool Reject(const std::string& sessionId, const std::string& userName);

  // Windows (main thread; the look-ups also run on the listener's threads, under the hub's
  // LookupLock()).
  void AddRequestWindow(TRDSWindowRef w);
  void RemoveRequestWindow(const void* key);
  void AddCaptureWindow(TRDSWindowRef w);
  void RemoveCaptureWindow(const void* key);
  std::optional<TRDSWindowRef> FindRDSRequestWindow(const std::string& sessionId, const std::string& userName);
  std::optional<TRDSWindowRef> FindRDSCaptureWindow(const std::string& sessionId, const std::string& userName);

  // The capture thread for a first element or a "useGateway" of this feature: the sharing
  // window of that session and its acceptance (taken, so one acceptance lets one viewer in).
  // The window keeps the thread, so that closing it closes the viewer's connection.
  std::shared_ptr<TPeerListenerThread> Match(const std::string& sessionId, const std::string& userName);

 private:
  TPeerHub& hub_;
  TRDSScreenMaker screen_;
  std::vector<TRDSWindowRef> requests_, captures_;  // oldest first
  // By sharing window: its capture threads, and the offer-window slot it holds.
  std::multimap<const void*, std::weak_ptr<TPeerThread>> captureThreads_;
  std::map<const void*, TOfferWindowSlot> captureSlots_;
  TOfferWindowSlot offerSlot_;  // for the sharing window an offer is opening
};

// The viewer's settings from the RemoteDesktop options: the start command's quality and depth.
struct TRDSViewOptions {
  bool ShowMouse = true;
  std::string ColorQuality = "24bit";
  int ImageQuality = rdsDefaultQuality;
  int AutoRefresh = 5;  // seconds; 0 none
  bool UseGateway = true;
  bool PreferSecureGateway = true;
};
TRDSViewOptions ClientRDSViewOptions();

// The menu items the viewer checks for the options (tags as in its menus; 0 none).
int RDSColorTag(const std::string& colorQuality);      // 1 4bit .. 4 24 bit
int RDSQualityTag(int imageQuality);                   // 1 Very Low .. 5 Very High
int RDSAutoRefreshTag(int seconds);                    // 1 Disabled .. 4 "10 seconds"
// The depth code of a colour item (tags 1..4) and the quality of a quality item (1..5).
uint8_t RDSDepthForTag(int tag);
uint8_t RDSQualityForTag(int tag);
// The refresh period of an auto-refresh item in ms; 0 for Disabled.
int RDSRefreshIntervalForTag(int tag);
