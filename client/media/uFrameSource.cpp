/*
 * Two frame sources sit behind one interface. The synthetic one paints a picture that depends only
 * on a step counter, so each take is the next step. The camera one is built only through Open,
 * which wires a Qt camera to a sink and connects the sink's frames to a handler. That handler
 * scales each frame to the asked size and keeps it, the newest only, in a part shared under a
 * mutex. TakeFrame hands over that frame once per arrival, and the camera's error and active
 * signals record the first failure in the same shared part.
 */
#include "client/media/uFrameSource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

TSyntheticFrameSource::TSyntheticFrameSource(int width, int height, int frameRate)
    : width_(width), height_(height), frameRate_(frameRate) {}

bool TSyntheticFrameSource::TakeFrame(TVideoFrame& frame) {
  // Storage is reallocated only when the frame is invalid or of another size; otherwise the
  // caller's frame is painted over in place.
  if (frame.Width != width_ || frame.Height != height_ || !frame.Valid()) frame = TVideoFrame(width_, height_);
  // Post-increment, so the first take paints step 0, the next step 1, and so on.
  Paint(frame, next_++);
  return true;
}

void TSyntheticFrameSource::Paint(TVideoFrame& frame, int64_t n) {
  constexpr double tau = 2 * std::numbers::pi;
  const int w = frame.Width;
  const int h = frame.Height;
  const double t = static_cast<double>(n);
  // The box bounces between the edges, a few pixels per step.
  const int boxW = std::max(1, w / 5);
  const int boxH = std::max(1, h / 4);
  // Folds a position into a triangle wave over 0..range; for example range 100 and pos 150 gives
  // 150 % 200 = 150, which is past the range, so 200 - 150 = 50, and the box is on its way back.
  auto bounce = [](double pos, int range) {
    // A range of zero or less happens when the box fills the whole side (a width of 1 gives boxW
    // 1); the box then stays at 0.
    if (range <= 0) return 0;
    const int p = static_cast<int>(pos) % (2 * range);
    return p < range ? p : 2 * range - p;
  };
  // The box moves 3 pixels per step across and 2 down, so its path does not repeat quickly.
  const int boxX = bounce(3 * t, w - boxW);
  const int boxY = bounce(2 * t, h - boxH);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = frame.Row(y);
    for (int x = 0; x < w; ++x) {
      // Three bytes per pixel, in the same layout that the camera path copies from RGB888 images.
      uint8_t* p = row + 3 * x;
      if (x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH) {
        p[0] = 230;
        p[1] = 200;
        p[2] = 40;
        continue;
      }
      // 128 plus or minus 100 stays within 28..228, so the cast to uint8_t never wraps. The waves
      // have periods of 90, 70 and 130 pixels and shift with each step.
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin(tau * (x + 2 * t) / 90.0));
      p[1] = static_cast<uint8_t>(128 + 100 * std::cos(tau * (y - t) / 70.0));
      p[2] = static_cast<uint8_t>(128 + 100 * std::sin(tau * (x + y + 3 * t) / 130.0));
    }
  }
}

// ---- Camera ----

// What the camera's frames and its state leave for the readers. Shared with the frame
// handler, which runs on Qt's thread and may still run while the source goes.
struct TCameraFrameSource::TShared {
  std::mutex Mu;
  TVideoFrame Newest;
  // Set by the frame handler and cleared by TakeFrame, so each arrived frame is taken at most
  // once.
  bool Fresh = false;
  // Set by the destructor; from then on the handler keeps no frames and Fail records nothing.
  bool Closed = false;
  std::string Failure;

  void Fail(const QString& why) {
    std::lock_guard lock(Mu);
    // Only the first failure is kept.
    if (Closed || !Failure.empty()) return;
    Failure = why.isEmpty() ? CameraFailedText : why.toStdString();
  }
};

struct TCameraFrameSource::TImpl {
  // Shared ownership lets the handler copies outlive TImpl and the source.
  std::shared_ptr<TShared> Shared = std::make_shared<TShared>();
  std::function<void(const QVideoFrame&)> OnFrame;
  QCamera Camera;
  QMediaCaptureSession Session;
  QVideoSink Sink;
  explicit TImpl(const QCameraDevice& device) : Camera(device) {}
};

TCameraFrameSource::TCameraFrameSource(int width, int height) : width_(width), height_(height) {}

