// The metadata track cut into complete elements: by the stream's marker without an ignore list, by the
// parser with one, with the limits that keep an endless document from growing memory, and through a
// context to the device's event parser with the frames' times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context_doubles.h"
#include "context/metadata_framer.h"
#include "context/primary_context.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"

namespace {

using tessera::context::MetadataFramer;

// Holds one call of the framer's callback. The element arrives as a string_view, so a copy is kept
// that stays valid after Feed returns; the defaulted equality lets a test compare a whole vector
// of calls at once.
struct Handed {
  std::string element;
  bool flush;
  bool operator==(const Handed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so a wrong
// flush flag shows up as text instead of raw bytes.
void PrintTo(const Handed& h, std::ostream* out) { *out << (h.flush ? "flush " : "") << h.element; }

class MetadataFramerTest : public ::testing::Test {
 protected:
  // Passes one piece on and appends what the callback receives to handed, which grows over several
  // calls until a test clears it. The result is the framer's own: false when a limit made it drop
  // the input.
  bool Feed(const std::string& piece, bool end = false) {
    return framer.Feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), end,
                       [this](std::string_view element, bool flush) {
                         handed.push_back({std::string(element), flush});
                       });
  }
  // Switches the framer from waiting for the marker to parsing, with the root as the element to
  // look inside. The tests call it before the first piece.
  void IgnoreRoot() { framer.SetIgnoredElements({"tt:MetadataStream"}); }

