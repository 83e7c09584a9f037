#include "media/h264_packet_handler.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/bit_writer.h"
#include "media/media_buffer.h"

namespace {

using tessera::media::test::BitWriter;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kEpochMs = 1'700'000'000'000;

enum : std::uint8_t { kNalP = 0x41, kNalIdr = 0x65, kNalSei = 0x06, kNalSps = 0x67, kNalPps = 0x68 };
enum : std::uint32_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceIAll = 7 };

Bytes WithHeader(std::uint8_t header, const Bytes& payload) {
  Bytes unit{header};
  unit.insert(unit.end(), payload.begin(), payload.end());
  return unit;
}

// A slice: its header's first three fields, then a tag that tells the pictures apart.
Bytes Slice(std::uint8_t header, std::uint32_t firstMb, std::uint32_t sliceType, std::uint32_t tag = 0,
            std::uint32_t ppsId = 0) {
  return WithHeader(header, BitWriter().Ue(firstMb).Ue(sliceType).Ue(ppsId).U(16, tag).Nal());
}

struct SpsShape {
  std::uint32_t widthMbs = 8;
  std::uint32_t heightMbs = 6;
  std::uint32_t cropBottom = 0;  // in pairs of rows (4:2:0)
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timing{};  // num_units_in_tick, time_scale
  bool fixedFrameRate = true;
  std::uint32_t spsId = 0;
};

// A baseline-profile SPS, written field by field.
Bytes Sps(const SpsShape& s) {
  BitWriter w;
  w.U(8, 66).U(8, 0).U(8, 30).Ue(s.spsId);
  w.Ue(0).Ue(2);                // log2_max_frame_num_minus4, pic_order_cnt_type 2
  w.Ue(1).Bit(0);               // max_num_ref_frames, gaps
  w.Ue(s.widthMbs - 1).Ue(s.heightMbs - 1).Bit(1).Bit(1);  // frame_mbs_only, direct_8x8
  w.Bit(s.cropBottom != 0);
  if (s.cropBottom != 0) w.Ue(0).Ue(0).Ue(0).Ue(s.cropBottom);
  w.Bit(s.timing.has_value());
  if (s.timing) {
    w.Bit(0).Bit(0).Bit(0).Bit(0);  // aspect ratio, overscan, video signal, chroma location
    w.Bit(1).U(32, s.timing->first).U(32, s.timing->second).Bit(s.fixedFrameRate);
    w.Bit(0).Bit(0).Bit(0).Bit(0);  // HRD parameters, pic_struct, bitstream restriction
  }
  return WithHeader(kNalSps, w.Nal());
}

Bytes Pps(std::uint32_t ppsId, std::uint32_t spsId = 0) {
  return WithHeader(kNalPps, BitWriter().Ue(ppsId).Ue(spsId).Bit(0).Bit(0).Ue(0).Ue(0).Ue(0).Nal());
}

