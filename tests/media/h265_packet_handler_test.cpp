/*
 * Feeds H.265 units one at a time to an H265PacketHandler and checks the frames it returns. The
 * handler gathers a picture's slices until the next picture opens, so a Feed call that yields a
 * frame yields an earlier picture than the one just fed. Feeder copies each unit into the video
 * buffer, calls the handler and copies the frame out of that same buffer; UnitsOf then splits it
 * at its start codes for comparison. Parameter sets have to go in before the slices that depend on
 * them. Synthetic units cover the separate rules, and an encoded clip run through the same path is
 * compared by MD5.
 */
#include "media/h265_packet_handler.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "media/hevc_units.h"
#include "media/media_buffer.h"

namespace {

using ipcam::H265PacketHandler;
using tessera::media::test::Bytes;
using tessera::media::test::HevcPpsUnit;
using tessera::media::test::HevcSliceUnit;
using tessera::media::test::HevcSpsUnit;
using tessera::media::test::HevcUnit;
using tessera::media::test::HevcVpsUnit;
using tessera::media::test::SliceShape;

// An arbitrary base in milliseconds. Tests add 40 per picture, the spacing of 25 pictures a
// second.
constexpr std::int64_t kEpochMs = 1'700'000'000'000;
constexpr std::uint8_t kIdr = 19;
constexpr std::uint8_t kTrail = 1;
enum : std::uint32_t { kSliceB = 0, kSliceP = 1, kSliceI = 2 };

// The first slice of a picture, so feeding it closes the picture before. The tag makes otherwise
// equal slices differ in their bytes, which lets a test tell which picture came out.
Bytes Slice(std::uint8_t nalType, std::uint32_t sliceType, std::uint32_t tag, std::uint32_t ppsId = 0) {
  return HevcSliceUnit({.type = nalType, .ppsId = ppsId, .sliceType = sliceType, .tag = tag});
}
// A later slice of the picture of a 640x368 SPS with CTBs of 64: 10 by 6 CTBs, 6 address bits.
Bytes LaterSlice(std::uint32_t tag) {
  // Address 30 is the first CTB of the fourth row (3 rows of 10 precede it), well inside the valid
  // range 0 to 59.
  return HevcSliceUnit(
      {.type = kTrail, .first = false, .addressBits = 6, .address = 30, .sliceType = kSliceP, .tag = tag});
}

// Cuts a frame at its 00 00 00 01 start codes and returns the units without them. A frame that
// does not begin with a start code gives an empty list, so a comparison with expected units fails.
std::vector<Bytes> UnitsOf(const Bytes& frame) {
  std::vector<Bytes> units;
  const auto startsAt = [&frame](std::size_t at) {
    // The length test comes first, so the four reads stay inside the frame near its end.
    return at + 4 <= frame.size() && frame[at] == 0 && frame[at + 1] == 0 && frame[at + 2] == 0 && frame[at + 3] == 1;
  };
  if (!startsAt(0)) return units;
  for (std::size_t i = 0; i < frame.size();) {
    // The search starts behind the start code at i, or it would find that same code again. For 00
    // 00 00 01 AA BB 00 00 00 01 CC it stops at 6 and yields {AA, BB}; the next turn runs to the
    // end, 11, and yields {CC}.
    std::size_t end = i + 4;
    while (end < frame.size() && !startsAt(end)) ++end;
    units.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(i + 4),
                       frame.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  return units;
}

std::string Base64(const Bytes& unit) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. A unit of 4 bytes needs 2 * 4 + 1 = 9; the call returns 8, and the resize below drops
  // the NUL.
  std::string out((unit.size() + 2) / 3 * 4 + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), unit.data(), static_cast<int>(unit.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A copy of what the handler put out, since the next unit fed overwrites the video buffer.
struct Frame {
  Bytes bytes;
  std::uint8_t type;
  std::int64_t time;
  std::uint64_t extension;
};

// Owns the two buffers and the handler that works on them. Members are built in the order of their
// declaration, so the buffers have to stay declared ahead of handler, whose constructor takes
// video_.
class Feeder {
 public:
  Feeder() : video_(ZKRTSP::MakeVideoBuffer()), userdata_(ZKRTSP::MakeUserdataBuffer()), handler(video_) {
    // The handler gets a pointer to this object's own member, so a Feeder has to stay where it was
    // built.
    handler.userdataBuffer = &userdata_;
  }
  void FeedSets() {
    Feed(HevcVpsUnit());
    Feed(HevcSpsUnit());
    Feed(HevcPpsUnit());
  }
  // Returns the frame this unit completed, or nothing when HandleFrame reports 0 bytes. The time
  // is that of the unit fed, while the frame carries its own.
  std::optional<Frame> Feed(const Bytes& unit, std::int64_t time = kEpochMs) {
    Place(unit);
    return Taken(handler.HandleFrame(static_cast<std::uint32_t>(unit.size()), time));
  }
  // Hands over the beginning of a unit whose rest was lost. It can still return a frame, because
  // the cut unit may open a new picture and so close a whole one.
  std::optional<Frame> FeedCut(const Bytes& arrived, std::int64_t time = kEpochMs) {
    Place(arrived);
    return Taken(handler.HandleCutUnit(static_cast<std::uint32_t>(arrived.size()), time));
  }
  ZKRTSP::MediaBuffer& Userdata() { return userdata_; }

 private:
  // Returns void because the ASSERT macros of GoogleTest can stand only in functions that do.
  void Place(const Bytes& unit) {
    std::uint32_t granted = 0;
    std::uint8_t* target = video_.GetBuffer(static_cast<std::uint32_t>(unit.size()), granted);
    ASSERT_EQ(granted, unit.size());
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // 0 bytes.
    if (!unit.empty()) std::memcpy(target, unit.data(), unit.size());
  }
  // The finished frame lies at the start of the video buffer, n bytes long. Type and times are
  // read in the same step, before another call to the handler can change them.
  std::optional<Frame> Taken(std::uint32_t n) {
    if (n == 0) return std::nullopt;
    return Frame{Bytes(video_.Data(), video_.Data() + n), handler.FrameType(), handler.Timestamp(),
                 handler.ExtensionTime()};
  }

  ZKRTSP::MediaBuffer video_;
  ZKRTSP::MediaBuffer userdata_;

 public:
  H265PacketHandler handler;
};

TEST(H265PacketHandler, StartsAsAFreshH265Handler) {
  ZKRTSP::MediaBuffer video = ZKRTSP::MakeVideoBuffer();
  H265PacketHandler handler(video);
  EXPECT_EQ(handler.GetCodec(), 8u);
  EXPECT_FALSE(handler.formatChanged);
  EXPECT_FALSE(handler.keyFrameSeen);
  // Until an SPS has been read the size is all ones; Reset brings width back to this value.
  EXPECT_EQ(handler.width, 0xFFFFFFFFu);
  EXPECT_EQ(handler.fps, 0xFFFFFFFFu);
  EXPECT_EQ(handler.HandleFrame(10, kEpochMs), 0u);
  // 414720 is a fifth of the 1920 * 1080 = 2073600 pixels. A fifth of 640 * 360 would be only
  // 46080, yet 262144 is expected, so small pictures do not simply follow that ratio.
  EXPECT_EQ(handler.BufferSizeFor(1920, 1080), 414720u);
  EXPECT_EQ(handler.BufferSizeFor(640, 360), 262144u);
}

TEST(H265PacketHandler, SetsOnlyInTheSdpLeadTheFirstKeyFrame) {
  Feeder f;
  // The frame rate checked below comes from this VPS: 25 ticks a second, one tick a picture.
  const Bytes vps = HevcVpsUnit({.timing = std::pair{1u, 25u}});
  const Bytes sps = HevcSpsUnit();
  const Bytes pps = HevcPpsUnit();
  for (const Bytes* set : {&vps, &sps, &pps}) {
    const std::string text = Base64(*set);
    f.handler.AddSpropParameterSets(text.data(), text.size());
  }
  EXPECT_EQ(f.handler.width, 640u);
  EXPECT_EQ(f.handler.height, 368u);
  EXPECT_EQ(f.handler.fps, 25u);
  EXPECT_TRUE(f.handler.formatChanged);

  // Neither slice returns a frame: the first opens the key picture, the second joins it, and only
  // the next picture's first slice shows that it is complete.
  EXPECT_FALSE(f.Feed(Slice(kIdr, kSliceI, 1), kEpochMs));
  EXPECT_FALSE(f.Feed(LaterSlice(1), kEpochMs));
  const auto key = f.Feed(Slice(kTrail, kSliceP, 2), kEpochMs + 40);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->type, 1);
  EXPECT_TRUE(f.handler.keyFrameSeen);
  // After the start code comes the VPS header: type 32 shifted left by one is 0x40.
  EXPECT_EQ(Bytes(key->bytes.begin(), key->bytes.begin() + 6), (Bytes{0, 0, 0, 1, 0x40, 0x01}));
  EXPECT_EQ(UnitsOf(key->bytes), (std::vector<Bytes>{vps, sps, pps, Slice(kIdr, kSliceI, 1), LaterSlice(1)}));
  const auto p = f.Feed(Slice(kTrail, kSliceP, 3), kEpochMs + 80);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, 2);
  // The P frame holds its slice alone; the sets led the key frame and are not repeated here.
  EXPECT_EQ(UnitsOf(p->bytes), std::vector<Bytes>{Slice(kTrail, kSliceP, 2)});
}

TEST(H265PacketHandler, KeepsTheLatestSetOfEachIdSoKeyFramesDoNotGrow) {
  Feeder f;
  f.FeedSets();
  // A camera that varies its PPS 0 before every key frame, and a second PPS and an SPS of id 1.
  std::vector<std::size_t> sizes;
  for (std::uint32_t n = 0; n < 20; ++n) {
    // The content alternates under the same id 0, so each PPS has to take the place of the one
    // before. If all were kept, the key frames would grow with every round.
    f.Feed(HevcPpsUnit({.extraBits = n % 2}));
    if (n == 5) f.Feed(HevcPpsUnit({.id = 3}));
    if (n == 7) f.Feed(HevcSpsUnit({.id = 1, .width = 320, .height = 240}));
    // extraBits has to match the PPS 0 just fed, because those bits stand ahead of slice_type in
    // the slice header and a different count would shift it.
    f.Feed(HevcSliceUnit({.type = kIdr, .extraBits = n % 2, .sliceType = kSliceI, .tag = n}));
    // This slice refers to PPS 3, which arrives in round 5, so its header cannot be read in rounds
    // 0 to 4.
    if (const auto frame = f.Feed(Slice(kTrail, kSliceP, 100 + n, 3))) {
      if (frame->type == 1) sizes.push_back(UnitsOf(frame->bytes).size());
    }
  }
  // VPS, SPS (and SPS 1 once it came), PPS 0 (and PPS 3), the slice: never more.
  ASSERT_FALSE(sizes.empty());
  EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 6u);
  EXPECT_EQ(sizes.back(), 6u);
  EXPECT_EQ(f.handler.width, 320u) << "the last SPS parsed gives the size";
}

