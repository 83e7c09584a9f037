// The device's side of the recording retrieval over a scripted session: registration from the recording
// summary, the search of a gap with its clipping, polling and ending, the replay addresses asked for in
// descending token order, and the answers that must end an operation instead of leaving it running.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camvault/camvault_event_sink.h"
#include "camvault/retrieve_operation.h"
#include "device/device_backfill.h"
#include "device/device_doubles.h"
#include "device/scripted_device_test.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"

namespace {

using K = SoapCallKind;
using tessera::testing::ParseElement;
using tessera::testing::ScriptedSession;
using tessera::testing::Service;

constexpr int64_t kSecond = 1'000'000'000;
// 2026-01-01 11:00:00 UTC.
constexpr int64_t kGapStart = 1'767'265'200 * kSecond;
constexpr int64_t kGapEnd = kGapStart + 1800 * kSecond;

class Sink : public ipcam::ICamVaultEventSink {
 public:
  void OnSpaceReserved(const boost::uuids::uuid&, const std::string&, const std::string&) override {}
  void OnReservationFailed(const boost::uuids::uuid&) override {}
  void OnDeviceDeleted(uint32_t, uint32_t) override {}
  void OnConnectionStatus(const ipcam::SCamVaultDeviceKey& key, ipcam::ECamVaultConnection status,
                          std::chrono::system_clock::time_point) override {
    connections.push_back({key.device, status});
  }
  bool IsDeviceRecording(uint32_t) override { return !registered.empty(); }
  // True only when the device was not registered yet, as the scheduler answers.
  bool OnDeviceRecording(uint32_t pluginId, uint32_t device) override {
    const bool known =
        std::find(registered.begin(), registered.end(), std::make_pair(pluginId, device)) != registered.end();
    registered.push_back({pluginId, device});
    return !known;
  }
  void OnDeviceDisabled(uint32_t) override {}
  void RequestReservation(const boost::uuids::uuid&, uint32_t gigabytes) override { reserved.push_back(gigabytes); }
  void ResetAttempts(const std::shared_ptr<ipcam::SRetrieveOperation>&, int) override {}
  void OnOperationCompleted(const std::shared_ptr<ipcam::SRetrieveOperation>& operation) override {
    ASSERT_NE(operation, nullptr);
    ++completed;
  }
  void OnOperationFailed(const std::shared_ptr<ipcam::SRetrieveOperation>& operation, const std::string& what,
                         int code) override {
    ASSERT_NE(operation, nullptr);
    failed.push_back(what + " " + std::to_string(code));
  }

  std::vector<std::pair<uint32_t, uint32_t>> registered;
  std::vector<std::pair<uint32_t, ipcam::ECamVaultConnection>> connections;
  std::vector<uint32_t> reserved;
  int completed = 0;
  std::vector<std::string> failed;
};

std::string Body(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
         "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\"><SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string Summary(int recordings) {
  return Body(
      "<tse:GetRecordingSummaryResponse><tse:Summary><tt:DataFrom>2026-01-01T00:00:00Z</tt:DataFrom>"
      "<tt:DataUntil>2026-01-02T00:00:00Z</tt:DataUntil><tt:NumberRecordings>" +
      std::to_string(recordings) + "</tt:NumberRecordings></tse:Summary></tse:GetRecordingSummaryResponse>");
}

// One RecordingInformation; empty times leave the element out.
std::string Entry(const std::string& token, const std::string& from, const std::string& to) {
  std::string times;
  if (!from.empty()) times += "<tt:EarliestRecording>" + from + "</tt:EarliestRecording>";
  if (!to.empty()) times += "<tt:LatestRecording>" + to + "</tt:LatestRecording>";
  return "<tt:RecordingInformation><tt:RecordingToken>" + token +
         "</tt:RecordingToken><tt:Source><tt:SourceId>s</tt:SourceId><tt:Name>n</tt:Name><tt:Location>l</tt:Location>"
         "<tt:Description>d</tt:Description><tt:Address>a</tt:Address></tt:Source>" +
         times +
         "<tt:Content>c</tt:Content><tt:RecordingStatus>Recording</tt:RecordingStatus></tt:RecordingInformation>";
}

std::string Results(const std::string& state, const std::string& entries) {
  return Body("<tse:GetRecordingSearchResultsResponse><tse:ResultList><tt:SearchState>" + state + "</tt:SearchState>" +
              entries + "</tse:ResultList></tse:GetRecordingSearchResultsResponse>");
}

std::string ReplayUri(const std::string& uri) {
  return Body("<trp:GetReplayUriResponse><trp:Uri>" + uri + "</trp:Uri></trp:GetReplayUriResponse>");
}

const std::string kFound = Body(
    "<tse:FindRecordingsResponse><tse:SearchToken>search-1</tse:SearchToken>"
    "</tse:FindRecordingsResponse>");
const std::string kEnded = Body("<tse:EndSearchResponse/>");

std::string Fault() {
  return Body(
      "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value></SOAP-ENV:Code>"
      "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">failed</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>");
}

class DeviceBackfillTest : public ::testing::Test {
 protected:
  DeviceBackfillTest() {
    device.SetSessionFactory([this](const onvif::SoapSessionSetup& setup) {
      auto made = std::make_unique<ScriptedSession>();
      made->onNetworkError = setup.onNetworkError;
      session = made.get();
      return made;
    });
    device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"/>"), true);
    session->pending.clear();
    session->QueueBack(device.MakeRequest(K::TdsGetServices));
    session->Answer(tessera::testing::Envelope(
        "<tds:GetServicesResponse>" + Service("http://www.onvif.org/ver10/search/wsdl", "http://192.0.2.10/search") +
        Service("http://www.onvif.org/ver10/replay/wsdl", "http://192.0.2.10/replay") + "</tds:GetServicesResponse>"));
    session->pending.clear();
  }

