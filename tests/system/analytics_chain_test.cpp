// The built library reading a simulated camera's video analytics configuration into each stream's model:
// the requests of the read chain in order over Media2 and Media1, the cell mask and the motion regions in
// the host's channel element, the host's changes written back and read again, and cameras whose grid is
// no grid.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

using tinyxml2::XMLElement;

// A missing element and a missing attribute both give "(none)", which keeps them apart from an
// attribute that is present but empty. The grid tests rely on that difference. Accepting null lets
// callers pass the result of FirstChildElement unchecked.
std::string Attr(const XMLElement* element, const char* name) {
  const char* value = element != nullptr ? element->Attribute(name) : nullptr;
  return value != nullptr ? value : "(none)";
}

// Fixture for the analytics tests. The usual path is to add a camera, start the library, send a
// Device element, wait for the channel the library reports, and then send that channel back with a
// changed mask or region. The camera's recorded requests and its state show what was written.
class AnalyticsChainTest : public StreamingCameraTest {
 protected:
  // One codec and one profile per source leave a single stream to read analytics for, which keeps
  // the order of requests predictable enough to compare with a fixed list.
  static tessera::camera::CameraSettings AnalyticsCamera(const std::string& kind) {
    tessera::camera::CameraSettings settings;
    settings.codecs = {tessera::camera::Codec::kH264};
    settings.profilesPerSource = 1;
    settings.analyticsService = true;
    settings.analyticsKind = kind;
    return settings;
  }
  // The options travel inside ipAddress, after the address, so each must begin with '#', as in
  // "#motion=cell#media1=on". The children carry the Codec element when the host changes a
  // channel.
  static std::string Device(int number, uint16_t port, const std::string& options, const std::string& children = "") {
    return "<Device Number=\"" + std::to_string(number) + "\" Enabled=\"1\" ipAddress=\"127.0.0.1#events=stream" +
           options + "\" Port=\"" + std::to_string(port) + "\" HttpConfig=\"1\" username=\"" + kUser +
           "\" password=\"" + kPassword + "\">" + children + "</Device>";
  }
  // The operations the camera answered, in order, from the first of the name on.
  std::vector<std::string> OperationsFrom(const std::string& first) {
    // The camera may still be answering requests while a test reads this list, so the copy is made
    // under the lock.
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Seen& s : seen) {
      if (out.empty() && s.operation != first) continue;
      // Audio requests and event pulls are left out because they are not part of the analytics
      // chain and would disturb the comparison. The test on the line above comes first, so a list
      // asked to start at one of these names stays empty.
      if (s.operation.starts_with("GetAudio") || s.operation == "PullMessages") continue;
      out.push_back(s.operation);
    }
    return out;
  }
  // The stream-0 channel of the device in the last capabilities document that satisfies the test.
  template <typename Test>
  bool WaitForChannel(int device, Test test) {
    // Only the newest capabilities document with a Devices part is judged: if its channel fails
    // the test, the search ends without looking at older ones. A state that was true earlier and
    // has since been replaced therefore does not satisfy the wait.
    return Host().WaitFor([&](const Record& record) {
      for (auto m = record.messages.rbegin(); m != record.messages.rend(); ++m) {
        if (m->messageClass != 256 || m->text.find("<Devices") == std::string::npos) continue;
        tinyxml2::XMLDocument document;
        if (document.Parse(m->text.c_str()) != tinyxml2::XML_SUCCESS) return false;
        for (const XMLElement* d = document.RootElement()->FirstChildElement("Devices")->FirstChildElement("Device");
             d != nullptr; d = d->NextSiblingElement("Device")) {
          if (d->IntAttribute("Number", -1) != device) continue;
          const XMLElement* codec = d->FirstChildElement("Codec");
          const XMLElement* encoder = codec != nullptr ? codec->FirstChildElement("Encoder") : nullptr;
          const XMLElement* channel = encoder != nullptr ? encoder->FirstChildElement("Channel") : nullptr;
          if (channel != nullptr && test(*channel)) {
            tinyxml2::XMLPrinter printer;
            channel->Accept(&printer);
            // Kept as text because the parsed document, and the channel element with it, is gone
            // when the lambda returns. Tests parse this copy again to read more attributes.
            lastChannel = printer.CStr();
            return true;
          }
        }
        return false;
      }
      return false;
    });
  }
  // The channel attributes that keep the stream's encoder as it is, with the motion attributes added.
  std::string ChannelWith(const std::string& motion, const std::string& children = "") const {
    // Repeats the encoder values last reported, so that the motion attributes are the only
    // difference the library sees. KeepEncoder has to run first; before that these strings are
    // empty.
    return "<Codec><Encoder Number=\"0\"><Channel Number=\"0\" Standard=\"" + standard + "\" Width=\"" + width +
           "\" Height=\"" + height + "\" Framerate=\"" + frameRate + "\" Quality=\"" + quality + "\" " + motion + ">" +
           children + "</Channel></Encoder></Codec>";
  }
  void KeepEncoder(const XMLElement& channel) {
    standard = Attr(&channel, "Standard");
    width = Attr(&channel, "Width");
    height = Attr(&channel, "Height");
    frameRate = Attr(&channel, "Framerate");
    quality = Attr(&channel, "Quality");
  }
  const tessera::camera::RecordedRequest* Request(const std::string& operation, int camera = 0) {
    // The returned pointer refers into this member, which the next call replaces. Finish with one
    // request, or copy what is needed from it, before asking for another. The first request of
    // that name is returned, not the latest.
    requests = sim.Requests(camera);
    for (const auto& r : requests) {
      if (r.operation == operation) return &r;
    }
    return nullptr;
  }

  std::string lastChannel;
  std::string standard, width, height, frameRate, quality;
  std::vector<tessera::camera::RecordedRequest> requests;
};

