// A stream's elements of the host documents and the host's changes of them: the channel and input
// writers, the merged capabilities, the routing of the host's elements, the restored flag and the
// encoder change that a live channel element starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <tinyxml.h>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "context/video_source_summary.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "soapH.h"

namespace {

using K = SoapCallKind;
using tessera::context::Context;
using tessera::context::PrimaryContext;
using tessera::context::StreamCapabilities;
using tessera::context::VideoSourceSummary;
using tessera::testing::FakeContextDevice;
using tessera::testing::FakeInput;

// Returns a deep copy, since the document and its elements end with this function. Text that does
// not parse fails the expectation and yields an element named None, so the caller still has
// something to work on.
TiXmlElement Parse(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  EXPECT_NE(document.RootElement(), nullptr) << text;
  return document.RootElement() != nullptr ? *document.RootElement() : TiXmlElement("None");
}

// Takes a null element so that the result of FirstChildElement can be passed unchecked. The text
// for a missing attribute keeps it apart from one that is present but empty, and no string is
// built from a null pointer.
std::string Attr(const TiXmlElement* element, const char* name) {
  const char* value = element != nullptr ? element->Attribute(name) : nullptr;
  return value != nullptr ? value : "(none)";
}

std::string Attr(const TiXmlElement& element, const char* name) { return Attr(&element, name); }

class HostElementsTest : public ::testing::Test {
 protected:
  // The stream's encoder as a restored channel element sets it.
  void Restore(Context& context, const std::string& attributes) {
    // The channel is wrapped as the host sends it, under a codec and an encoder numbered 0, the
    // number of the test input. The 1 passed with it marks the element as restored.
    const TiXmlElement codec =
        Parse("<Codec><Encoder Number=\"0\"><Channel Number=\"0\" " + attributes + "/></Encoder></Codec>");
    EXPECT_EQ(context.OnHostMessage(codec, 1, input), 0) << "a restored configuration is no change";
  }
  // Takes the whole channel element, not just attributes, so a test can also address another
  // channel. The 0 marks a live change, and the result is 1 when the context counts it as one.
  int Live(Context& context, const std::string& channel) {
    return context.OnHostMessage(Parse("<Codec><Encoder Number=\"0\">" + channel + "</Encoder></Codec>"), 0, input);
  }
  TiXmlElement Channel(Context& context, StreamCapabilities capabilities = {}) {
    TiXmlElement encoder("Encoder");
    // The two flags start as the reverse of what the first test expects, so a writer that left
    // them alone would be noticed.
    bool active = false;
    bool connected = true;
    context.WriteChannelXml(encoder, 0, input, capabilities, active, connected);
    lastActive = active;
    lastConnected = connected;
    const TiXmlElement* channel = encoder.FirstChildElement("Channel");
    // A copy, because the channel belongs to the local encoder element. None is returned when the
    // context wrote no channel.
    return channel != nullptr ? *channel : TiXmlElement("None");
  }
  // Null stands for both no session yet and no request at that place, so a test can assert that
  // nothing was asked. The pointer ends with the request in the session's queue.
  const SoapCall* Queued(size_t index = 0) const {
    const auto* session = device.LastSession();
    return session != nullptr && index < session->pending.size() ? session->pending[index].get() : nullptr;
  }
  bool Logged(const std::string& line) const {
    const auto lines = host.LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // There is no context among the members: the tests build theirs as locals, which are destroyed
  // before the device, input, host and clock they use.
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  FakeContextDevice device;
  FakeInput input;
  bool lastActive = false;
  bool lastConnected = false;
};

TEST_F(HostElementsTest, ChannelCarriesTheEncoderOnTheHostScaleAndTheUnsignedId) {
  PrimaryContext primary(device, input, {});
  Restore(primary, "Standard=\"5\" Width=\"1920\" Height=\"1080\" Framerate=\"25\" Quality=\"6\"");
  TiXmlElement channel = Channel(primary);
  EXPECT_EQ(Attr(&channel, "Enabled"), "1");
  EXPECT_EQ(Attr(&channel, "Number"), "0");
  EXPECT_EQ(Attr(&channel, "Standard"), "5");
  EXPECT_EQ(Attr(&channel, "Width"), "1920");
  EXPECT_EQ(Attr(&channel, "Height"), "1080");
  EXPECT_EQ(Attr(&channel, "Framerate"), "25");
  EXPECT_EQ(Attr(&channel, "Quality"), "6");
  // In hexadecimal this is 0x1a0100, the same low part as in the number of stream 8 below.
  EXPECT_EQ(Attr(&channel, "ID"), "1704192");
  EXPECT_EQ(Attr(&channel, "Mask"), "(none)") << "no motion source";
  EXPECT_TRUE(lastActive);
  EXPECT_FALSE(lastConnected) << "not streaming";

  Context eighth(device, input, 8, {});
  // The number lies above INT_MAX and would be written as a negative one if it passed through a
  // signed int.
  EXPECT_EQ(Attr(&(channel = Channel(eighth)), "ID"), std::to_string(0x801a0100u));
  EXPECT_FALSE(lastActive) << "the host has not added stream 8";

  // Halves go to the even neighbour: 2.5 becomes 2, while 3.5 becomes 4 and 5.5 becomes 6. Results
  // below 1 are raised to 1, as with 0.4 and -3, and NaN gives 1 as well, since converting it to
  // an int is undefined.
  const struct {
    float quality;
    int host;
  } cases[] = {{0.4f, 1}, {7.6f, 8}, {2.5f, 2}, {5.5f, 6}, {3.5f, 4}, {-3.0f, 1}, {NAN, 1}};
  for (const auto& c : cases) EXPECT_EQ(tessera::context::HostQualityNumber(c.quality), c.host) << c.quality;
}

TEST_F(HostElementsTest, PrimaryChannelOffersOneWindowOnlyWithAMotionSource) {
  device.config.SetMotionTopics({{"RuleEngine/CellMotionDetector/Motion/", "IsMotion", "true", "false"}});
  PrimaryContext primary(device, input, {});
  Restore(primary, "Standard=\"5\" Width=\"640\" Height=\"360\"");
  TiXmlElement channel = Channel(primary);
  EXPECT_EQ(Attr(&channel, "Mask"), "@   ");
  // The mask's size is that of the restored encoder, not of a fixed grid.
  EXPECT_EQ(Attr(&channel, "MaskWidth"), "640");
  EXPECT_EQ(Attr(&channel, "MaskHeight"), "360");

  // The device still has its motion topic, so the missing mask comes from the stream's number and
  // not from a missing motion source.
  Context second(device, input, 1, {});
  channel = Channel(second);
  EXPECT_EQ(Attr(&channel, "Mask"), "(none)") << "only the primary stream";
  EXPECT_EQ(Attr(&channel, "MaskWidth"), "(none)");
}

TEST_F(HostElementsTest, MergedCapabilitiesIndexSizesAndKeepEachInputsRates) {
  StreamCapabilities record;
  // Both inputs offer 1920x1080, so that size is kept once with channels 0 and 1, and the
  // repetition within input 1 adds nothing. 1280x720 stays with channel 0. The steps {5, 10} and
  // {10, 15} unite to {5, 10, 15}, while each input's own set is kept beside them.
  record.Merge(0, {{1920, 1080}, {1280, 720}}, 1, 25, {5, 10}, {5});
  record.Merge(1, {{1920, 1080}, {1920, 1080}}, 2, 30, {10, 15}, {5, 6});
  ASSERT_EQ(record.resolutions.size(), 2u);
  EXPECT_EQ(record.resolutions[0].width, 1920);
  EXPECT_EQ(record.resolutions[0].channels, (std::set<uint64_t>{0, 1}));
  EXPECT_EQ(record.resolutions[1].height, 720);
  EXPECT_EQ(record.resolutions[1].channels, std::set<uint64_t>{0});
  EXPECT_EQ(record.frameRates, (std::set<int>{5, 10, 15}));
  EXPECT_EQ(record.frameRatesByInput.at(0), (std::set<int>{5, 10}));
  EXPECT_EQ(record.frameRateMin, 2) << "the context merged last decides";
  EXPECT_EQ(record.encoderTypes, (std::set<int>{5, 6}));

  TiXmlElement codec("Codec");
  tessera::context::WriteResolutionXml(codec, record.resolutions[0]);
  EXPECT_EQ(Attr(codec.FirstChildElement("Resolution"), "Name"), "1920x1080");
  EXPECT_EQ(Attr(codec.FirstChildElement("Resolution"), "Channels"), "0,1");
  // The numbers come out in ascending order, whatever order they were given in.
  EXPECT_EQ(tessera::context::JoinIntList({30, 5, 15}), "5,15,30");
  EXPECT_EQ(tessera::context::JoinIntList({-1, 4}), "-1,4");
  EXPECT_EQ(tessera::context::JoinIntList({}), "");

  // An input whose steps differ from the merged ones names its own; the same steps name none.
  PrimaryContext primary(device, input, {});
  // Input 0 has the steps {5, 10} and the merged set is {5, 10, 15}, so the channel must name its
  // own. Once both sets are equal the attribute is dropped.
  TiXmlElement channel = Channel(primary, record);
  EXPECT_EQ(Attr(&channel, "FramerateSteps"), "5,10");
  record.frameRatesByInput[0] = record.frameRates;
  channel = Channel(primary, record);
  EXPECT_EQ(Attr(&channel, "FramerateSteps"), "(none)");
  record.frameRatesByInput.erase(0);
  channel = Channel(primary, record);
  EXPECT_EQ(Attr(&channel, "FramerateSteps"), "(none)") << "an input without an entry";
}

TEST_F(HostElementsTest, SourceSummaryReadsBoundsAndRotation) {
  // The soap context owns what the soap_new calls create, so the objects are not deleted one by
  // one.
  soap* context = soap_new();
  auto* source = soap_new_tt__VideoSourceConfiguration(context);
  source->token = "VS0";
  source->SourceToken = "S0";
  VideoSourceSummary summary = VideoSourceSummary::Fill(source);
  // The source has neither bounds nor an extension yet, and both pointers must be tested before
  // they are followed. Rotation 0 with degree -1 means that the camera said nothing about
  // rotation.
  EXPECT_EQ(summary.bounds.width, 640) << "no bounds keep the default";
  EXPECT_EQ(summary.bounds.height, 480);
  EXPECT_EQ(summary.rotation, 0);
  EXPECT_EQ(summary.degree, -1);

  source->Extension = soap_new_tt__VideoSourceConfigurationExtension(context);
  source->Extension->Rotate = soap_new_tt__Rotate(context);
  // A missing degree is read by the mode: 180 for ON and 0 for AUTO. A degree that is present is
  // taken as it is, even with the mode OFF. The rows hold pointers, so the 90 is filled in through
  // the last row before the loop runs.
  const struct {
    tt__RotateMode mode;
    int* degree;
    int rotation;
    int expected;
  } cases[] = {{tt__RotateMode::ON, nullptr, 1, 180},
               {tt__RotateMode::AUTO, nullptr, 3, 0},
               {tt__RotateMode::OFF, soap_new_int(context), 2, 90}};
  *cases[2].degree = 90;
  for (const auto& c : cases) {
    source->Extension->Rotate->Mode = c.mode;
    source->Extension->Rotate->Degree = c.degree;
    summary = VideoSourceSummary::Fill(source);
    EXPECT_EQ(summary.rotation, c.rotation);
    EXPECT_EQ(summary.degree, c.expected);
  }
  // A missing source gives the defaults instead of following the null pointer.
  EXPECT_EQ(VideoSourceSummary::Fill(nullptr).bounds.width, 640);
  // The order is fixed by gSOAP: first the C++ objects, then the remaining data, then the context
  // itself. The source must not be used after the first of these calls.
  soap_destroy(context);
  soap_end(context);
  soap_free(context);
}

TEST_F(HostElementsTest, InputElementsOfOtherInputsAndNegativeEncodersAreIgnored) {
  Context second(device, input, 1, {});
  // The test input has number 0, so an element for input 1 is not for this stream. One without a
  // number is passed over too and not read as 0.
  EXPECT_EQ(second.OnHostMessage(Parse("<Input Number=\"1\" Name=\"Other\"/>"), 0, input), 0);
  EXPECT_EQ(second.OnHostMessage(Parse("<Input Name=\"NoNumber\"/>"), 0, input), 0);
  EXPECT_NE(second.DisplayName(), "Other");
  EXPECT_FALSE(second.hostEnabled);

  EXPECT_EQ(second.OnHostMessage(Parse("<Input Number=\"0\" Name=\"Second\"/>"), 0, input), 1);
  EXPECT_TRUE(second.hostEnabled);
  EXPECT_EQ(second.DisplayName(), "Second");

  // The channel inside would switch the stream off if it were followed, so hostWanted staying true
  // shows that the encoder was skipped as a whole.
  EXPECT_EQ(
      second.OnHostMessage(
          Parse("<Codec><Encoder Number=\"-1\"><Channel Number=\"0\" Enabled=\"0\"/></Encoder></Codec>"), 0, input),
      0);
  EXPECT_TRUE(second.hostWanted) << "an encoder with a negative number is skipped";
  EXPECT_EQ(Live(second, "<Channel Number=\"1\" Enabled=\"0\"/>"), 0) << "another input's channel";
  EXPECT_TRUE(second.hostWanted);

  // Gives the close something to clear; an empty URI would prove nothing.
  second.streamUri = "rtsp://192.0.2.10/stream1";
  EXPECT_EQ(second.OnHostMessage(Parse("<Input Number=\"0\" Delete=\"1\"/>"), 0, input), 1);
  EXPECT_FALSE(second.hostEnabled);
  EXPECT_TRUE(second.streamUri.empty()) << "the delete closes the context";
  EXPECT_EQ(second.OnHostMessage(Parse("<Elsewhere/>"), 0, input), 0);
}

TEST_F(HostElementsTest, RestoredOrUnchangedChannelsStoreWithoutRequests) {
  PrimaryContext primary(device, input, {});
  Restore(primary, "Standard=\"5\" Width=\"1280\" Height=\"720\" Framerate=\"25\" Quality=\"8\"");
  // Names just the width, and as restored elements are stored without a comparison it simply
  // replaces the 1280.
  Restore(primary, "Width=\"1920\"");
  EXPECT_EQ(primary.Encoder().width, 1920) << "restored values are taken as they are";
  EXPECT_EQ(Queued(), nullptr);

  // The width equals the restored 1920, so there is nothing to ask of the camera, yet the result
  // is still 1.
  EXPECT_EQ(Live(primary, "<Channel Number=\"0\" Enabled=\"1\" Width=\"1920\"/>"), 1)
      << "the Enabled attribute counts as a change";
  EXPECT_EQ(Queued(), nullptr) << "nothing differs from the stream";

  // With the device off no chain runs that could read the camera back, so the quality is stored
  // directly. On an enabled device the old value would stay until the camera has answered.
  device.enabled = false;
  EXPECT_EQ(Live(primary, "<Channel Number=\"0\" Quality=\"3\"/>"), 1);
  EXPECT_EQ(primary.Encoder().quality, 3.0f) << "a switched-off device takes the values at once";
  EXPECT_EQ(Queued(), nullptr);
}

// The element names just the quality. The request still carries a full wish, with width 1280 and
// standard 5 filled in from the stream's present settings, because the later write needs them. The
// settings keep 8 for now, and the channel written to the host shows that 8 too.
TEST_F(HostElementsTest, LiveEncoderChangeClosesAndStartsTheChangeChain) {
  PrimaryContext primary(device, input, {});
  primary.streamUri = "rtsp://192.0.2.10/stream0";
  Restore(primary, "Standard=\"5\" Width=\"1280\" Height=\"720\" Framerate=\"25\" Quality=\"8\"");
  EXPECT_EQ(Live(primary, "<Channel Number=\"0\" Quality=\"6\"/>"), 1);
  EXPECT_TRUE(primary.streamUri.empty()) << "closed";
  const SoapCall* call = Queued();
  // Ends the test on a null pointer, as the lines below read the request's fields.
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->kind, K::Tr2GetVideoEncoderConfigurationOptions);
  EXPECT_EQ(call->mode, tessera::context::kChangeRequested);
  EXPECT_EQ(call->Get<float>("Quality"), 6.0f);
  EXPECT_EQ(call->Get<int>("Width"), 1280);
  EXPECT_EQ(call->Get<int>("Standard"), 5);
  EXPECT_EQ(primary.Encoder().quality, 8.0f) << "the camera is read back first";
  EXPECT_EQ(Attr(Channel(primary), "Quality"), "8");
  EXPECT_TRUE(Logged("192.0.2.10: Context Acme Cam. added flag is 1, old codec H264, new codec H264"));
  EXPECT_TRUE(Logged("192.0.2.10: Context Acme Cam. Processing video encoder change"));

