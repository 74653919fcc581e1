/*
 * Frames outgoing voice into length-prefixed packets and reassembles incoming ones.
 * TVoicePacketizer cuts encoder output into alternating two- and three-block packets through
 * EncodeVoicePacket. TVoiceStreamReader parses headers with VoicePacketLength and carries a
 * partial header and a partial block between Feed calls. TVoiceBudget decides how many received
 * blocks go on, using a credit that refills with elapsed time.
 */
#include "client/core/uVoiceStream.h"

#include <algorithm>
#include <stdexcept>

std::string EncodeVoicePacket(std::string_view data) {
  if (data.size() > MaxVoicePacketLength) throw std::invalid_argument("voice packet longer than one second");
  const auto n = static_cast<uint32_t>(data.size());
  std::string packet;
  packet.reserve(VoicePacketHeaderSize + data.size());
  packet += static_cast<char>(n >> 24);
  packet += static_cast<char>((n >> 16) & 0xFF);
  packet += static_cast<char>((n >> 8) & 0xFF);
  packet += static_cast<char>(n & 0xFF);
  packet += data;
  return packet;
}

std::optional<size_t> VoicePacketLength(const unsigned char* header) {
  // Read as signed, so a header with the top bit set comes out negative and is refused.
  const auto n = static_cast<int32_t>((uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                                      (uint32_t{header[2]} << 8) | uint32_t{header[3]});
  if (n < 0 || static_cast<size_t>(n) > MaxVoicePacketLength) return std::nullopt;
  return static_cast<size_t>(n);
}

void TVoicePacketizer::Push(std::string_view data, std::vector<std::string>& packets) {
  pending_ += data;
  size_t at = 0;
  // NextBlocks is read again after each packet because sent_ changes it. For example, 300 bytes
  // make one 130-byte packet, and the remaining 170 bytes wait for the 195 the next packet needs.
  while (pending_.size() - at >= NextBlocks() * VoiceBlockSize) {
    const size_t n = NextBlocks() * VoiceBlockSize;
    packets.push_back(EncodeVoicePacket(std::string_view(pending_).substr(at, n)));
    at += n;
    ++sent_;
  }
  pending_.erase(0, at);
}

bool TVoiceStreamReader::Feed(std::string_view data, std::string& blocks) {
  if (failed_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* end = p + data.size();
  while (p < end) {
    if (payloadLeft_ == 0) {
      // A header may arrive split across calls; headerCount_ keeps its place until all four bytes
      // are in.
      const size_t take = std::min<size_t>(VoicePacketHeaderSize - headerCount_, static_cast<size_t>(end - p));
      std::copy_n(p, take, header_ + headerCount_);
      headerCount_ += take;
      p += take;
      if (headerCount_ < VoicePacketHeaderSize) break;
      headerCount_ = 0;
      const auto length = VoicePacketLength(header_);
      if (!length) {
        failed_ = true;
        return false;
      }
      payloadLeft_ = *length;
      if (payloadLeft_ == 0) ++packets_;  // an empty packet plays nothing; the call goes on
      continue;
    }
    // Payload bytes: complete the partial block first, then hand whole blocks straight on.
    size_t take = std::min(payloadLeft_, static_cast<size_t>(end - p));
    payloadLeft_ -= take;
    if (payloadLeft_ == 0) ++packets_;
    if (partialCount_ > 0) {
      const size_t fill = std::min(VoiceBlockSize - partialCount_, take);
      std::copy_n(p, fill, partial_ + partialCount_);
      partialCount_ += fill;
      p += fill;
      take -= fill;
      if (partialCount_ < VoiceBlockSize) continue;
      blocks.append(reinterpret_cast<const char*>(partial_), VoiceBlockSize);
      ++blocks_;
      partialCount_ = 0;
    }
    const size_t whole = take / VoiceBlockSize * VoiceBlockSize;
    blocks.append(reinterpret_cast<const char*>(p), whole);
    blocks_ += whole / VoiceBlockSize;
    p += whole;
    take -= whole;
    // The remainder, under one block, starts a new partial block. The next payload bytes complete
    // it, whether they come later in this packet or from the next one.
    std::copy_n(p, take, partial_);
    partialCount_ = take;
    p += take;
  }
  return true;
}

size_t TVoiceBudget::Admit(size_t count, Clock::time_point now, size_t waiting) {
  // Real time is 25 blocks a second; a tenth more covers a sender whose clock runs fast.
  constexpr double blocksPerSecond = 1.1 * VoiceBytesPerSecond / VoiceBlockSize;
  // Credit refills at 1.1 × 1625 / 65 = 27.5 blocks a second and is capped at BurstBlocks (50). A
  // clock that has not advanced adds nothing.
  if (now > last_) {
    credit_ = std::min(static_cast<double>(BurstBlocks),
                       credit_ + std::chrono::duration<double>(now - last_).count() * blocksPerSecond);
    last_ = now;
  }
  const size_t room = waiting < BurstBlocks ? BurstBlocks - waiting : 0;
  // Example: 0.2 s after credit reached zero, the credit is 5.5. With Count 3 and Waiting 10 (room
  // 40), take is 3 and 2.5 credit remains. The cast floors any fractional credit.
  const size_t take = std::min({count, static_cast<size_t>(credit_), room});
  credit_ -= static_cast<double>(take);
  dropped_ += count - take;
  return take;
}
