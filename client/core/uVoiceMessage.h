// The data rules of voice messages: what a recording holds, what is sent, and what a received
// message may be. The audio is the voice format's GSM blocks (65 bytes, 40 ms each); a message
// travels as Base64 text.
//
// A recording holds up to 30 seconds. It keeps every whole block it was given, so a recording
// stopped in the middle of a second keeps all but the last, unfinished block. Playback runs in
// one-second slots; the last slot may be shorter. A received message is refused when it
// decodes to more than 30 seconds, so a peer cannot make the client hold more than that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/core/uVoiceStream.h"

inline constexpr size_t MaxVoiceMessageSeconds = 30;
inline constexpr size_t MaxVoiceMessageBytes = MaxVoiceMessageSeconds * VoiceBytesPerSecond;  // 48750

// Seconds begun by Bytes of voice data: 0 for none, 1 for 1 to 1625 bytes, and so on.
size_t VoiceSeconds(size_t bytes);
// Slot Index (from 0) of Data for playback: up to 1625 bytes; empty past the end.
std::string_view VoiceSecondSlot(std::string_view data, size_t index);
// The length display: "2/30 second(s)".
std::string VoiceLengthText(size_t count, size_t total);

class TVoiceRecording {
 public:
  TVoiceRecording();
  // Takes the encoder's blocks. Returns false once the recording is full (30 seconds): the
  // caller stops; bytes past the limit are dropped.
  bool Append(std::string_view data);
  // Starts again from nothing; the earlier recording is gone.
  void Clear();
  bool Full() const { return data_.size() >= MaxVoiceMessageBytes; }
  // The whole blocks recorded; what goes out and what Play plays.
  std::string_view Data() const { return data_; }
  size_t Blocks() const { return data_.size() / VoiceBlockSize; }
  size_t Seconds() const { return VoiceSeconds(data_.size()); }

 private:
  std::string data_;
  std::string partial_;  // less than a block, never sent
};

// The voicedata text of a recording; empty when there is nothing to send.
std::string EncodeVoiceMessage(const TVoiceRecording& recording);

enum class TVoiceMessageCheck {
  Ok,
  Empty,      // nothing to play
  TooLong,    // more than 30 seconds: refused without decoding
  NotBase64,  // not Base64 text: nothing is played
};

struct TReceivedVoiceMessage {
  TVoiceMessageCheck Check = TVoiceMessageCheck::Empty;
  std::string Data;  // whole blocks only; empty unless Check is Ok
  size_t Seconds() const { return VoiceSeconds(Data.size()); }
};

// Reads a received voicedata text. A trailing partial block cannot be played and is dropped.
TReceivedVoiceMessage ReadVoiceMessage(std::string_view text);
