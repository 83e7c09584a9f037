// The built library before a simulated camera that keeps recordings: with "backfill-supported" set for it
// the device asks for the recording summary and registers as recording, which the host's capabilities
// document then says. After an outage of its stream the gap is searched on the camera, replayed from the
// media server into recording files in the space the host's storage desk grants, and forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_host_test.h"
#include "camera_sim.h"
#include "host_fixture.h"
#include "message_kinds.h"
#include "received_frames.h"
#include "storage_desk.h"
#include "streaming_camera_test.h"
#include "support/media_server.h"

namespace tessera::system_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

void WriteBackfillSetting(const std::string& directory, bool backfill) {
  std::ofstream(directory + "/tessera.json")
      << R"({"owner": "cams", "cams": {"items": [{"manufacturer": "Tessera", "options": {"backfill-supported": ")"
      << (backfill ? "true" : "false") << R"("}}]}})";
}

bool Says(const Record& record, const std::string& text) {
  return std::any_of(record.messages.begin(), record.messages.end(),
                     [&](const Received& m) { return m.text.find(text) != std::string::npos; });
}

class RecordingSearchTest : public CameraHostTest {
 protected:
  void Start(bool backfill) {
    WriteBackfillSetting(WorkDirectory(), backfill);
    tessera::camera::CameraSettings settings;
    tessera::camera::RecordingSpan span;
    span.token = "Rec_1";
    span.earliest = -3600;
    span.latest = 0;
    span.relative = true;
    settings.recordings.spans = {span};
    sim.AddCamera(settings);
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    Send(
        "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
        std::to_string(sim.Port(0)) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>");
  }
};

TEST_F(RecordingSearchTest, CameraWithRecordingsRegistersAsRecording) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  ASSERT_TRUE(WaitForOperation("GetRecordingSummary"));
  EXPECT_TRUE(Host().WaitFor([](const Record& record) {
    return Says(record, "127.0.0.1: device supporting Profile-G is Capable") && Says(record, "CamVaultSupported=\"1\"");
  }));
}

TEST_F(RecordingSearchTest, WithoutTheSettingTheCameraIsNotAsked) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  ASSERT_TRUE(WaitForOperation("GetProfiles"));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) { return Says(record, "CamVaultSupported=\"0\""); }));
  const auto requests = sim.Requests(0);
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                           [](const auto& request) { return request.operation == "GetRecordingSummary"; }));
  EXPECT_FALSE(Says(Host().Snapshot(), "device supporting Profile-G is Capable"));
}

