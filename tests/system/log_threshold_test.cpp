// The host's log threshold: asked before every line, and no line below it is sent.

#include <map>

#include "host_fixture.h"

namespace tessera::system_test {
namespace {

// Lines of known levels that a host can provoke from outside.
struct KnownLine {
  const char* prefix;
  uint64_t level;
};
constexpr KnownLine kKnownLines[] = {
    {"Plug-in Read thread exiting.", 0},
    {"config xml document error", 75},
    {"The plug-in appears to have stalled.", 100},
};

class LogThreshold : public HostTest, public ::testing::WithParamInterface<int> {};

TEST_P(LogThreshold, AsksBeforeEveryLineAndSendsNoneBelowIt) {
  const int threshold = GetParam();
  Host().SetThreshold(threshold);
  ASSERT_EQ(Load(), 0u);
  Entry().open();

  // 4001 queued blocks before Read runs make the stall warning; an unparsable configuration the level-75 line.
  constexpr std::size_t kBlocks = 4001;
  const GuardedBytes bytes(std::string(kBlocks, 'x'));
  std::vector<WriteCall> writes;
  writes.reserve(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) Write(writes.emplace_back(bytes.at(i), 1, kPluginId | (9 << 8)));
  const GuardedBytes broken("<Nexo");
  IoctlCall configuration(broken.data(), broken.size());
  Ioctl(configuration);
  StartRead();
  ASSERT_TRUE(Host().WaitForReleases(kBlocks + 1));
  CloseAndJoin();
  Unload();

  const Record record = Host().Snapshot();
  std::map<std::thread::id, const Received*> previous;  // each thread's last message
  std::size_t queries = 0;
  for (const Received& message : record.messages) {
    queries += message.IsThresholdQuery() ? 1 : 0;
    if (message.IsLogLine()) {
      EXPECT_GE(message.payloadWord, static_cast<uint64_t>(threshold)) << message.text;
      const Received* before = previous[message.thread];
      EXPECT_TRUE(before != nullptr && before->IsThresholdQuery()) << "no query right before: " << message.text;
    }
    previous[message.thread] = &message;
  }
  for (const KnownLine& line : kKnownLines) {
    const std::size_t expected = line.level >= static_cast<uint64_t>(threshold) ? 1 : 0;
    EXPECT_EQ(record.LinesStartingWith(line.prefix), expected) << line.prefix;
  }
  EXPECT_GE(queries, std::size(kKnownLines)) << "a line that is not sent is still asked for";
}

INSTANTIATE_TEST_SUITE_P(Levels, LogThreshold, ::testing::Values(0, 75, 76, 101));

}  // namespace
}  // namespace tessera::system_test
