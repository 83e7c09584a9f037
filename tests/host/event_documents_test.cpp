/*
 * Pins the exact text of the XML events sent to the host. A test calls one of the Send functions,
 * the FakeHost records the resulting message, and a fixture helper checks the message fields and
 * returns the text for comparison. There are two kinds: compact documents whose length excludes
 * any terminator, and indented analytics metadata in another message class, whose length includes
 * the final zero. The helpers expect exactly one recorded message, so host.Clear() has to come
 * between two sends that are both checked.
 */
#include "host/event_documents.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <functional>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "platform/clock.h"

namespace tessera::host {
namespace {

using testing::FakeHost;

// The declaration carries no version, and the comparison is byte for byte, so it has to stay in
// just this form. The metadata documents use a full declaration instead.
constexpr const char* kDeclaration = "<?xml ?>";
constexpr const char* kDevices = "<Nexo><Devices ID=\"1703936\">";
constexpr const char* kDevicesEnd = "</Devices></Nexo>";
constexpr const char* kAnalytics = "<Nexo><Analytics ID=\"1703936\">";
constexpr const char* kAnalyticsEnd = "</Analytics></Nexo>";

// The parentheses are needed: they make a std::string first. Without them the expression would
// begin by adding two character pointers, which does not compile.
std::string DeviceDocument(const std::string& element) { return kDeclaration + (kDevices + element) + kDevicesEnd; }
std::string AnalyticsDocument(const std::string& element) {
  return kDeclaration + (kAnalytics + element) + kAnalyticsEnd;
}

class EventDocumentsTest : public ::testing::Test {
 protected:
  // The one document the sender produced, checked to be an ordinary class-4 document.
  std::string SentDocument() {
    EXPECT_EQ(host.messages.size(), 1u);
    // A failed EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
    // value. The early return keeps back() from being called on an empty list.
    if (host.messages.empty()) return {};
    const auto& m = host.messages.back();
    EXPECT_EQ(m.messageClass, kClassEvent);
    EXPECT_EQ(m.subtype, kSubtypeDocument);
    EXPECT_EQ(m.source, kPluginId);
    EXPECT_EQ(m.payloadSize, 0u);
    // The length equals the text itself, with no terminating zero counted, unlike the metadata
    // messages below.
    EXPECT_EQ(m.data.size(), m.dataLength);
    return m.data;
  }

