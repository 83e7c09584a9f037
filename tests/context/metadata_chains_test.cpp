// The metadata configuration chains over a scripted session: which configuration is written and added,
// the empty Events element both services send, and the fall-back to the pull point.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"

namespace {

using K = SoapCallKind;
using tessera::context::PrimaryContext;
using tessera::testing::Envelope;
using tessera::testing::Fault;
using tessera::testing::ScriptedSession;

std::string Configuration(const std::string& element, const std::string& token, bool events) {
  return "<" + element + " token=\"" + token + "\"><tt:Name>" + token + "</tt:Name><tt:UseCount>1</tt:UseCount>" +
         (events ? "<tt:Events><tt:Filter/></tt:Events>" : "") +
         "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
         "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
         "<tt:SessionTimeout>PT60S</tt:SessionTimeout></" +
         element + ">";
}

std::string Media2List(const std::string& rows) {
  return Envelope("<tr2:GetMetadataConfigurationsResponse>" + rows + "</tr2:GetMetadataConfigurationsResponse>");
}

std::string Media1List(const std::string& rows) {
  return Envelope("<trt:GetCompatibleMetadataConfigurationsResponse>" + rows +
                  "</trt:GetCompatibleMetadataConfigurationsResponse>");
}

const std::string kMedia2Profile = Envelope(
    "<tr2:GetProfilesResponse><tr2:Profiles token=\"P0\"><tr2:Name>Main</tr2:Name><tr2:Configurations>"
    "</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>");

class MetadataChainsTest : public ::testing::Test {
 protected:
  MetadataChainsTest() {
    device.streamingMetadata = true;
    primary.profileToken = "P0";
    primary.videoEncoderToken = "VE0";
  }
  ScriptedSession& Session() { return *device.LastSession(); }
  // The profile answered: what the set-up queues after it.
  std::vector<K> AfterProfile(const std::string& profile) {
    primary.StartProfileRequests();
    Session().Answer(profile);
    return Session().PendingKinds();
  }
  // The Events element of the configuration a write sent, as text; "(none)" without one.
  std::string SentEvents() const {
    const std::string& body = device.LastSession()->sent.back().body;
    const auto at = body.find("Events");
    if (at == std::string::npos) return "(none)";
    const auto open = body.rfind('<', at);
    return body.substr(open, body.find('>', at) - open + 1);
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  PrimaryContext primary{device, input, {}};
};

TEST_F(MetadataChainsTest, Media2WithoutEventsWritesAnEmptyEventsElementThenAddsTheFirstConfiguration) {
  EXPECT_EQ(
      AfterProfile(kMedia2Profile),
      (std::vector<K>{K::Tr2GetMetadataConfigurations, K::Tr2GetVideoEncoderConfigurationOptions, K::Tr2GetStreamUri}));
  Session().Answer(
      Media2List(Configuration("tr2:Configurations", "M0", false) + Configuration("tr2:Configurations", "M1", true)));
  EXPECT_EQ(Session().PendingKinds().front(), K::Tr2SetMetadataConfiguration);
  EXPECT_FALSE(primary.HasMotionSource()) << "event type not set: a held copy does not count";
  Session().Answer(Envelope("<tr2:SetMetadataConfigurationResponse/>"));
  EXPECT_NE(Session().sent.back().body.find("token=\"M0\""), std::string::npos);
  EXPECT_NE(SentEvents().find("Events"), std::string::npos) << "an empty Events element is sent";
  EXPECT_EQ(SentEvents().find("Filter"), std::string::npos);
  ASSERT_EQ(Session().PendingKinds().front(), K::Tr2AddConfiguration);
  const ResCode added = Session().Answer(Envelope("<tr2:AddConfigurationResponse/>"));
  EXPECT_TRUE(added.changed);
  const std::string& body = Session().sent.back().body;
  EXPECT_NE(body.find("<tr2:Type>Metadata</tr2:Type>"), std::string::npos) << body;
  EXPECT_NE(body.find("<tr2:Token>M0</tr2:Token>"), std::string::npos) << "only the first is used";
  EXPECT_TRUE(primary.MetadataConfigured());
  EXPECT_TRUE(primary.HasMotionSource());
  EXPECT_EQ(Session().PendingKinds().front(), K::Tr2GetVideoEncoderConfigurationOptions);
}

TEST_F(MetadataChainsTest, Media2EmptyListOrFaultFallsBackToThePullPoint) {
  AfterProfile(kMedia2Profile);
  EXPECT_EQ(Session().Answer(Media2List("")).status, ResCode::kSuccess);
  EXPECT_FALSE(device.streamingMetadata);
  EXPECT_TRUE(
      host.Logged("192.0.2.10: Context Acme Cam. No Metadata Configurations, falling back to PullPoint "
                  "tr2GetMetadataConfigurations"));
  EXPECT_EQ(Session().PendingKinds().front(), K::Tr2GetVideoEncoderConfigurationOptions);

  device.streamingMetadata = true;
  primary.QueueSoapCallFront(primary.MakeRequest(K::Tr2GetMetadataConfigurations));
  Session().Answer(Fault("ActionNotSupported"), 400);
  EXPECT_FALSE(device.streamingMetadata);
  EXPECT_FALSE(primary.MetadataConfigured());
}

TEST_F(MetadataChainsTest, ProfileConfigurationWithEventsOrAnalyticsIsKeptWithoutRequests) {
  for (const char* inner : {"<tt:Events/>", "<tt:Analytics>true</tt:Analytics>"}) {
    primary.Close(false);
    const std::string profile = Envelope(
        "<tr2:GetProfilesResponse><tr2:Profiles token=\"P0\"><tr2:Name>Main</tr2:Name><tr2:Configurations>"
        "<tr2:Metadata token=\"M9\"><tt:Name>M9</tt:Name><tt:UseCount>1</tt:UseCount>" +
        std::string(inner) +
        "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL>"
        "<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout></tr2:Metadata>"
        "</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>");
    EXPECT_EQ(AfterProfile(profile), (std::vector<K>{K::Tr2GetVideoEncoderConfigurationOptions, K::Tr2GetStreamUri}))
        << inner;
  }
  tessera::settings::ParamOverrides overrides;
  overrides.events = tessera::settings::EventType::kMetadata;
  device.config.SetParamOverrides(overrides);
  EXPECT_TRUE(primary.HasMotionSource()) << "a held copy counts for a metadata camera";

  device.streamingMetadata = false;
  primary.Close(false);
  EXPECT_EQ(AfterProfile(kMedia2Profile),
            (std::vector<K>{K::Tr2GetVideoEncoderConfigurationOptions, K::Tr2GetStreamUri}))
      << "a pull-point camera asks for none";
}

TEST_F(MetadataChainsTest, Media1WithoutEventsWritesEventsPersistentlyThenAdds) {
  device.useMedia1 = true;
  primary.QueueSoapCall(primary.MakeRequest(K::TrtGetCompatibleMetadataConfigurations));
  Session().Answer(Media1List(Configuration("trt:Configurations", "M0", false)));
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TrtSetMetadataConfiguration});
  Session().Answer(Envelope("<trt:SetMetadataConfigurationResponse/>"));
  const std::string& set = Session().sent.back().body;
  EXPECT_NE(set.find("<trt:ForcePersistence>true</trt:ForcePersistence>"), std::string::npos);
  EXPECT_NE(SentEvents().find("Events"), std::string::npos)
      << "without it the added configuration would carry no events";
  EXPECT_TRUE(host.Logged("192.0.2.10 set metadata configuration succeeded"));
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TrtAddMetadataConfiguration});
  EXPECT_TRUE(Session().Answer(Envelope("<trt:AddMetadataConfigurationResponse/>")).changed);
  EXPECT_NE(Session().sent.back().body.find("<trt:ConfigurationToken>M0</trt:ConfigurationToken>"), std::string::npos);
  EXPECT_TRUE(host.Logged("192.0.2.10 add metadata configuration succeeded"));
  EXPECT_TRUE(primary.MetadataConfigured());

  // With events the configuration is added at once; a fault that is no authentication matter lets the
  // set-up go on, an empty list ends the chain.
  primary.Close(false);
  primary.QueueSoapCall(primary.MakeRequest(K::TrtGetCompatibleMetadataConfigurations));
  Session().Answer(Media1List(Configuration("trt:Configurations", "M1", true)));
  EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::TrtAddMetadataConfiguration});
  EXPECT_EQ(Session().Answer(Fault("ActionNotSupported"), 400).status, ResCode::kSuccess);
  EXPECT_FALSE(primary.MetadataConfigured());
  primary.QueueSoapCall(primary.MakeRequest(K::TrtGetCompatibleMetadataConfigurations));
  EXPECT_EQ(Session().Answer(Media1List("")).status, ResCode::kFailure);
  EXPECT_TRUE(Session().PendingKinds().empty());
  EXPECT_TRUE(device.streamingMetadata) << "the Media1 chain never clears the flag";
}

