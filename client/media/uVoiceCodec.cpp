/*
 * Wraps libgsm in its WAV49 layout so the voice code deals only in 320-sample PCM blocks and
 * 65-byte GSM blocks. TGsmHandle creates one codec state with WAV49 switched on and destroys it
 * through a custom deleter. The encoder and the decoder each hold a partial block in pending_
 * between calls and process only whole blocks. Each block is two libgsm calls on the same state,
 * which carries the alternating frame sizes. Reset swaps in a fresh handle so a new stream starts
 * with no history.
 */
#include "client/media/uVoiceCodec.h"

#include <gsm.h>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr size_t kBlockBytes = VoiceWaveFormat.BlockAlign;
constexpr size_t kBlockSamples = VoiceWaveFormat.SamplesPerBlock;
// 160 samples per GSM frame, two frames per block.
constexpr size_t kFrameSamples = kBlockSamples / 2;
// WAV49 packs two frames into 65 bytes: the encoder writes 32 then 33 bytes, the decoder reads
// 33 then 32 (the nibble between them travels in the codec's state).
constexpr size_t kFirstEncoded = 32;
constexpr size_t kFirstDecoded = 33;
// Ties these constants to the format record in the header; a change there stops the build.
static_assert(kBlockBytes == 65 && kBlockSamples == 320);

void SetWav49(gsm_state* h) {
  int on = 1;
  // gsm_option returning a negative value means the layout is unavailable, which is reported as an
  // exception.
  if (gsm_option(h, GSM_OPT_WAV49, &on) < 0) throw std::runtime_error("libgsm has no WAV49 layout");
}

}  // namespace

void TGsmHandle::TDestroy::operator()(gsm_state* h) const { gsm_destroy(h); }

// WAV49 is set at creation, so every handle has the layout, including the ones made by Reset.
TGsmHandle::TGsmHandle() : h_(gsm_create()) {
  if (!h_) throw std::runtime_error("libgsm cannot make a codec state");
  SetWav49(h_.get());
}

// Sized to one block so filling it never reallocates.
TVoiceEncoder::TVoiceEncoder() : pending_(kBlockSamples) {}

void TVoiceEncoder::EncodeBlock(const int16_t* samples, std::string& out) {
  // gsm_encode takes non-const input; copy so the caller's buffer stays untouched.
  gsm_signal pcm[kBlockSamples];
  std::copy(samples, samples + kBlockSamples, pcm);
  const size_t at = out.size();
  out.resize(at + kBlockBytes);
  auto* dst = reinterpret_cast<gsm_byte*>(out.data() + at);
  // The first frame takes 32 bytes at dst and the second 33 bytes after it, which totals 65.
  gsm_encode(gsm_.get(), pcm, dst);
  gsm_encode(gsm_.get(), pcm + kFrameSamples, dst + kFirstEncoded);
}

void TVoiceEncoder::Encode(std::span<const int16_t> samples, std::string& out) {
  // Reserves only for whole blocks: 100 pending plus 500 new samples is 1 block, or 65 bytes.
  out.reserve(out.size() + (pendingCount_ + samples.size()) / kBlockSamples * kBlockBytes);
  if (pendingCount_ > 0) {
    // Tops up the waiting block. With 100 samples pending it takes at most 220 more.
    const size_t take = std::min(kBlockSamples - pendingCount_, samples.size());
    std::copy_n(samples.begin(), take, pending_.begin() + pendingCount_);
    pendingCount_ += take;
    samples = samples.subspan(take);
    if (pendingCount_ < kBlockSamples) return;
    EncodeBlock(pending_.data(), out);
    pendingCount_ = 0;
  }
  while (samples.size() >= kBlockSamples) {
    EncodeBlock(samples.data(), out);
    samples = samples.subspan(kBlockSamples);
  }
  // The leftover, always under 320 samples, moves to the front of pending_.
  std::copy(samples.begin(), samples.end(), pending_.begin());
  pendingCount_ = samples.size();
}

void TVoiceEncoder::Reset() {
  // Move-assigns a new state; the old one is freed by the unique_ptr deleter.
  gsm_ = TGsmHandle();
  pendingCount_ = 0;
}

TVoiceDecoder::TVoiceDecoder() : pending_(kBlockBytes, '\0') {}

void TVoiceDecoder::DecodeBlock(const unsigned char* block, std::vector<int16_t>& out) {
  gsm_byte bytes[kBlockBytes];
  // gsm_decode takes a non-const buffer, so the caller's bytes are copied.
  std::copy(block, block + kBlockBytes, bytes);
  const size_t at = out.size();
  // resize zero-fills: a frame libgsm refuses comes out as silence, never as stale samples.
  out.resize(at + kBlockSamples);
  gsm_decode(gsm_.get(), bytes, out.data() + at);
  // The first frame is read from 33 bytes and the second from the 32 after them.
  gsm_decode(gsm_.get(), bytes + kFirstDecoded, out.data() + at + kFrameSamples);
}

void TVoiceDecoder::Decode(std::string_view data, std::vector<int16_t>& out) {
  out.reserve(out.size() + (pendingCount_ + data.size()) / kBlockBytes * kBlockSamples);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  if (pendingCount_ > 0) {
    // Completes the waiting block. With 40 bytes pending, it takes at most 25.
    const size_t take = std::min(kBlockBytes - pendingCount_, left);
    std::copy_n(p, take, pending_.begin() + static_cast<ptrdiff_t>(pendingCount_));
    pendingCount_ += take;
    p += take;
    left -= take;
    if (pendingCount_ < kBlockBytes) return;
    DecodeBlock(reinterpret_cast<const unsigned char*>(pending_.data()), out);
    pendingCount_ = 0;
  }
  // Decodes whole blocks straight from the input without copying them into pending_.
  for (; left >= kBlockBytes; p += kBlockBytes, left -= kBlockBytes) DecodeBlock(p, out);
  // The leftover, under 65 bytes, waits for the next call.
  std::copy_n(p, left, pending_.begin());
  pendingCount_ = left;
}

void TVoiceDecoder::Reset() {
  gsm_ = TGsmHandle();
  pendingCount_ = 0;
}
