/*
 * Checks the data file and its index byte by byte, and what the writer leaves on disk when a call
 * fails. Open writes the heads of both files, WriteFrame appends a padded packet to the data file
 * and accounts for it in the index, and Close must come before the index is read as complete. The
 * same 1978-byte data head and 1088-byte index head underlie the offsets and sizes throughout. The
 * tests on full disks lower the file size limit of the whole process and put it back themselves.
 */
#include "camvault/ps_file_writer.h"

#include <sys/resource.h>

#include <csignal>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "camvault/ps_test_files.h"

namespace {

using tessera::testing::Le16;
using tessera::testing::Le32;
using tessera::testing::ReadBytes;
using tessera::testing::ScratchFolder;

// A 64-byte header and 32 stream entries of 32 bytes come before the first frame record: 64 +
// 1024.
constexpr std::size_t kIndexRecords = 1088;

// A list of 31 slots is refused by Open, so the unused ones are passed too. Sizes are in units of
// 16 pixels: 40 by 23.
std::vector<PsStreamDescription> H264Slots(uint8_t input = 0) {
  std::vector<PsStreamDescription> slots(32);
  slots[0].streamType = 0x85;
  slots[0].streamId = 0xE0;
  slots[0].width16 = 640 / 16;
  slots[0].height16 = 368 / 16;
  slots[0].streamNumber = input;
  slots[0].name = "Main";
  return slots;
}

// The frame borrows the payload's memory, so the vector must outlive the WriteFrame call. Stream
// number 3 is what the packet and index tests expect as 0xC3.
PsFrame FrameAt(int year, int month, int day, int hour, int minute, int second, int ms,
                const std::vector<uint8_t>& payload, bool key = false) {
  PsFrame f;
  f.frameType = key ? 1 : 0;
  f.year = static_cast<uint16_t>(year);
  f.month = static_cast<uint8_t>(month);
  f.day = static_cast<uint8_t>(day);
  f.hour = static_cast<uint8_t>(hour);
  f.minute = static_cast<uint8_t>(minute);
  f.second = static_cast<uint8_t>(second);
  f.millisecond = static_cast<uint16_t>(ms);
  f.streamNumber = 3;
  f.payload = payload.data();
  f.payloadSize = static_cast<uint32_t>(payload.size());
  return f;
}

// The 33-bit value of a PTS or DTS field as MPEG-2 Systems lays it out: 3, 15 and 15 bits, each followed
// by a marker bit.
uint64_t TimestampField(const std::vector<uint8_t>& b, std::size_t at) {
  // Marker bits drop out through the right shifts: bits 3-1 of the first byte become bits 32-30,
  // the next two bytes give bits 29-15 and the last two bits 14-0.
  return (uint64_t((b[at] >> 1) & 7u) << 30) | (uint64_t{b[at + 1]} << 22) | (uint64_t(b[at + 2] >> 1) << 15) |
         (uint64_t{b[at + 3]} << 7) | (b[at + 4] >> 1);
}

// Reads a 22-bit length split 7, 4, 3 and 8 bits over three bytes, skipping bit 7 of the first and
// marker bit 3 of the second. The bytes 02 08 20 give 2 << 15 plus 32, which is 65,568.
uint32_t CodedLength(const std::vector<uint8_t>& b, std::size_t at) {
  return ((b[at] & 0x7Fu) << 15) | ((b[at + 1] >> 4u) << 11) | ((b[at + 1] & 7u) << 8) | b[at + 2];
}

struct WrittenPair {
  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
};

WrittenPair WritePair(const std::filesystem::path& path, const std::vector<PsFrame>& frames) {
  PsFileWriter writer;
  EXPECT_EQ(writer.Open(path.string(), PsProgramDescription{}, H264Slots(3)), 0);
  for (const PsFrame& f : frames) EXPECT_EQ(writer.WriteFrame(f), 0);
  writer.Close();
  return {ReadBytes(path), ReadBytes(path.string() + "i")};
}

TEST(PsFileWriter, EmptyPairIsPackHeaderAndMapWithAnEmptyIndex) {
  ScratchFolder dir;
  const auto pair = WritePair(dir.path() / "a.ps", {});
  // 16 bytes of pack header and 1962 of stream map: its length field 0x07A4 is 1956 and does not
  // count the first 6 bytes.
  ASSERT_EQ(pair.data.size(), 1978u);
  ASSERT_EQ(pair.index.size(), 1088u);
  const std::vector<uint8_t> pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                                     0x04, 0x01, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(pair.data.begin(), pair.data.begin() + 16), pack);
  const std::vector<uint8_t> mapHead = {0x00, 0x00, 0x01, 0xBC, 0x07, 0xA4, 0xE2, 0xFF, 0x00, 0x5E};
  EXPECT_EQ(std::vector<uint8_t>(pair.data.begin() + 16, pair.data.begin() + 26), mapHead);
  const std::size_t info = 26;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pair.data[info + i], 0xFF);
  for (int i = 8; i < 94; ++i) EXPECT_EQ(pair.data[info + i], i == 60 ? 0x02 : 0x00) << "program info byte " << i;
  EXPECT_EQ(pair.data[16 + 104], 0x07);
  EXPECT_EQ(pair.data[16 + 105], 0x40);
  const std::size_t slot0 = 16 + 106;
  // 0x0036 is 54, the bytes of the entry after its first four; 40 and 23 are the picture size
  // divided by 16.
  const std::vector<uint8_t> entryHead = {0x85, 0xE0, 0x00, 0x36, 40, 23, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(pair.data.begin() + slot0, pair.data.begin() + slot0 + 8), entryHead);
  EXPECT_EQ(std::string(pair.data.begin() + slot0 + 26, pair.data.begin() + slot0 + 30), "Main");
  EXPECT_EQ(pair.data[slot0 + 30], 0);
  for (std::size_t i = 8; i < 26; ++i) EXPECT_EQ(pair.data[slot0 + i], 0) << "reserved byte " << i;
  // An unused slot still carries its length, so a reader can step over it to the next entry.
  std::vector<uint8_t> emptyEntry(58, 0);
  emptyEntry[3] = 0x36;
  for (std::size_t slot = 1; slot < 32; ++slot) {
    const std::size_t at = slot0 + 58 * slot;
    EXPECT_EQ(std::vector<uint8_t>(pair.data.begin() + at, pair.data.begin() + at + 58), emptyEntry) << slot;
  }

  // The last field, at byte 20, is the frame count, and byte 40 below holds the segment count;
  // both are 0 without frames.
  const std::vector<uint32_t> header = {1, 64, 32, 32, 32, 0};
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(Le32(pair.index, 4 * i), header[i]) << "field " << i;
  EXPECT_EQ(Le32(pair.index, 36), 16u);
  EXPECT_EQ(Le32(pair.index, 40), 0u);
  EXPECT_EQ(pair.index[64 + 24], 3) << "stream number of slot 0";
}

