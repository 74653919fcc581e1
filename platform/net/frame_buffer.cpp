/*
 * Unread bytes sit in buf_ from head_ on; Take finds the delimiter with memchr, remembering in
 * scanned_ how many unread bytes are known to lack it, so a frame arriving in pieces is scanned
 * only once, and Consume moves head_ past taken bytes and resets that mark.
 */
#include "platform/net/frame_buffer.h"

#include <cstring>

namespace platform {

namespace {
// A buffer that held one large message gives its memory back once it is empty, so that
// thousands of idle connections do not each keep their largest message's worth.
constexpr size_t kKeepCapacity = 64 * 1024;
}  // namespace

void FrameBuffer::Append(const char* data, size_t n) {
  if (n == 0) return;
  // Compacts only once the taken front is at least half the buffer, so each erase moves no more
  // bytes than were taken.
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(0, head_);
    head_ = 0;
  }
  buf_.append(data, n);
}

void FrameBuffer::Clear() {
  std::string().swap(buf_);
  head_ = 0;
  scanned_ = 0;
}

void FrameBuffer::Consume(size_t n) {
  head_ += n;
  scanned_ = 0;
  if (head_ == buf_.size()) {
    if (buf_.capacity() > kKeepCapacity)
      std::string().swap(buf_);
    else
      buf_.clear();
    head_ = 0;
  }
}

FrameBuffer::Result FrameBuffer::Take(char delim, size_t cap, std::string& frame) {
  if (delim != scanDelim_) {
    scanDelim_ = delim;
    scanned_ = 0;
  }
  const size_t size = Size();
  const char* base = buf_.data() + head_;
  const void* hit = scanned_ < size ? std::memchr(base + scanned_, delim, size - scanned_) : nullptr;
  if (hit == nullptr) {
    // The next call scans only bytes appended after this one.
    scanned_ = size;
    return size > cap ? Result::TooLarge : Result::NeedMore;
  }
  const size_t len = static_cast<const char*>(hit) - base;
  if (len > cap) return Result::TooLarge;
  frame.assign(base, len);
  Consume(len + 1);
  return Result::Frame;
}

bool FrameBuffer::Holds(char delim) const {
  const size_t size = Size();
  const size_t from = delim == scanDelim_ ? scanned_ : 0;  // bytes known to hold none
  return from < size && std::memchr(buf_.data() + head_ + from, delim, size - from) != nullptr;
}

size_t FrameBuffer::Room(size_t cap) const {
  const size_t size = Size();
  if (size > cap) return 0;
  const size_t room = cap - size;
  // The extra byte is for the delimiter: cap 10, size 4 gives 7; the check keeps cap = SIZE_MAX
  // with size 0 from wrapping to 0.
  return room == static_cast<size_t>(-1) ? room : room + 1;
}

size_t FrameBuffer::TakeBytes(char* out, size_t n) {
  const size_t take = n < Size() ? n : Size();
  if (take == 0) return 0;
  std::memcpy(out, buf_.data() + head_, take);
  Consume(take);
  return take;
}

}  // namespace platform
