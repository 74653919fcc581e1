/*
 * Encodes and decodes the remote-desktop stream and keeps the sharer's queue of changed screen
 * rectangles. Producers add rectangles, the capture thread takes merged regions and requeues
 * failed ones; every list operation runs under one mutex and funnels through AddLocked, which
 * clamps to the current screen size. TRDSCommandReader and TRDSPacketReader rebuild whole commands
 * and packets from arbitrary chunks, holding partial input until the rest arrives. TRDSSharerState
 * turns each command into the refresh and screen-size work the capture thread must do.
 */
#include "client/core/uRDSProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

// Appends the two's-complement bits lowest byte first: 0x01020304 gives 04 03 02 01, and -1 gives
// four 0xff bytes.
void PutLE32(std::string& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 24) & 0xff));
}

// Bytes are read as unsigned so a byte like 0x80 is not sign-extended before shifting; four 0xff
// bytes give -1. Callers must have checked that four bytes are available at p.
int32_t GetLE32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int32_t>(uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                              (uint32_t{b[3]} << 24));
}

// Computed in 64 bits so the area sums in TakeChangedRegion cannot overflow.
int64_t Area(const TChangedRect& r) { return int64_t{r.Width()} * r.Height(); }

// Drops what has been read once it is most of the buffer, so that a long session does not
// keep every byte it ever received.
void Compact(std::string& buf, size_t& pos) {
  // A fully read buffer is emptied for free; otherwise bytes are erased only once more than 4096
  // have been read and they are over half the buffer, so the copy is rare: pos 5000 of 8000
  // erases, pos 5000 of 12000 waits.
  if (pos == buf.size()) {
    buf.clear();
    pos = 0;
  } else if (pos > 4096 && pos * 2 > buf.size()) {
    buf.erase(0, pos);
    pos = 0;
  }
}

}  // namespace

// ---- TChangedRectList ----

TChangedRectList::TChangedRectList(int32_t screenWidth, int32_t screenHeight)
    : width_(std::max(screenWidth, 0)), height_(std::max(screenHeight, 0)) {}

void TChangedRectList::SetScreenSize(int32_t screenWidth, int32_t screenHeight) {
  std::lock_guard lock(mu_);
  width_ = std::max(screenWidth, 0);
  height_ = std::max(screenHeight, 0);
  // What is queued is clipped to the new screen: a region past its edge could never be
  // captured, and every later change inside it would be merged into it and lost.
  std::deque<TChangedRect> queued;
  // Re-adding through AddLocked clips each rectangle to the new size and drops any now wholly off
  // screen or inside an earlier re-added one.
  queued.swap(rects_);
  for (const TChangedRect& r : queued) AddLocked(r.Left, r.Top, r.Right, r.Bottom);
}

void TChangedRectList::ClearChangedRects() {
  std::lock_guard lock(mu_);
  rects_.clear();
}

bool TChangedRectList::AddChangedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  std::lock_guard lock(mu_);
  return AddLocked(left, top, right, bottom);
}

bool TChangedRectList::AddLocked(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  // Example on a 100x50 screen: (-10, 20, 130, 40) is clamped to (0, 20, 100, 40). A rectangle
  // still empty or inverted after clamping lay off the screen or had no area.
  if (left > width_ || top > height_ || right <= 0 || bottom <= 0 || left >= right || top >= bottom) return false;
  // Newest first, since a recent rectangle is the likeliest to cover the new one. Only full
  // containment drops it; overlapping rectangles are both kept, and a larger new one does not
  // remove smaller queued ones.
  for (auto it = rects_.rbegin(); it != rects_.rend(); ++it)
    if (it->Left <= left && it->Top <= top && it->Right >= right && it->Bottom >= bottom) return false;
  rects_.push_back({left, top, right, bottom});
  return true;
}

bool TChangedRectList::TakeChangedRegion(TChangedRect& region) {
  std::lock_guard lock(mu_);
  if (rects_.empty()) return false;
  if (rects_.size() == 1) {
    region = rects_.front();
    rects_.pop_front();
    return true;
  }
  // The box starts inverted, so the first rectangle sets it; all queued rectangles lie on the
  // screen, so the box does too.
  TChangedRect box{width_, height_, 0, 0};
  int64_t sum = 0;
  for (const auto& r : rects_) {
    box.Left = std::min(box.Left, r.Left);
    box.Top = std::min(box.Top, r.Top);
    box.Right = std::max(box.Right, r.Right);
    box.Bottom = std::max(box.Bottom, r.Bottom);
    sum += Area(r);
  }
  // Overlapping 10x10 rectangles at (0,0) and (5,0): sum 200, box 15x10 = 150, so they merge.
  // Rectangles at (0,0) and (90,40) on a 100x50 screen: box 5000 is not below 200, so the oldest
  // goes alone and the other waits.
  if (Area(box) < sum) {
    region = box;
    rects_.clear();
  } else if (int64_t{width_} * height_ >= sum) {
    region = rects_.front();
    rects_.pop_front();
  } else {
    // The queued areas sum to more than the screen, so one full-screen capture costs less than
    // sending them.
    region = {0, 0, width_, height_};
    rects_.clear();
  }
  return true;
}

