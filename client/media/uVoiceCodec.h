// The voice codec: GSM 6.10 in the WAV49 layout (libgsm with GSM_OPT_WAV49). One block is 65
// bytes and holds 320 samples (two 160-sample frames of 32 and 33 bytes); 8000 samples per
// second, mono, 16-bit. Both directions keep what does not fill a block for the next call, so
// capture and network buffers of any size go through without a gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The wave format the voice features exchange: the fields of its format record.
struct TVoiceWaveFormat {
  uint16_t FormatTag;        // 49, GSM 6.10
  uint16_t Channels;         // mono
  uint32_t SamplesPerSec;
  uint32_t AvgBytesPerSec;   // 25 blocks per second
  uint16_t BlockAlign;       // bytes per block
  uint16_t BitsPerSample;    // 0: compressed
  uint16_t SamplesPerBlock;
};
inline constexpr TVoiceWaveFormat VoiceWaveFormat{49, 1, 8000, 1625, 65, 0, 320};

struct gsm_state;

// Owns one libgsm state; moves, never copies.
class TGsmHandle {
 public:
  // Throws std::runtime_error when libgsm cannot make a state.
  TGsmHandle();
  gsm_state* get() const { return h_.get(); }

 private:
  struct TDestroy {
    void operator()(gsm_state* h) const;
  };
  std::unique_ptr<gsm_state, TDestroy> h_;
};

// 16-bit PCM in, whole 65-byte blocks out.
class TVoiceEncoder {
 public:
  TVoiceEncoder();
  // Appends to Out the blocks that Samples complete; the rest (under 320 samples) waits.
  void Encode(std::span<const int16_t> samples, std::string& out);
  // Samples waiting for a block; a recording that stops drops them.
  size_t PendingSamples() const { return pendingCount_; }
  // Forgets waiting samples and the codec's history: the next call starts a new stream.
  void Reset();

 private:
  void EncodeBlock(const int16_t* samples, std::string& out);
  TGsmHandle gsm_;
  std::vector<int16_t> pending_;
  size_t pendingCount_ = 0;
};

// Whole 65-byte blocks in, 16-bit PCM out (320 samples per block).
class TVoiceDecoder {
 public:
  TVoiceDecoder();
  // Appends to Out the samples of the blocks that Data completes; a partial block waits.
  void Decode(std::string_view data, std::vector<int16_t>& out);
  size_t PendingBytes() const { return pendingCount_; }
  void Reset();

 private:
  void DecodeBlock(const unsigned char* block, std::vector<int16_t>& out);
  TGsmHandle gsm_;
  std::string pending_;
  size_t pendingCount_ = 0;
};
