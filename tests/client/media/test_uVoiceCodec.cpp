/*
 * Checks the voice codec, which turns 16-bit samples at 8000 per second into 65-byte blocks of 320
 * samples and back. The format record must agree with its hex text. A tone must come back with the
 * same frequency and a similar level. Feeding the encoder or decoder in pieces of any size must
 * give the same bytes or samples as one call, with leftovers held between calls. Reset must make
 * either side start as if new. Tone builds the input, and Power, Analyse and Rms measure the
 * decoded sound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "client/core/uConstants.h"
#include "client/media/uVoiceCodec.h"

namespace {

constexpr int kRate = 8000;

std::vector<int16_t> Tone(double hz, int samples, double amplitude = 8000) {
  std::vector<int16_t> pcm(samples);
  for (int i = 0; i < samples; ++i)
    pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate)));
  return pcm;
}

// The squared magnitude of one Fourier term at Hz, summed over every sample, so any frequency can
// be probed and not just whole bins.
double Power(std::span<const int16_t> pcm, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double a = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += pcm[i] * std::cos(a);
    im -= pcm[i] * std::sin(a);
  }
  return re * re + im * im;
}

// The spectrum from 50 to 3950 Hz in steps of 1 Hz: its strongest frequency, and the share of
// all power that lies within 20 Hz of Hz.
struct TSpectrum {
  double PeakHz;
  double ShareNear;
};
TSpectrum Analyse(std::span<const int16_t> pcm, double hz) {
  double best = 0, peak = 0, total = 0, near = 0;
  // Steps of 1 Hz from 50 up to 3949. The peak keeps the first frequency with the greatest power,
  // since only a strictly greater one replaces it. Near adds up the 41 steps within 20 Hz of Hz.
  for (int f = 50; f < 3950; ++f) {
    const double p = Power(pcm, f);
    if (p > best) best = p, peak = f;
    total += p;
    if (std::abs(f - hz) <= 20) near += p;
  }
  return {peak, near / total};
}

double Rms(std::span<const int16_t> pcm) {
  double sum = 0;
  for (int16_t s : pcm) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(pcm.size()));
}

std::string EncodeAll(std::span<const int16_t> pcm) {
  TVoiceEncoder encoder;
  std::string out;
  encoder.Encode(pcm, out);
  return out;
}

TEST(VoiceCodec, FormatIsTheRecordTheVoiceFeaturesCarry) {
  // The record's fields, little-endian, from the hex text the client decodes at start-up.
  const std::string hex = VoiceWaveFormatText;
  // Byte i is the two hex digits at 2i. u16 and u32 put bytes together little-endian, so the byte
  // at "at" is the lowest.
  auto byte = [&](size_t i) { return std::stoi(hex.substr(i * 2, 2), nullptr, 16); };
  auto u16 = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(u16(0), VoiceWaveFormat.FormatTag);
  EXPECT_EQ(u16(2), VoiceWaveFormat.Channels);
  EXPECT_EQ(u32(4), static_cast<int>(VoiceWaveFormat.SamplesPerSec));
  EXPECT_EQ(u32(8), static_cast<int>(VoiceWaveFormat.AvgBytesPerSec));
  EXPECT_EQ(u16(12), VoiceWaveFormat.BlockAlign);
  EXPECT_EQ(u16(14), VoiceWaveFormat.BitsPerSample);
  EXPECT_EQ(u16(18), VoiceWaveFormat.SamplesPerBlock);
  EXPECT_EQ(VoiceWaveFormat.SamplesPerSec / VoiceWaveFormat.SamplesPerBlock * VoiceWaveFormat.BlockAlign,
            VoiceWaveFormat.AvgBytesPerSec);
}

TEST(VoiceCodec, ToneKeepsItsFrequencyAndLevelThroughARoundTrip) {
  for (double hz : {440.0, 1000.0}) {
    SCOPED_TRACE(hz);
    const auto pcm = Tone(hz, kRate);  // one second
    const std::string gsm = EncodeAll(pcm);
    // 8000 samples at 320 per block make 25 blocks, and 25 × 65 = 1625 bytes, with no samples left
    // over.
    ASSERT_EQ(gsm.size(), 1625u);  // 25 whole blocks
    TVoiceDecoder decoder;
    std::vector<int16_t> back;
    decoder.Decode(gsm, back);
    ASSERT_EQ(back.size(), pcm.size());
    // Skip the first block, while the codec's filters settle.
    const std::span<const int16_t> steady(back.begin() + 320, back.end());
    // The tone stays where it was, and most of its energy with it.
    const TSpectrum spectrum = Analyse(steady, hz);
    EXPECT_NEAR(spectrum.PeakHz, hz, 3.0);
    EXPECT_GT(spectrum.ShareNear, 0.8);
    // The level stays within a factor of 1.5.
    const double ratio = Rms(steady) / Rms(std::span<const int16_t>(pcm.begin() + 320, pcm.end()));
    EXPECT_GT(ratio, 1 / 1.5);
    EXPECT_LT(ratio, 1.5);
  }
}

TEST(VoiceCodec, PiecesOfAnySizeGiveTheSameBlocksAsOneCall) {
  // Three whole blocks plus 100 samples that stay waiting in the encoder, so one call gives 195
  // bytes.
  const auto pcm = Tone(700, 3 * 320 + 100);
  const std::string whole = EncodeAll(pcm);
  ASSERT_EQ(whole.size(), 3 * 65u);

  TVoiceEncoder encoder;
  std::string pieces;
  size_t at = 0;
  // The 0 and the 1000 are edge cases; min cuts 1000 down to what is left. The running total "at"
  // goes 1, 319, 321, 321, 642, 647, 1060, and the waiting samples are 1, 319, 1, 1, 2, 7, 100.
  for (size_t n : {1u, 318u, 2u, 0u, 321u, 5u, 1000u}) {
    n = std::min(n, pcm.size() - at);
    encoder.Encode(std::span<const int16_t>(pcm).subspan(at, n), pieces);
    at += n;
    EXPECT_EQ(pieces.size() % 65, 0u);  // only whole blocks ever come out
    EXPECT_EQ(encoder.PendingSamples(), at % 320);
  }
  ASSERT_EQ(at, pcm.size());
  EXPECT_EQ(pieces, whole);

  std::vector<int16_t> wholeOut, piecesOut;
  TVoiceDecoder one, many;
  one.Decode(whole, wholeOut);
  // The piece sizes go 1, 4, 13, 40, 24, … and often split a block. After each piece, only whole
  // blocks are decoded, and the bytes of a partial block are held.
  for (size_t from = 0, n = 1; from < whole.size(); from += n, n = n * 3 % 97 + 1) {
    many.Decode(std::string_view(whole).substr(from, n), piecesOut);
    EXPECT_EQ(piecesOut.size(), std::min(from + n, whole.size()) / 65 * 320);
    EXPECT_EQ(many.PendingBytes(), std::min(from + n, whole.size()) % 65);
  }
  EXPECT_EQ(piecesOut, wholeOut);
}

TEST(VoiceCodec, ResetStartsANewStream) {
  const auto pcm = Tone(440, 640);
  const std::string fresh = EncodeAll(pcm);
  TVoiceEncoder encoder;
  std::string out;
  // 700 samples make two blocks (640) and leave 60 samples waiting.
  encoder.Encode(Tone(1000, 700), out);  // leaves history and 60 waiting samples
  encoder.Reset();
  EXPECT_EQ(encoder.PendingSamples(), 0u);
  out.clear();
  encoder.Encode(pcm, out);
  EXPECT_EQ(out, fresh);

  TVoiceDecoder decoder, clean;
  std::vector<int16_t> a, b;
  // 100 bytes are one block plus 35 waiting bytes. After Reset, the output must match a new
  // decoder's, so both those bytes and the filter history must be gone.
  decoder.Decode(EncodeAll(Tone(1000, 640)).substr(0, 100), a);
  decoder.Reset();
  EXPECT_EQ(decoder.PendingBytes(), 0u);
  a.clear();
  decoder.Decode(fresh, a);
  clean.Decode(fresh, b);
  EXPECT_EQ(a, b);
}

}  // namespace