// The NAL units of a frame the handler put out (every one behind a four-byte start code).
std::vector<Bytes> UnitsOf(const Bytes& frame) {
  std::vector<Bytes> units;
  std::size_t i = 0;
  const auto startsAt = [&frame](std::size_t at) {
    return at + 4 <= frame.size() && frame[at] == 0 && frame[at + 1] == 0 && frame[at + 2] == 0 && frame[at + 3] == 1;
  };
  if (!startsAt(0)) return units;
  while (i < frame.size()) {
    std::size_t end = i + 4;
    while (end < frame.size() && !startsAt(end)) ++end;
    units.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(i + 4), frame.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  return units;
}

struct Frame {
  Bytes bytes;
  std::uint8_t type;
  std::int64_t time;
  std::uint64_t extension;
};

// A handler over the stream's own video buffer, fed one unit at a time as the RTSP layer delivers them.
// With lend, the frames are read where the handler lends them instead of from the buffer.
class Feeder {
 public:
  explicit Feeder(bool lend = false)
      : video_(ZKRTSP::MakeVideoBuffer()), userdata_(ZKRTSP::MakeUserdataBuffer()), lend_(lend), handler(video_) {
    handler.userdataBuffer = &userdata_;
    handler.lendFrames = lend;
  }

  std::optional<Frame> Feed(const Bytes& unit, std::int64_t time = kEpochMs) {
    Place(unit);
    return Taken(handler.HandleFrame(static_cast<std::uint32_t>(unit.size()), time));
  }
  // The bytes that arrived of a unit the RTSP layer cut to the buffer.
  std::optional<Frame> FeedCut(const Bytes& arrived, std::int64_t time = kEpochMs) {
    Place(arrived);
    return Taken(handler.HandleCutUnit(static_cast<std::uint32_t>(arrived.size()), time));
  }

  // A unit as the RTSP layer assembles a fragmented one in the handler's frame: the handler chooses the
  // room from its header byte and first bytes, then takes the header and the rest in small pieces. A unit
  // the handler takes no room for is read from the buffer, as the layer does then.
  std::optional<Frame> FeedInRoom(const Bytes& unit, std::int64_t time = kEpochMs) {
    if (!OpenRoom(unit)) return Feed(unit, time);
    ++assembled;
    AppendPieces(unit, unit.size());
    return Taken(handler.HandleAssembledUnit(static_cast<std::uint32_t>(unit.size()), time));
  }
  // A fragmented unit whose run ended lost after some of its bytes.
  void LoseInRoom(const Bytes& unit) {
    if (!OpenRoom(unit)) return;
    ++abandoned;
    AppendPieces(unit, unit.size() / 2);
    handler.AssemblyRoom()->Abandon();
  }
  int assembled = 0;
  int abandoned = 0;

  ZKRTSP::MediaBuffer& Video() { return video_; }
  ZKRTSP::MediaBuffer& Userdata() { return userdata_; }

 private:
  void Place(const Bytes& unit) {
    std::uint32_t granted = 0;
    std::uint8_t* target = video_.GetBuffer(static_cast<std::uint32_t>(unit.size()), granted);
    EXPECT_EQ(granted, unit.size());
    std::memcpy(target, unit.data(), unit.size());
  }
  static constexpr std::size_t kFirstBytes = 8;
  static constexpr std::size_t kPiece = 5;
  bool OpenRoom(const Bytes& unit) {
    const std::span<const std::uint8_t> rest(unit.data() + 1, unit.size() - 1);
    return handler.AssemblyRoom()->Open(unit[0], rest.first(std::min(kFirstBytes, rest.size())));
  }
  void AppendPieces(const Bytes& unit, std::size_t upTo) {
    tessera::rtsp::UnitRoom* room = handler.AssemblyRoom();
    for (std::size_t at = 0; at < upTo; at += kPiece) {
      room->Append(std::span<const std::uint8_t>(unit).subspan(at, std::min(kPiece, upTo - at)));
    }
  }
  std::optional<Frame> Taken(std::uint32_t n) {
    if (n == 0) return std::nullopt;
    const std::uint8_t* data = lend_ ? handler.FrameData() : video_.Data();
    return Frame{Bytes(data, data + n), handler.FrameType(), handler.Timestamp(), handler.ExtensionTime()};
  }

  ZKRTSP::MediaBuffer video_;
  ZKRTSP::MediaBuffer userdata_;
  bool lend_;

 public:
  H264PacketHandler handler;
};

TEST(H264PacketHandler, StartsAsAFreshH264Handler) {
  ZKRTSP::MediaBuffer video = ZKRTSP::MakeVideoBuffer();
  H264PacketHandler handler(video);
  EXPECT_EQ(handler.GetCodec(), 7u);
  EXPECT_FALSE(handler.formatChanged);
  EXPECT_FALSE(handler.keyFrameSeen);
  EXPECT_EQ(handler.FrameType(), 0);
  EXPECT_EQ(handler.width, 0xFFFFFFFFu);
  EXPECT_EQ(handler.height, 0xFFFFFFFFu);
  EXPECT_EQ(handler.fps, 0xFFFFFFFFu);
  // No storage yet: nothing can be read.
  EXPECT_EQ(handler.HandleFrame(10, kEpochMs), 0u);
}

TEST(H264PacketHandler, PutsEachPictureOutWhenTheNextOneBegins) {
  Feeder f;
  EXPECT_FALSE(f.Feed(Slice(kNalP, 0, kSliceP, 1), kEpochMs));
  EXPECT_FALSE(f.Feed(Slice(kNalP, 20, kSliceP, 1), kEpochMs + 1));  // second slice, same picture
  const auto first = f.Feed(Slice(kNalP, 0, kSliceP, 2), kEpochMs + 40);
  ASSERT_TRUE(first);
  EXPECT_FALSE(f.handler.keyFrameSeen);
  EXPECT_EQ(UnitsOf(first->bytes), (std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 1), Slice(kNalP, 20, kSliceP, 1)}));
  EXPECT_EQ(first->type, 2);
  EXPECT_EQ(first->time, kEpochMs + 1);  // the time of the last unit appended

  // P P I: the call that brings the I slice returns the second P, and the key frame is already known.
  f.Feed(Sps({}));
  f.Feed(Pps(0));
  const auto second = f.Feed(Slice(kNalIdr, 0, kSliceIAll, 3), kEpochMs + 80);
  ASSERT_TRUE(second);
  EXPECT_EQ(UnitsOf(second->bytes), std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 2)});
  EXPECT_TRUE(f.handler.keyFrameSeen);
  EXPECT_EQ(second->time, kEpochMs + 40);

  const auto key = f.Feed(Slice(kNalP, 0, kSliceP, 4), kEpochMs + 120);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->type, 1);
  EXPECT_EQ(UnitsOf(key->bytes), (std::vector<Bytes>{Sps({}), Pps(0), Slice(kNalIdr, 0, kSliceIAll, 3)}));
}

