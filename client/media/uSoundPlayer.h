// The client's one sound player: plays a wave file asynchronously and forgets it. A file that
// is missing or cannot be played, or a machine without a sound device, plays nothing and
// reports nothing; there is no fallback sound. Main thread only.
#pragma once

#include <functional>
#include <string>

void PlaySoundFile(const std::string& path);

// Whether the machine has a sound output device; without one PlaySoundFile does nothing.
bool SoundOutputAvailable();

// Tests hear what would be played: every PlaySoundFile goes to the hook instead (an empty
// hook plays again).
void SetSoundPlayHook(std::function<void(const std::string& path)> hook);
