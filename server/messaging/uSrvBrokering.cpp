// Peer-session brokering: offers, accepts and rejects of the five peer features, and the request
// to meet on the gateway. The server only passes each one on to the user it names, rebuilt
// with the requester's own name; it keeps nothing and answers nothing, unless it refuses one:
// a field longer than a client can use, or more of one user's texts waiting for another than a
// client ever has under way. The requester is then told in a notification.
#include <arpa/inet.h>
#include <strings.h>

#include <string>
#include <string_view>

#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

namespace {

// The connection's peer address in dotted decimal (an IPv4 peer of a dual-stack listener
// shows as ::ffff:a.b.c.d).
std::string PeerIPv4(const TIdContext& AContext) {
  std::string ip = AContext->PeerIP();
  constexpr std::string_view mapped = "::ffff:";
  if (ip.size() > mapped.size() && strncasecmp(ip.c_str(), mapped.data(), mapped.size()) == 0)
    ip.erase(0, mapped.size());
  return ip;
}

bool IsIPv4Address(const std::string& Text) {
  in_addr a{};
  return inet_pton(AF_INET, Text.c_str(), &a) == 1;
}

bool IsPortNumber(const std::string& Text) {
  if (Text.empty() || Text.size() > 5) return false;
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  // 0: the accepting client has no peer listener, so its peer goes to the gateway at once.
  const int32_t port = TextToInteger(Text);
  return port >= 0 && port <= 65535;
}

// A session id (nine digits), a file size (a decimal number) and a content word are far
// shorter than this in every client; a file name has at most MaxOfferFileName bytes.
constexpr size_t MaxRelayedField = 64;

template <class T>
bool FitsClient(const T& AMessage) {
  return AMessage.SessionID.size() <= MaxRelayedField;
}
bool FitsClient(const TFile& AMessage) {
  return AMessage.SessionID.size() <= MaxRelayedField && AMessage.FileSize.size() <= MaxRelayedField &&
         AMessage.FileName.size() <= MaxOfferFileName;
}
bool FitsClient(const TUseGateway& AMessage) {
  return AMessage.SessionID.size() <= MaxRelayedField && AMessage.Content.size() <= MaxRelayedField;
}

std::string TooLongText(std::string_view Target) {
  return "Your request was not sent to " + std::string(Target) + ": a file name may have at most " +
         std::to_string(MaxOfferFileName) + " bytes, and no other field more than " + std::to_string(MaxRelayedField) +
         ".";
}

std::string TooManyText(std::string_view Target) {
  return std::string(Target) + " has not received your earlier requests yet; the others were not sent.";
}

// Passes an offer, accept or reject on to the user it names, rebuilt with the requester's
// own name in place of the addressee.
template <class T>
void Forward(TdmSrvMessenger& AMessenger, const TIdContext& AContext, T AMessage) {
  const std::string target = std::move(AMessage.UserName);
  if (!AMessenger.FindContextByUserName(target)) return;
  if (!FitsClient(AMessage)) {
    AMessenger.Queue(AContext, BuildNotification("warning", TooLongText(target)));
    return;
  }
  const std::string requester = TdmSrvMessenger::UserOf(AContext)->UserName;
  AMessage.UserName = requester;
  if (AMessenger.RelayToUser(target, requester, Build(AMessage)) == TdmSrvMessenger::TRelayResult::Refused)
    AMessenger.Queue(AContext, BuildNotification("warning", TooManyText(target)));
}

// Offers and rejects: session id (and for files name and size) as received.
template <class T>
void ForwardSession(TdmSrvMessenger& AMessenger, const TIdContext& AContext, const TXMLMessage& ARequest) {
  Forward(AMessenger, AContext, Read<T>(ARequest));
}

// Accepts add where the accepting client listens. "*" stands for the address the server sees;
// an address or port that no client could use is not passed on (port 0 is: "no listener").
template <class T>
void ForwardAccept(TdmSrvMessenger& AMessenger, const TIdContext& AContext, const TXMLMessage& ARequest) {
  T accept = Read<T>(ARequest);
  if (accept.IP == "*") accept.IP = PeerIPv4(AContext);
  if (!IsIPv4Address(accept.IP) || !IsPortNumber(accept.Port)) return;
  Forward(AMessenger, AContext, std::move(accept));
}

}  // namespace

// ---- File transfer ----

void TdmSrvMessenger::HandleFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TFile>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleAcceptFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept<TAcceptFile>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleRejectFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TRejectFile>(*this, AContext, ARequest);
}

// ---- Remote desktop ----

void TdmSrvMessenger::HandleRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TRDS>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleAcceptRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept<TAcceptRDS>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleRejectRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TRejectRDS>(*this, AContext, ARequest);
}

// ---- Webcam ----

void TdmSrvMessenger::HandleWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TWebcam>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleAcceptWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept<TAcceptWebcam>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleRejectWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TRejectWebcam>(*this, AContext, ARequest);
}

// ---- Voice chat ----

void TdmSrvMessenger::HandleVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TVoiceChat>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleAcceptVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept<TAcceptVoiceChat>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleRejectVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TRejectVoiceChat>(*this, AContext, ARequest);
}

// ---- Screenshots ----

void TdmSrvMessenger::HandleScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TScreenshot>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleAcceptScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept<TAcceptScreenshot>(*this, AContext, ARequest);
}

void TdmSrvMessenger::HandleRejectScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession<TRejectScreenshot>(*this, AContext, ARequest);
}

// ---- Gateway ----

void TdmSrvMessenger::HandleUseGatewayRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  // A secure flag that is no Boolean is a broken request (see DispatchRequest).
  Forward(*this, AContext, Read<TUseGateway>(ARequest));
}