TEST(H264PacketHandler, LeadsKeyFramesWithTheSpsAndEveryDistinctPps) {
  Feeder f;
  const Bytes sdpSps = Sps({.widthMbs = 4});
  const Bytes sps = Sps({});
  // "sprop-parameter-sets" of the SDP: the SPS, PPS 0 and PPS 1 in Base64.
  const auto base64 = [](const Bytes& unit) {
    std::string out((unit.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), unit.data(), static_cast<int>(unit.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  };
  const std::string sprop = base64(sdpSps) + "," + base64(Pps(0)) + "," + base64(Pps(1));
  f.handler.SetSpropParameterSets(sprop.data(), sprop.size());

  // In band: a newer SPS replaces the SDP one; a PPS already held, twice, and a new one.
  for (const Bytes& unit : {sps, Pps(1), Pps(2), Pps(1), Pps(2)}) EXPECT_FALSE(f.Feed(unit));
  f.Feed(Slice(kNalIdr, 0, kSliceI, 1));
  const auto first = f.Feed(Slice(kNalP, 0, kSliceP, 2));
  ASSERT_TRUE(first);
  EXPECT_EQ(UnitsOf(first->bytes), (std::vector<Bytes>{sps, Pps(0), Pps(1), Pps(2), Slice(kNalIdr, 0, kSliceI, 1)}));

  // The next key frame carries the SDP PPSs again, then only what came in band since the last one.
  f.Feed(Pps(3));
  f.Feed(Slice(kNalIdr, 0, kSliceI, 3));
  const auto second = f.Feed(Slice(kNalP, 0, kSliceP, 4));
  ASSERT_TRUE(second);
  EXPECT_EQ(UnitsOf(second->bytes), (std::vector<Bytes>{sps, Pps(0), Pps(1), Pps(3), Slice(kNalIdr, 0, kSliceI, 3)}));
}

TEST(H264PacketHandler, KeepsPicturesInDecodingOrderAndTheirTimesRisingOnceBPicturesCome) {
  Feeder f;
  f.Feed(Sps({}));
  f.Feed(Pps(0));
  // Decoding order I0 P3 B1 B2 P6 B4 B5 P9 B7, 40 ms a picture; each picture tagged with its number.
  const struct {
    std::uint8_t header;
    std::uint32_t sliceType;
    std::uint32_t number;
  } stream[] = {{kNalIdr, kSliceI, 0}, {kNalP, kSliceP, 3}, {kNalP, kSliceB, 1}, {kNalP, kSliceB, 2},
                {kNalP, kSliceP, 6},   {kNalP, kSliceB, 4}, {kNalP, kSliceB, 5}, {kNalP, kSliceP, 9},
                {kNalP, kSliceB, 7}};
  std::vector<std::uint32_t> numbers;
  std::vector<std::int64_t> times;
  std::vector<std::uint64_t> extensions;
  for (const auto& picture : stream) {
    f.handler.SetExtensionTime(1000 + picture.number);
    const auto frame = f.Feed(Slice(picture.header, 0, picture.sliceType, picture.number), kEpochMs + 40 * picture.number);
    if (!frame) continue;
    const Bytes slice = UnitsOf(frame->bytes).back();
    for (const auto& candidate : stream) {
      if (Slice(candidate.header, 0, candidate.sliceType, candidate.number) == slice) numbers.push_back(candidate.number);
    }
    times.push_back(frame->time - kEpochMs);
    extensions.push_back(frame->extension);
  }
  // Before the first B picture each picture goes out at once; from then on one picture later.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 3, 1, 2, 6, 4, 5}));
  // B1 and B2 come after P3 had gone out with 120 ms: they keep that time, so that no time falls. From
  // P6 on the times handed out are the presentation times in order, each with its extension time.
  EXPECT_EQ(times, (std::vector<std::int64_t>{0, 120, 120, 120, 160, 200, 240}));
  EXPECT_EQ(extensions, (std::vector<std::uint64_t>{1000, 1003, 1001, 1002, 1004, 1005, 1006}));
}

TEST(H264PacketHandler, SeiGoesToTheUserdataBufferAndNeverIntoAFrame) {
  Feeder f;
  const Bytes sei = WithHeader(kNalSei, {0x05, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x80});
  f.Feed(Slice(kNalP, 0, kSliceP, 1));
  EXPECT_FALSE(f.handler.userdataReady);
  EXPECT_FALSE(f.Feed(sei));
  EXPECT_TRUE(f.handler.userdataReady);
  EXPECT_TRUE(std::equal(sei.begin(), sei.end(), f.Userdata().Data()));
  f.Feed(Slice(kNalP, 10, kSliceP, 1));
  EXPECT_FALSE(f.handler.userdataReady);  // lowered by the next unit
  const auto frame = f.Feed(Slice(kNalP, 0, kSliceP, 2));
  ASSERT_TRUE(frame);
  EXPECT_EQ(UnitsOf(frame->bytes), (std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 1), Slice(kNalP, 10, kSliceP, 1)}));

  // A unit larger than the userdata buffer may hold is cut to the buffer.
  Bytes large(70'000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + 1);
  large[0] = kNalSei;
  EXPECT_FALSE(f.Feed(large));
  EXPECT_TRUE(f.handler.userdataReady);
  EXPECT_EQ(f.Userdata().Size(), 65'536u);
  EXPECT_TRUE(std::equal(large.begin(), large.begin() + 65'536, f.Userdata().Data()));

  // Without a userdata buffer the unit is only dropped.
  f.handler.userdataBuffer = nullptr;
  EXPECT_FALSE(f.Feed(sei));
  EXPECT_FALSE(f.handler.userdataReady);
}

TEST(H264PacketHandler, TakesAWholeAnnexBAccessUnitAsItStands) {
  const Bytes idr = Slice(kNalIdr, 0, kSliceIAll, 9);
  const Bytes p = Slice(kNalP, 0, kSliceP, 9);
  const auto annexB = [](std::initializer_list<Bytes> units, Bytes startCode = {0, 0, 0, 1}) {
    Bytes out;
    for (const Bytes& unit : units) {
      out.insert(out.end(), startCode.begin(), startCode.end());
      out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
  };
  const struct {
    const char* name;
    Bytes buffer;
    bool frame;
    std::uint8_t type;
    bool key;
  } cases[] = {
      {"parameter sets and an IDR slice", annexB({Sps({}), Pps(0), idr}), true, 1, true},
      {"a P slice", annexB({p}), true, 2, false},
      {"three-byte start code", annexB({idr}, {0, 0, 1}), false, 0, false},
      {"no start code", Bytes{0, 0, 0, 2, 0x65, 0x88}, false, 0, false},
      {"too short for a start code", Bytes{0, 0, 0}, false, 0, false},
      {"parameter sets only", annexB({Sps({}), Pps(0)}), false, 0, false},
  };
  for (const auto& c : cases) {
    Feeder f;
    const auto frame = f.Feed(c.buffer);
    ASSERT_EQ(frame.has_value(), c.frame) << c.name;
    EXPECT_EQ(f.handler.keyFrameSeen, c.key) << c.name;
    if (!frame) continue;
    EXPECT_EQ(frame->bytes, c.buffer) << c.name;
    EXPECT_EQ(frame->type, c.type) << c.name;
    EXPECT_EQ(frame->time, kEpochMs) << c.name;
  }
}

TEST(H264PacketHandler, ReportsPictureSizeAndRateOfTheSpsAtEachKeyFrame) {
  Feeder f;
  // A key frame before any SPS: one macroblock.
  f.Feed(Slice(kNalIdr, 0, kSliceI, 1));
  EXPECT_EQ(f.handler.width, 16u);
  EXPECT_EQ(f.handler.height, 16u);
  EXPECT_EQ(f.handler.fps, 30u);
  EXPECT_TRUE(f.handler.formatChanged);

  const struct {
    const char* name;
    SpsShape sps;
    std::uint32_t width, height, fps;
    bool changed;
  } steps[] = {
      {"1080p at 25", {.widthMbs = 120, .heightMbs = 68, .cropBottom = 4, .timing = {{1, 50}}}, 1920, 1080, 25, true},
      {"the same SPS again", {.widthMbs = 120, .heightMbs = 68, .cropBottom = 4, .timing = {{1, 50}}}, 1920, 1080, 25, false},
      {"29.97 reports whole frames", {.widthMbs = 120, .heightMbs = 68, .cropBottom = 4, .timing = {{1001, 60000}}}, 1920, 1080, 29, true},
      {"a rate that is not fixed counts as 30", {.widthMbs = 80, .heightMbs = 45, .timing = {{1, 50}}, .fixedFrameRate = false}, 1280, 720, 30, true},
  };
  for (const auto& step : steps) {
    f.handler.formatChanged = false;
    f.Feed(Sps(step.sps));
    EXPECT_FALSE(f.handler.formatChanged) << step.name << ": the SPS alone changes nothing";
    f.Feed(Slice(kNalIdr, 0, kSliceI, 2));
    EXPECT_EQ(f.handler.width, step.width) << step.name;
    EXPECT_EQ(f.handler.height, step.height) << step.name;
    EXPECT_EQ(f.handler.fps, step.fps) << step.name;
    EXPECT_EQ(f.handler.formatChanged, step.changed) << step.name;
  }
}

TEST(H264PacketHandler, DiscardedPictureIsNeverPutOut) {
  Feeder f;
  f.Feed(Slice(kNalP, 0, kSliceP, 1));
  ASSERT_TRUE(f.Feed(Slice(kNalP, 0, kSliceP, 2)));  // picture 1 out; picture 2 under assembly
  f.handler.DiscardPicture();                         // a unit of picture 2 was cut
  EXPECT_FALSE(f.Feed(Slice(kNalP, 30, kSliceP, 2))); // its later slices go nowhere
  EXPECT_FALSE(f.Feed(Slice(kNalP, 0, kSliceP, 3)));  // nothing of picture 2 comes out
  const auto next = f.Feed(Slice(kNalP, 0, kSliceP, 4));
  ASSERT_TRUE(next);
  EXPECT_EQ(UnitsOf(next->bytes), std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 3)});
}

// The RTSP layer cuts a unit larger than the receive buffer. Only the picture the unit belongs to is lost:
// a cut slice that opens a picture still ends the finished one before it.
TEST(H264PacketHandler, ACutUnitLosesOnlyItsOwnPicture) {
  const auto arrivedOf = [](Bytes unit) {
    unit.resize(unit.size() + 64, 0x55);  // a longer slice, of which these bytes came
    return unit;
  };
  {
    SCOPED_TRACE("cut slice opens a picture");
    Feeder f;
    f.Feed(Slice(kNalP, 0, kSliceP, 1));
    f.Feed(Slice(kNalP, 30, kSliceP, 1));
    const auto finished = f.FeedCut(arrivedOf(Slice(kNalP, 0, kSliceP, 2)));
    ASSERT_TRUE(finished);
    EXPECT_EQ(UnitsOf(finished->bytes), (std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 1), Slice(kNalP, 30, kSliceP, 1)}));
    EXPECT_FALSE(f.Feed(Slice(kNalP, 30, kSliceP, 2)));  // the rest of the cut picture goes nowhere
    EXPECT_FALSE(f.Feed(Slice(kNalP, 0, kSliceP, 3)));   // nothing of it comes out
    const auto next = f.Feed(Slice(kNalP, 0, kSliceP, 4));
    ASSERT_TRUE(next);
    EXPECT_EQ(UnitsOf(next->bytes), std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 3)});
  }
  {
    SCOPED_TRACE("cut slice continues a picture");
    Feeder f;
    f.Feed(Slice(kNalP, 0, kSliceP, 1));
    EXPECT_FALSE(f.FeedCut(arrivedOf(Slice(kNalP, 30, kSliceP, 1))));
    EXPECT_FALSE(f.Feed(Slice(kNalP, 0, kSliceP, 2)));  // picture 1 is gone
    const auto next = f.Feed(Slice(kNalP, 0, kSliceP, 3));
    ASSERT_TRUE(next);
    EXPECT_EQ(UnitsOf(next->bytes), std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 2)});
  }
}

