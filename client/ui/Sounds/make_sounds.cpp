// Writes the client's default sounds, small 16-bit mono wave files, into the folder given:
// soft tones with a short attack and a decaying tail, a different little figure per event.
//
//   vyk_make_sounds <folder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// One note: frequency (0 for a pause), start and length in seconds, loudness 0..1.
struct Note {
  double freq, start, length, gain;
};

std::vector<int16_t> Render(const std::vector<Note>& notes, bool noise = false) {
  double total = 0;
  for (const Note& n : notes) total = std::max(total, n.start + n.length);
  // The length runs to the latest note end. For connected.wav that is 0.57 s, so 0.57*22050 =
  // 12568.5, truncated to 12568, plus 1 gives 12569 samples.
  std::vector<double> mix(static_cast<size_t>(total * kRate) + 1, 0.0);
  // A fixed seed makes the noise sounds come out the same on every run.
  uint32_t seed = 12345;
  for (const Note& n : notes) {
    const size_t first = static_cast<size_t>(n.start * kRate);
    const size_t count = static_cast<size_t>(n.length * kRate);
    // Notes are cut off at the end of the mix.
    for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      // A linear rise over 8 ms, which is about 176 samples.
      const double attack = std::min(1.0, t / 0.008);
      // Scaled to the note length, so every note falls to e^-4.5, about 1.1%, by its end.
      const double decay = std::exp(-4.5 * t / n.length);
      double v;
      if (noise) {
        seed = seed * 1664525u + 1013904223u;
        // Seed >> 8 lies in 0..2^24-1; dividing by 2^23 and subtracting 1 maps it to -1..1. The
        // e^-30t term makes the noise die out quickly.
        v = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * std::exp(-30.0 * t);
      } else {
        // The tone with a little of its octave, which sounds like a bell rather than a beep.
        v = std::sin(2 * kPi * n.freq * t) + 0.25 * std::sin(4 * kPi * n.freq * t);
      }
      // Notes that overlap are summed.
      mix[first + i] += n.gain * attack * decay * v;
    }
  }
  std::vector<int16_t> samples(mix.size());
  for (size_t i = 0; i < mix.size(); ++i) {
    // Fades the last 5 ms (about 110 samples) linearly to zero, so the file does not end abruptly.
    const double tail = std::min(1.0, static_cast<double>(mix.size() - i) / (0.005 * kRate));
    // Halves the mix and clamps it to -1..1, so overlapping notes cannot wrap the 16-bit samples.
    const double v = std::max(-1.0, std::min(1.0, mix[i] * 0.5 * tail));
    samples[i] = static_cast<int16_t>(std::lround(v * 32767));
  }
  return samples;
}

void Put32(std::ofstream& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put16(std::ofstream& f, uint16_t v) {
  f.put(static_cast<char>(v & 0xff));
  f.put(static_cast<char>(v >> 8));
}

// Writes a 44-byte PCM header and the samples, each value little-endian through Put16 and Put32.
// The RIFF size is 36 plus the data bytes, with a 16-byte fmt chunk, 2 bytes per frame and 16
// bits. The result is false if the file could not be opened or any write failed.
bool WriteWave(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  Put32(f, 36 + data);
  f.write("WAVEfmt ", 8);
  Put32(f, 16);
  Put16(f, 1);  // PCM
  Put16(f, 1);  // mono
  Put32(f, kRate);
  Put32(f, kRate * 2);
  Put16(f, 2);
  Put16(f, 16);
  f.write("data", 4);
  Put32(f, data);
  for (int16_t s : samples) Put16(f, static_cast<uint16_t>(s));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // C5 523, E5 659, G5 784, C6 1047, A4 440, F5 698.
  struct Sound {
    const char* file;
    std::vector<Note> notes;
    bool noise = false;
  };
  const std::vector<Sound> sounds = {
      {"connected.wav", {{523, 0, 0.35, 0.8}, {784, 0.12, 0.45, 0.8}}},
      {"disconnected.wav", {{784, 0, 0.35, 0.8}, {523, 0.12, 0.45, 0.8}}},
      {"reminderalert.wav", {{1047, 0, 0.18, 0.7}, {1047, 0.22, 0.18, 0.7}, {1047, 0.44, 0.3, 0.7}}},
      {"message.wav", {{880, 0, 0.3, 0.8}, {1319, 0.07, 0.35, 0.5}}},
      {"announcement.wav", {{523, 0, 0.3, 0.7}, {659, 0.12, 0.3, 0.7}, {784, 0.24, 0.45, 0.7}}},
      {"file.wav", {{698, 0, 0.15, 0.8}, {698, 0.16, 0.3, 0.8}}},
      {"screenshot.wav", {{0, 0, 0.12, 0.9}, {0, 0.09, 0.12, 0.7}}, true},
      {"remotedesktop.wav", {{440, 0, 0.25, 0.7}, {659, 0.1, 0.25, 0.7}, {880, 0.2, 0.35, 0.7}}},
      {"voicemessage.wav", {{659, 0, 0.25, 0.8}, {523, 0.12, 0.35, 0.8}}},
      {"voicechat.wav", {{784, 0, 0.12, 0.7}, {659, 0.12, 0.12, 0.7}, {784, 0.24, 0.12, 0.7}, {659, 0.36, 0.3, 0.7}}},
  };
  for (const Sound& s : sounds) {
    std::vector<Note> notes = s.notes;
    if (!WriteWave(dir + s.file, Render(notes, s.noise))) {
      std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), s.file);
      return 1;
    }
  }
  return 0;
}