// A camera reconfigured on its own page keeps its ids: the new size must still reach the host.
TEST(H265PacketHandler, AChangedSetUnderAKnownIdIsParsedAgain) {
  Feeder f;
  f.FeedSets();
  f.Feed(HevcVpsUnit({.timing = std::pair{1u, 25u}}));
  EXPECT_EQ(f.handler.fps, 25u);
  // Lowered by hand, so that finding it raised below proves the new SPS did it and not the first
  // one.
  f.handler.formatChanged = false;
  const Bytes larger = HevcSpsUnit({.width = 1920, .height = 1080});
  f.Feed(larger);
  EXPECT_EQ(f.handler.width, 1920u);
  EXPECT_EQ(f.handler.height, 1080u);
  EXPECT_TRUE(f.handler.formatChanged);
  f.Feed(Slice(kIdr, kSliceI, 1));
  const auto key = f.Feed(Slice(kTrail, kSliceP, 2));
  ASSERT_TRUE(key);
  // The larger SPS stands in place of the old one, and between VPS and PPS although it arrived
  // after both: the order in the frame does not follow the order of arrival.
  EXPECT_EQ(UnitsOf(key->bytes), (std::vector<Bytes>{HevcVpsUnit({.timing = std::pair{1u, 25u}}), larger, HevcPpsUnit(),
                                                     Slice(kIdr, kSliceI, 1)}));
}

