/*
 * Parses session descriptions, control attributes and sprop strings and compares the results field
 * by field. ParseSdp gives a result that tests false when a text is refused, so the tests assert
 * on it before they read the media list. The camera test follows the path from text to track URL:
 * SessionBase picks the base from the session's control attribute, then ResolveControl joins a
 * track's control to it. ParseSpropParameterSets is tried apart from this, on the same two
 * parameter sets that the camera's fmtp line carries.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtsp/sdp.h"
#include "rtsp/sprop.h"

namespace tessera::rtsp {
namespace {

// RFC 4566, section 5, with LF line ends.
constexpr std::string_view kRfcExample =
    "v=0\n"
    "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\n"
    "s=SDP Seminar\n"
    "c=IN IP4 224.2.17.12/127\n"
    "t=2873397496 2873404696\n"
    "a=recvonly\n"
    "m=audio 49170 RTP/AVP 0\n"
    "m=video 51372 RTP/AVP 99\n"
    "a=rtpmap:99 h263-1998/90000\n";

// A camera with video, AAC audio, a back-channel and ONVIF metadata.
constexpr std::string_view kCamera =
    "v=0\r\n"
    "o=- 1 1 IN IP4 0.0.0.0\r\n"
    "s=Live\r\n"
    "a=control:*\r\n"
    "a=range:npt=now-\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=control:track1\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z0IACpZTBYmI,aMljiA==; profile-level-id=42000A\r\n"
    "a=x-vendor-layout:quad\r\n"
    "a=recvonly\r\n"
    "m=audio 0 RTP/AVP 97\r\n"
    "a=control:rtsp://10.0.0.9/audio\r\n"
    "a=rtpmap:97 mpeg4-generic/16000/2\r\n"
    "a=fmtp:97 streamtype=5;mode=AAC-hbr;config=1410\r\n"
    "m=audio 0 RTP/AVP 8\r\n"
    "a=control:back\r\n"
    "a=sendonly\r\n"
    "m=application 0 RTP/AVP 107\r\n"
    "a=control:meta\r\n"
    "a=rtpmap:107 vnd.onvif.metadata/90000\r\n";

TEST(Sdp, ReadsTheRfcExample) {
  const auto sdp = ParseSdp(kRfcExample);
  ASSERT_TRUE(sdp);
  ASSERT_EQ(sdp->media.size(), 2u);
  const auto& audio = sdp->media[0];
  EXPECT_EQ(audio.medium, "audio");
  EXPECT_EQ(audio.port, 49170);
  EXPECT_EQ(audio.payloadType, 0);
  EXPECT_EQ(audio.codecName, "PCMU") << "static payload type without rtpmap";
  EXPECT_EQ(audio.clockRate, 8000u);
  const auto& video = sdp->media[1];
  EXPECT_EQ(video.codecName, "H263-1998") << "names are compared upper-cased";
  EXPECT_EQ(video.clockRate, 90000u);
}

TEST(Sdp, ReadsACameraDescription) {
  const auto sdp = ParseSdp(kCamera);
  ASSERT_TRUE(sdp);
  // Attributes before the first m= line belong to the session; the later a=control lines go to the
  // media they follow and must not overwrite this one.
  EXPECT_EQ(sdp->control, "*");
  EXPECT_EQ(sdp->range, "npt=now-");
  ASSERT_EQ(sdp->media.size(), 4u);

  const auto& video = sdp->media[0];
  EXPECT_EQ(video.MediumName(), "video");
  EXPECT_EQ(video.codecName, "H264");
  EXPECT_EQ(video.direction, MediaDirection::kRecvOnly);
  // The parameter is split at its first '=' alone: the two closing '=' are base64 padding and
  // belong to the value.
  EXPECT_EQ(video.Fmtp("sprop-parameter-sets"), "Z0IACpZTBYmI,aMljiA==");
  EXPECT_EQ(video.Fmtp("Profile-Level-Id"), "42000A");
  EXPECT_FALSE(video.Fmtp("config"));
  EXPECT_NE(std::find(video.lines.begin(), video.lines.end(), "a=x-vendor-layout:quad"), video.lines.end());

  const auto& audio = sdp->media[1];
  EXPECT_EQ(audio.MediumName(), "audio");
  EXPECT_EQ(audio.codecName, "MPEG4-GENERIC");
  EXPECT_EQ(audio.clockRate, 16000u);
  EXPECT_EQ(audio.channels, 2u);
  EXPECT_EQ(audio.Fmtp("config"), "1410");

  const auto& back = sdp->media[2];
  // A sendonly audio section gets a name of its own, which keeps the back-channel apart from the
  // normal audio at media[1].
  EXPECT_EQ(back.MediumName(), "audio_sendonly");
  EXPECT_EQ(back.codecName, "PCMA");

  const auto& meta = sdp->media[3];
  EXPECT_EQ(meta.MediumName(), "application");
  EXPECT_EQ(meta.codecName, "VND.ONVIF.METADATA");

  // The control "*" adds nothing, so the base is the URL passed in; track1 is appended to it,
  // while the absolute audio control replaces it.
  const std::string base = SessionBase(*sdp, "rtsp://10.0.0.9/live/");
  EXPECT_EQ(ResolveControl(base, video.control), "rtsp://10.0.0.9/live/track1");
  EXPECT_EQ(ResolveControl(base, audio.control), "rtsp://10.0.0.9/audio");
}

TEST(Sdp, RtpmapAndFmtpOfOtherFormatsAreIgnored) {
  // The m= line lists 96 first, so 96 is the payload type; the attributes of 97 come earlier in
  // the text and would win if the first rtpmap were taken.
  const auto sdp = ParseSdp(
      "v=0\nm=video 0 RTP/AVP 96 97\na=rtpmap:97 H265/90000\na=rtpmap:96 H264/90000\n"
      "a=fmtp:97 sprop-vps=QAEMAf//\na=fmtp:96 packetization-mode=1\n");
  ASSERT_TRUE(sdp);
  EXPECT_EQ(sdp->media[0].codecName, "H264");
  EXPECT_FALSE(sdp->media[0].Fmtp("sprop-vps"));
  EXPECT_EQ(sdp->media[0].Fmtp("packetization-mode"), "1");
}

TEST(Sdp, RefusesWhatIsNoDescription) {
  EXPECT_FALSE(ParseSdp("m=video 0 RTP/AVP 96\n")) << "no version line";
  std::string many = "v=0\n";
  // The <= adds one section more than kMaxSdpMedia, and the whole text is refused instead of being
  // cut to the limit.
  for (std::size_t i = 0; i <= kMaxSdpMedia; ++i) many += "m=audio 0 RTP/AVP 0\n";
  EXPECT_FALSE(ParseSdp(many));
  EXPECT_FALSE(ParseSdp("v=0\n" + std::string(kMaxSdpBytes, 'x')));
  // Damaged lines cost only themselves.
  const auto sdp = ParseSdp("v=0\nm=\nm=video x RTP/AVP\na=rtpmap:\na=fmtp:abc\na=rtpmap:96\n=\nm=audio 0 RTP/AVP 8");
  ASSERT_TRUE(sdp);
  // Both damaged m= lines still open a section, so the good one is media[2]; it also ends the text
  // without a line break.
  ASSERT_EQ(sdp->media.size(), 3u);
  EXPECT_EQ(sdp->media[1].payloadType, -1);
  EXPECT_EQ(sdp->media[2].codecName, "PCMA");
}

TEST(ControlUrl, ResolvesAsRfc2326Describes) {
  const struct {
    std::string base;
    std::string control;
    std::string url;
  } cases[] = {
      {"rtsp://h/live/", "trackID=1", "rtsp://h/live/trackID=1"},
      {"rtsp://h/live", "trackID=1", "rtsp://h/live/trackID=1"},
      {"rtsp://h/live/", "/trackID=1", "rtsp://h/live/trackID=1"},
      {"rtsp://h/cam?channel=1&subtype=0/", "trackID=0", "rtsp://h/cam?channel=1&subtype=0/trackID=0"},
      {"rtsp://h/live/", "*", "rtsp://h/live/"},
      {"rtsp://h/live/", "", "rtsp://h/live/"},
      {"rtsp://h/live/", "RTSP://other:554/x", "RTSP://other:554/x"},
      {"rtsp://h/live/", "rtsps://other/x", "rtsps://other/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveControl(c.base, c.control), c.url) << c.base << " + " << c.control;

  SdpSession absolute;
  absolute.control = "rtsp://10.0.0.9/session/";
  EXPECT_EQ(SessionBase(absolute, "rtsp://10.0.0.9/base/"), "rtsp://10.0.0.9/session/");
  SdpSession star;
  star.control = "*";
  EXPECT_EQ(SessionBase(star, "rtsp://10.0.0.9/base/"), "rtsp://10.0.0.9/base/");
}

TEST(Sprop, DecodesParameterSets) {
  // RFC 6184, section 8.2.1.
  const auto units = ParseSpropParameterSets("Z0IACpZTBYmI,aMljiA==");
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0], (std::vector<uint8_t>{0x67, 0x42, 0x00, 0x0a, 0x96, 0x53, 0x05, 0x89, 0x88}));
  EXPECT_EQ(units[1], (std::vector<uint8_t>{0x68, 0xc9, 0x63, 0x88}));
  EXPECT_EQ(ParseSpropParameterSets(" Z0IACpZTBYmI , ,,aMljiA== ,").size(), 2u);
  EXPECT_TRUE(ParseSpropParameterSets("").empty());
  EXPECT_TRUE(ParseSpropParameterSets("=,!").empty());
  std::string many;
  // Twice the limit is offered and the surplus is dropped, unlike ParseSdp, which refuses a text
  // with too many media sections.
  for (std::size_t i = 0; i < 2 * kMaxSpropUnits; ++i) many += "aMljiA==,";
  EXPECT_EQ(ParseSpropParameterSets(many).size(), kMaxSpropUnits);
}

}  // namespace
}  // namespace tessera::rtsp
