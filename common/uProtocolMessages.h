// Messages, announcements and voice messages, in both directions.
#pragma once

#include "common/uProtocolCore.h"

// To the user named; the font and body in the "text" child.
struct TMessageRequest {
  static constexpr std::string_view Root = "message";
  std::string UserName;
  TFontText Text;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName, kRequired);
    v.Font(s.Text);
  }
  bool operator==(const TMessageRequest&) const = default;
};

// Receivers as entered: names separated by "," or ";", "Dept*" for a whole department.
struct TAnnouncementRequest {
  static constexpr std::string_view Root = "announcement";
  std::string Receivers;
  bool JustOnline = false;
  std::string Subject;
  TFontText Text;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("receivers", s.Receivers, kRequired);
    v.Boolean("justonline", s.JustOnline);
    v.Text("subject", s.Subject, kRequired);
    v.Font(s.Text);
  }
  bool operator==(const TAnnouncementRequest&) const = default;
};

// VoiceData is Base64 text.
struct TVoiceMessageRequest {
  static constexpr std::string_view Root = "voicemessage";
  std::string UserName;
  std::string VoiceData;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName, kRequired);
    v.ChildText("voicedata", s.VoiceData, kRequired);
  }
  bool operator==(const TVoiceMessageRequest&) const = default;
};

// Delivered messages name the sender; Offline is true only for a delivery from the offline
// store, whose DateTime is the stored time.
struct TMessage {
  static constexpr std::string_view Root = "message";
  std::string UserName;
  TDateTime DateTime = 0;
  bool Offline = false;
  TFontText Text;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Stamp("datetime", s.DateTime);
    v.Boolean("offline", s.Offline);
    v.Font(s.Text);
  }
  bool operator==(const TMessage&) const = default;
};

struct TAnnouncement {
  static constexpr std::string_view Root = "announcement";
  std::string UserName;
  TDateTime DateTime = 0;
  bool Offline = false;
  std::string Subject;
  TFontText Text;
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Stamp("datetime", s.DateTime);
    v.Boolean("offline", s.Offline);
    v.Text("subject", s.Subject);
    v.Font(s.Text);
  }
  bool operator==(const TAnnouncement&) const = default;
};

struct TVoiceMessage {
  static constexpr std::string_view Root = "voicemessage";
  std::string UserName;
  TDateTime DateTime = 0;
  bool Offline = false;
  std::string VoiceData;  // Base64, passed on unchanged
  template <class S, class V>
  static void Fields(S& s, V& v) {
    v.Text("username", s.UserName);
    v.Stamp("datetime", s.DateTime);
    v.Boolean("offline", s.Offline);
    v.ChildText("voicedata", s.VoiceData);
  }
  bool operator==(const TVoiceMessage&) const = default;
};