  tessera::device::DeviceBackfill& Backfill() { return *device.Backfill(); }

  ResCode Register(int recordings = 3) {
    session->QueueBack(device.MakeRequest(K::TseGetRecordingSummary));
    return session->Answer(Summary(recordings));
  }

  // Registers, starts an operation of the gap and answers FindRecordings once it is due.
  void StartSearch() {
    Register();
    operation = std::make_shared<ipcam::SRetrieveOperation>();
    operation->device = 1;
    operation->gapStart = kGapStart;
    operation->gapEnd = kGapEnd;
    operation->state = ipcam::ERetrieveState::Running;
    Backfill().StartOperation(operation);
    ASSERT_TRUE(Due(K::TseFindRecordings, 4));
    ASSERT_TRUE(session->AnswerKind(K::TseFindRecordings, kFound));
  }

  // Whether the deferred request of the kind waits until the seconds have passed, and not before.
  bool Due(K kind, int seconds) {
    clock.Advance(std::chrono::seconds(seconds) - std::chrono::milliseconds(1));
    device.FillFdSets(read, write, error);
    if (Has(kind)) return false;
    clock.Advance(std::chrono::milliseconds(2));
    device.FillFdSets(read, write, error);
    return Has(kind);
  }

  bool Has(K kind) const {
    const auto kinds = session->PendingKinds();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }

