// Video inputs: the bank rules of the input slots, the contexts an input makes, its encoder slots, and how
// host elements and events reach its streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "device/input_slots.h"
#include "device/video_input.h"
#include "host/fake_host.h"

namespace {

using tessera::device::InputSlots;
using tessera::device::VideoInput;
using tessera::testing::ParseElement;
using tessera::testing::RecordingContext;

class Owner : public tessera::device::InputOwner {
 public:
  bool IsEnabled() const override { return enabled; }
  bool InputsConfigured() const override { return configured; }
  uint64_t ReconnectSeconds() const override { return 300; }
  const std::string& CameraAddress() const override { return address; }
  uint32_t DeviceNumber() const override { return 7; }
  tessera::context::IContextFactory* Contexts() const override { return factory; }

  bool enabled = true;
  bool configured = true;
  std::string address = "192.0.2.10";
  tessera::context::IContextFactory* factory = nullptr;
};

class VideoInputTest : public ::testing::Test {
 protected:
  VideoInputTest() { owner.factory = &contexts; }
  RecordingContext& ContextOf(VideoInput& input, int stream) {
    return *static_cast<RecordingContext*>(input.GetContext(stream));
  }

  tessera::testing::FakeHost host;
  tessera::testing::RecordingContextFactory contexts;
  Owner owner;
};

TEST_F(VideoInputTest, CountFollowsTheBankRules) {
  const struct {
    int count;
    int bank;
    bool shared;
    int expected;
  } cases[] = {
      {20, 0, false, 16}, {10, 2, false, 4}, {3, 1, false, 3}, {10, 0, true, 4}, {0, 0, false, 0}, {-5, 0, false, 0},
  };
  for (const auto& c : cases) {
    InputSlots slots(owner);
    slots.SetCount(c.count, c.bank, c.shared);
    EXPECT_EQ(slots.Count(), c.expected) << c.count << " " << c.bank;
    for (int i = 0; i < tessera::device::kMaxInputs; ++i) EXPECT_EQ(slots.At(i) != nullptr, i < c.expected) << i;
  }
  InputSlots slots(owner);
  slots.SetCount(3, 0, false);
  slots.SetCount(9, -1, false);
  EXPECT_EQ(slots.Count(), 3) << "a negative bank leaves the count";
}

TEST_F(VideoInputTest, InputsMapToTheirBanksSources) {
  const struct {
    int input;
    int bank;
    bool shared;
    std::size_t sources;
    int source;  // -1: no source
  } cases[] = {
      {1, 2, false, 10, 5}, {0, 0, true, 10, 0}, {3, 0, false, 10, 3}, {0, 4, false, 10, -1},
      {1, 3, false, 10, 9}, {5, 0, false, 5, -1}, {-1, 0, false, 5, -1},
  };
  for (const auto& c : cases) {
    int source = -1;
    const bool mapped = InputSlots::MapToSource(c.input, c.bank, c.shared, c.sources, source);
    EXPECT_EQ(mapped ? source : -1, c.source) << c.input << " bank " << c.bank;
  }
}

TEST_F(VideoInputTest, RearrangingMovesTheBanksInputsToTheFirstSlots) {
  InputSlots slots(owner);
  slots.SetCount(16, 0, false);
  std::vector<VideoInput*> third;
  for (int i = 8; i < 12; ++i) third.push_back(slots.At(i));
  // Contexts that already exist hear of their input's new number, each once.
  slots.At(9)->GetContext(0);
  slots.At(9)->GetContext(2);
  ASSERT_EQ(contexts.created.size(), 2u);
  slots.Rearrange(3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(slots.At(i), third[i]);
    EXPECT_EQ(slots.At(i)->GetInputNumber(), i);
  }
  for (int i = 4; i < 16; ++i) EXPECT_EQ(slots.At(i), nullptr);
  EXPECT_EQ(contexts.created[0]->renumbers, 1);
  EXPECT_EQ(contexts.created[1]->renumbers, 1);
  third[1]->SetInputNumber(1);
  EXPECT_EQ(contexts.created[0]->renumbers, 1) << "the same number is no change";
}

TEST_F(VideoInputTest, ContextsExistOnlyForStreamsZeroToFifteenAndWhenAvailable) {
  VideoInput input(0, owner);
  EXPECT_NE(input.GetContext(15), nullptr);
  EXPECT_EQ(input.GetContext(16), nullptr);
  EXPECT_EQ(input.GetContext(-1), nullptr);
  EXPECT_EQ(input.GetContext(15), input.GetContext(15));

  Owner bare;
  VideoInput without(0, bare);
  EXPECT_EQ(without.GetContext(0), nullptr);
  without.SendBackchannelAudio("abc", 3);  // nothing to reach, nothing breaks
}

TEST_F(VideoInputTest, EncoderReservationsCountOncePerStream) {
  VideoInput input(0, owner);
  EXPECT_FALSE(input.ReserveEncoder(5, 0)) << "no slot before a profile reached the stream";
  input.GetContext(0);
  EXPECT_TRUE(input.ReserveEncoder(5, 0));
  EXPECT_TRUE(input.ReserveEncoder(5, 0));
  EXPECT_EQ(input.EncoderSlots().at(0).h264Count, 1);
  EXPECT_FALSE(input.ReserveEncoder(-1, 0));
  input.ReleaseEncoder(0);
  input.ReleaseEncoder(0);
  EXPECT_EQ(input.EncoderSlots().at(0).h264Count, 0);
  EXPECT_EQ(input.EncoderSlots().at(0).codec, 5) << "the slot keeps its codec";

  // Making another stream's context leaves stream 0's slot alone.
  input.ReserveEncoder(6, 0);
  input.GetContext(3);
  EXPECT_EQ(input.EncoderSlots().at(0).h265Count, 1);
  EXPECT_EQ(input.EncoderSlots().at(0).codec, 6);

  const auto lines = host.LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "192.0.2.10: Attempt to reserve encoder of type -1 for input 0 context 0 failed"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "192.0.2.10: After release, there are total 0 encoders in use (jpeg: 0, mpeg4: 0, h264: 0, h265: 0)"),
            lines.end());
}

