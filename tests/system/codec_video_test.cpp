// Simulated cameras whose first profile is H.265, JPEG or MPEG-4 Visual, streaming a clip of that codec
// through the built library: the frames the host receives carry their codec's sub-type, decode with FFmpeg
// to exactly the clip's pictures, are typed as the clip's pictures are, and their times never fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_fixture.h"
#include "received_frames.h"
#include "streaming_camera_test.h"
#include "support/frame_hashes.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

using tessera::camera::Codec;

constexpr uint8_t kFrameTypeI = 1;
constexpr uint8_t kFrameTypeB = 3;
constexpr std::size_t kPicturesThatMayWait = 2;

struct CodecCase {
  const char* name;
  Codec codec;
  bool bFrames;
  const char* address;  // the device element's address, with the transport asked for
  uint64_t subtype;
  const char* extension;  // what FFmpeg reads the frames written out as
};

void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.name; }

std::string ClipOf(const CodecCase& c) {
  switch (c.codec) {
    case Codec::kH265:
      return c.bFrames ? tessera::testing::TestClipH265WithBFrames() : tessera::testing::TestClipH265();
    case Codec::kJpeg:
      return tessera::testing::TestClipJpeg();
    default:
      return tessera::testing::TestClipMpeg4();
  }
}

// Whether each of the clip's pictures, in decoding order, is a key picture (FFprobe's packet flags).
std::vector<bool> KeyPictures(const std::string& clip) {
  const auto flags =
      tessera::camera::RunForOutput({"/usr/bin/ffprobe", "-hide_banner", "-loglevel", "error", "-select_streams", "v",
                                     "-show_entries", "packet=flags", "-of", "csv=p=0", clip});
  std::vector<bool> key;
  if (!flags) return key;
  std::size_t at = 0;
  for (std::size_t end; (end = flags->find('\n', at)) != std::string::npos; at = end + 1) {
    key.push_back(flags->substr(at, end - at).find('K') != std::string::npos);
  }
  return key;
}

class CodecVideoTest : public StreamingCameraTest, public ::testing::WithParamInterface<CodecCase> {};

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecVideoTest,
    ::testing::Values(
        CodecCase{"H265Interleaved", Codec::kH265, false, "127.0.0.1#transport=rtsp", 0x1000040, ".h265"},
        CodecCase{"H265BFramesUdp", Codec::kH265, true, "127.0.0.1#transport=udp", 0x1000040, ".h265"},
        CodecCase{"JpegInterleaved", Codec::kJpeg, false, "127.0.0.1#transport=rtsp", 0x1000008, ".mjpeg"},
        CodecCase{"JpegUdp", Codec::kJpeg, false, "127.0.0.1#transport=udp", 0x1000008, ".mjpeg"},
        CodecCase{"Mpeg4Interleaved", Codec::kMpeg4, false, "127.0.0.1#transport=rtsp", 0x1000000, ".m4v"},
        CodecCase{"Mpeg4Udp", Codec::kMpeg4, false, "127.0.0.1#transport=udp", 0x1000000, ".m4v"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CodecVideoTest, FramesCarryTheirCodecAndDecodeToTheClipsPictures) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const CodecCase& c = GetParam();
  const std::string clipPath = ClipOf(c);
  auto hashes = tessera::testing::DecodeFrameHashes(clipPath);
  ASSERT_TRUE(hashes.has_value());
  clip = std::move(*hashes);
  const std::vector<bool> key = KeyPictures(clipPath);
  ASSERT_EQ(key.size(), clip.size());

  tessera::testing::MediaServerOptions options;
  options.codecs = {c.codec};
  options.clip = clipPath;
  options.clipCodec = c.codec;
  // The H.265 parameter sets and the MPEG-4 configuration only in the description: the library must put
  // them in front of every key frame itself.
  options.parameterSetsInBand = false;
  ASSERT_NO_FATAL_FAILURE(StartMedia(options));
  tessera::camera::CameraSettings settings = StreamingCamera();
  settings.codecs = {c.codec};
  sim.AddCamera(settings);

  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0), c.address)));
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, clip.size() - kPicturesThatMayWait - 1));
  const Record record = Finish();

  const std::vector<const Received*> frames = FramesOf(record, kFirstChannel);
  const std::string path = WorkDirectory() + "/channel" + c.extension;
  {
    tessera::testing::AnnexBFile file(path);
    for (const Received* frame : frames) file.AddFrame(frame->frame);
    file.Close();
    ASSERT_TRUE(file.Good());
  }
  const auto decoded = tessera::testing::DecodeFrameHashes(path);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), frames.size()) << "one picture a frame";
  // A stream cut through B pictures ends on pictures shown otherwise than in the whole clip.
  const std::size_t settled = std::min(decoded->size(), clip.size() - 2 * kPicturesThatMayWait);
  const tessera::testing::SourceSpan span = tessera::testing::MatchSourceSpan(
      std::vector<std::string>(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(settled)), clip, false);
  ASSERT_TRUE(span.matches) << span.mismatch;
  EXPECT_TRUE(key[span.start]) << "the first frame is a key picture";
  std::size_t bFrames = 0;
  int falls = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Received& frame = *frames[k];
    EXPECT_EQ(frame.subtype, c.subtype) << "frame " << k;
    EXPECT_EQ(frame.frameType == kFrameTypeI, key[(span.start + k) % key.size()]) << "frame " << k;
    if (frame.frameType == kFrameTypeB) ++bFrames;
    // The camera's first sender report may move the times back by the few milliseconds between its clock
    // and our arrival times, once; otherwise they never fall.
    if (k > 0 && FrameTimeMs(frame) < FrameTimeMs(*frames[k - 1])) {
      ++falls;
      EXPECT_LT(FrameTimeMs(*frames[k - 1]) - FrameTimeMs(frame), kPictureMs) << "frame " << k;
    }
    const std::vector<uint8_t>& bytes = frame.frame;
    ASSERT_GE(bytes.size(), 6u);
    if (c.codec == Codec::kH265 && frame.frameType == kFrameTypeI) {
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6), (std::vector<uint8_t>{0, 0, 0, 1, 0x40, 0x01}));
    } else if (c.codec == Codec::kJpeg) {
      EXPECT_EQ((std::vector<uint8_t>{bytes[0], bytes[1], bytes[bytes.size() - 2], bytes.back()}),
                (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
    } else if (c.codec == Codec::kMpeg4) {
      // An I-VOP with the configuration from the description in front; a P-VOP as it came.
      EXPECT_EQ(bytes[3], frame.frameType == kFrameTypeI ? 0xB0 : 0xB6) << "frame " << k;
    }
  }
  EXPECT_EQ(bFrames > 0, c.bFrames);
  EXPECT_LE(falls, 1);
}

}  // namespace
}  // namespace tessera::system_test
