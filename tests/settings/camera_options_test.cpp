#include "settings/camera_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "settings/strict_json.h"

namespace tessera::settings {
namespace {

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

Json Parse(const std::string& text) {
  std::string error;
  auto document = ParseStrictJson(text, error);
  EXPECT_TRUE(document) << text << ": " << error;
  return document ? std::move(*document) : Json();
}

// Each row applies one options object to a default record; the expected record is the default with the
// row's change, so a row also fails when the parser touches any other field.
TEST(ParseCameraOptions, StoresEachKeyAsItsTableSays) {
  using Change = std::function<void(CameraOptions&)>;
  const Change none = [](CameraOptions&) {};
  const struct {
    const char* options;
    Change expect;
  } cases[] = {
      // Flags are strings: "true" in any case sets, any other text clears, JSON booleans are no strings.
      {R"({"createpullpoint-wsa-header": "false"})", [](auto& o) { o.createPullPointWsaHeader = false; }},
      {R"({"createpullpoint-wsa-header": "yes"})", [](auto& o) { o.createPullPointWsaHeader = false; }},
      {R"({"createpullpoint-wsa-header": false})", none},
      {R"({"backfill-supported": "TRUE"})", [](auto& o) { o.backfillSupported = true; }},
      {R"({"backfill-supported": true})", none},
      {R"({"pullpoint-xml-canonical": "True"})", [](auto& o) { o.pullPointXmlCanonical = true; }},
      {R"({"BackChannelAudio_TCP": "true"})", [](auto& o) { o.backChannelAudioTcp = true; }},
      {R"({"backchannelaudio_tcp": "true"})", none},  // keys are exact
      {R"({"prefer_media1": "true"})", [](auto& o) { o.preferMedia1 = true; }},
      {R"({"prefer_get_capabilities": "tRuE"})", [](auto& o) { o.preferGetCapabilities = true; }},
      {R"({"pullpoint-unsubscribe-required": "true"})", [](auto& o) { o.pullPointUnsubscribeRequired = true; }},
      {R"({"assume-analytics-are-configured": "true"})", [](auto& o) { o.assumeAnalyticsConfigured = true; }},
      {R"({"loose-match-analytics-topics": "true"})", [](auto& o) { o.looseMatchAnalyticsTopics = true; }},
      {R"({"incoming-event-topics-are-not-exact-match": "true"})", [](auto& o) { o.incomingTopicsNotExact = true; }},
      // Numbers above 0, truncated toward zero and held to 32 bits.
      {R"({"pullpoint-message-limit": 0})", none},
      {R"({"pullpoint-message-limit": -5})", none},
      {R"({"pullpoint-message-limit": -0.5})", none},
      {R"({"pullpoint-message-limit": "50"})", none},
      {R"({"pullpoint-message-limit": 50.9})", [](auto& o) { o.pullPointMessageLimit = 50; }},
      {R"({"pullpoint-message-limit": 4294967295})", [](auto& o) { o.pullPointMessageLimit = kU32Max; }},
      {R"({"pullpoint-message-limit": 4294967296})", [](auto& o) { o.pullPointMessageLimit = kU32Max; }},
      {R"({"pullpoint-message-limit": 18446744073709551615})", [](auto& o) { o.pullPointMessageLimit = kU32Max; }},
      {R"({"pullpoint-message-limit": 1e20})", [](auto& o) { o.pullPointMessageLimit = kU32Max; }},
      {R"({"pullpoint-message-limit": 4294967295.5})", [](auto& o) { o.pullPointMessageLimit = kU32Max; }},
      {R"({"pullpointerror-retry-timeout": 15})", [](auto& o) { o.pullPointRetryTimeout = 15; }},
      {R"({"motion-on-timeout": 30.99})", [](auto& o) { o.motionOnTimeout = 30; }},
      // Value tables.
      {R"({"event-type-for-motion-detection": "METADATA"})", [](auto& o) { o.motionEventType = EventType::kMetadata; }},
      {R"({"event-type-for-motion-detection": "push"})", none},
      {R"({"event-type-for-input-trigger": "Both"})", [](auto& o) { o.inputEventType = EventType::kBoth; }},
      {R"({"event-type-for-input-trigger": "all"})", [](auto& o) { o.inputEventType = EventType::kAll; }},
      {R"({"motion-engine": "CeLL"})", [](auto& o) { o.motionEngine = MotionEngine::kCell; }},
      {R"({"motion-engine": "cells"})", none},
      {R"({"tunnel-alive": "options"})", [](auto& o) { o.tunnelAlive = TunnelKeepAlive::kOptions; }},
      {R"({"tunnel-alive": "get_parameter"})", [](auto& o) { o.tunnelAlive = TunnelKeepAlive::kGetParameter; }},
      {R"({"tunnel-alive": "NONE"})", [](auto& o) { o.tunnelAlive = TunnelKeepAlive::kNone; }},
      {R"({"tunnel-alive": "keepalive"})", [](auto& o) { o.tunnelAlive = TunnelKeepAlive::kUnknown; }},
      {R"({"tunnel-alive": 4})", none},
      {R"({"topic-mode": "CONFIGURED"})", [](auto& o) { o.topicMode = TopicMode::kConfigured; }},
      {R"({"topic-mode": "sometimes"})", [](auto& o) { o.topicMode = TopicMode::kNone; }},
      {R"({"topic-mode": 3})", none},
      {R"({"motion_mask_set": "CreateRulesOnly"})",
       [](auto& o) { o.analyticsConfigMethod = AnalyticsConfigMethod::kCreateRulesOnly; }},
      {R"({"motion_mask_set": "createrulesonly"})",
       [](auto& o) { o.analyticsConfigMethod = AnalyticsConfigMethod::kOwnChoice; }},
      {R"({"motion_mask_set": "DeleteCreateRules"})",
       [](auto& o) { o.analyticsConfigMethod = AnalyticsConfigMethod::kDeleteCreateRules; }},
      {R"({"motion_mask_set": "SetVideoAnalyticsConfig"})",
       [](auto& o) { o.analyticsConfigMethod = AnalyticsConfigMethod::kSetVideoAnalyticsConfig; }},
      {R"({"motion_mask_set": 1})", none},
      // Texts read as a decimal number, 1 when they hold none.
      {R"({"profile-index": "3"})", [](auto& o) { o.profileIndex = 3; }},
      {R"({"profile-index": "12ab"})", [](auto& o) { o.profileIndex = 12; }},
      {R"({"profile-index": "main"})", [](auto& o) { o.profileIndex = 1; }},
      {R"({"profile-index": "99999999999"})", [](auto& o) { o.profileIndex = 1; }},
      {R"({"profile-index": 3})", none},
      {R"({"transport": "rtsp"})", [](auto& o) { o.transport = "rtsp"; }},
      {R"({"transport": 5})", none},
      {R"({"ignore-metadata-xml-elements": ["tt:Extension", 7, "tt:Frame"]})",
       [](auto& o) { o.ignoredMetadataElements = {"tt:Extension", "tt:Frame"}; }},
      {R"({"ignore-metadata-xml-elements": "tt:Extension"})", none},
      {R"({"unknown-key": "true", "Transport": "udp"})", none},
  };
  for (const auto& c : cases) {
    CameraOptions parsed;
    ParseCameraOptions(Parse(c.options), parsed);
    CameraOptions expected;
    c.expect(expected);
    EXPECT_TRUE(parsed == expected) << c.options;
  }
}

TEST(ParseCameraOptions, ReadsTheFirstMemberOfEachMetadataElement) {
  CameraOptions record;
  ParseCameraOptions(Parse(R"({"analytics_metadata": [
      {"Object.Type": "text", "Colour": "numeric"},
      {"Zone": "point", "Area": "numeric"},
      "Loose",
      {"Count": 5, "Score": "numeric"},
      {},
      {"Box": "polygon"}, {"Speed": "numeric"}, {"Limit": "max"}, {"Shape": "Polygon"}]})"),
                     record);
  const std::vector<EventMetadataDescriptor> expected{
      {"Object.Type", kMetadataText, false}, {"Zone", kMetadataPoint, false},   {"Box", kMetadataPolygon, false},
      {"Speed", kMetadataNumeric, false},    {"Limit", kMetadataMax, false},    {"Shape", kMetadataUntyped, false}};
  EXPECT_EQ(record.analyticsMetadata, expected);
}