TEST_F(VideoInputTest, ClosingKeepsTheContextsAndEmptiesTheCounts) {
  VideoInput input(0, owner);
  input.GetContext(0);
  input.ReserveEncoder(0, 0);
  input.CloseContexts();
  EXPECT_EQ(ContextOf(input, 0).closes, 1);
  EXPECT_EQ(input.EncoderSlots().at(0).jpegCount, 0);
}

TEST_F(VideoInputTest, PassStartsProfilesOnceForStreamsTheHostKeepsOff) {
  VideoInput input(0, owner);
  auto& primary = ContextOf(input, 0);
  auto& second = ContextOf(input, 1);
  primary.profileToken = second.profileToken = "P";
  tessera::platform::DescriptorSet read, write, error;

  owner.configured = false;
  input.PrepareIo(read, write, error);
  EXPECT_EQ(primary.profileStarts + second.profileStarts, 0) << "nothing before the inputs are configured";

  owner.configured = true;
  input.PrepareIo(read, write, error);
  input.PrepareIo(read, write, error);
  EXPECT_EQ(second.profileStarts, 1) << "stream 1 is off by default: its profile is learnt once";
  EXPECT_GE(primary.profileStarts, 1);
  primary.streamUri = "rtsp://192.0.2.10/s0";
  primary.queued = true;
  input.PrepareIo(read, write, error);
  EXPECT_EQ(primary.playbackStarts, 0) << "no stream opens while the context's requests are still running";
  primary.queued = false;
  input.PrepareIo(read, write, error);
  EXPECT_EQ(primary.playbackStarts, 1);
}

TEST_F(VideoInputTest, PassesVisitTheContextsInStreamOrder) {
  VideoInput input(0, owner);
  std::vector<std::string> visits;
  for (const int stream : {9, 0, 4}) ContextOf(input, stream).visits = &visits;
  // Contexts made during a walk: the higher stream is reached in that walk, the lower one from the next.
  ContextOf(input, 4).onPerform = [&] {
    ContextOf(input, 6).visits = &visits;
    ContextOf(input, 1).visits = &visits;
  };
  tessera::platform::DescriptorSet read, write, error;
  input.PrepareIo(read, write, error);
  input.ProcessIo(read, write, error);
  input.Tick(1'767'225'600, 0);
  EXPECT_EQ(visits, (std::vector<std::string>{"fdset 0", "fdset 4", "fdset 9", "perform 0", "perform 4", "perform 6",
                                              "perform 9", "tick 0", "tick 1", "tick 4", "tick 6", "tick 9"}));
}

TEST_F(VideoInputTest, MotionReachesTheInputOfItsSource) {
  VideoInput input(0, owner);
  auto& primary = ContextOf(input, 0);
  const struct {
    const char* token;
    bool reaches;
  } cases[] = {{"", true}, {"other", false}};
  for (const auto& c : cases) {
    primary.motion.clear();
    input.DispatchEvent(true, 1, 0, c.token);
    EXPECT_EQ(primary.motion.size(), c.reaches ? 1u : 0u) << c.token;
  }
}

TEST_F(VideoInputTest, HostElementsReachTheirStreams) {
  VideoInput input(2, owner);
  const TiXmlElement context = ParseElement(
      "<Context Number=\"3\"><Codec/><Video><Input Number=\"1\"/><Input Number=\"2\"/></Video></Context>");
  EXPECT_EQ(input.ApplyHostXml(context, 0, 3), 1);
  EXPECT_EQ(ContextOf(input, 3).hostElements, (std::vector<std::string>{"Codec", "Input"}));
  EXPECT_EQ(input.ApplyHostXml(ParseElement("<Other/>"), 0, 4), 0);

  input.OnPtzXml(ParseElement("<Context Number=\"3\"><Video><Input/></Video></Context>"));
  input.OnPtzXml(ParseElement("<AuxCommand/>"));
  input.OnPtzXml(ParseElement("<Context Number=\"99\"><Video><Input/></Video></Context>"));
  EXPECT_EQ(ContextOf(input, 3).auxCommands, std::vector<std::string>{"Input"});
  EXPECT_EQ(ContextOf(input, 0).auxCommands, std::vector<std::string>{"AuxCommand"});
}

}  // namespace
