/*
 * Checks which source wins when a camera setting is asked for: the parameter override, the entry
 * of the JSON file, the camera record, the file's globals or a built-in default. The ranking
 * differs between getters, and the case tables spell it out. The fixture's LoadEntry fills the
 * JSON part and ChangeCamera the camera record, both on one shared config_; the table tests build
 * a new CameraConfig for each row so that nothing carries over. The last two tests cover the names
 * of the sources and the reading of overrides from an option string.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config_fixture.h"
#include "settings/camera_config.h"

namespace tessera::settings {
namespace {

using testing::Catalogue;
using testing::LogRecorder;
using testing::MakerItem;

class CameraConfigGetters : public ::testing::Test {
 protected:
  // Loads a file whose one item applies to the camera, with those globals (none when empty) and options.
  void LoadEntry(std::string_view globals, std::string_view options, std::string_view members = {}) {
    // A fatal assertion here leaves just this helper, not the calling test, which runs on after
    // it.
    ASSERT_TRUE(config_.LoadConfigText("Maker", "M1", Catalogue(globals, MakerItem(options, members))));
    // A load also succeeds when no item matches the camera, so the entry has to be checked on its
    // own.
    ASSERT_TRUE(config_.GetJsonCameraOptions());
  }
  void ChangeCamera(const std::function<void(CameraOptions&)>& change) {
    // Works on a copy and writes the whole record back, so fields the callback leaves alone keep
    // their values from earlier calls.
    CameraOptions record = config_.GetCameraOptions();
    change(record);
    config_.SetCameraOptions(record);
  }

  // Declared before config_, whose initialiser takes the recorder's function; members are built in
  // this order and destroyed in reverse.
  LogRecorder log_;
  CameraConfig config_{log_.Function()};
};

TEST_F(CameraConfigGetters, MotionEventTypeComesFromTheOverrideOrTheCamera) {
  EXPECT_EQ(config_.GetMotionEventType().source, ConfigSource::kCamera);
  EXPECT_EQ(config_.GetMotionEventType().value, EventType::kUnset);

  config_.SetMotionEventType(EventType::kPull);
  EXPECT_EQ(config_.GetMotionEventType().source, ConfigSource::kCamera);
  EXPECT_EQ(config_.GetMotionEventType().value, EventType::kPull);

  // The entry's type reaches the getter only through the merge.
  LoadEntry("", R"({"event-type-for-motion-detection": "both", "event-type-for-input-trigger": "metadata"})");
  EXPECT_EQ(config_.GetMotionEventType().value, EventType::kPull);
  EXPECT_EQ(config_.GetInputEventType(), EventType::kUnset);
  // The input type needs this explicit step; after the load alone it was still kUnset.
  config_.ApplyJsonInputEventType();
  EXPECT_EQ(config_.GetInputEventType(), EventType::kMetadata);

  config_.SetParamOverrides({EventType::kMetadata, "", MotionEngine::kNone});
  EXPECT_EQ(config_.GetMotionEventType().source, ConfigSource::kParamOverride);
  EXPECT_EQ(config_.GetMotionEventType().value, EventType::kMetadata);
  EXPECT_EQ(config_.GetInputEventType(), EventType::kMetadata);
}

// The entry's timeout counts once the file has a globals object, even an empty one: 15 is used
// beside {} but gives way to 20 without globals. An entry lacking the key takes the globals' 25.
// Values of 45, 5 and 9.9 come out as 20, so an unacceptable number is replaced and not moved to
// the nearest limit.
TEST_F(CameraConfigGetters, PullPointRetryTimeoutNeedsGlobalsAndStaysWithinItsLimits) {
  const struct {
    const char* globals;
    const char* options;
    uint32_t timeout;
  } cases[] = {
      {R"({})", R"({"pullpointerror-retry-timeout": 45})", 20},
      {R"({})", R"({"pullpointerror-retry-timeout": 15})", 15},
      {"", R"({"pullpointerror-retry-timeout": 15})", 20},  // the Camera record's, until the merge
      {R"({"pullpointerror-retry-timeout": 25})", R"({})", 25},
      {R"({"pullpointerror-retry-timeout": 5})", R"({})", 20},
      {R"({"pullpointerror-retry-timeout": 10})", R"({"pullpointerror-retry-timeout": 30})", 30},
      {R"({})", R"({"pullpointerror-retry-timeout": 9.9})", 20},
  };
  for (const auto& c : cases) {
    // A new object for each row, because globals outlive a later load that has none and would leak
    // into the third row.
    CameraConfig config(nullptr);
    ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue(c.globals, MakerItem(c.options))));
    EXPECT_EQ(config.GetPullPointRetryTimeout(), c.timeout) << c.globals << " " << c.options;
  }
}

TEST_F(CameraConfigGetters, EntryValuesAtTheirDefaultDeferToTheCamera) {
  ChangeCamera([](CameraOptions& o) {
    o.pullPointMessageLimit = 150;
    o.tunnelAlive = TunnelKeepAlive::kOptions;
    o.createPullPointWsaHeader = false;
    o.profileIndex = 4;
    o.topicMode = TopicMode::kCustom;
  });
  // These texts equal the entry's defaults, and the getters treat them like absent keys: the
  // entry's 132 loses to the camera's 150. A file therefore cannot force a default on a camera
  // whose record says otherwise.
  LoadEntry("", R"({"pullpoint-message-limit": 132, "tunnel-alive": "Auto", "createpullpoint-wsa-header": "true",
      "profile-index": "0", "topic-mode": "unknown"})");
  EXPECT_EQ(config_.GetPullPointMessageLimit(), 150u);
  EXPECT_EQ(config_.GetTunnelAlive(), TunnelKeepAlive::kOptions);
  EXPECT_FALSE(config_.GetCreatePullPointWsaHeader());
  EXPECT_EQ(config_.GetProfileIndex(), 4);
  EXPECT_EQ(config_.GetTopicMode(), TopicMode::kCustom);

  LoadEntry("", R"({"pullpoint-message-limit": 200, "tunnel-alive": "Keepalive", "profile-index": "2",
      "topic-mode": "disabled"})");
  EXPECT_EQ(config_.GetPullPointMessageLimit(), 200u);
  // "Keepalive" is read as kUnknown, which still differs from the default and so displaces the
  // camera's kOptions.
  EXPECT_EQ(config_.GetTunnelAlive(), TunnelKeepAlive::kUnknown);
  EXPECT_EQ(config_.GetProfileIndex(), 2);
  EXPECT_EQ(config_.GetTopicMode(), TopicMode::kDisabled);

  // This flag defaults to true, so either source can switch it off: above, the camera's false beat
  // the entry's "true"; here the entry's "false" beats the camera's true.
  ChangeCamera([](CameraOptions& o) { o.createPullPointWsaHeader = true; });
  LoadEntry("", R"({"createpullpoint-wsa-header": "false"})");
  EXPECT_FALSE(config_.GetCreatePullPointWsaHeader());
}

TEST_F(CameraConfigGetters, FlagsAreSetByTheEntryOrTheCamera) {
  using Getter = bool (CameraConfig::*)() const;
  const struct {
    const char* key;
    bool CameraOptions::*field;
    Getter getter;
  } flags[] = {
      {"backfill-supported", &CameraOptions::backfillSupported, &CameraConfig::GetBackfillSupported},
      {"pullpoint-xml-canonical", &CameraOptions::pullPointXmlCanonical, &CameraConfig::GetPullPointXmlCanonical},
      {"pullpoint-unsubscribe-required", &CameraOptions::pullPointUnsubscribeRequired,
       &CameraConfig::PullPointUnsubscribeRequired},
      {"assume-analytics-are-configured", &CameraOptions::assumeAnalyticsConfigured,
       &CameraConfig::AssumeAnalyticsConfigured},
      {"BackChannelAudio_TCP", &CameraOptions::backChannelAudioTcp, &CameraConfig::BackChannelAudioTcp},
      {"prefer_media1", &CameraOptions::preferMedia1, &CameraConfig::PreferMedia1},
      {"prefer_get_capabilities", &CameraOptions::preferGetCapabilities, &CameraConfig::PreferGetCapabilities},
  };
  for (const auto& flag : flags) {
    CameraConfig config(nullptr);
    EXPECT_FALSE((config.*flag.getter)()) << flag.key;
    const std::string options = std::string(R"({")") + flag.key + R"(": "true"})";
    ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue("", MakerItem(options))));
    EXPECT_TRUE((config.*flag.getter)()) << flag.key;

    // Loading an entry without the key has to drop the earlier true, otherwise the camera step
    // below would pass without testing the record.
    ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue("", MakerItem(R"({})"))));
    EXPECT_FALSE((config.*flag.getter)()) << flag.key;
    CameraOptions record = config.GetCameraOptions();
    record.*flag.field = true;
    config.SetCameraOptions(record);
    EXPECT_TRUE((config.*flag.getter)()) << flag.key;
  }
}

TEST_F(CameraConfigGetters, TransportComesFromTheFirstSourceThatKnowsIt) {
  // The ranking is override, entry, camera, globals, then the built-in http. An entry without a
  // transport still counts as knowing one, since its own default is http, and so beats the
  // camera's rtsp; the text "unknown" makes the entry or the camera step aside for the next
  // source.
  const struct {
    const char* globals;
    const char* options;  // no entry when null
    const char* cameraTransport;
    const char* override;
    ConfigSource source;
    const char* transport;
  } cases[] = {
      {"", R"({})", "rtsp", "udp", ConfigSource::kParamOverride, "udp"},
      {"", R"({})", "rtsp", "", ConfigSource::kJsonCamera, "http"},
      {"", R"({"transport": "unknown"})", "rtsp", "", ConfigSource::kCamera, "rtsp"},
      {"", nullptr, "http", "", ConfigSource::kCamera, "http"},
      {R"({"transport": "udp"})", R"({"transport": "unknown"})", "unknown", "", ConfigSource::kJsonDefault, "udp"},
      {"", nullptr, "unknown", "", ConfigSource::kDefault, "http"},
  };
  for (const auto& c : cases) {
    CameraConfig config(nullptr);
    // A null row skips the load, leaving neither entry nor globals, which differs from loading an
    // entry with empty options.
    if (c.options != nullptr) {
      ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue(c.globals, MakerItem(c.options))));
    }
    config.SetCameraTransport(c.cameraTransport);
    config.SetParamOverrides({EventType::kUnset, c.override, MotionEngine::kNone});
    const auto [source, transport] = config.GetTransport();
    EXPECT_EQ(source, c.source) << c.options << " " << c.cameraTransport;
    EXPECT_EQ(transport, c.transport) << c.options << " " << c.cameraTransport;
  }
}

TEST_F(CameraConfigGetters, AnalyticsConfigMethodFollowsTheEntryThenTheServices) {
  // The entry's motion_mask_set comes first, then the services, then the globals. With globals of
  // CreateRulesOnly and kMediaKindMedia the services' kSetVideoAnalyticsConfig wins; with no
  // capabilities the globals' method is used. An entry text such as "anything" yields kOwnChoice
  // and still keeps the services from deciding.
  const struct {
    const char* globals;
    const char* options;
    AnalyticsCapabilities capabilities;
    AnalyticsConfigMethod method;
  } cases[] = {
      {"", R"({})", {kMediaKindMedia}, AnalyticsConfigMethod::kSetVideoAnalyticsConfig},
      {"", R"({})", {kMediaKindMedia | kMediaKindMedia2, true}, AnalyticsConfigMethod::kDeleteCreateRules},
      {"", R"({})", {kMediaKindMedia2, true, false, true}, AnalyticsConfigMethod::kOwnChoice},
      {"", R"({})", {kMediaKindMedia2, true, false, false, true}, AnalyticsConfigMethod::kOwnChoice},
      {"", R"({})", {kMediaKindMedia2, false}, AnalyticsConfigMethod::kOwnChoice},
      {"", R"({})", {}, AnalyticsConfigMethod::kOwnChoice},
      // The entry's options leave the method unset even where the globals set it.
      {R"({"motion_mask_set": "CreateRulesOnly"})", R"({})", {}, AnalyticsConfigMethod::kCreateRulesOnly},
      {R"({"motion_mask_set": "CreateRulesOnly"})", R"({})", {kMediaKindMedia},
       AnalyticsConfigMethod::kSetVideoAnalyticsConfig},
      {"", R"({"motion_mask_set": "DeleteCreateRules"})", {kMediaKindMedia},
       AnalyticsConfigMethod::kDeleteCreateRules},
      {"", R"({"motion_mask_set": "anything"})", {kMediaKindMedia}, AnalyticsConfigMethod::kOwnChoice},
  };
  for (const auto& c : cases) {
    CameraConfig config(nullptr);
    ASSERT_TRUE(config.LoadConfigText("Maker", "M1", Catalogue(c.globals, MakerItem(c.options))));
    config.SetAnalyticsCapabilities(c.capabilities);
    EXPECT_EQ(config.GetAnalyticsConfigMethod(), c.method) << c.globals << " " << c.options;
  }
}

TEST_F(CameraConfigGetters, TheEntrysMotionConfigurationDecidesBothNames) {
  EXPECT_FALSE(config_.GetMotionRuleName());
  config_.SetCameraMotionRuleName("CameraRule");
  EXPECT_EQ(config_.GetMotionRuleName(), "CameraRule");
  EXPECT_FALSE(config_.GetMotionModuleName());

  // One motion configuration in the entry answers for both names: it has no rule, so the camera's
  // CameraRule is hidden and not used as a fallback.
  LoadEntry("", "", R"("motion": {"configuration": {"analytics": {"name": "JsonModule"}}})");
  EXPECT_FALSE(config_.GetMotionRuleName());
  EXPECT_EQ(config_.GetMotionModuleName(), "JsonModule");
}

TEST_F(CameraConfigGetters, MotionOnTimeoutAndIgnoredElementsMayBeAbsent) {
  EXPECT_FALSE(config_.GetMotionOnTimeout());
  // The two getters show absence differently: GetMotionOnTimeout returns an empty result,
  // MotionOnTimeout a plain 0.
  EXPECT_EQ(config_.MotionOnTimeout(), 0u);
  std::vector<std::string> ignored{"kept"};
  EXPECT_FALSE(config_.GetIgnoredMetadataElements(ignored));
  // On false the caller's list is untouched; on true it is replaced, not extended, as "kept" is
  // gone after the next call.
  EXPECT_EQ(ignored, std::vector<std::string>{"kept"});

  ChangeCamera([](CameraOptions& o) {
    o.motionOnTimeout = 5;
    o.ignoredMetadataElements = {"tt:Camera"};
  });
  EXPECT_EQ(config_.GetMotionOnTimeout(), 5u);
  EXPECT_TRUE(config_.GetIgnoredMetadataElements(ignored));
  EXPECT_EQ(ignored, std::vector<std::string>{"tt:Camera"});

  LoadEntry("", R"({"motion-on-timeout": 7, "ignore-metadata-xml-elements": ["tt:Json"]})");
  EXPECT_EQ(config_.GetMotionOnTimeout(), 7u);
  EXPECT_EQ(config_.MotionOnTimeout(), 7u);
  EXPECT_TRUE(config_.GetIgnoredMetadataElements(ignored));
  EXPECT_EQ(ignored, std::vector<std::string>{"tt:Json"});
}

TEST_F(CameraConfigGetters, MotionEngineRanksTheOverrideFirst) {
  EXPECT_EQ(config_.GetMotionEngine(), MotionEngine::kNone);
  config_.SetMotionTopics({{"VideoSource/MotionAlarm/"}});
  // The engine follows from the topics once they are merged: VideoSource/MotionAlarm/ leads to
  // kAlarm. The override set afterwards needs no further merge.
  config_.MergeCameraConfig();
  EXPECT_EQ(config_.GetMotionEngine(), MotionEngine::kAlarm);
  config_.SetParamOverrides({EventType::kUnset, "", MotionEngine::kRegion});
  EXPECT_EQ(config_.GetMotionEngine(), MotionEngine::kRegion);
}

TEST(ConfigSource, HasANameForEachSource) {
  const struct {
    // A plain number, so that 7, which has no name, can be cast as well. The numbers give no
    // ranking: ParamOverride is 3, yet GetTransport puts it first.
    uint32_t value;
    const char* name;
  } cases[] = {{0, "JsonDefault"}, {1, "JsonCamera"}, {2, "Camera"}, {3, "ParamOverride"},
               {4, "Default"},     {7, "unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(ConfigSourceName(static_cast<ConfigSource>(c.value)), c.name);
}

TEST(ParamOverrides, ReadsTheThreeOverridingOptions) {
  // The profile option is known to the schema but overrides nothing. Values outside the lists,
  // such as events=push or transport=tcp, leave the overrides empty. Upper and lower case are
  // treated alike: Transport=UDP gives udp, events=Stream gives kMetadata.
  const char* schema[] = {"transport:http,udp,rtsp", "events:pull,stream", "motion:alarm,cell,region", "profile:*"};
  const struct {
    const char* options;
    ParamOverrides overrides;
  } cases[] = {
      {"", {}},
      {"profile=2", {}},
      {"events=pull", {EventType::kPull, "", MotionEngine::kNone}},
      {"events=Stream", {EventType::kMetadata, "", MotionEngine::kNone}},
      {"events=push", {}},
      {"Transport=UDP", {EventType::kUnset, "udp", MotionEngine::kNone}},
      {"transport=tcp", {}},
      {"motion=alarm", {EventType::kUnset, "", MotionEngine::kAlarm}},
      {"motion=cell&transport=rtsp", {EventType::kUnset, "rtsp", MotionEngine::kCell}},
      {"motion=region", {EventType::kUnset, "", MotionEngine::kRegion}},
      {"motion=event", {}},
  };
  for (const auto& c : cases) {
    util::ParamMap options(schema, std::size(schema));
    options.Parse(c.options);
    EXPECT_TRUE(ReadParamOverrides(options) == c.overrides) << c.options;
  }
}

}  // namespace
}  // namespace tessera::settings
