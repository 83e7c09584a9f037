#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtsp/h264_depacketizer.h"

namespace tessera::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

struct Collect : H264Depacketizer::UnitSink {
  std::vector<Bytes> units;
  std::vector<bool> last;
  void OnNalUnit(std::span<const uint8_t> nal, bool lastOfPacket) override {
    units.emplace_back(nal.begin(), nal.end());
    last.push_back(lastOfPacket);
  }
};

// A sink that lends room for fragment runs, as a source whose owner waits does.
struct Lending : Collect {
  explicit Lending(std::size_t roomBytes) : room(roomBytes, 0xEE) {}
  std::span<uint8_t> LendUnitSpace() override {
    ++lent;
    return room;
  }
  void OnLentUnit(std::size_t size, bool lastOfPacket) override {
    units.emplace_back(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(std::min(size, room.size())));
    sizes.push_back(size);
    last.push_back(lastOfPacket);
  }
  Bytes room;
  std::vector<std::size_t> sizes;
  int lent = 0;
};

// A sink whose owner assembles runs in a room of its own, as a video stream's packet handler does. It
// takes runs whose first bytes begin with refuseFirst to nobody (the run then goes to the lent room).
struct Rooming : Lending, UnitRoom {
  Rooming() : Lending(64) {}
  UnitRoom* OpenUnitRoom(uint8_t header, std::span<const uint8_t> first) override {
    return Open(header, first) ? this : nullptr;
  }
  bool Open(uint8_t header, std::span<const uint8_t> first) override {
    opened.push_back({header, Bytes(first.begin(), first.end())});
    if (!first.empty() && first[0] == refuseFirst) return false;
    EXPECT_FALSE(open);
    open = true;
    inRoom.clear();
    return true;
  }
  void Append(std::span<const uint8_t> bytes) override {
    EXPECT_TRUE(open);
    inRoom.insert(inRoom.end(), bytes.begin(), bytes.end());
  }
  void Abandon() override {
    EXPECT_TRUE(open);
    open = false;
    ++abandoned;
  }
  void OnRoomUnit(std::size_t size, bool lastOfPacket) override {
    EXPECT_TRUE(open);
    open = false;
    EXPECT_EQ(size, inRoom.size());
    units.push_back(inRoom);
    last.push_back(lastOfPacket);
    ++roomUnits;
  }
  std::vector<std::pair<uint8_t, Bytes>> opened;
  Bytes inRoom;
  bool open = false;
  int abandoned = 0;
  int roomUnits = 0;
  uint8_t refuseFirst = 0xFF;
};

struct Packet {
  uint16_t sequence;
  Bytes payload;
};

struct Case {
  const char* name;
  std::vector<Packet> packets;
  std::vector<Bytes> units;
  uint64_t dropped;
};

// FU indicator 0x7C (NRI 3, type 28); FU header S/E bits with type 5 (IDR slice): start 0x85, middle 0x05,
// end 0x45. The rebuilt NAL header is 0x65.
const Case kCases[] = {
    {"single NAL unit", {{1, {0x67, 0x42, 0x00}}}, {{0x67, 0x42, 0x00}}, 0},
    {"STAP-A with SPS and PPS",
     {{1, {0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x03, 0x68, 0xCE, 0x38}}},
     {{0x67, 0x42}, {0x68, 0xCE, 0x38}},
     0},
    {"STAP-A whose second size reaches past the packet keeps the first unit",
     {{1, {0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x09, 0x68}}},
     {{0x67, 0x42}},
     1},
    {"STAP-A with no whole unit", {{1, {0x18, 0x00}}}, {}, 1},
    {"FU-A start, middle, end",
     {{7, {0x7C, 0x85, 0x01, 0x02}}, {8, {0x7C, 0x05, 0x03}}, {9, {0x7C, 0x45, 0x04}}},
     {{0x65, 0x01, 0x02, 0x03, 0x04}},
     0},
    {"FU-A across the sequence wrap",
     {{65535, {0x7C, 0x85, 0x01}}, {0, {0x7C, 0x45, 0x02}}},
     {{0x65, 0x01, 0x02}},
     0},
    {"FU-A with a lost middle fragment drops that NAL only",
     {{1, {0x7C, 0x85, 0x01}}, {3, {0x7C, 0x45, 0x03}}, {4, {0x41, 0x9A}}},
     {{0x41, 0x9A}},
     1},
    {"FU-A whose start was lost", {{1, {0x7C, 0x05, 0x01}}, {2, {0x7C, 0x45, 0x02}}}, {}, 0},
    {"FU-A run cut by a single NAL unit",
     {{1, {0x7C, 0x85, 0x01}}, {2, {0x41, 0x9A}}},
     {{0x41, 0x9A}},
     1},
    {"FU-A too short and unsupported types", {{1, {0x7C}}, {2, {0x19, 0x00}}, {3, {0x1D, 0x85}}, {4, {}}}, {}, 3},
};

