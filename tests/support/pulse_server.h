// A PulseAudio server of a test's own, so that the voice features run on real sound devices
// without a sound card: its socket, runtime and home folders in a temporary directory, started
// by the test and ended with it. Null devices stand in for the hardware: the null sink
// "speaker" is the default output; the default input "microphone" is a source over the monitor
// of the null sink "mic" (programs do not offer a monitor as a microphone), so whatever the test
// plays into "mic" is what the clients' microphone hears. A client process reaches the server through
// PULSE_SERVER=Address().
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vyktest {

class PulseServer {
 public:
  static constexpr int Rate = 8000;

  PulseServer() {
    std::string tmpl = "/tmp/vyk-pulse-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/run");
    std::ofstream(dir_ + "/default.pa") << "load-module module-native-protocol-unix socket=" << dir_
                                       << "/native auth-anonymous=1\n"
                                          "load-module module-null-sink sink_name=speaker\n"
                                          "load-module module-null-sink sink_name=mic\n"
                                          "load-module module-remap-source source_name=microphone master=mic.monitor\n"
                                          "set-default-sink speaker\n"
                                          "set-default-source microphone\n";
    server_ = Spawn({"pulseaudio", "-n", "-F", dir_ + "/default.pa", "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=file:" + dir_ + "/pulse.log"},
                    "", dir_ + "/pulse.out");
    // Ready once a client can ask it about itself.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Run({"pactl", "--server=" + Address(), "info"}) != 0) {
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("PulseAudio did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseServer() {
    for (pid_t p : {player_, recorder_, server_}) Stop(p);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::string Address() const { return "unix:" + dir_ + "/native"; }
  std::string Env() const { return "PULSE_SERVER=" + Address(); }

  // Plays a sine tone into the microphone for Seconds (ending any tone before).
  void FeedTone(double hz, int seconds, double amplitude = 8000) {
    Stop(player_);
    std::vector<int16_t> pcm(static_cast<size_t>(seconds) * Rate);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / Rate)));
    const std::string file = dir_ + "/tone.raw";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
    player_ = Spawn({"pacat", "--playback", "--server=" + Address(), "--device=mic", "--format=s16le",
                     "--rate=" + std::to_string(Rate), "--channels=1", "--raw", "--latency-msec=20"},
                    file, "/dev/null");
  }
  void StopTone() { Stop(player_); }

  // Records what the speaker plays, from now on.
  // Returns once the recorder is connected: a short sound played right after is not missed.
  void StartRecording() {
    Stop(recorder_);
    const std::string name = "vyk-recorder-" + std::to_string(++recordings_);
    recorder_ = Spawn({"parec", "--server=" + Address(), "--device=speaker.monitor", "--format=s16le",
                       "--rate=" + std::to_string(Rate), "--channels=1", "--raw", "--latency-msec=20",
                       "--client-name=" + name},
                      "", dir_ + "/speaker.raw");
    const std::string listing = dir_ + "/source-outputs.txt";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      const pid_t pid = Spawn({"pactl", "--server=" + Address(), "list", "source-outputs"}, "", listing);
      waitpid(pid, nullptr, 0);
      std::ifstream in(listing);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.find("\"" + name + "\"") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the recorder did not connect");
  }
  // The speaker's samples recorded so far.
  std::vector<int16_t> Recorded() const {
    std::ifstream in(dir_ + "/speaker.raw", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
  }

 private:
  // Starts Argv with standard input from In (none when empty) and output to Out.
  static pid_t Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
  }
  static int Run(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv, "", "/dev/null");
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string dir_;
  pid_t server_ = -1, player_ = -1, recorder_ = -1;
  int recordings_ = 0;
};

// The frequency of the strongest tone in Samples (8000 per second) between 100 and 3000 Hz, to
// 2 Hz (the peak of the signal's power over that range); 0 for silence.
inline double ToneFrequency(const std::vector<int16_t>& samples, size_t from, size_t count) {
  if (from + count > samples.size() || count < 2) return 0;
  double energy = 0;
  for (size_t i = from; i < from + count; ++i) energy += double(samples[i]) * samples[i];
  if (std::sqrt(energy / count) < 200) return 0;
  double best = 0, bestPower = -1;
  for (double hz = 100; hz <= 3000; hz += 2) {
    // Goertzel's recurrence for one frequency.
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / PulseServer::Rate);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count; ++i) {
      const double s = samples[i] + k * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = hz;
    }
  }
  return best;
}

// The first sample from which a stretch of LengthMs is louder than silence; none: -1.
inline long FirstSound(const std::vector<int16_t>& samples, size_t from = 0, int lengthMs = 20) {
  const size_t n = static_cast<size_t>(PulseServer::Rate) * lengthMs / 1000;
  for (size_t at = from; at + n <= samples.size(); at += n / 4) {
    double energy = 0;
    for (size_t i = at; i < at + n; ++i) energy += double(samples[i]) * samples[i];
    if (std::sqrt(energy / n) >= 200) return static_cast<long>(at);
  }
  return -1;
}

}  // namespace vyktest