  // The wall time is in milliseconds and deliberately not a full second: the trailing 456 shows
  // whether a sender cuts it off.
  platform::ManualClock clock{platform::SteadyTime(std::chrono::hours(1)), 1'700'000'123'456};
  platform::ScopedClock scopedClock{clock};
  FakeHost host;
};

TEST_F(EventDocumentsTest, DeviceEventsFollowTheirTableRows) {
  // Stream 0 is written as a Context attribute on the Input element, while stream 2 wraps the
  // Video element in a Context element. The last row uses the largest unsigned 32-bit input number
  // and a time of 2 to the power 33, which would be cut if either passed through a narrower or
  // signed type.
  const struct {
    const char* name;
    std::function<void()> send;
    std::string element;
  } cases[] = {
      {"motion of stream 0", [] { SendMotionEvent(3, 1, 0, true, 1700000000, 250); },
       R"(<Device Number="3"><Video><Input Number="1" Motion="1" Time="1700000000" Milliseconds="250" Context="0" /></Video></Device>)"},
      {"motion of stream 2", [] { SendMotionEvent(3, 1, 2, false, 1700000001, 0); },
       R"(<Device Number="3"><Context Number="2"><Video><Input Number="1" Motion="0" Time="1700000001" Milliseconds="0" /></Video></Context></Device>)"},
      {"HTTP status", [] { SendHttpStatusEvent(7, 401); },
       R"(<Device Number="7" HttpStatus="401" Status="0" />)"},
      {"transport status", [] { SendTransportStatusEvent(7, -1); },
       R"(<Device Number="7" TransportStatus="-1" Status="0" />)"},
      {"input trigger", [] { SendInputTriggerEvent(4, 2, true, 1700000002, 999); },
       R"(<Device Number="4"><Trigger><Input Number="2" Alarm="1" Time="1700000002" Milliseconds="999" /></Trigger></Device>)"},
      {"output trigger", [] { SendTriggerEvent(4, 0, false, false, 1700000003, 5); },
       R"(<Device Number="4"><Trigger><Output Number="0" Alarm="0" Time="1700000003" Milliseconds="5" /></Trigger></Device>)"},
      {"aux commands", [] { SendAuxCommandsEvent(5, 1, {{"Wiper", "On"}, {"Light", "0"}}); },
       R"(<Device Number="5"><PTZ><AuxCommands Input="1"><AuxCommand Name="Wiper" Value="On" /><AuxCommand Name="Light" Value="0" /></AuxCommands></PTZ></Device>)"},
      {"aux commands, none", [] { SendAuxCommandsEvent(5, 0, {}); },
       R"(<Device Number="5"><PTZ><AuxCommands Input="0" /></PTZ></Device>)"},
      {"large device-side values", [] { SendInputTriggerEvent(255, 4294967295u, false, 8589934592, 0); },
       R"(<Device Number="255"><Trigger><Input Number="4294967295" Alarm="0" Time="8589934592" Milliseconds="0" /></Trigger></Device>)"},
  };
  for (const auto& c : cases) {
    host.Clear();
    c.send();
    EXPECT_EQ(SentDocument(), DeviceDocument(c.element)) << c.name;
  }
}

// The address lists kind, device, channel and context. Kind 0 names the device alone and ignores
// the rest. Kind 1 adds the channel but still ignores the context. Kind 2 also wraps the channel
// in a Context element, except for context 0, which gives the same text as kind 1. The unlisted
// kind 9 is treated like kind 2.
TEST_F(EventDocumentsTest, StatusElementByAddressKind) {
  const std::string channel = R"(<Codec><Encoder Number="0"><Channel Number="2" Status="12000" /></Encoder></Codec>)";
  const struct {
    EventAddress address;
    std::string element;
  } cases[] = {
      {{0, 3, 2, 1}, R"(<Device Number="3" Status="12000" />)"},
      {{1, 3, 2, 1}, R"(<Device Number="3">)" + channel + "</Device>"},
      {{2, 3, 2, 0}, R"(<Device Number="3">)" + channel + "</Device>"},
      {{2, 3, 2, 1}, R"(<Device Number="3"><Context Number="1">)" + channel + "</Context></Device>"},
      {{9, 3, 2, 4}, R"(<Device Number="3"><Context Number="4">)" + channel + "</Context></Device>"},
  };
  for (const auto& c : cases) {
    host.Clear();
    SendStatusEvent(c.address, 12000);
    EXPECT_EQ(SentDocument(), DeviceDocument(c.element)) << "kind " << c.address.kind;
  }
}

TEST_F(EventDocumentsTest, ConnectionEventIsStampedWithTheClockInWholeSeconds) {
  // The clock stands at 1700000123456 ms, which gives 1700000123 whole seconds. The remaining 456
  // ms are dropped, so Milliseconds is 0 and not 456.
  const std::string attributes = R"(Connected="1" Time="1700000123" Milliseconds="0" Status="0")";
  const struct {
    EventAddress address;
    std::string element;
  } cases[] = {
      {{0, 6, 0, 0}, R"(<Device Number="6" )" + attributes + " />"},
      {{1, 6, 3, 0},
       R"(<Device Number="6"><Codec><Encoder Number="0"><Channel Number="3" )" + attributes +
           " /></Encoder></Codec></Device>"},
      {{2, 6, 3, 2},
       R"(<Device Number="6"><Context Number="2"><Codec><Encoder Number="0"><Channel Number="3" )" + attributes +
           " /></Encoder></Codec></Context></Device>"},
  };
  for (const auto& c : cases) {
    host.Clear();
    // The status comes before the connected flag in the call, so 0 and 1 become Status="0" and
    // Connected="1".
    SendConnectionEvent(c.address, 0, 1);
    EXPECT_EQ(SentDocument(), DeviceDocument(c.element)) << "kind " << c.address.kind;
  }
}

// With no groups there is nothing to attach to the rule, so the metadata sender falls back to the
// plain alarm document. SentDocument() also proves that it goes out in the ordinary event class.
TEST_F(EventDocumentsTest, RuleAlarmAndMetadataWithoutGroupsShareOneForm) {
  const std::string expected = AnalyticsDocument(
      R"(<Device Number="2"><Input Number="1"><Rule ID="5" Alarm="1" Time="1700000000" Milliseconds="250" /></Input></Device>)");
  SendRuleAlarmEvent(2, 1, 5, true, 1700000000, 250);
  EXPECT_EQ(SentDocument(), expected);

  host.Clear();
  tinyxml2::XMLDocument scratch;
  // The close hook is empty here. The plain document must go out without calling it.
  SendRuleMetadataEvent({scratch, nullptr}, 2, 1, 5, true, {}, 1700000000, 250);
  EXPECT_EQ(SentDocument(), expected);
}

// Adds a sink to the base fixture: a document to build in, and a hook that the sender may call
// depending on the host's answer.
class RuleMetadataEventTest : public EventDocumentsTest {
 protected:
  // The document text as sent, checked to be an analytics metadata message whose length counts the zero.
  std::string SentMetadata() {
    EXPECT_EQ(host.messages.size(), 1u);
    if (host.messages.empty()) return {};
    const auto& m = host.messages.back();
    EXPECT_EQ(m.messageClass, 65536u);
    EXPECT_EQ(m.subtype, 0x1000010u);
    EXPECT_EQ(m.source, kPluginId);
    EXPECT_EQ(m.payloadSize, 168u);
    EXPECT_EQ(m.payloadVersion, 1u);
    EXPECT_FALSE(m.data.empty());
    if (m.data.empty()) return {};
    EXPECT_EQ(m.data.back(), '\0') << "the length counts the terminating zero";
    // The first zero is also the last byte, so the text has none inside it that would end it early
    // for a reader of C strings.
    EXPECT_EQ(m.data.find('\0'), m.data.size() - 1);
    return m.data.substr(0, m.data.size() - 1);
  }

