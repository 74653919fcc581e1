/*
 * Encodes RGB frames to Theora and decodes them back, with the stream's three header packets
 * carried length-prefixed inside key frames. The compressor converts each picture into padded
 * 4:2:0 planes, feeds them to libtheora, and puts its stored headers in front of key-frame
 * packets. The decompressor splits those headers off a key frame, rebuilds its decoder only when
 * they change, and converts the decoded planes back to RGB. It also tracks whether a reference
 * picture is available.
 */
#include "client/media/VfwCodec.h"

#include <theora/theoradec.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cstring>

namespace {

// BT.601 with studio range, Theora's own colour space, in 8-bit fixed point.
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// For 8-bit RGB this maps black to 16 and white to 235: (220 * 255 + 128) >> 8 = 219, plus 16.
inline uint8_t LumaOf(int r, int g, int b) { return static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)); }
// From the sums of four pixels' components.
inline uint8_t CbOf4(int r, int g, int b) { return Clamp255(128 + ((-38 * r - 74 * g + 112 * b + 512) >> 10)); }
// The shift by 10 divides by 256 for the fixed point and by 4 for the four summed pixels; a grey
// sum with r = g = b = 512 gives 128.
inline uint8_t CrOf4(int r, int g, int b) { return Clamp255(128 + ((112 * r - 94 * g - 18 * b + 512) >> 10)); }

void PutLength(std::string& out, size_t n) {
  const uint32_t v = static_cast<uint32_t>(n);
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  out.append(b, 4);
}

// Takes one length-prefixed packet off the front of Bytes; false when Bytes is too short.
bool TakePacket(std::string_view& bytes, std::string_view& packet) {
  if (bytes.size() < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  // Compared against the size less four, which cannot underflow after the check above; 05 00 00 00
  // followed by five bytes yields those five and advances Bytes by nine.
  if (n > bytes.size() - 4) return false;
  packet = bytes.substr(4, n);
  bytes.remove_prefix(4 + static_cast<size_t>(n));
  return true;
}

// Points at Bytes without copying, so Bytes must outlive every use of the packet; the granule
// position is left unknown (-1).
ogg_packet MakePacket(std::string_view bytes, bool first, int64_t number) {
  ogg_packet op{};
  // libtheora reads the packet and never writes it.
  op.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  op.bytes = static_cast<long>(bytes.size());
  op.b_o_s = first ? 1 : 0;
  op.granulepos = -1;
  op.packetno = number;
  return op;
}

// Rounds up to the next multiple of 16: 100 becomes 112, while 240 stays 240.
int RoundUp16(int v) { return (v + 15) & ~15; }

}  // namespace

// ---- compressor ----