TCameraFrameSource::~TCameraFrameSource() {
  // d_ is set by Open right after construction; this guard covers a source whose TImpl was never
  // made.
  if (!d_) return;
  {
    // Closed is set under the lock, so a handler already copying either finishes first or sees
    // Closed and drops its frame.
    std::lock_guard lock(d_->Shared->Mu);
    d_->Shared->Closed = true;
  }
  // The camera stops before it loses its session and sink; a frame already on its way finds
  // the shared part closed.
  QObject::disconnect(&d_->Camera, nullptr, nullptr, nullptr);
  d_->Camera.stop();
  d_->Session.setVideoSink(nullptr);
  d_->Session.setCamera(nullptr);
  QObject::disconnect(&d_->Sink, nullptr, nullptr, nullptr);
}

std::unique_ptr<TCameraFrameSource> TCameraFrameSource::Open(int width, int height) {
  const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
  if (cameras.isEmpty()) return nullptr;
  // The system default camera is used when there is one, else the first listed.
  return Open(QMediaDevices::defaultVideoInput().isNull() ? cameras.front() : QMediaDevices::defaultVideoInput(), width,
              height);
}

std::unique_ptr<TCameraFrameSource> TCameraFrameSource::Open(const QCameraDevice& device, int width, int height) {
  if (width < 1 || height < 1) return nullptr;
  // The constructor is private, hence new instead of make_unique.
  std::unique_ptr<TCameraFrameSource> source(new TCameraFrameSource(width, height));
  source->d_ = std::make_unique<TImpl>(device);
  TImpl& d = *source->d_;
  const float rate = d.Camera.cameraFormat().maxFrameRate();
  // For example, a maximum rate of 29.97 rounds to 30, and 60 clamps to 30; a rate below 1 keeps
  // the default of 15.
  if (rate >= 1) source->frameRate_ = std::clamp(static_cast<int>(std::lround(rate)), 1, 30);
  d.Session.setCamera(&d.Camera);
  d.Session.setVideoSink(&d.Sink);
  // Runs on whichever thread delivers the frame: the picture is scaled and kept at once.
  d.OnFrame = [shared = d.Shared, width, height](const QVideoFrame& frame) {
    // Scaling ignores the aspect ratio so the image has exactly the frame's size, and RGB888
    // matches its three bytes per pixel.
    const QImage image = frame.toImage()
                             .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB888);
    if (image.isNull()) return;
    std::lock_guard lock(shared->Mu);
    if (shared->Closed) return;
    TVideoFrame& newest = shared->Newest;
    if (!newest.Valid() || newest.Width != width || newest.Height != height) newest = TVideoFrame(width, height);
    // QImage pads each line to a multiple of four bytes, so bytesPerLine can exceed the row; the
    // smaller of the two bounds the copy.
    const size_t row = std::min(newest.RowBytes(), static_cast<size_t>(image.bytesPerLine()));
    for (int y = 0; y < height; ++y) std::memcpy(newest.Row(y), image.constScanLine(y), row);
    // A frame that was not taken yet is overwritten: only the newest is kept.
    shared->Fresh = true;
  };
  // A direct connection runs the handler on the thread that emits the frame, not on the sink's
  // thread.
  QObject::connect(&d.Sink, &QVideoSink::videoFrameChanged, &d.Sink, d.OnFrame, Qt::DirectConnection);
  // A camera that reports an error, or stops by itself, has failed.
  QCamera* camera = &d.Camera;
  QObject::connect(camera, &QCamera::errorOccurred, camera,
                   [shared = d.Shared](QCamera::Error, const QString& why) { shared->Fail(why); });
  // The destructor disconnects the camera before it stops it, so its own stop is not taken as a
  // failure.
  QObject::connect(camera, &QCamera::activeChanged, camera, [shared = d.Shared, camera](bool active) {
    if (!active) shared->Fail(camera->errorString());
  });
  d.Camera.start();
  // Some cameras fail at once, without a signal.
  if (d.Camera.error() != QCamera::NoError) d.Shared->Fail(d.Camera.errorString());
  return source;
}

bool TCameraFrameSource::TakeFrame(TVideoFrame& frame) {
  std::lock_guard lock(d_->Shared->Mu);
  // When no new frame has come, the caller's frame is left untouched.
  if (!d_->Shared->Fresh) return false;
  d_->Shared->Fresh = false;
  frame = d_->Shared->Newest;
  return true;
}

std::string TCameraFrameSource::Failure() const {
  std::lock_guard lock(d_->Shared->Mu);
  return d_->Shared->Failure;
}

// The returned copy shares the same state, so frames passed to it reach TakeFrame as sink frames
// do.
std::function<void(const QVideoFrame&)> TCameraFrameSource::FrameHandler() const { return d_->OnFrame; }
