// The writes of the host's encoder wishes and the configuration add, over a scripted session: the test
// reads the request the camera would have been sent, and what a camera's odd numbers leave in the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "context/context.h"
#include "context/context_doubles.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "soapH.h"

namespace {

using K = SoapCallKind;
using tessera::context::Context;
using tessera::testing::Envelope;
using tessera::testing::ScriptedSession;

// A plain substring search that knows nothing of the element's parent. Callers pass the closing
// tag as well, so that a quality of 0 is not found inside another number.
bool Holds(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// The bounds are text so that a test can send numbers an int cannot hold. The two codecs differ on
// purpose in their effect: JPEG offers a range of 1..30 with interval 1, while H.264 offers the
// single rate 25 with intervals 1..5, so the codec wished decides which rate arithmetic runs.
std::string Media1Options(const std::string& qualityMin, const std::string& qualityMax) {
  return Envelope(
      "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:QualityRange><tt:Min>" + qualityMin +
      "</tt:Min><tt:Max>" + qualityMax +
      "</tt:Max></tt:QualityRange><tt:JPEG><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480"
      "</tt:Height></tt:ResolutionsAvailable><tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>30</tt:Max>"
      "</tt:FrameRateRange><tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>1</tt:Max></tt:EncodingIntervalRange>"
      "</tt:JPEG><tt:H264><tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height>"
      "</tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>100</tt:Max></tt:GovLengthRange>"
      "<tt:FrameRateRange><tt:Min>25</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange><tt:EncodingIntervalRange>"
      "<tt:Min>1</tt:Min><tt:Max>5</tt:Max></tt:EncodingIntervalRange><tt:H264ProfilesSupported>Baseline"
      "</tt:H264ProfilesSupported><tt:H264ProfilesSupported>Main</tt:H264ProfilesSupported></tt:H264>"
      "</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>");
}

// A Media1 configuration answer: H.264 with GovLength 50 and the Main profile, and the rate control given.
std::string Media1Configuration(const std::string& rateControl) {
  // An empty rateControl leaves the element out, as with a camera that reports none. The quality
  // of 50 is on the camera's scale, not on the host's 1..10.
  return Envelope(
      "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"VE0\"><tt:Name>VE0</tt:Name>"
      "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width>"
      "<tt:Height>720</tt:Height></tt:Resolution><tt:Quality>50</tt:Quality>" +
      rateControl +
      "<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264><tt:Multicast>"
      "<tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.1</tt:IPv4Address></tt:Address><tt:Port>5000"
      "</tt:Port><tt:TTL>3</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S"
      "</tt:SessionTimeout></trt:Configuration></trt:GetVideoEncoderConfigurationResponse>");
}

// The limit is text because one test passes a number at the very edge of int, while the interval
// and bitrate stay ordinary.
std::string RateControl(const std::string& frameRateLimit, int interval, int bitrate) {
  return "<tt:RateControl><tt:FrameRateLimit>" + frameRateLimit + "</tt:FrameRateLimit><tt:EncodingInterval>" +
         std::to_string(interval) + "</tt:EncodingInterval><tt:BitrateLimit>" + std::to_string(bitrate) +
         "</tt:BitrateLimit></tt:RateControl>";
}

// Media2 lists its frame rates in an attribute and has no encoding interval, so a wished rate goes
// out as the limit itself rather than as a limit and a divisor.
std::string Media2Options(const std::string& qualityMin, const std::string& qualityMax) {
  return Envelope(
      "<tr2:GetVideoEncoderConfigurationOptionsResponse><tr2:Options FrameRatesSupported=\"30 15\">"
      "<tt:Encoding>H264</tt:Encoding><tt:QualityRange><tt:Min>" +
      qualityMin + "</tt:Min><tt:Max>" + qualityMax +
      "</tt:Max></tt:QualityRange><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
      "</tt:ResolutionsAvailable><tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>8192</tt:Max></tt:BitrateRange>"
      "</tr2:Options></tr2:GetVideoEncoderConfigurationOptionsResponse>");
}

// The quality is text here too, since the tests send fractions such as 0.5 that must come back
// unrounded.
std::string Media2Configurations(const std::string& quality, int bitrate) {
  return Envelope(
      "<tr2:GetVideoEncoderConfigurationsResponse><tr2:Configurations token=\"VE0\"><tt:Name>VE0</tt:Name>"
      "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width>"
      "<tt:Height>1080</tt:Height></tt:Resolution><tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit>"
      "<tt:BitrateLimit>" +
      std::to_string(bitrate) + "</tt:BitrateLimit></tt:RateControl><tt:Quality>" + quality +
      "</tt:Quality></tr2:Configurations></tr2:GetVideoEncoderConfigurationsResponse>");
}

// A successful answer without a configuration in it, which leaves a write no camera's copy to
// start from.
const std::string kNoMedia2Configurations = Envelope("<tr2:GetVideoEncoderConfigurationsResponse/>");

// The default wish is H.264 at the top of the host's quality scale and 10 frames a second. The
// size is not part of it, as QueueChange fixes it at 1280x720.
struct Wish {
  int standard = 5;
  float quality = 10.0f;
  int frameRate = 10;
};

class EncoderWritesTest : public ::testing::Test {
 protected:
  // Requests that name a profile take this token; the add test looks for it in the body.
  EncoderWritesTest() { context.profileToken = "P0"; }

  // The device has no session until the context asks for one, so a request must be queued before
  // this is called, or a null pointer is followed.
  ScriptedSession& Session() { return *device.LastSession(); }
  bool Logged(const std::string& line) const {
    const auto lines = host.LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // A change request as the host's new settings start it: the options read in its change mode.
  void QueueChange(K optionsKind, const Wish& wish, bool withQuality = true) {
    // The same token as in the scripted configurations.
    context.videoEncoderToken = "VE0";
    auto change = context.MakeRequest(optionsKind);
    // The mode is what sets a change apart from a plain read. Media2Adopt queues the same kind of
    // request without it, and the answers then end in adopted settings instead of a write.
    change->mode = tessera::context::kChangeRequested;
    change->Set("Standard", wish.standard);
    change->Set("Width", 1280);
    change->Set("Height", 720);
    // Left out, the value is missed only when the write is prepared, two answers later.
    if (withQuality) change->Set("Quality", wish.quality);
    change->Set("Framerate", wish.frameRate);
    context.QueueSoapCall(change);
  }

  // Runs a Media1 change up to its write and answers it; the request the write sent.
  std::string Media1Write(const Wish& wish, const std::string& configuration, bool withQuality = true) {
    // The answers must come in the order of the chain: the options first, then the camera's
    // configuration, and after those the write is due.
    device.useMedia1 = true;
    QueueChange(K::TrtGetVideoEncoderConfigurationOptions, wish, withQuality);
    Session().Answer(Media1Options("0", "100"));
    Session().Answer(configuration);
    // Checked before answering, because the next answer goes to whatever is pending. A chain that
    // stopped early would otherwise take the write's answer for another request.
    EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::TrtSetVideoEncoderConfiguration});
    Session().Answer(Envelope("<trt:SetVideoEncoderConfigurationResponse/>"));
    // The write is still the last request sent, although its answer has already queued the
    // follow-ups; those are pending, not sent.
    return Session().sent.back().body;
  }

  // Runs a Media2 change with the answers given up to its write and answers it; the request it sent.
  std::string Media2Write(const Wish& wish, const std::string& options, const std::string& configurations) {
    // Relies on useMedia1 being false, the default of the device.
    QueueChange(K::Tr2GetVideoEncoderConfigurationOptions, wish);
    Session().Answer(options);
    Session().Answer(configurations);
    EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::Tr2SetVideoEncoderConfiguration});
    Session().Answer(Envelope("<tr2:SetVideoEncoderConfigurationResponse/>"));
    return Session().sent.back().body;
  }

  // The set-up's adoption of a Media2 configuration, as the options answer leads to it.
  void Media2Adopt(const std::string& options, const std::string& configurations) {
    // Without the change mode the configuration answered is taken into Encoder(), which gives
    // later writes a last adopted state to fall back on.
    context.videoEncoderToken = "VE0";
    context.QueueSoapCall(context.MakeRequest(K::Tr2GetVideoEncoderConfigurationOptions));
    Session().Answer(options);
    Session().Answer(configurations);
  }

  // The order of the members matters. The clock comes before the scope that installs it, and the
  // context comes last because it is built on device and input and must be destroyed while both,
  // the host and the timers still exist.
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  Context context{device, input, 0, {}};
};

