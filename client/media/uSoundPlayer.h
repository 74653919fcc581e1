// The client's one sound player: plays a wave file asynchronously and forgets it. A file that
// is missing or cannot be played, or a machine without a sound device, plays nothing and
// reports nothing; there is no fallback sound. Main thread only.
#pragma once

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