TEST(H265PacketHandler, ASetThatDoesNotParseNeverReplacesAGoodOne) {
  Feeder f;
  f.FeedSets();
  const Bytes goodSps = HevcSpsUnit();
  // Cut short, an id beyond the bound, a count at the largest code: refused whole.
  f.Feed(Bytes(goodSps.begin(), goodSps.begin() + 6));
  f.Feed(HevcSpsUnit({.id = 0xFFFFFFFE}));
  f.Feed(HevcSpsUnit({.longTermCount = 0xFFFFFFFE}));
  f.Feed(HevcPpsUnit({.id = 200}));
  // The upper four bits of 0x0C name VPS 0, the id of the good one, and then the unit ends.
  f.Feed(HevcUnit(32, {0x0C}));
  f.Feed(HevcUnit(33, {}));
  f.Feed(Slice(kIdr, kSliceI, 1));
  const auto key = f.Feed(Slice(kTrail, kSliceP, 2));
  ASSERT_TRUE(key);
  EXPECT_EQ(UnitsOf(key->bytes), (std::vector<Bytes>{HevcVpsUnit(), goodSps, HevcPpsUnit(), Slice(kIdr, kSliceI, 1)}));
  EXPECT_EQ(f.handler.width, 640u);
}

// Counts at the largest ue(v) code would mean billions of turns (layer sets, long-term pictures,
// reference sets) if they were believed; refused at once, each unit costs microseconds.
TEST(H265PacketHandler, RefusesHostileSetsInMicroseconds) {
  constexpr std::uint64_t kLargestUe = 0xFFFFFFFE;
  const Bytes hostile[] = {
      HevcVpsUnit({.layerSetsMinus1 = kLargestUe}),
      HevcVpsUnit({.layerSetsMinus1 = 1023}),
      HevcSpsUnit({.id = kLargestUe}),
      HevcSpsUnit({.longTermCount = kLargestUe}),
      HevcSpsUnit({.refPicSets = {{.negative = static_cast<std::uint32_t>(kLargestUe)}}}),
      HevcPpsUnit({.id = kLargestUe}),
  };
  Feeder f;
  constexpr int kRounds = 200;
  // A steady clock, so an adjustment of the system time during the run cannot distort the
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const Bytes& unit : hostile) EXPECT_FALSE(f.Feed(unit));
  }
  // 200 rounds of 6 units make 1200 feeds, so the limit of 200 microseconds each allows about a
  // quarter of a second in all.
  const auto perUnit = (std::chrono::steady_clock::now() - start) / (kRounds * std::size(hostile));
  // Far above what a refusal costs even under the sanitizers, far below a loop over a hostile count.
  EXPECT_LT(perUnit, std::chrono::microseconds(200));
  f.Feed(Slice(kIdr, kSliceI, 1));
  EXPECT_FALSE(f.Feed(Slice(kTrail, kSliceP, 2))) << "no set was stored";
}

