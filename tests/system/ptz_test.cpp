// The built library finding a simulated camera's PTZ node: the configuration added to a profile without
// one, the node's presets and auxiliary commands in the host's "PTZ" element after the imaging reads, and
// the auxiliary commands' states sent as an event.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

using tinyxml2::XMLElement;

// The PTZ element of the device in the last capabilities document that has one.
std::string LastPtzDocument(const Record& record) {
  // The last match wins, and an empty string means none came yet, which is what the waits test
  // for. The space after "<Preset" keeps the "<Presets" element from matching, so a device shown
  // with an empty preset list does not count.
  std::string last;
  for (const Received& m : record.messages) {
    if (m.messageClass == 256 && m.text.find("<Devices") != std::string::npos &&
        m.text.find("<Preset ") != std::string::npos)
      last = m.text;
  }
  return last;
}

class PtzTest : public StreamingCameraTest {
 protected:
  static tessera::camera::CameraSettings PtzCamera() {
    tessera::camera::CameraSettings settings;
    settings.videoSources = 1;
    settings.profilesPerSource = 1;
    settings.ptzService = true;
    return settings;
  }
  // A write document for device 1 with the children of its Device element.
  void Write(const std::string& children) {
    // The call is given a pointer into these bytes, so both are kept until the fixture goes. The
    // vector holds unique_ptrs: when it grows, the pointers move but the buffers stay where they
    // are, and earlier calls keep valid addresses.
    auto& bytes = written.emplace_back(std::make_unique<GuardedBytes>(
        "<Nexo><Devices ID=\"1703936\"><Device Number=\"1\">" + children + "</Device></Devices></Nexo>"));
    writes.push_back(std::make_unique<WriteCall>(bytes->data(), bytes->size(), 0));
    HostTest::Write(*writes.back());
    // A fatal failure leaves this helper only, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(writes.back()->Queued());
  }
  std::vector<std::string> Bodies(const std::string& operation) {
    std::vector<std::string> out;
    for (const auto& request : sim.Requests(0))
      if (request.operation == operation) out.push_back(request.body);
    return out;
  }
  // Declared before the calls: members are destroyed in reverse order, so the calls go before the
  // bytes they point to.
  std::vector<std::unique_ptr<GuardedBytes>> written;
  std::vector<std::unique_ptr<WriteCall>> writes;
  std::vector<std::string> Operations() {
    // Copied under the lock, so a test can search the names while further requests are being added
    // to seen.
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Seen& s : seen) out.push_back(s.operation);
    return out;
  }
};

