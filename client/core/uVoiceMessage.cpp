/*
 * Implements the voice-message rules: second counts and playback slots over raw block data, a
 * recording that gathers encoder output into whole 65-byte blocks up to the size limit, and the
 * reading of a received Base64 text into whole blocks. The size of a received text is checked
 * before it is decoded.
 */
#include "client/core/uVoiceMessage.h"

#include <algorithm>

#include "common/uHelper.h"

// Rounds up: 1625 bytes give 1 second, 1626 give 2.
size_t VoiceSeconds(size_t bytes) { return (bytes + VoiceBytesPerSecond - 1) / VoiceBytesPerSecond; }

std::string_view VoiceSecondSlot(std::string_view data, size_t index) {
  if (index >= VoiceSeconds(data.size())) return {};
  // Index 1 of 2000 bytes gives the last 375 bytes, because substr clips the final slot.
  return data.substr(index * VoiceBytesPerSecond, VoiceBytesPerSecond);
}

std::string VoiceLengthText(size_t count, size_t total) {
  return std::to_string(count) + "/" + std::to_string(total) + " second(s)";
}

TVoiceRecording::TVoiceRecording() { data_.reserve(MaxVoiceMessageBytes); }

bool TVoiceRecording::Append(std::string_view data) {
  while (!data.empty() && !Full()) {
    // Tops partial_ up to one block; only a completed block reaches data_. The limit is exactly
    // 750 blocks, so data_ stops at it and never passes it.
    const size_t take = std::min(VoiceBlockSize - partial_.size(), data.size());
    partial_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (partial_.size() == VoiceBlockSize) {
      data_ += partial_;
      partial_.clear();
    }
  }
  return !Full();
}

void TVoiceRecording::Clear() {
  data_.clear();
  partial_.clear();
}

std::string EncodeVoiceMessage(const TVoiceRecording& recording) { return EncodeBase64(recording.Data()); }

namespace {

// The bytes a Base64 text decodes to, counted without decoding: white space and padding carry
// nothing, every other character six bits.
size_t Base64DecodedSize(std::string_view text) {
  size_t symbols = 0;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '=') ++symbols;
  return symbols * 6 / 8;
}

}  // namespace

TReceivedVoiceMessage ReadVoiceMessage(std::string_view text) {
  TReceivedVoiceMessage message;
  const size_t size = Base64DecodedSize(text);
  if (size > MaxVoiceMessageBytes) {
    message.Check = TVoiceMessageCheck::TooLong;
    return message;
  }
  std::string data;
  try {
    data = DecodeBase64(text);
  } catch (const EConvertError&) {
    message.Check = TVoiceMessageCheck::NotBase64;
    return message;
  }
  // Drops a trailing partial block: 100 bytes keep 65. Fewer than 65 bytes leave the check at its
  // default, Empty.
  data.resize(data.size() / VoiceBlockSize * VoiceBlockSize);
  if (data.empty()) return message;
  message.Check = TVoiceMessageCheck::Ok;
  message.Data = std::move(data);
  return message;
}
