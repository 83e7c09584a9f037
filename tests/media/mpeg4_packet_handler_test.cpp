/*
 * MPEG-4 Part 2 units go through Mpeg4VolParser and Mpeg4PacketHandler. Vol and VolOf write layer
 * headers bit by bit, Vop writes a minimal picture, and Join strings the pieces into one unit.
 * Mpeg4Feeder puts a unit in the video buffer, calls HandleFrame and reads the result from the
 * same buffer; a returned length of 0 means nothing was delivered. The configuration, given as
 * hexadecimal text or learned from the stream, stays in the handler and is put in front of later
 * I-VOPs, so the order in which units are fed matters.
 */
#include "media/mpeg4_packet_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/bit_writer.h"
#include "media/media_buffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tessera::media::test::BitWriter;

constexpr std::int64_t kEpochMs = 1'700'000'000'000;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// VOP start code with vop_coding_type in the top two bits of the next byte: 0 I, 1 P, 2 B.
Bytes Vop(std::uint8_t codingType, std::uint8_t tag = 0x55) {
  // A P-VOP gives 1 << 6 | 0x10 = 0x50 and a B-VOP 0x90. Only the top two bits carry the type.
  return {0, 0, 1, 0xB6, static_cast<std::uint8_t>(codingType << 6 | 0x10), tag, 0x77};
}
const Bytes kSequence = {0, 0, 1, 0xB0, 0x01};
const Bytes kVisualObject = {0, 0, 1, 0xB5, 0x09};
const Bytes kVideoObject = {0, 0, 1, 0x00};

// A video object layer header (ISO/IEC 14496-2 6.2.3), simple profile, rectangular.
Bytes Vol(std::uint32_t width, std::uint32_t height, std::uint32_t resolution, std::optional<std::uint32_t> increment) {
  BitWriter w;
  w.U(32, 0x00000120).Bit(0).U(8, 1).Bit(0).U(4, 1).Bit(0).U(2, 0).Bit(1).U(16, resolution).Bit(1);
  // The increment runs from 0 to resolution - 1, so its width is the smallest with 2^bits >=
  // resolution, and at least 1. 25 takes 5 bits, 30,000 takes 15.
  unsigned bits = 1;
  while ((1u << bits) < resolution) ++bits;
  w.Bit(increment.has_value());
  if (increment) w.U(bits, *increment);
  // The single 1 bits around the 13-bit width and height are marker bits; leaving one out would
  // shift the fields after it.
  w.Bit(1).U(13, width).Bit(1).U(13, height).Bit(1).Bit(0).Bit(1).U(2, 0).Bit(0).Bit(0).Bit(0).Bit(1);
  while (w.BitCount() % 8 != 0) w.Bit(1);
  return w.Raw();
}

// High digits are written in lower case and low digits in upper case, so 0xAB becomes "aB" and the
// handler has to read both.
std::string Hex(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    text += "0123456789abcdef"[b >> 4];
    text += "0123456789ABCDEF"[b & 0xF];
  }
  return text;
}

struct Out {
  Bytes bytes;
  std::uint8_t type;
};

// The handler holds a pointer to the userdata_ member, so a copied or moved feeder would still
// point into the old object.
class Mpeg4Feeder {
 public:
  explicit Mpeg4Feeder(ZKRTSP::MediaBuffer video = ZKRTSP::MakeVideoBuffer())
      : video_(std::move(video)), userdata_(ZKRTSP::MakeUserdataBuffer()), handler(video_) {
    handler.userdataBuffer = &userdata_;
  }
  std::optional<Out> Feed(const Bytes& unit) {
    std::uint32_t granted = 0;
    std::uint8_t* target = video_.GetBuffer(static_cast<std::uint32_t>(unit.size()), granted);
    EXPECT_EQ(granted, unit.size());
    // A buffer that was never given storage returns null for a size of 0, and memcpy must not be
    // given a null pointer even to copy nothing.
    if (!unit.empty()) std::memcpy(target, unit.data(), unit.size());
    const std::uint32_t n = handler.HandleFrame(static_cast<std::uint32_t>(unit.size()), kEpochMs);
    if (n == 0) return std::nullopt;
    // The bytes are read through Data() and not through target: putting the configuration in front
    // makes the unit longer, and a buffer that grows may move.
    return Out{Bytes(video_.Data(), video_.Data() + n), handler.FrameType()};
  }
  void SetConfig(const std::string& hex) { handler.SetConfigFromHex(hex.data(), hex.size()); }
  ZKRTSP::MediaBuffer& Userdata() { return userdata_; }