// Follows one mask both ways: the chain that reads it from the camera, then the host's change
// through two writes and the re-read that confirms it.
TEST_F(AnalyticsChainTest, Media2ChainReadsTheCellMaskAndTheHostChangeIsWrittenAndReadBack) {
  sim.AddCamera(AnalyticsCamera("cell"));
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(1, port, "#motion=cell")));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return Attr(&c, "Mask") == "____\\/#P"; }))
      << LogText(Host().Snapshot());
  // The configuration is read at both ends of the chain, before and after the supported modules,
  // rules and options. These two reads are why later waits for a re-read ask for a third one.
  const std::vector<std::string> chain = {
      "GetAnalyticsConfigurations", "GetStreamUri",   "GetSupportedAnalyticsModules", "GetSupportedMetadata",
      "GetSupportedRules",          "GetRuleOptions", "GetAnalyticsConfigurations"};
  const auto operations = OperationsFrom("GetAnalyticsConfigurations");
  ASSERT_GE(operations.size(), chain.size());
  // Only the first seven operations are compared, since further requests may already have followed
  // them.
  EXPECT_EQ(std::vector<std::string>(operations.begin(), operations.begin() + 7), chain);
  const auto* first = Request("GetAnalyticsConfigurations");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->body.find("ProfileToken"), std::string::npos) << first->body;

  tinyxml2::XMLDocument shown;
  ASSERT_EQ(shown.Parse(lastChannel.c_str()), tinyxml2::XML_SUCCESS);
  const XMLElement& channel = *shown.RootElement();
  KeepEncoder(channel);
  // An 8 by 6 grid over the stream's picture; the camera's sensitivity 60 is the host's 6.
  const int w = std::stoi(width);
  const int h = std::stoi(height);
  EXPECT_EQ(Attr(&channel, "Sensitivity"), "6");
  // The picture size divided by the grid, rounded up so that the cells cover the whole picture: a
  // height of 256 over 6 rows would give (256 + 5) / 6 = 43, not 42.
  EXPECT_EQ(Attr(&channel, "MaskWidth"), std::to_string((w + 7) / 8));
  EXPECT_EQ(Attr(&channel, "MaskHeight"), std::to_string((h + 5) / 6));
  EXPECT_EQ(Attr(&channel, "MaskPitch"), "1");
  EXPECT_EQ(Attr(channel.FirstChildElement("MotionOptions"), "MaskWindows"), "1");
  EXPECT_EQ(LogText(Host().Snapshot()).find("3 AnalyticModules discovered") != std::string::npos, true);

  // The host's mask of three active rows and its sensitivity 3.
  ASSERT_NO_FATAL_FAILURE(
      Configure(Device(1, port, "#motion=cell", ChannelWith("Mask=\"____    \" Sensitivity=\"3\""))));
  ASSERT_TRUE(WaitForOperation("ModifyRules")) << LogText(Host().Snapshot());
  // Two reads belong to the first chain, so the third is the one that follows the write. The
  // channel is checked after it, so that the reported mask rests on what the camera now holds and
  // not just on what the host sent.
  ASSERT_TRUE(WaitForCount("GetAnalyticsConfigurations", 3));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) {
    return Attr(&c, "Mask") == "____    " && Attr(&c, "Sensitivity") == "3";
  })) << LogText(Host().Snapshot());
  const auto writes = OperationsFrom("ModifyAnalyticsModules");
  ASSERT_GE(writes.size(), 3u);
  // The sensitivity belongs to the module and the cells to the rule, so one host change becomes
  // two writes. A single re-read follows both.
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 3),
            (std::vector<std::string>{"ModifyAnalyticsModules", "ModifyRules", "GetAnalyticsConfigurations"}));
  const auto* modules = Request("ModifyAnalyticsModules");
  ASSERT_NE(modules, nullptr);
  // The host's step 3 goes out as 30, the reverse of 60 being shown as 6.
  EXPECT_NE(modules->body.find("Value=\"30\""), std::string::npos) << modules->body;
  const auto* rules = Request("ModifyRules");
  ASSERT_NE(rules, nullptr);
  // The rule is written with its count and delays as well as the cells, so all four items have to
  // be in the request.
  for (const char* item : {"Name=\"ActiveCells\" Value=\"/v/+AA==\"", "Name=\"MinCount\" Value=\"5\"",
                           "Name=\"AlarmOnDelay\" Value=\"1000\"", "Name=\"AlarmOffDelay\" Value=\"1000\""}) {
    EXPECT_NE(rules->body.find(item), std::string::npos) << item << "\n" << rules->body;
  }
  // Looks at what the simulator stored, beyond what the request said: the accepted write must have
  // changed the camera's own module.
  const auto state = sim.State(0).analytics;
  ASSERT_FALSE(state.modules.empty());
  EXPECT_EQ(state.modules[0].simpleItems[0].second, "30");
  CloseAndJoin();
}

