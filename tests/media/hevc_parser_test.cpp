/*
 * Builds parameter sets and slice headers with chosen field values and checks what HevcParser
 * reads from them or refuses. Each parser is initialised, then fed: the Parse calls for sets
 * return the id of the set, or no value on refusal, and a stored set can be looked up by that id.
 * A slice header depends on its PPS and on the SPS that PPS names, so those are parsed first.
 * Because the fields have no fixed positions, several tests check late fields to prove that the
 * earlier ones were read at their right length. The last test does the same with the sets of an
 * encoded clip.
 */
#include "media/hevc_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "media/hevc_units.h"

namespace tessera::media {
namespace {

using test::Bytes;
using test::HevcPpsUnit;
using test::HevcSliceUnit;
using test::HevcSpsUnit;
using test::HevcVpsUnit;

// ue(v) of the largest code: 31 zero bits, a one, then 31 ones (2^32 - 2).
constexpr std::uint64_t kLargestUe = 0xFFFFFFFEull;

TEST(HevcParser, FrameRateFromVpsAndVuiTimingTruncatesToAtLeastOne) {
  const struct {
    // The rate is timeScale / unitsInTick without its fraction: 30000 / 1001 = 29.97 gives 29 and
    // 60000 / 1001 = 59.94 gives 59. For 1 / 2 the whole part is 0, which is lifted to 1.
    std::uint32_t unitsInTick, timeScale, expected;
  } cases[] = {{1001, 30000, 29}, {1, 25, 25}, {1001, 60000, 59}, {2, 1, 1}};
  for (const auto& c : cases) {
    HevcParser vpsParser;
    vpsParser.Init();
    // The call returns an optional id, so comparing with 0 fails both on a refusal and on a wrong
    // id.
    ASSERT_EQ(vpsParser.ParseVps(HevcVpsUnit({.timing = std::pair{c.unitsInTick, c.timeScale}})), 0u);
    EXPECT_EQ(vpsParser.FrameRate(), c.expected) << c.unitsInTick << "/" << c.timeScale;
    // A second parser, so the rate found in the VPS cannot stand in for one missed in the SPS.
    HevcParser spsParser;
    spsParser.Init();
    ASSERT_EQ(spsParser.ParseSps(HevcSpsUnit({.timing = std::pair{c.unitsInTick, c.timeScale}})), 0u);
    EXPECT_EQ(spsParser.FrameRate(), c.expected) << c.unitsInTick << "/" << c.timeScale;
    EXPECT_TRUE(spsParser.TimingKnown());
  }
  HevcParser none;
  none.Init();
  // Tests that the optional holds a value; the id 0 inside it still counts as success.
  ASSERT_TRUE(none.ParseVps(HevcVpsUnit()));
  // Without timing a default rate is reported, and TimingKnown is what tells it from a rate that
  // was read.
  EXPECT_EQ(none.FrameRate(), HevcParser::kDefaultFrameRate);
  EXPECT_FALSE(none.TimingKnown());
}

TEST(HevcParser, PictureSizeIsTheCodedSizeLessTheConformanceWindow) {
  // 4:2:0 counts the window in pairs of samples: 4 at the bottom is the 8 rows below 1080.
  const auto sps =
      ParseHevcSps(HevcSpsUnit({.width = 1920, .height = 1088, .window = std::array<std::uint32_t, 4>{0, 0, 0, 4}}));
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->Width(), 1920u);
  EXPECT_EQ(sps->Height(), 1080u);
  // The coded height is kept beside the cropped one, because the CTB count, and with it the width
  // of slice addresses, is reckoned from the coded size.
  EXPECT_EQ(sps->pic_height_in_luma_samples, 1088u);
  // CTBs of 64: 30 across, 17 down.
  EXPECT_EQ(sps->CtbLog2SizeY, 6u);
  EXPECT_EQ(sps->PicSizeInCtbsY, 510u);
}

TEST(HevcParser, ReadsTheShortTermReferenceSetsToReachTheVui) {
  // Two explicit sets and one predicted from the second (three entries: used, unused but kept, dropped),
  // then long-term pictures: the VUI's frame rate is found only if every bit before it was read.
  test::SpsShape shape;
  // A predicted set does not state how many flags it has; that follows from the set it refers to.
  // An error in an earlier set therefore shifts everything behind it.
  shape.refPicSets = {
      {.negative = 2, .positive = 1}, {.negative = 1}, {.predicted = true, .flags = {{true, true}, {false, true}}}};
  shape.longTermCount = 3;
  shape.timing = std::pair{1u, 50u};
  HevcParser parser;
  parser.Init();
  ASSERT_EQ(parser.ParseSps(HevcSpsUnit(shape)), 0u);
  EXPECT_EQ(parser.FrameRate(), 50u);
  EXPECT_EQ(parser.Sps(0)->num_short_term_ref_pic_sets, 3u);
  EXPECT_EQ(parser.Sps(0)->num_long_term_ref_pics_sps, 3u);
}

TEST(HevcParser, ReadsEveryStructureOfTheSpsToReachItsLastFields) {
  // The bitstream restriction values come last in the VUI: they are right only if everything before them
  // (sub-layer profiles, scaling lists, PCM, the VUI's own fields, the HRD parameters) was read bit-exact.
  const struct {
    const char* name;
    test::SpsShape shape;
  } cases[] = {
      {"plain", {}},
      {"three sub-layers with their own profiles and levels", {.subLayersMinus1 = 2}},
      {"scaling lists, copied and coded", {.scalingList = true}},
      {"PCM", {.pcm = true}},
      {"aspect ratio, colour, chroma location and display window", {.vuiDescription = true}},
      {"NAL HRD", {.hrd = test::HrdShape{}}},
      {"NAL and VCL HRD with sub-picture values and four CPBs",
       {.hrd = test::HrdShape{.vcl = true, .subPicture = true, .cpbCountMinus1 = 3}}},
      {"HRD of three sub-layers, the upper ones low-delay",
       {.subLayersMinus1 = 2, .hrd = test::HrdShape{.lowDelay = true, .cpbCountMinus1 = 1}}},
      {"HRD of three sub-layers with 32 CPBs each",
       {.subLayersMinus1 = 2, .hrd = test::HrdShape{.vcl = true, .cpbCountMinus1 = 31}}},
      {"all of them",
       {.subLayersMinus1 = 1,
        .scalingList = true,
        .pcm = true,
        .vuiDescription = true,
        .hrd = test::HrdShape{.vcl = true, .subPicture = true, .cpbCountMinus1 = 2}}},
  };
  for (const auto& c : cases) {
    test::SpsShape shape = c.shape;
    // Set for every case, also because the VUI carries HRD parameters only inside its timing
    // information.
    shape.timing = std::pair{1u, 50u};
    // The last four values are checked below and differ from one another, so a field read in its
    // neighbour's place shows up.
    shape.restriction = std::array<std::uint32_t, 5>{0, 2, 1, 15, 14};
    HevcParser parser;
    parser.Init();
    ASSERT_EQ(parser.ParseSps(HevcSpsUnit(shape)), 0u) << c.name;
    const HevcSps& sps = *parser.Sps(0);
    EXPECT_EQ(sps.Width(), 640u) << c.name;
    EXPECT_EQ(parser.FrameRate(), 50u) << c.name;
    // Compared with the case's own shape, so an HRD that is missed and one that is imagined both
    // fail.
    EXPECT_EQ(sps.vui_hrd_parameters_present_flag, c.shape.hrd.has_value()) << c.name;
    EXPECT_EQ(sps.bitstream_restriction_flag, 1u) << c.name;
    EXPECT_EQ(sps.max_bytes_per_pic_denom, 2u) << c.name;
    EXPECT_EQ(sps.max_bits_per_min_cu_denom, 1u) << c.name;
    EXPECT_EQ(sps.log2_max_mv_length_horizontal, 15u) << c.name;
    EXPECT_EQ(sps.log2_max_mv_length_vertical, 14u) << c.name;
  }
}

TEST(HevcParser, RefusesSetsBeyondTheStandardsBoundsAndKeepsWhatItHeld) {
  // The single bad field sits at or just past its limit, or at the largest code. The window takes
  // 160 + 160 pairs of samples, all 640 columns, and leaves no picture. With a smallest coding
  // block of 8, a log2DiffCb of 4 gives CTBs of 8 << 4 = 128 and 0 gives 8, on either side of the
  // permitted 16 to 64.
  const struct {
    const char* name;
    Bytes unit;
  } cases[] = {
      {"SPS id 16", HevcSpsUnit({.id = 16})},
      {"SPS id at the largest code", HevcSpsUnit({.id = kLargestUe})},
      {"zero width", HevcSpsUnit({.width = 0})},
      {"width at the largest code", HevcSpsUnit({.width = kLargestUe})},
      {"window as wide as the picture", HevcSpsUnit({.window = std::array<std::uint32_t, 4>{160, 160, 0, 0}})},
      {"log2_max_pic_order_cnt_lsb_minus4 13", HevcSpsUnit({.log2PocLsbMinus4 = 13})},
      {"CTB of 128", HevcSpsUnit({.log2DiffCb = 4})},
      {"CTB of 8", HevcSpsUnit({.log2DiffCb = 0})},
      {"65 short-term sets", HevcSpsUnit({.refPicSets = std::vector<test::RefPicSet>(65)})},
      {"17 negative pictures", HevcSpsUnit({.refPicSets = {{.negative = 17}}})},
      {"33 long-term pictures", HevcSpsUnit({.longTermCount = 33})},
      {"33 CPBs", HevcSpsUnit({.timing = std::pair{1u, 25u}, .hrd = test::HrdShape{.cpbCountMinus1 = 32}})},
      {"CPBs at the largest code",
       HevcSpsUnit({.timing = std::pair{1u, 25u}, .hrd = test::HrdShape{.cpbCountMinus1 = kLargestUe}})},
      {"long-term pictures at the largest code", HevcSpsUnit({.longTermCount = kLargestUe})},
      {"VPS with 1024 layer sets", HevcVpsUnit({.layerSetsMinus1 = 1024})},
      {"VPS with layer sets at the largest code", HevcVpsUnit({.layerSetsMinus1 = kLargestUe})},
      {"PPS id 64", HevcPpsUnit({.id = 64})},
      {"PPS naming SPS 16", HevcPpsUnit({.spsId = 16})},
  };
  for (const auto& c : cases) {
    HevcParser parser;
    parser.Init();
    // A good SPS 0 of a width other than the 640 the shapes default to. If a refused SPS of id 0
    // were written over it before the bad field was noticed, the width check below would show it.
    ASSERT_TRUE(parser.ParseSps(HevcSpsUnit({.width = 320, .height = 240})));
    // The type is the six bits below the top bit of the first byte: 32 is a VPS, 33 an SPS, 34 a
    // PPS.
    const std::uint8_t type = (c.unit[0] >> 1) & 0x3F;
    const auto id = type == 32   ? parser.ParseVps(c.unit)
                    : type == 33 ? parser.ParseSps(c.unit)
                                 : parser.ParsePps(c.unit);
    EXPECT_FALSE(id) << c.name;
    ASSERT_TRUE(parser.HasSps(0)) << c.name;
    EXPECT_EQ(parser.Sps(0)->Width(), 320u) << c.name;
    // The parser was given no VPS or PPS besides the refused unit, so finding one would mean it
    // had been stored.
    EXPECT_FALSE(parser.HasVps(0) || parser.HasPps(0)) << c.name;
  }
}

TEST(HevcParser, EveryTruncationIsRefused) {
  test::SpsShape shape;
  shape.timing = std::pair{1u, 25u};
  test::SpsShape withHrd = shape;
  withHrd.hrd = test::HrdShape{.vcl = true, .subPicture = true, .cpbCountMinus1 = 2};
  // The restriction fields close the VUI, so in this SPS the values that are read reach almost to
  // the end of the unit.
  withHrd.restriction = std::array<std::uint32_t, 5>{0, 2, 1, 15, 15};
  for (const Bytes& whole :
       {HevcVpsUnit({.timing = std::pair{1u, 25u}}), HevcSpsUnit(shape), HevcSpsUnit(withHrd), HevcPpsUnit()}) {
    const std::uint8_t type = (whole[0] >> 1) & 0x3F;
    // The trailing bits and the fields after the last value read may go; nothing before.
    const std::size_t needed = type == 32 ? whole.size() - 2 : type == 33 ? whole.size() - 1 : 3;
    // Starts at 0, so an empty unit and a lone header byte are refused as well. A cut to exactly
    // the needed length is not tried.
    for (std::size_t n = 0; n < needed; ++n) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      // A new parser for every length, so nothing left by an earlier cut can influence the result.
      HevcParser parser;
      parser.Init();
      const auto id = type == 32 ? parser.ParseVps(cut) : type == 33 ? parser.ParseSps(cut) : parser.ParsePps(cut);
      EXPECT_FALSE(id) << "type " << int{type} << " cut to " << n;
    }
  }
}

