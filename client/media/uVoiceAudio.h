// Voice capture and playback on the default sound devices through Qt Multimedia: 16-bit mono
// PCM at 8000 samples per second, GSM 6.10 blocks on our side of the line (uVoiceCodec).
// Capture hands on whole blocks only; playback takes whole blocks and reports how many of them
// the device has played. Main thread only (Qt Multimedia objects live there).
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>


class QAudioSink;
class QAudioSource;
class QIODevice;
class QTimer;
class TVoiceDecoder;
class TVoiceEncoder;

// Whether a default input (capture) and output (playback) device exist; Why, when one is
// missing, says which.
bool VoiceDevicesPresent(bool input, bool output, std::string* why = nullptr);

class TVoiceCapture : public QObject {
 public:
  TVoiceCapture();
  ~TVoiceCapture() override;

  // The device's buffer, and so how much sound each read hands on: a call keeps it short.
  int BufferMs = 100;
  // Gets the GSM bytes (whole blocks) as they are encoded.
  std::function<void(std::string_view gsm)> OnData;

  // Opens the default input; false, with the reason in Why, when there is none or it cannot
  // be opened in the voice format.
  bool Start(std::string* why = nullptr);
  // Stops; samples that do not fill a block are dropped.
  void Stop();
  bool Active() const { return source_ != nullptr; }
  uint64_t BlocksCaptured() const { return blocks_; }

 private:
  void Read();
  std::unique_ptr<QAudioSource> source_;
  QIODevice* io_ = nullptr;
  std::unique_ptr<TVoiceEncoder> encoder_;
  std::string out_;
  uint64_t blocks_ = 0;
};

class TVoicePlayback : public QObject {
 public:
  TVoicePlayback();
  ~TVoicePlayback() override;

  // The device's buffer. A call keeps it short; a message may take more.
  int BufferMs = 200;
  // A call keeps at most this much sound waiting beyond the device's buffer: what comes in a
  // burst (the start of a call, a network stall) would otherwise delay the rest of the call for
  // good, so the oldest whole blocks are skipped. 0: everything plays (a message).
  int MaxBacklogMs = 0;
  // Called whenever the device has played further blocks, with the number played so far.
  std::function<void(uint64_t blocksPlayed)> OnPlayed;

  bool Start(std::string* why = nullptr);
  // Queues GSM bytes; a partial block waits for its rest.
  void Play(std::string_view gsm);
  // Stops at once; what is queued is dropped.
  void Stop();
  bool Active() const { return sink_ != nullptr; }
  uint64_t BlocksQueued() const { return queuedBlocks_; }
  uint64_t BlocksPlayed() const { return played_; }
  // Blocks skipped to keep the delay of a call short (counted as played).
  uint64_t BlocksSkipped() const { return skipped_; }
  // Nothing left to play: every queued block has been played.
  bool Drained() const { return played_ >= queuedBlocks_; }

 private:
  void Feed();
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;
  QTimer* timer_ = nullptr;
  std::unique_ptr<TVoiceDecoder> decoder_;
  std::string pcm_;         // decoded, not yet taken by the device
  uint64_t written_ = 0;    // PCM bytes the device has taken
  uint64_t queuedBlocks_ = 0;
  uint64_t played_ = 0;
  uint64_t skipped_ = 0;
};