 private:
  ZKRTSP::MediaBuffer video_;
  ZKRTSP::MediaBuffer userdata_;

 public:
  Mpeg4PacketHandler handler;
};

// The optional parts of a layer header, each of which moves every later field.
struct VolShape {
  std::uint32_t objectType = 1;
  std::optional<std::uint32_t> verid{};  // is_object_layer_identifier with this video_object_layer_verid
  bool extendedPar = false;
  // Three states: empty leaves the control parameters out, false writes them without the VBV part,
  // true writes both.
  std::optional<bool> vbv{};  // vol_control_parameters, with or without the VBV parameters
  std::uint32_t shape = 0;
  std::uint32_t resolution = 30;
  std::optional<std::uint32_t> increment = 1;
};

Bytes VolOf(const VolShape& s) {
  BitWriter w;
  w.U(32, 0x00000121).Bit(1).U(8, s.objectType);
  w.Bit(s.verid.has_value());
  if (s.verid) w.U(4, *s.verid).U(3, 5);
  // An aspect ratio of 15 announces an explicit one, so 16 more bits follow.
  w.U(4, s.extendedPar ? 15 : 1);
  if (s.extendedPar) w.U(8, 12).U(8, 11);
  w.Bit(s.vbv.has_value());
  if (s.vbv) {
    w.U(2, 1).Bit(1).Bit(*s.vbv);
    // The VBV part is 79 bits long with its markers, so a parser that skips it by the wrong amount
    // misreads the resolution and the size.
    if (*s.vbv)
      w.U(15, 0x7FFF).Bit(1).U(15, 0x7FFF).Bit(1).U(15, 0x7FFF).Bit(1).U(3, 7).U(11, 0x7FF).Bit(1).U(15, 0x7FFF).Bit(1);
  }
  w.U(2, s.shape).Bit(1).U(16, s.resolution).Bit(1);
  unsigned bits = 1;
  while ((1u << bits) < s.resolution) ++bits;
  w.Bit(s.increment.has_value());
  if (s.increment) w.U(bits, *s.increment);
  // The size is written for each shape. Where a case expects 0 x 0, the parser has to have stopped
  // before these fields.
  w.Bit(1).U(13, 1280).Bit(1).U(13, 720).Bit(1);
  while (w.BitCount() % 8 != 0) w.Bit(1);
  return w.Raw();
}

TEST(Mpeg4VolParser, ReadsTheLayerHeaderPastEachOptionalPart) {
  const struct {
    const char* name;
    VolShape shape;
    std::uint32_t width, height, resolution, increment, incrementBits;
  } cases[] = {
      {"plain", {}, 1280, 720, 30, 1, 5},
      {"layer identifier", {.verid = 2}, 1280, 720, 30, 1, 5},
      {"extended pixel aspect ratio", {.extendedPar = true}, 1280, 720, 30, 1, 5},
      {"control parameters without VBV", {.vbv = false}, 1280, 720, 30, 1, 5},
      {"control parameters with VBV", {.vbv = true}, 1280, 720, 30, 1, 5},
      {"all of them",
       {.verid = 1, .extendedPar = true, .vbv = true, .resolution = 30000, .increment = 1001},
       1280,
       720,
       30000,
       1001,
       15},
      {"a resolution of 1 takes one increment bit", {.resolution = 1, .increment = 0}, 1280, 720, 1, 0, 1},
      {"no fixed rate", {.resolution = 25, .increment = std::nullopt}, 1280, 720, 25, 0, 5},
      {"binary shape: no size", {.shape = 1}, 0, 0, 30, 1, 5},
      {"grayscale of verid 2: nothing after the shape", {.verid = 2, .shape = 3}, 0, 0, 0, 0, 0},
      {"fine granularity scalable: nothing after the type", {.objectType = 18}, 0, 0, 0, 0, 0},
  };
  // The bit width follows from the resolution even when there is no fixed increment: 25 and 30
  // both give 5, 30,000 gives 15, and 1 still gives 1.
  for (const auto& c : cases) {
    const Mpeg4Vol vol = Mpeg4VolParser::Parse(VolOf(c.shape));
    EXPECT_EQ(vol.video_object_layer_width, c.width) << c.name;
    EXPECT_EQ(vol.video_object_layer_height, c.height) << c.name;
    EXPECT_EQ(vol.vop_time_increment_resolution, c.resolution) << c.name;
    EXPECT_EQ(vol.fixed_vop_time_increment, c.increment) << c.name;
    EXPECT_EQ(vol.time_increment_bits, c.incrementBits) << c.name;
  }
}