  MetadataFramer framer;
  std::vector<Handed> handed;
};

// The root is left open on purpose: a test appends the end tag itself, or omits it to keep the
// document unfinished.
constexpr const char* kRoot = "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">";

TEST_F(MetadataFramerTest, WithoutAnIgnoreListTheMarkerEndsADocumentAndTheCapHolds) {
  EXPECT_TRUE(Feed("<a>1</a>"));
  // The first piece was accepted but had no marker, so nothing was handed on yet. The marker here
  // joins both pieces into one element, although the text has two top-level tags.
  EXPECT_TRUE(Feed("<b/>", true));
  EXPECT_EQ(handed, (std::vector<Handed>{{"<a>1</a><b/>", true}}));

  handed.clear();
  // A buffer filled exactly to the cap is still accepted; the next single byte is refused and the
  // whole buffer is emptied, with no partial hand-off.
  EXPECT_TRUE(Feed(std::string(MetadataFramer::kMaxBufferedBytes, 'x')));
  EXPECT_FALSE(Feed("y")) << "262145 bytes without a marker";
  EXPECT_EQ(framer.BufferedBytes(), 0u);
  EXPECT_TRUE(handed.empty());
}

TEST_F(MetadataFramerTest, ChildrenOfAnIgnoredRootAreHandedOneByOne) {
  IgnoreRoot();
  // Two events split inside their tags; the piece that closes the root flushes.
  Feed(std::string(kRoot) + "<tt:Event><x>1</x></tt:Ev");
  EXPECT_TRUE(handed.empty());
  // This piece completes the first event and begins the second, so the first goes out with flush
  // false. The flag is true on the second because the piece that finishes it also closes the root.
  Feed("ent><tt:Eve");
  Feed("nt a=\"2\"/></tt:MetadataStream>");
  EXPECT_EQ(handed, (std::vector<Handed>{{"<tt:Event><x>1</x></tt:Event>", false}, {"<tt:Event a=\"2\"/>", true}}));
  EXPECT_TRUE(framer.Idle()) << "reset after the document";

  // A piece that closes one frame and opens the next; an end tag with blanks; nested counted elements.
  handed.clear();
  // The inner tt:Event has the same name as the frame, so its end tag must not finish the frame:
  // the nesting has to be counted. The blank in the outer end tag is kept as received.
  Feed(std::string(kRoot) + "<tt:Event><tt:Event>in</tt:Event></tt:Event ><tt:Event>wa");
  EXPECT_EQ(handed, (std::vector<Handed>{{"<tt:Event><tt:Event>in</tt:Event></tt:Event >", false}}));
  Feed("its</tt:Event></tt:MetadataStream>");
  EXPECT_EQ(handed.back(), (Handed{"<tt:Event>waits</tt:Event>", true}));
}

TEST_F(MetadataFramerTest, MalformedPieceLosesWhatItClosed) {
  IgnoreRoot();
  Feed(std::string(kRoot) + "<tt:Event>one</tt:Event>");
  ASSERT_EQ(handed.size(), 1u);
  // The event closes properly, but the mismatched end tag comes in the same piece. Hand-off
  // therefore waits until the piece has parsed without error; the event from the earlier piece had
  // already gone out.
  Feed("<tt:Event>two</tt:Event></tt:Wrong>");
  EXPECT_EQ(handed.size(), 1u) << "the frame closed before the error is not handed on";
  EXPECT_TRUE(framer.Idle());
  Feed(std::string(kRoot) + "<tt:Event>three</tt:Event></tt:MetadataStream>");
  EXPECT_EQ(handed.back(), (Handed{"<tt:Event>three</tt:Event>", true})) << "the next document starts afresh";

  handed.clear();
  // The marker arrives while no document is open, so the text is passed on as it is, even though
  // it is not well formed and an ignore list is set.
  Feed("<unparsed", true);
  EXPECT_EQ(handed, (std::vector<Handed>{{"<unparsed", true}})) << "a whole document in one piece needs no parser";
}

TEST_F(MetadataFramerTest, AnEndlessRootKeepsOnlyWhatAnOpenElementNeeds) {
  IgnoreRoot();
  Feed(kRoot);
  // A child is 940 bytes: 19 of start tags, 900 of data and 21 of end tags. The bound checked
  // after the loop is thus 1880 bytes, against millions of bytes fed under one root.
  const std::string child = "<tt:Event><tt:Data>" + std::string(900, 'd') + "</tt:Data></tt:Event>";
  std::size_t most = 0;
  std::size_t fed = 0;
  while (fed < 10 * 1000 * 1000) {
    // Pieces that cut the children anywhere.
    const std::string piece = child.substr(0, 400);
    // The three pieces make two whole children. The first cut falls in the data at 400, the second
    // 17 bytes into the next child, which is inside its tt:Data start tag.
    Feed(piece);
    Feed(child.substr(400) + child.substr(0, 17));
    Feed(child.substr(17));
    fed += 2 * child.size() + 17;
    most = std::max(most, framer.BufferedBytes());
  }
  EXPECT_LT(most, 2 * child.size()) << "the root's bytes are not kept";
  EXPECT_GT(handed.size(), 10000u);
  EXPECT_FALSE(handed.back().flush);

  // One open child beyond the cap, and a document nested beyond the depth limit, are dropped.
  EXPECT_TRUE(Feed("<tt:Event>"));
  EXPECT_FALSE(Feed(std::string(MetadataFramer::kMaxBufferedBytes + 1, 'x')));
  EXPECT_TRUE(framer.Idle());
  // The framer is idle again, so this is a new document. The unclosed tags go past the depth limit
  // while their text stays small, which shows that depth is limited separately from size.
  std::string deep = kRoot;
  for (int i = 0; i < MetadataFramer::kMaxDepth + 1; ++i) deep += "<n>";
  EXPECT_FALSE(Feed(deep));
  EXPECT_TRUE(framer.Idle());
}

class MetadataTrackTest : public ::testing::Test {
 protected:
  MetadataTrackTest() {
    tessera::settings::ParamOverrides overrides;
    // The context takes events from the metadata track under this setting; the last test changes
    // it to kPull and the track is then dropped.
    overrides.events = tessera::settings::EventType::kMetadata;
    device.config.SetParamOverrides(overrides);
  }
  // The second part of the time is fixed at 500, so the recorded pairs read {seconds, 500} and a
  // test varies only the seconds.
  void Feed(tessera::context::Context& context, const std::string& piece, int64_t seconds, bool end = false) {
    context.FeedMetadata(reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::uint32_t>(piece.size()),
                         seconds, 500, end);
  }