TEST(H264PacketHandler, RefusesAPictureThatWouldPassFourMebibytes) {
  Feeder f;
  const auto bigSlice = [](std::uint32_t firstMb, std::size_t size) {
    Bytes unit = Slice(kNalP, firstMb, kSliceP, 5);
    unit.resize(size, 0x55);
    return unit;
  };
  // Start codes included, two slices of 2 MiB pass the limit by 8 bytes.
  f.Feed(bigSlice(0, 2 * 1024 * 1024));
  f.Feed(bigSlice(40, 2 * 1024 * 1024));
  EXPECT_FALSE(f.Feed(Slice(kNalP, 0, kSliceP, 6)));
  // Exactly 4 MiB with the start codes goes out whole.
  f.Feed(bigSlice(0, 2 * 1024 * 1024 - 4));
  f.Feed(bigSlice(40, 2 * 1024 * 1024 - 4));
  const auto frame = f.Feed(Slice(kNalP, 0, kSliceP, 7));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bytes.size(), 4u * 1024 * 1024);
  // The picture begun meanwhile is unharmed.
  const auto after = f.Feed(Slice(kNalP, 0, kSliceP, 8));
  ASSERT_TRUE(after);
  EXPECT_EQ(UnitsOf(after->bytes), (std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 7)}));
}

