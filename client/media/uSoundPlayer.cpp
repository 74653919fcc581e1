#include "client/media/uSoundPlayer.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sounds of one file that may play at once.
constexpr size_t kEffectsPerFile = 4;
// Files whose sound objects are kept; the one played least recently makes room for a new one.
constexpr size_t kFiles = 16;

std::function<void(const std::string&)>& Hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// One sound object and what the player knows of it.
//
// Once an effect has loaded its sound it has an output stream, and Qt's PulseAudio output may
// tell that stream's sink of a drained stream from the sound server's thread some time after
// the sound ended; an effect freed by then is written to after it is gone (a crash, or signals
// read from freed memory). Giving it another file frees the sink just the same. So an effect
// that has loaded is never freed while in use or soon after it played: one the player stops
// using (its file changed, or made room for another) is retired, never played again, and freed
// only after it has been quiet for the grace, long after any report of its last sound. An
// effect that never loaded (its file could not be read or decoded) has had no stream, and goes
// at once.
struct TEffect {
  QSoundEffect* Effect = nullptr;
  std::shared_ptr<bool> Loaded = std::make_shared<bool>(false);
  std::shared_ptr<Clock::time_point> QuietSince = std::make_shared<Clock::time_point>(Clock::now());
};

// A file as the player knows it: a replaced file has another time or size.
struct TVersion {
  std::filesystem::file_time_type Modified{};
  uintmax_t Size = 0;
  bool operator==(const TVersion&) const = default;
};

struct TFile {
  QString Path;
  TVersion Version;
  std::vector<TEffect> Effects;
  int Failures = 0;  // loads of this version that failed
};

class TPlayer {
 public:
  void Play(const QString& path, const TVersion& version);
  TSoundPlayerCounts Counts() const;
  std::chrono::milliseconds Grace{60000};

 private:
  TEffect Make(const TFile& file);
  void Retire(TEffect e);
  void Sweep();

  std::list<TFile> files_;  // most recently played first
  std::vector<TEffect> retired_;
  QTimer* sweeper_ = nullptr;  // runs while effects wait to be freed
};

TPlayer& Player() {
  // Never destroyed: the effects it holds outlive the program's own teardown (EndProgram).
  static auto* player = new TPlayer;
  return *player;
}

TEffect TPlayer::Make(const TFile& file) {
  TEffect e;
  e.Effect = new QSoundEffect;
  QSoundEffect* effect = e.Effect;
  QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect, loaded = e.Loaded] {
    if (effect->status() == QSoundEffect::Ready) *loaded = true;
  });
  QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect, quiet = e.QuietSince] {
    if (!effect->isPlaying()) *quiet = Clock::now();
  });
  // Qt keeps loaded sounds by their address and hands a new effect the sound an address had,
  // even one that failed to load: the version and the failures so far in the address make a
  // replaced file, and a new try after a failure, load afresh.
  QUrl url = QUrl::fromLocalFile(file.Path);
  QUrlQuery query;
  query.addQueryItem("v", QString::number(file.Version.Modified.time_since_epoch().count()) + "-" +
                              QString::number(static_cast<qulonglong>(file.Version.Size)) + "-" +
                              QString::number(file.Failures));
  url.setQuery(query);
  effect->setSource(url);
  return e;
}

void TPlayer::Retire(TEffect e) {
  if (!*e.Loaded && e.Effect->status() != QSoundEffect::Ready) {
    delete e.Effect;
    return;
  }
  retired_.push_back(std::move(e));
  if (!sweeper_) {
    sweeper_ = new QTimer;
    sweeper_->setInterval(1000);
    QObject::connect(sweeper_, &QTimer::timeout, sweeper_, [this] { Sweep(); });
  }
  if (!sweeper_->isActive()) sweeper_->start();
}

void TPlayer::Sweep() {
  const auto now = Clock::now();
  std::erase_if(retired_, [&](const TEffect& e) {
    if (e.Effect->isPlaying() || now - *e.QuietSince < Grace) return false;
    delete e.Effect;
    return true;
  });
  if (retired_.empty() && sweeper_) sweeper_->stop();
}

void TPlayer::Play(const QString& path, const TVersion& version) {
  Sweep();
  auto it = std::find_if(files_.begin(), files_.end(), [&](const TFile& f) { return f.Path == path; });
  if (it == files_.end()) {
    files_.push_front(TFile{path, version, {}});
    it = files_.begin();
    // Room for the new file: the one played least recently goes.
    while (files_.size() > kFiles) {
      for (TEffect& e : files_.back().Effects) Retire(std::move(e));
      files_.pop_back();
    }
  } else {
    files_.splice(files_.begin(), files_, it);
    it = files_.begin();
  }
  TFile& file = *it;
  if (!(file.Version == version)) {
    // Replaced at the same path: the old sound is not played again.
    for (TEffect& e : file.Effects) Retire(std::move(e));
    file.Effects.clear();
    file.Version = version;
    file.Failures = 0;
  }
  // One that could not be loaded gives way to a new try.
  for (auto e = file.Effects.begin(); e != file.Effects.end();) {
    if (e->Effect->status() == QSoundEffect::Error && !e->Effect->isPlaying()) {
      Retire(std::move(*e));
      e = file.Effects.erase(e);
      ++file.Failures;
    } else {
      ++e;
    }
  }
  for (TEffect& e : file.Effects)
    if (e.Effect->status() == QSoundEffect::Ready && !e.Effect->isPlaying()) {
      e.Effect->play();
      return;
    }
  // Beyond a few sounds of one file at once, a sound is skipped.
  if (file.Effects.size() >= kEffectsPerFile) return;
  file.Effects.push_back(Make(file));
  file.Effects.back().Effect->play();
}

TSoundPlayerCounts TPlayer::Counts() const {
  TSoundPlayerCounts c;
  c.Files = files_.size();
  for (const TFile& f : files_)
    for (const TEffect& e : f.Effects) {
      ++c.Effects;
      if (e.Effect->status() == QSoundEffect::Error) ++c.Failed;
      else if (e.Effect->status() != QSoundEffect::Ready) ++c.Loading;
    }
  c.Retired = retired_.size();
  return c;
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
  std::error_code error;
  const std::filesystem::path p(path);
  TVersion version{std::filesystem::last_write_time(p, error), 0};
  if (error) return;
  version.Size = std::filesystem::file_size(p, error);
  if (error) return;
  Player().Play(file, version);
}

TSoundPlayerCounts SoundPlayerCounts() { return Player().Counts(); }

void SetSoundRetireGrace(std::chrono::milliseconds grace) { Player().Grace = grace; }

void EndProgram(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}