  // The first argument turns entity processing on, which is what makes tinyxml2 escape markup
  // characters when it prints the document.
  tinyxml2::XMLDocument scratch{true, tinyxml2::PRESERVE_WHITESPACE};
  int closeCalls = 0;
  // The sink refers to the document and to this fixture's counter, so both are declared ahead of
  // it and outlive it.
  MetadataEventSink sink{scratch, [this] { ++closeCalls; }};
};

TEST_F(RuleMetadataEventTest, EachGroupIsARuleAndEachItemAnEventMetadata) {
  using ipcam::SGenericRectangle;
  using ipcam::SPointBase;
  // Two groups give two Rule elements with identical attributes. A confidence of 0.0 is left out
  // just like a missing one, as Object.Id shows. The box 10, 20, 90, 80 becomes a ring of five
  // points that ends where it began, at 10 20. An item without a value keeps its key and gets no
  // Value attribute.
  const ipcam::MetadataGroups groups = {
      {{"Object.Classification", std::string("Human"), 0.8},
       {"Object.Box", SGenericRectangle<int>{10, 20, 90, 80}},
       {"Object.Id", int32_t{42}, 0.0}},
      {{"Object.Center", SPointBase<int>{-5, 12}},
       {"Object.Speed", 2.5, 0.75},
       {"Object.Untyped", std::monostate{}}},
  };
  SendRuleMetadataEvent(sink, 2, 1, 5, true, groups, 1700000000, 250);

  // Doubles are printed with up to 17 significant digits, so 0.8 shows as 0.80000000000000004,
  // while 2.5 and 0.75 are exact in binary and stay short.
  EXPECT_EQ(SentMetadata(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Nexo>\n"
            "    <Analytics ID=\"1703936\">\n"
            "        <Device Number=\"2\">\n"
            "            <Input Number=\"1\">\n"
            "                <Rule ID=\"5\" Alarm=\"1\" Time=\"1700000000\" Milliseconds=\"250\">\n"
            "                    <EventMetadata Key=\"Object.Classification\" Value=\"Human\" "
            "Confidence=\"0.80000000000000004\"/>\n"
            "                    <EventMetadata Key=\"Object.Box\" Value=\"POLYGON((10 20, 10 80, 90 80, 90 20, 10 "
            "20))\"/>\n"
            "                    <EventMetadata Key=\"Object.Id\" Value=\"42\"/>\n"
            "                </Rule>\n"
            "                <Rule ID=\"5\" Alarm=\"1\" Time=\"1700000000\" Milliseconds=\"250\">\n"
            "                    <EventMetadata Key=\"Object.Center\" Value=\"POINT(-5 12)\"/>\n"
            "                    <EventMetadata Key=\"Object.Speed\" Value=\"2.5\" Confidence=\"0.75\"/>\n"
            "                    <EventMetadata Key=\"Object.Untyped\"/>\n"
            "                </Rule>\n"
            "            </Input>\n"
            "        </Device>\n"
            "    </Analytics>\n"
            "</Nexo>\n");
}

TEST_F(RuleMetadataEventTest, ScratchDocumentIsClearedAndTextIsEscaped) {
  // Fills the shared scratch document, so that anything left over from this send would show up in
  // the next one.
  SendRuleMetadataEvent(sink, 1, 0, 1, true, {{{"First", std::string("a")}}}, 1, 0);
  host.Clear();
  SendRuleMetadataEvent(sink, 1, 0, 2, false, {{{"Second", std::string("<\"&>"), 0.1}}}, 2, 3);
  // The second send reuses the same document. Without clearing, "First" would appear here beside
  // "Second".
  const std::string text = SentMetadata();
  EXPECT_EQ(text.find("First"), std::string::npos);
  EXPECT_NE(text.find(R"(<EventMetadata Key="Second" Value="&lt;&quot;&amp;&gt;" Confidence="0.10000000000000001"/>)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(<Rule ID="2" Alarm="0" Time="2" Milliseconds="3">)"), std::string::npos) << text;
}

TEST_F(RuleMetadataEventTest, HostAnsweringOneCallsTheCloseHook) {
  const ipcam::MetadataGroups groups = {{{"k", int32_t{1}}}};
  SendRuleMetadataEvent(sink, 1, 0, 1, true, groups, 1, 0);
  EXPECT_EQ(closeCalls, 0);
  // The answer 1 has a meaning of its own. The hook runs during the send that receives it, once
  // per such answer.
  host.metadataAnswer = 1;
  SendRuleMetadataEvent(sink, 1, 0, 1, true, groups, 1, 0);
  EXPECT_EQ(closeCalls, 1);
  // Another nonzero answer leaves the counter at 1, so the check is for exactly 1 and not for any
  // value other than zero.
  host.metadataAnswer = 2;
  SendRuleMetadataEvent(sink, 1, 0, 1, true, groups, 1, 0);
  EXPECT_EQ(closeCalls, 1);
}

}  // namespace
}  // namespace tessera::host
