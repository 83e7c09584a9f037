// A stream's PTZ: the auxiliary command scanner, the preset list's merge with the camera's, the PTZ
// requests over a scripted session, and the host's "PTZ" element both ways.
#include <gtest/gtest.h>

#include <limits>

#include <tinyxml.h>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "context/ptz_state.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"

namespace {

using K = SoapCallKind;
using tessera::context::AuxCommandMap;
using tessera::context::PresetMap;
using tessera::context::PrimaryContext;
using tessera::context::PtzPreset;
using tessera::testing::Envelope;
using tessera::testing::Fault;
using tessera::testing::ScriptedSession;

// Three forms are tried in turn: prefix, name and value; prefix and name; a bare name. Without a
// value part the name serves as the value too.
TEST(AuxCommandScan, LeftmostMatchOfTheFirstFormThatHasOne) {
  struct Case {
    const char* text;
    const char* name;
    const char* command;
    const char* value;
  };
  // In "a:b c:d|e" the full form wins although a:b stands further left. In "x-y:Lamp|On" the
  // hyphen belongs to no word, so the command starts at y. In " :x|y ns:Lamp|" the prefix or the
  // value is missing, so the second form matches ns:Lamp.
  for (const Case& c : {Case{"tt:Wiper|On", "Wiper", "tt:Wiper|On", "On"}, Case{"Light:ON", "ON", "Light:ON", "ON"},
                        Case{"Heater", "Heater", "Heater", "Heater"}, Case{"Wiper On", "Wiper", "Wiper", "Wiper"},
                        Case{"x-y:Lamp|On", "Lamp", "y:Lamp|On", "On"}, Case{"a:b c:d|e", "d", "c:d|e", "e"},
                        Case{" :x|y ns:Lamp|", "Lamp", "ns:Lamp", "Lamp"}, Case{"_:_|_", "_", "_:_|_", "_"}}) {
    const auto match = tessera::context::ScanAuxCommand(c.text);
    ASSERT_TRUE(match.has_value()) << c.text;
    EXPECT_EQ(match->name, c.name) << c.text;
    EXPECT_EQ(match->command, c.command) << c.text;
    EXPECT_EQ(match->value, c.value) << c.text;
  }
  EXPECT_FALSE(tessera::context::ScanAuxCommand(" :|-. ").has_value());
  EXPECT_FALSE(tessera::context::ScanAuxCommand("").has_value());
}

TEST(AuxCommandScan, TableTakesOffAsCurrentAndKeepsWithinItsLimits) {
  AuxCommandMap table;
  // The result counts the texts that were not used, here "?!". Off becomes the current value of
  // Wiper although On comes first; IRLamp offers no Off and takes what it has, Auto.
  EXPECT_EQ(tessera::context::ParseAuxCommands({"tt:Wiper|On", "tt:Wiper|Off", "tt:IRLamp|Auto", "?!"}, table), 1u);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.begin()->first, "IRLamp");
  EXPECT_EQ(table.at("IRLamp").currentValue, "Auto");
  EXPECT_EQ(table.at("Wiper").currentValue, "Off");
  ASSERT_EQ(table.at("Wiper").auxOptions.size(), 2u);
  EXPECT_EQ(table.at("Wiper").auxOptions[0], (std::pair<std::string, std::string>{"tt:Wiper|On", "On"}));

  std::vector<std::string> many(100, "tt:Lamp|On");
  many.push_back(std::string(100000, 'w'));
  // Of 101 texts 64 are kept: 36 of the equal ones are over the limit and the long one is refused,
  // 37 in all. Equal texts are not folded into one option.
  EXPECT_EQ(tessera::context::ParseAuxCommands(many, table), 37u);
  EXPECT_EQ(table.at("Lamp").auxOptions.size(), tessera::context::kMaxAuxOptions);
}