TEST(H265PacketHandler, AnSpsOfId1AloneLeadsKeyFramesOnceWithoutEmptyUnits) {
  Feeder f;
  f.Feed(HevcVpsUnit());
  f.Feed(HevcSpsUnit({.id = 1}));
  // The PPS has to name SPS 1: a slice header is read through its PPS and the SPS that PPS names,
  // and here there is no SPS 0.
  f.Feed(HevcPpsUnit({.spsId = 1}));
  f.Feed(Slice(kIdr, kSliceI, 1));
  const auto key = f.Feed(Slice(kTrail, kSliceP, 2));
  ASSERT_TRUE(key);
  EXPECT_EQ(UnitsOf(key->bytes), (std::vector<Bytes>{HevcVpsUnit(), HevcSpsUnit({.id = 1}), HevcPpsUnit({.spsId = 1}),
                                                     Slice(kIdr, kSliceI, 1)}));
  EXPECT_EQ(f.handler.width, 640u);
}

TEST(H265PacketHandler, KeepsPicturesInDecodingOrderAndTheirTimesRisingOnceBPicturesCome) {
  Feeder f;
  f.FeedSets();
  // Listed in decoding order. The number is the place in display order and gives the time, so
  // picture 3 (120 ms) is fed ahead of 1 (40 ms) and 2 (80 ms).
  const struct {
    std::uint8_t nal;
    std::uint32_t sliceType;
    std::uint32_t number;
  } stream[] = {{kIdr, kSliceI, 0},   {kTrail, kSliceP, 3}, {kTrail, kSliceB, 1},
                {kTrail, kSliceB, 2}, {kTrail, kSliceP, 6}, {kTrail, kSliceB, 4},
                {kTrail, kSliceB, 5}, {kTrail, kSliceP, 9}, {kTrail, kSliceB, 7}};
  std::vector<std::uint32_t> numbers;
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> types;
  for (const auto& picture : stream) {
    f.handler.SetExtensionTime(1000 + picture.number);
    const auto frame = f.Feed(Slice(picture.nal, picture.sliceType, picture.number), kEpochMs + 40 * picture.number);
    if (!frame) continue;
    // The slice is the last unit of the frame, also in the key frame, where the sets come first.
    const Bytes slice = UnitsOf(frame->bytes).back();
    for (const auto& candidate : stream) {
      if (Slice(candidate.nal, candidate.sliceType, candidate.number) == slice) numbers.push_back(candidate.number);
    }
    times.push_back(frame->time - kEpochMs);
    types.push_back(frame->type);
  }
  // Nine pictures go in and seven come out. Picture 7 is still open, and 9, though complete, is
  // held back one picture longer now that B pictures have been seen.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 3, 1, 2, 6, 4, 5}));
  EXPECT_EQ(types, (std::vector<std::uint8_t>{1, 2, 3, 3, 2, 3, 3}));
  // Pictures 1 and 2 (40 and 80 ms) follow 3, which left at 120, so they are raised to 120. After
  // that the times are dealt out in rising order: 6 gets 160, 4 gets 200 and 5 gets 240, though
  // their own are 240, 160 and 200.
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 120, 120, 120, 160, 200, 240}));
}

