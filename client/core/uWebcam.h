// Webcam sessions: one user watches another user's camera. The viewer offers ("webcam"), the
// owner allows it in the request-receive window, and the viewer's connector thread reaches the
// owner's peer listener (or meets it on the gateway). The owner's listener thread compresses
// the newest camera frame at the camera's frame rate and writes one frame packet per frame
// (uWebcamStream); the viewer's thread decodes each frame and hands the picture to its window.
//
// The codec and the camera are not this library's: the program passes a decoder factory
// (viewer) and an encoder factory (owner), so that these threads and models stay free of the
// media libraries and tests can run them with codecs of their own.
//
// A webcam owner that has no camera writes the kind byte WebcamNoCameraKind alone and closes,
// so the viewer can tell its user why nothing comes (a viewer that does not know the byte
// skips it, like any kind but 0, and sees the session end).
#pragma once

#include <QEvent>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/uDispatch.h"
#include "client/core/uPeerHub.h"
#include "client/core/uPeerLink.h"
#include "client/core/uWebcamStream.h"

inline constexpr unsigned char WebcamNoCameraKind = 1;

// A decoded picture: 24-bit RGB (bytes R, G, B), rows top to bottom, each row padded to a
// multiple of 4 bytes.
struct TWebcamPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
};

// The viewer's decoder, used by its thread only.
class TWebcamDecoder {
 public:
  virtual ~TWebcamDecoder() = default;
  // False when the bytes do not decode (the frame is skipped).
  virtual bool Decode(std::string_view bytes, bool keyFrame, TWebcamPicture& picture) = 0;
};
// Null when no decoder can be made.
using TOpenWebcamDecoder = std::function<std::unique_ptr<TWebcamDecoder>()>;

// What the owner's thread compresses with.
struct TWebcamSettings {
  int FrameRate = 15;  // frames per second: the rate of compression
  int DataRate = 512;  // kilobytes per second the codec aims at
  int KeyFrameInterval = 30;
};

// The owner's camera and compressor, used by one thread only.
class TWebcamEncoder {
 public:
  virtual ~TWebcamEncoder() = default;
  // The newest camera frame, compressed; false when no new frame has come since the last one
  // or it could not be compressed.
  virtual bool Next(TWebcamFrame& frame) = 0;
  // True once the camera has stopped for good: the session ends as with no camera at all.
  virtual bool CameraFailed() const { return false; }
};
// Null when there is no camera (NoCamera set) or the compressor cannot start.
using TOpenWebcamEncoder = std::function<std::unique_ptr<TWebcamEncoder>(const TWebcamSettings&, bool& NoCamera)>;

// Posted by the viewer thread: WParam 0 a picture (take it with TWebcamViewModel::Picture),
// WParam 1 the owner has no camera.
inline constexpr intptr_t WebcamDataPicture = 0;
inline constexpr intptr_t WebcamDataNoCamera = 1;

// ---- Threads ----

class TWebcamViewThread : public TPeerConnectorThread {
 public:
  using TPeerConnectorThread::TPeerConnectorThread;
  // Made by the window before the thread starts; the thread owns it from then on.
  std::unique_ptr<TWebcamDecoder> Decoder;
  // The newest decoded picture not yet drawn; the window takes it on WM_PEER_DATA. Only the
  // newest is kept, so a slow window drops pictures instead of piling them up.
  struct TSlot {
    std::mutex Mu;
    TWebcamPicture Picture;
    bool Waiting = false;  // a WM_PEER_DATA for it is on its way
    int64_t Decoded = 0;   // frames decoded in this session
    int64_t Bytes = 0;     // bytes of the frame packets read in this session
  };
  std::shared_ptr<TSlot> Slot = std::make_shared<TSlot>();

 protected:
  std::string Content() const override { return "webcam"; }
  std::string FirstElement() const override;
  void RunStream(const platform::TcpConnectionPtr& conn) override;
  // The decoder is ready before the first element goes out: every end after the connect is
  // "Disconnected." (State 2).
  void PostFinal() override;
};

class TMyWebcamThread : public TPeerListenerThread {
 public:
  using TPeerListenerThread::TPeerListenerThread;
  TWebcamSettings Settings;
  TOpenWebcamEncoder OpenEncoder;
  // Set as the last thing before the final status is posted.
  std::atomic<bool> Ended{false};

 protected:
  void RunStream(const platform::TcpConnectionPtr& conn) override;
  void PostFinal() override;
};

// ---- Window models ----
// Each window owns its model; the model receives the window messages (its Handle is the
// workers' FormHandle) and tells the window through OnChanged.

class TWebcamHub;

class TWebcamModel : public QObject {
 public:
  explicit TWebcamModel(TWebcamHub& hub);
  ~TWebcamModel() override;
  const TFormHandle& Handle() const { return handle_; }
  std::function<void()> OnChanged;
  std::function<void()> OnCloseRequest;
  // The window closes: its handle names no window any more, its workers stop.
  virtual void Closing();

 protected:
  void Changed() const {
    if (OnChanged) OnChanged();
  }
  TWebcamHub& hub_;
  bool closed_ = false;

 private:
  TFormHandle handle_;
};

// The viewer's request window ("View Webcam"): sends the offer when shown and waits.
class TWebcamRequestModel : public TWebcamModel {
 public:
  TWebcamRequestModel(TWebcamHub& hub, std::string userName);
  ~TWebcamRequestModel() override { Closing(); }
  std::string UserName;  // the owner
  std::string SessionID;
  std::string StatusText = "Request sent to user. Waiting for reply...";
  std::string ButtonCaption = "Cancel";
  // Sends the offer under a new session id (once).
  void Shown();
  // The owner refused.
  void Rejected();
  void Closing() override;

