#include "host/host_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host_recorder.h"

namespace tessera::host {
namespace {

using tessera::testing::Bytes;
using tessera::testing::HostRecorder;

TEST(HostLog, AsksTheThresholdBeforeEveryLineAndSendsOnlyLinesAtOrAboveIt) {
  HostRecorder host;
  host.threshold = 50;
  const struct {
    int level;
    bool sent;
  } cases[] = {{kLog25, false}, {kLog50, true}, {kLogError, true}, {kLogInfo, false}};
  for (const auto& c : cases) {
    host.Clear();
    Log(c.level, "line %d", c.level);
    const auto all = host.All();
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all[0].IsLogQuery()) << c.level;
    EXPECT_EQ(all[0].record.dataLength, 0u);
    EXPECT_EQ(all[0].record.payloadSize, 0u);
    ASSERT_EQ(all.size(), c.sent ? 2u : 1u) << c.level;
    if (!c.sent) continue;
    EXPECT_EQ(all[1].data, "line " + std::to_string(c.level));
    EXPECT_EQ(all[1].Level(), c.level);
  }
}

TEST(HostLog, LineRecordCarriesHeaderLevelAndText) {
  HostRecorder host;
  host.result = 17;
  EXPECT_EQ(HostLog(kPluginId, GetHostCallback(), kLogError, "%s=%d", "x", 5), 17);
  const auto lines = host.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  const auto bytes = Bytes(lines[0].record);
  const auto u32 = [&](std::size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
  };
  EXPECT_EQ(u32(0x00), 224u);
  EXPECT_EQ(u32(0x04), 1u);
  EXPECT_EQ(u32(0x08), 3u);
  EXPECT_EQ(u32(0x18), 0x1a0000u);
  EXPECT_EQ(u32(0x28), 64u);
  EXPECT_EQ(u32(0x30), 0x1000002u);
  EXPECT_EQ(u32(0x38), 168u);
  EXPECT_EQ(u32(0x3C), 1u);
  EXPECT_EQ(u32(0x40), 75u);
  for (std::size_t at = 0x48; at < bytes.size(); ++at) EXPECT_EQ(bytes[at], 0) << at;
  EXPECT_EQ(lines[0].data, "x=5");
}

TEST(HostLog, CutsOnlyTextsThatDoNotFitTheBufferAndNeverInformationLines) {
  const struct {
    int level;
    std::size_t characters;
    std::size_t sentLength;
    std::size_t keptCharacters;
  } cases[] = {
      {kLogError, 2047, 2047, 2047}, {kLogError, 2048, 2048, 2047}, {kLogError, 3000, 2048, 2047},
      {kLogInfo, 2047, 2047, 2047},  {kLogInfo, 2048, 2048, 2048},  {kLogInfo, 3000, 3000, 3000},
  };
  HostRecorder host;
  for (const auto& c : cases) {
    host.Clear();
    std::string text;
    for (std::size_t i = 0; i < c.characters; ++i) {
      text += static_cast<char>('a' + i % 26);
    }
    Log(c.level, "%s", text.c_str());
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].data.size(), c.sentLength) << c.level << "/" << c.characters;
    EXPECT_EQ(lines[0].data.substr(0, c.keptCharacters), text.substr(0, c.keptCharacters));
    if (c.keptCharacters < c.sentLength) {
      EXPECT_EQ(lines[0].data.back(), '\0');
    }
  }
}

TEST(HostLog, AnEmptyTextSendsOnlyTheQuery) {
  HostRecorder host;
  EXPECT_EQ(Log(kLogError, "%s", ""), 0);
  ASSERT_EQ(host.Count(), 1u);
  EXPECT_TRUE(host.All()[0].IsLogQuery());
}

TEST(HostLog, SendsNothingWithoutACallback) {
  SetHostCallback(nullptr);
  EXPECT_EQ(Log(kLogCritical, "nobody listens"), 0);
  EXPECT_EQ(LogText(kLogCritical, "nobody listens"), 0);
}

TEST(LogText, SendsTheTextVerbatimNeverAsAFormat) {
  HostRecorder host;
  const std::string text = "100% done %s %n %d";
  LogText(kLogError, text);
  // A view into a longer text ends where the view ends.
  LogText(kLogError, std::string_view(text).substr(0, 4));
  const auto lines = host.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].data, text);
  EXPECT_EQ(lines[1].data, "100%");
}

}  // namespace
}  // namespace tessera::host
