// Webcam codec cost and stream size at 320 x 240.
//   build/bench/bench_webcam_codec [seconds of video, default 10] [rounds, default 3]
// The synthetic moving pattern is painted beforehand (not timed) at the owner's frame rate of
// 15 per second. Each round compresses the whole clip, then decompresses it, on one thread,
// and reports for each: frames per second (wall clock) and CPU time per frame (the thread's
// own). The stream's size is what goes on the wire: each frame's bytes with its 9-byte packet
// header, as bytes per second at the frame rate, with the key frames' share (each carries the
// codec's headers). Medians over the rounds, for the settings the owner may use.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "client/core/uWebcamStream.h"
#include "client/media/VfwCodec.h"
#include "client/media/uFrameSource.h"
#include "video_quality.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TSetting {
  const char* name;
  int quality;
  int dataRate;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  constexpr int width = 320, height = 240, fps = 15, keyInterval = 30;
  const int count = seconds * fps;

  std::vector<TVideoFrame> clip;
  TSyntheticFrameSource source(width, height, fps);
  for (int i = 0; i < count; ++i) {
    TVideoFrame f;
    source.TakeFrame(f);
    clip.push_back(std::move(f));
  }
  std::printf("webcam codec, %dx%d, %d frames (%d s at %d fps), key frame at least every %d, %d rounds\n", width, height,
              count, seconds, fps, keyInterval, rounds);
  std::printf("%-28s %10s %12s %10s %12s %12s %8s %9s %9s\n", "setting", "enc fps", "enc ms CPU", "dec fps",
              "dec ms CPU", "wire B/s", "key %", "mean dB", "worst dB");

  const TSetting settings[] = {
      {"quality 10000, no rate", 10000, 0},
      {"quality 10000, rate 512 KB/s", 10000, 512},
      {"quality 5000, no rate", 5000, 0},
      {"rate 32 KB/s", 10000, 32},
  };
  for (const TSetting& s : settings) {
    std::vector<double> encFps, encCpu, decFps, decCpu;
    double wire = 0, keyShare = 0, meanDb = 0, worstDb = 0;
    for (int round = 0; round < rounds; ++round) {
      TCompressSettings cs;
      cs.Width = width;
      cs.Height = height;
      cs.FramesPerSecond = fps;
      cs.KeyFrameInterval = keyInterval;
      cs.Quality = s.quality;
      cs.DataRate = s.dataRate;
      auto c = TVfwCompressor::StartCompress(cs);
      if (!c) {
        std::fprintf(stderr, "cannot start the compressor\n");
        return 1;
      }
      std::vector<TCompressedFrame> out(clip.size());
      auto t0 = Clock::now();
      double cpu0 = ThreadCpuSeconds();
      for (size_t i = 0; i < clip.size(); ++i)
        if (!c->CompressFrame(clip[i], out[i])) return 1;
      double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      encFps.push_back(count / wall);
      encCpu.push_back((ThreadCpuSeconds() - cpu0) * 1000 / count);

      auto d = TVfwDeCompressor::StartDecompress();
      std::vector<TVideoFrame> decoded(clip.size());
      t0 = Clock::now();
      cpu0 = ThreadCpuSeconds();
      for (size_t i = 0; i < out.size(); ++i)
        if (!d->DecompressFrame(out[i].Bytes, out[i].KeyFrame, decoded[i])) return 1;
      wall = std::chrono::duration<double>(Clock::now() - t0).count();
      decFps.push_back(count / wall);
      decCpu.push_back((ThreadCpuSeconds() - cpu0) * 1000 / count);

      // The same in every round: the codec is deterministic.
      double bytes = 0, keyBytes = 0, sumDb = 0;
      worstDb = 1e9;
      for (size_t i = 0; i < out.size(); ++i) {
        const double b = WebcamFrameHeaderSize + out[i].Bytes.size();
        bytes += b;
        if (out[i].KeyFrame) keyBytes += b;
        const double db = FramePSNR(clip[i], decoded[i]);
        sumDb += db;
        worstDb = std::min(worstDb, db);
      }
      wire = bytes * fps / count;
      keyShare = 100 * keyBytes / bytes;
      meanDb = sumDb / count;
    }
    std::printf("%-28s %10.0f %12.2f %10.0f %12.2f %12.0f %8.1f %9.2f %9.2f\n", s.name, Median(encFps), Median(encCpu),
                Median(decFps), Median(decCpu), wire, keyShare, meanDb, worstDb);
  }
  return 0;
}
