#include "client/media/uJpegTile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

// A progressive picture may hold any number of scans, each a pass over the whole picture;
// our tiles have one, a sound progressive picture a dozen.
constexpr int kMaxScans = 100;

[[noreturn]] void ThrowError(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  throw TJpegError(text);
}

// Counts warnings (damaged data) without printing them.
void KeepMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}

void LimitScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) throw TJpegError("too many scans");
  }
}

// Writes the picture into a string of ours, so that nothing the library allocated outlives
// an error thrown halfway.
struct StringDestination {
  jpeg_destination_mgr mgr{};
  std::string out;
  size_t used = 0;
  static constexpr size_t kChunk = 64 * 1024;

  static StringDestination* Of(j_compress_ptr c) { return static_cast<StringDestination*>(c->client_data); }
  static void Init(j_compress_ptr c) {
    auto* d = Of(c);
    d->out.resize(kChunk);
    d->used = 0;
    d->mgr.next_output_byte = reinterpret_cast<JOCTET*>(d->out.data());
    d->mgr.free_in_buffer = d->out.size();
  }
  static boolean Grow(j_compress_ptr c) {
    // Called when the whole buffer is full.
    auto* d = Of(c);
    d->used = d->out.size();
    d->out.resize(d->out.size() * 2);
    d->mgr.next_output_byte = reinterpret_cast<JOCTET*>(d->out.data() + d->used);
    d->mgr.free_in_buffer = d->out.size() - d->used;
    return TRUE;
  }
  static void Term(j_compress_ptr c) {
    auto* d = Of(c);
    d->out.resize(d->out.size() - d->mgr.free_in_buffer);
  }
  StringDestination() {
    mgr.init_destination = Init;
    mgr.empty_output_buffer = Grow;
    mgr.term_destination = Term;
  }
};

struct Compressor {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  StringDestination dest;
  Compressor() {
    c.err = jpeg_std_error(&err);
    err.error_exit = ThrowError;
    err.emit_message = KeepMessage;
    jpeg_create_compress(&c);
    c.dest = &dest.mgr;
    c.client_data = &dest;
  }
  ~Compressor() { jpeg_destroy_compress(&c); }
};

struct Decompressor {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  Decompressor() {
    d.err = jpeg_std_error(&err);
    err.error_exit = ThrowError;
    err.emit_message = KeepMessage;
    progress.progress_monitor = LimitScans;
    jpeg_create_decompress(&d);
    d.progress = &progress;
  }
  ~Decompressor() { jpeg_destroy_decompress(&d); }
};

}  // namespace

std::string EncodeJpegTile(const TScreenImage& image, int left, int top, int width, int height, int quality) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0 || left > image.Width - width ||
      top > image.Height - height)
    throw std::invalid_argument("tile outside the image");
  Compressor z;
  z.c.image_width = static_cast<JDIMENSION>(width);
  z.c.image_height = static_cast<JDIMENSION>(height);
  // 0xffRRGGBB in a little-endian word is B, G, R, X in memory.
  z.c.input_components = 4;
  z.c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&z.c);
  jpeg_set_quality(&z.c, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&z.c, TRUE);
  while (z.c.next_scanline < z.c.image_height) {
    const uint32_t* row = image.Row(top + static_cast<int>(z.c.next_scanline)) + left;
    JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(row))};
    jpeg_write_scanlines(&z.c, rows, 1);
  }
  jpeg_finish_compress(&z.c);
  return std::move(z.dest.out);
}

bool DecodeJpegTile(std::string_view jpeg, int maxWidth, int maxHeight, TScreenImage& into) {
  if (jpeg.empty()) return false;
  try {
    Decompressor z;
    jpeg_mem_src(&z.d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&z.d, TRUE) != JPEG_HEADER_OK) return false;
    if (z.d.image_width == 0 || z.d.image_height == 0 || z.d.image_width > static_cast<JDIMENSION>(std::max(maxWidth, 0)) ||
        z.d.image_height > static_cast<JDIMENSION>(std::max(maxHeight, 0)))
      return false;
    z.d.out_color_space = JCS_EXT_BGRA;  // straight into 0xffRRGGBB words; alpha comes out as 0xff
    jpeg_start_decompress(&z.d);
    into.Reshape(static_cast<int>(z.d.output_width), static_cast<int>(z.d.output_height));
    // Every pixel is written below, so the reused storage is neither cleared nor filled first.
    constexpr JDIMENSION kRowsPerCall = 16;
    JSAMPROW rows[kRowsPerCall];
    while (z.d.output_scanline < z.d.output_height) {
      const JDIMENSION first = z.d.output_scanline;
      const JDIMENSION count = std::min(kRowsPerCall, z.d.output_height - first);
      for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = reinterpret_cast<JSAMPROW>(into.Row(static_cast<int>(first + i)));
      jpeg_read_scanlines(&z.d, rows, count);
    }
    jpeg_finish_decompress(&z.d);
    // A truncated or damaged picture decodes with warnings into grey: not a tile to draw.
    return z.err.num_warnings == 0;
  } catch (const TJpegError&) {
    return false;
  }
}

std::optional<TScreenImage> DecodeJpegTile(std::string_view jpeg, int maxWidth, int maxHeight) {
  TScreenImage image;
  if (!DecodeJpegTile(jpeg, maxWidth, maxHeight, image)) return std::nullopt;
  return image;
}
