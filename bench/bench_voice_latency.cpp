// Voice-chat delay on loopback: a tone comes in at one client's microphone, and the time until
// its first block has been played by the other client is measured.
//   build/bench/bench_voice_latency [rounds, default 10] [gateway: 0 or 1, default 0]
//                                   [capture buffer ms, default 20] [playback buffer ms, default 120]
//                                   [playback backlog ms, default 80; 0 keeps every block]
// The real server runs from a temporary program folder; two client cores in this process call
// each other over the callee's peer listener (or through the gateway) on a PulseAudio server of
// the benchmark's own with null devices (tests/support/pulse_server.h). The caller only
// captures, the callee only plays, with the devices' buffers the call windows use. Each round
// plays one second of tone into the microphone after a second and a half of silence.
// Reported (milliseconds, median and worst):
//   in->received  the first block with the tone leaves the caller's capture -> it reaches the
//                 callee (encoding, packets of 2 or 3 blocks, TCP, the worker's hand-off)
//   in->played    the same block -> the callee's playback device has played it (adds the
//                 device buffer); this is the mouth-to-ear figure less the capture buffer
//   skipped       blocks the callee's playback skipped to keep the delay short, of all it got
// The capture buffer (a fiftieth of a second) comes on top for a real microphone.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdlib.h>
#include <vector>

#include "client/core/uVoiceChat.h"
#include "client/media/uVoiceAudio.h"
#include "client/media/uVoiceCodec.h"
#include "peer_clients.h"
#include "pulse_server.h"
#include "server_fixture.h"

using Clock = std::chrono::steady_clock;
using peertest::RunUntil;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Index of the first block of Gsm louder than silence, or -1.
long FirstLoudBlock(TVoiceDecoder& decoder, std::string_view gsm) {
  std::vector<int16_t> pcm;
  decoder.Decode(gsm, pcm);
  for (size_t b = 0; b * 320 < pcm.size(); ++b) {
    double e = 0;
    for (size_t i = b * 320; i < (b + 1) * 320 && i < pcm.size(); ++i) e += double(pcm[i]) * pcm[i];
    if (std::sqrt(e / 320) > 500) return static_cast<long>(b);
  }
  return -1;
}

