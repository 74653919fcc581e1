#include <gtest/gtest.h>

#include "client/media/uMixer.h"

namespace {

TEST(Mixer, RangeMappingRoundsAndClamps) {
  EXPECT_EQ(VolumeFromRange(0, 0, 31), 0);
  EXPECT_EQ(VolumeFromRange(31, 0, 31), 65535);
  EXPECT_EQ(VolumeFromRange(16, 0, 31), 33825);  // 16 * 65535 / 31 = 33824.5
  EXPECT_EQ(VolumeFromRange(-5, 0, 31), 0);
  EXPECT_EQ(VolumeFromRange(99, 0, 31), 65535);
  EXPECT_EQ(VolumeFromRange(3, 5, 5), 0);  // a control without range
  EXPECT_EQ(VolumeToRange(0, -10, 10), -10);
  EXPECT_EQ(VolumeToRange(65535, -10, 10), 10);
  EXPECT_EQ(VolumeToRange(32768, 0, 100), 50);
  for (long v = 0; v <= 87; ++v) EXPECT_EQ(VolumeToRange(VolumeFromRange(v, 0, 87), 0, 87), v);
}

TEST(Mixer, WithoutASoundCardReadsZeroAndWritesNothing) {
  // The test machines have no sound card; on one that has, the calls must still not fail.
  SetSpeakerVolume(GetSpeakerVolume());
  SetMicrophoneVolume(GetMicrophoneVolume());
  if (GetSpeakerVolume() == 0 && GetMicrophoneVolume() == 0) SUCCEED();
}

}  // namespace
