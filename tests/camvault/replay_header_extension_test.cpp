#include "camvault/replay_header_extension.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using tessera::ParseReplayHeaderExtension;

std::vector<uint8_t> Payload(uint32_t seconds, uint32_t fraction, uint8_t flags) {
  return {static_cast<uint8_t>(seconds >> 24),
          static_cast<uint8_t>(seconds >> 16),
          static_cast<uint8_t>(seconds >> 8),
          static_cast<uint8_t>(seconds),
          static_cast<uint8_t>(fraction >> 24),
          static_cast<uint8_t>(fraction >> 16),
          static_cast<uint8_t>(fraction >> 8),
          static_cast<uint8_t>(fraction),
          flags,
          0,
          0,
          0};
}

TEST(ReplayHeaderExtension, ReadsTheNtpTimeAndFlags) {
  const struct {
    uint32_t seconds, fraction;
    uint8_t flags;
    int64_t time;
    bool c, e, d;
  } cases[] = {
      // 2023-01-01T00:00:00Z is NTP second 0xE75B4B80; half a second more.
      {0xE75B4B80, 0x80000000, 0x80, 1'672'531'200'500'000'000, true, false, false},
      {0xE75B4B80, 0, 0x40, 1'672'531'200'000'000'000, false, true, false},
      {0xE75B4B81, 0xFFFFFFFF, 0x20, 1'672'531'201'999'999'000, false, false, true},
  };
  for (const auto& c : cases) {
    const auto header = ParseReplayHeaderExtension(Payload(c.seconds, c.fraction, c.flags), 0xABAC);
    ASSERT_TRUE(header) << c.seconds;
    EXPECT_EQ(header->time, c.time);
    EXPECT_EQ(header->cleanPoint, c.c);
    EXPECT_EQ(header->end, c.e);
    EXPECT_EQ(header->discontinuity, c.d);
  }
}

TEST(ReplayHeaderExtension, GivesNoTimeForAnotherProfileAShortOneOrTheEpoch) {
  const auto good = Payload(0xE75B4B80, 0, 0);
  EXPECT_FALSE(ParseReplayHeaderExtension(good, 0xBEDE)) << "one-byte header form";
  EXPECT_FALSE(ParseReplayHeaderExtension(std::span(good).first(11), 0xABAC));
  // NTP second 2,208,988,800 is 1970-01-01T00:00:00Z: a file would land in 1970.
  EXPECT_FALSE(ParseReplayHeaderExtension(Payload(2'208'988'800u, 0, 0), 0xABAC));
  EXPECT_TRUE(ParseReplayHeaderExtension(good, 0xABAC));
}

}  // namespace
