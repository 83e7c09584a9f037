// The set-up chains over a scripted session: each answer is real SOAP read through the binding, and the
// test looks at the requests that follow, the encoder settings adopted and the stream URI.
#include <gtest/gtest.h>

#include <algorithm>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"

namespace {

using K = SoapCallKind;
using tessera::context::PrimaryContext;
using tessera::context::Context;
using tessera::testing::Envelope;
using tessera::testing::Fault;
using tessera::testing::ScriptedSession;

const std::string kMedia2Profile = Envelope(
    "<tr2:GetProfilesResponse><tr2:Profiles token=\"P0\"><tr2:Name>Main</tr2:Name><tr2:Configurations>"
    "<tr2:VideoEncoder token=\"VE0\"><tt:Name>VE0</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
    "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution><tt:Quality>50</tt:Quality>"
    "</tr2:VideoEncoder></tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>");

const std::string kMedia2Options = Envelope(
    "<tr2:GetVideoEncoderConfigurationOptionsResponse>"
    "<tr2:Options FrameRatesSupported=\"30 25 15 12.5 5\"><tt:Encoding>H264</tt:Encoding>"
    "<tt:QualityRange><tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:QualityRange>"
    "<tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
    "<tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:ResolutionsAvailable>"
    "<tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>8192</tt:Max></tt:BitrateRange></tr2:Options>"
    "<tr2:Options FrameRatesSupported=\"9e99 -3 10\"><tt:Encoding>JPEG</tt:Encoding>"
    "<tt:QualityRange><tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:QualityRange>"
    "<tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>8192</tt:Max></tt:BitrateRange></tr2:Options>"
    "</tr2:GetVideoEncoderConfigurationOptionsResponse>");

std::string Media2Configurations(const std::string& token, int bitrate) {
  return Envelope(
      "<tr2:GetVideoEncoderConfigurationsResponse><tr2:Configurations token=\"" + token +
      "\" GovLength=\"50\" Profile=\"Main\"><tt:Name>VE0</tt:Name><tt:UseCount>1</tt:UseCount>"
      "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
      "</tt:Resolution><tt:RateControl ConstantBitRate=\"false\"><tt:FrameRateLimit>20</tt:FrameRateLimit>"
      "<tt:BitrateLimit>" +
      std::to_string(bitrate) +
      "</tt:BitrateLimit></tt:RateControl><tt:Quality>50</tt:Quality></tr2:Configurations>"
      "</tr2:GetVideoEncoderConfigurationsResponse>");
}

const std::string kMedia2Uri =
    Envelope("<tr2:GetStreamUriResponse><tr2:Uri>http://192.0.2.10:8554/stream0</tr2:Uri></tr2:GetStreamUriResponse>");

const std::string kEncoderConfiguration =
    "<tt:Name>VE0</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
    "<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution><tt:Quality>50</tt:Quality>"
    "<tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit><tt:EncodingInterval>2</tt:EncodingInterval>"
    "<tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>"
    "<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
    "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.1</tt:IPv4Address></tt:Address>"
    "<tt:Port>5000</tt:Port><tt:TTL>3</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
    "<tt:SessionTimeout>PT60S</tt:SessionTimeout>";

const std::string kMedia1Profile = Envelope(
    "<trt:GetProfileResponse><trt:Profile token=\"P0\"><tt:Name>Main</tt:Name>"
    "<tt:VideoSourceConfiguration token=\"VS0\"><tt:Name>VS0</tt:Name><tt:UseCount>1</tt:UseCount>"
    "<tt:SourceToken>S0</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
    "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"VE0\">" +
    kEncoderConfiguration + "</tt:VideoEncoderConfiguration></trt:Profile></trt:GetProfileResponse>");

std::string Media1Options(const std::string& qualityRange) {
  return Envelope(
      "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:QualityRange>" + qualityRange +
      "</tt:QualityRange><tt:JPEG><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height>"
      "</tt:ResolutionsAvailable><tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>30</tt:Max></tt:FrameRateRange>"
      "<tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>1</tt:Max></tt:EncodingIntervalRange></tt:JPEG>"
      "<tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
      "<tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:ResolutionsAvailable>"
      "<tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>100</tt:Max></tt:GovLengthRange>"
      "<tt:FrameRateRange><tt:Min>25</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange>"
      "<tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>5</tt:Max></tt:EncodingIntervalRange>"
      "<tt:H264ProfilesSupported>Baseline</tt:H264ProfilesSupported><tt:H264ProfilesSupported>Main"
      "</tt:H264ProfilesSupported></tt:H264></trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>");
}

const std::string kMedia1Configuration = Envelope(
    "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"VE0\">" + kEncoderConfiguration +
    "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>");

class MediaChainsTest : public ::testing::Test {
 protected:
  MediaChainsTest() { primary.profileToken = "P0"; }

