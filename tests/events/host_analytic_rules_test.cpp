// The analytic rules in the host's documents: written under an input, read back whole when the saved
// configuration is restored, and edited by the host.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "events/host_analytic_rules.h"

namespace {

using tessera::events::AnalyticRuleInfo;
using tessera::events::AnalyticRuleOsd;
using tessera::events::HostAnalyticRules;
using tessera::settings::EventMetadataDescriptor;

// Returns a copy of the root, because the document and its nodes end with this function. Text
// without a root element gives an element named "missing" instead of a null pointer, so a typo in
// a test's XML shows up as a failed check and not as a crash.
TiXmlElement Element(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  return document.RootElement() != nullptr ? *document.RootElement() : TiXmlElement("missing");
}

// Stream printing leaves out line breaks and indentation, so results can be compared with one-line
// strings.
std::string Text(const TiXmlElement& element) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  element.Accept(&printer);
  return printer.CStr();
}

class HostAnalyticRulesTest : public ::testing::Test {
 protected:
  // A fresh input element each time, so the result holds only what this one call wrote.
  std::string Reported() {
    TiXmlElement input("Input");
    store.Report(input);
    return Text(input);
  }
  std::vector<std::pair<int, std::string>> logged;
  std::vector<AnalyticRuleInfo> rules;
  // The store works on the fixture's own list: tests change the rules directly and see its edits
  // there. It is declared last because it refers to the two members above it.
  HostAnalyticRules store{
      rules, [this](tessera::host::LogLevel level, const std::string& text) { logged.emplace_back(level, text); }};
};

// The first descriptor leaves out the friendly name and the second gives one, so both forms are
// covered.
const AnalyticRuleInfo kRule0{0,
                              "AnalyticsMetadata",
                              true,
                              {{"ObjectId", 2, false}, {"Object.Color", "Colour", 6, true}},
                              {AnalyticRuleOsd{}},
                              true,
                              ""};

TEST_F(HostAnalyticRulesTest, RulesAreWrittenInTheirOrderWithTheirChildren) {
  // Rule 3 has no event metadata, so both metadata attributes are left out, while rule 0 has no
  // unique name and leaves that one out. A default OSD has the colours 32768 and 19712, which are
  // 0x8000 and 0x4d00.
  rules = {kRule0, {3, "RuleEngine/X/", false, {}, {AnalyticRuleOsd{}}, false, "cam-1"}};
  EXPECT_EQ(
      Reported(),
      "<Input><Rule ID=\"0\" Name=\"AnalyticsMetadata\" EnableEventMeta=\"1\" MetadataOnly=\"1\">"
      "<EventMetadata Key=\"ObjectId\" Friendly=\"\" Type=\"2\" Confidence=\"0\" />"
      "<EventMetadata Key=\"Object.Color\" Friendly=\"Colour\" Type=\"6\" Confidence=\"1\" />"
      "<OSD ID=\"1\" BackgroundOpacity=\"50\" BackgroundColor=\"32768\" BorderOpacity=\"50\" BorderColor=\"19712\" />"
      "</Rule><Rule ID=\"3\" Name=\"RuleEngine/X/\" DeviceUniqueName=\"cam-1\">"
      "<OSD ID=\"1\" BackgroundOpacity=\"50\" BackgroundColor=\"32768\" BorderOpacity=\"50\" BorderColor=\"19712\" />"
      "</Rule></Input>");
}

TEST_F(HostAnalyticRulesTest, RestoredRulesComeBackAsWrittenWhateverTheirId) {
  // Rule 8 included: its id is written as held, so it cannot meet rule 0 after a restart.
  rules = {kRule0,
           {8, "RuleEngine/Y/", true, {{"K", 3, true}}, {{1, 2, 3, 4, 5}}, false, "u"},
           {5, "RuleEngine/Z/", true, {}, {}, false, ""}};
  TiXmlElement input = Element(Reported());
  // The copy is needed because the list is cleared before it is restored.
  const auto written = rules;
  rules.clear();
  EXPECT_TRUE(store.Apply(input, true));
  ASSERT_EQ(rules.size(), 3u);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    AnalyticRuleInfo expected = written[i];
    for (auto& descriptor : expected.eventMetadata) descriptor.confidence = false;                 // not read back
    // Rule 5 has its flag set but no descriptors, so the flag was never written and comes back
    // false.
    if (expected.eventMetadata.empty()) expected.enableEventMeta = expected.metadataOnly = false;  // not written
    EXPECT_EQ(rules[i], expected) << i;
  }
  EXPECT_TRUE(logged.empty());
}

