// The webcam's video codec: Theora (libtheora) behind a compressor and a decompressor that
// each side opens for one session and that close when destroyed.
//
// What one compressed frame's bytes hold. Theora's decoder needs the stream's three header
// packets (picture size and format, comments, code tables) before any picture, so they travel
// inside every key frame:
//   key frame:     [n1][header 1][n2][header 2][n3][header 3][picture packet to the end]
//   other frames:  [picture packet]
// with each n a 32-bit little-endian byte count. The headers cost a few kilobytes per key frame
// (one key frame per KeyFrameInterval frames at most), and in return a viewer can start at any
// key frame, a stream that changes size takes effect at its next key frame, and a frame that
// was lost to a fault does not spoil more than the frames up to the next key frame. The
// decompressor sets itself up again only when a key frame's headers differ from the ones it
// runs with. A picture packet of no bytes repeats the frame before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/media/uVideoFrame.h"

struct th_enc_ctx;
struct th_dec_ctx;

// Largest picture either side handles: a peer's headers that announce more are refused
// before the decoder allocates anything.
inline constexpr int MaxWebcamWidth = 1920;
inline constexpr int MaxWebcamHeight = 1080;

struct TCompressSettings {
  int Width = 320;
  int Height = 240;
  int FramesPerSecond = 15;
  // Target data rate in kilobytes per second (times 8192 bits per second); 0: no target,
  // every frame at Quality.
  int DataRate = 0;
  // Largest distance between two key frames, in frames (the codec may put them closer).
  int KeyFrameInterval = 30;
  // False: a sequence, the codec chooses the key frames. True: frame by frame, with key frames
  // forced for frames 0, 1 and 2 and every frame whose number is a multiple of
  // KeyFrameInterval, so that a viewer can start on any of the first three frames.
  bool DirectCompress = false;
  // 0 (smallest) to 10000 (best).
  int Quality = 10000;
};

struct TCompressedFrame {
  bool KeyFrame = false;
  std::string Bytes;
};

class TVfwCompressor {
 public:
  // Opens the encoder; null when the settings cannot be encoded (a size outside 1 x 1 to
  // MaxWebcamWidth x MaxWebcamHeight, a rate or key-frame interval below 1).
  static std::unique_ptr<TVfwCompressor> StartCompress(const TCompressSettings& settings);
  ~TVfwCompressor();
  TVfwCompressor(const TVfwCompressor&) = delete;
  TVfwCompressor& operator=(const TVfwCompressor&) = delete;

  // Compresses the next frame (key frames as DirectCompress says). False when the frame is not
  // of the started size or the codec fails.
  bool CompressFrame(const TVideoFrame& frame, TCompressedFrame& out);

  const TCompressSettings& Settings() const { return settings_; }
  // Frames compressed so far.
  int64_t FrameCount() const { return frameCount_; }

 private:
  TVfwCompressor() = default;
  // The largest distance between two key frames from the next frame on.
  void SetKeyFrameDistance(int frames);

  TCompressSettings settings_;
  th_enc_ctx* enc_ = nullptr;
  std::string headers_;  // the three header packets, each after its length
  int frameWidth_ = 0;   // the coded size: the picture's rounded up to whole macro blocks
  int frameHeight_ = 0;
  std::string planes_;   // Y, Cb, Cr of the frame being compressed
  int64_t frameCount_ = 0;
};

class TVfwDeCompressor {
 public:
  // Opens a decompressor that waits for its first key frame; null when it cannot be made.
  static std::unique_ptr<TVfwDeCompressor> StartDecompress();
  ~TVfwDeCompressor();
  TVfwDeCompressor(const TVfwDeCompressor&) = delete;
  TVfwDeCompressor& operator=(const TVfwDeCompressor&) = delete;

  // Decodes one frame's bytes; KeyFrame as its packet says. True with Frame holding the picture
  // in the stream's size. False, with Frame untouched, when the bytes do not decode or a key
  // frame is needed first: the frame is skipped, and after a failure nothing is shown until the
  // next key frame decodes, since later frames build on the one that was lost.
  bool DecompressFrame(std::string_view bytes, bool keyFrame, TVideoFrame& frame);

  // The running stream's picture size; 0 before the first key frame.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Frames decoded so far.
  int64_t FrameCount() const { return frameCount_; }

 private:
  TVfwDeCompressor() = default;
  bool SetUp(std::string_view headers);
  void Close();

  th_dec_ctx* dec_ = nullptr;
  std::string headers_;  // what the decoder was set up from
  int width_ = 0;
  int height_ = 0;
  int picX_ = 0;  // where the picture sits in the decoded planes
  int picY_ = 0;
  int pixelFormat_ = 0;
  bool haveReference_ = false;  // a key frame has decoded and nothing failed since
  int64_t frameCount_ = 0;
  int64_t packetNo_ = 0;
};