  ScriptedSession& Session() { return *device.LastSession(); }
  std::vector<K> SentKinds() const {
    std::vector<K> kinds;
    for (const auto& sent : device.LastSession()->sent) kinds.push_back(sent.kind);
    return kinds;
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  PrimaryContext primary{device, input, {}};
};

TEST_F(MediaChainsTest, Media2SetUpRunsProfileOptionsConfigurationsThenStreamUri) {
  primary.videoEncoderToken = "VE0";  // as the device hands the profile out
  primary.StartProfileRequests();
  ASSERT_NE(device.LastSession(), nullptr);
  EXPECT_EQ(Session().Answer(kMedia2Profile).status, ResCode::kSuccess);
  EXPECT_EQ(Session().PendingKinds(), (std::vector<K>{K::Tr2GetVideoEncoderConfigurationOptions, K::Tr2GetStreamUri}));
  EXPECT_EQ(primary.ProfileName(), "Main");

  Session().Answer(kMedia2Options);
  EXPECT_EQ(Session().PendingKinds(), (std::vector<K>{K::Tr2GetVideoEncoderConfigurations, K::Tr2GetStreamUri}));
  EXPECT_EQ(primary.Encoder().encoderTypes, (std::set<int>{0, 5}));
  ASSERT_EQ(primary.Encoder().encoder2Options.size(), 2u);
  EXPECT_EQ(primary.Encoder().encoder2Options[1].frameRates, (std::set<int>{0, 10, INT_MAX}));

  const ResCode adopted = Session().Answer(Media2Configurations("VE0", 3000));
  EXPECT_EQ(adopted.status, ResCode::kSuccess);
  EXPECT_TRUE(adopted.changed) << "the first configuration is news to the host";
  const auto& encoder = primary.Encoder();
  EXPECT_EQ(encoder.encoderType, 5);
  EXPECT_EQ(encoder.width, 1920);
  EXPECT_EQ(encoder.height, 1080);
  EXPECT_EQ(encoder.frameRateSteps, (std::set<int>{5, 12, 15, 25, 30}));
  EXPECT_EQ(encoder.frameRate, 15) << "the largest supported rate within a limit of 20";
  EXPECT_FLOAT_EQ(encoder.quality, 5.5f);
  EXPECT_EQ(encoder.bitrateLimit, 3000);
  EXPECT_EQ(encoder.resolutions, (std::vector<std::pair<int, int>>{{1920, 1080}, {640, 360}}));
  EXPECT_EQ(input.reserved, (std::vector<std::pair<int, int>>{{5, 0}}));

  Session().Answer(kMedia2Uri);
  EXPECT_EQ(primary.streamUri, "rtsp://192.0.2.10:8554/stream0");
  EXPECT_FALSE(primary.HasQueuedSoapCalls());
  EXPECT_EQ(SentKinds(), (std::vector<K>{K::Tr2GetProfiles, K::Tr2GetVideoEncoderConfigurationOptions,
                                         K::Tr2GetVideoEncoderConfigurations, K::Tr2GetStreamUri}));
  for (const auto& sent : Session().sent) EXPECT_EQ(sent.url, device.media2) << SoapCallKindName(sent.kind);
  EXPECT_NE(Session().sent[1].body.find("<tr2:ConfigurationToken>VE0</tr2:ConfigurationToken>"), std::string::npos);
  EXPECT_NE(Session().sent[3].body.find("<tr2:Protocol>RtspOverHttp</tr2:Protocol>"), std::string::npos)
      << "the default transport text is http";
}

TEST_F(MediaChainsTest, Media2StreamUriProtocolFollowsTheTransportText) {
  const struct {
    const char* transport;
    const char* protocol;
  } cases[] = {{"udp", "RtspUnicast"}, {"tcp", "RtspMulticast"}, {"rtsp", "RTSP"}};
  for (const auto& c : cases) {
    tessera::settings::ParamOverrides overrides;
    overrides.transport = c.transport;
    device.config.SetParamOverrides(overrides);
    primary.QueueSoapCall(primary.MakeRequest(K::Tr2GetStreamUri));
    Session().Answer(kMedia2Uri);
    EXPECT_NE(Session().sent.back().body.find(std::string("<tr2:Protocol>") + c.protocol + "<"), std::string::npos)
        << c.transport;
  }
}

TEST_F(MediaChainsTest, StreamUriTakesTheRtspSchemeAndBehindNatTheDevicesHost) {
  const auto uriAnswer = [](const std::string& uri) {
    return Envelope("<tr2:GetStreamUriResponse><tr2:Uri>" + uri + "</tr2:Uri></tr2:GetStreamUriResponse>");
  };
  const struct {
    bool nat;
    const char* answered;
    const char* kept;
  } cases[] = {{false, "http://10.0.0.2:8554/s", "rtsp://10.0.0.2:8554/s"},
               {false, "rtsp://10.0.0.2:554/s", "rtsp://10.0.0.2:554/s"},
               {true, "rtsp://10.0.0.2:554/s", "rtsp://192.0.2.10:554/s"}};
  for (const auto& c : cases) {
    device.nat = c.nat;
    primary.QueueSoapCall(primary.MakeRequest(K::Tr2GetStreamUri));
    EXPECT_EQ(Session().Answer(uriAnswer(c.answered)).status, ResCode::kSuccess) << c.answered;
    EXPECT_EQ(primary.streamUri, c.kept) << c.answered << (c.nat ? " behind NAT" : "");
  }

  primary.streamUri.clear();
  primary.QueueSoapCall(primary.MakeRequest(K::Tr2GetStreamUri));
  EXPECT_EQ(Session().Answer(uriAnswer("")).status, ResCode::kFailure);
  EXPECT_TRUE(primary.streamUri.empty());
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Processing response tr2GetStreamUri : No URI returned"));
}

TEST_F(MediaChainsTest, ActionNotSupportedFallsBackToMedia1OnlyWhenTheCameraHasIt) {
  primary.QueueSoapCall(primary.MakeRequest(K::Tr2GetStreamUri));
  EXPECT_EQ(Session().Answer(Fault("ActionNotSupported"), 400).status, ResCode::kSuccess);
  EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::TrtGetStreamUri});
  Session().Answer(Envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://192.0.2.10/s0</tt:Uri>"
                            "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
                            "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>"
                            "</trt:GetStreamUriResponse>"));
  EXPECT_EQ(Session().sent.back().url, device.media1);
  EXPECT_EQ(primary.streamUri, "rtsp://192.0.2.10/s0");

  device.media1.clear();
  primary.QueueSoapCall(primary.MakeRequest(K::Tr2GetStreamUri));
  Session().Answer(Fault("ActionNotSupported"), 400);
  EXPECT_TRUE(Session().PendingKinds().empty()) << "no request to an empty service address";
  EXPECT_EQ(primary.MakeRequest(K::TrtGetProfile), nullptr);
}

