// The search and replay services: offered only with recordings, a summary of them, searches that answer in
// steps and end as configured, and replay URIs on the RTSP server.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "camera_sim.h"
#include "media_server_process.h"
#include "platform/clock.h"
#include "program_options.h"
#include "soap_client.h"
#include "soap_request.h"

namespace tessera::camera {
namespace {

using testing::Envelope;
using testing::FindAll;
using testing::FindText;
using testing::ParseAnswer;
using testing::SoapClient;

// Drives a camera's search and replay services over SOAP while a manual clock stands at kNow, so
// the dates in answers can be compared as fixed text. A search starts with Find, whose token
// Results then uses to fetch page after page until the state says it is over or EndSearch drops
// it. The spans in the camera's settings feed the summary, the searches and the replay URIs, and
// Configure changes the behaviour between calls. The last two tests need no camera: they check how
// command-line arguments become these settings and how spans become arguments for the media
// server.
constexpr std::string_view kSearchNs = "http://www.onvif.org/ver10/search/wsdl";
constexpr std::string_view kReplayNs = "http://www.onvif.org/ver10/replay/wsdl";
// In seconds, as the spans count time; the clock takes milliseconds, so the fixture multiplies by
// 1000.
constexpr int64_t kNow = 1'767'225'600;  // 2026-01-01T00:00:00Z

// Find puts a number in place of {max} before sending, so the placeholder must keep this exact
// spelling.
constexpr std::string_view kFind =
    "<x:Scope><tt:RecordingInformationFilter>boolean(//Track[TrackType = \"Video\"])</tt:RecordingInformationFilter>"
    "</x:Scope><x:MaxMatches>{max}</x:MaxMatches><x:KeepAliveTime>PT10S</x:KeepAliveTime>";
constexpr std::string_view kReplaySetup =
    "<x:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
    "</x:StreamSetup>";

// Makes a span with absolute times in seconds since the epoch; the false marks them as not
// relative to the clock.
RecordingSpan Span(std::string token, int64_t earliest, int64_t latest) {
  return RecordingSpan{std::move(token), earliest, latest, false, "Stopped"};
}

// One page of a search's results.
struct Page {
  std::string state;
  std::vector<std::string> tokens;
  // Runs parallel to tokens, with an empty string for an entry that has no date.
  std::vector<std::string> earliest;
  // Results sets this from the answer. It stays true if the answer had no body, so a test that
  // expects the list to be missing cannot pass on an empty answer.
  bool resultList = true;
};

class Recordings : public ::testing::Test {
 protected:
  Recordings() : clock(platform::SteadyTime(std::chrono::hours(1)), kNow * 1000), installed(clock) {}

  int Add(CameraSettings settings) {
    // The fixture starts no media server; the port only has to show up in the replay URIs.
    settings.rtspPort = 8554;
    return sim.AddCamera(std::move(settings));
  }

  std::string Root(int camera) const { return "http://127.0.0.1:" + std::to_string(sim.Port(camera)); }

  testing::HttpResult Post(int camera, std::string_view path, std::string_view ns, std::string_view operation,
                           std::string_view inner = {}) {
    return client.Post(Root(camera) + std::string(path), Envelope(ns, operation, inner));
  }
  testing::HttpResult Search(int camera, std::string_view operation, std::string_view inner = {}) {
    return Post(camera, "/onvif/search_service", kSearchNs, operation, inner);
  }

  // Starts a search and returns its token, which is empty if the answer held none. Settings that
  // shape a search should be configured before this call, as the tests below do.
  std::string Find(int camera, int maxMatches = 250) {
    std::string inner(kFind);
    inner.replace(inner.find("{max}"), 5, std::to_string(maxMatches));
    const auto result = Search(camera, "FindRecordings", inner);
    EXPECT_EQ(result.status, 200) << result.body;
    return FindText(ParseAnswer(result.body).body, "SearchToken");
  }

