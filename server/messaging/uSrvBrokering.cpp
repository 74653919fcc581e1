// Peer-session brokering: offers, accepts and rejects of the five peer features, and the request
// to meet on the gateway. The server only passes each one on to the user it names, rebuilt
// with the requester's own name; it keeps nothing and answers nothing.
#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "server/messaging/uSrvMessenger.h"
#include "server/messaging/uXML.h"

namespace {

using TSessionBuilder = std::string (*)(std::string_view SessionID, std::string_view UserName);
using TAcceptBuilder = std::string (*)(std::string_view SessionID, std::string_view UserName, std::string_view IP,
                                       std::string_view Port);

// The requester's record when it is logged in.
std::shared_ptr<TIMUser> LoggedInUser(const TIdContext& AContext) {
  auto user = TdmSrvMessenger::UserOf(AContext);
  return user && user->LoggedIn ? user : nullptr;
}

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
  const long port = std::strtol(Text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}

// "True"/"False" in any letter case, or an integer (0 is false). Anything else raises.
bool TextToBool(const std::string& Text) {
  if (strcasecmp(Text.c_str(), "true") == 0) return true;
  if (strcasecmp(Text.c_str(), "false") == 0) return false;
  size_t i = (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) ? 1 : 0;
  if (i < Text.size() && Text.find_first_not_of("0123456789", i) == std::string::npos)
    return Text.find_first_not_of("0+-") != std::string::npos;
  throw EConvertError("'" + Text + "' is not a valid boolean value");
}

// Offers and rejects: session id and the requester's name, to the user the request names.
void ForwardSession(TdmSrvMessenger& AMessenger, const TIdContext& AContext, const TXMLMessage& ARequest,
                    TSessionBuilder ABuild) {
  const auto user = LoggedInUser(AContext);
  if (!user) return;
  const std::string target = ARequest.Attribute("username");
  if (!AMessenger.FindContextByUserName(target)) return;
  AMessenger.SendToUser(target, ABuild(ARequest.Attribute("sessionid"), user->UserName));
}

// Accepts add where the accepting client listens. "*" stands for the address the server sees;
// an address or port that a client could not connect to is not passed on.
void ForwardAccept(TdmSrvMessenger& AMessenger, const TIdContext& AContext, const TXMLMessage& ARequest,
                   TAcceptBuilder ABuild) {
  const auto user = LoggedInUser(AContext);
  if (!user) return;
  const std::string target = ARequest.Attribute("username");
  if (!AMessenger.FindContextByUserName(target)) return;
  std::string ip = ARequest.Attribute("ip");
  if (ip == "*") ip = PeerIPv4(AContext);
  const std::string port = ARequest.Attribute("port");
  if (!IsIPv4Address(ip) || !IsPortNumber(port)) return;
  AMessenger.SendToUser(target, ABuild(ARequest.Attribute("sessionid"), user->UserName, ip, port));
}

}  // namespace

// ---- File transfer ----

void TdmSrvMessenger::HandleFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = LoggedInUser(AContext);
  if (!user) return;
  const std::string target = ARequest.Attribute("username");
  if (!FindContextByUserName(target)) return;
  SendToUser(target, BuildFile(ARequest.Attribute("sessionid"), user->UserName, ARequest.Attribute("filename"),
                               ARequest.Attribute("filesize")));
}

void TdmSrvMessenger::HandleAcceptFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept(*this, AContext, ARequest, BuildAcceptFile);
}

void TdmSrvMessenger::HandleRejectFileRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildRejectFile);
}

// ---- Remote desktop ----

void TdmSrvMessenger::HandleRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildRDS);
}

void TdmSrvMessenger::HandleAcceptRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept(*this, AContext, ARequest, BuildAcceptRDS);
}

void TdmSrvMessenger::HandleRejectRDSRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildRejectRDS);
}

// ---- Webcam ----

void TdmSrvMessenger::HandleWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildWebcam);
}

void TdmSrvMessenger::HandleAcceptWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept(*this, AContext, ARequest, BuildAcceptWebcam);
}

void TdmSrvMessenger::HandleRejectWebcamRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildRejectWebcam);
}

// ---- Voice chat ----

void TdmSrvMessenger::HandleVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildVoiceChat);
}

void TdmSrvMessenger::HandleAcceptVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept(*this, AContext, ARequest, BuildAcceptVoiceChat);
}

void TdmSrvMessenger::HandleRejectVoiceChatRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildRejectVoiceChat);
}

// ---- Screenshots ----

void TdmSrvMessenger::HandleScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildScreenshot);
}

void TdmSrvMessenger::HandleAcceptScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardAccept(*this, AContext, ARequest, BuildAcceptScreenshot);
}

void TdmSrvMessenger::HandleRejectScreenshotRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  ForwardSession(*this, AContext, ARequest, BuildRejectScreenshot);
}

// ---- Gateway ----

void TdmSrvMessenger::HandleUseGatewayRequest(const TIdContext& AContext, const TXMLMessage& ARequest) {
  const auto user = LoggedInUser(AContext);
  if (!user) return;
  const std::string target = ARequest.Attribute("username");
  if (!FindContextByUserName(target)) return;
  // A secure flag that is no Boolean raises: nothing is sent and the requester's connection ends.
  const bool secure = TextToBool(ARequest.Attribute("secure"));
  SendToUser(target, BuildUseGateway(user->UserName, secure, ARequest.Attribute("sessionid"),
                                     ARequest.Attribute("content")));
}