// A set request carries a whole configuration, so what the host did not wish, such as the
// multicast address and the bitrate limit, has to return as the camera gave it.
TEST_F(EncoderWritesTest, Media1WriteCarriesTheWishOnTheCamerasCopy) {
  // The H.264 options: one sensor rate of 25 thinned by intervals 1..5, GOV 1..100, Baseline and Main.
  const std::string withRate = Media1Configuration(RateControl("30", 2, 4096));
  // The wish of 10 frames meets a sensor fixed at 25: 25 / 10 is cut to 2, so limit 25 with
  // interval 2 goes out and the camera's limit of 30 is replaced. The qualities 10, 5.5 and 1
  // become 100, 50 and 0 on the range 0..100. Where the camera sent no rate control, 2000 fills in
  // the bitrate.
  const struct {
    const char* name;
    Wish wish;
    std::string configuration;
    std::vector<std::string> parts;
  } cases[] = {
      {"H.264 at 10 fps",
       {5, 10.0f, 10},
       withRate,
       {"<tt:Encoding>H264</tt:Encoding>", "<tt:FrameRateLimit>25</tt:FrameRateLimit>",
        "<tt:EncodingInterval>2</tt:EncodingInterval>", "<tt:BitrateLimit>4096</tt:BitrateLimit>",
        "<tt:GovLength>10</tt:GovLength>", "<tt:H264Profile>Main</tt:H264Profile>", "<tt:Quality>100</tt:Quality>",
        "<tt:Width>1280</tt:Width>", "<tt:IPv4Address>239.0.0.1</tt:IPv4Address>", "token=\"VE0\"",
        "<trt:ForcePersistence>true</trt:ForcePersistence>"}},
      // A standard that Media1 cannot name keeps the camera's encoding and its codec record.
      {"standard 6", {6, 5.5f, 10}, withRate,
       {"<tt:Encoding>H264</tt:Encoding>", "<tt:GovLength>50</tt:GovLength>", "<tt:Quality>50</tt:Quality>"}},
      {"JPEG", {0, 1.0f, 10}, withRate,
       {"<tt:Encoding>JPEG</tt:Encoding>", "<tt:GovLength>50</tt:GovLength>", "<tt:Quality>0</tt:Quality>"}},
      {"no rate control of the camera's", {5, 10.0f, 10}, Media1Configuration(""),
       {"<tt:BitrateLimit>2000</tt:BitrateLimit>", "<tt:EncodingInterval>2</tt:EncodingInterval>"}}};
  // The cases share one context, so whatever a case leaves in its settings is there when the next
  // begins.
  for (const auto& c : cases) {
    const std::string write = Media1Write(c.wish, c.configuration);
    for (const auto& part : c.parts) EXPECT_TRUE(Holds(write, part)) << c.name << ": " << part << "\n" << write;
    EXPECT_EQ(Session().PendingKinds(),
              (std::vector<K>{K::TrtGetVideoEncoderConfigurationOptions, K::TrtGetStreamUri}))
        << c.name << ": the re-read, then the stream URI";
    // Drops the two follow-ups. Left in place, they would receive the options and the
    // configuration meant for the next case.
    Session().ClearQueue();
  }
}

