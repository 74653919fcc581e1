// The sound player on a machine with sound: a PulseAudio server of the test's own with a null
// sink for a speaker (pulse_server.h), whose monitor the test records to hear what was played.
// Only a file that exists gets a sound object, and it plays; a file that could not be loaded
// plays once it can be; a file replaced at the same path plays its new sound; the player keeps
// a bounded number of files, and what it stops using it frees only once quiet.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "client/media/uSoundPlayer.h"
#include "pulse_server.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

vyktest::PulseServer* gPulse = nullptr;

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

// A wave file: a sine tone of Hz, 16-bit mono at 8000 samples per second.
std::string Wave(double hz, int ms) {
  const uint32_t rate = 8000, n = rate * static_cast<uint32_t>(ms) / 1000, data = n * 2;
  std::string w;
  auto u32 = [&](uint32_t v) { w.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { w.append(reinterpret_cast<const char*>(&v), 2); };
  w += "RIFF";
  u32(36 + data);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  w += "data";
  u32(data);
  for (uint32_t i = 0; i < n; ++i)
    u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * i / rate)))));
  return w;
}

void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

class SoundPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vyk-sounds-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ASSERT_TRUE(SoundOutputAvailable()) << "the null sink is this machine's speaker";
  }
  void TearDown() override {
    SetSoundRetireGrace(60s);
    fs::remove_all(dir_);
  }
  // Waits until the speaker has played a tone of Hz since the recording began.
  bool Heard(double hz) {
    return RunUntil([&] {
      const std::vector<int16_t> pcm = gPulse->Recorded();
      const size_t n = vyktest::PulseServer::Rate / 10;
      for (size_t at = 0; at + n <= pcm.size(); at += n / 2)
        if (std::abs(vyktest::ToneFrequency(pcm, at, n) - hz) < hz * 0.03) return true;
      return false;
    });
  }
  // Waits until every sound object in use has loaded or failed.
  static bool Settled() { return RunUntil([] { return SoundPlayerCounts().Loading == 0; }); }

  fs::path dir_;
};

TEST_F(SoundPlayer, OnlyAFileThatExistsOnAMachineWithSoundGetsAPlayer) {
  const TSoundPlayerCounts before = SoundPlayerCounts();
  PlaySoundFile((dir_ / "missing.wav").string());
  PlaySoundFile("");
  PlaySoundFile(dir_.string());  // a folder
  EXPECT_EQ(SoundPlayerCounts().Effects, before.Effects);
  EXPECT_EQ(SoundPlayerCounts().Files, before.Files);

  const fs::path tone = dir_ / "tone.wav";
  Write(tone, Wave(440, 400));
  gPulse->StartRecording();
  PlaySoundFile(tone.string());
  EXPECT_EQ(SoundPlayerCounts().Effects, before.Effects + 1);
  EXPECT_TRUE(Heard(440)) << "the speaker played nothing";
}

// A file that cannot be loaded (here: not a wave file at all) is tried again at the next play,
// however often it failed: once it can be read it plays, though its time and size are those it
// had when it failed.
TEST_F(SoundPlayer, AFileThatFailedToLoadPlaysOnceItCan) {
  const fs::path file = dir_ / "broken.wav";
  const std::string good = Wave(660, 400);
  std::string bad = good;
  bad.replace(0, 4, "JUNK");
  Write(file, bad);
  const auto modified = fs::last_write_time(file);
  for (int i = 0; i < 6; ++i) {
    PlaySoundFile(file.string());
    ASSERT_TRUE(Settled());
    EXPECT_LE(SoundPlayerCounts().Failed, 1u) << "a failure keeps its place";
  }
  Write(file, good);
  fs::last_write_time(file, modified);
  gPulse->StartRecording();
  PlaySoundFile(file.string());
  EXPECT_TRUE(Heard(660)) << "the file never played once fixed";
  EXPECT_EQ(SoundPlayerCounts().Failed, 0u);
}

// A file replaced at the same path plays its new sound, not the one loaded before.
TEST_F(SoundPlayer, AFileReplacedAtTheSamePathPlaysItsNewSound) {
  const fs::path file = dir_ / "alert.wav";
  Write(file, Wave(440, 300));
  gPulse->StartRecording();
  PlaySoundFile(file.string());
  ASSERT_TRUE(Heard(440));
  Write(file, Wave(1000, 500));
  gPulse->StartRecording();
  PlaySoundFile(file.string());
  EXPECT_TRUE(Heard(1000)) << "the old sound played again";
}

// The player keeps sound objects for a bounded number of files. What it stops using is not
// freed at once (the sound server may still report on its last sound), but once it has been
// quiet for the grace.
TEST_F(SoundPlayer, KeepsABoundedNumberOfFilesAndFreesWhatItDropsOnlyOnceQuiet) {
  const TSoundPlayerCounts start = SoundPlayerCounts();
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(dir_ / ("sound" + std::to_string(i) + ".wav"));
    Write(files.back(), Wave(300 + 10 * i, 50));
    PlaySoundFile(files.back().string());
    ASSERT_TRUE(Settled());
  }
  const TSoundPlayerCounts full = SoundPlayerCounts();
  EXPECT_LE(full.Files, 16u);
  EXPECT_LE(full.Effects, 4 * full.Files);
  EXPECT_GE(full.Retired, 40 - 16 - start.Files) << "freed at once";

  SetSoundRetireGrace(0ms);
  EXPECT_TRUE(RunUntil([] { return SoundPlayerCounts().Retired == 0; })) << SoundPlayerCounts().Retired;
  EXPECT_LE(SoundPlayerCounts().Files, 16u);
}

}  // namespace

// The tests run in a child process, so that the sound server outlives everything the sound
// engine does, and the child ends without the teardown that exit() runs (EndProgram).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vyktest::PulseServer pulse;
  setenv("PULSE_SERVER", pulse.Address().c_str(), 1);
  gPulse = &pulse;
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
