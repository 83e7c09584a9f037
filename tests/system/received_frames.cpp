/*
 * Picks one channel's video frames out of the host's record and checks them in two ways: their
 * times, and the pictures they decode to. Both checks take the pointers FramesOf returns, which
 * point into the record, so the record has to outlive them. A frame's lag, its own time minus its
 * arrival, tells whether the stream is still on our clock or follows the camera's reports.
 */
#include "received_frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace tessera::system_test {
namespace {

// Times reach the host in whole milliseconds, each cut from microseconds.
constexpr int64_t kCutMs = 1;
// A frame's time against the host's clock when it came: transport and hand-over, well below a second.
constexpr int64_t kLagSlackMs = 1000;

}  // namespace

std::vector<const Received*> FramesOf(const Record& record, uint64_t channel) {
  std::vector<const Received*> out;
  for (const Received& message : record.messages) {
    if (message.messageClass == standin::kVideoFrame && message.source == channel) out.push_back(&message);
  }
  return out;
}

// Widened before the multiplication, since milliseconds since 1970 do not fit in 32 bits.
int64_t FrameTimeMs(const Received& frame) {
  return static_cast<int64_t>(frame.frameSeconds) * 1000 + frame.frameMilliseconds;
}

int64_t LagMs(const Received& frame) {
  const auto arrival = std::chrono::duration_cast<std::chrono::milliseconds>(frame.arrival.time_since_epoch());
  return FrameTimeMs(frame) - arrival.count();
}

void ExpectFrameTimes(const std::vector<const Received*>& frames, int64_t lagAfterReportMs, int otherSteps) {
  ASSERT_GE(frames.size(), 2u);
  std::string times;
  for (const Received* frame : frames) {
    times += std::to_string(FrameTimeMs(*frame)) + "/" + std::to_string(LagMs(*frame)) + " ";
  }
  const auto near = [](int64_t value, int64_t target) { return std::llabs(value - target) < kLagSlackMs; };
  bool reported = false;
  int steps = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const int64_t lag = LagMs(*frames[k]);
    // Happens at most once, and not at all when the target is 0. With a target of 5000, lags of
    // -20, -30 and 4980 switch at the third frame, and later ones must stay near 5000.
    const bool switched = !reported && lagAfterReportMs != 0 && near(lag, lagAfterReportMs);
    reported = reported || switched;
    EXPECT_TRUE(near(lag, reported ? lagAfterReportMs : 0)) << "frame " << k << " lags " << lag << " ms";
    EXPECT_LT(frames[k]->frameMilliseconds, 1000) << "frame " << k;
    // The jump at the switch is not counted as a step.
    if (k == 0 || switched) continue;
    const int64_t step = FrameTimeMs(*frames[k]) - FrameTimeMs(*frames[k - 1]);
    // Steps of 39 to 41 ms pass; 42 ms counts.
    if (std::llabs(step - kPictureMs) > kCutMs) ++steps;
  }
  EXPECT_LE(steps, otherSteps) << "steps off the picture period; frame time/lag: " << times;
  // With a target of a second or more, this fails if the switch never came.
  EXPECT_TRUE(near(LagMs(*frames.back()), lagAfterReportMs)) << "the sender reports were not followed: " << times;
}

void ExpectFramesDecodeToSource(const std::vector<const Received*>& frames, const std::string& path,
                                const std::vector<std::string>& source, tessera::testing::SourceSpan* span) {
  {
    tessera::testing::AnnexBFile file(path);
    for (const Received* frame : frames) file.AddFrame(frame->frame);
    // Closed before decoding, so that the decoder reads the whole file.
    file.Close();
    ASSERT_TRUE(file.Good());
  }
  const auto received = tessera::testing::DecodeFrameHashes(path);
  ASSERT_TRUE(received.has_value());
  ASSERT_EQ(received->size(), frames.size()) << "one picture a frame";
  const tessera::testing::SourceSpan found = tessera::testing::MatchSourceSpan(*received, source, true);
  ASSERT_TRUE(found.matches) << found.mismatch;
  // Left untouched on failure, since the assertions above return first.
  if (span != nullptr) *span = found;
}

std::string LogText(const Record& record) {
  std::string out;
  for (const Received& message : record.messages) {
    if (message.IsLogLine()) out += message.text + "\n";
  }
  return out;
}

}  // namespace tessera::system_test