std::unique_ptr<TVfwCompressor> TVfwCompressor::StartCompress(const TCompressSettings& settings) {
  if (settings.Width < 1 || settings.Height < 1 || settings.Width > MaxWebcamWidth ||
      settings.Height > MaxWebcamHeight || settings.FramesPerSecond < 1 || settings.KeyFrameInterval < 1 ||
      settings.DataRate < 0 || settings.DataRate > 1024 * 1024)
    return nullptr;
  std::unique_ptr<TVfwCompressor> c(new TVfwCompressor);
  c->settings_ = settings;
  c->frameWidth_ = RoundUp16(settings.Width);
  c->frameHeight_ = RoundUp16(settings.Height);

  th_info info;
  th_info_init(&info);
  info.frame_width = static_cast<ogg_uint32_t>(c->frameWidth_);
  info.frame_height = static_cast<ogg_uint32_t>(c->frameHeight_);
  info.pic_width = static_cast<ogg_uint32_t>(settings.Width);
  info.pic_height = static_cast<ogg_uint32_t>(settings.Height);
  info.pic_x = 0;
  info.pic_y = 0;
  info.colorspace = TH_CS_UNSPECIFIED;
  info.pixel_fmt = TH_PF_420;
  info.fps_numerator = static_cast<ogg_uint32_t>(settings.FramesPerSecond);
  info.fps_denominator = 1;
  info.aspect_numerator = 1;
  info.aspect_denominator = 1;
  // DataRate is in kilobytes per second, so 8192 turns it into bits per second; 0 sets no target.
  info.target_bitrate = settings.DataRate * 8192;
  // Quality 0 to 10000 maps onto libtheora's 0 to 63, so 5000 becomes 31.
  info.quality = std::clamp(settings.Quality, 0, 10000) * 63 / 10000;
  c->enc_ = th_encode_alloc(&info);
  th_info_clear(&info);
  if (!c->enc_) return nullptr;

  c->SetKeyFrameDistance(settings.KeyFrameInterval);

  th_comment comment;
  th_comment_init(&comment);
  ogg_packet op;
  int headers = 0;
  int r;
  // Collects each header packet after its length, in the layout key frames carry and SetUp
  // expects; any count but three fails.
  while ((r = th_encode_flushheader(c->enc_, &comment, &op)) > 0) {
    PutLength(c->headers_, static_cast<size_t>(op.bytes));
    c->headers_.append(reinterpret_cast<const char*>(op.packet), static_cast<size_t>(op.bytes));
    ++headers;
  }
  th_comment_clear(&comment);
  if (r < 0 || headers != 3) return nullptr;
  // One buffer holds all three planes: a full-size Y plane, then quarter-size Cb and Cr planes, so
  // 320 x 240 gives 76800 + 2 * 19200 = 115200 bytes.
  c->planes_.resize(static_cast<size_t>(c->frameWidth_) * c->frameHeight_ * 3 / 2);
  return c;
}

void TVfwCompressor::SetKeyFrameDistance(int frames) {
  ogg_uint32_t distance = static_cast<ogg_uint32_t>(frames);
  th_encode_ctl(enc_, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &distance, sizeof distance);
}

TVfwCompressor::~TVfwCompressor() {
  if (enc_) th_encode_free(enc_);
}

bool TVfwCompressor::CompressFrame(const TVideoFrame& frame, TCompressedFrame& out) {
  if (frame.Width != settings_.Width || frame.Height != settings_.Height || !frame.Valid()) return false;
  const int w = frame.Width;
  const int h = frame.Height;
  const int fw = frameWidth_;
  const int fh = frameHeight_;
  auto* y = reinterpret_cast<unsigned char*>(planes_.data());
  // Cb starts after the fw x fh luma plane and Cr after the fw/2 x fh/2 Cb plane, matching the
  // size reserved in StartCompress.
  unsigned char* cb = y + static_cast<size_t>(fw) * fh;
  unsigned char* cr = cb + static_cast<size_t>(fw / 2) * (fh / 2);

  // The coded frame beyond the picture repeats the picture's last row and column.
  for (int row = 0; row < fh; ++row) {
    const uint8_t* src = frame.Row(std::min(row, h - 1));
    unsigned char* dst = y + static_cast<size_t>(row) * fw;
    for (int x = 0; x < fw; ++x) {
      const uint8_t* p = src + 3 * std::min(x, w - 1);
      dst[x] = LumaOf(p[0], p[1], p[2]);
    }
  }
  // Each chroma sample comes from the summed 2 x 2 block of pixels; past the picture's edge, the
  // clamped indices reuse its last row or column.
  for (int row = 0; row < fh / 2; ++row) {
    const uint8_t* s0 = frame.Row(std::min(2 * row, h - 1));
    const uint8_t* s1 = frame.Row(std::min(2 * row + 1, h - 1));
    unsigned char* dcb = cb + static_cast<size_t>(row) * (fw / 2);
    unsigned char* dcr = cr + static_cast<size_t>(row) * (fw / 2);
    for (int x = 0; x < fw / 2; ++x) {
      const int x0 = 3 * std::min(2 * x, w - 1);
      const int x1 = 3 * std::min(2 * x + 1, w - 1);
      const int r = s0[x0] + s0[x1] + s1[x0] + s1[x1];
      const int g = s0[x0 + 1] + s0[x1 + 1] + s1[x0 + 1] + s1[x1 + 1];
      const int b = s0[x0 + 2] + s0[x1 + 2] + s1[x0 + 2] + s1[x1 + 2];
      dcb[x] = CbOf4(r, g, b);
      dcr[x] = CrOf4(r, g, b);
    }
  }

  th_ycbcr_buffer buf;
  buf[0] = {fw, fh, fw, y};
  buf[1] = {fw / 2, fh / 2, fw / 2, cb};
  buf[2] = {fw / 2, fh / 2, fw / 2, cr};
  // A key frame is forced by a largest key-frame distance of one for this frame alone.
  const bool forceKey = settings_.DirectCompress && (frameCount_ < 3 || frameCount_ % settings_.KeyFrameInterval == 0);
  if (forceKey) SetKeyFrameDistance(1);
  const int in = th_encode_ycbcr_in(enc_, buf);
  if (forceKey) SetKeyFrameDistance(settings_.KeyFrameInterval);
  if (in != 0) return false;

  ogg_packet op;
  if (th_encode_packetout(enc_, 0, &op) <= 0) return false;
  out.KeyFrame = th_packet_iskeyframe(&op) == 1;
  out.Bytes.clear();
  // Only key frames get the headers in front, giving the layout that DecompressFrame splits apart.
  if (out.KeyFrame) out.Bytes = headers_;
  out.Bytes.append(reinterpret_cast<const char*>(op.packet), static_cast<size_t>(op.bytes));
  // One frame in gives one packet out; nothing else may be waiting.
  while (th_encode_packetout(enc_, 0, &op) > 0) {
  }
  ++frameCount_;
  return true;
}