TEST(H264PacketHandler, NeverPutsOutAFrameCutToTheReceiveBuffer) {
  // A receive buffer that can never hold more than 1,024 bytes.
  ZKRTSP::MediaBuffer video("   Video Buffer", 1024, 1024, 1.05f);
  H264PacketHandler handler(video);
  const auto feed = [&](const Bytes& unit) {
    std::uint32_t granted = 0;
    std::memcpy(video.GetBuffer(static_cast<std::uint32_t>(unit.size()), granted), unit.data(), unit.size());
    return handler.HandleFrame(static_cast<std::uint32_t>(unit.size()), kEpochMs);
  };
  Bytes slice = Slice(kNalP, 0, kSliceP, 1);
  slice.resize(600, 0x55);
  Bytes further = Slice(kNalP, 40, kSliceP, 1);
  further.resize(600, 0x55);
  feed(slice);
  feed(further);
  EXPECT_EQ(feed(Slice(kNalP, 0, kSliceP, 2)), 0u);  // 1,208 bytes would not fit
  EXPECT_EQ(feed(Slice(kNalP, 0, kSliceP, 3)), 4 + Slice(kNalP, 0, kSliceP, 2).size());
}

TEST(H264PacketHandler, KeepsTheDataPartitionsOfASliceTogether) {
  Feeder f;
  const Bytes a = Slice(0x22, 0, kSliceP, 1);  // partition A: the slice header
  const Bytes b{0x23, 0x80, 0x11};             // partitions B and C carry no slice header
  const Bytes c{0x24, 0x80, 0x22};
  for (const Bytes& unit : {a, b, c}) EXPECT_FALSE(f.Feed(unit));
  const auto frame = f.Feed(Slice(kNalP, 0, kSliceP, 2));
  ASSERT_TRUE(frame);
  EXPECT_EQ(UnitsOf(frame->bytes), (std::vector<Bytes>{a, b, c}));
}

TEST(H264PacketHandler, DropsUnitsItCannotUse) {
  const struct {
    const char* name;
    Bytes unit;
  } cases[] = {
      {"slice cut inside its header", Bytes{kNalP, 0x80}},
      {"slice type beyond 9", Slice(kNalP, 0, 12, 1)},
      {"PPS id beyond 255", Slice(kNalP, 0, kSliceP, 1, 256)},
      {"access unit delimiter", Bytes{0x09, 0xF0}},
      {"end of stream", Bytes{0x0B}},
      {"fragmentation unit", Bytes{0x7C, 0x85, 0x88}},
  };
  for (const auto& c : cases) {
    Feeder f;
    f.Feed(Slice(kNalP, 0, kSliceP, 1));
    EXPECT_FALSE(f.Feed(c.unit)) << c.name;
    const auto frame = f.Feed(Slice(kNalP, 0, kSliceP, 2));
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(UnitsOf(frame->bytes), std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 1)}) << c.name;
  }
  // A unit said to be larger than the buffer holds is not read.
  Feeder f;
  f.Feed(Slice(kNalP, 0, kSliceP, 1));
  EXPECT_EQ(f.handler.HandleFrame(f.Video().Size() + 1, kEpochMs), 0u);
}