TEST_F(PtzTest, NodePresetsAndAuxiliaryCommandsReachTheHostAfterTheStreamUri) {
  tessera::camera::CameraSettings settings;
  settings.videoSources = 1;
  settings.profilesPerSource = 1;
  settings.imagingService = true;
  settings.ptzService = true;
  // Expected back as MaxPresets below, whereas TourMax is expected to be 100 all the same.
  settings.maxPresets = 24;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(0), "127.0.0.1")));
  ASSERT_TRUE(WaitForOperation("GetPresets")) << ::testing::PrintToString(Operations());
  // The request reaching the camera does not mean that its answer has reached the host, so the
  // document is waited for separately.
  ASSERT_TRUE(Host().WaitFor([](const Record& record) { return !LastPtzDocument(record).empty(); }))
      << LogText(Host().Snapshot());
  const auto operations = Operations();
  // Requests before this one are left out of the comparison. From here on the eight must follow
  // each other with nothing between, which also puts the imaging reads before GetNode and
  // GetPresets.
  const auto first = std::find(operations.begin(), operations.end(), "GetCompatibleConfigurations");
  ASSERT_NE(first, operations.end());
  const std::vector<std::string> expected = {
      "GetCompatibleConfigurations", "AddPTZConfiguration", "GetStreamUri", "GetOptions",
      "GetImagingSettings",          "GetMoveOptions",      "GetNode",      "GetPresets"};
  EXPECT_EQ(std::vector<std::string>(first, std::min(first + 8, operations.end())), expected);
  EXPECT_EQ(sim.State(0).ptzProfiles.count("Profile_0_0"), 1u);
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Ok to begin playback") > 0;
  }));

  const Record record = Finish();
  // No RTSP before the context's queue is empty: the playback starts after the last of these answers.
  const auto firstLine = [&](const std::string& start) {
    // The result is a position in the message list, and the list's size stands for a line that
    // never came. A missing response line therefore fails the comparisons below, since the size is
    // not less than playback.
    for (std::size_t i = 0; i < record.messages.size(); ++i)
      if (record.messages[i].IsLogLine() && record.messages[i].text.rfind(start, 0) == 0) return i;
    return record.messages.size();
  };
  const std::size_t playback = firstLine("127.0.0.1: Context Tessera SimCam. Ok to begin playback");
  ASSERT_LT(playback, record.messages.size());
  EXPECT_LT(firstLine("127.0.0.1: Context Tessera SimCam. Processing response tptzGetPresets"), playback);
  EXPECT_LT(firstLine("127.0.0.1: Context Tessera SimCam. Processing response timgGetMoveOptions"), playback);
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(LastPtzDocument(record).c_str()), tinyxml2::XML_SUCCESS);
  const XMLElement* ptz =
      document.RootElement()->FirstChildElement("Devices")->FirstChildElement("Device")->FirstChildElement("PTZ");
  ASSERT_NE(ptz, nullptr);
  EXPECT_STREQ(ptz->Attribute("Supported"), "1");
  const XMLElement* presets = ptz->FirstChildElement("Presets");
  ASSERT_NE(presets, nullptr);
  EXPECT_STREQ(presets->Attribute("TourMax"), "100");
  EXPECT_STREQ(presets->Attribute("MaxPresets"), "24");
  const XMLElement* gate = presets->FirstChildElement("Preset");
  ASSERT_NE(gate, nullptr);
  EXPECT_STREQ(gate->Attribute("Number"), "1");
  EXPECT_STREQ(gate->Attribute("Name"), "Gate");
  ASSERT_NE(gate->NextSiblingElement("Preset"), nullptr);
  EXPECT_STREQ(gate->NextSiblingElement("Preset")->Attribute("Name"), "Yard");
  const XMLElement* aux = ptz->FirstChildElement("AuxCommands");
  ASSERT_NE(aux, nullptr);
  const XMLElement* lamp = aux->FirstChildElement("AuxCommand");
  ASSERT_NE(lamp, nullptr);
  EXPECT_STREQ(lamp->Attribute("Name"), "IRLamp");
  EXPECT_STREQ(lamp->NextSiblingElement("AuxCommand")->Attribute("Name"), "Wiper");

  // The states as an event document: the lamp's only state, the wiper's "Off".
  bool reported = false;
  // Both values must stand in the same message. The loop stops at the first that has them, because
  // a later event about one command alone would set reported back to false.
  for (const Received& m : record.messages) {
    // Capabilities documents, class 256, are passed over, since only the states sent as an event
    // are wanted here.
    if (m.messageClass == 256 || m.text.find("<AuxCommands") == std::string::npos) continue;
    reported = m.text.find("Name=\"IRLamp\" Value=\"Auto\"") != std::string::npos &&
               m.text.find("Name=\"Wiper\" Value=\"Off\"") != std::string::npos;
    if (reported) break;
  }
  EXPECT_TRUE(reported);
}

TEST_F(PtzTest, HostCommandsMoveTheCameraAndTheTourAlternatesItsPresets) {
  sim.AddCamera(PtzCamera());
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(0), "127.0.0.1")));
  ASSERT_TRUE(WaitForOperation("GetPresets"));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) { return !LastPtzDocument(record).empty(); }));

  // Each command is waited for at the camera before the next is written, so the order of the
  // requests is known and moves[0] below is the pan.
  ASSERT_NO_FATAL_FAILURE(Write("<Video><Input Number=\"0\" Opcode=\"34\" Parm=\"2.9\"/></Video>"));
  ASSERT_TRUE(WaitForOperation("ContinuousMove"));
  ASSERT_NO_FATAL_FAILURE(Write("<AuxCommands><AuxCommand Name=\"Wiper\" Value=\"On\"/></AuxCommands>"));
  ASSERT_TRUE(WaitForOperation("SendAuxiliaryCommand"));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return std::any_of(record.messages.begin(), record.messages.end(), [](const Received& m) {
      return m.messageClass != 256 && m.text.find("Name=\"Wiper\" Value=\"On\"") != std::string::npos;
    });
  }));
  ASSERT_NO_FATAL_FAILURE(Write("<Video><Input Number=\"0\" Opcode=\"32\" Parm=\"0\"/></Video>"));
  ASSERT_TRUE(WaitForOperation("Stop"));

  // The tour over both camera presets: a second at each, after a second without a host command.
  ASSERT_NO_FATAL_FAILURE(
      Configure("<Device Number=\"1\"><PTZ><Presets Input=\"0\" TourEnabled=\"1\" TourDwell=\"1\" TourIdle=\"1\">"
                "<Preset Number=\"1\" Name=\"Gate\"><Tour Position=\"1\"/></Preset><Preset Number=\"2\" Name=\"Yard\">"
                "<Tour Position=\"2\"/></Preset></Presets></PTZ></Device>"));
  const auto start = std::chrono::steady_clock::now();
  // With an idle time and a dwell of 1 s, the three calls are due about 1, 2 and 3 s after the
  // configuration; the limit of 8 s leaves room for a slow machine.
  ASSERT_TRUE(WaitForCount("GotoPreset", 3));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "a step a second or so";
  const Record record = Finish();
  const auto moves = Bodies("ContinuousMove");
  ASSERT_EQ(moves.size(), 2u) << "the pan, then the zero velocity after the stop";
  // 0.046875 is 3/64, which binary floating point holds exactly, so the text can be compared
  // without a tolerance.
  EXPECT_NE(moves[0].find("x=\"0.046875\""), std::string::npos) << moves[0];
  EXPECT_NE(Bodies("SendAuxiliaryCommand")[0].find(">tt:Wiper|On<"), std::string::npos);
  const auto tours = Bodies("GotoPreset");
  ASSERT_GE(tours.size(), 3u);
  std::vector<bool> gate;
  for (const auto& body : tours) gate.push_back(body.find(">Preset_1<") != std::string::npos);
  // Either preset may come first: true, false, true passes as well as false, true, false, while
  // two equal neighbours fail.
  EXPECT_NE(gate[0], gate[1]);
  EXPECT_NE(gate[1], gate[2]);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Unable to go to preset"), 0u);
}

