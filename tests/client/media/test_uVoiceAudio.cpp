// A call's voice playback on a machine with sound: a PulseAudio server of the test's own with a
// null sink for a speaker (pulse_server.h). Sound that comes a capture period or two at once
// drains by itself and plays whole; a backlog that stands, as after a stall, loses its oldest
// blocks, so that the rest of the call is not delayed for good.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "client/media/uSoundPlayer.h"
#include "client/media/uVoiceAudio.h"
#include "client/media/uVoiceCodec.h"
#include "pulse_server.h"

using namespace std::chrono_literals;

namespace {

// Runs the event loop until Pred holds or the time is up.
bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait = 20s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Ms of a 440 Hz tone as GSM blocks.
std::string Tone(int ms) {
  std::vector<int16_t> pcm(static_cast<size_t>(ms) * 8);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * i / 8000)));
  TVoiceEncoder encoder;
  std::string gsm;
  encoder.Encode(pcm, gsm);
  return gsm;
}

TEST(VoicePlayback, ABurstThatDrainsPlaysWholeABacklogThatStandsIsCut) {
  // 320 ms: the device's buffer and two capture periods of a tenth of a second, which a sender
  // may hand on together. 1500 ms: what comes after a stall; most of it is cut, the newest plays.
  struct TCase {
    const char* what;
    int ms;
    bool cut;
  };
  for (const TCase& c : {TCase{"two capture periods at once", 320, false}, TCase{"a stall's backlog", 1500, true}}) {
    SCOPED_TRACE(c.what);
    TVoicePlayback playback;
    playback.BufferMs = 120;  // as a call has them
    playback.MaxBacklogMs = 80;
    std::string why;
    ASSERT_TRUE(playback.Start(&why)) << why;
    // The sound server starts a new stream late; the call is under way once sound has played.
    playback.Play(Tone(160));
    ASSERT_TRUE(RunUntil([&] { return playback.Drained(); }));
    ASSERT_EQ(playback.BlocksSkipped(), 0u);
    const uint64_t before = playback.BlocksQueued();
    const std::string gsm = Tone(c.ms);
    playback.Play(gsm);
    ASSERT_EQ(playback.BlocksQueued() - before, gsm.size() / VoiceWaveFormat.BlockAlign);
    ASSERT_TRUE(RunUntil([&] { return playback.Drained(); }));
    if (c.cut)
      EXPECT_GE(playback.BlocksSkipped(), 20u) << "of " << playback.BlocksQueued();
    else
      EXPECT_EQ(playback.BlocksSkipped(), 0u) << "of " << playback.BlocksQueued();
    playback.Stop();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vyktest::PulseServer pulse;
  setenv("PULSE_SERVER", pulse.Address().c_str(), 1);
  const pid_t child = fork();
  if (child == 0) {
    QCoreApplication app(argc, argv);
    EndProgram(RUN_ALL_TESTS());
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) std::fprintf(stderr, "the tests ended by signal %d\n", WTERMSIG(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
