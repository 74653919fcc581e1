/*
 * Runs the webcam session's two stream threads and the window models around them. The viewer
 * thread decodes each frame packet and leaves only the newest picture in a shared slot for its
 * model. The owner thread paces its encoder to the clamped frame rate and writes header and frame
 * under the connection's write lock. TWebcamHub routes server offers, accepts and rejects to the
 * request, receive and view models. It also hands the peer listener a new owner thread made by the
 * registered own-webcam model.
 */
#include "uWebcam.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/core/uContactLists.h"
#include "client/core/uOfferWindows.h"
#include "client/core/uConstants.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include "common/uHelper.h"

namespace {

// A frame rate the owner can keep to: 1 to 60 frames per second.
int UsableFrameRate(int fps) { return std::clamp(fps, 1, 60); }

}  // namespace

// ---- Viewer thread ----

std::string TWebcamViewThread::FirstElement() const {
  return Build(TWebcam{SessionID, LowerText(OwnUserName())});
}

void TWebcamViewThread::RunStream(const platform::TcpConnectionPtr& conn) {
  // Turns a network error into a failed read, so ReadWebcamFrame reports an end instead of the
  // exception leaving RunStream.
  auto readExact = [&conn](void* p, size_t n) {
    try {
      return conn->ReadExact(p, n, platform::kWaitForever);
    } catch (const platform::NetError&) {
      return false;
    }
  };
  TWebcamFrame frame;
  unsigned char kind = 0;
  while (!Terminated() && FormHandle.IsWindow()) {
    const TWebcamRead r = ReadWebcamFrame(readExact, frame, &kind);
    if (r == TWebcamRead::Skipped) {
      // The no-camera byte ends the stream after telling the window. Any other skipped kind is
      // ignored and reading goes on.
      if (kind == WebcamNoCameraKind) {
        FormHandle.Post(WM_PEER_DATA, WebcamDataNoCamera);
        return;
      }
      continue;
    }
    if (r != TWebcamRead::Frame) return;
    {
      std::lock_guard lock(Slot->Mu);
      // Counted before decoding, so frames that fail to decode still add to the bytes the window
      // shows.
      Slot->Bytes += static_cast<int64_t>(WebcamFrameHeaderSize + frame.Bytes.size());
    }
    TWebcamPicture picture;
    // A frame that does not decode is skipped; the decoder waits for the next key frame.
    if (!Decoder || !Decoder->Decode(frame.Bytes, frame.KeyFrame, picture)) continue;
    bool post = false;
    {
      std::lock_guard lock(Slot->Mu);
      Slot->Picture = std::move(picture);
      ++Slot->Decoded;
      // Only the first picture since the window last took one posts a message. Later pictures
      // overwrite Picture until the window clears Waiting, so messages never pile up.
      post = !Slot->Waiting;
      Slot->Waiting = true;
    }
    if (post) FormHandle.Post(WM_PEER_DATA, WebcamDataPicture);
  }
}

void TWebcamViewThread::PostFinal() {
  const int state = State.load();
  // With psConnected the window would show the decoder message. An end after connecting is
  // therefore reported as psCompleted, which falls to "Disconnected.".
  PostStatus(3, state == psConnected ? psCompleted : state);
}

// ---- Owner thread ----

void TMyWebcamThread::RunStream(const platform::TcpConnectionPtr& conn) {
  bool noCamera = false;
  // The factory sets noCamera. Without an encoder, the single kind byte goes out only when there
  // is no camera; otherwise the connection just ends.
  std::unique_ptr<TWebcamEncoder> encoder = OpenEncoder ? OpenEncoder(Settings, noCamera) : nullptr;
  if (!encoder) {
    if (noCamera) conn->Write(&WebcamNoCameraKind, 1);
    return;
  }
  State = psCompleted;
  // One frame per frame interval, on a fixed schedule; a late turn does not make up for the
  // ones it missed.
  const auto interval = std::chrono::microseconds(1000000 / UsableFrameRate(Settings.FrameRate));
  auto next = std::chrono::steady_clock::now();
  TWebcamFrame frame;
  while (!Terminated() && FormHandle.IsWindow()) {
    const auto now = std::chrono::steady_clock::now();
    if (next > now) std::this_thread::sleep_for(next - now);
    // After a stall, next becomes the current time. One turn then runs at once, and the following
    // turns keep a full interval from it.
    next = std::max(next + interval, std::chrono::steady_clock::now());
    if (Terminated()) break;
    if (!encoder->Next(frame)) {
      // No new frame yet means waiting for the next turn. Only a camera that has stopped for good
      // ends the session.
      if (!encoder->CameraFailed()) continue;
      auto lock = conn->LockWrite();
      conn->Write(&WebcamNoCameraKind, 1);
      break;
    }
    const std::optional<std::string> header = WebcamFrameHeader(frame.KeyFrame, static_cast<int64_t>(frame.Bytes.size()));
    if (!header) continue;  // larger than any viewer takes
    // Header and frame are written under one lock, so no other write on the connection comes
    // between them.
    auto lock = conn->LockWrite();
    conn->Write(*header);
    conn->Write(frame.Bytes);
  }
}