  std::string LastBody(K kind) const {
    for (auto it = session->sent.rbegin(); it != session->sent.rend(); ++it) {
      if (it->kind == kind) return it->body;
    }
    return {};
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::TestInstance instance;
  Sink sink;
  TesseraDevice device{1, &sink, &instance};
  ScriptedSession* session = nullptr;
  std::shared_ptr<ipcam::SRetrieveOperation> operation;
  tessera::platform::DescriptorSet read, write, error;
};

TEST_F(DeviceBackfillTest, RecordingSummaryRegistersTheDeviceAndReportsItsConnection) {
  // A stream connected before the camera was known to record: the scheduler must still hear of it.
  device.NotifyConnectionStatus(1);
  EXPECT_TRUE(sink.connections.empty());
  session->QueueBack(device.MakeRequest(K::TseGetRecordingSummary));
  ResCode rc = session->Answer(Summary(0));
  EXPECT_TRUE(sink.registered.empty());
  EXPECT_EQ(Backfill().Driver(), nullptr);

  rc = Register(2);
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_TRUE(rc.changed);
  EXPECT_TRUE(device.IsCamVaultRecording());
  ASSERT_EQ(sink.registered.size(), 1u);
  EXPECT_EQ(sink.registered[0], std::make_pair(0x1a0000u, 1u));
  EXPECT_NE(Backfill().Driver(), nullptr);
  EXPECT_TRUE(host.Logged("192.0.2.10: device supporting Profile-G is Capable"));
  ASSERT_EQ(sink.connections.size(), 1u);
  EXPECT_EQ(sink.connections[0].second, ipcam::ECamVaultConnection::kConnected);
  EXPECT_EQ(device.CamVaultDevice(), &Backfill());
}

TEST_F(DeviceBackfillTest, RepeatedRecordingSummaryReportsTheConnectionOnce) {
  // The connection sequence asks again after every reconnection. The scheduler has heard of the
  // connection already: told again, it would count the device as connected after its next loss too.
  device.NotifyConnectionStatus(1);
  Register(2);
  Register(2);
  ASSERT_EQ(sink.connections.size(), 1u);
  EXPECT_EQ(sink.connections[0].second, ipcam::ECamVaultConnection::kConnected);
}

TEST_F(DeviceBackfillTest, RecordingSummaryDuringAnOperationKeepsItsDriver) {
  StartSearch();
  const auto* working = Backfill().Driver();
  ASSERT_TRUE(working->Busy());
  session->QueueBack(device.MakeRequest(K::TseGetRecordingSummary));
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSummary, Summary(3)));
  // A fresh driver would know nothing of the operation, and the search's end would report it completed
  // without a piece downloaded.
  EXPECT_EQ(Backfill().Driver(), working);
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults,
                                  Results("Completed", Entry("A", "2026-01-01T10:00:00Z", "2026-01-01T12:00:00Z"))));
  ASSERT_TRUE(session->AnswerKind(K::TrpGetReplayUri, ReplayUri("rtsp://192.0.2.10/replay/A")));
  EXPECT_EQ(sink.reserved.size(), 1u);
  EXPECT_EQ(sink.completed, 0);
  EXPECT_TRUE(working->Busy());
}

TEST_F(DeviceBackfillTest, SearchClipsToTheGapAndAsksForReplayAddressesInDescendingOrder) {
  StartSearch();
  const std::string find = LastBody(K::TseFindRecordings);
  EXPECT_NE(find.find("boolean(//Track[TrackType = \"Video\"])"), std::string::npos) << find;
  EXPECT_NE(find.find("MaxMatches>250<"), std::string::npos) << find;
  EXPECT_NE(find.find("KeepAliveTime>PT10S<"), std::string::npos) << find;
  ASSERT_TRUE(Has(K::TseGetRecordingSearchResults));
  // A: wider than the gap; B: ends as the gap starts; C: no times, the whole gap, listed twice, and once
  // more with ten minutes of it.
  ASSERT_TRUE(session->AnswerKind(
      K::TseGetRecordingSearchResults,
      Results("Completed", Entry("A", "2026-01-01T10:00:00Z", "2026-01-01T12:00:00Z") +
                               Entry("B", "2026-01-01T09:00:00Z", "2026-01-01T11:00:00Z") + Entry("C", "", "") +
                               Entry("C", "", "") + Entry("C", "2026-01-01T11:10:00Z", "2026-01-01T11:20:00Z"))));
  const std::string results = LastBody(K::TseGetRecordingSearchResults);
  EXPECT_NE(results.find("SearchToken>search-1<"), std::string::npos) << results;
  EXPECT_NE(results.find("MaxResults>250<"), std::string::npos) << results;
  const auto& kept = Backfill().SearchResults().at(0).recordings;
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].token, "A");
  EXPECT_EQ(kept[0].start, kGapStart);
  EXPECT_EQ(kept[0].end, kGapEnd);
  EXPECT_EQ(kept[1].token, "C");
  EXPECT_EQ(kept[1].end - kept[1].start, 1800 * kSecond);
  // The repeated whole-gap entry is not kept twice; the other stretch of C is.
  EXPECT_EQ(kept[2].token, "C");
  EXPECT_EQ(kept[2].start, kGapStart + 600 * kSecond);
  EXPECT_EQ(kept[2].end, kGapStart + 1200 * kSecond);
  EXPECT_EQ(Backfill().PendingTokens(), (std::set<std::string>{"A", "C"}));

  ASSERT_TRUE(session->AnswerKind(K::TrpGetReplayUri, ReplayUri("http://192.0.2.10:8554/replay/C")));
  EXPECT_NE(LastBody(K::TrpGetReplayUri).find("RecordingToken>C<"), std::string::npos);
  // Both entries of the token replay from the address; the scheme became rtsp.
  EXPECT_EQ(kept[1].uri.scheme, "rtsp");
  EXPECT_EQ(kept[1].uri.port, "8554");
  EXPECT_EQ(kept[2].uri.path, kept[1].uri.path);
  EXPECT_FALSE(kept[2].uri.host.empty());
  EXPECT_TRUE(kept[0].uri.host.empty());

  ASSERT_TRUE(session->AnswerKind(K::TrpGetReplayUri, ReplayUri("rtsp://192.0.2.10/replay/A")));
  EXPECT_NE(LastBody(K::TrpGetReplayUri).find("RecordingToken>A<"), std::string::npos);
  EXPECT_TRUE(host.Logged("192.0.2.10: CamVault - 1 recording jobs found."));
  EXPECT_EQ(sink.reserved.size(), 1u);
  EXPECT_EQ(sink.completed, 0);
  EXPECT_TRUE(sink.failed.empty());
  EXPECT_FALSE(Backfill().HasOperation());
}