TEST(PsFileWriter, PacketPadsToThirtyTwoAndCarriesTimeDateAndLengths) {
  // Packet size is the 32-byte header plus the payload rounded up to 32. The low six bits of the
  // padding byte give the fill: for 33 bytes of payload 96 - 32 - 33 = 31, so 0xC0 | 0x1F = 0xDF.
  // The PES length leaves out the first 6 bytes: 96 - 6 = 90.
  const struct {
    uint32_t size;
    uint32_t packet;
    uint8_t paddingByte;
    uint16_t pesLength;
  } cases[] = {
      {1, 64, 0xDF, 58},
      {32, 64, 0xC0, 58},
      {33, 96, 0xDF, 90},
      // 32 + 65,510 + 26 = 65,568: PES_packet_length wraps to 65,562 - 65,536.
      {65'510, 65'568, 0xDA, 26},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    const std::vector<uint8_t> payload(c.size, 0xAB);
    const auto pair = WritePair(dir.path() / "a.ps", {FrameAt(2024, 3, 5, 7, 8, 9, 10, payload, true)});
    ASSERT_EQ(pair.data.size(), 1978u + c.packet) << c.size;
    const std::vector<uint8_t> p(pair.data.begin() + 1978, pair.data.end());
    EXPECT_EQ(p[0], 0x00);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], 0x01);
    EXPECT_EQ(p[3], 0xE0);
    EXPECT_EQ((p[4] << 8) | p[5], c.pesLength) << c.size;
    EXPECT_EQ(p[6], 0x80);
    EXPECT_EQ(p[7], 0xC1);
    EXPECT_EQ(p[8], 23);
    // Milliseconds since midnight in 90 kHz ticks. The product is 2,312,010,900, past the range of
    // a signed 32-bit int, hence the ull.
    const uint64_t t = (7 * 3'600'000 + 8 * 60'000 + 9'000 + 10) * 90ull;
    EXPECT_EQ(TimestampField(p, 9), t);
    EXPECT_EQ(TimestampField(p, 14), t);
    EXPECT_EQ(p[9] >> 4, 3);
    EXPECT_EQ(p[14] >> 4, 3) << "the DTS carries the '0011' prefix too";
    for (std::size_t at : {9u, 11u, 13u, 14u, 16u, 18u}) EXPECT_EQ(p[at] & 1, 1) << "marker at " << at;
    EXPECT_EQ(p[19], 0x0F);
    EXPECT_EQ(p[20], 0x8B);
    EXPECT_EQ((std::vector<uint8_t>{p[21], p[22], p[23]}), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(CodedLength(p, 24), c.packet);
    EXPECT_EQ(p[25] & 0x08, 0x08) << "marker bit of the coded length";
    EXPECT_EQ(p[27], 0x1D) << "key frame: type 1 with bits 4-2 set";
    EXPECT_EQ(p[28], 0xC3);
    EXPECT_EQ(p[29], c.paddingByte);
    EXPECT_EQ(Le16(p, 30), (24 << 9) | (3 << 5) | 5);
    EXPECT_EQ(p[32], 0xAB);
    for (std::size_t i = 32 + c.size; i < c.packet; ++i) ASSERT_EQ(p[i], 0) << "padding byte " << i;
    // The frame record keeps the full length where PES_packet_length wrapped.
    EXPECT_EQ(((pair.index[kIndexRecords + 26] & 1u) << 21) | (Le16(pair.index, kIndexRecords + 4) << 5), c.packet);
  }
}