  // Fetches the next page. Each call moves the search on, so the number and order of calls decide
  // which matches and which state come back.
  Page Results(int camera, const std::string& token, int maxResults = 250) {
    const auto result =
        Search(camera, "GetRecordingSearchResults",
               "<x:SearchToken>" + token + "</x:SearchToken><x:MinResults>1</x:MinResults><x:MaxResults>" +
                   std::to_string(maxResults) + "</x:MaxResults><x:WaitTime>PT10S</x:WaitTime>");
    EXPECT_EQ(result.status, 200) << result.body;
    const auto answer = ParseAnswer(result.body);
    Page page;
    // The checks below dereference the body, so an answer that could not be parsed ends here with
    // an empty page.
    if (answer.body == nullptr) return page;
    EXPECT_EQ(LocalName(*answer.body), "GetRecordingSearchResultsResponse");
    // A missing list and an empty one both yield no tokens, so the element itself is looked for to
    // tell them apart.
    page.resultList = !FindAll(answer.body, "ResultList").empty();
    page.state = FindText(answer.body, "SearchState");
    for (const auto* entry : FindAll(answer.body, "RecordingInformation")) {
      page.tokens.push_back(FindText(entry, "RecordingToken"));
      page.earliest.push_back(FindText(entry, "EarliestRecording"));
    }
    return page;
  }

  // The order of these members matters: the clock is built before it is installed and before the
  // simulator, and as destruction runs backwards it outlives both.
  platform::ManualClock clock;
  platform::ScopedClock installed;
  CameraSim sim;
  SoapClient client;
};

TEST_F(Recordings, TheServicesAreOfferedOnlyWithRecordings) {
  CameraSettings with;
  with.recordings.spans = {Span("Rec_1", kNow - 3600, kNow)};
  const int plain = Add({});
  const int recording = Add(with);

  for (const int camera : {plain, recording}) {
    const bool offered = camera == recording;
    SCOPED_TRACE(offered ? "with recordings" : "without");
    const auto services = ParseAnswer(Post(camera, "/onvif/device_service", testing::kDeviceNs, "GetServices",
                                           "<x:IncludeCapability>true</x:IncludeCapability>")
                                          .body);
    // Namespace and address are joined into one string, so a service listed under the right name
    // at a wrong address does not count. Counting, not just finding, also catches a service listed
    // twice.
    std::vector<std::string> listed;
    for (const auto* service : FindAll(services.body, "Service"))
      listed.push_back(FindText(service, "Namespace") + " " + FindText(service, "XAddr"));
    const std::string search = std::string(kSearchNs) + " " + Root(camera) + "/onvif/search_service";
    const std::string replay = std::string(kReplayNs) + " " + Root(camera) + "/onvif/replay_service";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), search), offered ? 1 : 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), replay), offered ? 1 : 0);

    const auto capabilities =
        ParseAnswer(Post(camera, "/onvif/device_service", testing::kDeviceNs, "GetCapabilities").body);
    const auto extension = FindAll(capabilities.body, "Extension");
    // The loop below reads the first element, so there must be one.
    ASSERT_EQ(extension.size(), 1u) << "device IO keeps its Extension";
    std::vector<std::string> children;
    for (const auto* child = extension[0]->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
      children.push_back(std::string(LocalName(*child)) + " " + FindText(child, "XAddr"));
    std::vector<std::string> expected = {"DeviceIO " + Root(camera) + "/onvif/deviceio_service"};
    if (offered) {
      expected.push_back("Search " + Root(camera) + "/onvif/search_service");
      expected.push_back("Replay " + Root(camera) + "/onvif/replay_service");
    }
    // The vectors are compared whole, so the order DeviceIO, Search, Replay is checked too, as is
    // the absence of further children.
    EXPECT_EQ(children, expected);

    const auto summary = Search(camera, "GetRecordingSummary");
    // Without recordings the search path still answers, but with a SOAP fault and status 500.
    EXPECT_EQ(summary.status, offered ? 200 : 500);
    EXPECT_EQ(LocalName(*ParseAnswer(summary.body).body), offered ? "GetRecordingSummaryResponse" : "Fault");
  }
}

