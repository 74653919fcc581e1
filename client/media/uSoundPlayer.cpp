#include "client/media/uSoundPlayer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Sounds of one file that may play at once.
constexpr size_t kEffectsPerFile = 4;

std::function<void(const std::string&)>& Hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

bool SoundOutputAvailable() { return !QMediaDevices::audioOutputs().isEmpty(); }

void SetSoundPlayHook(std::function<void(const std::string&)> hook) { Hook() = std::move(hook); }

void PlaySoundFile(const std::string& path) {
  if (Hook()) {
    Hook()(path);
    return;
  }
  const QString file = QString::fromStdString(path);
  if (path.empty() || !QFileInfo(file).isFile() || !QCoreApplication::instance()) return;
  // Without an output device an effect would still load its file on a thread of Qt's own,
  // which a program ending meanwhile may not survive: such a machine plays nothing at all.
  if (!SoundOutputAvailable()) return;
  // Effects are kept for the program's life and reused, never deleted: Qt's PulseAudio output
  // tells an effect's sink of its drained stream from the sound server's thread, and that call
  // can come after the sound has ended, when a deleted effect would already be freed (a crash,
  // or signals read from freed memory). A few effects per file let sounds that overlap play whole;
  // beyond them a sound is skipped.
  static auto* effects = new std::map<QString, std::vector<QSoundEffect*>>;
  std::vector<QSoundEffect*>& same = (*effects)[file];
  for (QSoundEffect* e : same)
    if (e->status() == QSoundEffect::Ready && !e->isPlaying()) {
      e->play();
      return;
    }
  if (same.size() >= kEffectsPerFile) return;
  auto* effect = new QSoundEffect;
  same.push_back(effect);
  effect->setSource(QUrl::fromLocalFile(file));
  effect->play();
}

void EndProgram(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}
