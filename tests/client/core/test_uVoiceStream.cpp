#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/uConstants.h"
#include "client/core/uVoiceStream.h"

namespace {

// Bytes that tell blocks apart: byte i of the stream is i mod 251.
std::string Stream(size_t n, size_t from = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + i) % 251);
  return s;
}

std::string Header(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(VoiceStream, SizesAreThoseOfTheVoiceWaveFormat) {
  const auto format = DecodeVoiceWaveFormat();
  auto u16 = [&](size_t at) { return size_t{format[at]} | size_t{format[at + 1]} << 8; };
  EXPECT_EQ(u16(8) | u16(10) << 16, VoiceBytesPerSecond);
  EXPECT_EQ(u16(12), VoiceBlockSize);
}

TEST(VoiceStream, PacketHeaderIsSignedBigEndianAndBounded) {
  const std::string packet = EncodeVoicePacket(Stream(195));
  EXPECT_EQ(packet.substr(0, 4), Header(195));
  EXPECT_EQ(packet.substr(4), Stream(195));
  EXPECT_EQ(EncodeVoicePacket(""), Header(0));
  EXPECT_NO_THROW(EncodeVoicePacket(Stream(1625)));
  EXPECT_THROW(EncodeVoicePacket(Stream(1626)), std::invalid_argument);

  struct {
    uint32_t raw;
    std::optional<size_t> length;
  } const cases[] = {{0, 0}, {130, 130}, {1625, 1625}, {1626, std::nullopt}, {0x7FFFFFFF, std::nullopt},
                     {0x80000000, std::nullopt}, {0xFFFFFFFF, std::nullopt}, {0x00010000, std::nullopt}};
  for (const auto& c : cases) {
    const std::string h = Header(c.raw);
    EXPECT_EQ(VoicePacketLength(reinterpret_cast<const unsigned char*>(h.data())), c.length) << c.raw;
  }
}

TEST(VoiceStream, SenderPacksTwoAndThreeWholeBlocksByTurns) {
  TVoicePacketizer packer;
  std::vector<std::string> packets;
  // One second from the encoder, in capture-sized pieces that do not follow block bounds.
  const std::string second = Stream(1625);
  for (size_t at = 0; at < second.size(); at += 162) packer.Push(std::string_view(second).substr(at, 162), packets);
  ASSERT_EQ(packets.size(), 10u);
  std::string joined;
  for (size_t i = 0; i < packets.size(); ++i) {
    const size_t length = i % 2 == 0 ? 130 : 195;
    ASSERT_EQ(packets[i].size(), 4 + length) << i;
    EXPECT_EQ(packets[i].substr(0, 4), Header(static_cast<uint32_t>(length)));
    joined += packets[i].substr(4);
  }
  EXPECT_EQ(joined, second);
  EXPECT_EQ(packer.Pending(), 0u);
  packer.Push(Stream(129), packets);  // short of the next two blocks: waits
  EXPECT_EQ(packets.size(), 10u);
  EXPECT_EQ(packer.Pending(), 129u);
}

// What arrives, how it is cut into reads, and what the reader must hand on.
struct TReadCase {
  const char* name;
  std::string wire;
  size_t blocks;    // whole blocks handed on
  size_t packets;   // packets read whole
  size_t buffered;  // bytes held afterwards
  bool ok;
};

std::string Packets(std::initializer_list<size_t> lengths) {
  std::string wire;
  size_t from = 0;
  for (size_t n : lengths) {
    wire += EncodeVoicePacket(Stream(n, from));
    from += n;
  }
  return wire;
}

TEST(VoiceStream, ReaderJoinsPartialBlocksAndEndsOnHostileLengths) {
  const std::vector<TReadCase> cases = {
      {"ours: 130 and 195", Packets({130, 195, 130, 195}), 10, 4, 0, true},
      {"capture-sized packets", Packets({162, 162, 162, 162, 162}), 12, 5, 30, true},
      {"one byte at a time", Packets({1, 1, 1, 62}), 1, 4, 0, true},
      {"a block split over three", Packets({20, 20, 25, 1}), 1, 4, 1, true},
      {"empty packet goes on", Packets({130, 0, 65}), 3, 3, 0, true},
      {"a second is the most", Packets({1625}), 25, 1, 0, true},
      {"half a header", Packets({130}) + Header(65).substr(0, 2), 2, 1, 2, true},
      {"half a packet", Packets({130}) + Header(130) + Stream(100, 130), 3, 1, 35, true},
      {"above a second", Packets({130}) + Header(1626) + Stream(1626), 2, 1, 0, false},
      {"negative", Packets({65}) + Header(0xFFFFFFFF), 1, 1, 0, false},
      {"huge", Header(0x7FFFFFFF) + Stream(10), 0, 0, 0, false},
      {"nothing after the end", Header(0x80000000) + Packets({130}), 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same outcome whether the bytes come at once, one by one, or in uneven reads.
    for (size_t piece : {c.wire.size(), size_t{1}, size_t{7}, size_t{66}}) {
      SCOPED_TRACE(piece);
      TVoiceStreamReader reader;
      std::string blocks;
      bool ok = true;
      for (size_t at = 0; at < c.wire.size() && ok; at += piece)
        ok = reader.Feed(std::string_view(c.wire).substr(at, piece), blocks);
      EXPECT_EQ(ok, c.ok);
      EXPECT_EQ(reader.Failed(), !c.ok);
      EXPECT_EQ(blocks.size(), c.blocks * VoiceBlockSize);
      EXPECT_EQ(blocks, Stream(blocks.size()));  // in order, nothing lost or doubled
      EXPECT_EQ(reader.Blocks(), c.blocks);
      EXPECT_EQ(reader.Packets(), c.packets);
      EXPECT_LT(reader.Buffered(), VoicePacketHeaderSize + VoiceBlockSize);
      if (c.ok) {
        EXPECT_EQ(reader.Buffered(), c.buffered);
      } else {
        EXPECT_FALSE(reader.Feed(Packets({65}), blocks));
      }
    }
  }
}

TEST(VoiceStream, WhatOneSideSendsTheOtherReadsWhole) {
  TVoicePacketizer packer;
  TVoiceStreamReader reader;
  std::vector<std::string> packets;
  const std::string audio = Stream(65 * 57);
  for (size_t at = 0; at < audio.size(); at += 100) packer.Push(std::string_view(audio).substr(at, 100), packets);
  std::string wire, blocks;
  for (const auto& p : packets) wire += p;
  ASSERT_TRUE(reader.Feed(wire, blocks));
  EXPECT_EQ(blocks.size() + packer.Pending(), audio.size());
  EXPECT_EQ(blocks, audio.substr(0, blocks.size()));
  EXPECT_EQ(reader.Packets(), packets.size());
  EXPECT_EQ(reader.Buffered(), 0u);
}

// What the receiving side hands on: a burst of two seconds at once, then real time (with a
// tenth to spare), never more than two seconds waiting for the window; the rest is dropped.
TEST(VoiceBudget, HandsOnRealTimeAndABurstAndDropsTheRest) {
  using namespace std::chrono_literals;
  struct TStep {
    const char* what;
    std::chrono::milliseconds at;  // since the stream began
    size_t count;                  // blocks read
    size_t waiting;                // blocks the window has not taken yet
    size_t taken;
  };
  const TStep steps[] = {
      {"our sender's two queued seconds go on whole", 0ms, 50, 0, 50},
      {"the burst is spent", 0ms, 25, 0, 0},
      {"a tenth of a second later: a tenth and a little", 100ms, 25, 0, 2},
      {"one second later: a second and a tenth, with what was left", 1100ms, 100, 0, 28},
      {"a window behind by two seconds takes nothing", 3100ms, 10, 50, 0},
      {"nor does it get more than the room it has", 3100ms, 60, 40, 10},
      {"a long silence refills the burst, no more", 60s, 1000, 0, 50},
      {"time that goes back gives nothing", 59s, 10, 0, 0},
  };
  TVoiceBudget budget(TVoiceBudget::Clock::time_point{});
  uint64_t dropped = 0;
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(budget.Admit(s.count, TVoiceBudget::Clock::time_point{} + s.at, s.waiting), s.taken);
    dropped += s.count - s.taken;
    EXPECT_EQ(budget.Dropped(), dropped);
  }
}

}  // namespace
