// Peer-session offers, accepts and rejects, and the gateway elements. The same elements go to
// the server (naming the other user) and come from it (naming the requester); offers are also
// the first element on a peer or gateway connection (naming the sender).
#pragma once

#include "common/uProtocolCore.h"

// Offers without further fields and every reject.
template <TRootName R>
struct TSessionMessage {
  static constexpr std::string_view Root = R.View();
  std::string SessionID, UserName;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("sessionid", s.SessionID);
    v.Text("username", s.UserName);
  }
  bool operator==(const TSessionMessage&) const = default;
};

// Accepts: where the accepting client listens (address and port as decimal text).
template <TRootName R>
struct TSessionAccept {
  static constexpr std::string_view Root = R.View();
  std::string SessionID, UserName, IP, Port;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("sessionid", s.SessionID);
    v.Text("username", s.UserName);
    v.Text("ip", s.IP);
    v.Text("port", s.Port);
  }
  bool operator==(const TSessionAccept&) const = default;
};

// File offer: the file name without folder and its size in bytes as decimal text. A name
// has at most MaxOfferFileName bytes, as Linux file systems take.
inline constexpr size_t MaxOfferFileName = 255;
struct TFile {
  static constexpr std::string_view Root = "file";
  std::string SessionID, UserName, FileName, FileSize;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("sessionid", s.SessionID);
    v.Text("username", s.UserName);
    v.Text("filename", s.FileName);
    v.Text("filesize", s.FileSize);
  }
  bool operator==(const TFile&) const = default;
};
using TAcceptFile = TSessionAccept<"acceptfile">;
using TRejectFile = TSessionMessage<"rejectfile">;

using TRDS = TSessionMessage<"rds">;
using TAcceptRDS = TSessionAccept<"acceptRDS">;
using TRejectRDS = TSessionMessage<"rejectRDS">;

using TWebcam = TSessionMessage<"webcam">;
using TAcceptWebcam = TSessionAccept<"acceptWebcam">;
using TRejectWebcam = TSessionMessage<"rejectWebcam">;

using TVoiceChat = TSessionMessage<"voicechat">;
using TAcceptVoiceChat = TSessionAccept<"acceptvoicechat">;
using TRejectVoiceChat = TSessionMessage<"rejectvoicechat">;

using TScreenshot = TSessionMessage<"screenshot">;
using TAcceptScreenshot = TSessionAccept<"acceptscreenshot">;
using TRejectScreenshot = TSessionMessage<"rejectscreenshot">;

// Asks the peer to meet on the gateway. Content is the session kind ("file", "rds", "webcam",
// "voicechat", "screenshot"); Secure selects the gateway's TLS port.
struct TUseGateway {
  static constexpr std::string_view Root = "useGateway";
  std::string UserName;
  bool Secure = false;
  std::string SessionID, Content;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Boolean("secure", s.Secure);
    v.Text("sessionid", s.SessionID);
    v.Text("content", s.Content);
  }
  bool operator==(const TUseGateway&) const = default;
};

// Written on the gateway connection: the connecting side creates, the listening side joins.
template <TRootName R>
struct TGatewayElement {
  static constexpr std::string_view Root = R.View();
  std::string SessionID;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("sessionid", s.SessionID);
  }
  bool operator==(const TGatewayElement&) const = default;
};
using TCreateGatewayRequest = TGatewayElement<"createGateway">;
using TJoinGatewayRequest = TGatewayElement<"joinGateway">;

// The builders' usual call shapes for the two session layouts.
template <class T>
std::string BuildSession(std::string_view sessionId, std::string_view userName) {
  return Build(T{std::string(sessionId), std::string(userName)});
}
template <class T>
std::string BuildAccept(std::string_view sessionId, std::string_view userName, std::string_view ip,
                        std::string_view port) {
  return Build(T{std::string(sessionId), std::string(userName), std::string(ip), std::string(port)});
}