TEST(PsFileWriter, PackedDateHoldsTheYears2000To2127AndRefusesTheOthers) {
  // The date takes 16 bits: 7 for the years since 2000, 4 for the month and 5 for the day. Year
  // 127 is the last that fits; 2128 would need 128 << 9, which is 65,536.
  const struct {
    int year, month, day;
    std::optional<uint16_t> packed;  // none: refused
  } cases[] = {
      {2000, 1, 1, (0 << 9) | (1 << 5) | 1},
      {2024, 3, 5, (24 << 9) | (3 << 5) | 5},
      {2127, 12, 31, (127 << 9) | (12 << 5) | 31},
      {1999, 12, 31, std::nullopt},
      {1970, 1, 1, std::nullopt},
      {2128, 1, 1, std::nullopt},
  };
  const std::vector<uint8_t> payload(8, 1);
  for (const auto& c : cases) {
    ScratchFolder dir;
    const auto path = dir.path() / "a.ps";
    PsFileWriter writer;
    ASSERT_EQ(writer.Open(path.string(), PsProgramDescription{}, H264Slots()), 0);
    const int result = writer.WriteFrame(FrameAt(c.year, c.month, c.day, 12, 0, 0, 0, payload, true));
    writer.Close();
    const auto data = ReadBytes(path);
    const auto index = ReadBytes(path.string() + "i");
    if (!c.packed) {
      EXPECT_EQ(result, PsFileWriter::kInvalid) << c.year;
      EXPECT_EQ(data.size(), 1978u) << c.year;
      EXPECT_EQ(index.size(), 1088u) << c.year;
      continue;
    }
    ASSERT_EQ(result, 0) << c.year;
    ASSERT_EQ(data.size(), 1978u + 64) << c.year;
    EXPECT_EQ(Le16(data, 1978 + 30), *c.packed) << c.year;
    EXPECT_EQ(Le16(index, kIndexRecords + 6), *c.packed) << c.year;
    EXPECT_EQ(Le16(index, 24), *c.packed) << c.year;
  }
}