// Gives the merge the camera's names and tokens as pairs of pointers and returns the changed copy.
// All tokens are stored before an address is taken, because a growing vector could move its
// strings and leave the pointers dangling.
PresetMap Merged(PresetMap presets, const std::vector<std::string>& names) {
  std::vector<std::string> tokens;
  for (const auto& name : names) tokens.push_back("T_" + name);
  std::vector<std::pair<const std::string*, const std::string*>> answer;
  for (std::size_t i = 0; i < names.size(); ++i) answer.emplace_back(&names[i], &tokens[i]);
  tessera::context::MergeCameraPresets(presets, answer);
  return presets;
}

// Writes the map as "number:name " in ascending number order, with a blank after the last entry
// too, so a whole list compares as one string.
std::string Listed(const PresetMap& presets) {
  std::string out;
  for (const auto& [number, preset] : presets) out += std::to_string(number) + ":" + preset.name + " ";
  return out;
}

TEST(PresetMerge, NamesKeepTheirNumbersNewOnesFillGapsOrFollowTheLargest) {
  EXPECT_EQ(Listed(Merged({}, {"Gate", "Yard"})), "1:Gate 2:Yard ");
  // Gate is no longer on the camera and goes, but its number 1 is not given to Dock in the same
  // merge; Dock follows Yard with 3. In the next case 2 was unused before, so Dock fills that gap.
  EXPECT_EQ(Listed(Merged({{1, {"Gate", "a"}}, {2, {"Yard", "b"}}}, {"Yard", "Dock"})), "2:Yard 3:Dock ");
  EXPECT_EQ(Listed(Merged({{1, {"Gate", "a"}}, {4, {"Yard", "b"}}}, {"Gate", "Yard", "Dock"})),
            "1:Gate 2:Dock 4:Yard ");
  // An empty answer clears the list, including Door, which has no token yet.
  EXPECT_EQ(Listed(Merged({{1, {"Gate", "a"}}, {5, {"Door", ""}}}, {})), "");
  // The host's preset waiting for its token: by name, or else the first camera preset that matches nothing.
  EXPECT_EQ(Listed(Merged({{1, {"Gate", "a"}}, {5, {"Door", ""}}}, {"Gate", "Door"})), "1:Gate 5:Door ");
  // No camera preset is called Door, so the unmatched "Preset 9" takes over number 5, and the
  // camera's name replaces the host's.
  EXPECT_EQ(Listed(Merged({{1, {"Gate", "a"}}, {5, {"Door", ""}}}, {"Gate", "Preset 9"})), "1:Gate 5:Preset 9 ");
  // Numbers at the top of the range take no successor.
  const int32_t top = std::numeric_limits<int32_t>::max();
  // Adding one to the largest int32_t would overflow, so Near is left out and Far keeps its
  // number.
  EXPECT_EQ(Listed(Merged({{top, {"Far", "f"}}}, {"Far", "Near"})), "2147483647:Far ");
  EXPECT_EQ(Listed(Merged({{top - 1, {"A", "a"}}, {top, {"B", "b"}}}, {"A", "B", "C"})), "2147483646:A 2147483647:B ");
}

TEST(PresetMerge, AHugeAnswerKeepsTheFirstThousand) {
  std::vector<std::string> names;
  for (int i = 0; i < 200000; ++i) names.push_back("P" + std::to_string(i));
  // New numbers run from 1 without gaps, so a thousand entries end at number 1000; the rest of the
  // answer is left out.
  const PresetMap presets = Merged({}, names);
  EXPECT_EQ(presets.size(), tessera::context::kMaxCameraPresets);
  EXPECT_EQ(presets.rbegin()->first, 1000);
}

std::string Node(const std::string& inner) {
  return Envelope("<tptz:GetNodeResponse><tptz:PTZNode token=\"N0\"><tt:Name>N0</tt:Name>" + inner +
                  "</tptz:PTZNode></tptz:GetNodeResponse>");
}