struct TStats {
  std::vector<double> v;
  void Print(const char* name) {
    if (v.empty()) return std::printf("%-14s no samples\n", name), void();
    std::sort(v.begin(), v.end());
    std::printf("%-14s median %7.1f ms   worst %7.1f ms   (%zu rounds)\n", name, v[v.size() / 2], v.back(), v.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const bool gateway = argc > 2 && std::atoi(argv[2]) != 0;
  vyktest::PulseServer pulse;
  setenv("PULSE_SERVER", pulse.Address().c_str(), 1);
  QCoreApplication app(argc, argv);

  vyktest::TempProgramFolder folder;
  vyktest::ServerProcess server(folder);
  server.Start();
  if (!server.WaitForLog("INFO Secure Gateway Server started.")) return std::fprintf(stderr, "no server\n"), 1;
  const std::string certs = std::string(VYK_CLIENT_RUN_DIR) + "/cert";
  const int port = folder.Port("messenger");
  peertest::TPeerClient caller(port, "benchcaller", "/tmp/", certs), callee(port, "benchcallee", "/tmp/", certs);
  callee.Hub->StartListener(0, "127.0.0.1");
  if (gateway) {
    callee.Hub->StopListener();
    callee.Hub->SetAnnouncedPort(static_cast<uint16_t>(vyktest::FreePort()));
  }
  auto callerChats = RegisterVoiceChat(*caller.Dispatcher, *caller.Hub);
  auto calleeChats = RegisterVoiceChat(*callee.Dispatcher, *callee.Hub);

  TVoiceCapture capture;
  TVoicePlayback playback;
  capture.BufferMs = argc > 3 ? std::atoi(argv[3]) : 20;
  playback.BufferMs = argc > 4 ? std::atoi(argv[4]) : 120;
  playback.MaxBacklogMs = argc > 5 ? std::atoi(argv[5]) : 80;
  TVoiceDecoder inDecoder, outDecoder;
  bool inSilence = true, outSilence = true;
  Clock::time_point toneIn{}, toneReceived{}, tonePlayed{};
  long toneBlock = -1;  // the callee's playback index of the first loud block

  std::unique_ptr<TVoiceChatSendModel> callWindow;
  std::unique_ptr<TVoiceChatReceiveModel> answerWindow;
  callerChats->ShowSendWindow = [&](std::unique_ptr<TVoiceChatSendModel> m) { callWindow = std::move(m); };
  calleeChats->ShowReceiveWindow = [&](std::unique_ptr<TVoiceChatReceiveModel> m) { answerWindow = std::move(m); };
  callerChats->OpenVoiceChatWindow(callee.User);
  TVoiceChatSendModel* c = callWindow.get();
  capture.OnData = [&](std::string_view gsm) {
    const long loud = FirstLoudBlock(inDecoder, gsm);
    if (inSilence && loud >= 0) {
      inSilence = false;
      toneIn = Clock::now();
    } else if (loud < 0) {
      inSilence = true;
    }
    c->Captured(gsm);
  };
  c->StartSound = [&](std::string& why) { return capture.Start(&why); };
  c->StopSound = [&] { capture.Stop(); };
  c->Call();
  if (!RunUntil([&] { return answerWindow != nullptr; }, std::chrono::seconds(20))) return std::fprintf(stderr, "no offer\n"), 1;
  TVoiceChatReceiveModel* a = answerWindow.get();
  a->StartSound = [&](std::string& why) { return playback.Start(&why); };
  a->StopSound = [&] { playback.Stop(); };
  a->PlayBlocks = [&](std::string_view gsm) {
    const uint64_t before = playback.BlocksQueued();
    const long loud = FirstLoudBlock(outDecoder, gsm);
    if (outSilence && loud >= 0 && toneBlock < 0) {
      outSilence = false;
      toneReceived = Clock::now();
      toneBlock = static_cast<long>(before) + loud;
    } else if (loud < 0) {
      outSilence = true;
    }
    playback.Play(gsm);
  };
  playback.OnPlayed = [&](uint64_t played) {
    if (toneBlock >= 0 && tonePlayed == Clock::time_point{} && static_cast<long>(played) > toneBlock)
      tonePlayed = Clock::now();
  };
  a->Accept();
  if (!RunUntil([&] { return c->Talking && a->Talking; }, std::chrono::seconds(60)))
    return std::fprintf(stderr, "no call: %s / %s\n", c->StatusText.c_str(), a->StatusText.c_str()), 1;

  TStats received, played;
  for (int r = 0; r < rounds; ++r) {
    // Silence first, so that both ends know the tone when it comes.
    RunUntil([] { return false; }, std::chrono::milliseconds(1500));
    toneIn = toneReceived = tonePlayed = {};
    toneBlock = -1;
    pulse.FeedTone(440, 1);
    if (!RunUntil([&] { return tonePlayed != Clock::time_point{}; }, std::chrono::seconds(10))) {
      std::printf("round %d: the tone did not arrive\n", r);
      continue;
    }
    if (toneIn == Clock::time_point{}) continue;
    received.v.push_back(Ms(toneReceived - toneIn));
    played.v.push_back(Ms(tonePlayed - toneIn));
  }
  std::printf("voice latency, %s, capture buffer %d ms, playback buffer %d ms\n", gateway ? "gateway" : "direct",
              capture.BufferMs, playback.BufferMs);
  received.Print("in->received");
  played.Print("in->played");
  std::printf("%-14s %llu of %llu blocks\n", "skipped", static_cast<unsigned long long>(playback.BlocksSkipped()),
              static_cast<unsigned long long>(playback.BlocksQueued()));
  callWindow.reset();
  answerWindow.reset();
  TPeerThread::WaitAllEnded(10000);
  callerChats.reset();
  calleeChats.reset();
  server.Stop();
  return 0;
}
