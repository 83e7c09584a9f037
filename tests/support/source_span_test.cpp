#include <gtest/gtest.h>

#include "support/frame_hashes.h"

namespace tessera::testing {
namespace {

TEST(MatchSourceSpan, FindsTheRunOfSourcePictures) {
  const std::vector<std::string> source = {"a", "b", "c", "d"};
  const struct {
    std::vector<std::string> received;
    bool wraps;
    bool matches;
    std::size_t start;
  } cases[] = {
      {{"a", "b", "c", "d"}, false, true, 0},
      {{"c", "d"}, false, true, 2},
      {{"a", "b"}, false, true, 0},             // the last pictures may be missing
      {{"c", "d", "a", "b"}, true, true, 2},    // a loop starts over
      {{"c", "d", "a"}, false, false, 2},       // but a clip played once does not
      {{"a", "c"}, false, false, 0},            // a picture lost in the middle
      {{"a", "b", "b"}, false, false, 0},       // or repeated
      {{"x"}, true, false, 0},                  // not from the source at all
      {{}, false, false, 0},
  };
  for (const auto& c : cases) {
    const SourceSpan span = MatchSourceSpan(c.received, source, c.wraps);
    EXPECT_EQ(span.matches, c.matches) << ::testing::PrintToString(c.received) << " " << span.mismatch;
    EXPECT_EQ(span.start, c.start) << ::testing::PrintToString(c.received);
    EXPECT_EQ(span.matches, span.mismatch.empty());
  }
}

}  // namespace
}  // namespace tessera::testing