void TMyWebcamThread::PostFinal() {
  // Set before the base posts the final status, so the Update that this status triggers already
  // drops this thread.
  Ended = true;
  TPeerListenerThread::PostFinal();
}

// ---- Models ----

TWebcamModel::TWebcamModel(TWebcamHub& hub) : hub_(hub), handle_(this) {}

TWebcamModel::~TWebcamModel() { handle_.Release(); }

// Release makes the handle name no window, which ends the threads' loops at their next IsWindow
// check. The subclass Closing overrides return early once closed_ is set.
void TWebcamModel::Closing() {
  closed_ = true;
  handle_.Release();
}

// Request window

TWebcamRequestModel::TWebcamRequestModel(TWebcamHub& hub, std::string userName)
    : TWebcamModel(hub), UserName(std::move(userName)) {
  // Registered at once so FindWebcamRequestWindow can match an accept or reject to this window.
  hub_.AddRequestWindow(this);
}

void TWebcamRequestModel::Shown() {
  if (offered_ || closed_) return;
  offered_ = true;
  SessionID = NewSessionId();
  // If the offer cannot go out, the window stays registered but shows the not-connected text and
  // offers only Close.
  if (!hub_.Hub().Env().SendRequest(Build(TWebcam{SessionID, UserName}))) {
    StatusText = msgNotConnected;
    ButtonCaption = "Close";
  }
  Changed();
}

void TWebcamRequestModel::Rejected() {
  StatusText = "Webcam request rejected by " + UserName + ".";
  ButtonCaption = "Close";
  Changed();
}

void TWebcamRequestModel::Closing() {
  if (closed_) return;
  // Unregistered before the base closes, so a late accept or reject finds nothing.
  hub_.RemoveRequestWindow(this);
  TWebcamModel::Closing();
}

// Request-receive window

TWebcamReceiveModel::TWebcamReceiveModel(TWebcamHub& hub, std::string sessionId, std::string userName)
    : TWebcamModel(hub), SessionID(std::move(sessionId)), UserName(std::move(userName)) {}

void TWebcamReceiveModel::Accept() {
  if (answered_ || closed_) return;
  answered_ = true;
  // The session is recorded before the accept goes out, so the viewer's connection can be matched
  // against it when it arrives.
  hub_.Hub().Registry().Add(TPeerKind::Webcam, SessionID, UserName);
  // The own-webcam window serves the session: it is open before the viewer can come.
  if (hub_.ShowMyWebcam) hub_.ShowMyWebcam();
  hub_.Hub().SendAccept(BuildAccept<TAcceptWebcam>, SessionID, UserName);
  if (OnCloseRequest) OnCloseRequest();
}

void TWebcamReceiveModel::Cancel() {
  // answered_ also stops Closing from sending a second reject after this one.
  if (!answered_ && !closed_) {
    answered_ = true;
    hub_.Hub().Env().SendRequest(Build(TRejectWebcam{SessionID, UserName}));
  }
  if (OnCloseRequest) OnCloseRequest();
}

void TWebcamReceiveModel::Closing() {
  if (closed_) return;
  // Closed without an answer: the viewer is not left waiting.
  if (!answered_) {
    answered_ = true;
    hub_.Hub().Env().SendRequest(Build(TRejectWebcam{SessionID, UserName}));
  }
  TWebcamModel::Closing();
}

// Viewer window

TWebcamViewModel::TWebcamViewModel(TWebcamHub& hub, std::string sessionId, std::string userName,
                                   std::string remoteIP, uint16_t remotePort)
    : TWebcamModel(hub),
      SessionID(std::move(sessionId)),
      UserName(std::move(userName)),
      RemoteIP(std::move(remoteIP)),
      RemotePort(remotePort) {}

void TWebcamViewModel::Shown() {
  if (started_ || closed_) return;
  started_ = true;
  // Without a decoder the window ends at once and no thread is started.
  std::unique_ptr<TWebcamDecoder> decoder = hub_.OpenDecoder ? hub_.OpenDecoder() : nullptr;
  if (!decoder) {
    StatusText = "Unable to initialize decoder.";
    DisconnectEnabled = false;
    Ended = true;
    return Changed();
  }
  const TPeerGatewayOptions options = hub_.Hub().GatewayOptions();
  auto t = std::make_shared<TWebcamViewThread>(hub_.Hub().Env());
  t->Decoder = std::move(decoder);
  t->Host = RemoteIP;
  t->Port = RemotePort;
  t->Gateway = options.UseGateway;
  t->SecureGateway = options.PreferSecureGateway;
  t->SessionID = SessionID;
  t->UserName = UserName;
  // The thread posts its data and status messages to this model's handle, and event handles them.
  t->FormHandle = Handle();
  t->GatewayHost = hub_.Hub().Env().MessengerHost();
  thread_ = t;
  t->Start();
}