TEST(H264PacketHandler, ResetForgetsTheKeyFrameAndFormatButKeepsTheStream) {
  Feeder f;
  f.Feed(Sps({.timing = {{1, 50}}}));
  f.Feed(Pps(0));
  f.Feed(Slice(kNalIdr, 0, kSliceI, 1));
  ASSERT_TRUE(f.Feed(Slice(kNalP, 0, kSliceP, 2)));
  f.handler.Reset();
  EXPECT_FALSE(f.handler.keyFrameSeen);
  EXPECT_EQ(f.handler.FrameType(), 0);
  EXPECT_EQ(f.handler.width, 0xFFFFFFFFu);
  EXPECT_EQ(f.handler.fps, 0xFFFFFFFFu);
  // The picture under assembly and the parameter sets survive.
  const auto p = f.Feed(Slice(kNalIdr, 0, kSliceI, 3));
  ASSERT_TRUE(p);
  EXPECT_EQ(UnitsOf(p->bytes), std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 2)});
  const auto key = f.Feed(Slice(kNalP, 0, kSliceP, 4));
  ASSERT_TRUE(key);
  EXPECT_EQ(UnitsOf(key->bytes), (std::vector<Bytes>{Sps({.timing = {{1, 50}}}), Slice(kNalIdr, 0, kSliceI, 3)}));
  EXPECT_EQ(f.handler.width, 128u);
  EXPECT_EQ(f.handler.fps, 25u);
}

TEST(H264PacketHandler, LentFramesStayWhereTheyAreUntilTheNextUnit) {
  Feeder f(true);
  f.Feed(Sps({}));
  f.Feed(Pps(0));
  const Bytes key = Slice(kNalIdr, 0, kSliceI, 1);
  const Bytes second = Slice(kNalP, 0, kSliceP, 2);
  f.Feed(key, kEpochMs);
  const auto out = f.Feed(second, kEpochMs + 40);
  ASSERT_TRUE(out);
  EXPECT_EQ(UnitsOf(out->bytes), (std::vector<Bytes>{Sps({}), Pps(0), key}));
  // The receive buffer still holds the unit just given; the frame was not copied over it.
  EXPECT_TRUE(std::equal(second.begin(), second.end(), f.Video().Data()));
  const std::uint8_t* lent = f.handler.FrameData();
  EXPECT_NE(lent, f.Video().Data());
  // A unit that finishes nothing still ends the loan: the frame's storage is the pool's again, and the
  // picture after it reuses it.
  EXPECT_FALSE(f.Feed(Slice(kNalP, 1, kSliceP, 2)));
  EXPECT_EQ(f.handler.FrameData(), f.Video().Data());
  f.Feed(Slice(kNalIdr, 0, kSliceI, 3), kEpochMs + 80);
  const auto again = f.Feed(Slice(kNalP, 0, kSliceP, 4), kEpochMs + 120);
  ASSERT_TRUE(again);
  EXPECT_EQ(f.handler.FrameData(), lent);
  // The in-band PPS led the first key picture only, as in the copying mode.
  EXPECT_EQ(UnitsOf(again->bytes), (std::vector<Bytes>{Sps({}), Slice(kNalIdr, 0, kSliceI, 3)}));
}

// The handlers of one thread share their free frames: a key picture's storage, once its stream is done
// with it, serves the next key picture of any stream, which still comes out with its own bytes and time.
TEST(H264PacketHandler, StreamsOfOneThreadTakeTheirKeyFramesFromOneSharedPool) {
  // A thread of its own, whose pool holds no frame of another test.
  std::thread([] {
    Feeder first(true);
    Feeder second(true);
    for (Feeder* f : {&first, &second}) {
      f->Feed(Sps({}));
      f->Feed(Pps(0));
    }
    const Bytes firstKey = Slice(kNalIdr, 0, kSliceI, 1);
    first.Feed(firstKey, kEpochMs);
    const auto firstOut = first.Feed(Slice(kNalP, 0, kSliceP, 2), kEpochMs + 40);
    ASSERT_TRUE(firstOut);
    EXPECT_EQ(UnitsOf(firstOut->bytes), (std::vector<Bytes>{Sps({}), Pps(0), firstKey}));
    const std::uint8_t* firstStorage = first.handler.FrameData();
    // The next unit ends the loan, and the key frame is free.
    EXPECT_FALSE(first.Feed(Slice(kNalP, 1, kSliceP, 2)));

    const Bytes secondKey = Slice(kNalIdr, 0, kSliceI, 7);
    second.Feed(secondKey, kEpochMs + 1000);
    const auto secondOut = second.Feed(Slice(kNalP, 0, kSliceP, 8), kEpochMs + 1040);
    ASSERT_TRUE(secondOut);
    EXPECT_EQ(second.handler.FrameData(), firstStorage) << "the first stream's key frame, reused";
    EXPECT_EQ(UnitsOf(secondOut->bytes), (std::vector<Bytes>{Sps({}), Pps(0), secondKey}));
    EXPECT_EQ(secondOut->time, kEpochMs + 1000);

    // The first stream's picture under assembly was never the pool's: it comes out whole.
    const auto firstNext = first.Feed(Slice(kNalP, 0, kSliceP, 3), kEpochMs + 80);
    ASSERT_TRUE(firstNext);
    EXPECT_EQ(UnitsOf(firstNext->bytes),
              (std::vector<Bytes>{Slice(kNalP, 0, kSliceP, 2), Slice(kNalP, 1, kSliceP, 2)}));
  }).join();
}