TEST_F(AnalyticsChainTest, ARefusedCellRuleWriteSendsTheWholeConfigurationWithWhatTheModelDoesNotBuild) {
  auto settings = AnalyticsCamera("cell");
  // Refuses only the rule write, with an invalid argument fault. The module write before it is
  // still accepted, so the library has to fall back halfway through the change.
  settings.faults["tan:ModifyRules"] = tessera::camera::FaultSpec{"env:Sender", "ter:InvalidArgVal", "No", 400};
  sim.AddCamera(settings);
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(1, port, "#motion=cell")));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return Attr(&c, "Mask") == "____\\/#P"; }));
  tinyxml2::XMLDocument shown;
  ASSERT_EQ(shown.Parse(lastChannel.c_str()), tinyxml2::XML_SUCCESS);
  KeepEncoder(*shown.RootElement());
  ASSERT_NO_FATAL_FAILURE(
      Configure(Device(1, port, "#motion=cell", ChannelWith("Mask=\"____    \" Sensitivity=\"3\""))));
  ASSERT_TRUE(WaitForCount("GetCompatibleVideoAnalyticsConfigurations", 1)) << LogText(Host().Snapshot());
  const auto after = OperationsFrom("ModifyRules");
  ASSERT_GE(after.size(), 3u);
  // The refused rule write is followed directly by the whole configuration and then by a read of
  // the compatible ones, with no second ModifyRules in between.
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{"ModifyRules", "SetVideoAnalyticsConfiguration",
                                      "GetCompatibleVideoAnalyticsConfigurations"}));
  const auto* set = Request("SetVideoAnalyticsConfiguration");
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->body.find("ForcePersistence>true"), std::string::npos) << set->body;
  // The line detector is no part of the mask the host changed. It has to be in the request all the
  // same, because the configuration is sent as a whole and what is left out would be lost.
  EXPECT_NE(set->body.find("MyLineDetector"), std::string::npos) << set->body;
  EXPECT_NE(set->body.find("CellLayout"), std::string::npos) << "the engine's grid goes back as read";
  const auto state = sim.State(0).analytics;
  EXPECT_TRUE(state.persisted);
  // The cell rule and the line detector are both still there, so the fallback neither dropped nor
  // doubled a rule.
  EXPECT_EQ(state.rules.size(), 2u);
  CloseAndJoin();
}