  // Drops the first change and with it the request that call points to; call is set anew before it
  // is read again.
  device.LastSession()->ClearQueue();
  device.useMedia1 = true;
  // Standard 2 has no codec name, hence Unknown in the log, but the number goes into the request
  // unchanged.
  EXPECT_EQ(Live(primary, "<Channel Number=\"0\" Standard=\"2\"/>"), 1);
  ASSERT_NE(call = Queued(), nullptr);
  EXPECT_EQ(call->kind, K::TrtGetVideoEncoderConfigurationOptions) << "restricted to Media1";
  EXPECT_EQ(call->Get<int>("Standard"), 2) << "the host's number, not the type";
  EXPECT_TRUE(Logged("192.0.2.10: Context Acme Cam. added flag is 1, old codec H264, new codec Unknown"));
}

TEST_F(HostElementsTest, DisabledChannelClosesAndStaysOff) {
  Context second(device, input, 1, {});
  // Set by hand because a stream other than the primary counts as not added until the host sends
  // its Input element.
  second.hostEnabled = true;
  second.streamUri = "rtsp://192.0.2.10/stream1";
  EXPECT_EQ(Live(second, "<Channel Number=\"0\" Enabled=\"0\"/>"), 1);
  EXPECT_FALSE(second.hostWanted);
  EXPECT_TRUE(second.streamUri.empty());
  // Called for the flags it leaves in the fixture; the element itself is not needed here.
  Channel(second);
  EXPECT_FALSE(lastActive);
  EXPECT_EQ(Attr(Channel(second), "Enabled"), "0");
}

TEST_F(HostElementsTest, InputElementTakesNameCopiesMotionAndTheLiveNetworkTemplate) {
  // A live template is applied to the network when the device is in this mode. The settings below
  // are the camera's present values, from which the parts missing in the template are filled.
  device.templateMode = onvif::kNetworkConfigTemplate;
  device.networkSettings = {"192.0.2.10", "192.0.2.1", 24, false};
  PrimaryContext primary(device, input, {});
  const std::string element =
      "<Input Number=\"0\" Name=\"Gate\"><Schedule><Entry FirstHour=\"1\" LastHour=\"2\" Record=\"1\"/></Schedule>"
      "<OSD Text=\"x\"/><Motion PreMotion=\"2000\" PostMotion=\"500\"/>"
      "<Template ID=\"2\"><Property Name=\"IPV4\" Value=\"192.0.2.77\"/></Template></Input>";
  // The same element is sent twice, so that the difference lies in the restored flag alone: the
  // name, motion times and copies are taken both times, but the network settings go to the device
  // just for the live one.
  EXPECT_EQ(primary.OnHostMessage(Parse(element), 1, input), 0) << "restored";
  EXPECT_EQ(primary.DisplayName(), "Gate");
  EXPECT_EQ(primary.PreMotion(), 2000);
  EXPECT_EQ(primary.PostMotion(), 500);
  EXPECT_TRUE(device.networkConfigs.empty()) << "a restored template sends nothing";

  EXPECT_EQ(primary.OnHostMessage(Parse(element), 0, input), 1) << "the copies count as a change";
  // Asserted because the next lines index the first entry.
  ASSERT_EQ(device.networkConfigs.size(), 1u);
  EXPECT_EQ(device.networkConfigs[0].address, "192.0.2.77");
  EXPECT_EQ(device.networkConfigs[0].gateway, "192.0.2.1") << "what the host left out keeps the camera's value";
  // The primary stream takes the element's image adjustments over each time the host sends it.
  EXPECT_EQ(primary.OnHostMessage(Parse("<Input Number=\"0\" Name=\"Gate\"/>"), 0, input), 1);

  TiXmlElement video("Video");
  // The schedule, OSD and template come back from the copies taken above. Motion is left out,
  // although its times were stored, since the device has no motion topic.
  primary.AddInputConfigXml(video, input);
  const TiXmlElement* written = video.FirstChildElement("Input");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(Attr(written, "Number"), "0");
  EXPECT_EQ(Attr(written, "Name"), "Gate");
  EXPECT_EQ(Attr(written->FirstChildElement("Schedule")->FirstChildElement("Entry"), "LastHour"), "2");
  EXPECT_EQ(Attr(written->FirstChildElement("OSD"), "Text"), "x");
  EXPECT_EQ(Attr(written->FirstChildElement("DigPTZ")->FirstChildElement("Presets"), "MaxPresets"), "16");
  EXPECT_EQ(written->FirstChildElement("Motion"), nullptr) << "no motion source";
  EXPECT_EQ(Attr(written->FirstChildElement("Template"), "ID"), "2");

  // The parent's name decides, so an Audio element must stay empty.
  TiXmlElement other("Audio");
  primary.AddInputConfigXml(other, input);
  EXPECT_EQ(other.FirstChildElement(), nullptr) << "only a Video parent takes an Input";
}

TEST_F(HostElementsTest, DefaultInputAndRestoredDigitalPtzOfTheStream) {
  Context second(device, input, 1, {});
  TiXmlElement video("Video");
  second.AddInputConfigXml(video, input);
  const TiXmlElement* written = video.FirstChildElement("Input");
  ASSERT_NE(written, nullptr);
  // Without a schedule from the host a single entry is written; hours 0 to 167 are 168, or 7 * 24.
  const TiXmlElement* entry = written->FirstChildElement("Schedule")->FirstChildElement("Entry");
  EXPECT_EQ(Attr(entry, "FirstHour"), "0");
  EXPECT_EQ(Attr(entry, "LastHour"), "167");
  EXPECT_EQ(written->FirstChildElement("OSD"), nullptr);
  EXPECT_EQ(written->FirstChildElement("Template"), nullptr) << "only the primary stream writes templates";

  // With a topic set the Motion element appears, and as the host has sent no times both hold the
  // default of 1000.
  device.config.SetMotionTopics({{"RuleEngine/CellMotionDetector/Motion/", "IsMotion", "true", "false"}});
  PrimaryContext primary(device, input, {});
  TiXmlElement again("Video");
  primary.AddInputConfigXml(again, input);
  const TiXmlElement* motion = again.FirstChildElement("Input")->FirstChildElement("Motion");
  EXPECT_EQ(Attr(motion, "PreMotion"), "1000");
  EXPECT_EQ(Attr(motion, "PostMotion"), "1000");
}

}  // namespace