void TChangedRectList::RequeueRegion(const TChangedRect& region) {
  // It joins at the back and passes the same clamping and containment check, so a region inside
  // one already queued is not added twice.
  AddChangedRect(region.Left, region.Top, region.Right, region.Bottom);
}

void TChangedRectList::FullScreenRefresh() {
  std::lock_guard lock(mu_);
  rects_.clear();
  // On a 0x0 screen AddLocked rejects this, leaving the list empty.
  AddLocked(0, 0, width_, height_);
}

size_t TChangedRectList::Count() const {
  std::lock_guard lock(mu_);
  return rects_.size();
}

// ---- Commands ----

std::string RDSStartCommand(uint8_t quality, uint8_t depth) {
  return {static_cast<char>(rdsCmdStart), static_cast<char>(quality), static_cast<char>(depth)};
}
std::string RDSRefreshCommand() { return {static_cast<char>(rdsCmdRefresh)}; }
std::string RDSQualityCommand(uint8_t quality) {
  return {static_cast<char>(rdsCmdQuality), static_cast<char>(quality)};
}
std::string RDSDepthCommand(uint8_t depth) { return {static_cast<char>(rdsCmdDepth), static_cast<char>(depth)}; }

// A quality byte of 0 becomes 1; values above 100 become 100.
uint8_t ClampRDSQuality(int quality) { return static_cast<uint8_t>(std::clamp(quality, 1, 100)); }
uint8_t ClampRDSDepth(int depth) { return static_cast<uint8_t>(std::clamp(depth, 0, int{rdsDepth32Bit})); }

// Must match what Next reads for each kind; an unknown kind has no body, so it takes one byte.
size_t RDSCommandBodySize(uint8_t kind) {
  switch (kind) {
    case rdsCmdStart: return 2;
    case rdsCmdQuality:
    case rdsCmdDepth: return 1;
    default: return 0;
  }
}

void TRDSCommandReader::Feed(const void* data, size_t size) {
  Compact(buf_, pos_);
  buf_.append(static_cast<const char*>(data), size);
}

std::optional<TRDSCommand> TRDSCommandReader::Next() {
  // Nothing is consumed until a whole command is buffered; a later Feed completes it.
  if (pos_ >= buf_.size()) return std::nullopt;
  const auto kind = static_cast<uint8_t>(buf_[pos_]);
  const size_t body = RDSCommandBodySize(kind);
  // A start byte with one body byte buffered gives 2 < 3 and waits.
  if (buf_.size() - pos_ < 1 + body) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(buf_.data() + pos_ + 1);
  TRDSCommand cmd;
  cmd.Kind = kind;
  if (kind == rdsCmdStart) {
    cmd.Quality = ClampRDSQuality(b[0]);
    cmd.Depth = ClampRDSDepth(b[1]);
  } else if (kind == rdsCmdQuality) {
    cmd.Quality = ClampRDSQuality(b[0]);
  } else if (kind == rdsCmdDepth) {
    cmd.Depth = ClampRDSDepth(b[0]);
  }
  pos_ += 1 + body;
  return cmd;
}

// ---- Packets ----

std::string RDSScreenSizePacket(int32_t width, int32_t height) {
  std::string out(1, static_cast<char>(rdsPktScreenSize));
  PutLE32(out, width);
  PutLE32(out, height);
  return out;
}

std::string RDSCursorPacket(int32_t x, int32_t y) {
  std::string out(1, static_cast<char>(rdsPktCursor));
  PutLE32(out, x);
  PutLE32(out, y);
  return out;
}

std::string RDSTileHeader(int32_t left, int32_t top, int32_t jpegSize) {
  std::string out(1, static_cast<char>(rdsPktTile));
  PutLE32(out, left);
  PutLE32(out, top);
  PutLE32(out, jpegSize);
  return out;
}

size_t RDSPacketHeaderSize(uint8_t kind) {
  switch (kind) {
    case rdsPktScreenSize:
    case rdsPktCursor: return 8;
    case rdsPktTile: return 12;
    default: return 0;
  }
}

bool ValidRDSScreenSize(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= MaxRDSScreenSide && height <= MaxRDSScreenSide &&
         int64_t{width} * height <= MaxRDSScreenPixels;
}

void TRDSPacketReader::Feed(const void* data, size_t size) {
  // After a failure incoming bytes are dropped, since the session must end.
  if (Failed()) return;
  Compact(buf_, pos_);
  buf_.append(static_cast<const char*>(data), size);
}