TEST(Mpeg4PacketHandler, StartsAsAFreshMpeg4Handler) {
  ZKRTSP::MediaBuffer video = ZKRTSP::MakeVideoBuffer();
  Mpeg4PacketHandler handler(video);
  EXPECT_EQ(handler.GetCodec(), 6u);
  EXPECT_FALSE(handler.formatChanged);
  EXPECT_EQ(handler.fps, 0xFFFFFFFFu);
  EXPECT_TRUE(handler.Config().empty());
  // The type is the top two bits plus 1: 0x3F and 0x00 both give 1, 0xC0 gives 4.
  const struct { std::uint8_t code, type; } types[] = {{0x00, 1}, {0x3F, 1}, {0x40, 2}, {0x80, 3}, {0xC0, 4}};
  for (const auto& c : types) EXPECT_EQ(handler.FrameTypeOf(c.code), c.type) << int{c.code};
  // Three eighths of a byte for each of the 2,073,600 pixels.
  EXPECT_EQ(handler.BufferSizeFor(1920, 1080), 777600u);
}

TEST(Mpeg4PacketHandler, LeadsIVopsWithTheSdpConfigAndPassesPVopsUnchanged) {
  Mpeg4Feeder f;
  const Bytes config = Join({kSequence, kVisualObject, kVideoObject, Vol(352, 288, 25, 1)});
  f.SetConfig(Hex(config));
  EXPECT_EQ(f.handler.Config(), config);
  const auto key = f.Feed(Vop(0));
  ASSERT_TRUE(key);
  // The result is longer than the unit fed, because the stored configuration now leads it.
  EXPECT_EQ(key->bytes, Join({config, Vop(0)}));
  EXPECT_EQ(key->type, 1);
  EXPECT_TRUE(f.handler.keyFrameSeen);
  // Size and rate come from the layer header inside the configuration, the rate as 25 / 1.
  EXPECT_EQ(f.handler.width, 352u);
  EXPECT_EQ(f.handler.height, 288u);
  EXPECT_EQ(f.handler.fps, 25u);
  const auto p = f.Feed(Vop(1));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, Vop(1));
  EXPECT_EQ(p->type, 2);
  const auto b = f.Feed(Vop(2));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, 3);
}

TEST(Mpeg4PacketHandler, AnIVopBeforeAnyConfigurationGoesUnchangedAndIsNoKeyFrame) {
  Mpeg4Feeder f;
  const auto frame = f.Feed(Vop(0));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bytes, Vop(0));
  // A decoder could not start from this picture, so it does not count as a key frame although its
  // type is I.
  EXPECT_FALSE(f.handler.keyFrameSeen);
  // Without a layer header in view, the picture is taken to be 640 x 480 at 30.
  EXPECT_EQ(f.handler.width, 640u);
  EXPECT_EQ(f.handler.height, 480u);
  EXPECT_EQ(f.handler.fps, 30u);
}

TEST(Mpeg4PacketHandler, ConfigTextIsReadInPairsAndRefusedWhenNotHexadecimal) {
  Mpeg4Feeder f;
  // Nine digits make four bytes; the odd one at the end is dropped, not refused.
  f.SetConfig("000001B0f");
  EXPECT_EQ(f.handler.Config(), (Bytes{0x00, 0x00, 0x01, 0xB0}));
  // The last two are valid digits but give no start code: one decodes to 00 10 01 B3 and so on,
  // the other is the prefix without its code byte. A refused text leaves the earlier configuration
  // in place.
  for (const char* bad : {"000001B0zz", "0x0001", "00 01", "-1", "001001B3001007", "000001"}) {
    f.SetConfig(bad);
    EXPECT_EQ(f.handler.Config(), (Bytes{0x00, 0x00, 0x01, 0xB0})) << bad;
  }
  // Two digits for each byte, one byte past the limit.
  f.SetConfig(std::string(2 * (Mpeg4PacketHandler::kMaxConfigBytes + 1), 'a'));
  EXPECT_EQ(f.handler.Config().size(), 4u);
}

