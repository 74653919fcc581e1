// Screenshots: a user sends a picture of his whole screen to a contact. The offer goes through
// the server; the receiving program accepts it at once, without asking its user; on the accept
// the sender captures its screen as JPEG and its connector thread sends it. Both threads
// report to the feature (TScreenShots), not to a window of their own: TScreenShotSendResult
// (WM_PEER_STATUS, wParam the final State) and TScreenShotReceived (WM_SCREENSHOT_RECEIVED,
// wParam the final State, with the session).
//
// Stream after the handshake: the receiver writes "OK" a second time (the sender reads it
// before its answer), then the sender writes N (signed 32-bit big-endian) and N bytes of JPEG;
// once all N bytes are there the receiver writes "OK" a third time, and only that line makes
// the sender report success. A length below 1 or above MaxScreenShotSize is refused, and a
// sender that sends nothing for ScreenShotIdleTimeout loses the transfer.
//
// What a peer sends is bounded by what a real screen gives: a picture of at most
// MaxScreenShotPixels, kept only up to its JPEG end (anything after it is dropped), with a few
// transfers and pending sessions per sender and over all senders, and the pictures shown
// bounded in windows and pixels over all senders.
#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/uDispatch.h"
#include "client/core/uPeerHub.h"
#include "client/core/uOfferWindows.h"
#include "client/core/uPeerLink.h"
#include "client/core/uSessions.h"

// A desktop of up to three 4K monitors; a side stays within 16384, the X server's and the
// graphics cards' own bound.
inline constexpr int MaxScreenShotSide = 16384;
inline constexpr int64_t MaxScreenShotPixels = int64_t{3} * 3840 * 2160;
// Such a screen at quality 100 of the busiest real content (fine text, photographs) needs about
// 1.5 bytes a pixel; longer pictures are refused by the receiver.
inline constexpr int64_t MaxScreenShotSize = 40 * 1024 * 1024;
// A receiver ends a transfer whose sender sends nothing for this long: the gateway's own
// answer time-out.
inline constexpr int ScreenShotIdleTimeout = GatewayAnswerTimeout;  // ms
// One sender's transfers running at once, and its accepted offers waiting for a connection:
// a user sends one screenshot at a time.
inline constexpr int MaxScreenShotTransfersPerSender = 2;
inline constexpr size_t MaxPendingScreenShotsPerSender = 8;
// The same over all senders together, so that many accounts do not each add their share. A
// transfer counts here until its picture has been shown (each may hold MaxScreenShotSize
// bytes); a colleague's screenshot takes well under a second, so ten in a minute fit.
inline constexpr int MaxScreenShotTransfers = 8;
inline constexpr size_t MaxPendingScreenShots = 32;

// Screenshot windows that received pictures hold open: per sender, and over all senders both
// in number and in decoded pixels. A new picture closes the oldest windows until it fits, so
// the newest are shown. The budget holds three of the largest pictures (about 300 MB decoded)
// and dozens of ordinary ones (a 1920 x 1080 screen is 2 Mpixel).
inline constexpr int MaxScreenShotWindowsPerSender = 2;
inline constexpr int MaxScreenShotWindows = 16;
inline constexpr int64_t ScreenShotPixelBudget = 3 * MaxScreenShotPixels;

// Where a JPEG picture ends and how large it is, read from its markers without decoding it.
struct TJpegExtent {
  size_t Length = 0;  // up to and including the end marker
  int Width = 0;
  int Height = 0;
};
// Nothing when Data does not start with a whole JPEG of one frame (start marker, segments,
// scans, end marker); what follows the end marker is not looked at.
std::optional<TJpegExtent> JpegExtent(std::string_view data);
// Whether a picture of this size can come from a real screen.
bool ScreenShotSizeAllowed(int width, int height);

// A received picture shown in a window.
struct TShownScreenShot {
  std::string From;
  int64_t Pixels = 0;
};
// Which of the shown pictures (oldest first) close so that one more, of Pixels from From, fits:
// the sender's oldest past MaxScreenShotWindowsPerSender, then the oldest of all past
// MaxScreenShotWindows or ScreenShotPixelBudget. Indexes into Shown, ascending.
std::vector<size_t> ScreenShotsToClose(const std::vector<TShownScreenShot>& shown, const std::string& from,
                                       int64_t pixels);


class TScreenShotSendResult : public TWindowMessage {
 public:
  TScreenShotSendResult(int state, std::string userName, bool broken)
      : TWindowMessage(WM_PEER_STATUS, state), UserName(std::move(userName)), Broken(broken) {}
  std::string UserName;  // the receiver
  // The receiver had answered "OK" but the picture did not arrive whole (State stays 1).
  bool Broken = false;
};

class TScreenShotReceived : public TWindowMessage {
 public:
  TScreenShotReceived(int state, TPeerSessionPtr session, TSenderSlot transfer = nullptr)
      : TWindowMessage(WM_SCREENSHOT_RECEIVED, state), Session(std::move(session)), Transfer(std::move(transfer)) {}
  // Its Stream holds the whole picture when State is 2, and nothing otherwise.
  TPeerSessionPtr Session;
  // The transfer among all senders' until its picture has been dealt with.
  TSenderSlot Transfer;
};

