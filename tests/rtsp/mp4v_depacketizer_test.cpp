/*
 * Checks that Mp4vDepacketizer joins payloads until the marker bit and splits the result into one
 * unit per VOP. The table covers losses, the sequence wrap and several VOPs in a packet; a second
 * test passes the size limit and then checks recovery.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rtsp/mp4v_depacketizer.h"

namespace tessera::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

// The marker closes a unit; without it the bytes wait for the next packet.
struct Packet {
  uint16_t sequence;
  bool marker;
  Bytes payload;
};

// After a gap the payload decides. A packet of just 60 continues a damaged unit and is lost with
// it, while one that opens with 00 00 01 starts a new unit and is delivered, so only the
// unfinished one counts as dropped. Configuration (B0) stays with the VOP after it.
TEST(Mp4vDepacketizer, JoinsPacketsUpToTheMarkerAndDropsAUnitThatLostOne) {
  const struct {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Bytes> units;
    uint64_t dropped;
  } cases[] = {
      {"one packet", {{1, true, {0, 0, 1, 0xB6, 0x10}}}, {{0, 0, 1, 0xB6, 0x10}}, 0},
      {"three packets",
       {{1, false, {0, 0, 1, 0xB6}}, {2, false, {0x50}}, {3, true, {0x60}}},
       {{0, 0, 1, 0xB6, 0x50, 0x60}},
       0},
      {"a lost middle packet drops the unit, the next comes whole",
       {{1, false, {0, 0, 1, 0xB6}}, {3, true, {0x60}}, {4, true, {0, 0, 1, 0xB6, 0x50}}},
       {{0, 0, 1, 0xB6, 0x50}},
       1},
      {"a lost marker packet: the next unit begins with a start code",
       {{1, false, {0, 0, 1, 0xB6}}, {3, true, {0, 0, 1, 0xB6, 0x40}}},
       {{0, 0, 1, 0xB6, 0x40}},
       1},
      {"across the sequence wrap", {{65535, false, {0, 0, 1}}, {0, true, {0xB6}}}, {{0, 0, 1, 0xB6}}, 0},
      {"two VOPs in one packet, configuration before the first",
       {{1, true, {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x10, 0, 0, 1, 0xB6, 0x50, 0x00}}},
       {{0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x10}, {0, 0, 1, 0xB6, 0x50, 0x00}},
       0},
  };
  for (const auto& c : cases) {
    Mp4vDepacketizer depacketizer;
    std::vector<Bytes> units;
    for (const Packet& p : c.packets) {
      // One packet may yield several units. They are copied before the next Push, so the
      // comparison does not rely on how long the returned views last.
      for (const auto unit : depacketizer.Push(p.sequence, p.marker, p.payload))
        units.emplace_back(unit.begin(), unit.end());
    }
    EXPECT_EQ(units, c.units) << c.name;
    EXPECT_EQ(depacketizer.Dropped(), c.dropped) << c.name;
  }
}

TEST(Mp4vDepacketizer, AUnitPastTheLimitIsDropped) {
  Mp4vDepacketizer depacketizer;
  const Bytes piece(64 * 1024, 0x33);
  uint16_t sequence = 0;
  // The filler holds no start code and the sequence has no gap, which leaves the size as the only
  // reason to drop.
  for (std::size_t sent = 0; sent <= Mp4vDepacketizer::kMaxUnitBytes; sent += piece.size()) {
    EXPECT_TRUE(depacketizer.Push(sequence++, false, piece).empty());
  }
  EXPECT_TRUE(depacketizer.Push(sequence++, true, piece).empty());
  EXPECT_EQ(depacketizer.Dropped(), 1u);
  // The next complete unit must come through, so the overflow leaves no lasting state.
  EXPECT_EQ(depacketizer.Push(sequence++, true, Bytes{0, 0, 1, 0xB6}).size(), 1u);
}

}  // namespace
}  // namespace tessera::rtsp
