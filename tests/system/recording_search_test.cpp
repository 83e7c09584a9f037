// The built library before a simulated camera that keeps recordings: with "backfill-supported" set for it
// the device asks for the recording summary and registers as recording, which the host's capabilities
// document then says. After an outage of its stream the gap is searched on the camera, replayed from the
// media server into recording files in the space the host's storage desk grants, and forgotten.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>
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
#include "camvault/ps_test_files.h"
#include "host_fixture.h"
#include "message_kinds.h"
#include "received_frames.h"
#include "storage_desk.h"
#include "streaming_camera_test.h"
#include "support/frame_hashes.h"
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

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A pair as the host and FFmpeg read it: the pack header, an index of 1,088 bytes, 32 per frame and 16 per
// segment, frames 40 ms apart from a key frame on, each record one picture that FFmpeg decodes, and one
// H.264 stream in the program stream.
void CheckRecordingPair(const fs::path& data, const fs::path& work) {
  using tessera::testing::Le16;
  using tessera::testing::Le32;
  const auto bytes = tessera::testing::ReadBytes(data);
  const auto index = tessera::testing::ReadBytes(data.string() + "i");
  const std::vector<uint8_t> pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                                     0x04, 0x01, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF};
  ASSERT_GE(bytes.size(), 1978u);
  EXPECT_TRUE(std::equal(pack.begin(), pack.end(), bytes.begin()));
  ASSERT_GE(index.size(), 1088u);
  const uint32_t frames = Le32(index, 20);
  ASSERT_GT(frames, 0u);
  ASSERT_EQ(index.size(), 1088u + 32 * frames + 16 * Le32(index, 40));
  EXPECT_EQ(index[1088 + 2] & 3, 1) << "the first record is a key frame";
  tessera::testing::AnnexBFile out((work / "through-index.h264").string());
  for (uint32_t i = 0; i < frames; ++i) {
    const std::size_t r = 1088 + 32 * i;
    const uint32_t length = ((index[r + 26] & 1u) << 21) | (Le16(index, r + 4) << 5);
    const std::size_t packet = 1978 + 32 * std::size_t{Le32(index, r + 12)};
    ASSERT_LE(packet + length, bytes.size());
    const uint32_t padding = bytes[packet + 29] & 0x3F;
    if (i > 0) {
      EXPECT_EQ(Le32(index, r + 8) - Le32(index, r - 32 + 8), 40u) << "record " << i;
    }
    out.AddFrame(std::span<const uint8_t>(bytes.data() + packet + 32, length - 32 - padding));
  }
  out.Close();
  const auto pictures = tessera::testing::DecodeFrameHashes((work / "through-index.h264").string());
  ASSERT_TRUE(pictures);
  EXPECT_EQ(pictures->size(), frames) << "one picture per record";
  // FFmpeg misses the first packet of this layout, and with it the parameter sets until the next key frame.
  EXPECT_EQ(
      CommandOutput("ffprobe -v fatal -f mpeg -show_entries stream=codec_name -of csv=p=0 '" + data.string() + "'"),
      "h264\n");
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
    settings.recordings.searchingAnswers = searchingAnswers;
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
  // The state file is saved just after the operation's last line.
  bool OperationsForgotten() const {
    for (int i = 0; i < 50; ++i) {
      if (StateFile().find("<Operation") == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string StateFile() const {
    std::ifstream in(WorkDirectory() + "/camvault_tessera.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tessera::testing::MediaServerOptions mediaOptions;
  std::string mediaReplayMode;
  int searchingAnswers = 0;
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
  const auto created = std::find_if(record.messages.begin(), record.messages.end(), [](const Received& m) {
    return m.text.find("CamVault - operation ") != std::string::npos &&
           m.text.find(" was created") != std::string::npos;
  });
  ASSERT_NE(created, record.messages.end());
  EXPECT_EQ(created->payloadWord, 50u);
  EXPECT_TRUE(Says(record, "is starting"));
  EXPECT_TRUE(Says(record, "Camvault - Idle >> Starting"));
  EXPECT_TRUE(Says(record, "Camvault - Starting >> Streaming"));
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
  CheckRecordingPair(data[0], WorkDirectory());
  EXPECT_TRUE(OperationsForgotten()) << StateFile();
}

// What an outside XML parser (xmllint) says of a request body and what the XPath expression gives.
std::string Xmllint(const std::string& body, const std::string& path, const std::string& xpath) {
  std::ofstream(path, std::ios::binary) << body;
  return CommandOutput("/usr/bin/xmllint --nonet --xpath \"" + xpath + "\" " + path + " 2>&1");
}

// Every search and replay request the camera received is a SOAP 1.2 envelope whose body holds the operation
// in its service's namespace, as an outside parser reads it. Six answers of "Searching" make the device end
// the search, so that all five operations go out.
TEST_F(RecordingRetrievalTest, SearchAndReplayRequestsAreWellFormed) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  if (access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint is missing";
  const int64_t now = std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::ofstream(WorkDirectory() + "/camvault_tessera.xml")
      << "<?xml version=\"1.0\"?><Nexo><Operations><Operation Devices=\"1703936\" Device=\"1\" "
         "GUID=\"7c9e6679-7425-40de-944b-e07fc1f90ae7\" StartTime=\""
      << now - 360 << "\" EndTime=\"" << now - 300 << "\" Attempts=\"0\"/></Operations></Nexo>";
  searchingAnswers = 6;
  ASSERT_NO_FATAL_FAILURE(StartRecordingCamera());
  // Each wait is bounded on its own: the search ends some 50 s after it began.
  for (const char* operation : {"FindRecordings", "EndSearch", "GetReplayUri"}) {
    ASSERT_TRUE(WaitForOperation(operation)) << operation << "\n" << LogText(Host().Snapshot());
  }

  const struct {
    const char* operation;
    const char* ns;
  } expected[] = {{"GetRecordingSummary", "http://www.onvif.org/ver10/search/wsdl"},
                  {"FindRecordings", "http://www.onvif.org/ver10/search/wsdl"},
                  {"GetRecordingSearchResults", "http://www.onvif.org/ver10/search/wsdl"},
                  {"EndSearch", "http://www.onvif.org/ver10/search/wsdl"},
                  {"GetReplayUri", "http://www.onvif.org/ver10/replay/wsdl"}};
  const auto requests = sim.Requests(0);
  const std::string path = WorkDirectory() + "/request.xml";
  for (const auto& c : expected) {
    const auto request =
        std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.operation == c.operation; });
    ASSERT_NE(request, requests.end()) << c.operation;
    // xmllint names a prefix without its namespace on its error output and still answers: what it says
    // beyond the answer counts.
    EXPECT_EQ(Xmllint(request->body, path,
                      "concat(namespace-uri(/*), ' ', namespace-uri(/*/*[local-name()='Body']/*), ' ', "
                      "local-name(/*/*[local-name()='Body']/*))"),
              std::string("http://www.w3.org/2003/05/soap-envelope ") + c.ns + " " + c.operation + "\n")
        << request->body;
  }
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
  EXPECT_TRUE(OperationsForgotten()) << StateFile();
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

// Unloading while a piece is being fetched: the replay is taken apart with the device, its pair is closed
// whole, the held space is given back and the gap stays saved with the device's loss, for the next start.
TEST_F(RecordingRetrievalTest, UnloadingDuringAReplayKeepsTheGapAndGivesTheSpaceBack) {
  TESSERA_SKIP_WITHOUT_MEDIA_SERVER();
  const fs::path storage = fs::path(WorkDirectory()) / "vault";
  ASSERT_NO_FATAL_FAILURE(StartDesk({storage.string(), false}));
  ASSERT_NO_FATAL_FAILURE(StartRecordingCamera());
  ASSERT_NO_FATAL_FAILURE(Outage());
  ASSERT_TRUE(Host().WaitFor([](const Record& r) { return Says(r, "Camvault - Starting >> Streaming"); }, seconds(90)))
      << LogText(Host().Snapshot());
  std::this_thread::sleep_for(seconds(1));
  EXPECT_FALSE(Says(Host().Snapshot(), "Command=\"3\"")) << "the space is still held";
  CloseAndJoin();
  Unload();
  const Record record = Host().Snapshot();
  EXPECT_TRUE(Says(record, "Command=\"3\"")) << LogText(record);
  EXPECT_TRUE(Says(record, "CamVault - Destroy CRtsp"));
  const std::string state = StateFile();
  EXPECT_NE(state.find("<Device Number=\"1\""), std::string::npos) << state;
  EXPECT_NE(state.find("<Operation "), std::string::npos) << state;
  const auto data = FilesUnder(storage / "out", ".ps");
  ASSERT_EQ(data.size(), 1u);
  CheckRecordingPair(data[0], WorkDirectory());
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