TEST_F(MediaChainsTest, Media2ChangeWritesTheConfigurationsOwnBitrate) {
  primary.videoEncoderToken = "VE0";
  auto change = primary.MakeRequest(K::Tr2GetVideoEncoderConfigurationOptions);
  change->mode = tessera::context::kChangeRequested;
  change->Set("Standard", 5);
  change->Set("Width", 1280);
  change->Set("Height", 720);
  change->Set("Quality", 10.0f);
  change->Set("Framerate", 25);
  primary.QueueSoapCall(change);
  Session().Answer(kMedia2Options);
  Session().Answer(Media2Configurations("VE0", 3000));
  EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::Tr2SetVideoEncoderConfiguration});
  EXPECT_EQ(primary.Encoder().bitrateLimit, -1) << "a change request adopts nothing";
  Session().Answer(Envelope("<tr2:SetVideoEncoderConfigurationResponse/>"));
  const std::string& write = Session().sent.back().body;
  EXPECT_NE(write.find("<tt:BitrateLimit>3000</tt:BitrateLimit>"), std::string::npos) << write;
  EXPECT_NE(write.find("<tt:Encoding>H264</tt:Encoding>"), std::string::npos);
  EXPECT_NE(write.find("<tt:Width>1280</tt:Width>"), std::string::npos);
  EXPECT_NE(write.find("<tt:FrameRateLimit>25</tt:FrameRateLimit>"), std::string::npos);
  EXPECT_NE(write.find("<tt:Quality>10</tt:Quality>"), std::string::npos) << "host 10 on the camera's 1..10";
  EXPECT_NE(write.find("token=\"VE0\""), std::string::npos);
  EXPECT_EQ(Session().PendingKinds(), (std::vector<K>{K::Tr2GetVideoEncoderConfigurationOptions, K::Tr2GetStreamUri}))
      << "the re-read runs first, the stream URI right after it";
}