// The numbers of the presets that device shows in the last capabilities document naming any of its presets.
std::vector<int> ShownPresets(const Record& record, int deviceNumber) {
  // Each matching Device replaces the list, so the result is from the last one with presets; it is
  // empty if none came. Documents that do not parse are passed over.
  std::vector<int> shown;
  for (const Received& m : record.messages) {
    if (m.messageClass != 256 || m.text.find("<Preset ") == std::string::npos) continue;
    tinyxml2::XMLDocument document;
    if (document.Parse(m.text.c_str()) != tinyxml2::XML_SUCCESS) continue;
    const XMLElement* devices = document.RootElement()->FirstChildElement("Devices");
    for (const XMLElement* device = devices != nullptr ? devices->FirstChildElement("Device") : nullptr;
         device != nullptr; device = device->NextSiblingElement("Device")) {
      const XMLElement* ptz = device->FirstChildElement("PTZ");
      const XMLElement* list = ptz != nullptr ? ptz->FirstChildElement("Presets") : nullptr;
      // IntAttribute gives 0 for a missing Number, which matches neither device 1 nor 2. An empty
      // list is skipped before the clear below, so a later document without presets does not wipe
      // what an earlier one showed.
      if (device->IntAttribute("Number") != deviceNumber || list == nullptr ||
          list->FirstChildElement("Preset") == nullptr)
        continue;
      shown.clear();
      for (const XMLElement* preset = list->FirstChildElement("Preset"); preset != nullptr;
           preset = preset->NextSiblingElement("Preset"))
        shown.push_back(preset->IntAttribute("Number"));
    }
  }
  return shown;
}

TEST_F(PtzTest, AnOutsizedNodeAndPresetListCostOnlyTheirOwnCamera) {
  tessera::camera::CameraSettings odd = PtzCamera();
  odd.auxiliaryCommands = {std::string(100'000, 'w'), "tt:IRLamp|On", "tt:IRLamp|Off"};
  odd.presetNames.clear();
  // 200,000 presets against the limit of 1,000 that the log line states: 199,000 are dropped, and
  // the numbers shown run from 1 to 1000.
  for (int i = 0; i < 200'000; ++i) odd.presetNames.push_back("P" + std::to_string(i));
  odd.imagingService = true;
  odd.imagingAdjustments[0] = {"Brightness", "0", "255", "NaN"};
  sim.AddCamera(odd);
  sim.AddCamera(PtzCamera());
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(
      Configure(DeviceElement(1, sim.Port(0), "127.0.0.1") + DeviceElement(2, sim.Port(1), "127.0.0.1")));
  // Both sizes are tested in one predicate, so the wait ends when the ordinary camera has its 2
  // presets and the outsized one its 1,000.
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return ShownPresets(record, 1).size() == 1000 && ShownPresets(record, 2).size() == 2;
  })) << LogText(Host().Snapshot());
  const Record record = Finish();
  const std::vector<int> shown = ShownPresets(record, 1);
  EXPECT_EQ(shown.front(), 1);
  EXPECT_EQ(shown.back(), 1000);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. 199000 of the camera's 200000 presets are "
                                     "not kept (at most 1000)"),
            1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. 1 of the node's 3 auxiliary commands are "
                                     "not used"),
            1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Context Tessera SimCam. Imaging Brightness NaN does not fit"), 1u);
  // The outsized camera's lamp is still offered; the other camera's presets are its own.
  bool lamp = false;
  // The value tells the cameras apart: the default lamp reports Auto, as the first test expects,
  // while the outsized camera's has just On and Off.
  for (const Received& m : record.messages)
    lamp = lamp || (m.messageClass != 256 && m.text.find("Name=\"IRLamp\" Value=\"Off\"") != std::string::npos);
  EXPECT_TRUE(lamp);
  EXPECT_EQ(ShownPresets(record, 2), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace tessera::system_test
