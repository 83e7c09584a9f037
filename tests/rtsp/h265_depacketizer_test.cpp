/*
 * Feeds hand-built RTP payloads to H265Depacketizer and compares the NAL units that reach the
 * sink, and the drop count, with what RFC 7798 asks for. A table drives the first test: its
 * packets go through Push in order, Collect gathers the output, and a fresh depacketizer per case
 * keeps a half-built fragment run from reaching the next one. Two further tests look at the
 * last-of-packet flag and at the size limit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rtsp/h265_depacketizer.h"

namespace tessera::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

// A span owns nothing, so OnNalUnit copies the bytes. The two vectors grow together: last[i]
// belongs to units[i].
struct Collect : H265Depacketizer::UnitSink {
  std::vector<Bytes> units;
  std::vector<bool> last;
  void OnNalUnit(std::span<const uint8_t> nal, bool lastOfPacket) override {
    units.emplace_back(nal.begin(), nal.end());
    last.push_back(lastOfPacket);
  }
};

// The sequence number is written out so that a case can leave a gap (1, then 3) or cross the wrap
// (65535, then 0).
struct Packet {
  uint16_t sequence;
  Bytes payload;
};

struct Case {
  const char* name;
  // Passed to the constructor. When set, two DONL bytes follow the payload header and must vanish
  // from the output: 02 01 00 07 AF 10 gives 02 01 AF 10. In an AP the later units have a one-byte
  // DOND before their size instead.
  bool donl;
  std::vector<Packet> packets;
  // In delivery order. A fragmented unit gets its header rebuilt: 62 with type 19 from the FU
  // header gives 19 << 1 = 0x26.
  std::vector<Bytes> units;
  // Counts lost units, not packets: a run cut after its start is 1, while fragments whose start
  // never came add 0.
  uint64_t dropped;
};

// Payload headers (RFC 7798): type in bits 1 to 6 of the first byte, layer 0, TID 1 in the second. VPS
// 40 01, SPS 42 01, PPS 44 01, IDR_W_RADL slice 26 01, TRAIL_R 02 01; AP 60 01, FU 62 01, PACI 64 01.
// The FU header carries S (0x80), E (0x40) and the unit's type: 0x93 starts an IDR_W_RADL (19), 0x53 ends
// it, 0x13 is a middle.
const Case kCases[] = {
    {"single NAL unit", false, {{1, {0x40, 0x01, 0x0C}}}, {{0x40, 0x01, 0x0C}}, 0},
    {"single NAL unit with its DONL", true, {{1, {0x02, 0x01, 0x00, 0x07, 0xAF, 0x10}}}, {{0x02, 0x01, 0xAF, 0x10}}, 0},
    {"single NAL unit too short for its DONL", true, {{1, {0x02, 0x01, 0x00, 0x07}}}, {}, 1},
    {"AP with VPS, SPS and PPS",
     false,
     {{1, {0x60, 0x01, 0x00, 0x03, 0x40, 0x01, 0x0C, 0x00, 0x02, 0x42, 0x01, 0x00, 0x03, 0x44, 0x01, 0xC1}}},
     {{0x40, 0x01, 0x0C}, {0x42, 0x01}, {0x44, 0x01, 0xC1}},
     0},
    {"AP with a DONL before the first unit and DONDs before the others",
     true,
     {{1, {0x60, 0x01, 0x00, 0x05, 0x00, 0x02, 0x40, 0x01, 0x00, 0x00, 0x02, 0x42, 0x01}}},
     {{0x40, 0x01}, {0x42, 0x01}},
     0},
    {"AP whose second size reaches past the packet keeps the first unit",
     false,
     {{1, {0x60, 0x01, 0x00, 0x02, 0x40, 0x01, 0x00, 0x09, 0x42}}},
     {{0x40, 0x01}},
     1},
    {"AP whose unit is shorter than a NAL header", false, {{1, {0x60, 0x01, 0x00, 0x01, 0x40}}}, {}, 1},
    {"FU start, middle, end",
     false,
     {{7, {0x62, 0x01, 0x93, 0xAF}}, {8, {0x62, 0x01, 0x13, 0x01}}, {9, {0x62, 0x01, 0x53, 0x02}}},
     {{0x26, 0x01, 0xAF, 0x01, 0x02}},
     0},
    {"FU with a DONL in its start fragment only",
     true,
     {{7, {0x62, 0x01, 0x93, 0x00, 0x09, 0xAF}}, {8, {0x62, 0x01, 0x53, 0x02}}},
     {{0x26, 0x01, 0xAF, 0x02}},
     0},
    {"FU across the sequence wrap",
     false,
     {{65535, {0x62, 0x01, 0x93, 0xAF}}, {0, {0x62, 0x01, 0x53, 0x02}}},
     {{0x26, 0x01, 0xAF, 0x02}},
     0},
    {"FU with a lost middle fragment drops that unit only",
     false,
     {{1, {0x62, 0x01, 0x93, 0xAF}}, {3, {0x62, 0x01, 0x53, 0x02}}, {4, {0x02, 0x01, 0xD0}}},
     {{0x02, 0x01, 0xD0}},
     1},
    {"FU whose start was lost", false, {{1, {0x62, 0x01, 0x13, 0x01}}, {2, {0x62, 0x01, 0x53, 0x02}}}, {}, 0},
    {"FU run cut by a single NAL unit",
     false,
     {{1, {0x62, 0x01, 0x93, 0xAF}}, {2, {0x02, 0x01, 0xD0}}},
     {{0x02, 0x01, 0xD0}},
     1},
    {"PACI, reserved types and short packets",
     false,
     {{1, {0x64, 0x01, 0x00, 0x00}}, {2, {0x7E, 0x01, 0x00}}, {3, {0x62, 0x01}}, {4, {0x40}}, {5, {}}},
     {},
     4},
};

TEST(H265Depacketizer, UndoesThePacketisation) {
  for (const Case& c : kCases) {
    H265Depacketizer depacketizer(c.donl);
    Collect sink;
    for (const Packet& p : c.packets) depacketizer.Push(p.sequence, p.payload, sink);
    EXPECT_EQ(sink.units, c.units) << c.name;
    EXPECT_EQ(depacketizer.Dropped(), c.dropped) << c.name;
  }
}

TEST(H265Depacketizer, OnlyTheLastUnitOfAnAggregateIsLastOfPacket) {
  H265Depacketizer depacketizer;
  Collect sink;
  depacketizer.Push(1, Bytes{0x60, 0x01, 0x00, 0x02, 0x40, 0x01, 0x00, 0x02, 0x42, 0x01, 0x00, 0x02, 0x44, 0x01}, sink);
  EXPECT_EQ(sink.last, (std::vector<bool>{false, false, true}));
}

TEST(H265Depacketizer, AFragmentRunPastTheLimitIsDropped) {
  H265Depacketizer depacketizer;
  Collect sink;
  // Two bytes of payload header and one FU header leave 65533 bytes of unit data per piece.
  Bytes piece(64 * 1024, 0xAA);
  piece[0] = 0x62;
  piece[1] = 0x01;
  piece[2] = 0x93;
  uint16_t sequence = 0;
  depacketizer.Push(sequence++, piece, sink);
  piece[2] = 0x13;
  // The sequence stays gapless, so only the size can cause the drop. The loop ends once sent
  // exceeds the limit, and the end fragment adds another 65533 bytes.
  for (std::size_t sent = piece.size(); sent <= H265Depacketizer::kMaxNalBytes; sent += piece.size() - 3) {
    depacketizer.Push(sequence++, piece, sink);
  }
  piece[2] = 0x53;
  depacketizer.Push(sequence++, piece, sink);
  EXPECT_TRUE(sink.units.empty());
  // One drop for the whole run, however many fragments arrive after the limit.
  EXPECT_EQ(depacketizer.Dropped(), 1u);
}

}  // namespace
}  // namespace tessera::rtsp