TEST(Mpeg4PacketHandler, LearnsTheConfigurationFromTheStream) {
  const Bytes vol = Vol(640, 360, 30000, 1001);
  {
    // Configuration alone: kept, not delivered; the next I-VOP gets it.
    Mpeg4Feeder f;
    const Bytes config = Join({kSequence, kVisualObject, kVideoObject, vol});
    EXPECT_FALSE(f.Feed(config));
    const auto key = f.Feed(Vop(0));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->bytes, Join({config, Vop(0)}));
    // 30000 / 1001 is 29.97, cut down to 29.
    EXPECT_EQ(f.handler.fps, 29u);
    EXPECT_EQ(f.handler.width, 640u);
  }
  {
    // Configuration before an I-VOP in one unit: delivered as it is.
    Mpeg4Feeder f;
    const Bytes unit = Join({kSequence, kVisualObject, kVideoObject, vol, Vop(0)});
    const auto key = f.Feed(unit);
    ASSERT_TRUE(key);
    // The unit already starts with its own sequence header, so nothing is put in front.
    EXPECT_EQ(key->bytes, unit);
    EXPECT_TRUE(f.handler.keyFrameSeen);
    EXPECT_EQ(f.handler.height, 360u);
  }
  {
    // A layer header before an I-VOP becomes the configuration and is also put in front of the unit.
    Mpeg4Feeder f;
    const auto key = f.Feed(Join({vol, Vop(0)}));
    ASSERT_TRUE(key);
    // The first copy is the configuration just learned, the second the unit's own header.
    EXPECT_EQ(key->bytes, Join({vol, vol, Vop(0)}));
    EXPECT_EQ(f.handler.Config(), vol);
  }
  {
    // A group of VOPs is delivered only before an I-VOP, with the configuration in front.
    Mpeg4Feeder f;
    f.SetConfig(Hex(vol));
    const Bytes gov = {0, 0, 1, 0xB3, 0x00, 0x10};
    // A configuration is set, so it is the P-VOP after the group that keeps this unit back.
    EXPECT_FALSE(f.Feed(Join({gov, Vop(1)})));
    const auto key = f.Feed(Join({gov, Vop(0)}));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->bytes, Join({vol, gov, Vop(0)}));
  }
}

TEST(Mpeg4PacketHandler, UserDataGoesToTheUserdataBuffer) {
  Mpeg4Feeder f;
  const Bytes userData = {0, 0, 1, 0xB2, 'h', 'i'};
  EXPECT_FALSE(f.Feed(userData));
  EXPECT_TRUE(f.handler.userdataReady);
  // The whole unit is copied, start code included; the ready flag tells the caller to fetch it.
  EXPECT_EQ(Bytes(f.Userdata().Data(), f.Userdata().Data() + userData.size()), userData);
}

TEST(Mpeg4PacketHandler, DropsUnitsWhoseStartCodeOrVopByteLiesPastTheirEnd) {
  const struct {
    const char* name;
    Bytes unit;
  } cases[] = {
      {"empty", {}},
      {"a start code prefix alone", {0, 0, 1}},
      {"two bytes", {0, 0}},
      {"a VOP start code without its VOP byte", {0, 0, 1, 0xB6}},
      {"a layer header whose VOP has no VOP byte", Join({Vol(64, 64, 25, 1), {0, 0, 1, 0xB6}})},
      {"a group of VOPs whose VOP has no VOP byte", {0, 0, 1, 0xB3, 0x00, 0, 0, 1, 0xB6}},
      {"a video object whose VOP has no VOP byte", {0, 0, 1, 0x00, 0, 0, 1, 0xB6}},
      {"no start code", {0x12, 0x00, 0x00, 0x01, 0xB6, 0x10}},
      {"an unhandled code", {0, 0, 1, 0xB7, 0x10}},
  };
  // The receive buffer is far larger than these units, so a read past a unit's end would stay
  // within the allocation and find leftover bytes; only the length passed to HandleFrame marks the
  // end.
  for (const auto& c : cases) {
    Mpeg4Feeder f;
    // With a configuration present, a unit mistaken for an I-VOP would be delivered and would set
    // keyFrameSeen.
    f.SetConfig("000001B001");
    EXPECT_FALSE(f.Feed(c.unit)) << c.name;
    EXPECT_FALSE(f.handler.keyFrameSeen) << c.name;
  }
}

TEST(Mpeg4PacketHandler, AnIVopGoesUnchangedWhenTheBufferCannotTakeTheConfigurationToo) {
  // A receive buffer that never grows past 64 bytes: a 60-byte I-VOP has no room for 10 bytes more.
  Mpeg4Feeder f(ZKRTSP::MediaBuffer("small", 64, 64, 1.05f));
  // Twenty digits, so 10 bytes: with the 60 of the picture that makes 70, and the buffer stops at
  // 64.
  f.SetConfig("000001B00100000001B5");
  Bytes vop = Vop(0);
  vop.resize(60, 0x42);
  const auto frame = f.Feed(vop);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bytes, vop);
  // The picture went out without its configuration, so it is not counted as a key frame.
  EXPECT_FALSE(f.handler.keyFrameSeen);
}

}  // namespace
