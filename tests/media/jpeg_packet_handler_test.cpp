/*
 * JPEG images built byte by byte go through a JpegPacketHandler, and the tests read back what it
 * learned from their headers. JpegFeeder copies an image into a MediaBuffer and then calls
 * HandleFrame with just a length and a time, so the handler finds the bytes through the buffer it
 * was constructed with. The picture size comes from the start-of-frame segment, and an image that
 * cannot be examined is still delivered at full length. The last test takes its image from the
 * RTSP depacketizer instead.
 */
#include "media/jpeg_packet_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/media_buffer.h"
#include "rtsp/jpeg_depacketizer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Larger than 32 bits can hold, so a timestamp cut to 32 bits would fail the comparisons.
constexpr std::int64_t kEpochMs = 1'700'000'000'000;

// SOI, a JFIF APP0 segment, then a start-of-frame segment of the marker with the size, then a scan.
Bytes Image(std::uint8_t sofMarker, std::uint16_t lines, std::uint16_t columns, bool jfif = true) {
  // The APP0 length 0x10 counts itself: 2 length bytes, 5 of identifier and 9 of the rest.
  Bytes image = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  const Bytes id = jfif ? Bytes{'J', 'F', 'I', 'F', 0} : Bytes{'E', 'x', 'i', 'f', 0};
  image.insert(image.end(), id.begin(), id.end());
  image.insert(image.end(), {1, 1, 0, 0, 1, 0, 1, 0, 0});
  image.insert(image.end(), {0xFF, sofMarker, 0x00, 0x11, 8, static_cast<std::uint8_t>(lines >> 8),
                             static_cast<std::uint8_t>(lines), static_cast<std::uint8_t>(columns >> 8),
                             static_cast<std::uint8_t>(columns), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  image.insert(image.end(), {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9});
  return image;
}

class JpegFeeder {
 public:
  // Members are built in declaration order, so video_ has to stay declared above handler, which
  // takes it here.
  JpegFeeder() : video_(ZKRTSP::MakeVideoBuffer()), handler(video_) {}
  std::uint32_t Feed(const Bytes& image, std::int64_t time = kEpochMs) {
    std::uint32_t granted = 0;
    std::uint8_t* target = video_.GetBuffer(static_cast<std::uint32_t>(image.size()), granted);
    EXPECT_EQ(granted, image.size());
    std::memcpy(target, image.data(), image.size());
    return handler.HandleFrame(static_cast<std::uint32_t>(image.size()), time);
  }

 private:
  ZKRTSP::MediaBuffer video_;

 public:
  JpegPacketHandler handler;
};

TEST(JpegPacketHandler, StartsAsAFreshJpegHandler) {
  ZKRTSP::MediaBuffer video = ZKRTSP::MakeVideoBuffer();
  JpegPacketHandler handler(video);
  EXPECT_EQ(handler.GetCodec(), 4u);
  EXPECT_TRUE(handler.formatChanged);
  EXPECT_FALSE(handler.keyFrameSeen);
  EXPECT_EQ(handler.width, 0xFFFFFFFFu);
  EXPECT_EQ(handler.fps, 30u);
  EXPECT_EQ(handler.FrameType(), 1);
  EXPECT_EQ(handler.FrameTypeOf(2), 1);
  EXPECT_EQ(handler.HandleFrame(100, kEpochMs), 0u) << "no storage yet";
  // 622,080 is three tenths of a byte for each of 2,073,600 pixels; the small picture gets a whole
  // byte for each of its 76,800.
  EXPECT_EQ(handler.BufferSizeFor(1920, 1080), 622080u);
  EXPECT_EQ(handler.BufferSizeFor(320, 240), 76800u);
}

TEST(JpegPacketHandler, LearnsThePictureSizeFromSof0AndRaisesFormatChangedOncePerChange) {
  JpegFeeder f;
  const Bytes image = Image(0xC0, 1080, 1920);
  // A new handler starts with the flag set, so it is cleared first to show that the image raises
  // it.
  f.handler.formatChanged = false;
  EXPECT_EQ(f.Feed(image, kEpochMs + 40), image.size());
  EXPECT_TRUE(f.handler.keyFrameSeen);
  EXPECT_EQ(f.handler.Timestamp(), kEpochMs + 40);
  EXPECT_EQ(f.handler.height, 1080u);
  EXPECT_EQ(f.handler.width, 1920u);
  EXPECT_TRUE(f.handler.formatChanged);
  f.handler.formatChanged = false;
  f.Feed(image);
  EXPECT_FALSE(f.handler.formatChanged);
  f.Feed(Image(0xC0, 720, 1280));
  EXPECT_TRUE(f.handler.formatChanged);
  EXPECT_EQ(f.handler.width, 1280u);
}

TEST(JpegPacketHandler, DeliversImagesItCannotExamineWithoutLearningTheirSize) {
  Bytes cutSof = Image(0xC0, 1080, 1920);
  // The scan takes 8 bytes and the segment 19, of which the first 8 stay: marker, length,
  // precision, both height bytes and the high byte of the width.
  cutSof.resize(cutSof.size() - 8 - 19 + 8);  // the SOF0 segment ends before its width
  const struct {
    const char* name;
    Bytes image;
  } cases[] = {
      {"begins FF 00",
       Bytes{0xFF, 0x00, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0xFF, 0xC0, 0, 17, 8, 4, 56, 7, 128}},
      {"no JFIF segment", Image(0xC0, 1080, 1920, false)},
      {"progressive", Image(0xC2, 1080, 1920)},
      {"SOF0 cut before its width", cutSof},
      {"twelve bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1}},
  };
  for (const auto& c : cases) {
    JpegFeeder f;
    EXPECT_EQ(f.Feed(c.image), c.image.size()) << c.name;
    EXPECT_TRUE(f.handler.keyFrameSeen) << c.name;
    // The starting value of both fields. In the cut image the height is complete, yet it is not
    // stored without its width.
    EXPECT_EQ(f.handler.width, 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(f.handler.height, 0xFFFFFFFFu) << c.name;
  }
}

TEST(JpegPacketHandler, ReadsTheSizeOfAnImageTheRtspLayerRebuilt) {
  tessera::rtsp::JpegDepacketizer depacketizer;
  // Type 1, Q 80, 640 / 8 across and 360 / 8 down.
  const Bytes payload = {0, 0, 0, 0, 1, 80, 80, 45, 0x12, 0x34};
  // The fragment offset in the payload is 0, and this single call returns the whole image.
  const auto image = depacketizer.Push(1, 0, true, payload);
  ASSERT_FALSE(image.empty());
  JpegFeeder f;
  EXPECT_EQ(f.Feed(Bytes(image.begin(), image.end())), image.size());
  EXPECT_EQ(f.handler.width, 640u);
  EXPECT_EQ(f.handler.height, 360u);
}

}  // namespace
