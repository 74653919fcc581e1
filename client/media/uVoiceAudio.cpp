/*
 * Moves voice audio between the default Qt sound devices and the GSM codec, as 16-bit mono PCM at
 * 8000 Hz. Capture: each readyRead drains the source, feeds the samples to a TVoiceEncoder and
 * passes any whole blocks to OnData. Playback: Play decodes GSM into a PCM queue, and Feed pushes
 * as much of it as the sink has room for, both from Play and from a 10 ms timer. Feed reports
 * progress as bytes written less bytes still held in the device buffer. Both Start methods begin
 * with Stop, so calling Start again reopens the device from scratch.
 */
#include "client/media/uVoiceAudio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include "client/media/uVoiceCodec.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kSampleRate = 8000;
constexpr int kBytesPerSample = 2;
// One GSM block of 320 samples at 2 bytes each is 640 PCM bytes; the playback block counts divide
// by this.
constexpr size_t kPcmBytesPerBlock = 320 * kBytesPerSample;
// The feed turn of playback: often enough that a short device buffer never runs dry.
constexpr int kFeedMs = 10;

QAudioFormat VoiceFormat() {
  QAudioFormat f;
  f.setSampleRate(kSampleRate);
  f.setChannelCount(1);
  f.setSampleFormat(QAudioFormat::Int16);
  return f;
}

// Multiplies before dividing so no fraction is lost early: 100 ms gives 8000*2*100/1000 = 1600
// bytes, 200 ms gives 3200, 10 ms gives 160.
qsizetype BytesFor(int ms) { return static_cast<qsizetype>(kSampleRate) * kBytesPerSample * ms / 1000; }

// Does nothing when the caller passed no Why.
void Tell(std::string* why, const std::string& text) {
  if (why) *why = text;
}

}  // namespace

bool VoiceDevicesPresent(bool input, bool output, std::string* why) {
  // The input is checked first, so when both devices are missing Why names the microphone.
  if (input && QMediaDevices::defaultAudioInput().isNull()) {
    Tell(why, "There is no sound input (microphone).");
    return false;
  }
  if (output && QMediaDevices::defaultAudioOutput().isNull()) {
    Tell(why, "There is no sound output (speakers).");
    return false;
  }
  return true;
}

// ---- Capture ----

TVoiceCapture::TVoiceCapture() : encoder_(std::make_unique<TVoiceEncoder>()) {}

TVoiceCapture::~TVoiceCapture() { Stop(); }

bool TVoiceCapture::Start(std::string* why) {
  Stop();
  if (!VoiceDevicesPresent(true, false, why)) return false;
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (!device.isFormatSupported(VoiceFormat())) {
    Tell(why, "The sound input cannot record 8000 Hz mono.");
    return false;
  }
  // Clears samples and codec history left from an earlier stream, so they cannot lead the new one.
  encoder_->Reset();
  source_ = std::make_unique<QAudioSource>(device, VoiceFormat());
  // Must be set before start() for the device to use it.
  source_->setBufferSize(BytesFor(BufferMs));
  io_ = source_->start();
  // On failure the source is dropped and io_ cleared, so Active() reports false.
  if (!io_ || source_->error() != QAudio::NoError) {
    source_.reset();
    io_ = nullptr;
    Tell(why, "The sound input cannot be opened.");
    return false;
  }
  connect(io_, &QIODevice::readyRead, this, &TVoiceCapture::Read);
  return true;
}

void TVoiceCapture::Stop() {
  if (!source_) return;
  // Cuts the readyRead link before the source goes away, so Read is not called on a device being
  // torn down.
  if (io_) disconnect(io_, nullptr, this, nullptr);
  source_->stop();
  source_.reset();
  io_ = nullptr;
  encoder_->Reset();
}

void TVoiceCapture::Read() {
  if (!io_) return;
  const QByteArray pcm = io_->readAll();
  // A sample split between two reads is kept by the encoder only as whole samples: the
  // device delivers whole frames.
  const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
  // out_ is reused to keep its capacity; it is cleared because Encode appends.
  out_.clear();
  encoder_->Encode(std::span(samples, static_cast<size_t>(pcm.size()) / kBytesPerSample), out_);
  if (out_.empty()) return;
  // Encoder output is whole 65-byte blocks, so 130 bytes adds 2. The count is not reset by Start
  // and keeps adding up across sessions.
  blocks_ += out_.size() / VoiceWaveFormat.BlockAlign;
  if (OnData) OnData(out_);
}

// ---- Playback ----

TVoicePlayback::TVoicePlayback() : decoder_(std::make_unique<TVoiceDecoder>()) {}

TVoicePlayback::~TVoicePlayback() { Stop(); }