TEST_F(DeviceBackfillTest, ARecordingTimePastSixtyFourBitsOfNanosecondsIsNotKept) {
  StartSearch();
  // The year 3000 in nanoseconds does not fit 64 bits; wrapped, it would be some other time.
  ASSERT_TRUE(
      session->AnswerKind(K::TseGetRecordingSearchResults,
                          Results("Completed", Entry("A", "2026-01-01T10:00:00Z", "3000-01-01T00:00:00Z") +
                                                   Entry("B", "2026-01-01T11:10:00Z", "2026-01-01T11:20:00Z"))));
  EXPECT_TRUE(host.Logged(
      "192.0.2.10: CamVault - recording with token A has a time out of range (1767261600 to 32503680000 s since "
      "1970), not kept"));
  const auto& kept = Backfill().SearchResults().at(0).recordings;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].token, "B");
  EXPECT_EQ(kept[0].start, kGapStart + 600 * kSecond);
  EXPECT_TRUE(sink.failed.empty());
  EXPECT_TRUE(Has(K::TrpGetReplayUri));
}

TEST_F(DeviceBackfillTest, SearchThatStaysIncompleteIsEndedAfterTheSixthAnswer) {
  StartSearch();
  const std::string searching = Results("Searching", Entry("A", "", ""));
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, searching));
  for (int poll = 0; poll < 5; ++poll) {
    ASSERT_TRUE(Due(K::TseGetRecordingSearchResults, 10)) << poll;
    ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, searching));
  }
  ASSERT_TRUE(Has(K::TseEndSearch));
  ASSERT_TRUE(session->AnswerKind(K::TseEndSearch, kEnded));
  EXPECT_TRUE(host.Logged("192.0.2.10: CamVault - search timed out"));
  // The six answers listed A each time: kept once, one pending token.
  EXPECT_EQ(Backfill().SearchResults().at(0).recordings.size(), 1u);
  EXPECT_EQ(Backfill().PendingTokens().size(), 1u);
  EXPECT_TRUE(Has(K::TrpGetReplayUri));
}

TEST_F(DeviceBackfillTest, SearchEndedUnfinishedWithNothingFoundFailsTheAttempt) {
  // The camera never finished looking: its recordings of the gap are unknown, not absent, and a
  // completed operation would never fetch them.
  StartSearch();
  const std::string searching = Results("Searching", "");
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, searching));
  for (int poll = 0; poll < 5; ++poll) {
    ASSERT_TRUE(Due(K::TseGetRecordingSearchResults, 10));
    ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, searching));
  }
  ASSERT_TRUE(session->AnswerKind(K::TseEndSearch, kEnded));
  EXPECT_EQ(sink.completed, 0);
  ASSERT_EQ(sink.failed.size(), 1u);
  EXPECT_EQ(sink.failed[0], "EndSearch 0");
  EXPECT_TRUE(host.Logged("192.0.2.10: CamVault - search ended before the camera finished, nothing found yet"));
  EXPECT_FALSE(Backfill().HasOperation());
  EXPECT_FALSE(Has(K::TrpGetReplayUri));
}

TEST_F(DeviceBackfillTest, SearchCompletedWithNothingKeptCompletesTheOperation) {
  StartSearch();
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults,
                                  Results("Completed", Entry("B", "2026-01-01T09:00:00Z", "2026-01-01T11:00:00Z"))));
  EXPECT_TRUE(host.Logged("192.0.2.10: CamVault - search completed with no results"));
  EXPECT_EQ(sink.completed, 1);
  EXPECT_FALSE(Has(K::TrpGetReplayUri));
}