// The RTSP layer assembles fragmented slices straight into the frame of their picture. Pictures come out
// byte for byte, with the types, times and formats they get when each unit is read from the receive
// buffer; a run that ends lost leaves everything as a unit never delivered does, also when it would have
// opened a key picture and used the in-band PPSs.
TEST(H264PacketHandler, AssemblesFragmentedSlicesInTheirFramesAsFromTheBuffer) {
  const auto big = [](std::uint32_t firstMb, std::uint32_t tag) {
    Bytes unit = Slice(kNalP, firstMb, kSliceP, tag);
    unit.resize(2 * 1024 * 1024, 0x55);
    return unit;
  };
  const Bytes sei = WithHeader(kNalSei, {0x05, 0x02, 0xAA, 0xBB, 0x80});
  const struct {
    Bytes unit;
    bool lost = false;
  } stream[] = {
      {Sps({.timing = {{1, 50}}})},
      {Pps(0)},
      {Slice(kNalIdr, 0, kSliceI, 0)},
      {Slice(kNalIdr, 20, kSliceI, 0)},
      {Slice(kNalP, 0, kSliceP, 3)},
      {Slice(kNalP, 20, kSliceP, 3), true},  // a further slice lost
      {sei},
      {Slice(kNalP, 0, kSliceB, 1)},
      {Slice(kNalP, 0, kSliceB, 2), true},  // an opening slice lost: its later slices join the picture before
      {Slice(kNalP, 20, kSliceB, 2)},
      {Slice(kNalP, 0, kSliceP, 6)},
      {Slice(0x22, 20, kSliceP, 6)},  // partition A of a further slice, then B and C
      {Bytes{0x23, 0x80, 0x11}},
      {Bytes{0x24, 0x80, 0x22}},
      {Pps(1)},
      {Slice(kNalIdr, 0, kSliceI, 9), true},  // a key picture lost: the in-band PPS waits for the next
      {Slice(kNalIdr, 0, kSliceI, 12)},
      {Slice(kNalP, 0, kSliceB, 10)},
      {big(0, 15)},  // a picture that would pass 4 MiB is dropped
      {big(40, 15)},
      {Slice(kNalP, 0, kSliceP, 18)},
      {Slice(kNalIdr, 0, kSliceI, 21)},
      {Slice(kNalP, 0, kSliceB, 19)},
      {Slice(kNalP, 0, kSliceP, 24)},
  };
  for (const bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent frames" : "frames copied into the buffer");
    Feeder fromBuffer(lend);
    Feeder inRoom(lend);
    std::int64_t time = kEpochMs;
    std::size_t step = 0;
    int frames = 0;
    for (const auto& s : stream) {
      SCOPED_TRACE("unit " + std::to_string(step++));
      time += 40;
      fromBuffer.handler.SetExtensionTime(static_cast<std::uint64_t>(time));
      inRoom.handler.SetExtensionTime(static_cast<std::uint64_t>(time));
      if (s.lost) {
        inRoom.LoseInRoom(s.unit);
        continue;
      }
      const auto expected = fromBuffer.Feed(s.unit, time);
      const auto got = inRoom.FeedInRoom(s.unit, time);
      ASSERT_EQ(got.has_value(), expected.has_value());
      if (expected) {
        ++frames;
        EXPECT_EQ(got->bytes, expected->bytes);
        EXPECT_EQ(got->type, expected->type);
        EXPECT_EQ(got->time, expected->time);
        EXPECT_EQ(got->extension, expected->extension);
      }
      EXPECT_EQ(inRoom.handler.keyFrameSeen, fromBuffer.handler.keyFrameSeen);
      EXPECT_EQ(inRoom.handler.userdataReady, fromBuffer.handler.userdataReady);
      EXPECT_EQ(inRoom.handler.width, fromBuffer.handler.width);
      EXPECT_EQ(inRoom.handler.fps, fromBuffer.handler.fps);
    }
    EXPECT_EQ(frames, 8);
    // Slices and partitions went through the frames' room, parameter sets and SEI through the buffer.
    EXPECT_EQ(inRoom.assembled, 17);
    EXPECT_EQ(inRoom.abandoned, 3);
  }
}