TEST(H265PacketHandler, PrefixSeiGoesToTheUserdataBufferAndNoSeiIntoAFrame) {
  Feeder f;
  f.FeedSets();
  const Bytes prefix = HevcUnit(39, {0x05, 0x02, 0xAB, 0xCD, 0x80});
  const Bytes suffix = HevcUnit(40, {0x05, 0x02, 0x12, 0x34, 0x80});
  f.Feed(Slice(kIdr, kSliceI, 1));
  EXPECT_FALSE(f.Feed(prefix));
  EXPECT_TRUE(f.handler.userdataReady);
  // The userdata buffer gets the whole unit with its two header bytes and without a start code.
  EXPECT_EQ(Bytes(f.Userdata().Data(), f.Userdata().Data() + prefix.size()), prefix);
  EXPECT_FALSE(f.Feed(suffix));
  // The flag speaks for the latest unit only: the suffix SEI lowers it, so userdata has to be
  // collected before the next feed.
  EXPECT_FALSE(f.handler.userdataReady);
  f.Feed(prefix);
  // 0x4E is 39 shifted left by one, the first header byte of a prefix SEI, with the second byte
  // missing.
  EXPECT_FALSE(f.Feed(Bytes{0x4E}));
  EXPECT_FALSE(f.handler.userdataReady) << "a unit too short for its header still lowers the flag";
  const auto key = f.Feed(Slice(kTrail, kSliceP, 2));
  ASSERT_TRUE(key);
  for (const Bytes& unit : UnitsOf(key->bytes)) {
    const int type = (unit[0] >> 1) & 0x3F;
    EXPECT_TRUE(type != 39 && type != 40) << type;
  }
}

TEST(H265PacketHandler, DropsUnitsItCannotUse) {
  Feeder f;
  // No PPS yet: no slice header can be read, no picture starts.
  EXPECT_FALSE(f.Feed(Slice(kIdr, kSliceI, 1)));
  f.FeedSets();
  // None of these may open a picture or end up in one. The parameter sets are already in place, so
  // each unit is turned away for its own defect.
  const struct {
    const char* name;
    Bytes unit;
  } cases[] = {
      {"a header alone", HevcUnit(kTrail, {})},
      {"one byte", Bytes{0x02}},
      {"a later slice before any picture", LaterSlice(5)},
      {"slice_type 3", Slice(kTrail, 3, 5)},
      {"a slice of an unknown PPS", Slice(kTrail, kSliceP, 5, 9)},
      {"an aggregation packet", HevcUnit(48, {0x00, 0x02, 0x02, 0x01})},
      {"an access unit delimiter", HevcUnit(35, {0x50})},
  };
  for (const auto& c : cases) EXPECT_FALSE(f.Feed(c.unit)) << c.name;
  f.Feed(Slice(kIdr, kSliceI, 1));
  const auto key = f.Feed(Slice(kTrail, kSliceP, 2));
  ASSERT_TRUE(key);
  EXPECT_EQ(UnitsOf(key->bytes).back(), Slice(kIdr, kSliceI, 1));
}

