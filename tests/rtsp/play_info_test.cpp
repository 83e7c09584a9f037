/*
 * Checks the two parsers that read a PLAY reply's timing, the start of an NPT range and a track's
 * rtptime in RTP-Info, mostly with odd or malformed text.
 */
#include <gtest/gtest.h>

#include <optional>

#include "rtsp/play_info.h"

namespace tessera::rtsp {
namespace {

TEST(PlayInfo, NptStartOfTheRange) {
  struct Case {
    const char* range;
    double start;
  };
  // Whatever is not a plain decimal start gives 0: 1e3 is not read as 1000. A space before the
  // dash is accepted, one around the equals sign is not.
  for (const Case& c : {Case{"npt=0.000-", 0}, Case{"npt=12.5-30", 12.5}, Case{" npt = 7-", 0}, Case{"npt=7 -", 7},
                        Case{"npt=now-", 0}, Case{"npt=-5", 0}, Case{"clock=20240101T000000Z-", 0},
                        Case{"npt=1e3-", 0}, Case{"npt=1.2.3-", 0}, Case{"", 0}, Case{"npt=", 0}})
    EXPECT_DOUBLE_EQ(ParseNptStart(c.range), c.start) << c.range;
}

TEST(PlayInfo, RtpTimeOfTheTrack) {
  // One absolute and one relative URL; 4294967295 is the largest 32-bit value.
  const char* info = "url=rtsp://cam/s/track1;seq=5;rtptime=1000, url=track2;seq=9;rtptime=4294967295";
  struct Case {
    const char* control;
    bool only;
    std::optional<uint32_t> rtptime;
  };
  // track2 matches as a whole path segment, so xtrack2 finds nothing. With only set, an unmatched
  // control takes the first entry's time.
  for (const Case& c : {Case{"rtsp://cam/s/track1", false, 1000u}, Case{"rtsp://cam/s/track2", false, 4294967295u},
                        Case{"rtsp://cam/s/xtrack2", false, std::nullopt}, Case{"rtsp://cam/s/track3", false, std::nullopt},
                        Case{"rtsp://cam/s/track3", true, 1000u}})
    EXPECT_EQ(RtpInfoTimeFor(info, c.control, c.only), c.rtptime) << c.control;
  EXPECT_EQ(RtpInfoTimeFor("url=a;rtptime=99999999999", "x/a", false), std::nullopt);  // past 32 bits
  EXPECT_EQ(RtpInfoTimeFor("url=a;seq=1", "x/a", true), std::nullopt);
  EXPECT_EQ(RtpInfoTimeFor(",,;;=", "x", true), std::nullopt);
}

}  // namespace
}  // namespace tessera::rtsp