TEST(ParseCameraOptions, ReturnsResetFieldsToDefaultsAndKeepsTheOthers) {
  CameraOptions record;
  ParseCameraOptions(Parse(R"({"ignore-metadata-xml-elements": ["a"], "assume-analytics-are-configured": "true",
      "loose-match-analytics-topics": "true", "incoming-event-topics-are-not-exact-match": "true",
      "pullpoint-unsubscribe-required": "true", "analytics_metadata": [{"k": "text"}],
      "motion_mask_set": "CreateRulesOnly", "backfill-supported": "true", "pullpoint-message-limit": 7,
      "topic-mode": "custom", "tunnel-alive": "None", "transport": "udp"})"),
                     record);

  // A later object without those keys: the reset fields return to their defaults, the rest stay.
  ParseCameraOptions(Parse(R"({"assume-analytics-are-configured": true})"), record);
  CameraOptions expected;
  expected.backfillSupported = true;
  expected.pullPointMessageLimit = 7;
  expected.topicMode = TopicMode::kCustom;
  expected.tunnelAlive = TunnelKeepAlive::kNone;
  expected.transport = "udp";
  EXPECT_TRUE(record == expected);
}

TEST(ParseCameraOptions, IgnoresAValueThatIsNotAnObject) {
  CameraOptions record;
  ParseCameraOptions(Parse(R"(["createpullpoint-wsa-header", "false"])"), record);
  ParseCameraOptions(Parse(R"("createpullpoint-wsa-header")"), record);
  EXPECT_TRUE(record == CameraOptions());
}

TEST(TopicMode, ParsesTheWholeTextIgnoringCase) {
  const struct {
    const char* text;
    TopicMode mode;
  } cases[] = {{"disabled", TopicMode::kDisabled},   {"Conditional", TopicMode::kConditional},
               {"CONFIGURED", TopicMode::kConfigured}, {"custom", TopicMode::kCustom},
               {"custom ", TopicMode::kNone},          {"", TopicMode::kNone}};
  for (const auto& c : cases) EXPECT_EQ(ParseTopicMode(c.text), c.mode) << c.text;
}

}  // namespace
}  // namespace tessera::settings