// Rows are given as token first, then name, the reverse of how a preset is usually spoken of.
std::string PresetList(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string body;
  for (const auto& [token, name] : rows)
    body += "<tptz:Preset token=\"" + token + "\"><tt:Name>" + name + "</tt:Name></tptz:Preset>";
  return Envelope("<tptz:GetPresetsResponse>" + body + "</tptz:GetPresetsResponse>");
}

// Has a pan and tilt space but no zoom space, so zoom must come out as unsupported. The three
// auxiliary commands belong to two names, Wiper and IRLamp.
const std::string kSpaces =
    "<tt:SupportedPTZSpaces><tt:ContinuousPanTiltVelocitySpace><tt:URI>u</tt:URI><tt:XRange><tt:Min>-1</tt:Min>"
    "<tt:Max>1</tt:Max></tt:XRange><tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange>"
    "</tt:ContinuousPanTiltVelocitySpace></tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>32"
    "</tt:MaximumNumberOfPresets><tt:HomeSupported>false</tt:HomeSupported>"
    "<tt:AuxiliaryCommands>tt:Wiper|On</tt:AuxiliaryCommands><tt:AuxiliaryCommands>tt:Wiper|Off"
    "</tt:AuxiliaryCommands><tt:AuxiliaryCommands>tt:IRLamp|Auto</tt:AuxiliaryCommands>";

const std::string kProfile = Envelope(
    "<tr2:GetProfilesResponse><tr2:Profiles token=\"P0\"><tr2:Name>Main</tr2:Name><tr2:Configurations>"
    "</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>");

class PtzTest : public ::testing::Test {
 protected:
  // Sets just the service address and the profile, and starts no requests: the tests differ in how
  // discovery goes, and some change the device first.
  PtzTest() {
    device.ptz = "http://192.0.2.10/onvif/ptz";
    primary.profileToken = "P0";
  }
  ScriptedSession& Session() { return *device.LastSession(); }
  // The body of the call answered last. It needs at least one answered call, since back() on an
  // empty list is undefined.
  std::string LastBody() const { return device.LastSession()->sent.back().body; }
  // The set-up through GetNode and GetPresets with the camera's presets.
  void Discover(const std::vector<std::pair<std::string, std::string>>& cameraPresets) {
    // With the node token known, the lookup of compatible configurations is skipped. A failed
    // ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well. The stream URI call still waiting at the end is dropped.
    primary.ptzNodeToken = "N0";
    primary.StartProfileRequests();
    Session().Answer(kProfile);
    ASSERT_TRUE(Session().AnswerKind(K::TptzGetNode, Node(kSpaces)));
    ASSERT_TRUE(Session().AnswerKind(K::TptzGetPresets, PresetList(cameraPresets)));
    Session().pending.clear();
  }
  // Lets the context write its PTZ element under a fresh parent and returns that parent, whose
  // copy owns its children, so pointers into it last as long as the caller's variable.
  TiXmlElement Written() {
    TiXmlElement parent("Device");
    primary.WritePtzConfigXml(parent, input);
    return parent;
  }
  // Returns what the context reports, that is, whether the element changed a setting it already
  // had.
  bool ApplyHost(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str());
    return primary.ApplyHostPtzConfig(*document.RootElement(), false, input);
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  PrimaryContext primary{device, input, {}};
};

