/*
 * Builds H.264 parameter sets and slices bit by bit and checks how the bit reader, the NAL finder
 * and the SPS parser read them back. WriteSps turns an SpsFields into bits, WithHeader and AnnexB
 * wrap payloads into a stream, and Parse feeds one payload to a parser. A parser needs Init before
 * its first parse and then carries state from one SPS to the next, which several tests rely on.
 * Refusal is tested as closely as success: a damaged or shortened SPS must leave the parser's
 * earlier answers untouched.
 */
#include "media/h264_sps_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "media/bit_writer.h"

namespace tessera::media {
namespace {

using test::BitWriter;
using Bytes = std::vector<std::uint8_t>;

// The SPS fields the tests vary; the defaults describe a 1920x1080 Main profile stream.
struct SpsFields {
  std::uint32_t profile = 77;
  std::uint32_t spsId = 0;
  std::uint32_t chromaFormat = 1;        // written only for the high profiles
  bool scalingMatrix = false;            // list 0 given by deltas, the rest absent
  // Scales start at 8, so -3 makes the first one 5. The type is signed and wide enough to carry
  // deltas outside the legal -128 to 127.
  std::int64_t firstScalingDelta = -3;
  std::uint32_t pocType = 0;
  std::uint32_t refFrameCycle = 0;       // for pocType 1; offsets are 1, 2, 3, ...
  // Counted in macroblocks of 16 samples, less one: (119 + 1) * 16 = 1920. The height below gives
  // (67 + 1) * 16 = 1088 rows before cropping.
  std::uint32_t widthMbsMinus1 = 119;
  std::uint32_t heightMapUnitsMinus1 = 67;
  bool frameMbsOnly = true;
  // Crop units, not samples: in 4:2:0 frame coding one unit is two columns or two rows.
  std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  bool vui = false;
  // This and the next field are written only when vui is set; an empty optional writes a presence
  // flag of 0.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timing{};  // num_units_in_tick, time_scale
  std::optional<std::uint32_t> cpbCntMinus1{};                    // NAL HRD parameters
};

// seq_parameter_set_data without the NAL header byte.
BitWriter WriteSps(const SpsFields& f) {
  // The order of writes is the syntax order of the standard. No field carries a marker, so one bit
  // too many or too few shifts everything after it. The writer itself is returned, which lets a
  // test choose between Nal(), Raw() and BytesNeeded().
  BitWriter w;
  w.U(8, f.profile).U(8, 0).U(8, 40).Ue(f.spsId);
  // Other profiles have no chroma, bit depth or scaling fields, so writing them there would put
  // every later field out of place.
  if (f.profile == 100 || f.profile == 244) {
    w.Ue(f.chromaFormat);
    // The separate colour plane flag exists only for 4:4:4.
    if (f.chromaFormat == 3) w.Bit(0);
    w.Ue(0).Ue(0).Bit(0).Bit(f.scalingMatrix);
    if (f.scalingMatrix) {
      w.Bit(1).Se(f.firstScalingDelta);
      // A delta that brings the scale to 0 selects the default list and ends it.
      if (f.firstScalingDelta != -8) {
        // The other 15 deltas of a 4x4 list; zero repeats the previous scale. After the default
        // list is selected the syntax has no further deltas, hence the condition.
        for (int j = 1; j < 16; ++j) w.Se(0);
      }
      // Starts at 1 because list 0 is already written. 4:4:4 has twelve lists, the other formats
      // eight, and a 0 bit marks a list as absent.
      for (int i = 1; i < (f.chromaFormat == 3 ? 12 : 8); ++i) w.Bit(0);
    }
  }
  w.Ue(0).Ue(f.pocType);
  if (f.pocType == 0) w.Ue(2);
  // Type 2 has no fields of its own, so neither branch runs for it.
  if (f.pocType == 1) {
    w.Bit(0).Se(-2).Se(1).Ue(f.refFrameCycle);
    for (std::uint32_t i = 0; i < f.refFrameCycle; ++i) w.Se(static_cast<std::int64_t>(i) + 1);
  }
  w.Ue(1).Bit(0).Ue(f.widthMbsMinus1).Ue(f.heightMapUnitsMinus1).Bit(f.frameMbsOnly);
  // The macroblock-adaptive flag is present only when field coding is allowed.
  if (!f.frameMbsOnly) w.Bit(0);
  w.Bit(1);
  const bool crop = f.cropLeft || f.cropRight || f.cropTop || f.cropBottom;
  w.Bit(crop);
  if (crop) w.Ue(f.cropLeft).Ue(f.cropRight).Ue(f.cropTop).Ue(f.cropBottom);
  w.Bit(f.vui);
  if (f.vui) {
    w.Bit(1).U(8, 255).U(16, 4).U(16, 3);  // extended sample aspect ratio
    w.Bit(0);                               // overscan
    w.Bit(1).U(3, 5).Bit(0).Bit(1).U(8, 1).U(8, 1).U(8, 1);
    w.Bit(1).Ue(0).Ue(0);  // chroma location
    w.Bit(f.timing.has_value());
    // The last bit is the fixed frame rate flag, so every SPS with timing reports a fixed rate.
    if (f.timing) w.U(32, f.timing->first).U(32, f.timing->second).Bit(1);
    w.Bit(f.cpbCntMinus1.has_value());
    if (f.cpbCntMinus1) {
      w.Ue(*f.cpbCntMinus1).U(4, 1).U(4, 2);
      // The count is stored less one, so the loop includes its bound: a value of 1 writes two
      // entries.
      for (std::uint32_t i = 0; i <= *f.cpbCntMinus1; ++i) w.Ue(1000).Ue(2000).Bit(0);
      // Four five-bit length fields of the HRD, written as one 20-bit value.
      w.U(20, 0xABCDE);
    }
  }
  return w;
}

// The payload starts after the NAL header byte. A new reader begins at the first bit on each call,
// while the parser keeps what earlier calls left in it.
bool Parse(H264SpsParser& parser, const Bytes& payload) {
  H264BitReader reader(payload);
  return parser.ParseSps(reader);
}

Bytes AnnexB(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& unit : units) {
    // FindNextNal recognises only the four-byte start code, so the three-byte form would hide the
    // unit.
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

Bytes WithHeader(std::uint8_t header, const Bytes& payload) {
  Bytes out{header};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(H264BitReader, ReadsFieldsAcrossBytesAndDropsEmulationPrevention) {
  const struct {
    Bytes data;
    std::vector<unsigned> widths;
    std::vector<std::uint32_t> values;
  } cases[] = {
      {{0xAB, 0xCD}, {4, 8, 4}, {0xA, 0xBC, 0xD}},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, {32, 8}, {0x12345678, 0x9A}},
      {{0x00, 0x00, 0x03, 0x01}, {24}, {0x000001}},
      // Both 03 bytes go: the zeros after the first do not pair with the zeros before it.
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x01}, {8, 32}, {0, 0x00000001}},
      {{0x00, 0x03, 0x01}, {24}, {0x000301}},
      {{0xFF}, {0, 8}, {0, 0xFF}},
  };
  for (const auto& c : cases) {
    H264BitReader reader(c.data);
    for (std::size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(reader.ReadBits(c.widths[i]), c.values[i]) << i;
    // Every case uses up its bytes exactly, so this also shows that reaching the end is not yet an
    // overrun. A read of width 0 yields 0 and moves nothing.
    EXPECT_FALSE(reader.Overrun());
  }
}

TEST(H264BitReader, ReadsTheLastByteWholeAndZerosPastTheEnd) {
  const Bytes one{0xAB};
  H264BitReader reader(one);
  EXPECT_EQ(reader.ReadBits(4), 0xAu);
  EXPECT_EQ(reader.ReadBits(4), 0xBu);
  EXPECT_FALSE(reader.Overrun());
  EXPECT_EQ(reader.ReadBit(), 0u);
  EXPECT_TRUE(reader.Overrun());

  H264BitReader past(one);
  // The eight real bits stay on top and the four missing ones are filled with zeros, giving 0xAB0
  // rather than 0x0AB.
  EXPECT_EQ(past.ReadBits(12), 0xAB0u);
  EXPECT_TRUE(past.Overrun());
}

// A code is N zeros, a 1 and N more bits, worth 2^N - 1 plus those bits: 00101 is 3 + 1 = 4. The
// signed reading alternates, odd codes positive and even ones negative, so 4 becomes -2. With 32
// zeros the reader reports an overrun even though bytes remain.
TEST(H264BitReader, ExpGolombCodes) {
  const struct {
    Bytes data;
    std::uint32_t ue;
    std::int32_t se;
    bool overrun;
  } cases[] = {
      {{0x80}, 0, 0, false},              // 1
      {{0x40}, 1, 1, false},              // 010
      {{0x60}, 2, -1, false},             // 011
      {{0x20}, 3, 2, false},              // 00100
      {{0x28}, 4, -2, false},             // 00101
      {{0x00, 0x01, 0xFF, 0xFE}, 0xFFFE, -0x7FFF, false},  // 15 zeros, 1, 15 ones
      {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFE, -0x7FFFFFFF, false},  // 31 zeros
      // Cut short: the code answers 0, never a huge count.
      {{0x00}, 0, 0, true},
      {{0x01}, 0, 0, true},
      {{0x00, 0x00, 0x00, 0x00, 0x80}, 0, 0, true},  // 32 zeros: no such code
  };
  for (const auto& c : cases) {
    H264BitReader ue(c.data);
    EXPECT_EQ(ue.ReadUe(), c.ue) << testing::PrintToString(c.data);
    EXPECT_EQ(ue.Overrun(), c.overrun);
    // A second reader is needed because the unsigned read has already moved the first past the
    // code.
    H264BitReader se(c.data);
    EXPECT_EQ(se.ReadSe(), c.se) << testing::PrintToString(c.data);
  }
}

TEST(FindNextNal, FindsOnlyFourByteStartCodes) {
  const Bytes stream{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x01, 0x68, 0x00, 0x00, 0x00, 0x01};
  const auto first = FindNextNal(stream);
  ASSERT_TRUE(first);
  // The result runs from the byte after the start code to the end of the input, not to the next
  // start code. That is why it can be passed straight back in to find the following unit.
  EXPECT_EQ(first->size(), stream.size() - 4);
  EXPECT_EQ(first->front(), 0x67);
  // The three-byte code before 0x68 is passed over; the last code leaves nothing behind it.
  const auto second = FindNextNal(*first);
  ASSERT_TRUE(second);
  // A start code at the very end gives an empty unit, which differs from nullopt, the answer when
  // no start code is left.
  EXPECT_TRUE(second->empty());
  EXPECT_FALSE(FindNextNal(*second));
  EXPECT_FALSE(FindNextNal(Bytes{0x00, 0x00, 0x01, 0x65}));
  EXPECT_FALSE(FindNextNal(Bytes{}));
}

// The size is the macroblock size less the crop. For 1080p, 68 * 16 = 1088 and 4 units of two rows
// remove 8, leaving 1080. For 1080i, 34 map units * 2 * 16 = 1088 and 2 units of four rows remove
// the same 8. Monochrome and 4:4:4 crop by single samples, so 1920 - 1 = 1919 and 1920 - 8 = 1912.
TEST(H264SpsParser, PictureSizeFollowsFieldCodingChromaAndCropping) {
  const struct {
    const char* name;
    SpsFields fields;
    std::uint32_t width, height;
  } cases[] = {
      {"1080p, 4:2:0", {.cropBottom = 4}, 1920, 1080},
      {"720p", {.widthMbsMinus1 = 79, .heightMapUnitsMinus1 = 44}, 1280, 720},
      // Field coding: each map unit is a pair of macroblock rows, and cropping counts pairs of rows.
      {"1080i", {.heightMapUnitsMinus1 = 33, .frameMbsOnly = false, .cropBottom = 2}, 1920, 1080},
      {"4:4:4 crops single samples", {.profile = 244, .chromaFormat = 3, .cropRight = 8, .cropBottom = 8}, 1912, 1080},
      {"monochrome", {.profile = 100, .chromaFormat = 0, .cropLeft = 1, .cropBottom = 8}, 1919, 1080},
      {"high 4:2:0 with scaling matrix", {.profile = 100, .scalingMatrix = true, .cropBottom = 4}, 1920, 1080},
  };
  for (const auto& c : cases) {
    H264SpsParser parser;
    parser.Init();
    ASSERT_TRUE(Parse(parser, WriteSps(c.fields).Nal())) << c.name;
    EXPECT_EQ(parser.Width(), c.width) << c.name;
    EXPECT_EQ(parser.Height(), c.height) << c.name;
  }
}

TEST(H264SpsParser, KeepsFieldsAsRead) {
  H264SpsParser parser;
  parser.Init();
  ASSERT_TRUE(Parse(parser, WriteSps({.profile = 100, .spsId = 31, .scalingMatrix = true, .firstScalingDelta = -8,
                                      .pocType = 1, .refFrameCycle = 3, .vui = true, .cpbCntMinus1 = 1})
                                .Nal()));
  const H264Sps& sps = parser.Sps();
  EXPECT_EQ(sps.profile_idc, 100u);
  EXPECT_EQ(sps.level_idc, 40u);
  EXPECT_EQ(sps.seq_parameter_set_id, 31u);
  EXPECT_EQ(sps.offset_for_non_ref_pic, -2);
  EXPECT_EQ(sps.offset_for_top_to_bottom_field, 1);
  EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle, 3u);
  EXPECT_EQ(sps.offset_for_ref_frame[0], 1);
  EXPECT_EQ(sps.offset_for_ref_frame[2], 3);
  // Entries beyond the cycle length of 3 read as zero.
  EXPECT_EQ(sps.offset_for_ref_frame[3], 0);
  EXPECT_EQ(sps.max_num_ref_frames, 1u);
  // 8 - 8 = 0 at the first coefficient selects the default matrix; the zero repeats the last scale.
  EXPECT_EQ(sps.use_default_scaling_matrix_flag[0], 1);
  EXPECT_EQ(sps.scaling_list_4x4[0][0], 8);
  EXPECT_EQ(sps.scaling_list_4x4[0][15], 8);
  EXPECT_EQ(sps.vui_parameters_present_flag, 1u);
  // The width comes after the scaling lists and the offsets, so it is right only if those were
  // consumed to the exact bit.
  EXPECT_EQ(parser.Width(), 1920u);
}

TEST(H264SpsParser, ScalingListFollowsTheZigZagScan) {
  H264SpsParser parser;
  parser.Init();
  // Deltas -3 then 0: 5 at scan position 0, and 5 held by the zero deltas; check one off-diagonal
  // position to show the scan is applied: scan index 2 is raster 4.
  BitWriter w;
  w.U(8, 100).U(8, 0).U(8, 40).Ue(0).Ue(1).Ue(0).Ue(0).Bit(0).Bit(1);
  // Each delta adds to the running scale: 8 - 3 = 5, 5 + 1 = 6, 6 + 2 = 8. The zeros that follow
  // hold 8 to the end of the list.
  w.Bit(1).Se(-3).Se(1).Se(2);  // 5, 6, 8 in scan order
  for (int j = 3; j < 16; ++j) w.Se(0);
  for (int i = 1; i < 8; ++i) w.Bit(0);
  w.Ue(0).Ue(2).Ue(2).Ue(1).Bit(0).Ue(119).Ue(67).Bit(1).Bit(1).Bit(0).Bit(0);
  ASSERT_TRUE(Parse(parser, w.Nal()));
  const auto& list = parser.Sps().scaling_list_4x4[0];
  EXPECT_EQ(list[0], 5);
  EXPECT_EQ(list[1], 6);
  EXPECT_EQ(list[4], 8);
  EXPECT_EQ(list[8], 8);
}

// A frame lasts two ticks, so the rate is time_scale / (2 * num_units_in_tick): 60000 / 2002 is 29
// after truncation. Results below one are raised to 1. Doubling 0x80000000 in 32 bits would give 0
// and a division by zero, so the product needs a wider type.
TEST(H264SpsParser, FrameRateFromTimingTruncatesAndSurvivesSpsWithoutTiming) {
  const struct {
    std::uint32_t numUnits, timeScale, fps;
  } cases[] = {
      {1001, 60000, 29},    // 29.97 frames a second, whole frames counted
      {1, 50, 25},
      {1, 1, 1},            // half a frame a second
      {1, 0, 1},
      {0x80000000, 0xFFFFFFFF, 1},  // the tick pair does not wrap to zero
      {1000, 119880, 59},   // 59.94
  };
  for (const auto& c : cases) {
    H264SpsParser parser;
    parser.Init();
    ASSERT_TRUE(Parse(parser, WriteSps({.vui = true, .timing = {{c.numUnits, c.timeScale}}}).Nal()));
    EXPECT_EQ(parser.Fps(), c.fps) << c.numUnits << "/" << c.timeScale;
    EXPECT_TRUE(parser.FixedFrameRate());
    // A later SPS without timing, or with a zero tick, keeps the rate.
    ASSERT_TRUE(Parse(parser, WriteSps({.vui = true}).Nal()));
    // A zero tick does not make the SPS invalid: the parse succeeds and only its rate is ignored.
    ASSERT_TRUE(Parse(parser, WriteSps({.vui = true, .timing = {{0, 30}}}).Nal()));
    EXPECT_EQ(parser.Fps(), c.fps);
  }
  H264SpsParser fresh;
  fresh.Init();
  // The rate reported after Init, before any SPS has supplied timing.
  EXPECT_EQ(fresh.Fps(), 30u);
}

// Most cases sit one step past a limit: ids end at 31, the cycle at 255, the CPB count at 32 and
// the delta at -128. Cropping 480 + 480 units of two columns removes all 1920, and 544 units of
// two rows all 1088. In 32 bits, 0x10000001 macroblocks * 16 would wrap to a harmless-looking 16.
TEST(H264SpsParser, RefusesValuesOutsideTheStandardAndKeepsTheLastGoodSps) {
  const struct {
    const char* name;
    SpsFields fields;
  } cases[] = {
      {"sps id 32", {.spsId = 32}},
      {"chroma format 4", {.profile = 100, .chromaFormat = 4}},
      {"ref frame cycle 256", {.pocType = 1, .refFrameCycle = 256}},
      {"cpb count 33", {.vui = true, .cpbCntMinus1 = 32}},
      {"scaling delta -129", {.profile = 100, .scalingMatrix = true, .firstScalingDelta = -129}},
      {"poc type 3", {.pocType = 3}},
      {"crop takes the whole width", {.cropLeft = 480, .cropRight = 480}},
      {"crop takes the whole height", {.cropBottom = 544}},
      {"width beyond every level", {.widthMbsMinus1 = 1055}},
      {"width that wraps 32 bits", {.widthMbsMinus1 = 0x10000000}},
  };
  for (const auto& c : cases) {
    H264SpsParser parser;
    parser.Init();
    // A 1280x720 SPS goes in first, so values leaking from the refused one would show in the size.
    ASSERT_TRUE(Parse(parser, WriteSps({.widthMbsMinus1 = 79, .heightMapUnitsMinus1 = 44}).Nal()));
    EXPECT_FALSE(Parse(parser, WriteSps(c.fields).Nal())) << c.name;
    EXPECT_EQ(parser.Width(), 1280u) << c.name;
    EXPECT_EQ(parser.Height(), 720u) << c.name;
  }
}

TEST(H264SpsParser, LongRefFrameCycleIsConsumedToReachTheLaterFields) {
  H264SpsParser parser;
  parser.Init();
  ASSERT_TRUE(Parse(parser, WriteSps({.pocType = 1, .refFrameCycle = 255, .cropBottom = 4}).Nal()));
  // Offset i is written as i + 1, so index 15 holds 16. All 255 offsets must still be read, or the
  // size below would come from the wrong bits.
  EXPECT_EQ(parser.Sps().offset_for_ref_frame[15], 16);
  EXPECT_EQ(parser.Width(), 1920u);
  EXPECT_EQ(parser.Height(), 1080u);
}

TEST(H264SpsParser, EveryTruncationIsRefused) {
  for (const SpsFields& fields :
       {SpsFields{.cropBottom = 4}, SpsFields{.profile = 100, .scalingMatrix = true, .pocType = 1, .refFrameCycle = 20,
                                              .vui = true, .timing = {{1001, 60000}}, .cpbCntMinus1 = 2}}) {
    const BitWriter sps = WriteSps(fields);
    const Bytes whole = BitWriter::Escape(sps.Raw());
    // Escaping works as a stream, so the escaped bytes that carry the last field are a prefix.
    const std::size_t needed =
        BitWriter::Escape(Bytes(sps.Raw().begin(), sps.Raw().begin() + sps.BytesNeeded())).size();
    // Starts at 0, so an empty payload is refused too. Each length gets a fresh parser, so nothing
    // is carried over from the previous one.
    for (std::size_t size = 0; size < needed; ++size) {
      H264SpsParser parser;
      parser.Init();
      EXPECT_FALSE(Parse(parser, Bytes(whole.begin(), whole.begin() + size))) << size;
      EXPECT_FALSE(parser.HaveSps());
      // In the second set the timing, which gives 29, comes before the HRD fields. A cut inside
      // the HRD must not let that rate through, so values may be stored only once the whole SPS
      // has been read.
      EXPECT_EQ(parser.Fps(), 30u);
    }
    H264SpsParser parser;
    parser.Init();
    EXPECT_TRUE(Parse(parser, whole));
  }
}

// The fields are the first macroblock, the slice type and the PPS id. Types end at 9 and PPS ids
// at 255. In the last case the two codes take 1 + 7 = 8 bits, so the third read finds no data
// left.
TEST(ReadSliceStart, ReadsTheFirstFieldsAndRefusesDamagedValues) {
  const struct {
    BitWriter slice;
    std::optional<std::uint32_t> ppsId;
  } cases[] = {
      {BitWriter().Ue(0).Ue(7).Ue(255), 255},
      {BitWriter().Ue(0).Ue(7).Ue(256), std::nullopt},
      {BitWriter().Ue(0).Ue(10).Ue(0), std::nullopt},
      {BitWriter().Ue(0).Ue(7), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto start = ReadSliceStart(c.slice.Raw());
    EXPECT_EQ(start.has_value(), c.ppsId.has_value());
    // EXPECT_EQ does not stop the test, so both optionals are checked before they are
    // dereferenced.
    if (start && c.ppsId) {
      EXPECT_EQ(start->slice_type, 7u);
      EXPECT_EQ(start->pic_parameter_set_id, *c.ppsId);
    }
  }
}

TEST(H264SpsParser, AnnexBParsesParameterSetsUpToTheFirstSlice) {
  // The low five bits of the header byte give the unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS),
  // 0x65 is 5 (IDR slice) and 0x41 is 1 (non-IDR slice).
  const Bytes sps = WithHeader(0x67, WriteSps({.cropBottom = 4}).Nal());
  const Bytes smallSps = WithHeader(0x67, WriteSps({.widthMbsMinus1 = 79, .heightMapUnitsMinus1 = 44}).Nal());
  const Bytes pps = WithHeader(0x68, BitWriter().Ue(0).Ue(0).Bit(0).Bit(0).Nal());
  const Bytes idr = WithHeader(0x65, BitWriter().Ue(0).Ue(7).Ue(0).Nal());
  // Slice types 5 to 9 repeat 0 to 4, and the parser reports the lower form: 5 comes back as 0,
  // and the 7 of the IDR slice as 2.
  const Bytes pSlice = WithHeader(0x41, BitWriter().Ue(0).Ue(5).Ue(0).Nal());
  const Bytes aud{0x09, 0xF0};

  const struct {
    const char* name;
    Bytes stream;
    std::uint32_t answer;
    std::uint32_t sliceType;
    std::uint32_t width;  // 16, one macroblock, while no SPS has been parsed
  } cases[] = {
      {"parameter sets only", AnnexB({sps, pps}), 0, 99, 1920},
      {"IDR picture", AnnexB({aud, sps, pps, idr}), 1, 2, 1920},
      {"IDR without SPS", AnnexB({pps, idr}), 0, 2, 16},
      {"P picture", AnnexB({sps, pSlice}), 0, 0, 1920},
      {"SPS after the slice is not read", AnnexB({smallSps, idr, sps}), 1, 2, 1280},
      // Cut short, the SPS does not borrow the bytes of the PPS behind it.
      {"truncated SPS", AnnexB({Bytes(sps.begin(), sps.begin() + 6), pps, idr}), 0, 2, 16},
      {"no start code", Bytes{0x00, 0x00, 0x01, 0x67}, 0, 99, 16},
  };
  for (const auto& c : cases) {
    H264SpsParser parser;
    parser.Init();
    // Not a possible slice type, so finding 99 afterwards shows that no slice was reached and the
    // argument was left alone.
    std::uint32_t sliceType = 99;
    // Among these cases the answer is 1 only for an IDR slice that follows a parsed SPS. The slice
    // type is reported even when the SPS is absent or refused.
    EXPECT_EQ(parser.ParseAnnexB(c.stream, sliceType), c.answer) << c.name;
    EXPECT_EQ(sliceType, c.sliceType) << c.name;
    EXPECT_EQ(parser.Width(), c.width) << c.name;
  }
}

TEST(H264SpsParser, EscapedSpsReadsAsTheEncoderWroteIt) {
  // num_units_in_tick 1 is 31 zero bits: the encoder must escape them.
  BitWriter sps = WriteSps({.vui = true, .timing = {{1, 50}}});
  // The stop bit is added by hand because this test escapes Raw() itself instead of calling Nal().
  sps.Bit(1);
  const Bytes escaped = BitWriter::Escape(sps.Raw());
  // Makes sure escaping really inserted bytes; otherwise the parse below would prove nothing about
  // removing them.
  ASSERT_NE(escaped, sps.Raw());
  H264SpsParser parser;
  parser.Init();
  ASSERT_TRUE(Parse(parser, escaped));
  // 50 / (2 * 1) = 25, which holds only if the inserted bytes were dropped before the 32-bit
  // fields were put together.
  EXPECT_EQ(parser.Fps(), 25u);
}

}  // namespace
}  // namespace tessera::media