TEST(H264Depacketizer, UndoesThePacketisation) {
  for (const Case& c : kCases) {
    H264Depacketizer depacketizer;
    Collect sink;
    for (const Packet& p : c.packets) depacketizer.Push(p.sequence, p.payload, sink);
    EXPECT_EQ(sink.units, c.units) << c.name;
    EXPECT_EQ(depacketizer.Dropped(), c.dropped) << c.name;
    EXPECT_EQ(depacketizer.Oversized(), 0u) << c.name;
  }
}

// Fragments whose end never comes: the run is given up once it passes the limit, counted as oversized,
// and its further fragments are dropped until the next start.
TEST(H264Depacketizer, ARunThatOutgrowsTheLimitIsCountedAsOversized) {
  H264Depacketizer depacketizer;
  Collect sink;
  const Bytes middle = [] {
    Bytes fragment(64 * 1024, 0x5A);
    fragment[0] = 0x7C;
    fragment[1] = 0x05;
    return fragment;
  }();
  uint16_t sequence = 1;
  depacketizer.Push(sequence++, Bytes{0x7C, 0x85, 0x01}, sink);
  const std::size_t needed = H264Depacketizer::kMaxNalBytes / (middle.size() - 2) + 1;
  for (std::size_t k = 0; k < needed + 10; ++k) depacketizer.Push(sequence++, middle, sink);
  EXPECT_EQ(depacketizer.Oversized(), 1u);
  EXPECT_EQ(depacketizer.Dropped(), 1u);
  // A run that starts again and ends within the limit is whole.
  depacketizer.Push(sequence++, Bytes{0x7C, 0x85, 0x01}, sink);
  depacketizer.Push(sequence++, Bytes{0x7C, 0x45, 0x02}, sink);
  EXPECT_EQ(sink.units, (std::vector<Bytes>{{0x65, 0x01, 0x02}}));
  EXPECT_EQ(depacketizer.Oversized(), 1u);
}

TEST(H264Depacketizer, AssemblesFragmentRunsInLentRoomAlike) {
  for (const Case& c : kCases) {
    H264Depacketizer depacketizer;
    Lending sink(64);
    for (const Packet& p : c.packets) depacketizer.Push(p.sequence, p.payload, sink);
    EXPECT_EQ(sink.units, c.units) << c.name;
    EXPECT_EQ(depacketizer.Dropped(), c.dropped) << c.name;
  }
}

TEST(H264Depacketizer, CutsARunToTheLentRoomAndTellsItsWholeSize) {
  H264Depacketizer depacketizer;
  Lending sink(3);
  depacketizer.Push(1, Bytes{0x7C, 0x85, 0x01, 0x02}, sink);
  depacketizer.Push(2, Bytes{0x7C, 0x45, 0x03, 0x04}, sink);
  // A lost run leaves nothing behind: the next run starts at the front of the room again.
  depacketizer.Push(3, Bytes{0x7C, 0x85, 0x09}, sink);
  depacketizer.Push(5, Bytes{0x7C, 0x45, 0x09}, sink);
  depacketizer.Push(6, Bytes{0x7C, 0x81, 0x07}, sink);
  depacketizer.Push(7, Bytes{0x7C, 0x41, 0x08}, sink);
  EXPECT_EQ(sink.units, (std::vector<Bytes>{{0x65, 0x01, 0x02}, {0x61, 0x07, 0x08}}));
  EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{5, 3}));
  EXPECT_EQ(sink.last, (std::vector<bool>{true, true}));
  EXPECT_EQ(sink.lent, 3);
  EXPECT_EQ(depacketizer.Dropped(), 1u);
}

