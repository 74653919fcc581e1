#include "uScreenShot.h"

#include <algorithm>

#include "client/core/uClientLog.h"
#include "client/core/uConstants.h"
#include "client/core/uContactLists.h"
#include "client/core/uFileTransferHelper.h"
#include "client/core/uOptionsXML.h"
#include "client/core/uXML.h"
#include "common/uFields.h"
#include "common/uHelper.h"

namespace {

// How long the sender waits for the receiver to confirm the whole picture after writing it:
// only what the network and a gateway still hold is on its way then.
constexpr int ScreenShotConfirmMs = 60000;
// Offers kept for their accept; the oldest goes when more are open.
constexpr size_t MaxOpenScreenShotOffers = 64;

// Reads of a picture in pieces of this size: the buffer grows with what arrived, never with
// what was announced.
constexpr size_t ReceiveChunk = 64 * 1024;

uint16_t Be16(std::string_view d, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}

std::string LengthHeader(size_t n) {
  const uint32_t be = static_cast<uint32_t>(n);
  return {static_cast<char>(be >> 24), static_cast<char>(be >> 16), static_cast<char>(be >> 8), static_cast<char>(be)};
}

}  // namespace

// ---- Pictures ----

std::optional<TJpegExtent> JpegExtent(std::string_view d) {
  if (d.size() < 4 || static_cast<unsigned char>(d[0]) != 0xFF || static_cast<unsigned char>(d[1]) != 0xD8)
    return std::nullopt;
  TJpegExtent e;
  bool frame = false, scan = false;
  size_t at = 2;
  for (;;) {
    // A marker: 0xFF, any number of fill bytes 0xFF, the code.
    if (at >= d.size() || static_cast<unsigned char>(d[at]) != 0xFF) return std::nullopt;
    while (at < d.size() && static_cast<unsigned char>(d[at]) == 0xFF) ++at;
    if (at >= d.size()) return std::nullopt;
    const unsigned char code = static_cast<unsigned char>(d[at++]);
    if (code == 0xD9) {  // end of image
      if (!frame || !scan) return std::nullopt;
      e.Length = at;
      return e;
    }
    if (code == 0xD8 || code == 0x00) return std::nullopt;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length of their own
    if (at + 2 > d.size()) return std::nullopt;
    const size_t length = Be16(d, at);
    if (length < 2 || at + length > d.size()) return std::nullopt;
    const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (sof) {
      // One frame only, its size known from the start (no size given later by a DNL).
      if (frame || length < 8) return std::nullopt;
      frame = true;
      e.Height = Be16(d, at + 3);
      e.Width = Be16(d, at + 5);
      if (e.Width == 0 || e.Height == 0) return std::nullopt;
    }
    at += length;
    if (code == 0xDA) {
      if (!frame) return std::nullopt;
      scan = true;
      // The coded data: up to the next marker that is neither a stuffed 0xFF nor a restart.
      for (;;) {
        const size_t ff = d.find('\xFF', at);
        if (ff == std::string_view::npos || ff + 1 >= d.size()) return std::nullopt;
        const unsigned char next = static_cast<unsigned char>(d[ff + 1]);
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
          at = ff + 2;
          continue;
        }
        at = ff;
        break;
      }
    }
  }
}

bool ScreenShotSizeAllowed(int width, int height) {
  return width > 0 && height > 0 && width <= MaxScreenShotSide && height <= MaxScreenShotSide &&
         int64_t{width} * height <= MaxScreenShotPixels;
}

std::vector<size_t> ScreenShotsToClose(const std::vector<TShownScreenShot>& shown, const std::string& from,
                                       int64_t pixels) {
  std::vector<bool> closing(shown.size(), false);
  int fromSender = 0, open = static_cast<int>(shown.size());
  int64_t held = 0;
  for (const TShownScreenShot& s : shown) {
    fromSender += SameUserName(s.From, from) ? 1 : 0;
    held += s.Pixels;
  }
  const auto close = [&](size_t i) {
    closing[i] = true;
    --open;
    held -= shown[i].Pixels;
  };
  for (size_t i = 0; i < shown.size() && fromSender + 1 > MaxScreenShotWindowsPerSender; ++i)
    if (SameUserName(shown[i].From, from)) {
      close(i);
      --fromSender;
    }
  for (size_t i = 0; i < shown.size() && (open + 1 > MaxScreenShotWindows || held + pixels > ScreenShotPixelBudget); ++i)
    if (!closing[i]) close(i);
  std::vector<size_t> out;
  for (size_t i = 0; i < shown.size(); ++i)
    if (closing[i]) out.push_back(i);
  return out;
}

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
  if (!conn->ReadExact(header, sizeof header, ScreenShotIdleTimeout)) {
    ClientLogInfo("Screenshot from " + UserName + " ended: nothing came");
    return;
  }
  const std::optional<int64_t> n = StreamLength(header);
  if (!n || *n < 1 || *n > MaxScreenShotSize) {
    ClientLogInfo("Screenshot from " + UserName + " refused: announced length out of range");
    return;
  }
  auto stream = std::make_shared<std::string>();
  Session->Stream = stream;
  std::string& picture = *stream;
  const size_t size = static_cast<size_t>(*n);
  std::string chunk(std::min(size, ReceiveChunk), '\0');
  while (picture.size() < size) {
    const size_t got = conn->ReadSome(chunk.data(), std::min(chunk.size(), size - picture.size()), ScreenShotIdleTimeout);
    if (got == 0) {
      ClientLogInfo("Screenshot from " + UserName + " ended: the sender stopped sending");
      return;
    }
    picture.append(chunk.data(), got);
  }
  State = psCompleted;
  conn->WriteLine("OK");
}