TEST_F(Recordings, TheSummaryCountsDistinctTokensOverTheirWholeSpan) {
  CameraSettings settings;
  // Rec_2 appears twice and counts once, which makes two recordings. The start comes from Rec_1,
  // 7200 seconds before midnight, or 22:00:00; the end comes from the last entry, 10 seconds
  // before midnight, or 23:59:50.
  settings.recordings.spans = {Span("Rec_2", kNow - 600, kNow - 60), Span("Rec_1", kNow - 7200, kNow - 3600),
                               Span("Rec_2", kNow - 300, kNow - 10)};
  const int camera = Add(settings);
  const auto summary = ParseAnswer(Search(camera, "GetRecordingSummary").body);
  EXPECT_EQ(FindText(summary.body, "NumberRecordings"), "2");
  EXPECT_EQ(FindText(summary.body, "DataFrom"), "2025-12-31T22:00:00Z");
  EXPECT_EQ(FindText(summary.body, "DataUntil"), "2025-12-31T23:59:50Z");

  // The configured number replaces the counted one while the spans stay, so the summary can
  // contradict what a search would find.
  sim.Configure(camera, [](CameraSettings& s) { s.recordings.summaryRecordings = 0; });
  EXPECT_EQ(FindText(ParseAnswer(Search(camera, "GetRecordingSummary").body).body, "NumberRecordings"), "0");
}

TEST_F(Recordings, ASearchListsTheSpansAsConfiguredThenCompletes) {
  CameraSettings settings;
  // A span without times is still listed, and its earliest date comes back empty.
  RecordingSpan timeless{"Rec_3", {}, {}, false, "Recording"};
  // Relative times are offsets in seconds from the clock, so -3600 is reported as 23:00:00 on the
  // day before.
  RecordingSpan lastHour{"Rec_4", -3600, 0, true, "Recording"};
  settings.recordings.spans = {Span("Rec_1", kNow - 7200, kNow - 3600), timeless, Span("Rec_1", kNow - 60, kNow),
                               lastHour};
  // The search says "Searching" twice before it completes, even though the first page already
  // holds all four matches.
  settings.recordings.searchingAnswers = 2;
  const int camera = Add(settings);

  const std::string token = Find(camera);
  ASSERT_FALSE(token.empty());
  const Page first = Results(camera, token);
  EXPECT_EQ(first.state, "Searching");
  // Unlike the summary, a search keeps the configured order and lists Rec_1 once for each of its
  // entries.
  EXPECT_EQ(first.tokens, (std::vector<std::string>{"Rec_1", "Rec_3", "Rec_1", "Rec_4"}));
  EXPECT_EQ(first.earliest,
            (std::vector<std::string>{"2025-12-31T22:00:00Z", "", "2025-12-31T23:59:00Z", "2025-12-31T23:00:00Z"}));
  const Page second = Results(camera, token);
  EXPECT_EQ(second.state, "Searching");
  EXPECT_TRUE(second.tokens.empty()) << "every match came with the first answer";
  EXPECT_EQ(Results(camera, token).state, "Completed");
  // Asking again after completion is allowed and changes nothing; only EndSearch makes the token
  // unknown.
  EXPECT_EQ(Results(camera, token).state, "Completed");

  // EndSearch ends it: its token is then unknown, as is one never given.
  const auto ended = Search(camera, "EndSearch", "<x:SearchToken>" + token + "</x:SearchToken>");
  EXPECT_EQ(ended.status, 200);
  // The end point is the camera's present time, which the manual clock holds at kNow.
  EXPECT_EQ(FindText(ParseAnswer(ended.body).body, "Endpoint"), "2026-01-01T00:00:00Z");
  for (const std::string& gone : {token, std::string("SearchToken_99"), std::string("other")}) {
    const auto refused = Search(camera, "GetRecordingSearchResults", "<x:SearchToken>" + gone + "</x:SearchToken>");
    EXPECT_EQ(refused.status, 400) << gone;
    EXPECT_EQ(Search(camera, "EndSearch", "<x:SearchToken>" + gone + "</x:SearchToken>").status, 400) << gone;
  }
}

