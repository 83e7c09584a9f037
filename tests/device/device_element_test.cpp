// The device element's children: what the host's configuration changes, and what the capabilities
// document reports of inputs, streams, audio, relays and digital inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/ip_manager.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"

namespace {

using tessera::testing::ParseElement;

// Gives the names of the direct children in document order, duplicates included, so two streams
// show up as Context, Context.
std::vector<std::string> ChildNames(const TiXmlElement& element) {
  std::vector<std::string> out;
  for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
    out.push_back(child->ValueStr());
  return out;
}

// -1 stands for a null element, a missing attribute and one that isn't a number, since
// QueryIntAttribute leaves value alone on failure. A chain of lookups can thus end here without a
// null check.
int IntOf(const TiXmlElement* element, const char* name) {
  int value = -1;
  if (element != nullptr) element->QueryIntAttribute(name, &value);
  return value;
}

// The order of the members counts: they are destroyed in reverse, so device goes first, while the
// context factory, the timer queue and the clock still exist. Apply sends Enabled 0, so these
// tests look at the configuration alone, without a connection.
class DeviceElementTest : public ::testing::Test {
 protected:
  DeviceElementTest() { device.SetContextFactory(&contexts); }

  bool Apply(const std::string& children, bool newOrRestored = false, const std::string& address = "192.0.2.10") {
    return device.ApplyDeviceXml(
        ParseElement("<Device Enabled=\"0\" ipAddress=\"" + address + "\">" + children + "</Device>"), newOrRestored);
  }
  TiXmlElement* Write() {
    // Replacing the element deletes the tree of the last call, so a pointer from an earlier Write
    // is invalid afterwards.
    devices = TiXmlElement("Devices");
    return device.WriteDeviceXml(devices);
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::RecordingContextFactory contexts;
  TiXmlElement devices{"Devices"};
  TesseraDevice device{1, nullptr, nullptr};
};

// The host's numbers are clamped at both ends: -7 relays become 0, 100000 become 64, and 99 audio
// inputs become 16, so a wrong element can't ask for billions of entries. The cases share one
// device, so each has to replace the counts of the one before.
TEST_F(DeviceElementTest, CountsFromTheHostAreHeldToWhatTheDeviceServes) {
  const struct {
    const char* children;
    std::size_t inputs;
    std::size_t relays;
    int audioSources;
    int audioOutputs;
  } cases[] = {
      {"<Trigger Inputs=\"3\" Outputs=\"2\"/><Audio Inputs=\"2\" Outputs=\"1\"/>", 3, 2, 2, 1},
      {"<Trigger Inputs=\"-1\" Outputs=\"-7\"/><Audio Inputs=\"-3\" Outputs=\"-1\"/>", 0, 0, 0, 0},
      {"<Trigger Inputs=\"2000000000\" Outputs=\"100000\"/><Audio Inputs=\"99\" Outputs=\"2000000000\"/>", 64, 64, 16,
       16},
  };
  for (const auto& c : cases) {
    Apply(c.children, true);
    EXPECT_EQ(device.DigitalInputs().size(), c.inputs) << c.children;
    EXPECT_EQ(device.Relays().size(), c.relays) << c.children;
    EXPECT_EQ(device.AudioSourceCount(), c.audioSources) << c.children;
    EXPECT_EQ(device.AudioOutputCount(), c.audioOutputs) << c.children;
  }
  Apply("<Audio Inputs=\"5\"/>", false);
  EXPECT_EQ(device.AudioSourceCount(), 16) << "audio counts are taken only from a new or restored element";
}

TEST_F(DeviceElementTest, OnlyTheFirstBanksDeviceReportsRelaysAndInputs) {
  // Numbers start at 0: input 1 is the second Input element written, and with two relays output 2
  // has no place, so Outputs stays 2.
  Apply("<Trigger Inputs=\"3\" Outputs=\"2\"><Input Number=\"1\" Name=\"Door\" NormallyClosed=\"1\"/>"
        "<Output Number=\"0\" Name=\"Siren\" NormallyLow=\"1\"/><Output Number=\"2\" Name=\"None\" NormallyLow=\"0\"/>"
        "</Trigger>",
        true);
  const TiXmlElement* trigger = Write()->FirstChildElement("Trigger");
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(IntOf(trigger, "Outputs"), 2);
  EXPECT_EQ(IntOf(trigger, "Inputs"), 3);
  const TiXmlElement* output = trigger->FirstChildElement("Output");
  EXPECT_STREQ(output->Attribute("Name"), "Siren");
  EXPECT_EQ(IntOf(output, "NormallyLow"), 1);
  const TiXmlElement* door = trigger->FirstChildElement("Input")->NextSiblingElement("Input");
  EXPECT_STREQ(door->Attribute("Name"), "Door");
  EXPECT_EQ(IntOf(door, "NormallyClosed"), 1);

  Apply("", false, "192.0.2.10#bank=2");
  EXPECT_EQ(Write()->FirstChildElement("Trigger"), nullptr);
}

TEST_F(DeviceElementTest, StreamsOfTheInputsAreReportedAsContexts) {
  Apply("<Video Inputs=\"2\"/><Context Number=\"1\"/><Context Number=\"3\"/><Context Number=\"16\"/>"
        "<Context Number=\"-1\"/>",
        true);
  ASSERT_EQ(device.InputCount(), 2);
  // Contexts() lists the additional streams. Stream 0 is not in the set, although FindContext(0)
  // finds it without the host sending a Context element for it.
  const auto* input = device.Input(0);
  std::set<int> streams;
  for (const auto& [stream, context] : input->Contexts()) streams.insert(stream);
  EXPECT_EQ(streams, (std::set<int>{1, 3})) << "a stream number outside 0 to 15 makes no context";

  // The table of streams comes from the contexts' capabilities; every stream number gets its element.
  TiXmlElement* element = Write();
  std::vector<int> reported;
  for (const TiXmlElement* c = element->FirstChildElement("Context"); c; c = c->NextSiblingElement("Context"))
    reported.push_back(IntOf(c, "Number"));
  EXPECT_EQ(reported, (std::vector<int>{1, 3}));
  EXPECT_EQ(ChildNames(*element), (std::vector<std::string>{"Video", "Audio", "Codec", "Trigger", "Context", "Context"}));
  const TiXmlElement* encoder = element->FirstChildElement("Codec")->FirstChildElement("Encoder");
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(IntOf(encoder, "Running"), 1);
  EXPECT_EQ(ChildNames(*encoder), (std::vector<std::string>{"Channel", "Channel"}));
}

TEST_F(DeviceElementTest, AudioOutputsAreNumberedAfterTheAudioInputs) {
  Apply("<Video Inputs=\"2\"/><Audio Inputs=\"2\" Outputs=\"1\"><Input Number=\"2\"/><Input Number=\"1\"/></Audio>",
        true);
  // The factory makes only RecordingContext objects, which is what makes the static_casts valid.
  // With two audio inputs, numbers 0 and 1 are inputs and 2 is the first output: 2 reaches stream
  // 0 of video input 0 as an output, 1 reaches stream 0 of video input 1 as an input. The
  // numbering follows the counts, not the order of the elements.
  const auto& primary0 = *static_cast<tessera::testing::RecordingContext*>(device.Input(0)->FindContext(0));
  const auto& primary1 = *static_cast<tessera::testing::RecordingContext*>(device.Input(1)->FindContext(0));
  EXPECT_EQ(primary0.audioOutputElements, 1);
  EXPECT_EQ(primary1.audioInputElements, 1);
  const TiXmlElement* audio = Write()->FirstChildElement("Audio");
  EXPECT_EQ(IntOf(audio, "Inputs"), 2);
  EXPECT_EQ(IntOf(audio, "Outputs"), 1);

  // On a running device the counts stay the camera's, but the host's channel settings still arrive.
  EXPECT_TRUE(Apply("<Audio Inputs=\"1\" Outputs=\"0\"><Input Number=\"1\"/><Input Number=\"2\"/></Audio>", false));
  EXPECT_EQ(device.AudioSourceCount(), 2);
  EXPECT_EQ(device.AudioOutputCount(), 1);
  // The numbers are still read against the kept count of 2 inputs. Read against the element's own
  // count of 1, number 1 would be an output and primary1 would stay at 1.
  EXPECT_EQ(primary1.audioInputElements, 2);
  EXPECT_EQ(primary0.audioOutputElements, 2);
}

// Through the manager's map of the banks in use per camera address.
class DeviceBankTest : public DeviceElementTest {
 protected:
  struct ManagedInstance : tessera::testing::TestInstance {
    ipManager* GetManager() override { return manager; }
    ipManager* manager = nullptr;
  };
  // manager is built from instance and so is declared after it; the pointer back can be set only
  // once both exist.
  DeviceBankTest() { instance.manager = &manager; }