TEST_F(MediaChainsTest, Media1SetUpAdoptsTheEncoderAndAsksForTheUri) {
  device.useMedia1 = true;
  primary.StartProfileRequests();
  Session().Answer(kMedia1Profile);
  EXPECT_EQ(Session().PendingKinds(), (std::vector<K>{K::TrtGetVideoEncoderConfigurationOptions, K::TrtGetStreamUri}));
  EXPECT_EQ(primary.EncoderToken(), "VE0");
  EXPECT_EQ(primary.sourceSummary.bounds.width, 1920);
  EXPECT_EQ(device.ptzCleared, std::vector<int>{0}) << "no PTZ service";

  Session().Answer(Media1Options("<tt:Min>0</tt:Min><tt:Max>100</tt:Max>"));
  EXPECT_EQ(Session().PendingKinds().front(), K::TrtGetVideoEncoderConfigurations);
  Session().Answer(Envelope("<trt:GetVideoEncoderConfigurationsResponse/>"));
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. 0 video encoder configurations found"));
  EXPECT_EQ(Session().PendingKinds().front(), K::TrtGetVideoEncoderConfiguration);
  const ResCode adopted = Session().Answer(kMedia1Configuration);
  EXPECT_TRUE(adopted.changed);
  const auto& encoder = primary.Encoder();
  EXPECT_EQ(encoder.encoderType, 5);
  EXPECT_EQ(encoder.encoderTypes, (std::set<int>{0, 5}));
  EXPECT_EQ(encoder.frameRate, 15) << "limit 30 at interval 2";
  EXPECT_FLOAT_EQ(encoder.quality, 5.5f);
  EXPECT_EQ(encoder.frameRateMin, 25);
  EXPECT_EQ(encoder.frameRateSteps, (std::set<int>{5, 6, 8, 12, 25}));
  EXPECT_EQ(encoder.resolutions, (std::vector<std::pair<int, int>>{{1920, 1080}, {1280, 720}}));
  EXPECT_EQ(input.reserved, (std::vector<std::pair<int, int>>{{5, 0}}));
  Session().Answer(Envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://192.0.2.10/s0</tt:Uri>"
                            "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
                            "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>"
                            "</trt:GetStreamUriResponse>"));
  EXPECT_EQ(SentKinds(), (std::vector<K>{K::TrtGetProfile, K::TrtGetVideoEncoderConfigurationOptions,
                                         K::TrtGetVideoEncoderConfigurations, K::TrtGetVideoEncoderConfiguration,
                                         K::TrtGetStreamUri}));
  EXPECT_NE(Session().sent.back().body.find("<tt:Protocol>HTTP</tt:Protocol>"), std::string::npos);
  EXPECT_EQ(primary.streamUri, "rtsp://192.0.2.10/s0");
}