TEST(H265PacketHandler, APictureThatLosesAUnitIsDroppedWhole) {
  Feeder f;
  f.FeedSets();
  f.Feed(Slice(kIdr, kSliceI, 1));
  f.Feed(Slice(kTrail, kSliceP, 2));  // the key frame goes out; P2 under way
  // A later slice of P2 whose header does not parse (an address beyond the picture): P2 goes.
  f.Feed(HevcSliceUnit({.type = kTrail, .first = false, .addressBits = 6, .address = 63, .sliceType = kSliceP}));
  EXPECT_FALSE(f.Feed(Slice(kTrail, kSliceP, 3)));
  // P3 whole; P4 opens but arrives cut: P3 still goes out, P4 never does, and its later slice joins nothing.
  const Bytes p4 = Slice(kTrail, kSliceP, 4);
  // Four bytes hold the unit header and the bit that marks a first slice, enough to show that P3
  // has ended.
  const auto p3 = f.FeedCut(Bytes(p4.begin(), p4.begin() + 4));
  ASSERT_TRUE(p3);
  EXPECT_EQ(UnitsOf(p3->bytes), std::vector<Bytes>{Slice(kTrail, kSliceP, 3)});
  EXPECT_FALSE(f.Feed(LaterSlice(4)));
  EXPECT_FALSE(f.Feed(Slice(kTrail, kSliceP, 5)));
  // A cut later slice drops the picture it belongs to.
  const Bytes later5 = LaterSlice(5);
  // The third byte says that this is not a first slice, so the loss belongs to P5, the picture
  // under way.
  f.FeedCut(Bytes(later5.begin(), later5.begin() + 3));
  EXPECT_FALSE(f.Feed(Slice(kTrail, kSliceP, 6)));
  // Output resumes with the next whole picture, without waiting for another key frame.
  const auto p6 = f.Feed(Slice(kTrail, kSliceP, 7));
  ASSERT_TRUE(p6);
  EXPECT_EQ(UnitsOf(p6->bytes), std::vector<Bytes>{Slice(kTrail, kSliceP, 6)});
}

TEST(H265PacketHandler, ResetForgetsTheKeyFrameAndFormat) {
  Feeder f;
  f.FeedSets();
  f.Feed(Slice(kIdr, kSliceI, 1));
  f.Feed(Slice(kTrail, kSliceP, 2));
  ASSERT_TRUE(f.handler.keyFrameSeen);
  f.handler.Reset();
  EXPECT_FALSE(f.handler.keyFrameSeen);
  EXPECT_EQ(f.handler.width, 0xFFFFFFFFu);
  EXPECT_EQ(f.handler.FrameType(), 0);
  // These codes match the slice_type numbering of H.264, where 0 is P and 1 is B. An H.265 slice
  // of type 0 is a B slice and comes out as frame type 3, while FrameTypeOf(0) gives 2.
  const struct { std::uint8_t code, type; } types[] = {{0, 2}, {1, 3}, {2, 1}, {3, 2}, {4, 1}, {7, 1}};
  for (const auto& c : types) EXPECT_EQ(f.handler.FrameTypeOf(c.code), c.type) << int{c.code};
}

// --- The clip: real H.265 from FFmpeg's x265, fed unit by unit as the RTSP layer delivers it. ---

struct AccessUnit {
  std::size_t size;
  std::int64_t timeMs;
  bool key;
  std::string md5;
};

// A file that cannot be opened gives an empty result, which the clip test meets as a wrong number
// of frames.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<AccessUnit> ReadExpected(const std::string& path) {
  std::vector<AccessUnit> units;
  std::ifstream in(path);
  AccessUnit unit;
  std::string key;
  // One access unit a line: size, time in milliseconds, K for a key picture, MD5 in hex. Reading
  // stops at the end or at the first line that does not fit.
  while (in >> unit.size >> unit.timeMs >> key >> unit.md5) {
    unit.key = key == "K";
    units.push_back(unit);
  }
  return units;
}