TEST_F(MetadataChainsTest, RefusedWritesAddNothingAndOnlyMedia2KeepsItsCopy) {
  tessera::settings::ParamOverrides overrides;
  overrides.events = tessera::settings::EventType::kMetadata;
  device.config.SetParamOverrides(overrides);
  const struct {
    bool media1;
    bool copyKept;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    device.useMedia1 = c.media1;
    primary.Close(false);
    if (c.media1) {
      primary.QueueSoapCall(primary.MakeRequest(K::TrtGetCompatibleMetadataConfigurations));
      Session().Answer(Media1List(Configuration("trt:Configurations", "M0", false)));
    } else {
      primary.QueueSoapCall(primary.MakeRequest(K::Tr2GetMetadataConfigurations));
      Session().Answer(Media2List(Configuration("tr2:Configurations", "M0", false)));
    }
    ASSERT_EQ(Session().PendingKinds().size(), 1u) << "media1 " << c.media1;
    Session().Answer(Fault("OperationProhibited"), 400);
    EXPECT_TRUE(Session().PendingKinds().empty()) << "media1 " << c.media1 << ": nothing is added";
    EXPECT_FALSE(primary.MetadataConfigured());
    EXPECT_EQ(primary.HasMotionSource(), c.copyKept) << "media1 " << c.media1;
  }
}

}  // namespace