TEST_F(DeviceBackfillTest, AnswersThatCannotGoOnFailTheOperationOnce) {
  const struct {
    const char* name;
    std::vector<std::pair<K, std::string>> answers;
    std::string failure;  // what failed and, where it is fixed, the code
  } cases[] = {
      {"FindRecordings fault", {{K::TseFindRecordings, Fault()}}, "FindRecordings 2"},
      {"no result list",
       {{K::TseGetRecordingSearchResults, Body("<tse:GetRecordingSearchResultsResponse/>")}},
       "GetRecordingSearchResults 0"},
      {"state unknown",
       {{K::TseGetRecordingSearchResults, Results("Unknown", Entry("A", "", ""))}},
       "GetRecordingSearchResults 0"},
      {"replay address refused thrice",
       {{K::TseGetRecordingSearchResults, Results("Completed", Entry("A", "", ""))},
        {K::TrpGetReplayUri, Fault()},
        {K::TrpGetReplayUri, Fault()},
        {K::TrpGetReplayUri, Fault()}},
       "GetReplayUri "},
      {"replay address unusable thrice",
       {{K::TseGetRecordingSearchResults, Results("Completed", Entry("A", "", ""))},
        {K::TrpGetReplayUri, ReplayUri("rtsp://")},
        {K::TrpGetReplayUri, ReplayUri("rtsp://")},
        {K::TrpGetReplayUri, ReplayUri("rtsp://")}},
       "GetReplayUri 0"},
  };
  for (const auto& c : cases) {
    sink = Sink();
    Register();
    operation = std::make_shared<ipcam::SRetrieveOperation>();
    operation->gapStart = kGapStart;
    operation->gapEnd = kGapEnd;
    Backfill().StartOperation(operation);
    ASSERT_TRUE(Due(K::TseFindRecordings, 4)) << c.name;
    if (c.answers.front().first != K::TseFindRecordings) {
      ASSERT_TRUE(session->AnswerKind(K::TseFindRecordings, kFound)) << c.name;
    }
    for (const auto& [kind, answer] : c.answers) ASSERT_TRUE(session->AnswerKind(kind, answer, 500)) << c.name;
    // The code of a refused request is whatever the fault's status was.
    ASSERT_EQ(sink.failed.size(), 1u) << c.name;
    EXPECT_EQ(sink.failed[0].rfind(c.failure, 0), 0u) << c.name << ": " << sink.failed[0];
    EXPECT_EQ(sink.completed, 0) << c.name;
    EXPECT_FALSE(Backfill().HasOperation()) << c.name;
    EXPECT_TRUE(session->PendingKinds().empty()) << c.name;
    session->pending.clear();
  }
}

TEST_F(DeviceBackfillTest, FailedEndSearchFailsTheOperation) {
  StartSearch();
  const std::string searching = Results("Searching", "");
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, searching));
  for (int poll = 0; poll < 5; ++poll) {
    ASSERT_TRUE(Due(K::TseGetRecordingSearchResults, 10));
    ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, searching));
  }
  ASSERT_TRUE(session->AnswerKind(K::TseEndSearch, Fault(), 500));
  ASSERT_EQ(sink.failed.size(), 1u);
  EXPECT_EQ(sink.failed[0].rfind("EndSearch ", 0), 0u) << sink.failed[0];
}

TEST_F(DeviceBackfillTest, AtMost250RecordingsAreKept) {
  StartSearch();
  std::string entries;
  for (int i = 0; i < 300; ++i) entries += Entry("R" + std::to_string(1000 + i), "", "");
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, Results("Completed", entries)));
  EXPECT_EQ(Backfill().SearchResults().at(0).recordings.size(), 250u);
  EXPECT_EQ(Backfill().PendingTokens().size(), 250u);
  ASSERT_TRUE(session->AnswerKind(K::TrpGetReplayUri, ReplayUri("rtsp://192.0.2.10/replay/R1249")));
  EXPECT_NE(LastBody(K::TrpGetReplayUri).find("RecordingToken>R1249<"), std::string::npos);
  EXPECT_EQ(Backfill().PendingTokens().size(), 249u);
}

