#include "uScreenShot.h"

#include <algorithm>

#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uFileTransferHelper.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "common/uFields.h"

namespace {

// How long the sender waits for the receiver to confirm the whole picture after writing it:
// only what the network and a gateway still hold is on its way then.
constexpr int ScreenShotConfirmMs = 60000;
// Offers kept for their accept; the oldest goes when more are open.
constexpr size_t MaxOpenScreenShotOffers = 64;

std::string LengthHeader(size_t n) {
  const uint32_t be = static_cast<uint32_t>(n);
  return {static_cast<char>(be >> 24), static_cast<char>(be >> 16), static_cast<char>(be >> 8), static_cast<char>(be)};
}

}  // namespace

// ---- Threads ----

std::string TScreenShotSendThread::FirstElement() const {
  return Build(TScreenshot{SessionID, LowerText(OwnUserName())});
}

void TScreenShotSendThread::RunStream(const platform::TcpConnectionPtr& conn) {
  // From here on an end before the confirmation is a failure on the way, not a rejection.
  streamStarted_ = true;
  if (Stream.empty() || static_cast<int64_t>(Stream.size()) > MaxScreenShotSize) return;
  conn->Write(LengthHeader(Stream.size()) + Stream);
  // The receiver's second "OK" (written before the picture), then its confirmation.
  if (conn->ReadLine(ScreenShotConfirmMs) != std::optional<std::string>("OK")) return;
  if (conn->ReadLine(ScreenShotConfirmMs) != std::optional<std::string>("OK")) return;
  State = psCompleted;
}

void TScreenShotSendThread::PostFinal() {
  const int state = State.load();
  FormHandle.PostEvent(new TScreenShotSendResult(state, UserName, state == psConnected && streamStarted_.load()));
}

void TScreenShotReceiveThread::RunStream(const platform::TcpConnectionPtr& conn) {
  conn->WriteLine("OK");
  unsigned char header[4];
  if (!conn->ReadExact(header, sizeof header, platform::kWaitForever)) return;
  const std::optional<int64_t> n = StreamLength(header);
  if (!n || *n < 1 || *n > MaxScreenShotSize) {
    ClientLogInfo("Screenshot from " + UserName + " refused: announced length out of range");
    return;
  }
  Session->Stream = std::make_shared<std::string>();
  std::string& picture = *Session->Stream;
  picture.resize(static_cast<size_t>(*n));
  size_t got = 0;
  while (got < picture.size()) got += conn->ReadSome(picture.data() + got, picture.size() - got, platform::kWaitForever);
  State = psCompleted;
  conn->WriteLine("OK");
}

void TScreenShotReceiveThread::PostFinal() {
  // A picture that did not arrive whole is of no use to anyone: it goes now, and the record
  // with the event.
  if (Session && State.load() != psCompleted) Session->Stream.reset();
  FormHandle.PostEvent(new TScreenShotReceived(State.load(), Session));
}

// ---- Texts and options ----

TScreenShotNotice ScreenShotSendNotice(int state, bool broken, const std::string& userName) {
  switch (state) {
    case psCompleted: return {false, msgScreenshot, FormatMessageText(msgScreenshotSent, userName)};
    case psConnected:
      return {true, msgScreenshotFailed,
              FormatMessageText(broken ? msgScreenshotBroken : msgScreenshotRejected, userName)};
    default: return {true, msgScreenshotFailed, FormatMessageText(msgPeerConnectionFailed, userName)};
  }
}

TScreenShotOptions ClientScreenShotOptions() {
  TScreenShotOptions o;
  if (!OptionsXML) return o;
  o.UseGateway = OptionsXML->Network.Gateway.UseGateway;
  o.PreferSecureGateway = OptionsXML->Network.Gateway.PreferSecureConnection;
  o.Archive = OptionsXML->Archive.Screenshot;
  return o;
}

// ---- The feature ----

TScreenShots::TScreenShots(TPeerHub& hub) : hub_(hub), handle_(this) {}

TScreenShots::~TScreenShots() { handle_.Release(); }

std::string TScreenShots::OwnUserName() const {
  return hub_.Env().OwnUserName ? hub_.Env().OwnUserName() : std::string();
}

