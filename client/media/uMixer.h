// Microphone and speaker volumes on the first sound card's mixer (ALSA simple mixer),
// 0 to 65535. Reads return 0 and writes do nothing where there is no mixer or control.
#pragma once

#include <cstdint>

void SetMicrophoneVolume(uint16_t volume);
uint16_t GetMicrophoneVolume();
void SetSpeakerVolume(uint16_t volume);
uint16_t GetSpeakerVolume();

// Maps between a control's own range and 0..65535, rounding to the nearest step.
uint16_t VolumeFromRange(long value, long min, long max);
long VolumeToRange(uint16_t volume, long min, long max);