// ---- decompressor ----

std::unique_ptr<TVfwDeCompressor> TVfwDeCompressor::StartDecompress() {
  return std::unique_ptr<TVfwDeCompressor>(new TVfwDeCompressor);
}

TVfwDeCompressor::~TVfwDeCompressor() { Close(); }

// Returns to the state before any key frame, so the next frame decoded must again be a key frame.
void TVfwDeCompressor::Close() {
  if (dec_) th_decode_free(dec_);
  dec_ = nullptr;
  headers_.clear();
  width_ = height_ = 0;
  haveReference_ = false;
}

bool TVfwDeCompressor::SetUp(std::string_view headers) {
  Close();
  th_info info;
  th_comment comment;
  th_setup_info* setup = nullptr;
  th_info_init(&info);
  th_comment_init(&comment);
  std::string_view rest = headers;
  bool ok = true;
  // The first packet is marked as the stream's start and the packets are numbered 0 to 2; each
  // must be accepted as a header before setup goes on.
  for (int i = 0; i < 3 && ok; ++i) {
    std::string_view packet;
    ok = TakePacket(rest, packet);
    if (ok) {
      ogg_packet op = MakePacket(packet, i == 0, i);
      ok = th_decode_headerin(&info, &comment, &setup, &op) > 0;
    }
  }
  // The size is checked before the decoder allocates its planes.
  ok = ok && setup && info.pic_width >= 1 && info.pic_height >= 1 && info.pic_width <= MaxWebcamWidth &&
       info.pic_height <= MaxWebcamHeight && info.frame_width <= static_cast<ogg_uint32_t>(RoundUp16(MaxWebcamWidth)) &&
       info.frame_height <= static_cast<ogg_uint32_t>(RoundUp16(MaxWebcamHeight)) &&
       info.pic_x + info.pic_width <= info.frame_width && info.pic_y + info.pic_height <= info.frame_height &&
       (info.pixel_fmt == TH_PF_420 || info.pixel_fmt == TH_PF_422 || info.pixel_fmt == TH_PF_444);
  if (ok) dec_ = th_decode_alloc(&info, setup);
  if (dec_) {
    headers_.assign(headers);
    width_ = static_cast<int>(info.pic_width);
    height_ = static_cast<int>(info.pic_height);
    picX_ = static_cast<int>(info.pic_x);
    picY_ = static_cast<int>(info.pic_y);
    pixelFormat_ = info.pixel_fmt;
    packetNo_ = 3;
  }
  th_setup_free(setup);
  th_comment_clear(&comment);
  th_info_clear(&info);
  return dec_ != nullptr;
}