TEST(PsFileWriter, TimestampsCountFromUtcMidnight) {
  const struct {
    int hour, minute, second, ms;
    // The last millisecond of a day gives 86,399,999 * 90, which exceeds 32 bits and so exercises
    // the top bits of the 33-bit field.
    uint64_t expected;
  } cases[] = {{0, 0, 0, 0, 0}, {23, 59, 59, 999, 7'775'999'910}};
  for (const auto& c : cases) {
    ScratchFolder dir;
    const std::vector<uint8_t> payload(8, 1);
    const auto pair = WritePair(dir.path() / "a.ps", {FrameAt(2024, 1, 1, c.hour, c.minute, c.second, c.ms, payload)});
    EXPECT_EQ(TimestampField(pair.data, 1978 + 9), c.expected);
    EXPECT_EQ(TimestampField(pair.data, 1978 + 14), c.expected);
    EXPECT_EQ(Le32(pair.index, kIndexRecords + 8), c.expected / 90);
  }
}

TEST(PsFileWriter, FrameRecordsChainTheSlotAndLocateEachPacket) {
  ScratchFolder dir;
  const std::vector<uint8_t> a(100, 1), b(10, 2), c(64, 3);
  const auto pair =
      WritePair(dir.path() / "a.ps", {FrameAt(2024, 3, 5, 7, 8, 9, 0, a, true), FrameAt(2024, 3, 5, 7, 8, 9, 40, b),
                                      FrameAt(2024, 3, 5, 7, 8, 9, 80, c)});
  // Packets of 32 + 100 + 28, 32 + 10 + 22 and 32 + 64 bytes.
  const uint32_t lengths[] = {160, 64, 96};
  const uint32_t offsets[] = {0, 160, 224};
  ASSERT_EQ(pair.data.size(), 1978u + 320);
  ASSERT_EQ(pair.index.size(), 1088u + 3 * 32 + 16);
  EXPECT_EQ(Le32(pair.index, 20), 3u);
  EXPECT_EQ(Le32(pair.index, 40), 1u);
  const uint16_t date = (24 << 9) | (3 << 5) | 5;
  const uint32_t first = 7 * 3'600'000 + 8 * 60'000 + 9'000;
  EXPECT_EQ(Le16(pair.index, 24), date);
  EXPECT_EQ(Le16(pair.index, 26), date);
  EXPECT_EQ(Le32(pair.index, 28), first);
  EXPECT_EQ(Le32(pair.index, 32), first + 80);
  // Stream table entry of slot 0.
  EXPECT_EQ(Le32(pair.index, 64), 3u);
  EXPECT_EQ(Le32(pair.index, 68), 0u);
  EXPECT_EQ(Le32(pair.index, 72), 2u);
  EXPECT_EQ(Le32(pair.index, 80), first);
  EXPECT_EQ(Le32(pair.index, 84), first + 80);
  for (int i = 0; i < 3; ++i) {
    const std::size_t r = kIndexRecords + 32 * i;
    EXPECT_EQ(pair.index[r], 0);
    EXPECT_EQ(pair.index[r + 2], i == 0 ? 0x1D : 0x1C);
    EXPECT_EQ(pair.index[r + 3], 0xC3);
    EXPECT_EQ(Le16(pair.index, r + 4), lengths[i] / 32);
    EXPECT_EQ(Le16(pair.index, r + 6), date);
    EXPECT_EQ(Le32(pair.index, r + 8), first + 40u * i);
    EXPECT_EQ(Le32(pair.index, r + 12), offsets[i] / 32);
    // Records of a slot form a doubly linked list by record number, with 0xFFFFFFFF at both ends.
    // The forward link belongs to a frame that comes later, so it is checked after the whole file
    // is written.
    EXPECT_EQ(Le32(pair.index, r + 16), i == 0 ? 0xFFFFFFFFu : uint32_t(i - 1)) << i;
    EXPECT_EQ(Le32(pair.index, r + 20), i == 2 ? 0xFFFFFFFFu : uint32_t(i + 1)) << i;
    EXPECT_EQ(Le16(pair.index, r + 24), 0);
    const std::size_t packet = 1978 + offsets[i];
    EXPECT_EQ(CodedLength(pair.data, packet + 24), lengths[i]);
    // With no packet before it the first one has all 22 bits set; the others name their
    // predecessor's length, so the data file can be walked backwards.
    EXPECT_EQ(CodedLength(pair.data, packet + 21), i == 0 ? 0x3FFFFFu : lengths[i - 1]) << "previous length";
  }
  const std::size_t segment = kIndexRecords + 96;
  EXPECT_EQ(pair.index[segment], 0);
  EXPECT_EQ(Le16(pair.index, segment + 4), date);
  EXPECT_EQ(Le16(pair.index, segment + 6), date);
  EXPECT_EQ(Le32(pair.index, segment + 8), first);
  EXPECT_EQ(Le32(pair.index, segment + 12), first + 80);
}

TEST(PsFileWriter, SegmentsBreakAtGapsOverOneSecondAndAtFlagChanges) {
  struct At {
    int month, day, hour, minute, second, ms;
    uint8_t flags;
  };
  // A gap of exactly 1000 ms still belongs to the segment and 1001 ms starts a new one. Both
  // midnight cases are 200 ms apart, yet the one from 31 January to 1 February is expected to
  // break while the one within March is not.
  const struct {
    const char* name;
    At first, second;
    uint32_t segments;
  } cases[] = {
      {"1000 ms apart", {3, 5, 7, 0, 0, 0, 0}, {3, 5, 7, 0, 1, 0, 0}, 1},
      {"1001 ms apart", {3, 5, 7, 0, 0, 0, 0}, {3, 5, 7, 0, 1, 1, 0}, 2},
      {"across midnight within a month", {3, 5, 23, 59, 59, 900, 0}, {3, 6, 0, 0, 0, 100, 0}, 1},
      {"across the end of a month", {1, 31, 23, 59, 59, 900, 0}, {2, 1, 0, 0, 0, 100, 0}, 2},
      {"other frame flags", {3, 5, 7, 0, 0, 0, 0}, {3, 5, 7, 0, 0, 40, 0x20}, 2},
  };
  for (const auto& c : cases) {
    ScratchFolder dir;
    const std::vector<uint8_t> payload(8, 1);
    PsFrame a =
        FrameAt(2024, c.first.month, c.first.day, c.first.hour, c.first.minute, c.first.second, c.first.ms, payload);
    a.frameFlags = c.first.flags;
    PsFrame b = FrameAt(2024, c.second.month, c.second.day, c.second.hour, c.second.minute, c.second.second,
                        c.second.ms, payload);
    b.frameFlags = c.second.flags;
    const auto pair = WritePair(dir.path() / "a.ps", {a, b});
    EXPECT_EQ(Le32(pair.index, 40), c.segments) << c.name;
    EXPECT_EQ(pair.index.size(), 1088u + 64 + 16 * c.segments) << c.name;
  }
}

TEST(PsFileWriter, LargestPayloadIsAcceptedAndOneMoreByteRefused) {
  ScratchFolder dir;
  PsFileWriter writer;
  const auto path = dir.path() / "a.ps";
  ASSERT_EQ(writer.Open(path.string(), PsProgramDescription{}, H264Slots()), 0);
  // The buffer is one byte larger than allowed; later payloadSize alone is lowered, so the same
  // memory serves both calls. The limit comes from the 22-bit packet length: 4,194,240 + 32 =
  // 4,194,272 is the largest multiple of 32 below 4,194,304.
  std::vector<uint8_t> payload(4'194'241, 7);
  PsFrame f = FrameAt(2024, 3, 5, 7, 8, 9, 0, payload);
  EXPECT_EQ(writer.WriteFrame(f), PsFileWriter::kInvalid);
  // Read while the writer is still open, so the heads must have reached the files by the time Open
  // returns.
  EXPECT_EQ(std::filesystem::file_size(path), 1978u);
  EXPECT_EQ(std::filesystem::file_size(path.string() + "i"), 1088u);
  f.payloadSize = 4'194'240;
  EXPECT_EQ(writer.WriteFrame(f), 0);
  writer.Close();
  const auto index = ReadBytes(path.string() + "i");
  EXPECT_EQ(Le32(index, 20), 1u);
  EXPECT_EQ(std::filesystem::file_size(path), 1978u + 4'194'272u);
  // Here the extra bit counts: 4,194,272 / 32 = 131,071 takes 17 bits, 0xFFFF in the 16-bit field
  // and 1 in byte 26.
  EXPECT_EQ(((index[kIndexRecords + 26] & 1u) << 21) | (Le16(index, kIndexRecords + 4) << 5), 4'194'272u);
}

TEST(PsFileWriter, RefusesBadArgumentsAndStates) {
  ScratchFolder dir;
  const std::vector<uint8_t> payload(8, 1);
  {
    PsFileWriter writer;
    EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 0, payload)), PsFileWriter::kInvalid) << "not open";
    const auto path = dir.path() / "count.ps";
    std::vector<PsStreamDescription> slots = H264Slots();
    // With 31 slots the files are created before the refusal, and both stay behind empty.
    slots.pop_back();
    EXPECT_EQ(writer.Open(path.string(), PsProgramDescription{}, slots), PsFileWriter::kInvalid);
    writer.Close();
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(std::filesystem::file_size(path.string() + "i"), 0u);
  }
  {
    PsFileWriter writer;
    const auto path = dir.path() / "version.ps";
    PsProgramDescription program;
    // Version 1 is refused later than a wrong slot count: the pack header and the whole index head
    // are out already. The writer then refuses frames, as if it had not been opened.
    program.version = 1;
    EXPECT_EQ(writer.Open(path.string(), program, H264Slots()), PsFileWriter::kInvalid);
    EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 0, payload)), PsFileWriter::kInvalid);
    writer.Close();
    EXPECT_EQ(std::filesystem::file_size(path), 16u);
    EXPECT_EQ(std::filesystem::file_size(path.string() + "i"), 1088u);
  }
  {
    PsFileWriter writer;
    ASSERT_EQ(writer.Open((dir.path() / "slot.ps").string(), PsProgramDescription{}, H264Slots()), 0);
    PsFrame f = FrameAt(2024, 1, 1, 0, 0, 0, 0, payload);
    f.slot = 32;
    EXPECT_EQ(writer.WriteFrame(f), PsFileWriter::kInvalid);
  }
  {
    PsFileWriter writer;
    // With "i" appended the index path would be 4,096 characters long.
    const std::string longPath = dir.path().string() + "/" + std::string(4095 - dir.path().string().size() - 1, 'a');
    // One character is taken off for the slash, so the path comes out at 4095 whatever the scratch
    // folder's length.
    ASSERT_EQ(longPath.size(), 4095u);
    EXPECT_EQ(writer.Open(longPath, PsProgramDescription{}, H264Slots()), PsFileWriter::kInvalid);
  }
  {
    PsFileWriter writer;
    // Open does not create parent folders; a failure to create the file has a result of its own,
    // distinct from bad arguments.
    EXPECT_EQ(writer.Open((dir.path() / "missing" / "a.ps").string(), PsProgramDescription{}, H264Slots()),
              PsFileWriter::kOpenFailed);
  }
}

