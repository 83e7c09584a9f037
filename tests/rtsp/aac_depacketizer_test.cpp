/*
 * Checks AacDepacketizer by pushing hand-built RTP payloads and comparing the access units that
 * come out, and the drop count, with expected values. HbrPacket builds payloads in the layout of
 * kHbr, and Feed pushes them in order into one depacketizer and collects its units. Separate tests
 * cover the optional header fields, a missing format and the reading of a format from fmtp
 * parameters.
 */
#include "rtsp/aac_depacketizer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessera::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

// AAC-hbr as cameras announce it: 13-bit AU-size, 3-bit AU-Index and AU-Index-delta.
const AacPayloadFormat kHbr{.sizeLength = 13, .indexLength = 3, .indexDeltaLength = 3};

// An AU-header section of 16-bit headers for AUs of the sizes, then the data.
Bytes HbrPacket(const std::vector<uint32_t>& sizes, const Bytes& data) {
  // The section opens with its length in bits, not bytes, high byte first: two AUs give 32,
  // written as 0x00 0x20.
  const uint32_t bits = static_cast<uint32_t>(sizes.size()) * 16;
  Bytes out{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  for (const uint32_t size : sizes) {
    // The size takes the upper 13 bits and the index stays 0 in the low three. Size 9 becomes 0x00
    // 0x48, as 9 >> 5 is 0 and 9 << 3 is 0x48. A size above 8191 would lose its top bits.
    out.push_back(static_cast<uint8_t>(size >> 5));
    out.push_back(static_cast<uint8_t>((size & 0x1F) << 3));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Neighbouring bytes differ, so a piece that is missing, repeated or out of place shows up in the
// comparison. Values wrap after 255.
Bytes Counting(uint8_t first, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct Packet {
  uint16_t sequence;
  uint32_t timestamp;
  bool marker;
  Bytes payload;
};

std::vector<Bytes> Feed(AacDepacketizer& depacketizer, const std::vector<Packet>& packets) {
  std::vector<Bytes> units;
  for (const Packet& p : packets) {
    // Each unit is copied before the next Push, so the result does not depend on how long the
    // returned data stays valid.
    for (const auto unit : depacketizer.Push(p.sequence, p.timestamp, p.marker, p.payload))
      units.emplace_back(unit.begin(), unit.end());
  }
  return units;
}

TEST(AacDepacketizer, GivesEachAccessUnitJoinsFragmentsAndDropsUnitsThatLostAPacket) {
  const Bytes a = Counting(0x10, 5);
  const Bytes b = Counting(0x40, 3);
  const Bytes big = Counting(0x80, 9);
  // The 9 bytes are cut into 4, 3 and 2. In the cases below each fragment's header still states
  // the whole size, 9, not the length of its own piece.
  const Bytes big1(big.begin(), big.begin() + 4);
  const Bytes big2(big.begin() + 4, big.begin() + 7);
  const Bytes big3(big.begin() + 7, big.end());
  const struct {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Bytes> units;
    // Not simply the number of AUs lost: the one AU with a lost middle fragment counts 2, while
    // the one left short by its last fragment counts 1.
    uint64_t dropped;
  } cases[] = {
      {"one AU", {{1, 100, true, HbrPacket({5}, a)}}, {a}, 0},
      {"two AUs in one packet", {{1, 100, true, HbrPacket({5, 3}, Join(a, b))}}, {a, b}, 0},
      {"three fragments",
       {{1, 100, false, HbrPacket({9}, big1)},
        {2, 100, false, HbrPacket({9}, big2)},
        {3, 100, true, HbrPacket({9}, big3)}},
       {big},
       0},
      {"a lost middle fragment drops the AU, the next comes whole",
       {{1, 100, false, HbrPacket({9}, big1)}, {3, 100, true, HbrPacket({9}, big3)}, {4, 200, true, HbrPacket({5}, a)}},
       {a},
       2},
      {"after a loss a packet without marker may continue the lost AU",
       {{1, 100, true, HbrPacket({5}, a)},
        {3, 200, false, HbrPacket({9}, big2)},
        {4, 200, true, HbrPacket({9}, big3)},
        {5, 300, true, HbrPacket({3}, b)}},
       {a, b},
       2},
      {"a new timestamp ends an unfinished AU",
       {{1, 100, false, HbrPacket({9}, big1)}, {2, 200, true, HbrPacket({5}, a)}},
       {a},
       1},
      {"a last fragment that leaves the AU short",
       {{1, 100, false, HbrPacket({9}, big1)}, {2, 100, true, HbrPacket({9}, big2)}},
       {},
       1},
      {"headers that promise more than came", {{1, 100, true, HbrPacket({5, 4}, Join(a, b))}}, {a}, 1},
      {"a header section longer than the packet", {{1, 100, true, Bytes{0x00, 0x40, 0x00}}}, {}, 1},
      {"no header at all", {{1, 100, true, Bytes{0x00}}}, {}, 1},
      {"across the sequence wrap",
       {{65535, 100, false, HbrPacket({9}, big1)},
        {0, 100, false, HbrPacket({9}, big2)},
        {1, 100, true, HbrPacket({9}, big3)}},
       {big},
       0},
  };
  for (const auto& c : cases) {
    // A new depacketizer for each case, so that no sequence number, unfinished AU or drop count
    // carries over from the one before.
    AacDepacketizer depacketizer(kHbr);
    EXPECT_EQ(Feed(depacketizer, c.packets), c.units) << c.name;
    EXPECT_EQ(depacketizer.Dropped(), c.dropped) << c.name;
  }
}

TEST(AacDepacketizer, ReadsTheOptionalHeaderFieldsAndTheAuxiliarySection) {
  // AAC-lbr with a CTS delta (flag only in the first header), a RAP flag and an 8-bit auxiliary section.
  AacPayloadFormat format{.sizeLength = 6, .indexLength = 2, .indexDeltaLength = 2, .ctsDeltaLength = 4};
  format.randomAccessIndication = true;
  format.auxiliaryDataSizeLength = 8;
  // Header 1: size 3 (000011), index 0 (00), CTS flag 0, RAP 1 -> 10 bits.
  // Header 2: size 2 (000010), delta 0 (00), CTS flag 1, delta 5 (0101), RAP 0 -> 14 bits. 24 bits in all:
  // 0000 1100 0100 0010 0010 1010 (the header bits, padded to bytes).
  const Bytes packet{0x00, 24, 0b00001100, 0b01000010, 0b00101010,
                     // auxiliary: 8 bits of size = 8, then one byte
                     0x08, 0xEE, 0xA1, 0xA2, 0xA3, 0xB1, 0xB2};
  AacDepacketizer depacketizer(format);
  // The AU data starts at byte 7, after 2 bytes of length, 3 of headers and 2 of auxiliary
  // section. If the auxiliary section were not skipped, the first unit would begin with 0x08.
  EXPECT_EQ(Feed(depacketizer, {{1, 1, true, packet}}), (std::vector<Bytes>{{0xA1, 0xA2, 0xA3}, {0xB1, 0xB2}}));
  EXPECT_EQ(depacketizer.Dropped(), 0u);
}

TEST(AacDepacketizer, AnUnusableFormatDropsEveryPacket) {
  AacDepacketizer depacketizer(std::nullopt);
  // This payload is well formed for kHbr, so the missing format is the only reason to drop it.
  EXPECT_TRUE(Feed(depacketizer, {{1, 1, true, HbrPacket({1}, {0x55})}}).empty());
  EXPECT_EQ(depacketizer.Dropped(), 1u);
}

TEST(AacPayloadFormat, ReadsTheWidthsFromTheFormatParameters) {
  using Map = std::map<std::string, std::string, std::less<>>;
  const auto parse = [](const Map& fmtp) {
    // The lookup hands out views into the map's strings, which stay valid because the map outlives
    // the call. A missing key gives nullopt, which keeps it distinct from a key with an empty
    // value.
    return AacPayloadFormat::FromFmtp([&fmtp](std::string_view key) -> std::optional<std::string_view> {
      const auto it = fmtp.find(key);
      if (it == fmtp.end()) return std::nullopt;
      return std::string_view(it->second);
    });
  };
  const auto hbr = parse({{"sizelength", "13"}, {"indexlength", "3"}, {"indexdeltalength", "3"}, {"mode", "AAC-hbr"}});
  ASSERT_TRUE(hbr);
  EXPECT_EQ(hbr->sizeLength, 13u);
  EXPECT_EQ(hbr->indexLength, 3u);
  EXPECT_EQ(hbr->indexDeltaLength, 3u);
  // The parameter is absent from the map, and absence reads as false, not as an error.
  EXPECT_FALSE(hbr->randomAccessIndication);
  // Each map has one reason to be refused: no size width, a zero width, trailing text, a width of
  // 33, a negative number. The last has a valid width, so only the flag value 2 can make it fail.
  const Map unusable[] = {{},
                          {{"sizelength", "0"}},
                          {{"sizelength", "13x"}},
                          {{"sizelength", "33"}},
                          {{"sizelength", "-1"}},
                          {{"sizelength", "13"}, {"randomaccessindication", "2"}}};
  for (const Map& fmtp : unusable) EXPECT_FALSE(parse(fmtp)) << fmtp.size();
}

}  // namespace
}  // namespace tessera::rtsp