// Every run is assembled in the owner's room with the same result; a run that ends without its last
// fragment is abandoned there, so nothing of it stays in the owner's storage.
TEST(H264Depacketizer, AssemblesFragmentRunsInTheOwnersRoomAlike) {
  for (const Case& c : kCases) {
    H264Depacketizer depacketizer;
    Rooming sink;
    for (const Packet& p : c.packets) depacketizer.Push(p.sequence, p.payload, sink);
    EXPECT_EQ(sink.units, c.units) << c.name;
    EXPECT_EQ(depacketizer.Dropped(), c.dropped) << c.name;
    EXPECT_EQ(sink.lent, 0) << c.name;
    EXPECT_FALSE(sink.open) << c.name;
    EXPECT_EQ(sink.roomUnits + sink.abandoned, static_cast<int>(sink.opened.size())) << c.name;
  }
}

TEST(H264Depacketizer, AbandonsARunInTheOwnersRoomWhereverItEndsLost) {
  const Bytes start{0x7C, 0x85, 0x01, 0x02};
  const struct {
    const char* name;
    std::vector<Packet> after;  // what follows the start of the run, sequence 1
  } cases[] = {
      {"a lost packet", {{3, {0x7C, 0x45, 0x03}}}},
      {"a single unit", {{2, {0x41, 0x9A}}}},
      {"an aggregate", {{2, {0x18, 0x00, 0x01, 0x09}}}},
      {"a new start", {{2, {0x7C, 0x85, 0x07}}}},
  };
  for (const auto& c : cases) {
    H264Depacketizer depacketizer;
    Rooming sink;
    depacketizer.Push(1, start, sink);
    ASSERT_EQ(sink.opened.size(), 1u) << c.name;
    // The owner chooses the room from the rebuilt header and the first fragment's bytes.
    EXPECT_EQ(sink.opened[0], (std::pair<uint8_t, Bytes>{0x65, {0x01, 0x02}})) << c.name;
    for (const Packet& p : c.after) depacketizer.Push(p.sequence, p.payload, sink);
    EXPECT_EQ(sink.abandoned, 1) << c.name;
    EXPECT_EQ(sink.roomUnits, 0) << c.name;
  }
  {
    SCOPED_TRACE("reset");
    H264Depacketizer depacketizer;
    Rooming sink;
    depacketizer.Push(1, start, sink);
    depacketizer.Reset();
    EXPECT_EQ(sink.abandoned, 1);
    EXPECT_FALSE(sink.open);
  }
  {
    SCOPED_TRACE("past the limit");
    H264Depacketizer depacketizer;
    Rooming sink;
    Bytes middle(64 * 1024, 0x5A);
    middle[0] = 0x7C;
    middle[1] = 0x05;
    uint16_t sequence = 1;
    depacketizer.Push(sequence++, start, sink);
    while (sink.abandoned == 0 && sequence < 200) depacketizer.Push(sequence++, middle, sink);
    EXPECT_EQ(sink.abandoned, 1);
    EXPECT_EQ(depacketizer.Oversized(), 1u);
    EXPECT_LE(sink.inRoom.size(), H264Depacketizer::kMaxNalBytes);
  }
}

TEST(H264Depacketizer, ARunTheOwnerRefusesGoesToTheLentRoom) {
  H264Depacketizer depacketizer;
  Rooming sink;
  sink.refuseFirst = 0x01;
  depacketizer.Push(1, Bytes{0x7C, 0x85, 0x01, 0x02}, sink);
  depacketizer.Push(2, Bytes{0x7C, 0x45, 0x03}, sink);
  depacketizer.Push(3, Bytes{0x7C, 0x81, 0x07}, sink);
  depacketizer.Push(4, Bytes{0x7C, 0x41, 0x08}, sink);
  EXPECT_EQ(sink.units, (std::vector<Bytes>{{0x65, 0x01, 0x02, 0x03}, {0x61, 0x07, 0x08}}));
  EXPECT_EQ(sink.lent, 1);
  EXPECT_EQ(sink.sizes, std::vector<std::size_t>{4});
  EXPECT_EQ(sink.roomUnits, 1);
}

TEST(H264Depacketizer, OnlyTheLastUnitOfAnAggregateIsLastOfPacket) {
  H264Depacketizer depacketizer;
  Collect sink;
  depacketizer.Push(1, Bytes{0x18, 0x00, 0x01, 0x09, 0x00, 0x01, 0x06, 0x00, 0x01, 0x65}, sink);
  EXPECT_EQ(sink.last, (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace tessera::rtsp