// With these two device names the 4096 of the camera is not carried over as it is elsewhere: JPEG
// writes a limit of 0 and H.264 writes 2000.
TEST_F(EncoderWritesTest, Media1WriteForTheOneCameraThatWantsItsOwnBitrate) {
  device.oem = "Larkspur Imaging";
  device.model = "IP RapidSphere";
  EXPECT_TRUE(Holds(Media1Write({0, 8.0f, 10}, Media1Configuration(RateControl("30", 1, 4096))),
                    "<tt:BitrateLimit>0</tt:BitrateLimit>"));
  Session().ClearQueue();
  EXPECT_TRUE(Holds(Media1Write({5, 8.0f, 10}, Media1Configuration(RateControl("30", 1, 4096))),
                    "<tt:BitrateLimit>2000</tt:BitrateLimit>"));
}

// The set request is still queued, as Media1Write checks, and fails when its turn comes. Nothing
// is sent for it, so the body returned is that of the read before it.
TEST_F(EncoderWritesTest, Media1WriteWithoutAWishedQualitySendsNothing) {
  const std::string write = Media1Write({}, Media1Configuration(RateControl("30", 1, 4096)), false);
  EXPECT_FALSE(Holds(write, "SetVideoEncoderConfiguration")) << write;
  EXPECT_TRUE(Logged("192.0.2.10: ERROR Preparing request trtSetVideoEncoderConfiguration (No value)"));
}

