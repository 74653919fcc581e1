// CPU cost of the voice codec: encoding and decoding one second of speech-band audio (a mix of
// tones with noise, 8000 samples) in capture-sized pieces of a tenth of a second. The counter
// audio_s is seconds of audio per second of CPU; its inverse is the CPU share one call needs
// on one side (each side encodes its microphone and decodes the peer).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "client/media/uVoiceCodec.h"

namespace {

std::vector<int16_t> SpeechLike(int seconds) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> pcm(static_cast<size_t>(seconds) * 8000);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / 8000;
    const double v = 4000 * std::sin(2 * std::numbers::pi * 220 * t) + 2500 * std::sin(2 * std::numbers::pi * 660 * t) +
                     1500 * std::sin(2 * std::numbers::pi * 1800 * t) + noise(random);
    pcm[i] = static_cast<int16_t>(std::lround(v));
  }
  return pcm;
}

constexpr size_t kPiece = 800;  // a tenth of a second

void Report(benchmark::State& state) {
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state) {
  const auto pcm = SpeechLike(1);
  TVoiceEncoder encoder;
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (size_t at = 0; at < pcm.size(); at += kPiece) encoder.Encode(std::span(pcm).subspan(at, kPiece), out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
}

void BM_Decode(benchmark::State& state) {
  const auto pcm = SpeechLike(1);
  TVoiceEncoder encoder;
  std::string gsm;
  encoder.Encode(pcm, gsm);
  TVoiceDecoder decoder;
  std::vector<int16_t> out;
  for (auto _ : state) {
    out.clear();
    for (size_t at = 0; at < gsm.size(); at += 162) decoder.Decode(std::string_view(gsm).substr(at, 162), out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
}

void BM_EncodeAndDecode(benchmark::State& state) {
  const auto pcm = SpeechLike(1);
  TVoiceEncoder encoder;
  TVoiceDecoder decoder;
  std::string gsm;
  std::vector<int16_t> out;
  for (auto _ : state) {
    gsm.clear();
    out.clear();
    for (size_t at = 0; at < pcm.size(); at += kPiece) {
      const size_t from = gsm.size();
      encoder.Encode(std::span(pcm).subspan(at, kPiece), gsm);
      decoder.Decode(std::string_view(gsm).substr(from), out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state);
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
