// Remote desktop sharing without pixels: the changed-rectangle list of one sharing session,
// the commands the viewer writes and the packets the sharer writes after the handshake, and
// what either side accepts from the other. Numbers on this stream are 32-bit signed
// little-endian, unlike the rest of the protocol.
//
// Plain C++ only (no Qt, no X11), so that the fuzz targets build it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// A screen rectangle; Right and Bottom lie outside it.
struct TChangedRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TChangedRect&) const = default;
};

// The rectangles of the screen that changed and are not sent yet, oldest first. Each sharing
// session owns one: the changed-region source adds to it and the session's capture thread
// takes from it. Every operation holds the list's lock for its whole duration.
class TChangedRectList {
 public:
  TChangedRectList(int32_t screenWidth, int32_t screenHeight);

  // The screen the rectangles are clamped to (the display may change its size); queued
  // rectangles are clipped to it, and those wholly off it dropped.
  void SetScreenSize(int32_t screenWidth, int32_t screenHeight);
  void ClearChangedRects();
  // Queues a rectangle after clamping it to the screen; false when it was dropped (empty, off
  // the screen, or inside one already queued).
  bool AddChangedRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The region to send next; false when nothing is queued. Several queued rectangles merge
  // into their bounding box when that is smaller than their areas' sum; else the oldest goes
  // alone while the screen's area still exceeds the sum, else the whole screen.
  bool TakeChangedRegion(TChangedRect& region);
  // A region whose capture failed goes back into the list, so that it is sent later.
  void RequeueRegion(const TChangedRect& region);
  // The whole screen, replacing whatever was queued.
  void FullScreenRefresh();
  size_t Count() const;

 private:
  bool AddLocked(int32_t left, int32_t top, int32_t right, int32_t bottom);

  mutable std::mutex mu_;
  std::deque<TChangedRect> rects_;
  int32_t width_;
  int32_t height_;
};

// ---- Commands: viewer to sharer ----
inline constexpr uint8_t rdsCmdStart = 0;    // quality byte, depth byte
inline constexpr uint8_t rdsCmdRefresh = 1;  // nothing
inline constexpr uint8_t rdsCmdQuality = 2;  // quality byte
inline constexpr uint8_t rdsCmdDepth = 3;    // depth byte

// Pixel-format codes of the depth byte.
inline constexpr uint8_t rdsDepthDevice = 0;
inline constexpr uint8_t rdsDepth1Bit = 1;
inline constexpr uint8_t rdsDepth4Bit = 2;
inline constexpr uint8_t rdsDepth8Bit = 3;
inline constexpr uint8_t rdsDepth15Bit = 4;
inline constexpr uint8_t rdsDepth16Bit = 5;
inline constexpr uint8_t rdsDepth24Bit = 6;
inline constexpr uint8_t rdsDepth32Bit = 7;

inline constexpr uint8_t rdsDefaultQuality = 80;

std::string RDSStartCommand(uint8_t quality, uint8_t depth);
std::string RDSRefreshCommand();
std::string RDSQualityCommand(uint8_t quality);
std::string RDSDepthCommand(uint8_t depth);

// A command as the sharer takes it: quality clamped to 1..100, depth to the known codes.
// Unknown kinds are kept (and ignored by the sharer); they carry nothing.
struct TRDSCommand {
  uint8_t Kind = 0;
  uint8_t Quality = 0;  // start and quality commands
  uint8_t Depth = 0;    // start and depth commands
  bool operator==(const TRDSCommand&) const = default;
};

uint8_t ClampRDSQuality(int quality);
uint8_t ClampRDSDepth(int depth);
// Bytes that follow a command byte of this kind.
size_t RDSCommandBodySize(uint8_t kind);

// The sharer's reader: bytes as they arrive in, whole commands out.
class TRDSCommandReader {
 public:
  void Feed(const void* data, size_t size);
  void Feed(std::string_view data) { Feed(data.data(), data.size()); }
  std::optional<TRDSCommand> Next();

 private:
  std::string buf_;
  size_t pos_ = 0;
};

// ---- Packets: sharer to viewer ----
inline constexpr uint8_t rdsPktScreenSize = 0;  // width, height
inline constexpr uint8_t rdsPktCursor = 1;      // x, y
inline constexpr uint8_t rdsPktTile = 2;        // left, top, size; then size bytes of JPEG

// What a viewer accepts from a sharer. A larger screen, or a larger tile, ends the session.
inline constexpr int32_t MaxRDSScreenSide = 16384;
inline constexpr int64_t MaxRDSScreenPixels = int64_t{7680} * 4320;
inline constexpr int32_t MaxRDSTileBytes = 64 * 1024 * 1024;

std::string RDSScreenSizePacket(int32_t width, int32_t height);
std::string RDSCursorPacket(int32_t x, int32_t y);
// The 13 bytes before a tile's JPEG.
std::string RDSTileHeader(int32_t left, int32_t top, int32_t jpegSize);
// Bytes that follow a packet's kind byte before any JPEG; 0 for unknown kinds.
size_t RDSPacketHeaderSize(uint8_t kind);
bool ValidRDSScreenSize(int32_t width, int32_t height);

struct TRDSPacket {
  uint8_t Kind = 0;
  int32_t A = 0;  // width, cursor x or tile left
  int32_t B = 0;  // height, cursor y or tile top
  std::string Jpeg;  // tiles only
};

// The viewer's reader: bytes as they arrive in, whole packets out. A screen size or tile
// size out of bounds makes it fail for good (the session must end): Next() then returns
// nothing and Failed() is true. Unknown kinds are single bytes and are skipped.
class TRDSPacketReader {
 public:
  void Feed(const void* data, size_t size);
  void Feed(std::string_view data) { Feed(data.data(), data.size()); }
  std::optional<TRDSPacket> Next();
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  std::string error_;
};

// The part of a w x h tile drawn at (left, top) that lies on the screen, in screen
// coordinates; nothing when no part does.
std::optional<TChangedRect> ClipRDSTile(int32_t screenWidth, int32_t screenHeight, int32_t left, int32_t top,
                                        int32_t width, int32_t height);

// ---- The sharer's session state ----

// What the capture thread must do after a command.
struct TRDSCommandEffect {
  bool FullRefresh = false;
  bool SendScreenSize = false;
};

class TRDSSharerState {
 public:
  bool Started = false;  // until the start command only the commands are read
  uint8_t Quality = rdsDefaultQuality;
  uint8_t Depth = rdsDepth24Bit;

  TRDSCommandEffect Apply(const TRDSCommand& command);
  // The cursor packet to send for the position read now, or nothing when it has not moved
  // since the last one sent (or the session has not started).
  std::optional<std::string> CursorPacket(int32_t x, int32_t y);

 private:
  int32_t lastX_ = 0;
  int32_t lastY_ = 0;
};

// ---- Options and codes ----

// The depth code for the ColorQuality option: "4bit", "8bit", "16bit", anything else 24 bit.
uint8_t RDSDepthCodeFromOption(std::string_view option);
// The quality for the ImageQuality option: 1..100 as it stands, anything else 80.
uint8_t RDSQualityFromOption(int option);
// Bits per pixel a depth code keeps (1, 4, 8, 15, 16, 24 or 32; the device's own is 32).
int RDSDepthBits(uint8_t depth);