// The range 5..5 offers no place for the wished 10, so the 50 of the configuration goes out again.
// The chain is written out here because Media1Write answers with the fixed range 0..100.
TEST_F(EncoderWritesTest, Media1QualityWithoutARangeGoesBackAsTheCameraSentIt) {
  device.useMedia1 = true;
  QueueChange(K::TrtGetVideoEncoderConfigurationOptions, {5, 10.0f, 10});
  Session().Answer(Media1Options("5", "5"));
  Session().Answer(Media1Configuration(RateControl("30", 1, 4096)));
  Session().Answer(Envelope("<trt:SetVideoEncoderConfigurationResponse/>"));
  EXPECT_TRUE(Holds(Session().sent.back().body, "<tt:Quality>50</tt:Quality>")) << Session().sent.back().body;
}

// A float rounds 2147483647 up to 2147483648, which no longer fits an int, so the limit has to be
// clamped before it is converted back.
TEST_F(EncoderWritesTest, Media1FrameRateLimitBeyondWhatAFloatHoldsExactlyIsClampedToThirty) {
  device.useMedia1 = true;
  context.videoEncoderToken = "VE0";
  context.QueueSoapCall(context.MakeRequest(K::TrtGetVideoEncoderConfiguration));
  Session().Answer(Media1Configuration(RateControl(std::to_string(INT_MAX), 1, 4096)));
  EXPECT_EQ(context.Encoder().frameRate, 30);
}

// The bitrate limit falls back in steps: the camera's configuration would come first, then the
// limit adopted last, then 2000. The answer without configurations takes the first step away, and
// the adoption in the middle of the test supplies the second.
TEST_F(EncoderWritesTest, Media2WriteCarriesARealBitrateLimit) {
  // Nothing adopted and no configuration of the camera's: the default, never the -1 of "none".
  std::string write = Media2Write({}, Media2Options("0", "100"), kNoMedia2Configurations);
  EXPECT_TRUE(Holds(write, "<tt:BitrateLimit>2000</tt:BitrateLimit>")) << write;
  EXPECT_TRUE(Holds(write, "<tt:FrameRateLimit>10</tt:FrameRateLimit>")) << write;
  EXPECT_TRUE(Holds(write, "token=\"VE0\"")) << write;
  Session().ClearQueue();

  Media2Adopt(Media2Options("0", "100"), Media2Configurations("50", 3000));
  // An assertion that ends the test, because the write below proves nothing unless 3000 was really
  // adopted.
  ASSERT_EQ(context.Encoder().bitrateLimit, 3000);
  Session().ClearQueue();
  write = Media2Write({}, Media2Options("0", "100"), kNoMedia2Configurations);
  EXPECT_TRUE(Holds(write, "<tt:BitrateLimit>3000</tt:BitrateLimit>")) << "the last adopted\n" << write;
}