// Written as one configuration, the cell pair of the model goes with what the camera holds beside it, and the
// compatible configurations are read again a quarter of a second later.
TEST_F(AnalyticsChainTest, TheWholeConfigurationWayWritesTheCellPairAndRereadsLater) {
  // The option selects the whole-configuration write from the start, where the test above reaches
  // it only after a refusal. The file has to exist before the library starts.
  std::ofstream(std::string(WorkDirectory()) + "/tessera.json")
      << R"({"owner": "cams", "cams": {"items": [)"
         R"({"manufacturer": "Tessera", "options": {"motion_mask_set": "SetVideoAnalyticsConfig"}}]}})";
  sim.AddCamera(AnalyticsCamera("cell"));
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(1, port, "#motion=cell")));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return Attr(&c, "Mask") == "____\\/#P"; }))
      << LogText(Host().Snapshot());
  tinyxml2::XMLDocument shown;
  ASSERT_EQ(shown.Parse(lastChannel.c_str()), tinyxml2::XML_SUCCESS);
  KeepEncoder(*shown.RootElement());
  ASSERT_NO_FATAL_FAILURE(
      Configure(Device(1, port, "#motion=cell", ChannelWith("Mask=\"____    \" Sensitivity=\"3\""))));
  ASSERT_TRUE(WaitForOperation("GetCompatibleVideoAnalyticsConfigurations")) << LogText(Host().Snapshot());
  const auto* set = Request("SetVideoAnalyticsConfiguration");
  ASSERT_NE(set, nullptr);
  // Copied now because the next call to Request replaces the list that set points into.
  const platform::SteadyTime written = set->arrival;
  // Chosen by the option, the write is sent without persistence; the fallback after a refused rule
  // write asks for it. The simulator's persisted flag at the end confirms the same.
  EXPECT_NE(set->body.find("ForcePersistence>false"), std::string::npos) << set->body;
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = set->body.find(text); at != std::string::npos; at = set->body.find(text, at + 1)) ++n;
    return n;
  };
  // Exactly one engine and one detector: the model's pair takes the place of the camera's own
  // copies and is not added beside them.
  EXPECT_EQ(count("Type=\"tt:CellMotionEngine\""), 1u) << set->body;
  EXPECT_EQ(count("Type=\"tt:CellMotionDetector\""), 1u) << set->body;
  EXPECT_NE(set->body.find("Value=\"/v/+AA==\""), std::string::npos) << set->body;
  EXPECT_NE(set->body.find("MyLineDetector"), std::string::npos) << "what the model does not build goes back";
  const auto* reread = Request("GetCompatibleVideoAnalyticsConfigurations");
  ASSERT_NE(reread, nullptr);
  // Only a lower bound is checked, so a slow machine cannot fail the test by reading later.
  EXPECT_GE(reread->arrival - written, std::chrono::milliseconds(250));
  EXPECT_FALSE(sim.State(0).analytics.persisted);
  CloseAndJoin();
}

