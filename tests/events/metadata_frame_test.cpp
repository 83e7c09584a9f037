// Metadata-track documents: the analytics frame and its objects, colour names, the box mapping, the
// items the host receives, and the elements the event parser collects and flushes per input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device/scripted_device_test.h"
#include "events/metadata_frame.h"
#include "events/onvif_message_desc_parser.h"
#include "host/host_message.h"

namespace {

using tessera::events::ColorName;
using tessera::events::MapMetadataBox;
using tessera::events::MetadataFrame;
using tessera::events::ParseMetadataStreamFrames;

// The given root name is used in both the opening and the closing tag, so a different root stays
// well formed. Frame attributes replace the default text rather than add to it: a caller that
// passes a Colorspace gets a frame without UtcTime. The objects text goes in as it stands, so it
// can also hold a Transformation or be empty.
std::string Document(const std::string& objects, const std::string& root = "tt:MetadataStream",
                     const std::string& frameAttributes = "UtcTime=\"2026-01-01T00:00:00Z\"") {
  return "<" + root + " xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:VideoAnalytics><tt:Frame " +
         frameAttributes + ">" + objects + "</tt:Frame></tt:VideoAnalytics></" + root + ">";
}

// The object of the host's example: a person in the whole picture wearing red.
const std::string kPerson =
    "<tt:Object ObjectId=\"7\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"-1\" top=\"1\" right=\"1\" "
    "bottom=\"-1\"/></tt:Shape><tt:Color><tt:ColorCluster><tt:Color X=\"255\" Y=\"0\" Z=\"0\" Likelihood=\"0.9\" "
    "Colorspace=\"RGB\"/></tt:ColorCluster></tt:Color><tt:Class><tt:Type Likelihood=\"0.7\">Human</tt:Type>"
    "</tt:Class></tt:Appearance></tt:Object>";

// The first argument is the raw attribute text of the Color element. The extra text is placed
// before that element, inside the same cluster, which is where the cases below put a ColorString
// or a Weight.
std::string Cluster(const std::string& color, const std::string& extra = "") {
  return "<tt:ColorCluster>" + extra + "<tt:Color " + color + "/></tt:ColorCluster>";
}

TEST(ColorName, NamesByHueSaturationAndValue) {
  // Channels run from 0 to 255. One channel outside that range, or one that is NaN or infinite,
  // leaves the colour without a name, hence the empty strings. The Brown case has a hue of 60 *
  // (80 - 40) / (120 - 40) = 30 degrees, an orange whose largest channel is just 120 of 255.
  const struct {
    double r, g, b;
    const char* name;
  } cases[] = {
      {255, 0, 0, "Red"},     {0, 0, 0, "Black"},   {255, 255, 255, "White"}, {128, 128, 128, "Gray"},
      {120, 80, 40, "Brown"}, {0, 255, 0, "Green"}, {0, 0, 255, "Blue"},      {300, 0, 0, ""},
      {NAN, 0, 0, ""},        {0, INFINITY, 0, ""}, {-1, 0, 0, ""},
  };
  // One assertion serves the whole table, so the channel values are printed to tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(ColorName(c.r, c.g, c.b), c.name) << c.r << " " << c.g << " " << c.b;
}

TEST(MapMetadataBox, OnvifCoordinatesBecomeImageUnitsClampedAndUpsideDown) {
  // The arguments are left, top, right, bottom, then translate x and y, then scale x and y. With
  // no shift and unit scale, x becomes (x + 1) / 2 * 10000 and y becomes (1 - y) / 2 * 10000, so a
  // top of 1 maps to 0 and a bottom of -1 to 10000.
  EXPECT_EQ(MapMetadataBox(-1, 1, 1, -1, 0, 0, 1, 1), (ipcam::SGenericRectangle<int>{0, 0, 10000, 10000}));
  // Values beyond 1 in size are clamped to the picture's edge. The edges are not swapped back into
  // order: a top below the bottom stays so, and gives 10000 for the top and 0 for the bottom.
  EXPECT_EQ(MapMetadataBox(-1.5, -1.5, 1.5, 1.5, 0, 0, 1, 1), (ipcam::SGenericRectangle<int>{0, 10000, 10000, 0}));
  // Scaling comes before the shift: left is 0 * 0.5 + 0.5 = 0.5, which gives 7500, and right is
  // 0.5 * 0.5 + 0.5 = 0.75, which gives 8750. Shifting first would put left at 6250.
  EXPECT_EQ(MapMetadataBox(0, 0, 0.5, 0.5, 0.5, 0, 0.5, 1), (ipcam::SGenericRectangle<int>{7500, 5000, 8750, 2500}));
  // A value that is not finite counts as -1 whatever its sign, instead of being clamped towards
  // its side. That is why an infinite right edge gives 0 and not 10000.
  EXPECT_EQ(MapMetadataBox(NAN, NAN, INFINITY, -INFINITY, 0, 0, 1, 1),
            (ipcam::SGenericRectangle<int>{0, 10000, 0, 10000}));
}

TEST(MetadataFrameTest, RootsPrefixesAndDefaults) {
  EXPECT_EQ(ParseMetadataStreamFrames(Document(kPerson).c_str()).objects.size(), 1u);
  // VideoAnalytics may be the root itself, and a frame without attributes is still read.
  EXPECT_EQ(ParseMetadataStreamFrames(
                ("<tt:VideoAnalytics xmlns:tt=\"x\"><tt:Frame>" + kPerson + "</tt:Frame></tt:VideoAnalytics>").c_str())
                .objects.size(),
            1u);
  // The namespace address is the same as in the case before and just the root's prefix differs,
  // yet no object is found. The root is thus recognised by its literal prefix and not by its
  // resolved namespace.
  const std::string otherPrefix =
      "<tt1:VideoAnalytics xmlns:tt1=\"x\"><tt:Frame>" + kPerson + "</tt:Frame></tt1:VideoAnalytics>";
  EXPECT_TRUE(ParseMetadataStreamFrames(otherPrefix.c_str()).objects.empty());
  EXPECT_TRUE(ParseMetadataStreamFrames("<tt:MetadataStream><tt:VideoAnalytics>").objects.empty()) << "not closed";
  EXPECT_TRUE(ParseMetadataStreamFrames(Document("<tt:Object><tt:Appearance/></tt:Object>").c_str()).objects.empty())
      << "no ObjectId";

  // The Translate element carries x alone and there is no Scale, so the scale keeps its neutral
  // value of 1.
  const MetadataFrame frame = ParseMetadataStreamFrames(
      Document("<tt:Transformation><tt:Translate x=\"0.5\"/></tt:Transformation><tt:Object ObjectId=\"1\"/>").c_str());
  EXPECT_EQ(frame.translateX, 0.5);
  EXPECT_EQ(frame.scaleX, 1.0);
  ASSERT_EQ(frame.objects.size(), 1u);
  EXPECT_EQ(frame.objects[0].right, 1.0) << "without a box: (0, 0, 1, 1)";
  EXPECT_EQ(frame.time, tessera::util::ParseIsoTime("2026-01-01T00:00:00Z"));
}

TEST(MetadataFrameTest, NotFiniteNumbersCountAsAbsent) {
  const MetadataFrame frame = ParseMetadataStreamFrames(
      Document("<tt:Object ObjectId=\"1\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"nan\" top=\"inf\" "
               "right=\"-inf\" bottom=\"0.5\"/></tt:Shape><tt:Color>" +
               Cluster("X=\"nan\" Y=\"0\" Z=\"0\" Likelihood=\"nan\" Colorspace=\"RGB\"") +
               "</tt:Color><tt:Class><tt:Type Likelihood=\"nan\">Car</tt:Type></tt:Class></tt:Appearance></tt:Object>")
          .c_str());
  ASSERT_EQ(frame.objects.size(), 1u);
  const auto& object = frame.objects[0];
  // A box that is present but lacks usable edges is filled from the full range, -1 for left and
  // top and 1 for right. This differs from an object with no box, which gets (0, 0, 1, 1). The
  // finite bottom is kept, so one bad edge does not discard the others.
  EXPECT_EQ(object.left, -1);
  EXPECT_EQ(object.top, -1);
  EXPECT_EQ(object.right, 1);
  EXPECT_EQ(object.bottom, 0.5);
  EXPECT_EQ(object.classConfidence, 0.0);
  ASSERT_EQ(object.colors.size(), 1u);
  EXPECT_EQ(object.colors[0].name, "Black") << "X taken as 0, named by the last-resort rule";
}

TEST(MetadataFrameTest, ColourClustersPickTheirBestByTheLastRuleThatFired) {
  // Returns the first colour kept for the single object, or a default candidate when there is
  // none, so that "no colour" can be compared like a result. The at() call throws if the object
  // itself was lost, which keeps that case apart from an object without colours.
  const auto best = [](const std::string& clusters) {
    // The Colorspace stands on the frame and applies to Color elements that name none themselves.
    // Most clusters below rely on it.
    const MetadataFrame frame =
        ParseMetadataStreamFrames(Document("<tt:Object ObjectId=\"1\"><tt:Appearance><tt:Color>" + clusters +
                                               "</tt:Color></tt:Appearance></tt:Object>",
                                           "tt:MetadataStream", "Colorspace=\"RGB\"")
                                      .c_str());
    return frame.objects.at(0).colors.empty() ? tessera::events::ColorCandidate{} : frame.objects[0].colors[0];
  };
  using C = tessera::events::ColorCandidate;
  // A likelihood above 1 is read as a percentage: 80 becomes 0.8.
  EXPECT_EQ(best(Cluster("X=\"255\" Y=\"0\" Z=\"0\" Likelihood=\"80\"")), (C{"Red", 0.8}));
  EXPECT_EQ(best(Cluster("X=\"255\" Y=\"0\" Z=\"0\" Likelihood=\"0.5\"") +
                 Cluster("X=\"0\" Y=\"0\" Z=\"255\" Likelihood=\"0.5\"")),
            (C{"Blue", 0.5}))
      << "equal likelihoods: the later one";
  // The second cluster's channels alone would be Black, but its ColorString decides the name.
  // Having no likelihood, it counts as 1.0 and so beats the 0.9 of the red cluster.
  EXPECT_EQ(best(Cluster("X=\"255\" Y=\"0\" Z=\"0\" Likelihood=\"0.9\"") +
                 Cluster("X=\"0\" Y=\"0\" Z=\"0\"", "<tt:ColorString>Blue</tt:ColorString>")),
            (C{"Blue", 1.0}));
  // Without a likelihood the weight becomes the confidence as it is, neither scaled nor limited to
  // 1.
  EXPECT_EQ(best(Cluster("X=\"0\" Y=\"255\" Z=\"0\"", "<tt:Weight>3</tt:Weight>")), (C{"Green", 3.0}));
  // The element's own Colorspace overrides the frame's RGB, and the cluster then yields no
  // candidate.
  EXPECT_EQ(best(Cluster("X=\"0\" Y=\"255\" Z=\"0\" Colorspace=\"YCbCr\"")), C{}) << "named by RGB only";
}

TEST(MetadataFrameTest, TranslatorGivesTheItemsOfEveryObjectKind) {
  // Three objects, one for each kind of group: a plain person, a person with clothing, and an
  // object with both a face and vehicle data. The clothing colours are wrapped once in tt:Color
  // and once in bd:Color, and both forms must be read.
  const MetadataFrame frame = ParseMetadataStreamFrames(
      Document(
          kPerson +
              "<tt:Object ObjectId=\"8\"><tt:Appearance><tt:Class><tt:Type>Human</tt:Type></tt:Class><tt:HumanBody>"
              "<bd:Clothing><bd:Tops><tt:Color>" +
              Cluster("X=\"255\" Y=\"0\" Z=\"0\" Likelihood=\"1\"") + "</tt:Color></bd:Tops><bd:Bottoms><bd:Color>" +
              Cluster("X=\"0\" Y=\"0\" Z=\"255\" Likelihood=\"1\"") +
              "</bd:Color></bd:Bottoms></bd:Clothing></tt:HumanBody></tt:Appearance></tt:Object>"
              "<tt:Object ObjectId=\"9\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"0\" top=\"0\" right=\"0\" "
              "bottom=\"0\"/></tt:Shape><tt:HumanFace/><tt:VehicleInfo><tt:Type Likelihood=\"50\">Bike</tt:Type>"
              "</tt:VehicleInfo></tt:Appearance></tt:Object>",
          "tt:MetadataStream", "Colorspace=\"RGB\"")
          .c_str());
  ipcam::MetadataGroups groups;
  tessera::events::MetadataObjectTranslator(frame, groups);
  ASSERT_EQ(groups.size(), 3u);
  // Keeps the order of the items, so the comparisons below fix the order in which the host
  // receives them as well as their presence.
  const auto keys = [](const ipcam::MetadataGroup& group) {
    std::vector<std::string> out;
    for (const auto& item : group) out.push_back(item.key);
    return out;
  };
  EXPECT_EQ(keys(groups[0]),
            (std::vector<std::string>{"ObjectId", "Object.Classification", "Object.Bounding Box", "Object.Color"}));
  EXPECT_EQ(std::get<std::string>(groups[0][1].value), "Person");
  EXPECT_EQ(groups[0][1].confidence, 0.7);
  EXPECT_EQ(std::get<ipcam::SGenericRectangle<int>>(groups[0][2].value),
            (ipcam::SGenericRectangle<int>{0, 0, 10000, 10000}));
  EXPECT_EQ(std::get<std::string>(groups[0][3].value), "Red");
  EXPECT_EQ(groups[0][3].confidence, 0.9);
  // Object 8 has no box in its document, yet a Bounding Box item is expected because the default
  // box (0, 0, 1, 1) stands in. Object 9 states a box of four zeros and is expected to give no
  // such item.
  EXPECT_EQ(keys(groups[1]),
            (std::vector<std::string>{"ObjectId", "Object.Classification", "Object.Bounding Box",
                                      "Object.Person.Upper clothing color", "Object.Person.Lower clothing color"}));
  EXPECT_EQ(std::get<std::string>(groups[1][3].value), "Red");
  EXPECT_EQ(std::get<std::string>(groups[1][4].value), "Blue");
  EXPECT_EQ(keys(groups[2]), (std::vector<std::string>{"ObjectId", "Object.Vehicle.Type"})) << "the vehicle wins";
  // Type names are translated for the host, Bike to Bicycle here and Human to Person above, and
  // the likelihood of 50 is again taken as a percentage.
  EXPECT_EQ(std::get<std::string>(groups[2][1].value), "Bicycle");
  EXPECT_EQ(groups[2][1].confidence, 0.5);
}

// The parser as the metadata track feeds it, with the device as the sink.
class MetadataTrackTest : public tessera::testing::ScriptedDeviceTest {
 protected:
  // The configuration is filled before the parser builds its description from it. The tests then
  // reach the resulting rules through Rules(), where index 0 is the rule for object metadata.
  MetadataTrackTest() {
    config.SetMotionEventType(tessera::settings::EventType::kMetadata);
    config.SetAnalyticsCapabilities({tessera::settings::kMediaKindMedia});
    parser.BuildAnalyticsDescription(config);
  }
  // Declared before the parser, whose log callback appends here: members are destroyed in reverse
  // order, so the list outlives the callback's owner. The configuration's own log output is
  // dropped, which leaves just the parser's lines to count.
  std::vector<std::pair<int, std::string>> logged;
  tessera::settings::CameraConfig config{[](tessera::host::LogLevel, const char*) {}};
  tessera::events::OnvifMessageDescParser parser{
      [this](tessera::host::LogLevel level, const std::string& text) { logged.emplace_back(level, text); }};
};

TEST_F(MetadataTrackTest, ObjectFrameGivesOneRuleZeroDocumentAtTheFlush) {
  parser.ProcessMetadataFrame(config, Document(kPerson), device, "VideoSource_0", false);
  EXPECT_TRUE(host.OfClass(tessera::host::kClassAnalyticsMetadata).empty()) << "collected until the flush";
  // The last argument asks for the flush. This input holds no objects of its own, so the document
  // that follows must come from what the earlier call collected.
  parser.ProcessMetadataFrame(config, Document(""), device, "VideoSource_0", true);
  const auto documents = host.OfClass(tessera::host::kClassAnalyticsMetadata);
  ASSERT_EQ(documents.size(), 1u);
  const std::string& text = documents[0].data;
  // Confidences are written with 17 significant digits, so 0.7 and 0.9 appear as their nearest
  // doubles. The box becomes a closed ring of five points, with the first corner repeated at the
  // end.
  for (const char* part :
       {"<Rule ID=\"0\"", "Alarm=\"0\"", "Key=\"ObjectId\" Value=\"7\"",
        "Value=\"Person\" Confidence=\"0.69999999999999996\"", "POLYGON((0 0, 0 10000, 10000 10000, 10000 0, 0 0))",
        "Value=\"Red\" Confidence=\"0.90000000000000002\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_TRUE(parser.ObjectMetadata("VideoSource_0").empty());
}

TEST_F(MetadataTrackTest, EachInputFlushesItsOwnObjectsAndRuleZeroCanBeSwitchedOff) {
  parser.ProcessMetadataFrame(config, Document(kPerson), device, "VideoSource_0", false);
  // Flushes the second source alone: its object was collected and sent within this one call.
  parser.ProcessMetadataFrame(config, Document(kPerson), device, "VideoSource_1", true);
  ASSERT_EQ(host.OfClass(tessera::host::kClassAnalyticsMetadata).size(), 1u);
  EXPECT_EQ(parser.ObjectMetadata("VideoSource_0").size(), 1u) << "the other input's objects wait for its flush";
  // The first source still has an object waiting. With the rule off its flush sends nothing, so
  // the running total on the host stays at 1.
  parser.Rules()[0].enableEventMeta = false;
  parser.ProcessMetadataFrame(config, Document(""), device, "VideoSource_0", true);
  EXPECT_EQ(host.OfClass(tessera::host::kClassAnalyticsMetadata).size(), 1u);
}

TEST_F(MetadataTrackTest, UnflushedObjectsAreCappedWithOneLine) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "<tt:Object ObjectId=\"" + std::to_string(i) + "\"/>";
  // Ten frames of 100 objects offer 1000 lists without a flush, more than the cap allows. Ids
  // repeat from frame to frame, and the last one offered is 99.
  for (int i = 0; i < 10; ++i) parser.ProcessMetadataFrame(config, Document(many), device, "VideoSource_0", false);
  const auto& kept = parser.ObjectMetadata("VideoSource_0");
  ASSERT_EQ(kept.size(), tessera::events::kMaxObjectLists);
  EXPECT_EQ(std::get<std::string>(kept.back()[0].value), "99") << "the newest stay";
  // The log is limited too: dropping many lists still costs a single line.
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, 50);
}

TEST_F(MetadataTrackTest, EventElementsAreDispatchedAsTrackMessages) {
  const std::string messages =
      "<wsnt:NotificationMessage><wsnt:Topic>tns1:Device/Trigger/DigitalInput</wsnt:Topic><wsnt:Message>"
      "<tt:Message><tt:Source><tt:SimpleItem Name=\"InputToken\" Value=\"Input0\"/></tt:Source><tt:Data>"
      "<tt:SimpleItem Name=\"LogicalState\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
      "</wsnt:NotificationMessage>";
  const std::string ns =
      " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
      "xmlns:tns1=\"http://www.onvif.org/ver10/topics\"";
  // The configured topic has a closing slash and no prefix, while the message says tns1: and has
  // no slash. The two must still match, together with the source item InputToken equal to Input0.
  config.SetInputTriggerTopics(
      {{"Device/Trigger/DigitalInput/", "LogicalState", "false", "true", {{"InputToken", "Input0", ""}}}});
  device.DigitalInputs().resize(1);
  // The same message is tried inside a MetadataStream and with Event as the root. The state is
  // "true" both times, and an event is expected for each.
  for (const std::string& element :
       {"<tt:MetadataStream" + ns + "><tt:Event>" + messages + "</tt:Event></tt:MetadataStream>",
        "<tt:Event" + ns + ">" + messages + "</tt:Event>"}) {
    // Clearing the host before each call makes the counts below belong to that call alone.
    host.Clear();
    config.SetInputEventType(tessera::settings::EventType::kMetadata);
    parser.ProcessMetadataFrame(config, element, device, "VideoSource_0", true);
    EXPECT_EQ(host.OfClass(tessera::host::kClassEvent).size(), 1u) << element;
    host.Clear();
    config.SetInputEventType(tessera::settings::EventType::kPull);
    parser.ProcessMetadataFrame(config, element, device, "VideoSource_0", true);
    EXPECT_TRUE(host.OfClass(tessera::host::kClassEvent).empty()) << "the pull point's messages only";
  }
}

TEST_F(MetadataTrackTest, DeepOrUnclosedElementsCostNothingElse) {
  std::string deep;
  // The elements are nested 100000 deep and never closed. Parsing that recursed once per level
  // without a limit could run out of stack here.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  parser.ProcessMetadataFrame(config, deep, device, "VideoSource_0", true);
  parser.ProcessMetadataFrame(config, "<tt:MetadataStream xmlns:tt=\"x\"><tt:VideoAnalytics>", device, "VideoSource_0",
                              true);
  EXPECT_TRUE(host.OfClass(tessera::host::kClassAnalyticsMetadata).empty());
  // A good document after the two bad ones shows that nothing from them lingers in the parser. The
  // flushes before it had no objects to send and therefore produced no document.
  parser.ProcessMetadataFrame(config, Document(kPerson), device, "VideoSource_0", true);
  EXPECT_EQ(host.OfClass(tessera::host::kClassAnalyticsMetadata).size(), 1u);
}

}  // namespace