TEST(HevcParser, ReadsEachSliceThroughItsOwnPpsAndThatPpsesSps) {
  HevcParser parser;
  parser.Init();
  // SPS 0: 1920x1080 (510 CTBs, 9 address bits); SPS 1: 320x240 (5 by 4 CTBs, 5 bits).
  ASSERT_TRUE(parser.ParseSps(HevcSpsUnit({.width = 1920, .height = 1080})));
  // Parsed after SPS 0 on purpose for the cases below: a reader that used the latest SPS instead
  // of the one the PPS names would take 5 address bits where PPS 0 calls for 9.
  ASSERT_TRUE(parser.ParseSps(HevcSpsUnit({.id = 1, .width = 320, .height = 240})));
  ASSERT_TRUE(parser.ParsePps(HevcPpsUnit({.id = 0, .spsId = 0})));
  ASSERT_TRUE(parser.ParsePps(HevcPpsUnit({.id = 5, .spsId = 1, .extraBits = 2})));
  // With dependent slices enabled, later slices carry one more flag ahead of the address, so the
  // shape that uses PPS 6 sets dependentFlagPresent.
  ASSERT_TRUE(parser.ParsePps(HevcPpsUnit({.id = 6, .spsId = 1, .dependentSlices = true})));

  const struct {
    const char* name;
    test::SliceShape shape;
    // No value means that the header must be refused; the address of such a case is not looked at.
    // Address 19 is the last of the 20 CTBs of SPS 1 and passes, while 20 still fits in 5 bits but
    // lies beyond the picture.
    std::optional<std::uint8_t> sliceType;
    std::uint32_t address;
  } cases[] = {
      {"IDR reads no_output_of_prior_pics_flag first", {.type = 19, .sliceType = 2}, 2, 0},
      {"PPS 5 has two extra bits", {.ppsId = 5, .extraBits = 2, .sliceType = 0}, 0, 0},
      {"a later slice of PPS 0 has a 9-bit address",
       {.first = false, .addressBits = 9, .address = 300, .sliceType = 1},
       1,
       300},
      {"a later slice of PPS 5 has a 5-bit address",
       {.first = false, .ppsId = 5, .extraBits = 2, .addressBits = 5, .address = 19, .sliceType = 0},
       0,
       19},
      {"an address beyond the picture",
       {.first = false, .ppsId = 5, .extraBits = 2, .addressBits = 5, .address = 20},
       std::nullopt,
       0},
      {"a dependent segment has no slice type",
       {.first = false, .ppsId = 6, .dependentFlagPresent = true, .dependent = true, .addressBits = 5, .address = 3},
       0,
       3},
      {"an unknown PPS", {.ppsId = 7}, std::nullopt, 0},
      {"a PPS id at the largest code", {.ppsId = 0xFFFFFFFE}, std::nullopt, 0},
      {"slice_type 3", {.sliceType = 3}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const Bytes unit = HevcSliceUnit(c.shape);
    // The two header bytes are skipped and the type is passed separately, since it decides whether
    // no_output_of_prior_pics_flag is there to be read.
    const auto header = parser.ParseSliceHeader(std::span(unit).subspan(2), c.shape.type);
    ASSERT_EQ(header.has_value(), c.sliceType.has_value()) << c.name;
    if (!header) continue;
    EXPECT_EQ(header->slice_type, *c.sliceType) << c.name;
    EXPECT_EQ(header->slice_segment_address, c.address) << c.name;
    EXPECT_EQ(header->slice_pic_parameter_set_id, c.shape.ppsId) << c.name;
    EXPECT_EQ(header->first_slice_segment_in_pic_flag, c.shape.first) << c.name;
  }
}

// The Annex-B units of a file, without start codes.
std::vector<Bytes> UnitsOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep the line from being read as the declaration of a function.
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> units;
  // 0 means that no start code has been met yet. A real start is at least 3, as it lies behind a
  // three-byte code.
  std::size_t start = 0;
  for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (start != 0) {
        std::size_t end = i;
        while (end > start && stream[end - 1] == 0) --end;
        // The zeros in front of a start code, among them the first byte of a four-byte one, have
        // been trimmed off by now.
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                           stream.begin() + static_cast<std::ptrdiff_t>(end));
      }
      start = i + 3;
    }
  }
  // The last unit has no start code behind it, so it runs to the end of the file.
  if (start != 0) units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end());
  return units;
}