  ManagedInstance instance;
  ipManager manager{instance};
  TesseraDevice banked{2, nullptr, &instance};
};

// One device runs through the steps, so each also checks that the registration before it was
// undone: after bank 3, bank=9 leaves the set empty. 9 and x count as no bank, reported as 0, just
// like an address without the option.
TEST_F(DeviceBankTest, ChangingTheBankMovesItsRegistration) {
  const struct {
    const char* option;
    std::set<uint8_t> banks;
    int bank;
  } steps[] = {
      {"#bank=2", {2}, 2}, {"#bank=3", {3}, 3}, {"#bank=9", {}, 0}, {"#bank=x", {}, 0}, {"#bank=4", {4}, 4}, {"", {}, 0},
  };
  for (const auto& s : steps) {
    banked.ApplyDeviceXml(ParseElement("<Device Enabled=\"0\" ipAddress=\"192.0.2.20" + std::string(s.option) + "\"/>"),
                          false);
    EXPECT_EQ(manager.GetAddressBanks("192.0.2.20"), s.banks) << s.option;
    EXPECT_EQ(banked.GetBank(), s.bank) << s.option;
  }
}

// What gives the bank up here is the change of Enabled from 1 to 0; the address and the bank
// option stay the same.
TEST_F(DeviceBankTest, DisablingGivesUpTheBank) {
  banked.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.20#bank=2\"/>"), false);
  ASSERT_EQ(manager.GetAddressBanks("192.0.2.20"), std::set<uint8_t>{2});
  banked.ApplyDeviceXml(ParseElement("<Device Enabled=\"0\" ipAddress=\"192.0.2.20#bank=2\"/>"), false);
  EXPECT_TRUE(manager.GetAddressBanks("192.0.2.20").empty()) << "also without a recording scheduler";
}

}  // namespace

namespace {

TEST_F(DeviceElementTest, HostElementsCarryTheRestoredFlagToTheStreams) {
  const std::string children =
      "<Video Inputs=\"1\"><Input Number=\"0\"/></Video><Codec/><PTZ><Presets Input=\"0\"/></PTZ>"
      "<Context Number=\"1\"><Codec/></Context>";
  for (const bool restored : {true, false}) {
    // The device of the last round has taken its contexts with it, so its pointers must leave the
    // list before the loop below follows them.
    contexts.created.clear();
    TesseraDevice fresh{2, nullptr, nullptr};
    fresh.SetContextFactory(&contexts);
    fresh.ApplyDeviceXml(ParseElement("<Device Enabled=\"0\" ipAddress=\"192.0.2.10\">" + children + "</Device>"),
                         restored);
    std::vector<int> flags;
    for (const auto* context : contexts.created)
      flags.insert(flags.end(), context->hostFlags.begin(), context->hostFlags.end());
    // The count matters for the next check too, because all_of is true for an empty list.
    EXPECT_EQ(flags.size(), 4u) << "Input, Codec and PTZ of stream 0, Codec of stream 1";
    EXPECT_TRUE(std::all_of(flags.begin(), flags.end(), [&](int flag) { return flag == (restored ? 1 : 0); }))
        << "restored " << restored;
  }
}

}  // namespace