// The document that answers the host's change shows the host's mask; when the camera refuses it, the re-read
// brings the camera's mask back to the host.
TEST_F(AnalyticsChainTest, ARefusedCellRuleWriteShowsTheHostTheCamerasMaskAgain) {
  auto settings = AnalyticsCamera("cell");
  // A default fault, unlike the invalid argument used above. Here the test waits for the ordinary
  // re-read of the configurations and not for a whole-configuration write.
  settings.faults["tan:ModifyRules"] = tessera::camera::FaultSpec{};
  sim.AddCamera(settings);
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(1, port, "#motion=cell")));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return Attr(&c, "Mask") == "____\\/#P"; }));
  tinyxml2::XMLDocument shown;
  ASSERT_EQ(shown.Parse(lastChannel.c_str()), tinyxml2::XML_SUCCESS);
  KeepEncoder(*shown.RootElement());
  // The camera's own sensitivity: only the mask is new.
  ASSERT_NO_FATAL_FAILURE(
      Configure(Device(1, port, "#motion=cell", ChannelWith("Mask=\"____    \" Sensitivity=\"6\""))));
  ASSERT_TRUE(WaitForOperation("ModifyRules")) << LogText(Host().Snapshot());
  // Waits for the read after the refusal, the third after the chain's two. The camera's mask was
  // also shown before the change, so checking earlier could pass without the re-read.
  ASSERT_TRUE(WaitForCount("GetAnalyticsConfigurations", 3));
  EXPECT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return Attr(&c, "Mask") == "____\\/#P"; }))
      << lastChannel << "\n"
      << LogText(Host().Snapshot());
  CloseAndJoin();
}

// Without the engine's grid the rule holds no cells of its own: a host mask changes the sensitivity alone,
// and the camera's cells stay as they are.
TEST_F(AnalyticsChainTest, AHostMaskForARuleWithoutAGridWritesNoCells) {
  auto settings = AnalyticsCamera("cell");
  // The camera offers the cell rule but no layout for it, so the library cannot know how many rows
  // and columns a mask has.
  settings.cellLayout = false;
  sim.AddCamera(settings);
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(1, port, "#motion=cell")));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return Attr(&c, "Sensitivity") == "6"; }))
      << LogText(Host().Snapshot());
  tinyxml2::XMLDocument shown;
  ASSERT_EQ(shown.Parse(lastChannel.c_str()), tinyxml2::XML_SUCCESS);
  // The attribute is absent altogether here, unlike the unusable grids further down, where the
  // mask is present but empty.
  EXPECT_EQ(Attr(shown.RootElement(), "Mask"), "(none)");
  KeepEncoder(*shown.RootElement());
  ASSERT_NO_FATAL_FAILURE(
      Configure(Device(1, port, "#motion=cell", ChannelWith("Mask=\"____    \" Sensitivity=\"3\""))));
  ASSERT_TRUE(WaitForOperation("ModifyAnalyticsModules")) << LogText(Host().Snapshot());
  ASSERT_TRUE(WaitForCount("GetAnalyticsConfigurations", 4)) << "the module write's re-read and the change's";
  // No rule write was requested at all. This is checked only after the fourth read, when the
  // host's change has been worked through, since a check made earlier would prove nothing.
  EXPECT_EQ(Request("ModifyRules"), nullptr);
  const auto state = sim.State(0).analytics;
  ASSERT_FALSE(state.rules.empty());
  const auto& items = state.rules[0].simpleItems;
  const auto cells = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.first == "ActiveCells"; });
  ASSERT_NE(cells, items.end());
  // Still the camera's own value. Had the host's mask been written, this would be the ActiveCells
  // value the first test of this group expects in its rule write.
  EXPECT_EQ(cells->second, "/v/+8A==");
  CloseAndJoin();
}

