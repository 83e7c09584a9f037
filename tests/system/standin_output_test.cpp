// What the stand-in host shows of the frames it receives: the channel whose video goes to a file, and the
// per-channel frame rates.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "message_kinds.h"
#include "options.h"
#include "report.h"

namespace tessera::standin {
namespace {

TEST(StandinOptions, VideoOutputNamesOneChannelAndAFile) {
  const struct {
    const char* value;
    std::optional<uint64_t> channel;
    const char* path;
  } cases[] = {
      {"0x1a0100:frames.h264", 0x1a0100, "frames.h264"},
      {"1704192:/srv/a:b.h264", 1704192, "/srv/a:b.h264"},  // the first colon ends the channel
      {"0X1A0100:f", 0x1a0100, "f"},
      {"0x:f", std::nullopt, ""},
      {"1a0100:f", std::nullopt, ""},  // hexadecimal needs its 0x
      {"0x1a0100:", std::nullopt, ""},
      {"0x1a0100", std::nullopt, ""},
      {"-1:f", std::nullopt, ""},
      {"0x10000000000000000:f", std::nullopt, ""},  // past 64 bits
  };
  for (const auto& c : cases) {
    const char* argv[] = {"tessera-host", "--video-out", c.value};
    const ParsedOptions parsed = ParseOptions(3, argv);
    const auto* options = std::get_if<HostOptions>(&parsed);
    if (!c.channel) {
      EXPECT_TRUE(std::holds_alternative<OptionsError>(parsed)) << c.value;
      continue;
    }
    ASSERT_TRUE(options && options->videoOutput) << c.value;
    EXPECT_EQ(options->videoOutput->channel, *c.channel) << c.value;
    EXPECT_EQ(options->videoOutput->path, c.path) << c.value;
  }
}

TEST(StandinReport, AChannelThatStopsShowsNoFrames) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    Report report(out);
    for (int i = 0; i < 50; ++i) report.Frame(kVideoFrame, 0x1a0100);
    for (int i = 0; i < 25; ++i) report.Frame(kVideoFrame, 0x1a0200);
    report.FrameRates(2.0);
    for (int i = 0; i < 25; ++i) report.Frame(kVideoFrame, 0x1a0200);
    report.FrameRates(1.0);
  }
  std::fclose(out);
  const std::string shown(text, size);
  std::free(text);
  EXPECT_EQ(shown,
            "frames: channel 0x001a0100 video 25.0 per second\n"
            "frames: channel 0x001a0200 video 12.5 per second\n"
            "frames: channel 0x001a0100 video 0.0 per second\n"
            "frames: channel 0x001a0200 video 25.0 per second\n");
}

}  // namespace
}  // namespace tessera::standin