TEST_F(PtzTest, ProfileWithoutNodeAsksForTheConfigurationAddsItAndReadsNodeAndPresetsAfterTheStreamUri) {
  primary.StartProfileRequests();
  Session().Answer(kProfile);
  // No node token is known, so the configuration has to be found first; the stream URI does not
  // depend on it and is queued as well.
  EXPECT_EQ(Session().PendingKinds(), (std::vector<K>{K::TptzGetCompatibleConfigurations, K::Tr2GetStreamUri}));
  Session().Answer(
      Envelope("<tptz:GetCompatibleConfigurationsResponse><tptz:PTZConfiguration token=\"C7\"><tt:Name>C7</tt:Name>"
               "<tt:UseCount>1</tt:UseCount><tt:NodeToken>N3</tt:NodeToken></tptz:PTZConfiguration>"
               "</tptz:GetCompatibleConfigurationsResponse>"));
  // The add request goes ahead of the waiting stream URI call. The node and preset reads are
  // queued behind that call once the add has succeeded.
  ASSERT_EQ(Session().PendingKinds().front(), K::TrtAddPTZConfiguration);
  Session().Answer(Envelope("<trt:AddPTZConfigurationResponse/>"));
  EXPECT_NE(LastBody().find("<trt:ConfigurationToken>C7</trt:ConfigurationToken>"), std::string::npos) << LastBody();
  EXPECT_TRUE(host.Logged("192.0.2.10 add PTZ configuration succeeded"));
  EXPECT_EQ(Session().PendingKinds(), (std::vector<K>{K::Tr2GetStreamUri, K::TptzGetNode, K::TptzGetPresets}));
  // Removes the stream URI call unanswered, so that the next answer goes to GetNode. The N3 in its
  // body comes from the configuration, as the profile named no node.
  Session().pending.pop_front();
  Session().Answer(Node(kSpaces));
  EXPECT_NE(LastBody().find("<tptz2:NodeToken>N3</tptz2:NodeToken>"), std::string::npos) << LastBody();
  // Bit 0 stands for input 0 and is set when the node's answer has been read.
  EXPECT_EQ(device.ptzMask, 1u);
  EXPECT_TRUE(primary.PanTiltSupported());
  EXPECT_FALSE(primary.ZoomSupported());
  EXPECT_EQ(primary.MaxPresets(), 32);
  EXPECT_EQ(primary.AuxCommands().size(), 2u);
}

TEST_F(PtzTest, AnOutsizedAuxiliaryCommandCostsTheNodeNothingElse) {
  primary.ptzNodeToken = "N0";
  primary.StartProfileRequests();
  Session().Answer(kProfile);
  ResCode rc;
  // The long command goes over the limit of 1024 characters and is left out by itself; spaces,
  // presets and the other three commands of the same answer are still used.
  ASSERT_TRUE(Session().AnswerKind(
      K::TptzGetNode, Node(kSpaces + "<tt:AuxiliaryCommands>" + std::string(100'000, 'w') + "</tt:AuxiliaryCommands>"),
      200, &rc));
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_EQ(device.ptzMask, 1u);
  EXPECT_TRUE(primary.PanTiltSupported());
  EXPECT_EQ(primary.AuxCommands().size(), 2u) << "the wiper and the lamp";
  EXPECT_TRUE(host.Logged(
      "192.0.2.10: Context Acme Cam. 1 of the node's 4 auxiliary commands are not used (at most 64 of at most 1024 "
      "characters each)"));
}

TEST_F(PtzTest, Media2OnlyCameraAddsTheConfigurationOverMedia2AndAnEmptyListMeansNoPtz) {
  // Without a Media1 address the add has to go through Media2, whose request names the kind of
  // configuration next to its token.
  device.media1.clear();
  primary.StartProfileRequests();
  Session().Answer(kProfile);
  Session().Answer(
      Envelope("<tptz:GetCompatibleConfigurationsResponse><tptz:PTZConfiguration token=\"C7\"><tt:Name>C7</tt:Name>"
               "<tt:UseCount>1</tt:UseCount><tt:NodeToken>N3</tt:NodeToken></tptz:PTZConfiguration>"
               "</tptz:GetCompatibleConfigurationsResponse>"));
  ASSERT_EQ(Session().PendingKinds().front(), K::Tr2AddConfiguration);
  Session().Answer(Envelope("<tr2:AddConfigurationResponse/>"));
  EXPECT_NE(LastBody().find("<tr2:Type>PTZ</tr2:Type>"), std::string::npos) << LastBody();
  EXPECT_NE(LastBody().find("<tr2:Token>C7</tr2:Token>"), std::string::npos);
  EXPECT_EQ(Session().PendingKinds(), (std::vector<K>{K::Tr2GetStreamUri, K::TptzGetNode, K::TptzGetPresets}));

  Session().pending.clear();
  primary.QueueSoapCall(primary.MakeRequest(K::TptzGetCompatibleConfigurations));
  // An empty list means that there is nothing to add, so it succeeds and queues nothing.
  EXPECT_EQ(Session().Answer(Envelope("<tptz:GetCompatibleConfigurationsResponse/>")).status, ResCode::kSuccess);
  EXPECT_TRUE(Session().pending.empty());
  primary.QueueSoapCall(primary.MakeRequest(K::TptzGetCompatibleConfigurations));
  // A camera that refuses the request altogether is treated the same way: the fault yields
  // success, so discovery is not held up by it.
  EXPECT_EQ(Session().Answer(Fault("ActionNotSupported"), 400).status, ResCode::kSuccess);
}

TEST_F(PtzTest, NoPtzServiceClearsTheInputsBit) {
  device.ptz.clear();
  // Set beforehand to show that the bit is actively cleared, not just left alone. With no PTZ
  // address the stream URI is the one call queued.
  device.ptzMask = 1;
  primary.StartProfileRequests();
  Session().Answer(kProfile);
  EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::Tr2GetStreamUri});
  EXPECT_EQ(device.ptzMask, 0u);
}