// The host sends one region where the camera has three region rules: the first rule is rewritten,
// the two left over are deleted, and the line detector stays untouched.
TEST_F(AnalyticsChainTest, OneHostRegionAgainstThreeRegionRules) {
  sim.AddCamera(AnalyticsCamera("region"));
  const uint16_t port = sim.Port(0);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(Device(1, port, "#motion=region")));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return c.FirstChildElement("Motion") != nullptr; }))
      << LogText(Host().Snapshot());
  tinyxml2::XMLDocument shown;
  ASSERT_EQ(shown.Parse(lastChannel.c_str()), tinyxml2::XML_SUCCESS);
  const XMLElement& channel = *shown.RootElement();
  KeepEncoder(channel);
  // Four is the number of windows on offer, not the number in use: the loop below finds only three
  // regions.
  EXPECT_EQ(Attr(&channel, "MotionWindows"), "4");
  EXPECT_EQ(Attr(channel.FirstChildElement("MotionOptions"), "IncludeWindows"), "4");
  int regions = 0;
  for (const XMLElement* m = channel.FirstChildElement("Motion"); m != nullptr; m = m->NextSiblingElement("Motion")) {
    EXPECT_EQ(Attr(m, "Sensitivity"), "50");
    ++regions;
  }
  EXPECT_EQ(regions, 3);

  ASSERT_NO_FATAL_FAILURE(Configure(
      Device(1, port, "#motion=region",
             ChannelWith("", "<Motion Left=\"0\" Top=\"0\" Right=\"10000\" Bottom=\"10000\" Sensitivity=\"50\"/>"))));
  ASSERT_TRUE(WaitForOperation("ModifyRules")) << LogText(Host().Snapshot());
  ASSERT_TRUE(WaitForCount("GetAnalyticsConfigurations", 3));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) {
    const XMLElement* m = c.FirstChildElement("Motion");
    // Requires a single Motion element with the host's right edge, so a document that still lists
    // the old regions does not pass.
    return m != nullptr && m->NextSiblingElement("Motion") == nullptr && Attr(m, "Right") == "10000";
  })) << LogText(Host().Snapshot());
  const auto writes = OperationsFrom("DeleteRules");
  ASSERT_GE(writes.size(), 3u);
  // The surplus rules are deleted before the remaining one is modified, and one re-read covers
  // both writes.
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 3),
            (std::vector<std::string>{"DeleteRules", "ModifyRules", "GetAnalyticsConfigurations"}));
  const auto* deleted = Request("DeleteRules");
  ASSERT_NE(deleted, nullptr);
  EXPECT_NE(deleted->body.find("Region_2"), std::string::npos) << deleted->body;
  EXPECT_NE(deleted->body.find("Region_3"), std::string::npos) << deleted->body;
  const auto* modified = Request("ModifyRules");
  ASSERT_NE(modified, nullptr);
  // The host's 50 of 100 becomes the fraction 0.5 for the camera.
  EXPECT_NE(modified->body.find("Sensitivity=\"0.500000\""), std::string::npos) << modified->body;
  EXPECT_NE(modified->body.find("Armed=\"true\""), std::string::npos) << modified->body;
  // Finds the first point on the top edge and the last occurrence of the top left corner. In
  // last-to-first order the right corner comes earlier, so its position is the smaller one; in
  // first-to-last order the corner at 0,0 would itself be the first match.
  const std::size_t rightTop = modified->body.find("y=\"0\"");
  const std::size_t leftTop = modified->body.rfind("x=\"0\" y=\"0\"");
  EXPECT_LT(rightTop, leftTop) << "the points go last to first\n" << modified->body;
  // Three region rules and a line detector make four; deleting two leaves two.
  EXPECT_EQ(sim.State(0).analytics.rules.size(), 2u) << "one region and the line detector";
  CloseAndJoin();
}

