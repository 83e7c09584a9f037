// The gaps the stand-in host and the socket floor keep between the frames of each channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "frame_gaps.h"

namespace tessera::standin {
namespace {

using std::chrono::microseconds;

FrameGaps::Clock::time_point At(microseconds since) { return FrameGaps::Clock::time_point{} + since; }

// Frames of one channel, `gap` apart.
std::vector<std::pair<uint64_t, microseconds>> Steady(uint64_t channel, int frames, microseconds gap,
                                                      microseconds start = {}) {
  std::vector<std::pair<uint64_t, microseconds>> out;
  for (int i = 0; i < frames; ++i) out.emplace_back(channel, start + gap * i);
  return out;
}

std::string Written(FrameGaps& gaps) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return "(no memory stream)";
  gaps.Write(out);
  std::fclose(out);
  const std::string written(text, size);
  std::free(text);
  return written;
}

TEST(StandinFrameGaps, PercentileCountsEachChannelOnItsOwn) {
  auto lateOnce = Steady(1, 100, microseconds(40'000));
  lateOnce.emplace_back(1, microseconds(99 * 40'000 + 120'000));
  // Two channels 20 ms out of step: each still sees 40 ms between its own frames.
  auto interleaved = Steady(1, 51, microseconds(40'000));
  const auto other = Steady(2, 51, microseconds(40'000), microseconds(20'000));
  interleaved.insert(interleaved.end(), other.begin(), other.end());
  const struct {
    const char* name;
    std::vector<std::pair<uint64_t, microseconds>> frames;
    double share;
    uint64_t count;
    std::size_t channels;
    microseconds percentile;
    microseconds longest;
  } cases[] = {
      {"99 of 100 gaps on time", lateOnce, 0.99, 100, 1, microseconds(40'000), microseconds(120'000)},
      {"the last gap is the late one", lateOnce, 1.0, 100, 1, microseconds(120'000), microseconds(120'000)},
      {"two channels", interleaved, 0.99, 100, 2, microseconds(40'000), microseconds(40'000)},
      // A gap inside a step counts as the step's upper end, but no percentile exceeds the longest gap.
      {"between steps", Steady(3, 3, microseconds(41'230)), 0.5, 2, 1, microseconds(41'230), microseconds(41'230)},
      {"past the histogram", Steady(4, 2, microseconds(700'000)), 0.99, 1, 1, microseconds(700'000),
       microseconds(700'000)},
      {"one frame has no gap", Steady(5, 1, microseconds(40'000)), 0.99, 0, 1, microseconds(0), microseconds(0)},
  };
  for (const auto& c : cases) {
    FrameGaps gaps;
    // Arrivals come in time order, whichever channel they belong to.
    auto frames = c.frames;
    std::stable_sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [channel, when] : frames) gaps.Frame(channel, At(when));
    EXPECT_EQ(gaps.Count(), c.count) << c.name;
    EXPECT_EQ(gaps.Channels(), c.channels) << c.name;
    EXPECT_EQ(gaps.Percentile(c.share), c.percentile) << c.name;
    EXPECT_EQ(gaps.Longest(), c.longest) << c.name;
  }
}

TEST(StandinFrameGaps, PercentileRoundsUpToTheStep) {
  FrameGaps gaps;
  // 41.23 ms below a longer gap: its step ends at 41.3 ms.
  for (const int at : {0, 41'230, 41'230 + 60'000}) gaps.Frame(7, At(microseconds(at)));
  EXPECT_EQ(gaps.Percentile(0.5), microseconds(41'300));
}

TEST(StandinFrameGaps, RestartForgetsTheGapsButNotTheLastFrames) {
  FrameGaps gaps;
  gaps.Frame(1, At(microseconds(0)));
  gaps.Frame(1, At(microseconds(500'000)));
  gaps.Restart();
  gaps.Frame(1, At(microseconds(560'000)));
  EXPECT_EQ(gaps.Count(), 1u);
  EXPECT_EQ(gaps.Longest(), microseconds(60'000));
  EXPECT_EQ(gaps.Percentile(0.99), microseconds(60'000));
}

// A client that stalls after the restart has no gaps to show, not those from before it.
TEST(StandinFrameGaps, RestartWithNoFrameSinceLeavesNothingToWrite) {
  FrameGaps gaps;
  for (const int at : {0, 40'000, 80'000}) gaps.Frame(1, At(microseconds(at)));
  gaps.Restart();
  EXPECT_EQ(Written(gaps), "frame gaps: 0 on 1 channels, 99th percentile 0 us, longest 0 us\n");
}

TEST(StandinFrameGaps, WritesTheSummaryAndEveryStepThatHoldsAGap) {
  FrameGaps gaps;
  for (const int at : {0, 40'000, 80'000, 125'050}) gaps.Frame(9, At(microseconds(at)));
  EXPECT_EQ(Written(gaps),
            "frame gaps: 3 on 1 channels, 99th percentile 45050 us, longest 45050 us\n"
            "gap 40000 2\n"
            "gap 45100 1\n");
}

}  // namespace
}  // namespace tessera::standin