TEST_F(Recordings, SearchesKeepToTheirLimitsUnlessToldNotTo) {
  CameraSettings settings;
  // More spans than the 250 matches asked for, so that it shows whether the limit is kept.
  for (int i = 0; i < 300; ++i) settings.recordings.spans.push_back(Span("Rec_" + std::to_string(i), kNow - 60, kNow));
  const int camera = Add(settings);

  const std::string token = Find(camera, 250);
  std::vector<std::size_t> pages;
  std::vector<std::string> states;
  for (int i = 0; i < 3; ++i) {
    const Page page = Results(camera, token, 100);
    pages.push_back(page.tokens.size());
    states.push_back(page.state);
  }
  // MaxMatches cuts 300 spans to 250, and MaxResults splits those into 100, 100 and 50. The page
  // that brings the last match also carries "Completed".
  EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(states, (std::vector<std::string>{"Searching", "Searching", "Completed"}));

  sim.Configure(camera, [](CameraSettings& s) { s.recordings.honourLimits = false; });
  // A new search is started after the change. Now neither limit holds: all 300 entries come in one
  // answer, beyond both 250 and 100.
  const Page all = Results(camera, Find(camera, 250), 100);
  EXPECT_EQ(all.tokens.size(), 300u);
  EXPECT_EQ(all.state, "Completed");
}

TEST_F(Recordings, SearchesEndAsConfigured) {
  CameraSettings settings;
  settings.recordings.spans = {Span("Rec_1", kNow - 60, kNow)};
  const int camera = Add(settings);

  sim.Configure(camera, [](CameraSettings& s) { s.recordings.searchEnd = SearchEnd::kUnknown; });
  const std::string unknown = Find(camera);
  EXPECT_EQ(Results(camera, unknown).state, "Unknown");
  // The state is repeated on a second call, so a client that waits for "Completed" would not see
  // it.
  EXPECT_EQ(Results(camera, unknown).state, "Unknown");

  sim.Configure(camera, [](CameraSettings& s) { s.recordings.searchEnd = SearchEnd::kNoResultList; });
  const Page bare = Results(camera, Find(camera));
  EXPECT_FALSE(bare.resultList);

  // A configured fault replaces the operation's answer, by its name with or without the service prefix.
  sim.Configure(camera, [](CameraSettings& s) {
    // The key carries the prefix tse while the request's own elements use x, so the match rests on
    // the operation's name.
    s.faults["tse:EndSearch"] = FaultSpec{"env:Receiver", "ter:ActionFailed", "failed", 500};
  });
  // The token was never ended, so EndSearch would otherwise succeed, and an unknown token would
  // give 400. Status 500 can only come from the configured fault.
  EXPECT_EQ(Search(camera, "EndSearch", "<x:SearchToken>" + unknown + "</x:SearchToken>").status, 500);
}

TEST_F(Recordings, ReplayUrisNameTheRtspServerOrTheConfiguredPort) {
  CameraSettings settings;
  settings.recordings.spans = {Span("Rec_1", kNow - 60, kNow)};
  const int camera = Add(settings);
  const auto replay = [&](std::string_view inner) {
    return Post(camera, "/onvif/replay_service", kReplayNs, "GetReplayUri", inner);
  };
  const std::string setup(kReplaySetup);

  const auto answer = replay(setup + "<x:RecordingToken>Rec_1</x:RecordingToken>");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(FindText(ParseAnswer(answer.body).body, "Uri"), "rtsp://127.0.0.1:8554/replay/Rec_1");

  // The port is kept as text, so it can hold a number above 65535 that no real port has, and it
  // goes into the URI unchanged.
  sim.Configure(camera, [](CameraSettings& s) { s.recordings.replayPort = "70000"; });
  EXPECT_EQ(FindText(ParseAnswer(replay(setup + "<x:RecordingToken>Rec_1</x:RecordingToken>").body).body, "Uri"),
            "rtsp://127.0.0.1:70000/replay/Rec_1");

  EXPECT_EQ(replay(setup + "<x:RecordingToken>Rec_9</x:RecordingToken>").status, 400) << "unknown token";
  // The token is a known one here, so the refusal is due to the missing setup alone.
  EXPECT_EQ(replay("<x:RecordingToken>Rec_1</x:RecordingToken>").status, 400) << "no StreamSetup";
}

