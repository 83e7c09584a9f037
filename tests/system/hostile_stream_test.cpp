// Two cameras whose RTSP side is scripted and hostile, in one document with a camera that streams its clip:
// one sends H.265 with parameter sets whose ids and counts are the largest ue(v) codes, cut units and
// fragment runs that never end, the other JPEG fragments whose offsets lie past the image. Around them each
// sends good pictures. Every hostile unit is refused, every good picture still reaches the host, and the
// third camera's channel keeps its frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "media/hevc_units.h"
#include "received_frames.h"
#include "streaming_camera_test.h"
#include "support/scripted_rtsp_server.h"

namespace tessera::system_test {
namespace {

using tessera::media::test::HevcPpsUnit;
using tessera::media::test::HevcSliceUnit;
using tessera::media::test::HevcSpsUnit;
using tessera::media::test::HevcVpsUnit;
using tessera::testing::Bytes;
using tessera::testing::RtpPacket;
using tessera::testing::ScriptedRtspServer;

constexpr uint64_t kGoodChannel = kFirstChannel;
constexpr uint64_t kH265Channel = 0x1a0200;
constexpr uint64_t kJpegChannel = 0x1a0300;
constexpr std::uint64_t kLargestUe = 0xFFFFFFFE;
constexpr std::size_t kPictures = 60;
constexpr auto kPicturePeriod = std::chrono::milliseconds(40);
constexpr std::uint32_t kTicksPerPicture = 3600;

std::string Base64(const Bytes& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n =
        bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// What one picture of a scripted stream is: the RTP payloads sent for it, and whether it must arrive.
struct Picture {
  std::vector<Bytes> payloads;
  bool good;
};

// A slice of `size` bytes: its header, then a tag that tells the pictures apart, then filler.
Bytes Slice(std::uint8_t nalType, std::uint32_t sliceType, std::uint32_t tag, std::size_t size) {
  Bytes slice = HevcSliceUnit({.type = nalType, .sliceType = sliceType, .tag = tag});
  while (slice.size() < size) slice.push_back(0x5A);
  return slice;
}

// RFC 7798 fragments of a unit, the end one left off when `unended`.
std::vector<Bytes> Fragments(const Bytes& unit, bool unended = false) {
  std::vector<Bytes> out;
  const std::uint8_t type = (unit[0] >> 1) & 0x3F;
  for (std::size_t at = 2; at < unit.size(); at += 1000) {
    const std::size_t end = std::min(unit.size(), at + 1000);
    Bytes fu = {static_cast<std::uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1],
                static_cast<std::uint8_t>((at == 2 ? 0x80 : 0) | (end == unit.size() ? 0x40 : 0) | type)};
    fu.insert(fu.end(), unit.begin() + static_cast<std::ptrdiff_t>(at),
              unit.begin() + static_cast<std::ptrdiff_t>(end));
    if (unended && end == unit.size()) break;
    out.push_back(std::move(fu));
  }
  return out;
}

std::vector<Picture> H265Script() {
  std::vector<Picture> pictures;
  const Bytes sps = HevcSpsUnit();
  const Bytes hostile[] = {
      HevcVpsUnit({.layerSetsMinus1 = kLargestUe}),
      HevcSpsUnit({.id = kLargestUe}),
      HevcSpsUnit({.width = kLargestUe}),
      HevcSpsUnit({.longTermCount = kLargestUe}),
      HevcSpsUnit({.refPicSets = {{.negative = static_cast<std::uint32_t>(kLargestUe)}}}),
      HevcPpsUnit({.id = kLargestUe}),
      Bytes(sps.begin(), sps.begin() + 5),
  };
  for (std::uint32_t n = 0; n < kPictures; ++n) {
    Picture picture{{}, true};
    if (n % 10 == 0) {
      // The hostile sets first, then the good ones; a key picture.
      for (const Bytes& set : hostile) picture.payloads.push_back(set);
      picture.payloads.push_back(HevcVpsUnit());
      picture.payloads.push_back(HevcSpsUnit());
      picture.payloads.push_back(HevcPpsUnit());
      for (Bytes& fu : Fragments(Slice(19, 2, n, 5000))) picture.payloads.push_back(std::move(fu));
    } else if (n % 10 == 5) {
      // A picture whose one slice never ends: it must not arrive, nor damage the next.
      picture.good = false;
      picture.payloads = Fragments(Slice(1, 1, n, 3000), true);
    } else if (n % 10 == 7) {
      // A cut slice header: the picture it opens cannot be read.
      picture.good = false;
      picture.payloads.push_back(Bytes{0x02, 0x01});
    } else {
      picture.payloads.push_back(Slice(1, 1, n, 800));
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// RFC 2435: type 1, Q 50, 640x360.
Bytes JpegFragment(std::uint32_t offset, const Bytes& scan) {
  Bytes payload = {0,
                   static_cast<std::uint8_t>(offset >> 16),
                   static_cast<std::uint8_t>(offset >> 8),
                   static_cast<std::uint8_t>(offset),
                   1,
                   50,
                   80,
                   45};
  payload.insert(payload.end(), scan.begin(), scan.end());
  return payload;
}

std::vector<Picture> JpegScript() {
  std::vector<Picture> pictures;
  for (std::uint32_t n = 0; n < kPictures; ++n) {
    const Bytes scan(700, static_cast<std::uint8_t>(n));
    Picture picture{{JpegFragment(0, scan), JpegFragment(700, scan), JpegFragment(1400, scan)}, true};
    if (n % 4 == 2) {
      // The middle fragment claims an offset far past the image.
      picture.payloads[1] = JpegFragment(0xFFFF00, scan);
      picture.good = false;
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// Answers the library's requests and, once playing, sends one scripted picture every picture period over
// the RTSP connection, each picture's last packet with the marker bit.
class ScriptedCamera {
 public:
  ScriptedCamera(std::string media, std::vector<Picture> pictures)
      : media_(std::move(media)), pictures_(std::move(pictures)), thread_([this] { Run(); }) {}
  ~ScriptedCamera() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return port_; }
  std::size_t Sent() const { return sent_; }

 private:
  void Run() {
    ScriptedRtspServer server;
    port_ = static_cast<uint16_t>(std::stoi(server.Url().substr(server.Url().rfind(':') + 1)));
    bool playing = false;
    std::size_t next = 0;
    uint16_t sequence = 0;
    auto due = std::chrono::steady_clock::now();
    while (!stop_) {
      if (const auto request = server.Request()) {
        const std::string method = ScriptedRtspServer::Method(*request);
        if (method == "DESCRIBE") {
          const std::string sdp =
              "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\n" + media_ + "a=control:track1\r\n";
          server.Reply(*request, "200 OK\r\nContent-Type: application/sdp", sdp);
        } else if (method == "SETUP") {
          server.Reply(*request,
                       "200 OK\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4711;timeout=60");
        } else if (method == "PLAY") {
          server.Reply(*request, "200 OK\r\nSession: 4711");
          playing = true;
          due = std::chrono::steady_clock::now();
        } else {
          server.Reply(*request,
                       "200 OK\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\nSession: 4711");
        }
      }
      if (playing && next < pictures_.size() && std::chrono::steady_clock::now() >= due) {
        const Picture& picture = pictures_[next];
        for (std::size_t k = 0; k < picture.payloads.size(); ++k) {
          const bool last = k + 1 == picture.payloads.size();
          server.SendInterleaved(0, RtpPacket(sequence++, static_cast<std::uint32_t>(next) * kTicksPerPicture,
                                              picture.payloads[k], last, payloadType_));
        }
        ++next;
        sent_ = next;
        due += kPicturePeriod;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 public:
  std::uint8_t payloadType_ = 96;

 private:
  std::string media_;
  std::vector<Picture> pictures_;
  std::atomic<uint16_t> port_{0};
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HostileStreamTest : public StreamingCameraTest {
 protected:
  int AddCamera(const std::string& model, uint16_t rtspPort, tessera::camera::Codec codec) {
    tessera::camera::CameraSettings settings = StreamingCamera();
    settings.identity.model = model;
    settings.rtspPort = rtspPort;
    settings.codecs = {codec};
    return sim.AddCamera(settings);
  }
};

TEST_F(HostileStreamTest, HostileUnitsAreRefusedWhileGoodPicturesAndTheOtherCamerasGoOn) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(DecodeClip());
  ASSERT_NO_FATAL_FAILURE(StartMedia());
  // The description's sets are hostile too, beside good ones; the JPEG camera's has no rtpmap at all:
  // payload type 26 is JPEG.
  const std::string h265Media = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 sprop-vps=" +
                                Base64(HevcVpsUnit({.layerSetsMinus1 = kLargestUe})) +
                                ";sprop-sps=" + Base64(HevcSpsUnit({.id = kLargestUe})) + "," + Base64(HevcSpsUnit()) +
                                ";sprop-pps=" + Base64(HevcPpsUnit()) + "\r\n";
  ScriptedCamera h265(h265Media, H265Script());
  ScriptedCamera jpeg("m=video 0 RTP/AVP 26\r\n", JpegScript());
  jpeg.payloadType_ = 26;
  while (h265.Port() == 0 || jpeg.Port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int good = AddCamera("Good", media.Port(), tessera::camera::Codec::kH264);
  const int hostileH265 = AddCamera("HostileH265", h265.Port(), tessera::camera::Codec::kH265);
  const int hostileJpeg = AddCamera("HostileJpeg", jpeg.Port(), tessera::camera::Codec::kJpeg);

  ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(good)) + DeviceElement(2, sim.Port(hostileH265)) +
                                         DeviceElement(3, sim.Port(hostileJpeg))));
  ASSERT_TRUE(Host().WaitFor([&](const Record&) { return h265.Sent() == kPictures && jpeg.Sent() == kPictures; }))
      << LogText(Host().Snapshot());
  // A second more: what was sent has been taken in, and the good channel runs on.
  const std::size_t before = FramesOf(Host().Snapshot(), kGoodChannel).size();
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kGoodChannel, before + 25));
  const Record record = Finish();

  const std::vector<const Received*> goodFrames = FramesOf(record, kGoodChannel);
  EXPECT_NO_FATAL_FAILURE(ExpectFramesDecodeToSource(goodFrames, WorkDirectory() + "/good.h264", clip));
  ExpectFrameTimes(goodFrames, 0, 1);

  // H.265: every good picture but the last (which waits for a successor) arrives whole, key pictures led by
  // the good sets alone.
  const std::vector<Picture> h265Script = H265Script();
  std::vector<Bytes> expectedH265;
  for (std::size_t n = 0; n + 1 < h265Script.size(); ++n) {
    if (!h265Script[n].good) continue;
    Bytes frame;
    const auto add = [&frame](const Bytes& unit) {
      frame.insert(frame.end(), {0, 0, 0, 1});
      frame.insert(frame.end(), unit.begin(), unit.end());
    };
    const auto number = static_cast<std::uint32_t>(n);
    if (n % 10 == 0) {
      add(HevcVpsUnit());
      add(HevcSpsUnit());
      add(HevcPpsUnit());
      add(Slice(19, 2, number, 5000));
    } else {
      add(Slice(1, 1, number, 800));
    }
    expectedH265.push_back(std::move(frame));
  }
  std::vector<Bytes> receivedH265;
  for (const Received* frame : FramesOf(record, kH265Channel)) {
    receivedH265.push_back(frame->frame);
    EXPECT_EQ(frame->subtype, 0x1000040u);
  }
  EXPECT_EQ(receivedH265, expectedH265);

  // JPEG: every whole image, each one frame from SOI to EOI; those with a misplaced fragment never.
  const std::vector<Picture> jpegScript = JpegScript();
  std::vector<std::uint8_t> expectedTags;
  for (std::size_t n = 0; n < jpegScript.size(); ++n) {
    if (jpegScript[n].good) expectedTags.push_back(static_cast<std::uint8_t>(n));
  }
  std::vector<std::uint8_t> receivedTags;
  for (const Received* frame : FramesOf(record, kJpegChannel)) {
    const std::vector<std::uint8_t>& bytes = frame->frame;
    ASSERT_GE(bytes.size(), 2100u);
    EXPECT_EQ(frame->subtype, 0x1000008u);
    EXPECT_EQ((Bytes{bytes[0], bytes[1], bytes[bytes.size() - 2], bytes.back()}), (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
    receivedTags.push_back(bytes[bytes.size() - 3]);
  }
  EXPECT_EQ(receivedTags, expectedTags);
}

}  // namespace
}  // namespace tessera::system_test