TEST_F(HostAnalyticRulesTest, UnreadableRestoreKeepsTheListAndSaysWhy) {
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"<Input><Rule ID=\"1\" Name=\"A\"/><Rule ID=\"2\"/></Input>", "Invalid analytic rule element"},
      {"<Input><Rule ID=\"x\" Name=\"A\"/></Input>", "Invalid analytic rule element"},
      {"<Input><Rule ID=\"1\" Name=\"A\"><OSD ID=\"1\" BackgroundOpacity=\"1\" BackgroundColor=\"1\" "
       "BorderOpacity=\"1\"/></Rule></Input>",
       "Invalid analytic rule OSD elemet"},
  };
  for (const auto& c : cases) {
    rules = {kRule0};
    logged.clear();
    // Apply returns true even for input it rejects, so the log line is the only sign of failure.
    EXPECT_TRUE(store.Apply(Element(c.input), true));
    EXPECT_EQ(rules, std::vector<AnalyticRuleInfo>{kRule0}) << c.input;
    ASSERT_EQ(logged.size(), 1u) << c.input;
    EXPECT_EQ(logged[0],
              (std::pair<int, std::string>{75, std::string("Error in analytic config client xml - ") + c.error}));
  }
}

TEST_F(HostAnalyticRulesTest, HostEditsEventMetadataAndOsdFieldsOnly) {
  rules = {kRule0, {3, "RuleEngine/X/", true, {}, {{1, 50, 1, 50, 1}}, false, ""}};
  // The first rule tries to change a name and sets a flag to 2, the second mixes a readable colour
  // with an unreadable opacity, and the third names a rule that does not exist.
  EXPECT_TRUE(store.Apply(Element("<Input><Rule ID=\"0\" Name=\"Other\" EnableEventMeta=\"2\"/>"
                                  "<Rule ID=\"3\"><OSD ID=\"1\" BackgroundColor=\"7\" BorderOpacity=\"x\"/></Rule>"
                                  "<Rule ID=\"9\" EnableEventMeta=\"1\"/></Input>"),
                          false));
  EXPECT_FALSE(rules[0].enableEventMeta) << "anything but 1 clears it";
  EXPECT_EQ(rules[0].name, "AnalyticsMetadata");
  EXPECT_TRUE(rules[1].enableEventMeta) << "left alone without the attribute";
  // Only the background colour changed, to 7. The opacity "x" is skipped on its own and keeps its
  // 50, without undoing the edit next to it.
  EXPECT_EQ(rules[1].osd[0], (AnalyticRuleOsd{1, 50, 7, 50, 1}));
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_TRUE(logged.empty());
}

TEST_F(HostAnalyticRulesTest, EditOfAnUnknownOsdStopsThatInputAndKeepsWhatCameBefore) {
  rules = {kRule0};
  // The flag of the first element is applied before its OSD is looked at, and OSD 5 does not
  // exist. The second element would set the flag again, so a false flag afterwards shows that the
  // rest of the input was not reached.
  EXPECT_TRUE(store.Apply(Element("<Input><Rule ID=\"0\" EnableEventMeta=\"0\"><OSD ID=\"5\" BackgroundColor=\"7\"/>"
                                  "</Rule><Rule ID=\"0\" EnableEventMeta=\"1\"/></Input>"),
                          false));
  EXPECT_FALSE(rules[0].enableEventMeta);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].second,
            "Error in analytic config client xml - attempting to update analytic OSD with invalid OSD id");
  logged.clear();
  // Without an ID on the rule, the OSD has no rule to belong to, which gives a different message
  // from an unknown OSD.
  store.Apply(Element("<Input><Rule><OSD ID=\"1\"/></Rule></Input>"), false);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].second,
            "Error in analytic config client xml - attempting to update analytic OSD with invalid rule id");
}

TEST(EventMetadataXml, TypeMustBeOneToEightAndConfidenceIsNotRead) {
  const struct {
    const char* element;
    bool read;
    // The number is read leniently: " 3abc" gives 3, with the leading blank and the trailing
    // letters ignored. The range is strict, with 0 and 9 just outside it, and a value too large
    // for 32 bits is refused instead of wrapping into the range. A missing key is refused too.
    uint32_t type;
  } cases[] = {
      {"<EventMetadata Key=\"K\" Type=\"8\" Confidence=\"1\"/>", true, 8},
      {"<EventMetadata Key=\"K\" Type=\" 3abc\"/>", true, 3},
      {"<EventMetadata Key=\"K\" Type=\"0\"/>", false, 0},
      {"<EventMetadata Key=\"K\" Type=\"9\"/>", false, 0},
      {"<EventMetadata Key=\"K\" Type=\"x\"/>", false, 0},
      {"<EventMetadata Key=\"K\" Type=\"99999999999\"/>", false, 0},
      {"<EventMetadata Type=\"1\"/>", false, 0},
  };
  for (const auto& c : cases) {
    const auto read = tessera::events::ReadEventMetadataXml(Element(c.element));
    ASSERT_EQ(read.has_value(), c.read) << c.element;
    // Rows that must not be read have no descriptor to inspect, so their type column is only a
    // filler.
    if (!read) continue;
    EXPECT_EQ(read->type, c.type);
    EXPECT_FALSE(read->confidence);
    EXPECT_EQ(read->friendly, "");
  }
}

}  // namespace
