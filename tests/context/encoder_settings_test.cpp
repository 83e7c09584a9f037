// The encoder arithmetic and the transport choice as plain values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "context/encoder_settings.h"
#include "context/transport_choice.h"

namespace {

using namespace tessera::context;

TEST(HostQuality, CameraRangeMapsOntoOneToTen) {
  const struct {
    float camera, min, max, previous, host;
  } cases[] = {
      {50, 0, 100, 8, 5.5f}, {0, 0, 100, 8, 1}, {100, 0, 100, 8, 10}, {3, 1, 5, 8, 5.5f},
      // One quality only: nothing to place on the scale, the previous value stays.
      {7, 7, 7, 6, 6}, {7, 9, 3, 6, 6}};
  for (const auto& c : cases) {
    const float host = CameraToHostQuality(c.camera, c.min, c.max, c.previous);
    EXPECT_TRUE(std::isfinite(host));
    EXPECT_FLOAT_EQ(host, c.host) << c.camera << " in " << c.min << ".." << c.max;
  }
  // The way back is min + (host - 1) / 9 * (max - min), so 5.5 gives 50. The last argument, 70,
  // must not show while the range has a width.
  EXPECT_FLOAT_EQ(HostToCameraQuality(10, 0, 100, 70), 100);
  EXPECT_FLOAT_EQ(HostToCameraQuality(1, 0, 100, 70), 0);
  EXPECT_FLOAT_EQ(HostToCameraQuality(5.5f, 0, 100, 70), 50);
  // A range without width sends the camera's own quality back.
  EXPECT_FLOAT_EQ(HostToCameraQuality(10, 5, 5, 70), 70);
  EXPECT_FLOAT_EQ(HostToCameraQuality(10, 9, 3, 70), 70);
}

// Converting a double outside the range of int, or a NaN, is undefined in C++, so the limits must
// be applied before the cast. NaN becomes 0.
TEST(CameraNumbers, TruncatedTowardZeroAndHeldToWhatAnIntTakes) {
  const struct {
    double in;
    int out;
  } cases[] = {{2.9, 2}, {-2.9, -2}, {1e30, INT_MAX}, {-1e30, INT_MIN}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(TruncatedToInt(c.in), c.out) << c.in;
}

TEST(FrameRates, SupportedListIsTruncatedAndHeldToWhatAnIntTakes) {
  // 12.5 is cut to 12, and the set makes the order of the camera's list irrelevant.
  EXPECT_EQ(ParseFrameRates("30 25 15 12.5 5"), (std::set<int>{5, 12, 15, 25, 30}));
  EXPECT_EQ(ParseFrameRates("  25\t\n30  "), (std::set<int>{25, 30}));
  EXPECT_EQ(ParseFrameRates(""), std::set<int>{});
  // A word that is no number is skipped and the reading goes on behind it.
  EXPECT_EQ(ParseFrameRates("fast 25"), std::set<int>{25});
  // Out of range numbers are clamped, not converted as they stand.
  EXPECT_EQ(ParseFrameRates("1e300 -4 25"), (std::set<int>{0, 25, INT_MAX}));
  // Number parsers such as strtod accept "nan", so it needs its own refusal; otherwise it would
  // end up as a rate of 0.
  EXPECT_EQ(ParseFrameRates("nan 25"), std::set<int>{25});
}

TEST(FrameRates, Media1RateControlAndRanges) {
  // The limit is divided by the interval, 30 / 2 = 15, and the result is held to 1..30. An
  // interval of 0 must not divide, so 25 stays 25.
  EXPECT_EQ(Media1FrameRate(30, 2), 15);
  EXPECT_EQ(Media1FrameRate(0, 1), 1);
  EXPECT_EQ(Media1FrameRate(120, 1), 30);
  EXPECT_EQ(Media1FrameRate(25, 0), 25);

  // Steps arise where the sensor range is a single rate above 0 and the intervals offer a choice:
  // 25 / 1..5 gives 25, 12, 8, 6 and 5. A real range, or the sole interval 1, leaves the steps
  // empty.
  const struct {
    IntRange range;
    std::optional<IntRange> intervals;
    int min, max;
    std::set<int> steps;
  } cases[] = {{{25, 25}, IntRange{1, 5}, 25, 25, {5, 6, 8, 12, 25}},
               {{1, 60}, std::nullopt, 1, 30, {}},
               {{40, 60}, std::nullopt, 30, 30, {}},
               {{25, 25}, IntRange{1, 1}, 25, 25, {}},
               // Intervals above the sensor rate give no rate; 25 / i for i = 3..25.
               {{25, 25}, IntRange{3, INT_MAX}, 25, 25, {1, 2, 3, 4, 5, 6, 8}},
               {{0, 0}, IntRange{1, 5}, 0, 0, {}}};
  for (const auto& c : cases) {
    EncoderSettings settings;
    // The planted 99 shows that the steps are replaced, also when the new set is empty.
    settings.frameRateSteps = {99};
    ApplyMedia1FrameRates(settings, c.range, c.intervals);
    EXPECT_EQ(settings.frameRateMin, c.min) << c.range.min << ".." << c.range.max;
    EXPECT_EQ(settings.frameRateMax, c.max) << c.range.min << ".." << c.range.max;
    EXPECT_EQ(settings.frameRateSteps, c.steps) << c.range.min << ".." << c.range.max;
  }
  // 1000000 / i for i = 1..1000000 has 1999 distinct values; the walk from the largest interval keeps
  // the first 64 of them, the lowest rates.
  EncoderSettings wide;
  // Intervals above 1000000 would give a quotient of 0, so the walk has no use for the rest of the
  // way to INT_MAX.
  ApplyMedia1FrameRates(wide, {1000000, 1000000}, IntRange{1, INT_MAX});
  EXPECT_EQ(wide.frameRateSteps.size(), tessera::context::kMaxStreamSteps);
  EXPECT_EQ(*wide.frameRateSteps.begin(), 1);
  EXPECT_EQ(*wide.frameRateSteps.rbegin(), 64);

  // The pair is the interval and the frame rate limit. A sensor fixed at 25 keeps its 25, and 25 /
  // 10 is cut to interval 2. In 15..30 the wish of 10 is raised to 15, and without a range it
  // passes unchanged.
  EXPECT_EQ(Media1RateControl(10, IntRange{25, 25}, IntRange{1, 5}), std::make_pair(2, 25));
  EXPECT_EQ(Media1RateControl(10, IntRange{15, 30}, std::nullopt), std::make_pair(1, 15));
  EXPECT_EQ(Media1RateControl(10, std::nullopt, std::nullopt), std::make_pair(1, 10));
}

TEST(EncodingNames, Media2TextsBothWays) {
  const struct {
    const char* text;
    int type;
    bool mime;
  } cases[] = {{"JPEG", 0, false},         {"MPV4-ES", 4, false},
               {"H264", 5, false},         {"H265", 6, false},
               {"video/JPEG", 0, true},    {"video/mpeg4-generic", 4, true},
               {"video/H264", 5, true},    {"video/H265", 6, true},
               {"h264", -1, false},        {"video/MPEG4-Generic", -1, false}};
  for (const auto& c : cases) {
    // Starting from the opposite value shows whether the call really sets the flag, also for a
    // name it does not know.
    bool mime = !c.mime;
    EXPECT_EQ(EncoderTypeFromName(c.text, mime), c.type) << c.text;
    EXPECT_EQ(mime, c.mime) << c.text;
    if (c.type != -1) {
      EXPECT_EQ(EncodingText(c.type, c.mime), c.text);
    }
  }
  // The offered names follow a table of their own: this spelling is accepted here and refused by
  // EncoderTypeFromName, and for "MPV4-ES" it is the other way round.
  EXPECT_EQ(OfferedEncoderType("video/MPEG4-Generic"), 4);
  EXPECT_EQ(OfferedEncoderType("MPV4-ES"), -1);
  EXPECT_EQ(EncodingText(3, true), "");
}

// For "http" a port in the URI wins, as 8554 does; without one it is 80, or 443 with https. For
// "rtsp" the port stays 0 although portInUri reports the 8554.
TEST(TransportChoice, TextUriAndHttpsGiveNameAndPort) {
  const struct {
    const char* text;
    const char* uri;
    bool https;
    const char* name;
    int port;
    bool portInUri;
  } cases[] = {{"udp", "rtsp://h:554/s", false, "udp", 0, false},
               {"http", "rtsp://h:8554/s", false, "http", 8554, true},
               {"http", "rtsp://h/s", false, "http", 80, false},
               {"http", "rtsp://h/s", true, "http", 443, false},
               {"rtsp", "rtsp://h:8554/s", false, "tcp", 0, true},
               {"tcp", "rtsp://h/s", false, "udp", 80, false}};
  for (const auto& c : cases) {
    const TransportChoice choice = ChooseTransport(c.text, c.uri, c.https);
    EXPECT_EQ(choice.name, c.name) << c.text << " " << c.uri;
    EXPECT_EQ(choice.port, c.port) << c.text << " " << c.uri;
    EXPECT_EQ(choice.portInUri, c.portInUri) << c.text << " " << c.uri;
  }
  EXPECT_EQ(Media2Protocol("udp"), "RtspUnicast");
  EXPECT_EQ(Media2Protocol("tcp"), "RtspMulticast");
  EXPECT_EQ(Media2Protocol("rtsp"), "RTSP");
  EXPECT_EQ(Media2Protocol("http"), "RtspOverHttp");
  // Of these three sources just the JSON default forces the tunnel; a value set for the camera or
  // by parameter is left to stand.
  EXPECT_TRUE(ForcedToTunnel(tessera::settings::ConfigSource::kJsonDefault));
  EXPECT_FALSE(ForcedToTunnel(tessera::settings::ConfigSource::kJsonCamera));
  EXPECT_FALSE(ForcedToTunnel(tessera::settings::ConfigSource::kParamOverride));
}

TEST(StreamUriScheme, OnlyALeadingHttpSchemeBecomesRtsp) {
  const struct {
    const char* in;
    const char* out;
    bool replaced;
  } cases[] = {{"http://h:80/s", "rtsp://h:80/s", true},
               {"https://h/s?a=1", "rtsp://h/s?a=1", true},
               {"rtsp://h/http://x", "rtsp://h/http://x", false},
               {" http://h/s", " http://h/s", false}};
  for (const auto& c : cases) {
    std::string uri = c.in;
    EXPECT_EQ(ReplaceHttpScheme(uri), c.replaced) << c.in;
    EXPECT_EQ(uri, c.out);
  }
}

}  // namespace