void TScreenShotReceiveThread::PostFinal() {
  // The sender may start another transfer now.
  Transfer.reset();
  // A picture that did not arrive whole is of no use to anyone: it goes now, and the record
  // with the event.
  if (Session && State.load() != psCompleted) Session->Stream.reset();
  FormHandle.PostEvent(new TScreenShotReceived(State.load(), Session, std::move(InAll)));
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
                         const TPeerSessionPtr pending =
                             hub_.Registry().Find(TPeerKind::Screenshot, sessionId, userName);
                         if (!pending) return nullptr;
                         // The record stays for a later connection when the sender has enough
                         // transfers running.
                         TSenderSlot transfer = transfers_->Take(pending->UserName);
                         if (!transfer) {
                           ClientLogInfo("Screenshot from " + pending->UserName + " refused: too many at once");
                           return nullptr;
                         }
                         TSenderSlot inAll = transfersInAll_->Take(pending->UserName);
                         if (!inAll) {
                           ClientLogInfo("Screenshot from " + pending->UserName +
                                         " refused: too many from all senders at once");
                           return nullptr;
                         }
                         auto t = std::make_shared<TScreenShotReceiveThread>(hub_.Env());
                         t->UserName = pending->UserName;
                         t->Transfer = std::move(transfer);
                         t->InAll = std::move(inAll);
                         TPeerSessionPtr record = hub_.Registry().Take(TPeerKind::Screenshot, sessionId, userName);
                         if (!record) return nullptr;
                         t->FormHandle = handle_;
                         t->SessionID = record->SessionID;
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
  // The session id names the gateway meeting too: only the nine digits of a real one pass.
  if (!IsValidSessionId(m.SessionID)) {
    ClientLogInfo("Screenshot offer from " + m.UserName + " not accepted: no valid session id");
    return;
  }
  // Every offer is accepted, but one sender keeps only its newest few waiting, so that its
  // offers cannot push another user's out of the registry; and all senders together only
  // their newest many.
  std::erase_if(accepted_, [&](const auto& a) { return !hub_.Registry().Find(TPeerKind::Screenshot, a.first, a.second); });
  size_t waiting = 0;
  for (const auto& a : accepted_) waiting += SameUserName(a.second, m.UserName) ? 1 : 0;
  for (auto it = accepted_.begin(); waiting >= MaxPendingScreenShotsPerSender && it != accepted_.end();) {
    if (!SameUserName(it->second, m.UserName)) {
      ++it;
      continue;
    }
    hub_.Registry().Remove(TPeerKind::Screenshot, it->first, it->second);
    it = accepted_.erase(it);
    --waiting;
  }
  // Its sender is refused when it comes, as for any session no longer waiting.
  while (accepted_.size() >= MaxPendingScreenShots) {
    hub_.Registry().Remove(TPeerKind::Screenshot, accepted_.front().first, accepted_.front().second);
    accepted_.erase(accepted_.begin());
  }
  hub_.Registry().Add(TPeerKind::Screenshot, m.SessionID, m.UserName);
  accepted_.emplace_back(m.SessionID, m.UserName);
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
  std::string& stream = *r.Session->Stream;
  const std::optional<TJpegExtent> extent = JpegExtent(stream);
  if (!extent) {
    ClientLogInfo("Screenshot from " + r.Session->UserName + " not shown: no whole JPEG picture");
    return;
  }
  if (!ScreenShotSizeAllowed(extent->Width, extent->Height)) {
    ClientLogInfo("Screenshot from " + r.Session->UserName + " not shown: a picture of " +
                  std::to_string(extent->Width) + " x " + std::to_string(extent->Height) + " is no screen");
    return;
  }
  // Only the picture is shown and kept, not what was sent after it.
  stream.resize(extent->Length);
  stream.shrink_to_fit();
  const std::string& jpeg = stream;
  if (!ShowPicture || !ShowPicture(r.Session->UserName, jpeg)) return;
  if (Options().Archive && ArchiveScreenshot) ArchiveScreenshot(r.Session->UserName, OwnUserName(), jpeg);
}

std::unique_ptr<TScreenShots> RegisterScreenShots(TServerDispatcher& d, TPeerHub& hub) {
  auto feature = std::make_unique<TScreenShots>(hub);
  feature->RegisterWith(d);
  return feature;
}