// x265's sets for the clip of tests/media/data: ffprobe says 120x90 (coded 120x96) at 25 per second.
TEST(HevcParser, ReadsAnEncodersSetsAsFFprobeDoes) {
  HevcParser parser;
  parser.Init();
  int sets = 0;
  for (const Bytes& unit : UnitsOfFile(std::string(H264_CLIP_DIR) + "/h265_clip.h265")) {
    const std::uint8_t type = (unit[0] >> 1) & 0x3F;
    if (type == 32) {
      EXPECT_TRUE(parser.ParseVps(unit));
    }
    if (type == 33) {
      EXPECT_TRUE(parser.ParseSps(unit));
    }
    if (type == 34) {
      EXPECT_TRUE(parser.ParsePps(unit));
    }
    if (type >= 32 && type <= 34) ++sets;
    // Slices are tried once PPS 0 is held, since a header cannot be read without its PPS.
    if (type <= 21 && parser.HasPps(0)) {
      EXPECT_TRUE(parser.ParseSliceHeader(std::span(unit).subspan(2), type)) << "slice of type " << int{type};
    }
  }
  // The count also guards the loop above: a file that could not be read would give no units, and
  // none of the checks in the loop would run.
  EXPECT_EQ(sets, 18);  // three key pictures, each led twice by its VPS, SPS and PPS (the file's and in band)
  ASSERT_TRUE(parser.HasSps(0));
  EXPECT_EQ(parser.Sps(0)->Width(), 120u);
  EXPECT_EQ(parser.Sps(0)->Height(), 90u);
  // Coded sizes are multiples of the smallest coding block, which is at least 8. 90 is not such a
  // multiple, so 96 rows are coded and the window takes off 6.
  EXPECT_EQ(parser.Sps(0)->pic_height_in_luma_samples, 96u);
  EXPECT_EQ(parser.FrameRate(), 25u);
}

}  // namespace
}  // namespace tessera::media