// The host's storage requests answered by the stand-in host's storage desk, each answer lent to Write.
class RecordingRetrievalTest : public StreamingCameraTest {
 protected:
  void TearDown() override {
    stopWatching = true;
    if (watcher.joinable()) watcher.join();
    if (desk) desk->Stop();
    StreamingCameraTest::TearDown();
  }
  void StartDesk(const standin::StoragePolicy& policy) {
    desk = std::make_unique<standin::StorageDesk>(policy, [this](std::string answer) {
      const std::lock_guard lock(lentMutex);
      lentAnswers.push_back(std::make_unique<GuardedBytes>(answer));
      answerCalls.push_back(std::make_unique<WriteCall>(lentAnswers.back()->data(), lentAnswers.back()->size(), 0));
      Write(*answerCalls.back());
    });
    watcher = std::thread([this] {
      std::size_t next = 0;
      while (!stopWatching) {
        std::vector<standin::StorageRequest> requests;
        Host().WaitFor(
            [&](const Record& record) {
              for (; next < record.messages.size(); ++next) {
                const Received& m = record.messages[next];
                if (m.messageClass != standin::kEventDocument) continue;
                if (auto request = standin::ReadStorageRequest(m.text)) requests.push_back(*request);
              }
              return !requests.empty() || stopWatching.load();
            },
            seconds(1));
        for (const auto& request : requests) desk->Take(request);
      }
    });
  }
  // A camera keeping an hour of recordings up to now, streaming from the media server, which replays them.
  void StartRecordingCamera() {
    tessera::camera::RecordingSpan span;
    span.token = "Rec_1";
    span.earliest = -3600;
    span.latest = 0;
    span.relative = true;
    mediaOptions = ClipOnLoop();
    mediaOptions.recordings = {span};
    mediaOptions.replayMode = mediaReplayMode;
    ASSERT_NO_FATAL_FAILURE(StartMedia(mediaOptions));
    mediaOptions.port = media.Port();
    tessera::camera::CameraSettings settings = StreamingCamera();
    settings.recordings.spans = {span};
    sim.AddCamera(settings);
    WriteBackfillSetting(WorkDirectory(), true);
    ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0))));
    ASSERT_TRUE(Host().WaitFor([](const Record& r) { return Says(r, "device supporting Profile-G is Capable"); }));
    ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, 25));
  }
  // The stream lost for a few seconds (the host hears of a loss within one), then back.
  void Outage() {
    media.Stop();
    std::this_thread::sleep_for(seconds(4));
    ASSERT_NO_FATAL_FAILURE(StartMedia(mediaOptions));
  }
  static std::vector<fs::path> FilesUnder(const fs::path& root, const std::string& extension) {
    std::vector<fs::path> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.path().extension() == extension) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string StateFile() const {
    std::ifstream in(WorkDirectory() + "/camvault_tessera.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tessera::testing::MediaServerOptions mediaOptions;
  std::string mediaReplayMode;
  std::unique_ptr<standin::StorageDesk> desk;
  std::thread watcher;
  std::atomic<bool> stopWatching{false};
  std::mutex lentMutex;
  std::vector<std::unique_ptr<GuardedBytes>> lentAnswers;
  std::vector<std::unique_ptr<WriteCall>> answerCalls;
};

TEST_F(RecordingRetrievalTest, AfterAnOutageTheGapIsReplayedIntoRecordingFilesAndForgotten) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const fs::path storage = fs::path(WorkDirectory()) / "vault";
  ASSERT_NO_FATAL_FAILURE(StartDesk({storage.string(), false}));
  ASSERT_NO_FATAL_FAILURE(StartRecordingCamera());
  ASSERT_NO_FATAL_FAILURE(Outage());

  const bool completed =
      Host().WaitFor([](const Record& r) { return Says(r, "completed successfully"); }, seconds(150));
  const Record record = Host().Snapshot();
  ASSERT_TRUE(completed) << LogText(record);
  EXPECT_TRUE(Says(record, "was created"));
  EXPECT_TRUE(Says(record, "is starting"));
  EXPECT_TRUE(Says(record, "Backfill video will be written to \"" + (storage / "out").string() + "\""));
  EXPECT_TRUE(Says(record, "Command=\"4\""));
  EXPECT_TRUE(Says(record, "Command=\"3\""));
  const auto requests = sim.Requests(0);
  for (const char* operation : {"FindRecordings", "GetRecordingSearchResults", "GetReplayUri"}) {
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
      return request.operation == operation;
    })) << operation;
  }

  const auto data = FilesUnder(storage / "out", ".ps");
  const auto index = FilesUnder(storage / "out", ".psi");
  ASSERT_EQ(data.size(), 1u) << LogText(record);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(data[0].filename().string().substr(4), "-001A0100e.ps");
  // More than the empty pair: frames were written and indexed.
  EXPECT_GT(fs::file_size(data[0]), 1978u);
  EXPECT_GT(fs::file_size(index[0]), 1088u);
  EXPECT_EQ((fs::file_size(index[0]) - 1088) % 16, 0u);
  EXPECT_EQ(StateFile().find("<Operation"), std::string::npos) << StateFile();
}