TEST_F(DeviceBackfillTest, AnswersAfterTheOperationEndedReportNothing) {
  StartSearch();
  // The scheduler ends the operation elsewhere; a new one is not started, and the old search's answers
  // come in late.
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, Body("<tse:GetRecordingSearchResultsResponse/>")));
  ASSERT_EQ(sink.failed.size(), 1u);
  for (const auto& answer : {Results("Completed", Entry("A", "", "")), Results("Completed", "")}) {
    session->QueueBack(device.MakeRequest(K::TseGetRecordingSearchResults));
    session->Answer(answer);
  }
  auto late = device.MakeRequest(K::TrpGetReplayUri);
  late->Set("RecordingToken", std::string("A"));
  session->QueueBack(late);
  session->Answer(ReplayUri("rtsp://192.0.2.10/replay/A"));
  session->QueueBack(device.MakeRequest(K::TseEndSearch));
  session->Answer(kEnded);
  EXPECT_EQ(sink.failed.size(), 1u);
  EXPECT_EQ(sink.completed, 0);
  EXPECT_TRUE(session->PendingKinds().empty());
}

TEST_F(DeviceBackfillTest, CallsOfAnEarlierAttemptDoNotFeedTheNextOne) {
  // A result poll waits in the deferred calls when the attempt is interrupted and the scheduler starts
  // the operation again.
  StartSearch();
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, Results("Searching", Entry("A", "", ""))));
  operation = std::make_shared<ipcam::SRetrieveOperation>(*operation);
  Backfill().StartOperation(operation);
  ASSERT_TRUE(Due(K::TseFindRecordings, 4));
  clock.Advance(std::chrono::seconds(7));
  device.FillFdSets(read, write, error);
  EXPECT_FALSE(Has(K::TseGetRecordingSearchResults)) << "the old poll is gone";

  // The old attempt's poll already queued answers after the new attempt began.
  session->pending.clear();
  StartSearch();
  ASSERT_TRUE(Has(K::TseGetRecordingSearchResults));
  operation = std::make_shared<ipcam::SRetrieveOperation>(*operation);
  Backfill().StartOperation(operation);
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, Results("Completed", Entry("A", "", ""))));
  EXPECT_TRUE(Backfill().SearchResults().empty());
  EXPECT_FALSE(Has(K::TrpGetReplayUri));
  EXPECT_TRUE(host.Logged("192.0.2.10: CamVault - answer of an earlier search dropped"));
  // The new attempt runs its own search.
  ASSERT_TRUE(Due(K::TseFindRecordings, 4));
  ASSERT_TRUE(session->AnswerKind(K::TseFindRecordings, kFound));
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, Results("Completed", Entry("B", "", ""))));
  EXPECT_EQ(Backfill().PendingTokens(), std::set<std::string>{"B"});
  EXPECT_TRUE(sink.failed.empty());
  EXPECT_EQ(sink.completed, 0);
}

TEST_F(DeviceBackfillTest, ALostConnectionDropsTheSearchOfTheEndedAttempt) {
  StartSearch();
  ASSERT_TRUE(session->AnswerKind(K::TseGetRecordingSearchResults, Results("Searching", Entry("A", "", ""))));
  // While the scheduler keeps the attempt running, the search goes on.
  device.NotifyConnectionStatus(0);
  EXPECT_TRUE(Backfill().HasOperation());
  // Once it has interrupted it, the waiting poll goes with the search.
  operation->state = ipcam::ERetrieveState::Interrupted;
  device.NotifyConnectionStatus(0);
  EXPECT_FALSE(Backfill().HasOperation());
  clock.Advance(std::chrono::seconds(11));
  device.FillFdSets(read, write, error);
  EXPECT_FALSE(Has(K::TseGetRecordingSearchResults));
  EXPECT_TRUE(sink.failed.empty());
  EXPECT_EQ(sink.completed, 0);
}

TEST_F(DeviceBackfillTest, SizesAndStreamsOfAnInputThatDoesNotExist) {
  EXPECT_EQ(Backfill().ExpectedBytes(7, 60), 7'464'960u);
  EXPECT_EQ(Backfill().ExpectedBytes(7, 3600), 447'897'600u);
  // Centuries of seconds: the bytes saturate instead of wrapping to a small size.
  EXPECT_EQ(Backfill().ExpectedBytes(7, uint64_t{1} << 50), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(Backfill().GetStreamDescriptions(7).empty());
}

}  // namespace
