// Peer-session brokering: offers, accepts and rejects of the five peer features, and the request
// to meet on the gateway. The server only passes each one on to the user it names, rebuilt
// with the requester's own name; it keeps nothing and answers nothing.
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

// Passes an offer, accept or reject on to the user it names, rebuilt with the requester's
// own name in place of the addressee.
template <class T>
void Forward(TdmSrvMessenger& AMessenger, const TIdContext& AContext, T AMessage) {
  const std::string target = std::move(AMessage.UserName);
  if (!AMessenger.FindContextByUserName(target)) return;
  AMessage.UserName = TdmSrvMessenger::UserOf(AContext)->UserName;
  AMessenger.SendToUser(target, Build(AMessage));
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