bool TVoicePlayback::Start(std::string* why) {
  Stop();
  if (!VoiceDevicesPresent(false, true, why)) return false;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (!device.isFormatSupported(VoiceFormat())) {
    Tell(why, "The sound output cannot play 8000 Hz mono.");
    return false;
  }
  decoder_->Reset();
  // Resets the queue and counters so BlocksPlayed and Drained describe only this session.
  pcm_.clear();
  written_ = queuedBlocks_ = played_ = skipped_ = 0;
  sink_ = std::make_unique<QAudioSink>(device, VoiceFormat());
  sink_->setBufferSize(BytesFor(BufferMs));
  io_ = sink_->start();
  if (!io_ || sink_->error() != QAudio::NoError) {
    sink_.reset();
    io_ = nullptr;
    Tell(why, "The sound output cannot be opened.");
    return false;
  }
  // Parented to this object and deleted in Stop; it drives Feed while the device is open.
  timer_ = new QTimer(this);
  timer_->setInterval(kFeedMs);
  connect(timer_, &QTimer::timeout, this, &TVoicePlayback::Feed);
  timer_->start();
  return true;
}

void TVoicePlayback::Stop() {
  // The timer goes first so Feed cannot fire against a sink that is being destroyed. The counters
  // are left as they are, so they stay readable after Stop.
  if (timer_) {
    timer_->stop();
    delete timer_;
    timer_ = nullptr;
  }
  if (!sink_) return;
  sink_->stop();
  sink_.reset();
  io_ = nullptr;
  pcm_.clear();
}

void TVoicePlayback::Play(std::string_view gsm) {
  // Before Start, the bytes are dropped and do not reach the decoder.
  if (!sink_) return;
  std::vector<int16_t> samples;
  decoder_->Decode(gsm, samples);
  // Counted from decoded samples, so a partial block is counted only once it completes. For
  // example, 130 GSM bytes give 640 samples, which is 1280 bytes or 2 blocks.
  queuedBlocks_ += samples.size() * kBytesPerSample / kPcmBytesPerBlock;
  pcm_.append(reinterpret_cast<const char*>(samples.data()), samples.size() * kBytesPerSample);
  // Feeds first so only what the device could not take counts as backlog.
  Feed();
  const size_t cap = static_cast<size_t>(BytesFor(MaxBacklogMs));
  if (MaxBacklogMs > 0 && pcm_.size() > cap) {
    // Trims whole blocks, rounded up. With a 300 ms cap of 4800 bytes and 6000 queued, the excess
    // of 1200 becomes 2 blocks and 1280 bytes are erased. The min covers a tiny cap: with 16 bytes
    // allowed and 100 queued, one 640-byte block is capped to 100.
    const size_t blocks = (pcm_.size() - cap + kPcmBytesPerBlock - 1) / kPcmBytesPerBlock;
    const size_t bytes = std::min(pcm_.size(), blocks * kPcmBytesPerBlock);
    pcm_.erase(0, bytes);
    written_ += bytes;  // skipped counts as done
    // A trim shorter than a block counts as no skipped block.
    skipped_ += bytes / kPcmBytesPerBlock;
  }
}

void TVoicePlayback::Feed() {
  if (!sink_ || !io_) return;
  if (!pcm_.empty()) {
    // Rounds down to an even byte count so a sample is never split between writes; a bytesFree of
    // 1001 gives 1000.
    const qsizetype room = std::min<qsizetype>(sink_->bytesFree(), static_cast<qsizetype>(pcm_.size())) & ~qsizetype{1};
    if (room > 0) {
      // write may accept fewer bytes than offered; only what it took leaves the queue.
      const qint64 n = io_->write(pcm_.data(), room);
      if (n > 0) {
        pcm_.erase(0, static_cast<size_t>(n));
        written_ += static_cast<uint64_t>(n);
      }
    }
  }
  // Played: what the device has taken less what still waits in its buffer.
  const qsizetype buffered = std::max<qsizetype>(0, sink_->bufferSize() - sink_->bytesFree());
  // Floors at zero. For example, 3200 bytes written with 1200 still buffered gives 2000 bytes
  // done, which is 3 blocks.
  const uint64_t done = written_ > static_cast<uint64_t>(buffered) ? written_ - static_cast<uint64_t>(buffered) : 0;
  // Capped at the number queued, since written_ also includes skipped bytes and pieces of blocks.
  uint64_t played = std::min(queuedBlocks_, done / kPcmBytesPerBlock);
  // A device that has run dry has played everything it was given.
  if (pcm_.empty() && sink_->state() == QAudio::IdleState) played = queuedBlocks_;
  // The count only rises, and OnPlayed fires only on progress, so timer ticks with nothing new
  // stay silent.
  if (played > played_) {
    played_ = played;
    if (OnPlayed) OnPlayed(played_);
  }
}