TEST(PsFileWriter, NeverOverwritesAnEarlierPair) {
  ScratchFolder dir;
  const auto path = dir.path() / "a.ps";
  const std::vector<uint8_t> payload(8, 1);
  const auto before = WritePair(path, {FrameAt(2024, 1, 1, 0, 0, 0, 0, payload)});
  PsFileWriter writer;
  EXPECT_EQ(writer.Open(path.string(), PsProgramDescription{}, H264Slots()), PsFileWriter::kOpenFailed);
  // Close after a failed Open must not touch the pair it found.
  writer.Close();
  EXPECT_EQ(ReadBytes(path), before.data);
  EXPECT_EQ(ReadBytes(path.string() + "i"), before.index);

  // An index left alone beside no data file is kept too, and no data file stays behind.
  std::filesystem::remove(path);
  // The same writer is used again after its failed Open and Close. Here nothing but the index name
  // is taken, so a data file that Open creates has to be removed again.
  EXPECT_EQ(writer.Open(path.string(), PsProgramDescription{}, H264Slots()), PsFileWriter::kOpenFailed);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ReadBytes(path.string() + "i"), before.index);
}

TEST(PsFileWriter, OpenThatCannotWriteTheHeadsLeavesNoPairBehind) {
  // A disk that fills while the heads are written would leave a pair that no reader can use, in the
  // folder the host reads recordings from.
  std::signal(SIGXFSZ, SIG_IGN);
  // The limit applies to the whole process, so the old value is kept and restored. Lowering the
  // soft limit alone allows raising it again without privileges.
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // 1000 bytes cut off the 1088-byte index head; 1500 let it through and stop within the 1978-byte
  // data head.
  const struct {
    const char* name;
    rlim_t room;
  } cases[] = {{"index head", 1000}, {"stream map", 1500}};
  for (const auto& c : cases) {
    ScratchFolder dir;
    const auto path = dir.path() / "a.ps";
    PsFileWriter writer;
    rlimit limit = previous;
    limit.rlim_cur = c.room;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = writer.Open(path.string(), PsProgramDescription{}, H264Slots());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
    EXPECT_EQ(result, PsFileWriter::kWriteFailed) << c.name;
    writer.Close();
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path.string() + "i")) << c.name;
  }
}