TEST_F(AnalyticsChainTest, Media1ChainAndItsFallBack) {
  sim.AddCamera(AnalyticsCamera("cell"));
  auto faulting = AnalyticsCamera("cell");
  // The second camera refuses the compatible list, which makes the library ask for the plain
  // GetVideoAnalyticsConfigurations instead. The first camera answers normally and shows the
  // regular chain.
  faulting.faults["trt:GetCompatibleVideoAnalyticsConfigurations"] = tessera::camera::FaultSpec{};
  sim.AddCamera(faulting);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(
      Configure(Device(1, sim.Port(0), "#motion=cell#media1=on") + Device(2, sim.Port(1), "#motion=cell#media1=on")));
  ASSERT_TRUE(WaitForChannel(1, [](const XMLElement& c) { return Attr(&c, "Mask") == "____\\/#P"; }))
      << LogText(Host().Snapshot());
  ASSERT_TRUE(WaitForOperation("GetVideoAnalyticsConfigurations"));
  std::vector<std::string> media1;
  // Metadata and rule options pass this filter although the expected list has neither. Over Media1
  // the chain leaves them out, and one of them turning up would make the comparison fail.
  for (const auto& r : sim.Requests(0)) {
    if (r.operation == "GetCompatibleVideoAnalyticsConfigurations" || r.operation == "GetStreamUri" ||
        r.operation == "GetSupportedAnalyticsModules" || r.operation == "GetSupportedRules" ||
        r.operation == "GetSupportedMetadata" || r.operation == "GetRuleOptions") {
      media1.push_back(r.operation);
    }
  }
  EXPECT_EQ(media1, (std::vector<std::string>{"GetCompatibleVideoAnalyticsConfigurations", "GetStreamUri",
                                              "GetSupportedAnalyticsModules", "GetSupportedRules",
                                              "GetCompatibleVideoAnalyticsConfigurations"}));
  int fallBacks = 0;
  for (const auto& r : sim.Requests(1)) fallBacks += r.operation == "GetVideoAnalyticsConfigurations" ? 1 : 0;
  // The fallback is asked for once and not repeated.
  EXPECT_EQ(fallBacks, 1);
  CloseAndJoin();
}

// Rows and columns come from the camera: none of these may divide by zero or allocate the grid they ask for,
// and the camera beside them keeps its mask.
TEST_F(AnalyticsChainTest, GridsThatAreNoGridsCostOnlyTheirCamera) {
  // No rows, negative rows, a grid of 100000 × 100000 = 10^10 cells, which passes 32 bits, and a
  // proper 8 by 6 grid whose sensitivity is not a number.
  const struct {
    const char* columns;
    const char* rows;
    const char* sensitivity;
  } cases[] = {{"8", "0", "60"}, {"8", "-1", "60"}, {"100000", "100000", "60"}, {"8", "6", "NaN"}};
  for (const auto& c : cases) {
    auto settings = AnalyticsCamera("cell");
    settings.cellColumns = c.columns;
    settings.cellRows = c.rows;
    settings.cellSensitivity = c.sensitivity;
    sim.AddCamera(settings);
  }
  // The healthy camera is added last and becomes device 5, because device i + 1 takes the port of
  // camera i.
  sim.AddCamera(AnalyticsCamera("cell"));
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  std::string devices;
  for (int i = 0; i < 5; ++i) devices += Device(i + 1, sim.Port(i), "#motion=cell");
  ASSERT_NO_FATAL_FAILURE(Configure(devices));
  ASSERT_TRUE(WaitForChannel(5, [](const XMLElement& c) { return Attr(&c, "Mask") == "____\\/#P"; }))
      << LogText(Host().Snapshot());
  for (int device = 1; device <= 3; ++device) {
    // Waits until MaskPitch is present at all, since a document sent before the analytics were
    // read does not carry it. Only then does an empty mask mean that the grid was rejected.
    ASSERT_TRUE(WaitForChannel(device, [](const XMLElement& c) { return Attr(&c, "MaskPitch") != "(none)"; }))
        << device;
    tinyxml2::XMLDocument shown;
    ASSERT_EQ(shown.Parse(lastChannel.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(Attr(shown.RootElement(), "Mask"), "") << device;
    EXPECT_EQ(Attr(shown.RootElement(), "MaskPitch"), "0") << device;
    EXPECT_EQ(Attr(shown.RootElement(), "MaskWidth"), "0") << device;
  }
  // A sensitivity that is no number is held as 1, the host's lowest step.
  ASSERT_TRUE(WaitForChannel(4, [](const XMLElement& c) { return Attr(&c, "Sensitivity") == "1"; }));
  CloseAndJoin();
}

}  // namespace
}  // namespace tessera::system_test