TEST(RecordingOptions, TheCommandLineGivesRecordingsAndTheirMisbehaviour) {
  std::string error;
  const auto options =
      ParseProgramOptions({"--port", "8080", "--recording", "Rec_1=-3600:0", "--recording", "Rec_2", "--recording",
                           "Rec_1=-60:-10", "--search-waits", "6", "--search-end", "no-result-list",
                           "--ignore-search-limits", "--replay-port", "70000", "--fault", "trp:GetReplayUri"},
                          &error);
  ASSERT_TRUE(options) << error;
  const RecordingSettings& r = options->camera.recordings;
  ASSERT_EQ(r.spans.size(), 3u);
  EXPECT_EQ(r.spans[0].token, "Rec_1");
  // Times on the command line are offsets from the present, so "-3600:0" is the last hour.
  EXPECT_TRUE(r.spans[0].relative);
  EXPECT_EQ(r.spans[0].earliest, -3600);
  EXPECT_EQ(r.spans[0].latest, 0);
  // Tests whether the times are present, not their value: a time of 0 would count as given.
  EXPECT_FALSE(r.spans[1].earliest || r.spans[1].latest);
  EXPECT_EQ(r.spans[2].earliest, -60);
  EXPECT_EQ(r.searchingAnswers, 6);
  EXPECT_EQ(r.searchEnd, SearchEnd::kNoResultList);
  EXPECT_FALSE(r.honourLimits);
  EXPECT_EQ(r.replayPort, "70000");
  EXPECT_EQ(options->camera.faults.count("trp:GetReplayUri"), 1u);
  // The spans go to the media options only together with --media, as the second parse below shows.
  EXPECT_TRUE(options->media.recordings.empty()) << "no media server asked for";

  const auto media = ParseProgramOptions(
      {"--port", "8080", "--media", "--recording", "Rec_1=-3600:0", "--replay-mode", "plain"}, &error);
  ASSERT_TRUE(media) << error;
  ASSERT_EQ(media->media.recordings.size(), 1u);
  EXPECT_EQ(media->media.recordings[0].token, "Rec_1");
  EXPECT_EQ(media->media.replayMode, "plain");

  // In order: an empty token, an end before its start, a range without a colon, times that are not
  // numbers, an unknown way to end, and a negative count.
  const std::vector<std::string> refused[] = {
      {"--port", "8080", "--recording", "=-10:0"},     {"--port", "8080", "--recording", "Rec_1=0:-10"},
      {"--port", "8080", "--recording", "Rec_1=-10"},  {"--port", "8080", "--recording", "Rec_1=a:b"},
      {"--port", "8080", "--search-end", "sometimes"}, {"--port", "8080", "--search-waits", "-1"},
  };
  for (const auto& arguments : refused) {
    std::string why;
    EXPECT_FALSE(ParseProgramOptions(arguments, &why)) << arguments.back();
  }
}

TEST(RecordingOptions, EachTokenIsServedOnceOverAllItsEntries) {
  const RecordingSpan relative{"Rec_1", -3600, -600, true, "Stopped"};
  // Overlaps nothing in the first Rec_1 span: the two leave a gap from -600 to -300, which the
  // merged argument covers as well.
  const RecordingSpan later{"Rec_1", -300, 0, true, "Stopped"};
  const RecordingSpan absolute{"Rec_2", 1'000, 2'000, false, "Stopped"};
  const RecordingSpan ahead{"Rec_3", 5, 10, true, "Stopped"};
  const RecordingSpan timeless{"Rec_4", {}, {}, false, "Stopped"};
  const RecordingSpan absoluteRec1{"Rec_1", 1'000, 2'000, false, "Stopped"};
  struct Row {
    std::vector<RecordingSpan> spans;
    std::vector<std::string> arguments;
  };
  // Entries with one token merge into a single argument from the earliest start to the latest end,
  // and an offset of 0 is written as plain "now". If relative and absolute times meet, or one
  // entry has no times, no common range is given and the token stands alone. No spans give no
  // arguments.
  const Row rows[] = {
      {{relative, absolute, ahead, timeless},
       {"--replay=Rec_1=now-3600:now-600", "--replay=Rec_2=1000:2000", "--replay=Rec_3=now+5:now+10",
        "--replay=Rec_4"}},
      {{relative, later}, {"--replay=Rec_1=now-3600:now"}},
      {{relative, absoluteRec1}, {"--replay=Rec_1"}},
      {{timeless, RecordingSpan{"Rec_4", 1, 2, false, "Stopped"}}, {"--replay=Rec_4"}},
      {{}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(ReplayArguments(row.spans), row.arguments) << row.arguments.size();
}

}  // namespace
}  // namespace tessera::camera