 private:
  bool offered_ = false;
};

// The owner's request-receive window: Accept or Cancel.
class TWebcamReceiveModel : public TWebcamModel {
 public:
  TWebcamReceiveModel(TWebcamHub& hub, std::string sessionId, std::string userName);
  ~TWebcamReceiveModel() override { Closing(); }
  std::string SessionID;
  std::string UserName;  // the viewer
  // Records the pending session, opens the own-webcam window, sends the accept; asks to close.
  void Accept();
  // Sends the reject; asks to close. A window closed without an answer rejects too.
  void Cancel();
  void Closing() override;

 private:
  bool answered_ = false;
};

// The viewer's window: the thread, the status and the newest picture.
class TWebcamViewModel : public TWebcamModel {
 public:
  TWebcamViewModel(TWebcamHub& hub, std::string sessionId, std::string userName, std::string remoteIP,
                   uint16_t remotePort);
  ~TWebcamViewModel() override { Closing(); }
  std::string SessionID;
  std::string UserName;  // the owner
  std::string RemoteIP;
  uint16_t RemotePort = 0;

  std::string StatusText = "Connecting. Please wait...";
  bool ShowPicture = false;  // connected: the picture instead of the status
  bool DisconnectEnabled = true;
  bool Ended = false;
  bool NoCamera = false;  // the owner said it has no camera
  bool ViaGateway = false;  // the direct connection failed and the gateway was tried
  TWebcamPicture Picture;  // the newest picture drawn
  int64_t Pictures = 0;    // pictures received
  int64_t BytesReceived = 0;  // bytes of frame packets read, as of the newest picture

  // Starts the viewer thread (once).
  void Shown();
  // Asks the thread to stop.
  void Disconnect();
  void Closing() override;

 protected:
  bool event(QEvent* e) override;

 private:
  std::shared_ptr<TWebcamViewThread> thread_;
  bool started_ = false;
};

// The owner's own-webcam window ("My Webcam"): its camera serves every viewer it accepted.
class TMyWebcamModel : public TWebcamModel {
 public:
  // OpenEncoder opens this window's camera for one viewer; HasCamera says whether there is one.
  TMyWebcamModel(TWebcamHub& hub, TOpenWebcamEncoder openEncoder, bool hasCamera, int frameRate);
  ~TMyWebcamModel() override { Closing(); }
  const bool HasCamera;
  const int FrameRate;
  std::string StatusText;
  // The viewers connected now (user names), oldest first.
  std::vector<std::string> Viewers;

  // Stops every viewer's thread.
  void Disconnect();
  void Closing() override;

  // The thread for one accepted viewer (the peer listener's match, under the hub's lock).
  std::shared_ptr<TMyWebcamThread> NewThread(const std::string& sessionId, const std::string& userName);

 protected:
  bool event(QEvent* e) override;

 private:
  void Update();
  TOpenWebcamEncoder openEncoder_;
  std::mutex mu_;
  std::vector<std::shared_ptr<TMyWebcamThread>> threads_;
};

// The webcam sessions of one client: the offer, accept and reject handlers, the peer
// listener's match for "webcam", the open request windows and the own-webcam window.
class TWebcamHub {
 public:
  // Registers the kinds with the dispatch and the
  // "webcam" first element and gateway word with the hub.
  TWebcamHub(TServerDispatcher& dispatcher, TPeerHub& hub);
  TWebcamHub(const TWebcamHub&) = delete;
  TWebcamHub& operator=(const TWebcamHub&) = delete;

  TPeerHub& Hub() const { return hub_; }

  // Filled by the program.
  TOpenWebcamDecoder OpenDecoder;
  // Shows a new window, which owns its model from then on.
  std::function<void(std::unique_ptr<TWebcamReceiveModel>)> ShowReceiveWindow;
  std::function<void(std::unique_ptr<TWebcamViewModel>)> ShowViewWindow;
  std::function<void(std::unique_ptr<TWebcamRequestModel>)> ShowRequestWindow;
  // Opens the own-webcam window, or brings the open one up.
  std::function<void()> ShowMyWebcam;
  // The requester closes the request window and opens the viewer (HandleWebcamAccepted); the
  // request window shows a reject (HandleWebcamRejected). Raise brings a window up.
  std::function<void(TWebcamModel*)> CloseWindow, RaiseWindow;

  // The user asks to view UserName's webcam: a request window that sends the offer.
  void OpenWebcamRequestWindow(const std::string& userName);

  void ShowWebcamOffer(const TWebcam& offer);
  void HandleWebcamAccepted(const TAcceptWebcam& accept);
  void HandleWebcamRejected(const TRejectWebcam& reject);
  // Newest open request window of that session and user; main thread.
  TWebcamRequestModel* FindWebcamRequestWindow(const std::string& SessionId, const std::string& UserName);

  // Window bookkeeping (the models call these).
  void AddRequestWindow(TWebcamRequestModel* w);
  void RemoveRequestWindow(TWebcamRequestModel* w);
  void SetMyWebcam(TMyWebcamModel* w);
  void ClearMyWebcam(TMyWebcamModel* w);  // w closes
  TMyWebcamModel* MyWebcam();

 private:
  std::shared_ptr<TPeerListenerThread> Match(const std::string& sessionId, const std::string& userName);

  TPeerHub& hub_;
  std::mutex mu_;  // the own-webcam window as the peer listener sees it
  TMyWebcamModel* myWebcam_ = nullptr;
  std::vector<TWebcamRequestModel*> requests_;  // oldest first; main thread
};