TEST_F(PtzTest, PresetCommandsByNumberAndTheHostElementBothWays) {
  ASSERT_NO_FATAL_FAILURE(Discover({{"T1", "Gate"}, {"T2", "Yard"}}));
  EXPECT_EQ(Listed(primary.Presets()), "1:Gate 2:Yard ");

  // A host-made preset stays hidden until the camera has it.
  EXPECT_FALSE(
      ApplyHost("<PTZ><Presets Input=\"0\"><Preset Number=\"5\" Name=\"Door\"/><Preset Number=\"1\" "
                "Name=\"Gate\"><Tour Position=\"3\"/><Tour Position=\"101\"/></Preset></Presets></PTZ>"))
      << "an added entry reports no change";
  // Door exists only on the host's side, so the request carries its name without a token. The
  // answer makes the context read the list again, and the merge then gives Door the token while it
  // stays number 5.
  primary.SetPresetByNumber(5);
  Session().Answer(
      Envelope("<tptz:SetPresetResponse><tptz:PresetToken>T9</tptz:PresetToken></tptz:SetPresetResponse>"));
  EXPECT_NE(LastBody().find("<tptz2:PresetName>Door</tptz2:PresetName>"), std::string::npos) << LastBody();
  EXPECT_EQ(LastBody().find("PresetToken"), std::string::npos) << "no token: the camera makes a new preset";
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TptzGetPresets});
  Session().Answer(PresetList({{"T1", "Gate"}, {"T2", "Yard"}, {"T9", "Door"}}));
  EXPECT_EQ(Listed(primary.Presets()), "1:Gate 2:Yard 5:Door ");

  // An unknown number is logged and queues no call, which is why the go-to for preset 2 is alone
  // in the queue afterwards.
  primary.GotoPresetByNumber(7);
  EXPECT_TRUE(host.Logged("192.0.2.10: Unable to go to preset. No preset token found for preset number 7"));
  primary.GotoPresetByNumber(2);
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TptzGotoPreset});
  EXPECT_TRUE(Session().pending.front()->skipNetworkError);
  EXPECT_EQ(Session().Answer(Fault("NoToken"), 400).status, ResCode::kSuccess) << "a refused move is not retried";
  EXPECT_NE(LastBody().find("<tptz2:PresetToken>T2</tptz2:PresetToken>"), std::string::npos);
  primary.RemovePresetByNumber(2);
  const ResCode removed = Session().Answer(Envelope("<tptz:RemovePresetResponse/>"));
  // The entry leaves the list with this answer, without waiting for a new preset list, and the
  // change is reported to the caller.
  EXPECT_TRUE(removed.changed);
  EXPECT_EQ(Listed(primary.Presets()), "1:Gate 5:Door ");

  const TiXmlElement parent = Written();
  const TiXmlElement* ptz = parent.FirstChildElement("PTZ");
  ASSERT_NE(ptz, nullptr);
  EXPECT_STREQ(ptz->Attribute("Supported"), "1");
  EXPECT_STREQ(ptz->Attribute("Enabled"), "1");
  EXPECT_STREQ(ptz->Attribute("Zoom"), "0");
  const TiXmlElement* list = ptz->FirstChildElement("Presets");
  ASSERT_NE(list, nullptr);
  // Tour positions end at 100, which is why position 101 from the host's element was not stored.
  EXPECT_STREQ(list->Attribute("TourMax"), "100");
  EXPECT_STREQ(list->Attribute("MaxPresets"), "32");
  const TiXmlElement* first = list->FirstChildElement("Preset");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->Attribute("Name"), "Gate");
  EXPECT_STREQ(first->FirstChildElement("Tour")->Attribute("Position"), "3");
  EXPECT_EQ(first->FirstChildElement("Tour")->NextSiblingElement("Tour"), nullptr) << "position 101 is ignored";
  const TiXmlElement* aux = ptz->FirstChildElement("AuxCommands");
  ASSERT_NE(aux, nullptr);
  const TiXmlElement* lamp = aux->FirstChildElement("AuxCommand");
  EXPECT_STREQ(lamp->Attribute("Name"), "IRLamp");
  EXPECT_STREQ(lamp->FirstChildElement("Option")->Attribute("Value"), "Auto");
  EXPECT_STREQ(lamp->NextSiblingElement("AuxCommand")->Attribute("Name"), "Wiper");

  // The same element again changes nothing; a new dwell or the host's switch does.
  const std::string same =
      "<PTZ><Presets Input=\"0\"><Preset Number=\"5\" Name=\"Door\"/><Preset Number=\"1\" Name=\"Gate\"><Tour "
      "Position=\"3\"/></Preset></Presets></PTZ>";
  // Yard was removed and position 101 was never stored, so this element matches the present state
  // and reports no change.
  EXPECT_FALSE(ApplyHost(same));
  EXPECT_TRUE(
      ApplyHost("<PTZ><Presets Input=\"0\" TourEnabled=\"1\" TourDwell=\"30\"><Preset Number=\"5\" "
                "Name=\"Door\"/><Preset Number=\"1\" Name=\"Gate\"><Tour Position=\"3\"/></Preset></Presets>"
                "</PTZ>"));
  EXPECT_TRUE(ApplyHost("<PTZ Enabled=\"0\"/>"));
  EXPECT_FALSE(device.ptzEnabled);
  // The switch is already off and the presets are for input 3, while this stream is input 0, so
  // neither part changes anything.
  EXPECT_FALSE(ApplyHost("<PTZ Enabled=\"0\"><Presets Input=\"3\"/></PTZ>")) << "another input's presets";
}

TEST_F(PtzTest, AuxCommandStatesAreReportedInNameOrder) {
  primary.ReportAuxCommands();
  EXPECT_TRUE(host.OfClass(65536).empty() && host.messages.empty()) << "an empty table sends nothing";
  ASSERT_NO_FATAL_FAILURE(Discover({}));
  // Discovery may have sent messages of its own; without them the count of one stands for the
  // report alone.
  host.Clear();
  primary.ReportAuxCommands();
  ASSERT_EQ(host.messages.size(), 1u);
  const std::string& text = host.messages.front().data;
  // The camera listed the wiper first. The table is ordered by name, so the lamp comes first in
  // the report.
  EXPECT_LT(text.find("IRLamp"), text.find("Wiper")) << text;
  EXPECT_NE(text.find("Auto"), std::string::npos) << text;
}

}  // namespace