TEST(PsFileWriter, FailedPacketWriteLeavesTheIndexAtTheFramesWritten) {
  ScratchFolder dir;
  const auto path = dir.path() / "a.ps";
  const std::vector<uint8_t> payload(32, 1);  // packets of 64 bytes
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
  // writer can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  PsFileWriter writer;
  ASSERT_EQ(writer.Open(path.string(), PsProgramDescription{}, H264Slots()), 0);
  // Room for two packets and half of a third in the data file, and for every index record.
  rlimit limit = previous;
  // The index stays below this: 1088 + 2 * 32 + 16 = 1168 against 2138.
  limit.rlim_cur = 1978 + 2 * 64 + 32;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 0, payload, true)), 0);
  EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 40, payload)), 0);
  EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 80, payload)), PsFileWriter::kWriteFailed);
  // Close still runs under the limit, so it has to finish the index without the failed frame.
  writer.Close();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);

  const auto index = ReadBytes(path.string() + "i");
  EXPECT_EQ(Le32(index, 20), 2u) << "frames counted";
  EXPECT_EQ(Le32(index, 32), 40u) << "time of the last frame";
  EXPECT_EQ(Le32(index, 64), 2u) << "frames of slot 0";
  EXPECT_EQ(Le32(index, 72), 1u) << "last record of slot 0";
  EXPECT_EQ(Le32(index, kIndexRecords + 32 + 20), 0xFFFFFFFFu) << "the last record links to nothing";
  EXPECT_EQ(Le32(index, 40), 1u);
  ASSERT_EQ(index.size(), 1088u + 2 * 32 + 16);
  EXPECT_EQ(Le32(index, kIndexRecords + 64 + 12), 40u) << "segment ends at the last frame written";
}

