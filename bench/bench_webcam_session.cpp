// Webcam sessions on the wire: what a viewer receives from an owner through a real session,
// beside what the codec alone makes of the same picture.
//   build/bench/bench_webcam_session [seconds per route, default 10] [rounds, default 2]
// The real server runs from a temporary program folder on 127.0.0.1. Two client cores in this
// process: the owner's camera is the synthetic pattern (320 x 240, 15 frames per second), the
// owner's thread compresses with the session's settings (data rate 512, key frame at least
// every 30), the viewer's thread decodes. For each route (straight to the owner's peer
// listener, the plain gateway, the TLS gateway) a session runs for the given time after its
// first picture; reported are the bytes per second of frame packets the viewer read, the
// pictures per second it drew, and the process's CPU time per picture (owner, viewer and
// their connections in one process). The baseline is the codec alone: the same number of
// pattern frames compressed with the same settings, with their 9-byte packet headers, at 15
// frames per second. Medians over the rounds.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "client/core/uWebcam.h"
#include "client/media/VfwCodec.h"
#include "client/ui/uWebcamWindows.h"
#include "peer_clients.h"
#include "server_fixture.h"

using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Bytes per second of the codec alone over Frames frames of the pattern at 15 per second.
double CodecBytesPerSecond(int frames) {
  TCompressSettings c;
  c.FramesPerSecond = 15;
  c.DataRate = 512;
  c.KeyFrameInterval = 30;
  auto compressor = TVfwCompressor::StartCompress(c);
  TSyntheticFrameSource source(320, 240, 15);
  TVideoFrame frame;
  double bytes = 0;
  for (int i = 0; i < frames; ++i) {
    source.TakeFrame(frame);
    TCompressedFrame out;
    if (compressor->CompressFrame(frame, out)) bytes += static_cast<double>(WebcamFrameHeaderSize + out.Bytes.size());
  }
  return bytes / (frames / 15.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  QCoreApplication app(argc, argv);

  vyktest::TempProgramFolder folder;
  vyktest::ServerProcess server(folder);
  server.Start();
  if (!server.WaitForLog("INFO Secure Gateway Server started.") || !server.WaitForLog("INFO Messenger Server started.")) {
    std::fprintf(stderr, "server did not start\n%s", folder.TodayLog().c_str());
    return 1;
  }
  const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
  const int port = folder.Port("messenger");
  peertest::TPeerClient viewer(port, "benchviewer", "/tmp/", certs);
  peertest::TPeerClient owner(port, "benchowner", "/tmp/", certs);
  TWebcamHub viewerHub(*viewer.Dispatcher, *viewer.Hub);
  TWebcamHub ownerHub(*owner.Dispatcher, *owner.Hub);
  viewerHub.OpenDecoder = OpenWebcamDecoder;
  owner.Hub->StartListener(0, "127.0.0.1");
  const uint16_t listening = owner.Hub->AnnouncedPort();
  const uint16_t closed = static_cast<uint16_t>(vyktest::FreePort());

  auto capture = std::make_shared<TWebcamCapture>(std::make_unique<TSyntheticFrameSource>(320, 240, 15));
  TMyWebcamModel mine(
      ownerHub, [capture](const TWebcamSettings& s, bool& noCamera) { return TWebcamCapture::OpenEncoder(capture, s, noCamera); },
      true, capture->FrameRate());

  const char* names[] = {"direct", "gateway", "gateway TLS"};
  std::vector<double> rate[3], fps[3], cpu[3];
  int64_t pictures = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int route = 0; route < 3; ++route) {
      viewer.Gateway.PreferSecureGateway = route == 2;
      const std::string id = NewSessionId();
      owner.Registry.Add(TPeerKind::Webcam, id, viewer.User);
      TWebcamViewModel view(viewerHub, id, owner.User, "127.0.0.1", route == 0 ? listening : closed);
      view.Shown();
      if (!peertest::RunUntil([&] { return view.Pictures > 0 || view.Ended; }, std::chrono::seconds(60)) || view.Ended ||
          view.ViaGateway != (route != 0)) {
        std::fprintf(stderr, "%s session failed: %s\n", names[route], view.StatusText.c_str());
        return 1;
      }
      const int64_t bytes0 = view.BytesReceived, pictures0 = view.Pictures;
      const double cpu0 = ProcessCpuSeconds();
      const auto start = Clock::now();
      peertest::RunUntil([&] { return Clock::now() - start >= std::chrono::seconds(seconds); }, std::chrono::seconds(seconds + 1));
      const double t = std::chrono::duration<double>(Clock::now() - start).count();
      const double drawn = static_cast<double>(view.Pictures - pictures0);
      rate[route].push_back(static_cast<double>(view.BytesReceived - bytes0) / t);
      fps[route].push_back(drawn / t);
      cpu[route].push_back(drawn > 0 ? (ProcessCpuSeconds() - cpu0) * 1000 / drawn : 0);
      pictures = std::max<int64_t>(pictures, view.Pictures);
      view.Disconnect();
      peertest::RunUntil([&] { return view.Ended; }, std::chrono::seconds(30));
    }
  }

  const double base = CodecBytesPerSecond(static_cast<int>(std::max<int64_t>(pictures, 150)));
  std::printf("webcam session, 320x240 pattern at 15 fps, data rate 512, %d s per route, median of %d rounds\n", seconds,
              rounds);
  std::printf("%-14s %12s %10s %14s %8s\n", "route", "wire B/s", "pictures/s", "CPU ms/picture", "ratio");
  std::printf("%-14s %12.0f %10s %14s %8.2f\n", "codec alone", base, "15.0", "-", 1.0);
  for (int route = 0; route < 3; ++route) {
    const double r = Median(rate[route]);
    std::printf("%-14s %12.0f %10.1f %14.2f %8.2f\n", names[route], r, Median(fps[route]), Median(cpu[route]), r / base);
  }
  mine.Closing();
  TPeerThread::WaitAllEnded(30000);
  server.Stop();
  return 0;
}