void TScreenShots::RegisterWith(TServerDispatcher& d) {
  d.On<TScreenshot>([this](TScreenshot& m) { AcceptScreenShotOffer(m); });
  d.On<TAcceptScreenshot>([this](TAcceptScreenshot& m) { SendScreenShot(m); });
  // Every screenshot offer is accepted, so there is nothing a reject could stop.
  d.Register(std::string(TRejectScreenshot::Root), [] {});
  // The pending session the offer left; the picture goes into it.
  hub_.RegisterFeature("screenshot", "screenshot",
                       [this](const std::string& sessionId,
                              const std::string& userName) -> std::shared_ptr<TPeerListenerThread> {
                         TPeerSessionPtr record = hub_.Registry().Take(TPeerKind::Screenshot, sessionId, userName);
                         if (!record) return nullptr;
                         auto t = std::make_shared<TScreenShotReceiveThread>(hub_.Env());
                         t->FormHandle = handle_;
                         t->SessionID = record->SessionID;
                         t->UserName = record->UserName;
                         t->Session = record;
                         return t;
                       });
}

bool TScreenShots::OfferScreenShot(const std::string& UserName) { return OfferScreenShot(UserName, NewSessionId()); }

bool TScreenShots::OfferScreenShot(const std::string& UserName, const std::string& SessionId) {
  if (!hub_.Env().SendRequest(Build(TScreenshot{SessionId, UserName}))) return false;
  // Every screenshot offer is accepted at once or never: the list stays short.
  if (offered_.size() >= MaxOpenScreenShotOffers) offered_.erase(offered_.begin());
  offered_.emplace_back(SessionId, UserName);
  return true;
}

void TScreenShots::AcceptScreenShotOffer(const TScreenshot& m) {
  hub_.Registry().Add(TPeerKind::Screenshot, m.SessionID, m.UserName);
  hub_.SendAccept(BuildAccept<TAcceptScreenshot>, m.SessionID, m.UserName);
}

void TScreenShots::SendScreenShot(const TAcceptScreenshot& m) {
  const auto offer = std::find_if(offered_.rbegin(), offered_.rend(), [&](const auto& o) {
    return o.first == m.SessionID && SameUserName(o.second, m.UserName);
  });
  if (offer == offered_.rend()) {
    ClientLogInfo("Screenshot accept from " + m.UserName + " for a session not offered to it: ignored");
    return;
  }
  offered_.erase(std::next(offer).base());
  std::optional<std::string> jpeg = CaptureScreen ? CaptureScreen() : std::nullopt;
  if (!jpeg || jpeg->empty()) {
    ClientLogWarning("Screenshot for " + m.UserName + " not sent: the screen could not be captured");
    if (ShowNotice) ShowNotice({true, msgScreenshotFailed, msgScreenNotCaptured});
    return;
  }
  const TScreenShotOptions options = Options();
  // Archived before it is sent, whatever becomes of the transfer.
  if (options.Archive && ArchiveScreenshot) ArchiveScreenshot(OwnUserName(), m.UserName, *jpeg);
  auto t = std::make_shared<TScreenShotSendThread>(hub_.Env());
  t->Host = m.IP;
  t->Port = AcceptedPort(m.Port);
  t->Gateway = options.UseGateway;
  t->SecureGateway = options.PreferSecureGateway;
  t->UserName = m.UserName;
  t->SessionID = m.SessionID;
  t->FormHandle = handle_;
  t->GatewayHost = hub_.Env().MessengerHost();
  t->Stream = std::move(*jpeg);
  t->Start();
}

bool TScreenShots::event(QEvent* e) {
  if (auto* r = dynamic_cast<TScreenShotSendResult*>(e)) {
    Sent(*r);
    return true;
  }
  if (auto* r = dynamic_cast<TScreenShotReceived*>(e)) {
    Received(*r);
    return true;
  }
  return QObject::event(e);
}

void TScreenShots::Sent(const TScreenShotSendResult& r) {
  if (ShowNotice) ShowNotice(ScreenShotSendNotice(static_cast<int>(r.WParam), r.Broken, r.UserName));
}

void TScreenShots::Received(const TScreenShotReceived& r) {
  // Whatever happens here, the record and its picture go with the event.
  if (r.WParam != psCompleted || !r.Session || !r.Session->Stream) return;
  const std::string& jpeg = *r.Session->Stream;
  if (!ShowPicture || !ShowPicture(r.Session->UserName, jpeg)) return;
  if (Options().Archive && ArchiveScreenshot) ArchiveScreenshot(r.Session->UserName, OwnUserName(), jpeg);
}

std::unique_ptr<TScreenShots> RegisterScreenShots(TServerDispatcher& d, TPeerHub& hub) {
  auto feature = std::make_unique<TScreenShots>(hub);
  feature->RegisterWith(d);
  return feature;
}
