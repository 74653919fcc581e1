// Where the webcam owner's frames come from. The camera and the synthetic pattern (used where
// the machine has no camera, and by tests and benchmarks) sit behind the same interface, so
// the owner's stream does not know which one it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/media/uVideoFrame.h"

class QCameraDevice;
class QVideoFrame;

class TFrameSource {
 public:
  virtual ~TFrameSource() = default;
  // Size of the frames the source delivers.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Frames per second the source delivers: the rate at which its reader compresses.
  virtual int FrameRate() const = 0;
  // Copies the newest frame that has not been taken yet into Frame (sized to the source's
  // frame); false, and Frame untouched, when no new frame has come since the last take. The
  // source serialises this against its own delivery of frames; one reader at a time.
  virtual bool TakeFrame(TVideoFrame& frame) = 0;
  // Empty while the source works. Once it has stopped for good (a camera that cannot start, or
  // that stops by itself), why: the camera's own reason where it gives one, else
  // CameraFailedText. Any thread.
  virtual std::string Failure() const { return {}; }
};

inline constexpr const char* CameraFailedText = "Unable to find any Webcam.";

// A moving test picture: smooth colour waves drifting across the frame and a solid box
// travelling over them. Each take delivers the next step of the motion; the same step always
// gives the same picture.
class TSyntheticFrameSource final : public TFrameSource {
 public:
  explicit TSyntheticFrameSource(int width = 320, int height = 240, int frameRate = 15);
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int FrameRate() const override { return frameRate_; }
  bool TakeFrame(TVideoFrame& frame) override;

  // Paints step N of the motion into Frame (of any size).
  static void Paint(TVideoFrame& frame, int64_t n);

 private:
  int width_;
  int height_;
  int frameRate_;
  int64_t next_ = 0;
};

// The machine's first camera through Qt Multimedia, its pictures scaled to the size asked for.
// Made and destroyed on a thread with an event loop (the main thread); frames arrive on Qt's
// threads and are kept, the newest only, under a lock that TakeFrame shares. The camera's
// errors and its active state are watched: one that reports an error, or stops when nobody
// stopped it, has failed (Failure). What a frame arriving on Qt's thread touches is shared with
// that thread, so the source may go while a frame is on its way.
class TCameraFrameSource final : public TFrameSource {
 public:
  // Null when the machine has no camera.
  static std::unique_ptr<TCameraFrameSource> Open(int width = 320, int height = 240);
  // The camera Device, whether or not it can start (null when the size is not positive).
  static std::unique_ptr<TCameraFrameSource> Open(const QCameraDevice& device, int width, int height);
  ~TCameraFrameSource() override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int FrameRate() const override { return frameRate_; }
  bool TakeFrame(TVideoFrame& frame) override;
  std::string Failure() const override;
  // What the camera's sink calls with each frame, on Qt's thread. It holds only what it
  // shares with the source, so it may run while the source goes, or after (it then keeps
  // nothing); tests call it as the sink does.
  std::function<void(const QVideoFrame&)> FrameHandler() const;

 private:
  struct TShared;
  struct TImpl;
  TCameraFrameSource(int width, int height);
  int width_;
  int height_;
  int frameRate_ = 15;
  std::unique_ptr<TImpl> d_;
};