TEST_F(MediaChainsTest, Media1QualityRangeWithoutWidthKeepsThePreviousQuality) {
  device.useMedia1 = true;
  primary.videoEncoderToken = "VE0";
  primary.QueueSoapCall(primary.MakeRequest(K::TrtGetVideoEncoderConfigurationOptions));
  Session().Answer(Media1Options("<tt:Min>5</tt:Min><tt:Max>5</tt:Max>"));
  Session().ClearQueue();
  primary.QueueSoapCall(primary.MakeRequest(K::TrtGetVideoEncoderConfiguration));
  Session().Answer(kMedia1Configuration);
  EXPECT_FLOAT_EQ(primary.Encoder().quality, 8.0f);
  EXPECT_EQ(primary.Encoder().encoderType, 5);
}

TEST_F(MediaChainsTest, Media1OutsideChangeIsReportedWithoutANewReservation) {
  device.useMedia1 = true;
  primary.videoEncoderToken = "VE0";
  primary.QueueSoapCall(primary.MakeRequest(K::TrtGetVideoEncoderConfiguration));
  Session().Answer(kMedia1Configuration);
  ASSERT_EQ(input.reserved.size(), 1u);
  std::string changed = kMedia1Configuration;
  changed.replace(changed.find("<tt:Width>1280"), 14, "<tt:Width>640");
  primary.QueueSoapCall(primary.MakeRequest(K::TrtGetVideoEncoderConfiguration));
  const ResCode rc = Session().Answer(changed);
  EXPECT_TRUE(rc.changed);
  EXPECT_EQ(input.reserved.size(), 1u);
  EXPECT_EQ(primary.Encoder().width, 640);
}

TEST_F(MediaChainsTest, RefusedEncoderSlotEndsTheSetUpBeforeTheStreamUri) {
  input.reserveAnswer = false;
  primary.videoEncoderToken = "VE0";
  primary.StartProfileRequests();
  Session().Answer(kMedia2Profile);
  Session().Answer(kMedia2Options);
  const ResCode rc = Session().Answer(Media2Configurations("VE0", 3000));
  EXPECT_EQ(rc.status, ResCode::kFailure);
  EXPECT_TRUE(Session().PendingKinds().empty());
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Encoder for codec H264 not available."));
}

TEST_F(MediaChainsTest, ProfileWithoutProfileRestartsTheDeviceThroughItsOneRestart) {
  device.useMedia1 = true;
  Context second(device, input, 1, {});
  second.profileToken = "P1";
  primary.StartProfileRequests();
  ScriptedSession& first = Session();
  second.StartProfileRequests();
  ScriptedSession& other = Session();
  first.Answer(Envelope("<trt:GetProfileResponse/>"));
  other.Answer(Envelope("<trt:GetProfileResponse/>"));
  EXPECT_EQ(device.restartRequests, 2) << "each failing context asks the device";
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. GetProfile returned no profile"));
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().waiting, 0u) << "and posts nothing of its own";
  EXPECT_TRUE(primary.RestartPending());
}

TEST_F(MediaChainsTest, NetworkErrorClearsTheQueueAndGoesToTheDevice) {
  primary.videoEncoderToken = "VE0";
  primary.StartProfileRequests();
  Session().Answer(kMedia2Profile);
  Session().FailTransport(ipcam::kConnectionFailed);
  EXPECT_EQ(device.networkErrors, 1);
  EXPECT_TRUE(Session().PendingKinds().empty());
}

}  // namespace