void TWebcamViewModel::Disconnect() {
  if (thread_) thread_->Terminate();
}

void TWebcamViewModel::Closing() {
  if (closed_) return;
  TWebcamModel::Closing();
  if (thread_) thread_->Terminate();
}

bool TWebcamViewModel::event(QEvent* e) {
  const auto type = e->type();
  if (type != WM_PEER_DATA && type != WM_PEER_STATUS) return QObject::event(e);
  const auto* m = static_cast<TWindowMessage*>(e);
  if (type == WM_PEER_DATA) {
    if (m->WParam == WebcamDataNoCamera) {
      NoCamera = true;
    } else if (thread_) {
      // Takes the picture under the slot's lock and clears Waiting, so the thread's next picture
      // posts a new message.
      std::lock_guard lock(thread_->Slot->Mu);
      Picture = std::move(thread_->Slot->Picture);
      Pictures = thread_->Slot->Decoded;
      BytesReceived = thread_->Slot->Bytes;
      thread_->Slot->Waiting = false;
    }
  } else if (m->WParam == 1) {
    ViaGateway = true;
    StatusText = "Direct connection failed. Trying gateway.";
  } else if (m->WParam == 2) {
    ShowPicture = true;
  } else if (m->WParam == 3) {
    ShowPicture = false;
    DisconnectEnabled = false;
    Ended = true;
    // After the thread is dropped, a data message still queued finds no slot and only triggers
    // Changed.
    thread_.reset();
    if (NoCamera)
      StatusText = UserName + " has no webcam to show.";
    else if (m->LParam == psNoConnection)
      StatusText = "Connection cannot be established.";
    else if (m->LParam == psConnected)
      StatusText = "Unable to initialize decoder.";
    else
      StatusText = "Disconnected.";
  }
  Changed();
  return true;
}

// Own-webcam window

TMyWebcamModel::TMyWebcamModel(TWebcamHub& hub, TOpenWebcamEncoder openEncoder, bool hasCamera, int frameRate)
    : TWebcamModel(hub), HasCamera(hasCamera), FrameRate(UsableFrameRate(frameRate)), openEncoder_(std::move(openEncoder)) {
  // Registering with the hub lets Match create threads for viewers this owner accepted; Update
  // then sets the first status text.
  hub_.SetMyWebcam(this);
  Update();
}

std::shared_ptr<TMyWebcamThread> TMyWebcamModel::NewThread(const std::string& sessionId, const std::string& userName) {
  auto t = std::make_shared<TMyWebcamThread>(hub_.Hub().Env());
  t->FormHandle = Handle();
  t->SessionID = sessionId;
  t->UserName = userName;
  t->Settings.FrameRate = FrameRate;
  t->Settings.DataRate = 512;
  t->Settings.KeyFrameInterval = 30;
  t->OpenEncoder = openEncoder_;
  // Called from Match under the hub's lock while the main thread may read threads_ in Update, so
  // threads_ is guarded by mu_.
  std::lock_guard lock(mu_);
  threads_.push_back(t);
  return t;
}

void TMyWebcamModel::Disconnect() {
  // Copies the list under the lock and terminates the threads outside it, so mu_ is not held while
  // Terminate runs.
  std::vector<std::shared_ptr<TMyWebcamThread>> threads;
  {
    std::lock_guard lock(mu_);
    threads = threads_;
  }
  for (auto& t : threads) t->Terminate();
}

void TMyWebcamModel::Closing() {
  if (closed_) return;
  // Found no more by the peer listener before its threads stop.
  hub_.ClearMyWebcam(this);
  TWebcamModel::Closing();
  Disconnect();
}

void TMyWebcamModel::Update() {
  {
    std::lock_guard lock(mu_);
    // Threads that have posted their final status are dropped. A viewer is listed once its State
    // is at least psConnected.
    std::erase_if(threads_, [](const auto& t) { return t->Ended.load(); });
    Viewers.clear();
    for (const auto& t : threads_)
      if (t->State.load() >= psConnected) Viewers.push_back(t->UserName);
  }
  if (!HasCamera)
    StatusText = "Unable to find any Webcam.";
  else if (Viewers.empty())
    StatusText = "Nobody is connected.";
  else {
    std::string names;
    // Viewers A and B give "A, B are watching your webcam."
    for (const auto& v : Viewers) names += (names.empty() ? "" : ", ") + v;
    StatusText = names + (Viewers.size() == 1 ? " is" : " are") + " watching your webcam.";
  }
}