bool TVfwDeCompressor::DecompressFrame(std::string_view bytes, bool keyFrame, TVideoFrame& frame) {
  std::string_view picture = bytes;
  if (keyFrame) {
    std::string_view rest = bytes;
    std::string_view packet;
    // All three prefixed packets must fit; otherwise the frame is refused and later frames wait
    // for a key frame.
    for (int i = 0; i < 3; ++i)
      if (!TakePacket(rest, packet)) {
        haveReference_ = false;
        return false;
      }
    // The header bytes are everything before the picture packet, compared as a whole with the ones
    // the decoder was set up from.
    const std::string_view headers = bytes.substr(0, bytes.size() - rest.size());
    if ((!dec_ || headers != headers_) && !SetUp(headers)) return false;
    picture = rest;
  }
  if (!dec_) return false;
  ogg_packet op = MakePacket(picture, false, packetNo_++);
  const int kind = th_packet_iskeyframe(&op);
  // A key frame must bring a picture that stands alone; other frames need one before them.
  if ((keyFrame && kind != 1) || (kind != 1 && !haveReference_)) {
    haveReference_ = false;
    return false;
  }
  const int r = th_decode_packetin(dec_, &op, nullptr);
  // TH_DUPFRAME, as for an empty picture packet, keeps the previous picture and still counts as
  // success.
  if (r != 0 && r != TH_DUPFRAME) {
    haveReference_ = false;
    return false;
  }
  haveReference_ = true;

  th_ycbcr_buffer buf;
  if (th_decode_ycbcr_out(dec_, buf) != 0) return false;
  // The chroma subsampling comes from the pixel format: 4:2:0 halves both directions, 4:2:2 only
  // the horizontal, and 4:4:4 neither.
  const int xdec = (pixelFormat_ & 1) ? 0 : 1;
  const int ydec = (pixelFormat_ & 2) ? 0 : 1;
  // Frame is replaced only when its size differs from the stream's or it is not valid, so a frame
  // of the right size is reused.
  if (frame.Width != width_ || frame.Height != height_ || !frame.Valid()) frame = TVideoFrame(width_, height_);
  for (int row = 0; row < height_; ++row) {
    const int ly = picY_ + row;
    const unsigned char* ys = buf[0].data + static_cast<ptrdiff_t>(ly) * buf[0].stride;
    const unsigned char* cbs = buf[1].data + static_cast<ptrdiff_t>(ly >> ydec) * buf[1].stride;
    const unsigned char* crs = buf[2].data + static_cast<ptrdiff_t>(ly >> ydec) * buf[2].stride;
    uint8_t* dst = frame.Row(row);
    for (int x = 0; x < width_; ++x) {
      const int lx = picX_ + x;
      // BT.601 studio range back to RGB in 8-bit fixed point: Y 235 with Cb = Cr = 128 gives (298
      // * 219 + 128) >> 8 = 255 in each channel.
      const int c = 298 * (ys[lx] - 16) + 128;
      const int d = cbs[lx >> xdec] - 128;
      const int e = crs[lx >> xdec] - 128;
      dst[3 * x] = Clamp255((c + 409 * e) >> 8);
      dst[3 * x + 1] = Clamp255((c - 100 * d - 208 * e) >> 8);
      dst[3 * x + 2] = Clamp255((c + 516 * d) >> 8);
    }
  }
  ++frameCount_;
  return true;
}