// A gap saved before the start, of 1000 s, plays in pieces of at most 300 s, each into its own pair.
TEST_F(RecordingRetrievalTest, ASavedThousandSecondGapPlaysAsFourPairs) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const fs::path storage = fs::path(WorkDirectory()) / "vault";
  const int64_t now = std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::ofstream(WorkDirectory() + "/camvault_tessera.xml")
      << "<?xml version=\"1.0\"?><Nexo><Operations><Operation Devices=\"1703936\" Device=\"1\" "
         "GUID=\"0f8fad5b-d9cb-469f-a165-70867728950e\" StartTime=\""
      << now - 1300 << "\" EndTime=\"" << now - 300 << "\" Attempts=\"0\"/></Operations></Nexo>";
  ASSERT_NO_FATAL_FAILURE(StartDesk({storage.string(), false}));
  ASSERT_NO_FATAL_FAILURE(StartRecordingCamera());

  const bool completed =
      Host().WaitFor([](const Record& r) { return Says(r, "completed successfully"); }, seconds(240));
  const Record record = Host().Snapshot();
  ASSERT_TRUE(completed) << LogText(record);
  const auto data = FilesUnder(storage / "out", ".ps");
  ASSERT_EQ(data.size(), 4u) << LogText(record);
  EXPECT_EQ(FilesUnder(storage / "out", ".psi").size(), 4u);
  for (const auto& file : data) {
    EXPECT_EQ(file.filename().string().substr(4), "-001A0100e.ps");
    EXPECT_GT(fs::file_size(file), 1978u) << file;
  }
  EXPECT_EQ(StateFile().find("<Operation"), std::string::npos) << StateFile();
}

// A host that refuses the space: the attempt fails and is tried again after the retry delay, until the
// attempts are spent.
TEST_F(RecordingRetrievalTest, ARefusedReservationIsRetriedThenTheOperationFails) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  ASSERT_NO_FATAL_FAILURE(StartDesk({"", true}));
  ASSERT_NO_FATAL_FAILURE(StartRecordingCamera());
  ASSERT_NO_FATAL_FAILURE(Outage());

  const bool failed = Host().WaitFor(
      [](const Record& r) { return Says(r, "Retry limit has been exceeded. This operation has failed."); },
      seconds(150));
  const Record record = Host().Snapshot();
  ASSERT_TRUE(failed) << LogText(record);
  const auto retried = std::find_if(record.messages.begin(), record.messages.end(), [](const Received& m) {
    return m.text.find("Attempt number 1 failed. The operation will be retried.") != std::string::npos;
  });
  ASSERT_NE(retried, record.messages.end());
  EXPECT_EQ(retried->payloadWord, 50u);
  std::vector<tessera::platform::SteadyTime> finds;
  for (const auto& request : sim.Requests(0)) {
    if (request.operation == "FindRecordings") finds.push_back(request.arrival);
  }
  ASSERT_EQ(finds.size(), 2u);
  EXPECT_GE(finds[1] - finds[0], seconds(34));
  EXPECT_FALSE(Says(record, "Backfill video will be written to"));
}

struct HostileReplay {
  const char* name;
  const char* mode;  // the media server's --replay-mode
  const char* line;  // what the log says of it
};

void PrintTo(const HostileReplay& replay, std::ostream* out) { *out << replay.name; }

class HostileReplayTest : public RecordingRetrievalTest, public ::testing::WithParamInterface<HostileReplay> {};

INSTANTIATE_TEST_SUITE_P(Modes, HostileReplayTest,
                         ::testing::Values(HostileReplay{"RangeIgnored", "live", "reached the range end"},
                                           HostileReplay{"NoExtension", "no-extension", "carry no recording time"},
                                           HostileReplay{"NotOnvif", "plain", "CamVault - [551]"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A replay that writes nothing fails the attempt with a line that says why, and leaves no files behind.
TEST_P(HostileReplayTest, AReplayThatWritesNothingFailsTheAttemptAndSaysWhy) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const fs::path storage = fs::path(WorkDirectory()) / "vault";
  ASSERT_NO_FATAL_FAILURE(StartDesk({storage.string(), false}));
  mediaReplayMode = GetParam().mode;
  ASSERT_NO_FATAL_FAILURE(StartRecordingCamera());
  ASSERT_NO_FATAL_FAILURE(Outage());

  const bool failed = Host().WaitFor(
      [](const Record& r) { return Says(r, "Attempt number 1 failed. The operation will be retried."); }, seconds(120));
  const Record record = Host().Snapshot();
  ASSERT_TRUE(failed) << LogText(record);
  EXPECT_TRUE(Says(record, GetParam().line)) << LogText(record);
  EXPECT_TRUE(Says(record, "Retrying to fill gap from")) << "the failed piece is tried once more";
  EXPECT_TRUE(FilesUnder(storage / "out", ".ps").empty());
  // The live stream of the camera goes on.
  const std::size_t frames = FramesOf(record, kFirstChannel).size();
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(kFirstChannel, frames + 25));
}

}  // namespace
}  // namespace tessera::system_test
