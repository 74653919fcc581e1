// The changed-rectangle list, the command and packet codecs of a remote desktop session and
// what each side accepts from a hostile peer.
#include "client/core/uRDSProtocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Rect = TChangedRect;

// ---- The changed-rectangle list ----

struct TakeCase {
  // The test's name suffix, handed back by the name generator at the end of the instantiation.
  const char* name;
  // The screen the list is built with; every added rectangle is clamped to 0..screenW by
  // 0..screenH or dropped.
  int32_t screenW, screenH;
  // Rectangles passed to AddChangedRect in order, as Left, Top, Right, Bottom, with Right and
  // Bottom one past the last pixel (so {0, 0, 100, 1} is one row and {0, 5, 10, 5} is empty).
  std::vector<Rect> added;
  std::vector<Rect> queued;  // after adding
  std::vector<Rect> taken;   // every region taken until the list is empty, in order
};

class RectListCases : public ::testing::TestWithParam<TakeCase> {};

TEST_P(RectListCases, AddsAndTakesRegions) {
  const auto& c = GetParam();
  TChangedRectList list(c.screenW, c.screenH);
  // The return value of AddChangedRect is ignored here; Count then shows which rectangles were
  // kept.
  for (const auto& r : c.added) list.AddChangedRect(r.Left, r.Top, r.Right, r.Bottom);
  EXPECT_EQ(list.Count(), c.queued.size());
  std::vector<Rect> taken;
  Rect region;
  // Each take removes what it returns, and a merge can return one region for several queued rects,
  // so taken can be shorter than queued.
  while (list.TakeChangedRegion(region)) {
    taken.push_back(region);
    // Caps the loop, so a list that never reports empty fails the test instead of hanging it.
    ASSERT_LE(taken.size(), 100u);
  }
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(list.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RectListCases,
    ::testing::Values(
        TakeCase{"LeftNotLessThanRightIsDropped", 100, 100, {{10, 10, 5, 20}}, {}, {}},
        TakeCase{"NegativeCornerIsClamped", 100, 100, {{-5, -5, 50, 50}}, {{0, 0, 50, 50}}, {{0, 0, 50, 50}}},
        TakeCase{"OverhangIsClampedToTheScreen", 100, 80, {{90, 70, 200, 200}}, {{90, 70, 100, 80}},
                 {{90, 70, 100, 80}}},
        TakeCase{"OffTheScreenIsDropped", 100, 100, {{101, 0, 150, 10}, {0, 101, 10, 150}, {-20, 0, 0, 10}}, {}, {}},
        TakeCase{"EmptyHeightIsDropped", 100, 100, {{0, 5, 10, 5}}, {}, {}},
        TakeCase{"InsideAQueuedOneIsDropped", 100, 100, {{0, 0, 100, 100}, {10, 10, 20, 20}}, {{0, 0, 100, 100}},
                 {{0, 0, 100, 100}}},
        // The bounding box (10000) is not smaller than the sum (200): the oldest goes first.
        TakeCase{"FarApartGoOldestFirst", 100, 100, {{0, 0, 10, 10}, {90, 90, 100, 100}},
                 {{0, 0, 10, 10}, {90, 90, 100, 100}}, {{0, 0, 10, 10}, {90, 90, 100, 100}}},
        // Bounding box 10000 against a sum of 7200.
        TakeCase{"OverlappingButSparseGoOldestFirst", 100, 100, {{0, 0, 60, 60}, {40, 40, 100, 100}},
                 {{0, 0, 60, 60}, {40, 40, 100, 100}}, {{0, 0, 60, 60}, {40, 40, 100, 100}}},
        // Not inside the first, so both are queued; the box (110) is smaller than the sum (210).
        TakeCase{"OverlappingMergeIntoTheBox", 100, 100, {{0, 0, 10, 10}, {0, 0, 10, 11}},
                 {{0, 0, 10, 10}, {0, 0, 10, 11}}, {{0, 0, 10, 11}}},
        // Parts larger than the screen (and than their box, which is the screen): one box.
        TakeCase{"PartsExceedingTheScreenMerge", 100, 100, {{0, 0, 100, 60}, {0, 40, 100, 100}, {0, 20, 100, 80}},
                 {{0, 0, 100, 60}, {0, 40, 100, 100}, {0, 20, 100, 80}}, {{0, 0, 100, 100}}},
        // A one-pixel-high region is a region like any other.
        TakeCase{"OnePixelHighIsTaken", 100, 100, {{0, 0, 100, 1}}, {{0, 0, 100, 1}}, {{0, 0, 100, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RectList, AreasBeyondThirtyTwoBits) {
  // On a screen of more than 2^31 pixels the bounding box's area wraps negative in 32 bits,
  // and two far-apart corners would be sent as the whole screen.
  const int32_t side = 50000;
  TChangedRectList list(side, side);
  ASSERT_TRUE(list.AddChangedRect(0, 0, 10, 10));
  ASSERT_TRUE(list.AddChangedRect(side - 10, side - 10, side, side));
  Rect region;
  // The areas sum to 200, while the box is 2,500,000,000, above 2^31-1 = 2,147,483,647. Compared
  // without wrapping, the box is not smaller, so the oldest corner comes out alone and the other
  // follows.
  ASSERT_TRUE(list.TakeChangedRegion(region));
  EXPECT_EQ(region, (Rect{0, 0, 10, 10}));
  ASSERT_TRUE(list.TakeChangedRegion(region));
  EXPECT_EQ(region, (Rect{side - 10, side - 10, side, side}));
}

TEST(RectList, FullRefreshReplacesTheQueueAndAFailedCaptureRequeues) {
  TChangedRectList list(640, 480);
  list.AddChangedRect(1, 1, 5, 5);
  list.AddChangedRect(600, 400, 610, 410);
  // FullScreenRefresh drops both queued rects and leaves the single whole-screen region, so Count
  // is 1 and one take empties the list.
  list.FullScreenRefresh();
  EXPECT_EQ(list.Count(), 1u);
  Rect region;
  ASSERT_TRUE(list.TakeChangedRegion(region));
  EXPECT_EQ(region, (Rect{0, 0, 640, 480}));
  EXPECT_FALSE(list.TakeChangedRegion(region));

  // A region given back, as after a failed capture, is queued again unchanged and is the next one
  // taken.
  list.RequeueRegion({10, 20, 30, 40});
  ASSERT_TRUE(list.TakeChangedRegion(region));
  EXPECT_EQ(region, (Rect{10, 20, 30, 40}));

  // A smaller screen clamps what comes after.
  list.SetScreenSize(20, 20);
  // Under the 20x20 screen set just before, Right and Bottom of 30 clamp to 20, while the corner
  // at 10,10 stays.
  list.AddChangedRect(10, 10, 30, 30);
  ASSERT_TRUE(list.TakeChangedRegion(region));
  EXPECT_EQ(region, (Rect{10, 10, 20, 20}));
}

TEST(RectList, SessionsKeepTheirOwnListsAndWritersDoNotLoseRects) {
  TChangedRectList a(1000, 1000), b(1000, 1000);
  a.AddChangedRect(0, 0, 10, 10);
  // Adding to a leaves b empty: the two instances share no queue.
  EXPECT_EQ(b.Count(), 0u);

  // One writer adds disjoint rows while a reader takes; every pixel row reaches the reader.
  std::vector<int> rowsSeen(1000, 0);
  // The writer runs alongside the take loop below, so adds and takes on b interleave.
  std::thread writer([&] {
    for (int y = 0; y < 1000; ++y) b.AddChangedRect(0, y, 1000, y + 1);
  });
  int seen = 0;
  Rect region;
  // There is no time limit: if any row were lost, seen would stay below 1000 and the loop would
  // keep spinning.
  while (seen < 1000) {
    if (!b.TakeChangedRegion(region)) {
      std::this_thread::yield();
      continue;
    }
    // A taken region may be several rows merged, so every row in it is counted. A row that comes
    // twice still adds to seen only once.
    for (int y = region.Top; y < region.Bottom; ++y)
      if (rowsSeen[y]++ == 0) ++seen;
  }
  writer.join();
  EXPECT_EQ(a.Count(), 1u);
}

// ---- Commands ----

TEST(RDSCommands, RoundTripThroughTheReaderInPieces) {
  // The stray byte 7 sits between commands. It comes out as a command of kind 7 with zero
  // arguments and does not shift the commands after it.
  std::string wire = RDSStartCommand(80, rdsDepth16Bit) + RDSRefreshCommand() + RDSQualityCommand(40) +
                     RDSDepthCommand(rdsDepth4Bit) + std::string(1, '\x07') + RDSRefreshCommand();
  // Start is three bytes: a leading kind byte, then quality 80 as 0x50, then depth 5.
  EXPECT_EQ(RDSStartCommand(80, 5), std::string("\x00\x50\x05", 3));
  const std::vector<TRDSCommand> expected{
      {rdsCmdStart, 80, rdsDepth16Bit}, {rdsCmdRefresh, 0, 0}, {rdsCmdQuality, 40, 0},
      {rdsCmdDepth, 0, rdsDepth4Bit},   {7, 0, 0},             {rdsCmdRefresh, 0, 0}};
  // Byte by byte: a command comes out only when its last byte is in.
  TRDSCommandReader reader;
  std::vector<TRDSCommand> got;
  // Feeding one byte at a time checks that the reader keeps a partial command across Feed calls.
  for (char c : wire) {
    reader.Feed(&c, 1);
    while (auto cmd = reader.Next()) got.push_back(*cmd);
  }
  EXPECT_EQ(got, expected);
}

TEST(RDSCommands, HostileQualityAndDepthAreClamped) {
  struct Case {
    std::string wire;
    TRDSCommand expected;
  };
  // Out-of-range values are clamped, not refused. Quality 0 becomes 1, and quality 0x65 (101) or
  // 0xff becomes 100. A depth byte of 8 or 0xff becomes rdsDepth32Bit, and a depth byte of 0
  // becomes rdsDepthDevice, while depth 6 passes unchanged.
  const Case cases[] = {
      {std::string("\x00\x00\x06", 3), {rdsCmdStart, 1, 6}},
      {std::string("\x00\xff\xff", 3), {rdsCmdStart, 100, rdsDepth32Bit}},
      {std::string("\x02\x65", 2), {rdsCmdQuality, 100, 0}},
      {std::string("\x02\x00", 2), {rdsCmdQuality, 1, 0}},
      {std::string("\x03\x08", 2), {rdsCmdDepth, 0, rdsDepth32Bit}},
      {std::string("\x03\x00", 2), {rdsCmdDepth, 0, rdsDepthDevice}},
  };
  for (const auto& c : cases) {
    TRDSCommandReader reader;
    reader.Feed(c.wire);
    const auto cmd = reader.Next();
    ASSERT_TRUE(cmd);
    EXPECT_EQ(*cmd, c.expected) << testing::PrintToString(c.wire);
    // Each case holds exactly one command, so a second Next finds nothing buffered.
    EXPECT_FALSE(reader.Next());
  }
}

TEST(RDSSharer, NothingButTheScreenSizeBeforeStartAndCommandEffects) {
  TRDSSharerState s;
  EXPECT_FALSE(s.CursorPacket(5, 5)) << "no cursor before the start command";
  // An unknown command kind changes nothing and asks for neither a refresh nor the screen size.
  auto e = s.Apply({7, 0, 0});
  EXPECT_FALSE(e.FullRefresh);
  EXPECT_FALSE(e.SendScreenSize);
  // Refresh asks for a full refresh even before start, yet does not count as start.
  e = s.Apply({rdsCmdRefresh, 0, 0});
  EXPECT_TRUE(e.FullRefresh);
  EXPECT_FALSE(s.Started);

  // Start sets quality and depth together and asks for both a full refresh and the screen size.
  e = s.Apply({rdsCmdStart, 60, rdsDepth8Bit});
  EXPECT_TRUE(e.FullRefresh && e.SendScreenSize && s.Started);
  EXPECT_EQ(s.Quality, 60);
  EXPECT_EQ(s.Depth, rdsDepth8Bit);
  // A quality change forces a full refresh but keeps the depth and does not resend the screen
  // size.
  e = s.Apply({rdsCmdQuality, 20, 0});
  EXPECT_TRUE(e.FullRefresh && !e.SendScreenSize);
  EXPECT_EQ(s.Quality, 20);
  EXPECT_EQ(s.Depth, rdsDepth8Bit);
  s.Apply({rdsCmdDepth, 0, rdsDepth4Bit});
  EXPECT_EQ(s.Depth, rdsDepth4Bit);

  // The cursor goes out when it moves, once per position.
  EXPECT_FALSE(s.CursorPacket(0, 0));
  // The cursor packet is a leading byte, then X and Y as 32-bit little-endian values, 9 bytes in
  // all.
  EXPECT_EQ(s.CursorPacket(5, 7), std::string("\x01\x05\0\0\0\x07\0\0\0", 9));
  // The same position again yields nothing, while moving Y by one yields a packet.
  EXPECT_FALSE(s.CursorPacket(5, 7));
  EXPECT_TRUE(s.CursorPacket(5, 8));
}

// ---- Packets ----

TEST(RDSPackets, RoundTripThroughTheReaderInPieces) {
  const std::string jpeg = "\xff\xd8 not really a picture \xff\xd9";
  // Cursor values -3 and 70000 check that negative values and values over 16 bits survive. The
  // final tile header with length 0 is a complete packet with nothing after it.
  const std::string wire = RDSScreenSizePacket(1920, 1080) + RDSCursorPacket(-3, 70000) + std::string(1, '\x09') +
                           RDSTileHeader(16, -2, static_cast<int32_t>(jpeg.size())) + jpeg +
                           RDSTileHeader(0, 0, 0);
  // Little-endian: 0x01020304 goes out as 04 03 02 01 after the kind byte.
  EXPECT_EQ(RDSScreenSizePacket(0x01020304, 2), std::string("\x00\x04\x03\x02\x01\x02\0\0\0", 9));
  // A tile header is 13 bytes: the kind byte plus three 4-byte fields, for the two coordinates and
  // the JPEG length.
  EXPECT_EQ(RDSTileHeader(1, 2, 3).size(), 13u);
  // Steps of 1, 5 and the whole wire split packets at every byte, at arbitrary points inside them,
  // and not at all.
  for (size_t step : {size_t{1}, size_t{5}, wire.size()}) {
    TRDSPacketReader reader;
    std::vector<TRDSPacket> got;
    for (size_t i = 0; i < wire.size(); i += step) {
      reader.Feed(wire.substr(i, step));
      while (auto p = reader.Next()) got.push_back(*p);
    }
    ASSERT_FALSE(reader.Failed()) << reader.Error();
    ASSERT_EQ(got.size(), 5u) << "step " << step;
    EXPECT_EQ(got[0].Kind, rdsPktScreenSize);
    EXPECT_EQ(got[0].A, 1920);
    EXPECT_EQ(got[0].B, 1080);
    EXPECT_EQ(got[1].Kind, rdsPktCursor);
    EXPECT_EQ(got[1].A, -3);
    EXPECT_EQ(got[1].B, 70000);
    EXPECT_EQ(got[2].Kind, 9) << "an unknown kind is one byte, skipped";
    EXPECT_EQ(got[3].Kind, rdsPktTile);
    EXPECT_EQ(got[3].A, 16);
    EXPECT_EQ(got[3].B, -2);
    EXPECT_EQ(got[3].Jpeg, jpeg);
    EXPECT_EQ(got[4].Kind, rdsPktTile);
    EXPECT_TRUE(got[4].Jpeg.empty());
  }
}

TEST(RDSPackets, HostileSizesEndTheSession) {
  struct Case {
    const char* name;
    std::string wire;
    bool fails;
  };
  // "largest side" passes with a height of 16, but MaxRDSScreenSide squared fails, so the pixel
  // limit lies below the square of the side limit. A tile header exactly at MaxRDSTileBytes does
  // not fail; with no body fed, the reader just waits.
  const Case cases[] = {
      {"zero width", RDSScreenSizePacket(0, 600), true},
      {"negative height", RDSScreenSizePacket(800, -1), true},
      {"side too long", RDSScreenSizePacket(MaxRDSScreenSide + 1, 1), true},
      {"too many pixels", RDSScreenSizePacket(MaxRDSScreenSide, MaxRDSScreenSide), true},
      {"largest side", RDSScreenSizePacket(MaxRDSScreenSide, 16), false},
      {"8K screen", RDSScreenSizePacket(7680, 4320), false},
      {"negative tile size", RDSTileHeader(0, 0, -1), true},
      {"tile over the cap", RDSTileHeader(0, 0, MaxRDSTileBytes + 1), true},
      {"tile size 2^31-1", RDSTileHeader(0, 0, 0x7fffffff), true},
      {"tile at the cap waits for its bytes", RDSTileHeader(0, 0, MaxRDSTileBytes), false},
  };
  for (const auto& c : cases) {
    TRDSPacketReader reader;
    reader.Feed(c.wire);
    const auto p = reader.Next();
    EXPECT_EQ(reader.Failed(), c.fails) << c.name;
    if (c.fails) {
      EXPECT_FALSE(p) << c.name;
      // Once failed, nothing more comes out, whatever follows.
      reader.Feed(RDSCursorPacket(1, 1));
      EXPECT_FALSE(reader.Next()) << c.name;
    }
  }
}

TEST(RDSPackets, TilesAreClippedToTheScreen) {
  struct Case {
    int32_t left, top, w, h;
    std::optional<Rect> expected;
  };
  // Tiles on a 100x50 screen return their visible part, clipped to the screen. They return nothing
  // when no pixel is visible or the width is zero.
  const Case cases[] = {
      {0, 0, 100, 50, Rect{0, 0, 100, 50}},
      {90, 40, 20, 20, Rect{90, 40, 100, 50}},
      {-10, -5, 20, 10, Rect{0, 0, 10, 5}},
      {100, 0, 5, 5, std::nullopt},
      {0, 50, 5, 5, std::nullopt},
      {-5, 0, 5, 5, std::nullopt},
      {0x7ffffff0, 0x7ffffff0, 0x7fffffff, 0x7fffffff, std::nullopt},
      {-0x7fffffff, -0x7fffffff, 0x7fffffff, 0x7fffffff, std::nullopt},
      {-100, -100, 0x7fffffff, 0x7fffffff, Rect{0, 0, 100, 50}},
      {0, 0, 0, 5, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClipRDSTile(100, 50, c.left, c.top, c.w, c.h), c.expected) << c.left << "," << c.top;
  EXPECT_FALSE(ClipRDSTile(0, 0, 0, 0, 10, 10)) << "no screen yet";
}

// ---- Options and codes ----

TEST(RDSCodes, OptionsMapToCodesAndCodesToBits) {
  EXPECT_EQ(RDSDepthCodeFromOption("4bit"), rdsDepth4Bit);
  EXPECT_EQ(RDSDepthCodeFromOption("8bit"), rdsDepth8Bit);
  EXPECT_EQ(RDSDepthCodeFromOption("16bit"), rdsDepth16Bit);
  EXPECT_EQ(RDSDepthCodeFromOption("24bit"), rdsDepth24Bit);
  // "32bit" and, below, the empty string both give rdsDepth24Bit.
  EXPECT_EQ(RDSDepthCodeFromOption("32bit"), rdsDepth24Bit);
  EXPECT_EQ(RDSDepthCodeFromOption(""), rdsDepth24Bit);
  // A quality outside 1..100 falls back to 80, while both ends of the range pass unchanged.
  EXPECT_EQ(RDSQualityFromOption(0), 80);
  EXPECT_EQ(RDSQualityFromOption(101), 80);
  EXPECT_EQ(RDSQualityFromOption(1), 1);
  EXPECT_EQ(RDSQualityFromOption(100), 100);
  const int bits[] = {32, 1, 4, 8, 15, 16, 24, 32};
  // Each of the eight codes maps to a bit count, with code 0 giving 32 like code 7.
  for (uint8_t code = 0; code < 8; ++code) EXPECT_EQ(RDSDepthBits(code), bits[code]) << int(code);
}

}  // namespace
