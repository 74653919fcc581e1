// The voice-chat stream after the peer handshake, the same in both directions: packets of
// [L: 32-bit signed big-endian][L bytes of GSM 6.10 WAV49 data].
//
// We send whole 65-byte blocks only, two and three blocks by turns (130 and 195 bytes, a tenth
// of a second on average), so a packet never ends inside a block. Peers that send packets of
// any size are still heard: the reader joins the bytes across packets and hands on whole blocks
// only. A length below 0 or above one second of audio ends the call, so nothing the peer sends
// makes the reader hold more than one packet.
//
// Nothing the peer sends may cost more than playing it does: the receiving side hands on at
// most real time and a short burst (TVoiceBudget) and drops the rest before it is decoded or
// handed to the window, however fast the peer sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One GSM block of the voice wave format, and one second of them.
inline constexpr size_t VoiceBlockSize = 65;
inline constexpr size_t VoiceBytesPerSecond = 1625;
inline constexpr size_t VoicePacketHeaderSize = 4;
// The longest packet a peer may send: one second.
inline constexpr size_t MaxVoicePacketLength = VoiceBytesPerSecond;

// The packet of Data (header and bytes, written as one unit). Throws std::invalid_argument
// when Data is longer than MaxVoicePacketLength.
std::string EncodeVoicePacket(std::string_view data);
// The length a packet header announces; none when it is negative or above
// MaxVoicePacketLength (the call must end).
std::optional<size_t> VoicePacketLength(const unsigned char* header);

// The sending side: the encoder's output in, packets of two and three whole blocks by turns
// out. Bytes that do not yet fill the next packet wait for the next call.
class TVoicePacketizer {
 public:
  // Appends to Packets every packet the waiting bytes and Data complete.
  void Push(std::string_view data, std::vector<std::string>& packets);
  // Bytes waiting for the next packet.
  size_t Pending() const { return pending_.size(); }
  // Blocks the next packet carries: 2 or 3.
  size_t NextBlocks() const { return sent_ % 2 == 0 ? 2 : 3; }

 private:
  std::string pending_;
  uint64_t sent_ = 0;
};

// The receiving side: bytes from the connection in, in pieces of any size, whole GSM blocks
// out. Holds at most one packet header, the part of a block not yet complete, nothing more.
class TVoiceStreamReader {
 public:
  // Appends to Blocks the whole blocks that Data completes. False once the peer has sent a
  // length out of bounds: the call must end, and every later call returns false too.
  bool Feed(std::string_view data, std::string& blocks);
  bool Failed() const { return failed_; }
  // Packets read whole, blocks handed on.
  uint64_t Packets() const { return packets_; }
  uint64_t Blocks() const { return blocks_; }
  // Bytes held between calls: a partial header and a partial block.
  size_t Buffered() const { return headerCount_ + partialCount_; }

 private:
  unsigned char header_[VoicePacketHeaderSize] = {};
  size_t headerCount_ = 0;
  size_t payloadLeft_ = 0;  // bytes of the current packet still to come
  unsigned char partial_[VoiceBlockSize] = {};
  size_t partialCount_ = 0;
  uint64_t packets_ = 0;
  uint64_t blocks_ = 0;
  bool failed_ = false;
};

// The receiving side's budget: how much of what the peer sends goes on to be decoded and
// played. Sound comes at real time, in packets of a tenth of a second; a burst of up to
// BurstBlocks (what our sender may have queued behind a stall) goes on whole. Beyond that,
// blocks go on only as fast as real time (with a tenth to spare for a sound card whose clock
// runs fast), and only while fewer than BurstBlocks wait for the window; the rest is dropped,
// the oldest first, so what is played stays the newest sound.
class TVoiceBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t BurstBlocks = 2 * VoiceBytesPerSecond / VoiceBlockSize;  // two seconds

  explicit TVoiceBudget(Clock::time_point now) : last_(now) {}
  // Of Count whole blocks read at Now, how many (the newest) go on, with Waiting blocks handed
  // on before and not yet taken by the window.
  size_t Admit(size_t count, Clock::time_point now, size_t waiting);
  uint64_t Dropped() const { return dropped_; }

 private:
  double credit_ = static_cast<double>(BurstBlocks);  // blocks that may go on now
  Clock::time_point last_;
  uint64_t dropped_ = 0;
};
