// Receive buffer that cuts a byte stream into delimited frames.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Holds received bytes that have not been taken yet. Frames end with a delimiter byte (NUL for
// wire messages, LF for lines); bytes after a frame's end stay for the next one. Each byte is
// scanned once however the stream is split.
class FrameBuffer {
 public:
  enum class Result { Frame, NeedMore, TooLarge };

  void Append(const char* data, size_t n);

  // Takes the next frame ended by Delim into Frame, without the delimiter. A frame longer than
  // Cap bytes is TooLarge, also while its end has not arrived yet; NeedMore until then.
  // After TooLarge nothing is taken and the buffer should be dropped with its connection.
  Result Take(char delim, size_t cap, std::string& frame);

  // How many more bytes may be received for the frame under way without passing Cap (its
  // delimiter included); 0 when it is already too large.
  size_t Room(size_t cap) const;

  // Whether a whole frame ended by Delim is buffered.
  bool Holds(char delim) const;

  // Raw bytes from the front, at most N; returns how many.
  size_t TakeBytes(char* out, size_t n);

  size_t Size() const { return buf_.size() - head_; }
  bool Empty() const { return Size() == 0; }
  void Clear();

 private:
  void Consume(size_t n);

  std::string buf_;
  size_t head_ = 0;     // start of the unread bytes in buf_
  size_t scanned_ = 0;  // unread bytes already known to hold no scanDelim_
  char scanDelim_ = 0;
};

}  // namespace platform