std::vector<Bytes> SplitAnnexB(const Bytes& stream) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
    // Looking for three bytes finds the four-byte start codes too; the extra zero is then taken
    // off the end of the unit before.
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<Bytes> units;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    // For 00 00 00 01 AA 00 00 00 01 BB the starts are 4 and 9. The first unit would end at 9 - 3
    // = 6, and trimming the zero moves that to 5, leaving {AA}. A unit's own last byte is not
    // zero, so nothing of it is lost.
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
    while (end > starts[n] && stream[end - 1] == 0) --end;
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[n]),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

std::string LengthPrefixedMd5(const Bytes& frame) {
  Bytes prefixed;
  for (const Bytes& unit : UnitsOf(frame)) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    // Each start code gives way to the unit's length in four bytes, highest first: 300 becomes 00
    // 00 01 2C. The expected hashes were taken over this form.
    for (int shift = 24; shift >= 0; shift -= 8) prefixed.push_back(static_cast<std::uint8_t>(n >> shift));
    prefixed.insert(prefixed.end(), unit.begin(), unit.end());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(prefixed.data(), prefixed.size(), digest, &length, EVP_md5(), nullptr);
  std::ostringstream hex;
  for (unsigned int i = 0; i < length; ++i)
    hex << "0123456789abcdef"[digest[i] >> 4] << "0123456789abcdef"[digest[i] & 0xF];
  return hex.str();
}

// The clip was made by tests/media/data/make_h265_clip.sh (FFmpeg's x265: 120x90, 25 fps, two slices a
// picture, two B pictures between references, IDR every 12, an SEI in each key picture); its hashes are
// FFmpeg's own, of the access units without SEI.
TEST(H265PacketHandlerClip, PutsOutEveryPictureOfTheClipAsFFmpegHashedIt) {
  const std::string dir = H264_CLIP_DIR;
  const Bytes clip = ReadFile(dir + "/h265_clip.h265");
  const std::vector<AccessUnit> expected = ReadExpected(dir + "/h265_clip.txt");
  ASSERT_EQ(expected.size(), 30u);

  Feeder f;
  std::vector<Frame> frames;
  std::vector<Bytes> units = SplitAnnexB(clip);
  std::size_t unit = 0;
  // Access units follow one another: each begins at its parameter sets or its first slice segment.
  std::size_t picture = 0;
  // Counts the picture each unit belongs to, so that Feed gets that picture's time.
  for (; unit < units.size(); ++unit) {
    const Bytes& u = units[unit];
    const int type = (u[0] >> 1) & 0x3F;
    const bool opens = type <= 21 && (u[2] & 0x80) != 0;
    // Counts a first slice only if it directly follows another slice. Behind parameter sets or an
    // SEI the picture was already counted at its first set, and a second count would shift all
    // later times.
    if (opens && unit > 0) {
      const int before = (units[unit - 1][0] >> 1) & 0x3F;
      if (before <= 21) ++picture;
    }
    if (type >= 32 && type <= 34 && unit > 0 && ((units[unit - 1][0] >> 1) & 0x3F) <= 21) ++picture;
    // Checked before expected is indexed with this number.
    ASSERT_LT(picture, expected.size());
    if (auto frame = f.Feed(u, kEpochMs + expected[picture].timeMs)) frames.push_back(std::move(*frame));
  }

  // The last two pictures stay in the handler: one is still open, and one is held back because the
  // clip has B pictures.
  ASSERT_EQ(frames.size(), expected.size() - 2);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(LengthPrefixedMd5(frames[i].bytes), expected[i].md5) << "picture " << i;
    EXPECT_EQ(frames[i].type == 1, expected[i].key) << "picture " << i;
    if (i > 0) {
      // Equal times are allowed, since a B picture's time may be raised to that of the frame
      // before it.
      EXPECT_GE(frames[i].time, frames[i - 1].time) << "picture " << i;
    }
  }
  EXPECT_EQ(f.handler.width, 120u);
  EXPECT_EQ(f.handler.height, 90u);
  EXPECT_EQ(f.handler.fps, 25u);
}

}  // namespace
