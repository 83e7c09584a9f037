/*
 * Builds RFC 2435 payloads from small parts, pushes them through JpegDepacketizer and takes the
 * rebuilt JPEG apart again to check its headers and scan data. Header, InBandTables and Join make
 * the packets; Push returns an empty result until the marker packet completes an image; Walk then
 * splits that image into segments. The remaining tests cover input that must yield no image, and
 * check that the drop count and the state kept between images come out right.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

#include "rtsp/jpeg_depacketizer.h"

namespace tessera::rtsp {
namespace {

using Bytes = std::vector<uint8_t>;

// Fragments of one image share this RTP timestamp; tests that move on to another image add to it.
constexpr uint32_t kTime = 9000;

// RFC 2435 main header: type-specific, 24-bit fragment offset, type, Q, width / 8, height / 8.
Bytes Header(uint32_t offset, uint8_t type, uint8_t q, uint8_t width8 = 80, uint8_t height8 = 45) {
  // The offset goes out big-endian in three bytes, so 2 becomes 00 00 02. The default size of 80
  // by 45 blocks of 8 is 640 by 360 pixels.
  return {0,
          static_cast<uint8_t>(offset >> 16),
          static_cast<uint8_t>(offset >> 8),
          static_cast<uint8_t>(offset),
          type,
          q,
          width8,
          height8};
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// In-band tables of 8-bit precision: luma all 2, chroma all 3.
Bytes InBandTables() {
  // Table header: a zero byte, the precision (0 for 8-bit entries) and a 16-bit length, here 128
  // for two tables of 64 entries.
  Bytes t = {0, 0, 0, 128};
  t.insert(t.end(), 64, 2);
  t.insert(t.end(), 64, 3);
  return t;
}

// The segments of a rebuilt image up to SOS, by marker, and the bytes after the SOS header.
struct Parsed {
  // Keeps the order and any repeats, which the map below cannot show.
  std::vector<uint8_t> markers;
  std::map<uint8_t, Bytes> segments;  // the body of each (after its length), the last of a marker kept
  Bytes scan;
};

// Starts behind the SOI marker and hops from segment to segment by their lengths. The caller must
// pass a non-empty image. The checks are EXPECT because gtest's ASSERT only works in functions
// returning void.
Parsed Walk(const Bytes& image) {
  Parsed parsed;
  EXPECT_GE(image.size(), 4u);
  EXPECT_EQ(image[0], 0xFF);
  EXPECT_EQ(image[1], 0xD8);
  std::size_t at = 2;
  while (at + 4 <= image.size()) {
    EXPECT_EQ(image[at], 0xFF) << "at " << at;
    const uint8_t marker = image[at + 1];
    // The length counts its own two bytes but not the marker's. For a frame header of 17, the body
    // is the 15 bytes from at + 4 to at + 19, and the next segment starts at at + 19.
    const std::size_t length = image[at + 2] << 8 | image[at + 3];
    parsed.markers.push_back(marker);
    parsed.segments[marker] =
        Bytes(image.begin() + static_cast<long>(at + 4), image.begin() + static_cast<long>(at + 2 + length));
    at += 2 + length;
    // Entropy-coded data follows the SOS header without a length, so hopping on would misread it;
    // at now points to the first scan byte.
    if (marker == 0xDA) break;
  }
  parsed.scan.assign(image.begin() + static_cast<long>(at), image.end());
  return parsed;
}

TEST(JpegDepacketizer, JoinsFragmentsAndWritesTheHeadersADecoderNeeds) {
  JpegDepacketizer depacketizer;
  EXPECT_TRUE(depacketizer.Push(1, kTime, false, Join({Header(0, 1, 255), InBandTables(), {0x11, 0x22}})).empty());
  // The offset counts scan bytes only: the first packet brought two (11 22), and its table header
  // and tables do not count.
  const auto image = depacketizer.Push(2, kTime, true, Join({Header(2, 1, 255), {0x33}}));
  ASSERT_FALSE(image.empty());
  const Parsed parsed = Walk(Bytes(image.begin(), image.end()));
  // One DQT segment holds both quantization tables and one DHT segment holds four Huffman tables,
  // so neither marker repeats.
  EXPECT_EQ(parsed.markers, (std::vector<uint8_t>{0xE0, 0xDB, 0xC0, 0xC4, 0xDA}));
  EXPECT_EQ(Bytes(parsed.segments.at(0xE0).begin(), parsed.segments.at(0xE0).begin() + 5),
            (Bytes{'J', 'F', 'I', 'F', 0}));
  // Two tables, each with its precision and number, holding the in-band values.
  const Bytes& dqt = parsed.segments.at(0xDB);
  // Two tables of 1 + 64 bytes; the second begins at index 65.
  ASSERT_EQ(dqt.size(), 130u);
  EXPECT_EQ(dqt[0], 0x00);
  EXPECT_EQ(dqt[1], 2);
  EXPECT_EQ(dqt[65], 0x01);
  EXPECT_EQ(dqt[66], 3);
  // 8-bit samples, 360 lines, 640 columns, three components with luma sampled 2x2 (type 1, 4:2:0).
  EXPECT_EQ(parsed.segments.at(0xC0), (Bytes{8, 0x01, 0x68, 0x02, 0x80, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // The four standard Huffman tables: 12 DC symbols and 162 AC symbols each (T.81 Annex K.3).
  const Bytes& dht = parsed.segments.at(0xC4);
  std::vector<std::pair<uint8_t, int>> tables;
  // A Huffman table is one byte of class and number, 16 counts of codes per length, then the
  // symbols. The sum of the counts gives the number of symbols, so a DC table takes 17 + 12 = 29
  // bytes and an AC table 17 + 162 = 179.
  for (std::size_t at = 0; at + 17 <= dht.size();) {
    const int symbols =
        std::accumulate(dht.begin() + static_cast<long>(at + 1), dht.begin() + static_cast<long>(at + 17), 0);
    tables.emplace_back(dht[at], symbols);
    at += 17 + static_cast<std::size_t>(symbols);
    if (at == dht.size()) break;
    ASSERT_LT(at, dht.size());
  }
  EXPECT_EQ(tables, (std::vector<std::pair<uint8_t, int>>{{0x00, 12}, {0x10, 162}, {0x01, 12}, {0x11, 162}}));
  // The payload had no end marker, so the depacketizer must add FF D9 itself.
  EXPECT_EQ(parsed.scan, (Bytes{0x11, 0x22, 0x33, 0xFF, 0xD9}));
}

TEST(JpegDepacketizer, ScalesTheStandardTablesForQBelow100) {
  // Luma entries in zig-zag order from T.81 Annex K.1: 16 11 12 14; scaled by 5000 / Q below 50 and by
  // 200 - 2Q from 50 on, rounded, held to 1 to 255.
  const struct {
    // Worked through for luma: Q 75 gives a scale of 50, so 11 becomes 5.5 and rounds to 6. Q 10
    // gives 500, so 16 becomes 80. Q 1 gives 5000, and 16 would be 800, held to 255. Q 99 gives 2,
    // and 16 would round to 0, held to 1.
    uint8_t q;
    Bytes luma;
  } cases[] = {
      {50, {16, 11, 12, 14}}, {75, {8, 6, 6, 7}}, {10, {80, 55, 60, 70}}, {1, {255, 255, 255, 255}}, {99, {1, 1, 1, 1}}};
  for (const auto& c : cases) {
    JpegDepacketizer depacketizer;
    // With Q below 128 no table header follows the main header, so the 01 is already scan data.
    // Offset 0 together with the marker makes a whole image in one packet.
    const auto image = depacketizer.Push(1, kTime, true, Join({Header(0, 0, c.q), {0x01}}));
    ASSERT_FALSE(image.empty()) << int{c.q};
    const Parsed parsed = Walk(Bytes(image.begin(), image.end()));
    const Bytes& dqt = parsed.segments.at(0xDB);
    // Byte 0 is the table's precision and number; the entries start at 1.
    EXPECT_EQ(Bytes(dqt.begin() + 1, dqt.begin() + 5), c.luma) << int{c.q};
    // Index 7 is the luma sampling byte, after precision, height, width, component count and the
    // component's id. 0x21 means two samples across and one down.
    EXPECT_EQ(parsed.segments.at(0xC0)[7], 0x21) << "type 0 is 4:2:2";
  }
}

TEST(JpegDepacketizer, ARestartTypeWritesItsIntervalAndEachFragmentSkipsItsRestartHeader) {
  JpegDepacketizer depacketizer;
  // Interval 4 in the first two bytes, then the first and last flags with a restart count of 3FFF.
  const Bytes restart = {0x00, 0x04, 0xFF, 0xFF};
  depacketizer.Push(1, kTime, false, Join({Header(0, 65, 50), restart, {0xAA}}));
  // Offset 1, because the first packet brought one scan byte; its four restart header bytes do not
  // count. This data already ends in FF D9.
  const auto image = depacketizer.Push(2, kTime, true, Join({Header(1, 65, 50), restart, {0xBB, 0xFF, 0xD9}}));
  ASSERT_FALSE(image.empty());
  const Parsed parsed = Walk(Bytes(image.begin(), image.end()));
  EXPECT_EQ(parsed.segments.at(0xDD), (Bytes{0x00, 0x04}));
  EXPECT_EQ(parsed.scan, (Bytes{0xAA, 0xBB, 0xFF, 0xD9})) << "no second EOI";
}

// Runs faulty packets through a fresh depacketizer, where no Push may return an image, and then
// sends a good one to prove that nothing left behind blocks it.
TEST(JpegDepacketizer, AnImageThatCannotBeRebuiltIsDroppedAndTheNextOneStillComes) {
  const struct {
    const char* name;
    std::vector<Bytes> packets;  // each sent in sequence, the last with the marker
  } cases[] = {
      {"offset past the bytes received", {Join({Header(0, 1, 50), {1, 2}}), Join({Header(9, 1, 50), {3}})}},
      {"first fragment lost", {Join({Header(2, 1, 50), {3}})}},
      {"reserved Q", {Join({Header(0, 1, 100), {1}})}},
      {"Q 0", {Join({Header(0, 1, 0), {1}})}},
      {"type beyond the two defined", {Join({Header(0, 2, 50), {1}})}},
      {"zero width", {Join({Header(0, 1, 50, 0, 45), {1}})}},
      {"tables longer than the packet", {Join({Header(0, 1, 255), {0, 0, 0x10, 0}, {1}})}},
      {"tables shorter than two", {Join({Header(0, 1, 255), {0, 0, 0, 64}, Bytes(64, 1)})}},
      {"16-bit tables counted as 8-bit", {Join({Header(0, 1, 255), {0, 1, 0, 128}, Bytes(128, 1)})}},
      {"Q 255 without tables", {Join({Header(0, 1, 255), {0, 0, 0, 0}, {1}})}},
      {"restart header cut", {Join({Header(0, 64, 50), {0x00}})}},
      {"main header cut", {Bytes{0, 0, 0, 0, 1}}},
  };
  for (const auto& c : cases) {
    JpegDepacketizer depacketizer;
    uint16_t sequence = 1;
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      // The marker is set on the last packet of a case only, so even the packet that would
      // complete the image has to return nothing.
      EXPECT_TRUE(depacketizer.Push(sequence++, kTime, i + 1 == c.packets.size(), c.packets[i]).empty()) << c.name;
    }
    // Only the two-packet case, where an image had begun before the bad offset arrived, requires a
    // counted drop; the single packets just must not yield an image.
    EXPECT_GE(depacketizer.Dropped(), c.packets.size() == 2 ? 1u : 0u) << c.name;
    // The sequence continues without a gap and the timestamp is new, so a failure here can only
    // come from state kept after the rejected image.
    EXPECT_FALSE(depacketizer.Push(sequence++, kTime + 3600, true, Join({Header(0, 1, 50), {7}})).empty()) << c.name;
  }
}

TEST(JpegDepacketizer, ALostFragmentOrANewTimestampDropsTheImage) {
  JpegDepacketizer depacketizer;
  depacketizer.Push(1, kTime, false, Join({Header(0, 1, 50), {1}}));
  // Sequence 2 is missing. The offset fits the one byte received, so the gap alone must rule the
  // image out.
  EXPECT_TRUE(depacketizer.Push(3, kTime, true, Join({Header(1, 1, 50), {2}})).empty());
  depacketizer.Push(4, kTime, false, Join({Header(0, 1, 50), {1}}));
  // No gap this time: the timestamp changes while the offset still says continuation, so the
  // packet neither finishes the old image nor starts one of its own.
  EXPECT_TRUE(depacketizer.Push(5, kTime + 1, true, Join({Header(1, 1, 50), {2}})).empty());
  EXPECT_EQ(depacketizer.Dropped(), 2u);
}

TEST(JpegDepacketizer, InBandTablesOfAStaticQAreKeptForImagesThatSendNone) {
  JpegDepacketizer depacketizer;
  Bytes tables = InBandTables();
  // Q 128 to 254 stand for tables that stay the same for that Q, which is why a later image may
  // leave them out.
  ASSERT_FALSE(depacketizer.Push(1, kTime, true, Join({Header(0, 1, 128), tables, {1}})).empty());
  // A table length of 0 refers back to the tables received earlier for this Q.
  const auto image = depacketizer.Push(2, kTime + 1, true, Join({Header(0, 1, 128), {0, 0, 0, 0}, {2}}));
  ASSERT_FALSE(image.empty());
  // The luma value 2 comes from the first packet's tables, as this image carried none.
  EXPECT_EQ(Walk(Bytes(image.begin(), image.end())).segments.at(0xDB)[1], 2);
  // Tables are kept per Q: those of 128 must not serve 129, for which none were ever sent.
  EXPECT_TRUE(depacketizer.Push(3, kTime + 2, true, Join({Header(0, 1, 129), {0, 0, 0, 0}, {2}})).empty());
}

TEST(JpegDepacketizer, AnImagePastTheLimitIsDropped) {
  JpegDepacketizer depacketizer;
  const Bytes data(60000, 0x55);
  uint32_t offset = 0;
  uint16_t sequence = 0;
  bool any = false;
  while (offset <= JpegDepacketizer::kMaxImageBytes) {
    // Push stands left of the || so that it still runs once any is true; the other way round, the
    // call would be skipped.
    any = !depacketizer.Push(sequence++, kTime, false, Join({Header(offset, 1, 50), data})).empty() || any;
    offset += static_cast<uint32_t>(data.size());
  }
  any = !depacketizer.Push(sequence++, kTime, true, Join({Header(offset, 1, 50), data})).empty() || any;
  EXPECT_FALSE(any);
  // The image counts once, although fragments keep arriving after the limit was passed.
  EXPECT_EQ(depacketizer.Dropped(), 1u);
}

}  // namespace
}  // namespace tessera::rtsp
