// The client's one sound player: plays a wave file asynchronously and forgets it. A file that
// is missing or cannot be played, or a machine without a sound device, plays nothing and
// reports nothing; there is no fallback sound. Main thread only.
//
// The player keeps a few sound objects per file for reuse, for a bounded number of files. A
// file is known by its path, modification time and size: a file replaced at the same path is
// loaded afresh, and one that could not be loaded is tried again the next time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

void PlaySoundFile(const std::string& path);

// Whether the machine has a sound output device; without one PlaySoundFile does nothing.
bool SoundOutputAvailable();

// Ends the process with Code once everything of the program's own is closed and saved, without
// the teardown that exit() runs: Qt's PulseAudio engine frees its connection to the sound server
// there while the server's thread may still be dispatching a stream's last report, which
// crashes or aborts a program that has otherwise ended well.
[[noreturn]] void EndProgram(int code);

// Tests hear what would be played: every PlaySoundFile goes to the hook instead (an empty
// hook plays again).
void SetSoundPlayHook(std::function<void(const std::string& path)> hook);

// What the player holds: the files it keeps sound objects for, the sound objects it uses (of
// them, those still loading their file and those that could not load it), and those it no
// longer uses but has not freed yet.
struct TSoundPlayerCounts {
  size_t Files = 0;
  size_t Effects = 0;
  size_t Loading = 0;
  size_t Failed = 0;
  size_t Retired = 0;
};
TSoundPlayerCounts SoundPlayerCounts();
// How long a sound object that played must have been quiet before the player frees it, once
// it no longer uses it (tests shorten it).
void SetSoundRetireGrace(std::chrono::milliseconds grace);
