// The camera's frame source without a camera: Qt's camera device that cannot start, and frames
// handed to the source as the camera's sink hands them, on another thread. A camera that fails
// says why; a frame that arrives while the source goes, or after, is dropped without harm.
#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QGuiApplication>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client/media/uFrameSource.h"
#include "client/media/uSoundPlayer.h"

namespace {

// A 640 x 480 frame of one colour, as a camera delivers it.
QVideoFrame CameraFrame() {
  QVideoFrame frame(QVideoFrameFormat(QSize(640, 480), QVideoFrameFormat::Format_BGRX8888));
  if (frame.map(QVideoFrame::WriteOnly)) {
    for (int y = 0; y < 480; ++y) {
      uchar* row = frame.bits(0) + y * frame.bytesPerLine(0);
      for (int x = 0; x < 640; ++x) std::memcpy(row + 4 * x, "\x20\x80\xe0\xff", 4);
    }
    frame.unmap();
  }
  return frame;
}

TEST(CameraFrameSource, ACameraThatCannotStartSaysWhy) {
  auto source = TCameraFrameSource::Open(QCameraDevice(), 320, 240);
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->Failure().empty());
  std::printf("the camera says: %s\n", source->Failure().c_str());
  TVideoFrame frame;
  EXPECT_FALSE(source->TakeFrame(frame));
}

TEST(CameraFrameSource, AFrameArrivingAsTheSourceGoesIsDropped) {
  auto source = TCameraFrameSource::Open(QCameraDevice(), 320, 240);
  ASSERT_NE(source, nullptr);
  const auto deliver = source->FrameHandler();
  const QVideoFrame frame = CameraFrame();
  // A frame is scaled to the source's size and kept.
  deliver(frame);
  TVideoFrame taken;
  ASSERT_TRUE(source->TakeFrame(taken));
  EXPECT_EQ(taken.Width, 320);
  EXPECT_EQ(taken.Height, 240);
  EXPECT_EQ(taken.Row(120)[3 * 160], 0xe0);  // red of the colour, by the bytes of the frame

  // Frames keep coming on Qt's thread while the source goes, and after.
  std::atomic<int> delivered{0};
  std::thread camera([&] {
    for (int i = 0; i < 200; ++i) {
      deliver(frame);
      ++delivered;
    }
  });
  while (delivered == 0) std::this_thread::yield();
  source.reset();
  camera.join();
  deliver(frame);
  EXPECT_EQ(delivered, 200);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // Qt's media engine is not torn down by exit().
  EndProgram(RUN_ALL_TESTS());
}