TEST(H264PacketHandler, AnswersBufferSizeAndFrameTypeByTheTables) {
  ZKRTSP::MediaBuffer video = ZKRTSP::MakeVideoBuffer();
  H264PacketHandler handler(video);
  const struct {
    std::uint32_t width, height, bytes;
  } sizes[] = {
      {1920, 1080, 466'560},      // 2,073,600 x 0.225
      {3840, 2160, 1'866'240},
      {640, 480, 262'144},        // below the floor
      {0, 0, 262'144},
      {65'536, 65'537, 262'144},  // 2^32 + 2^16 wraps to 65,536 pixels
      {65'535, 65'535, 966'338'150},
  };
  for (const auto& c : sizes) EXPECT_EQ(handler.BufferSizeFor(c.width, c.height), c.bytes) << c.width << "x" << c.height;

  const struct {
    std::uint8_t code, type;
  } types[] = {{0, 2}, {1, 3}, {2, 1}, {3, 2}, {4, 1}, {5, 2}, {6, 3}, {7, 1}, {9, 1}, {255, 2}};
  for (const auto& c : types) EXPECT_EQ(handler.FrameTypeOf(c.code), c.type) << int{c.code};
}

// --- The clip: real H.264 from FFmpeg, fed unit by unit as the RTSP layer delivers it. ---

struct AccessUnit {
  std::size_t size;
  std::int64_t timeMs;
  bool key;
  std::string md5;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<AccessUnit> ReadExpected(const std::string& path) {
  std::vector<AccessUnit> units;
  std::ifstream in(path);
  AccessUnit unit;
  std::string key;
  while (in >> unit.size >> unit.timeMs >> key >> unit.md5) {
    unit.key = key == "K";
    units.push_back(unit);
  }
  return units;
}

// The NAL units of an Annex-B stream as a packetiser sends them: split at 00 00 01, without the zero bytes
// that trail each unit in the byte stream.
std::vector<Bytes> SplitAnnexB(const Bytes& stream) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<Bytes> units;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
    while (end > starts[n] && stream[end - 1] == 0) --end;
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[n]), stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

// MD5 of a frame with each NAL unit behind its 32-bit big-endian length, the form FFmpeg hashed.
std::string LengthPrefixedMd5(const Bytes& frame) {
  Bytes prefixed;
  for (const Bytes& unit : UnitsOf(frame)) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    for (int shift = 24; shift >= 0; shift -= 8) prefixed.push_back(static_cast<std::uint8_t>(n >> shift));
    prefixed.insert(prefixed.end(), unit.begin(), unit.end());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(prefixed.data(), prefixed.size(), digest, &length, EVP_md5(), nullptr);
  std::ostringstream hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex << "0123456789abcdef"[digest[i] >> 4] << "0123456789abcdef"[digest[i] & 0xF];
  }
  return hex.str();
}

// The clip was made by tests/media/data/make_h264_clip.sh (FFmpeg's x264: 120x90, 25 fps, two slices a
// picture, two B pictures between references, IDR every 12); its hashes are FFmpeg's own.
TEST(H264PacketHandlerClip, PutsOutEveryPictureOfTheClipAsFFmpegHashedIt) {
  const std::string dir = H264_CLIP_DIR;
  const Bytes clip = ReadFile(dir + "/h264_clip.h264");
  const std::vector<AccessUnit> expected = ReadExpected(dir + "/h264_clip.txt");
  ASSERT_EQ(expected.size(), 30u);

  // A camera's SEI before every slice of a key picture: none of it may reach a frame.
  const Bytes sei = WithHeader(kNalSei, {0x05, 0x10, 0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7, 0x96, 0x2C, 0xD8,
                                         0x20, 0xD9, 0x23, 0xEE, 0xEF, 0x74, 0x65, 0x73, 0x74, 0x80});
  // The same pictures whether the frames are copied into the receive buffer or lent from the handler.
  for (const bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent frames" : "frames in the receive buffer");
    Feeder f(lend);
    std::vector<Frame> frames;
    std::size_t offset = 0;
    for (const AccessUnit& au : expected) {
      ASSERT_LE(offset + au.size, clip.size());
      const Bytes accessUnit(clip.begin() + static_cast<std::ptrdiff_t>(offset),
                             clip.begin() + static_cast<std::ptrdiff_t>(offset + au.size));
      offset += au.size;
      for (const Bytes& unit : SplitAnnexB(accessUnit)) {
        if ((unit[0] & 0x1F) == 5) f.Feed(sei, kEpochMs + au.timeMs);
        if (auto frame = f.Feed(unit, kEpochMs + au.timeMs)) frames.push_back(std::move(*frame));
      }
    }
    EXPECT_EQ(offset, clip.size());

    // Every picture but the last two, which wait for a successor, once each and in decoding order.
    ASSERT_EQ(frames.size(), expected.size() - 2);
    std::vector<std::int64_t> times;
    for (const AccessUnit& au : expected) times.push_back(kEpochMs + au.timeMs);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(LengthPrefixedMd5(frames[i].bytes), expected[i].md5) << "picture " << i;
      EXPECT_EQ(frames[i].type == 1, expected[i].key) << "picture " << i;
      EXPECT_NE(std::find(times.begin(), times.end(), frames[i].time), times.end()) << "picture " << i;
      if (i > 0) {
        EXPECT_GE(frames[i].time, frames[i - 1].time) << "picture " << i;
      }
    }
    EXPECT_EQ(f.handler.width, 120u);
    EXPECT_EQ(f.handler.height, 90u);

    // With H264_FRAMES_OUT set the frames are also written there, to be decoded by hand and compared with
    // the pictures of the clip.
    if (const char* out = std::getenv("H264_FRAMES_OUT"); out != nullptr && !lend) {
      std::ofstream file(out, std::ios::binary);
      for (const Frame& frame : frames)
        file.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
    }
  }
}

}  // namespace