std::optional<TRDSPacket> TRDSPacketReader::Next() {
  if (Failed() || pos_ >= buf_.size()) return std::nullopt;
  const size_t avail = buf_.size() - pos_;
  const auto kind = static_cast<uint8_t>(buf_[pos_]);
  const size_t header = RDSPacketHeaderSize(kind);
  if (avail < 1 + header) return std::nullopt;
  const char* h = buf_.data() + pos_ + 1;
  TRDSPacket pkt;
  pkt.Kind = kind;
  // Unknown kinds are skipped as one byte each.
  if (header == 0) {
    pos_ += 1;
    return pkt;
  }
  pkt.A = GetLE32(h);
  pkt.B = GetLE32(h + 4);
  // The failing packet stays unread and error_ stays set, so every later Next returns nothing.
  if (kind == rdsPktScreenSize && !ValidRDSScreenSize(pkt.A, pkt.B)) {
    error_ = "screen size out of bounds";
    return std::nullopt;
  }
  if (kind == rdsPktTile) {
    const int32_t size = GetLE32(h + 8);
    // Checked before waiting for the JPEG, so a huge claimed size fails at once instead of being
    // buffered.
    if (size < 0 || size > MaxRDSTileBytes) {
      error_ = "tile size out of bounds";
      return std::nullopt;
    }
    // Cannot underflow, since avail >= 1 + header was checked. A tile claiming 1000 bytes with 500
    // arrived waits.
    if (avail - 1 - header < static_cast<size_t>(size)) return std::nullopt;
    pkt.Jpeg.assign(h + header, static_cast<size_t>(size));
    pos_ += static_cast<size_t>(size);
  }
  // A tile consumes 13 bytes plus its JPEG.
  pos_ += 1 + header;
  return pkt;
}

std::optional<TChangedRect> ClipRDSTile(int32_t screenWidth, int32_t screenHeight, int32_t left, int32_t top,
                                        int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || screenWidth <= 0 || screenHeight <= 0) return std::nullopt;
  const int64_t l = std::max<int64_t>(left, 0);
  const int64_t t = std::max<int64_t>(top, 0);
  // Sums taken in 64 bits so left + width cannot overflow. On a 100x50 screen a 20x20 tile at (90,
  // -5) clips to (90, 0, 100, 15).
  const int64_t r = std::min<int64_t>(int64_t{left} + width, screenWidth);
  const int64_t b = std::min<int64_t>(int64_t{top} + height, screenHeight);
  if (l >= r || t >= b) return std::nullopt;
  return TChangedRect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r),
                      static_cast<int32_t>(b)};
}

// ---- TRDSSharerState ----

TRDSCommandEffect TRDSSharerState::Apply(const TRDSCommand& command) {
  TRDSCommandEffect effect;
  switch (command.Kind) {
    case rdsCmdStart:
      Quality = command.Quality;
      Depth = command.Depth;
      Started = true;
      // Only start also sends the screen size; every known command asks for a full refresh, and
      // unknown kinds return no effect.
      effect.FullRefresh = effect.SendScreenSize = true;
      break;
    case rdsCmdRefresh: effect.FullRefresh = true; break;
    case rdsCmdQuality:
      Quality = command.Quality;
      effect.FullRefresh = true;
      break;
    case rdsCmdDepth:
      Depth = command.Depth;
      effect.FullRefresh = true;
      break;
    default: break;
  }
  return effect;
}

std::optional<std::string> TRDSSharerState::CursorPacket(int32_t x, int32_t y) {
  // The last position changes only when a packet is produced, so a suppressed call does not hide a
  // later move.
  if (!Started || (x == lastX_ && y == lastY_)) return std::nullopt;
  lastX_ = x;
  lastY_ = y;
  return RDSCursorPacket(x, y);
}

// ---- Options and codes ----

uint8_t RDSDepthCodeFromOption(std::string_view option) {
  if (option == "4bit") return rdsDepth4Bit;
  if (option == "8bit") return rdsDepth8Bit;
  if (option == "16bit") return rdsDepth16Bit;
  // Any other option text yields the 24-bit code.
  return rdsDepth24Bit;
}

uint8_t RDSQualityFromOption(int option) {
  return option >= 1 && option <= 100 ? static_cast<uint8_t>(option) : rdsDefaultQuality;
}

int RDSDepthBits(uint8_t depth) {
  switch (depth) {
    case rdsDepth1Bit: return 1;
    case rdsDepth4Bit: return 4;
    case rdsDepth8Bit: return 8;
    case rdsDepth15Bit: return 15;
    case rdsDepth16Bit: return 16;
    case rdsDepth24Bit: return 24;
    // The device code, the 32-bit code and unknown codes all count as 32 bits.
    default: return 32;
  }
}
