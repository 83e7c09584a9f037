// What the stand-in host shows of the frames it receives: the channel whose video goes to a file, and the
// per-channel frame rates.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "message_kinds.h"
#include "options.h"
#include "report.h"

namespace tessera::standin {
namespace {

// A case without a channel is a value the parser must refuse. The accepted ones cover hexadecimal
// with either case of the prefix, decimal, and a path that itself contains a colon.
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
    // Null when parsing gave an error, so the assertion below must come before any member is read.
    const auto* options = std::get_if<HostOptions>(&parsed);
    // Refused cases stop here, since they have no channel to dereference.
    if (!c.channel) {
      EXPECT_TRUE(std::holds_alternative<OptionsError>(parsed)) << c.value;
      continue;
    }
    ASSERT_TRUE(options && options->videoOutput) << c.value;
    EXPECT_EQ(options->videoOutput->channel, *c.channel) << c.value;
    EXPECT_EQ(options->videoOutput->path, c.path) << c.value;
  }
}

// Audio for a channel's camera: the file is read whole when the options are; documents after --after wait.
TEST(StandinOptions, AudioInputAndLaterDocuments) {
  const std::string path = ::testing::TempDir() + "standin-audio.raw";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("abc", file);
    std::fclose(file);
  }
  const std::string audio = "0x1a0110:" + path;
  // The order matters for the documents: "--after" applies to the one that follows it, so the
  // first keeps 0 seconds and the second gets 2.5. The audio delay, in contrast, is given before
  // its audio.
  const char* argv[] = {"tessera-host", "--config-text",    "<a/>", "--after",    "2.5",        "--config-text",
                        "<b/>",         "--audio-in-delay", "4",    "--audio-in", audio.c_str()};
  const ParsedOptions parsed = ParseOptions(11, argv);
  const auto* options = std::get_if<HostOptions>(&parsed);
  ASSERT_TRUE(options && options->audioInput);
  EXPECT_EQ(options->audioInput->channel, 0x1a0110u);
  EXPECT_EQ(options->audioInput->bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(options->audioInput->delaySeconds, 4.0);
  ASSERT_EQ(options->documents.size(), 2u);
  EXPECT_EQ(options->documents[0].afterSeconds, 0.0);
  EXPECT_EQ(options->documents[1].afterSeconds, 2.5);
  // The options already hold the three bytes, so the file is no longer needed.
  std::remove(path.c_str());

  const std::vector<std::vector<const char*>> refused = {
      {"tessera-host", "--audio-in", "0x1a0110:/nonexistent/audio.raw"},
      {"tessera-host", "--audio-in-delay", "1"},  // no audio to delay
      {"tessera-host", "--after", "-1"},
      {"tessera-host", "--audio-out", "0x1a0110"},
  };
  // Each list has three entries, so the message can print the option and its value.
  for (const auto& args : refused)
    EXPECT_TRUE(std::holds_alternative<OptionsError>(ParseOptions(static_cast<int>(args.size()), args.data())))
        << args[1] << " " << args[2];
}

TEST(StandinReport, AChannelThatStopsShowsNoFrames) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  {
    // The report writes to the stream, so its scope ends before the stream is closed.
    Report report(out);
    for (int i = 0; i < 50; ++i) report.Frame(kVideoFrame, 0x1a0100);
    for (int i = 0; i < 25; ++i) report.Frame(kVideoFrame, 0x1a0200);
    report.FrameRates(2.0);
    for (int i = 0; i < 25; ++i) report.Frame(kVideoFrame, 0x1a0200);
    report.FrameRates(1.0);
  }
  // Closing flushes the memory stream and makes the text pointer and size final; the buffer is
  // then the test's to free, after it has been copied.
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