TEST(PsFileWriter, FailedPacketWriteIsCutBackToTheLastWholePacket) {
  ScratchFolder dir;
  const auto path = dir.path() / "a.ps";
  const std::vector<uint8_t> payload(32, 1);  // packets of 64 bytes
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  PsFileWriter writer;
  ASSERT_EQ(writer.Open(path.string(), PsProgramDescription{}, H264Slots()), 0);
  rlimit limit = previous;
  limit.rlim_cur = 1978 + 64 + 40;  // the second packet gets 40 of its 64 bytes
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 0, payload, true)), 0);
  EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 40, payload)), PsFileWriter::kWriteFailed);
  // Taken before the limit is lifted and before Close, so the cut is the work of the failed
  // WriteFrame itself.
  const auto cut = std::filesystem::file_size(path);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
  EXPECT_EQ(cut, 1978u + 64) << "no part of the failed packet stays";

  // Once there is room again the next packet follows the last whole one.
  EXPECT_EQ(writer.WriteFrame(FrameAt(2024, 1, 1, 0, 0, 0, 80, payload)), 0);
  writer.Close();
  const auto data = ReadBytes(path);
  const auto index = ReadBytes(path.string() + "i");
  ASSERT_EQ(data.size(), 1978u + 2 * 64);
  ASSERT_EQ(Le32(index, 20), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const std::size_t record = kIndexRecords + 32 * i;
    // The second record must name unit 2, byte 2042; a leftover of 40 bytes from the failed packet
    // would put the file and the index out of step.
    const std::size_t at = 1978 + 32 * std::size_t{Le32(index, record + 12)};
    ASSERT_LE(at + 64, data.size()) << "record " << i;
    EXPECT_EQ(data[at + 3], 0xE0) << "record " << i << " names a packet start";
    // Ties packet and record together: the DTS in ticks divided by 90 must be the record's time in
    // milliseconds.
    EXPECT_EQ(TimestampField(data, at + 14) / 90, Le32(index, record + 8)) << "record " << i;
  }
  EXPECT_EQ(Le32(index, kIndexRecords + 32 + 8), 80u);
}

}  // namespace