bool TMyWebcamModel::event(QEvent* e) {
  if (e->type() != WM_PEER_STATUS) return QObject::event(e);
  Update();
  Changed();
  return true;
}

// ---- The sessions of one client ----

TWebcamHub::TWebcamHub(TServerDispatcher& d, TPeerHub& hub) : hub_(hub) {
  d.On<TWebcam>([this](TWebcam& m) { ShowWebcamOffer(m); });
  d.On<TAcceptWebcam>([this](TAcceptWebcam& m) { HandleWebcamAccepted(m); });
  d.On<TRejectWebcam>([this](TRejectWebcam& m) { HandleWebcamRejected(m); });
  // Served directly as well as through the gateway: whichever way the viewer reaches us.
  hub_.RegisterFeature("webcam", "webcam",
                       [this](const std::string& sessionId, const std::string& userName) { return Match(sessionId, userName); });
}

std::shared_ptr<TPeerListenerThread> TWebcamHub::Match(const std::string& sessionId, const std::string& userName) {
  std::lock_guard lock(mu_);
  // Only with the own-webcam window open; the acceptance waits for it otherwise.
  if (!myWebcam_) return nullptr;
  TPeerSessionPtr record = hub_.Registry().Take(TPeerKind::Webcam, sessionId, userName);
  if (!record) return nullptr;
  return myWebcam_->NewThread(record->SessionID, record->UserName);
}

void TWebcamHub::OpenWebcamRequestWindow(const std::string& userName) {
  if (userName.empty() || !ShowRequestWindow) return;
  ShowRequestWindow(std::make_unique<TWebcamRequestModel>(*this, userName));
}

void TWebcamHub::ShowWebcamOffer(const TWebcam& m) {
  if (!ShowReceiveWindow) return;
  // The session id names the gateway meeting too: only the nine digits of a real one pass.
  TOfferWindowSlot slot = IsValidSessionId(m.SessionID) ? TakeOfferWindowSlot(m.UserName) : nullptr;
  // A bad session id or no free offer slot rejects the offer at once.
  if (!slot) {
    hub_.Env().SendRequest(Build(TRejectWebcam{m.SessionID, m.UserName}));
    return;
  }
  auto window = std::make_unique<TWebcamReceiveModel>(*this, m.SessionID, m.UserName);
  HoldOfferWindowSlot(*window, std::move(slot));
  ShowReceiveWindow(std::move(window));
}

void TWebcamHub::HandleWebcamAccepted(const TAcceptWebcam& m) {
  TWebcamRequestModel* w = FindWebcamRequestWindow(m.SessionID, m.UserName);
  if (!w) return;
  // The request is done: it is found no more, so a repeated accept opens nothing.
  RemoveRequestWindow(w);
  // The name is copied first because CloseWindow may destroy the model.
  const std::string user = w->UserName;
  if (CloseWindow) CloseWindow(w);
  if (ShowViewWindow)
    ShowViewWindow(std::make_unique<TWebcamViewModel>(*this, m.SessionID, user, m.IP, AcceptedPort(m.Port)));
}

void TWebcamHub::HandleWebcamRejected(const TRejectWebcam& m) {
  TWebcamRequestModel* w = FindWebcamRequestWindow(m.SessionID, m.UserName);
  if (!w) return;
  // Unregistered so a later accept of the same session opens nothing; the window stays open and
  // shows the reject.
  RemoveRequestWindow(w);
  w->Rejected();
  if (RaiseWindow) RaiseWindow(w);
}

TWebcamRequestModel* TWebcamHub::FindWebcamRequestWindow(const std::string& SessionId, const std::string& UserName) {
  // Searched from the newest, so of two windows for the same session and user the later one wins.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
    if ((*it)->SessionID == SessionId && SameUserName((*it)->UserName, UserName)) return *it;
  return nullptr;
}

void TWebcamHub::AddRequestWindow(TWebcamRequestModel* w) { requests_.push_back(w); }

void TWebcamHub::RemoveRequestWindow(TWebcamRequestModel* w) { std::erase(requests_, w); }

void TWebcamHub::SetMyWebcam(TMyWebcamModel* w) {
  std::lock_guard lock(mu_);
  myWebcam_ = w;
}

void TWebcamHub::ClearMyWebcam(TMyWebcamModel* w) {
  std::lock_guard lock(mu_);
  // Only the registered window clears the pointer, so an older window that closes after a newer
  // one opened leaves the newer one in place.
  if (myWebcam_ == w) myWebcam_ = nullptr;
}

TMyWebcamModel* TWebcamHub::MyWebcam() {
  std::lock_guard lock(mu_);
  return myWebcam_;
}
