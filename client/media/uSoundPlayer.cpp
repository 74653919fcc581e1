#include "client/media/uSoundPlayer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace {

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
  // One effect per sound, gone when it has played or could not be loaded; sounds that overlap
  // each play whole.
  auto* effect = new QSoundEffect(QCoreApplication::instance());
  QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
    if (effect->status() == QSoundEffect::Error) effect->deleteLater();
  });
  QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
    if (!effect->isPlaying() && effect->status() == QSoundEffect::Ready) effect->deleteLater();
  });
  // Without a sound device an effect may never start: it goes after a while all the same.
  QTimer::singleShot(60000, effect, &QObject::deleteLater);
  effect->setSource(QUrl::fromLocalFile(file));
  effect->play();
}
