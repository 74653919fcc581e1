/*
 * Each public call opens the mixer of card hw:0 and finds the line's control by a list of usual
 * names. It then reads or sets the volume and closes the mixer again, so nothing is kept between
 * calls. VolumeFromRange and VolumeToRange convert between a control's own range and 0..65535.
 */
#include "client/media/uMixer.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace {

enum class Line { Speakers, Microphone };

// Discards every message the ALSA library would print.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Mixer device 0, opened for one call and always closed again.
class Mixer {
 public:
  Mixer() {
    // A machine without a sound card is normal here (the volumes read 0); the library would
    // print its complaint on every look, which the volume bars take forty times a second.
    static std::once_flag quiet;
    // The handler is process-wide and installed once, so it silences ALSA's messages for the whole
    // process.
    std::call_once(quiet, [] { snd_lib_error_set_handler(Quiet); });
    if (snd_mixer_open(&h_, 0) < 0) {
      h_ = nullptr;
      return;
    }
    // Any failed step closes the handle and leaves h_ null; Find then returns null and callers
    // read 0 or do nothing.
    if (snd_mixer_attach(h_, "hw:0") < 0 || snd_mixer_selem_register(h_, nullptr, nullptr) < 0 ||
        snd_mixer_load(h_) < 0) {
      snd_mixer_close(h_);
      h_ = nullptr;
    }
  }
  ~Mixer() {
    if (h_) snd_mixer_close(h_);
  }
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // The line's volume control: the first simple element of the usual names that has one.
  snd_mixer_elem_t* Find(Line line) const {
    if (!h_) return nullptr;
    static const char* const speakers[] = {"Master", "Speaker", "PCM", nullptr};
    static const char* const microphone[] = {"Mic", "Capture", nullptr};
    // Names are tried in order, so "Master" wins over "Speaker" and "PCM".
    for (const char* const* n = line == Line::Speakers ? speakers : microphone; *n; ++n) {
      const char* name = *n;
      snd_mixer_selem_id_t* id = nullptr;
      snd_mixer_selem_id_alloca(&id);
      snd_mixer_selem_id_set_index(id, 0);
      snd_mixer_selem_id_set_name(id, name);
      snd_mixer_elem_t* e = snd_mixer_find_selem(h_, id);
      if (!e) continue;
      // A control of that name that lacks a volume for this direction is skipped in favour of the
      // next name.
      if (line == Line::Speakers ? snd_mixer_selem_has_playback_volume(e) : snd_mixer_selem_has_capture_volume(e))
        return e;
    }
    return nullptr;
  }

 private:
  snd_mixer_t* h_ = nullptr;
};

uint16_t GetVolume(Line line) {
  Mixer m;
  snd_mixer_elem_t* e = m.Find(line);
  if (!e) return 0;
  long min = 0, max = 0, value = 0;
  if (line == Line::Speakers) {
    if (snd_mixer_selem_get_playback_volume_range(e, &min, &max) < 0 ||
        snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
      return 0;
  } else {
    if (snd_mixer_selem_get_capture_volume_range(e, &min, &max) < 0 ||
        snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
      return 0;
  }
  return VolumeFromRange(value, min, max);
}

void SetVolume(Line line, uint16_t volume) {
  Mixer m;
  snd_mixer_elem_t* e = m.Find(line);
  if (!e) return;
  long min = 0, max = 0;
  if (line == Line::Speakers) {
    if (snd_mixer_selem_get_playback_volume_range(e, &min, &max) >= 0)
      snd_mixer_selem_set_playback_volume_all(e, VolumeToRange(volume, min, max));
  } else {
    if (snd_mixer_selem_get_capture_volume_range(e, &min, &max) >= 0)
      snd_mixer_selem_set_capture_volume_all(e, VolumeToRange(volume, min, max));
  }
}

}  // namespace

uint16_t VolumeFromRange(long value, long min, long max) {
  // An empty or inverted range reads as 0.
  if (max <= min) return 0;
  if (value <= min) return 0;
  if (value >= max) return 65535;
  // Rounds to nearest: for example min 0, max 100 and value 50 give (3276750 + 50) / 100 = 32768.
  return static_cast<uint16_t>(((value - min) * 65535 + (max - min) / 2) / (max - min));
}

long VolumeToRange(uint16_t volume, long min, long max) {
  // With an empty or inverted range, min is the only value written.
  if (max <= min) return min;
  // For example volume 32768 in 0..100 gives (3276800 + 32767) / 65535 = 50, the inverse of the
  // example above.
  return min + (static_cast<long>(volume) * (max - min) + 32767) / 65535;
}

void SetMicrophoneVolume(uint16_t volume) { SetVolume(Line::Microphone, volume); }
uint16_t GetMicrophoneVolume() { return GetVolume(Line::Microphone); }
void SetSpeakerVolume(uint16_t volume) { SetVolume(Line::Speakers, volume); }
uint16_t GetSpeakerVolume() { return GetVolume(Line::Speakers); }