class TScreenShotSendThread : public TPeerConnectorThread {
 public:
  using TPeerConnectorThread::TPeerConnectorThread;
  std::string Stream;  // the JPEG picture

 protected:
  bool PostsProgressStatus() const override { return false; }
  void PostFinal() override;
  std::string Content() const override { return "screenshot"; }
  std::string FirstElement() const override;
  // A receiver that answers "ERR" knows no such session: the gateway would find none either.
  bool FallsBackAfterRefusal() const override { return false; }
  void RunStream(const platform::TcpConnectionPtr& conn) override;

 private:
  std::atomic<bool> streamStarted_{false};
};

class TScreenShotReceiveThread : public TPeerListenerThread {
 public:
  using TPeerListenerThread::TPeerListenerThread;
  TPeerSessionPtr Session;
  // This transfer among its sender's running ones; given back when it ends.
  TSenderSlot Transfer;
  // This transfer among all senders' running ones; it passes to the event with the picture,
  // so that pictures waiting to be shown count too.
  TSenderSlot InAll;

 protected:
  bool PostsProgressStatus() const override { return false; }
  void PostFinal() override;
  void RunStream(const platform::TcpConnectionPtr& conn) override;
};

// What the sender's user is told when its thread has ended.
struct TScreenShotNotice {
  bool Warning = false;
  std::string Title;
  std::string Text;
};
// State 0: no connection; 1: rejected, or (Broken) cut off on the way; 2: sent.
TScreenShotNotice ScreenShotSendNotice(int state, bool broken, const std::string& userName);

// The options a screenshot reads when it starts: the gateway's and Archive/Screenshot.
struct TScreenShotOptions {
  bool UseGateway = true;
  bool PreferSecureGateway = true;
  bool Archive = true;
};
// The options of the program's OptionsXML.
TScreenShotOptions ClientScreenShotOptions();

// The feature of one client: the offer, the automatic accept, the sender's capture and thread,
// the receiver's thread, and what each side shows when its thread has ended. It is the window
// both threads report to; the program plugs in the capture, the windows and the archive.
class TScreenShots : public QObject {
 public:
  explicit TScreenShots(TPeerHub& hub);
  ~TScreenShots() override;
  TScreenShots(const TScreenShots&) = delete;
  TScreenShots& operator=(const TScreenShots&) = delete;

  std::function<TScreenShotOptions()> Options = [] { return TScreenShotOptions{}; };
  // The whole screen as JPEG; nothing when it cannot be captured.
  std::function<std::optional<std::string>()> CaptureScreen;
  // Stores a picture in the local archive (called only with Archive/Screenshot on).
  std::function<void(const std::string& from, const std::string& to, const std::string& jpeg)> ArchiveScreenshot;
  // The sender's result, for a pop-up.
  std::function<void(const TScreenShotNotice&)> ShowNotice;
  // Shows a received picture from UserName (a whole JPEG of a size a screen gives, nothing
  // after its end); false when it is no picture.
  std::function<bool(const std::string& userName, const std::string& jpeg)> ShowPicture;

  // Registers the screenshot kinds with the dispatch and the first element and gateway word
  // with the hub.
  void RegisterWith(TServerDispatcher& d);

  // Sends an offer under a new session id (or SessionId); false when it could not be sent.
  bool OfferScreenShot(const std::string& UserName);
  bool OfferScreenShot(const std::string& UserName, const std::string& SessionId);
  // An offer: a pending record and the accept, without asking; one whose session id is not a
  // real one is not accepted.
  void AcceptScreenShotOffer(const TScreenshot& offer);
  // An offer of ours was accepted: captures the screen, archives it when asked to, and starts
  // the sender thread. An accept of a session this client did not offer, or offered to
  // someone else, or answered already, is ignored: the screen goes only where the user sent it.
  void SendScreenShot(const TAcceptScreenshot& accept);

 protected:
  bool event(QEvent* e) override;

 private:
  void Sent(const TScreenShotSendResult& r);
  void Received(const TScreenShotReceived& r);
  std::string OwnUserName() const;

  TPeerHub& hub_;
  TFormHandle handle_;
  // Offers not answered yet: session id and receiver (main thread only).
  std::vector<std::pair<std::string, std::string>> offered_;
  // Offers this client accepted, oldest first: session id and sender (main thread only; a
  // record a transfer took is dropped here when next looked at).
  std::vector<std::pair<std::string, std::string>> accepted_;
  const std::shared_ptr<TSenderSlots> transfers_ = TSenderSlots::Make(MaxScreenShotTransfersPerSender);
  const std::shared_ptr<TSenderSlots> transfersInAll_ = TSenderSlots::Make(MaxScreenShotTransfers, MaxScreenShotTransfers);
};

// Makes the feature of a client and registers it (the caller keeps it as long as the
// dispatcher and the hub).
std::unique_ptr<TScreenShots> RegisterScreenShots(TServerDispatcher& d, TPeerHub& hub);