TEST_F(EncoderWritesTest, Media2QualityRangesThatAnIntCannotPlaceOnTheScale) {
  // A range that truncates to no width keeps the quality adopted before and writes the camera's own back.
  Media2Adopt(Media2Options("0.25", "0.75"), Media2Configurations("0.5", 3000));
  // Cut to whole numbers, 0.25..0.75 becomes 0..0, and 0.5 cannot be placed on it. The 8 is what
  // the settings held before anything was adopted.
  EXPECT_FLOAT_EQ(context.Encoder().quality, 8.0f);
  Session().ClearQueue();
  // The wished quality of 10 has no place in that range either, so the camera's 0.5 is returned
  // with its fraction.
  const std::string write = Media2Write({}, Media2Options("0.25", "0.75"), Media2Configurations("0.5", 3000));
  EXPECT_TRUE(Holds(write, "<tt:Quality>0.5</tt:Quality>")) << write;
  Session().ClearQueue();

  // A maximum beyond an int is held to the largest int, not converted as it stands.
  Media2Adopt(Media2Options("0", "1e30"), Media2Configurations("0", 3000));
  EXPECT_EQ(context.Encoder().qualityMax, INT_MAX);
  EXPECT_EQ(context.Encoder().qualityMin, 0);
  // The lowest camera value maps to the lowest host value, even on a range this wide.
  EXPECT_FLOAT_EQ(context.Encoder().quality, 1.0f);
}

TEST_F(EncoderWritesTest, AddConfigurationNamesTheTypeAndLearnsOnlyAMetadataConfiguration) {
  // AudioSource has to come first: both cases run on one context, and it expects the flag to be
  // off that the Metadata case turns on.
  const struct {
    tr2__ConfigurationEnumeration type;
    const char* typeName;
    bool metadata;
  } cases[] = {{tr2__ConfigurationEnumeration::AudioSource, "AudioSource", false},
               {tr2__ConfigurationEnumeration::Metadata, "Metadata", true}};
  for (const auto& c : cases) {
    auto add = context.MakeRequest(K::Tr2AddConfiguration);
    add->Set("ConfigurationType", c.type);
    add->Set("ConfigurationToken", std::string("C1"));
    context.QueueSoapCall(add);
    const ResCode rc = Session().Answer(Envelope("<tr2:AddConfigurationResponse/>"));
    EXPECT_EQ(rc.status, ResCode::kSuccess) << c.typeName;
    EXPECT_TRUE(rc.changed) << c.typeName;
    EXPECT_EQ(context.MetadataConfigured(), c.metadata) << c.typeName;
    const std::string& body = Session().sent.back().body;
    EXPECT_EQ(Session().sent.back().url, device.media2);
    EXPECT_TRUE(Holds(body, "<tr2:ProfileToken>P0</tr2:ProfileToken>")) << body;
    EXPECT_TRUE(Holds(body, std::string("<tr2:Type>") + c.typeName + "</tr2:Type>")) << body;
    EXPECT_TRUE(Holds(body, "<tr2:Token>C1</tr2:Token>")) << body;
  }

  // The request fails while it is prepared, so the last body sent is still that of the add before
  // it, which names C1.
  auto untyped = context.MakeRequest(K::Tr2AddConfiguration);
  untyped->Set("ConfigurationToken", std::string("C2"));
  context.QueueSoapCall(untyped);
  Session().Answer(Envelope("<tr2:AddConfigurationResponse/>"));
  EXPECT_FALSE(Holds(Session().sent.back().body, "C2")) << "nothing of the untyped add went out";
  EXPECT_TRUE(Logged("192.0.2.10: ERROR Preparing request tr2AddConfiguration (No value)"));
}

}  // namespace