  tessera::platform::ManualClock clock;
  // Must follow clock, since members are initialized in declaration order and this one is built
  // from it. The contexts are made inside the tests, after both.
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
};

TEST_F(MetadataTrackTest, ElementsReachTheParserWithTheirSourceAndTime) {
  tessera::context::PrimaryContext primary(device, input, {});
  Feed(primary, "<doc/>", 100, true);
  ASSERT_EQ(device.frames.size(), 1u);
  EXPECT_EQ(device.frames[0].source, "Source_0");
  EXPECT_EQ(device.frames[0].time, (std::pair<int64_t, int64_t>{100, 500}));
  EXPECT_EQ(device.eventTime, (std::pair<int64_t, int64_t>{0, 0})) << "cleared after a whole document";

  auto options = device.config.GetCameraOptions();
  // The ignore list is picked up when playback begins, so the options are set before
  // BeginMediaPlayback.
  options.ignoredMetadataElements = {"tt:MetadataStream"};
  device.config.SetCameraOptions(options);
  primary.streamUri = "rtsp://192.0.2.10/s0";
  primary.BeginMediaPlayback();
  Feed(primary, std::string(kRoot) + "<tt:Event/>", 200);
  EXPECT_EQ(device.frames.back().element, "<tt:Event/>");
  EXPECT_FALSE(device.frames.back().flush);
  EXPECT_EQ(device.eventTime.first, 200) << "held while the root is open";
  // An incomplete tag hands nothing on, so the time of this piece is not taken over. The element
  // it begins gets the time of the piece that completes it, 400.
  Feed(primary, "<tt:Eve", 300);
  EXPECT_EQ(device.eventTime.first, 200) << "no hand-off, the last one's time stays";
  Feed(primary, "nt/></tt:MetadataStream>", 400);
  EXPECT_TRUE(device.frames.back().flush);
  EXPECT_EQ(device.frames.back().time.first, 400);
  EXPECT_EQ(device.eventTime.first, 0);

  // Leaves an event open across the close. Had the framing survived, the next piece would have
  // completed it as a fourth frame.
  Feed(primary, std::string(kRoot) + "<tt:Event>", 500);
  primary.Close(true);
  Feed(primary, "</tt:Event></tt:MetadataStream>", 600);
  EXPECT_EQ(device.frames.size(), 3u) << "the close started the framing afresh: a stray end tag is an error";
}

TEST_F(MetadataTrackTest, EachPlaybackStartsTheTrackAfreshWithTheCurrentIgnoreList) {
  tessera::context::PrimaryContext primary(device, input, {});
  auto options = device.config.GetCameraOptions();
  options.ignoredMetadataElements = {"tt:MetadataStream"};
  device.config.SetCameraOptions(options);
  primary.streamUri = "rtsp://192.0.2.10/s0";
  primary.BeginMediaPlayback();

  // The session ends inside a document; the next session's document closes where its own root does.
  Feed(primary, std::string(kRoot) + "<tt:Event>", 100);
  primary.BeginMediaPlayback();
  // Without a fresh start this root would nest inside the old one, and its end tag would leave the
  // old document open, so the event would come without the flush and the event time would stay
  // set.
  Feed(primary, std::string(kRoot) + "<tt:Event/></tt:MetadataStream>", 200);
  ASSERT_EQ(device.frames.size(), 1u);
  EXPECT_EQ(device.frames[0].element, "<tt:Event/>");
  EXPECT_TRUE(device.frames[0].flush) << "no document of the old session stays open";
  EXPECT_EQ(device.eventTime, (std::pair<int64_t, int64_t>{0, 0}));

  // The camera's settings no longer name elements to skip: every document is handed on whole.
  Feed(primary, std::string(kRoot) + "<tt:Event>", 300);
  // Clearing the list takes effect with the next BeginMediaPlayback, which also discards the event
  // left open above. From then on the marker ends a document, as the end argument below does.
  options.ignoredMetadataElements.clear();
  device.config.SetCameraOptions(options);
  primary.BeginMediaPlayback();
  EXPECT_TRUE(primary.IgnoredMetadataElements().empty());
  Feed(primary, "<doc/>", 400, true);
  ASSERT_EQ(device.frames.size(), 2u);
  EXPECT_EQ(device.frames[1].element, "<doc/>");
  EXPECT_TRUE(device.frames[1].flush);
  EXPECT_EQ(device.eventTime, (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(MetadataTrackTest, OverflowIsLoggedAndPullPointCamerasDropTheTrack) {
  tessera::context::Context context(device, input, 0, {});
  // Four pieces of 65536 bytes make 262144, exactly the cap, so nothing is logged until the one
  // extra byte.
  const std::string piece(0x10000, 'x');
  for (int i = 0; i < 4; ++i) Feed(context, piece, 1);
  EXPECT_EQ(host.LogLines().size(), 0u);
  Feed(context, "x", 1);
  EXPECT_TRUE(host.Logged("192.0.2.10: Acme Cam Context 0 metadata not being processed.  Check onvif config file."));

  tessera::settings::ParamOverrides overrides;
  overrides.events = tessera::settings::EventType::kPull;
  device.config.SetParamOverrides(overrides);
  // A complete document with its marker, which the metadata setting would hand on, so the empty
  // frame list comes from the switch to kPull.
  Feed(context, "<doc/>", 1, true);
  EXPECT_TRUE(device.frames.empty());
}

}  // namespace
