/*
 * Drives the gap download of CStorageOnvifProtocol with fakes for the channel, the event sink and
 * the device, so no network, disk or camera is needed. Begin hands the driver an operation and its
 * recordings and starts the first piece; the driver asks the fixture's factory for a channel, and
 * finishing that channel makes it start the next piece inside the same call. Run repeats this
 * until no new channel appears and returns what was played. The tests then compare those pieces,
 * the sink's counters and the device's log. Work the driver posts waits in the executor until a
 * test runs it.
 */
#include "camvault/storage_onvif_protocol.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <ostream>

#include <gtest/gtest.h>

#include "camvault/camvault_event_sink.h"
#include "camvault/onvif_backfill.h"
#include "camvault/retrieve_operation.h"
#include "util/delayed_executor.h"

namespace {

using namespace std::chrono;
using ipcam::EDownloadResult;
using tessera::CStorageOnvifProtocol;
using tessera::SRecording;
using tessera::SRecordingList;

// Nanoseconds in a second: the driver's times are int64_t nanoseconds since the epoch, while the
// tests count in seconds from the gap start.
constexpr int64_t kS = 1'000'000'000;
constexpr int64_t kGapStart = 1'767'225'600 * kS;  // 2026-01-01T00:00:00Z

struct Piece {
  int64_t start, end;  // seconds from the gap start
  std::string host, path;
  bool rateControlOff;
  uint16_t port;
  // Compares every field, so an expected piece must also state the host, the port and the rate
  // control flag.
  bool operator==(const Piece&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print a piece when a
// comparison fails, in place of raw bytes.
void PrintTo(const Piece& p, std::ostream* os) {
  *os << p.start << "-" << p.end << " s " << p.host << ":" << p.port << p.path
      << (p.rateControlOff ? " rate control off" : "");
}

// Stands in for a media connection: it stores the options, notes that it was started and ends when
// told to. It counts itself in and out of the fixture's counter, which shows when the driver lets
// go of a channel.
class FakeChannel : public ipcam::IDownloadChannel {
 public:
  explicit FakeChannel(int& alive) : alive_(alive) { ++alive_; }
  ~FakeChannel() override { --alive_; }
  void SetCompletionHandler(CompletionHandler handler) override { completion = std::move(handler); }
  int SetOption(int id, std::any value) override {
    options[id] = std::move(value);
    return 0;
  }
  void Execute() override { executed = true; }
  // Cancel and Reset call the completion before they return, so a test can check the sink right
  // after telling the driver to cancel or abort.
  void Cancel() override { Finish(EDownloadResult::Stopped); }
  void Reset() override { Finish(EDownloadResult::Error); }
  void Finish(EDownloadResult result) {
    // The handler may start the next piece, which adds a channel to the fixture's list while this
    // call is still on the stack.
    if (completion) completion(result);
  }
  template <typename T>
  T Option(int id) const {
    // The type must be exactly the one stored: a port kept as uint16_t and read as int throws
    // std::bad_any_cast, and an option that was not set throws std::out_of_range. Either one fails
    // the test.
    return std::any_cast<T>(options.at(id));
  }

  CompletionHandler completion;
  std::map<int, std::any> options;
  bool executed = false;

 private:
  int& alive_;
};

// Keeps what the tests check, in the order it arrives, and ignores the other events.
class FakeSink : public ipcam::ICamVaultEventSink {
 public:
  void OnSpaceReserved(const boost::uuids::uuid&, const std::string&, const std::string&) override {}
  void OnReservationFailed(const boost::uuids::uuid&) override {}
  void OnDeviceDeleted(uint32_t, uint32_t) override {}
  void OnConnectionStatus(const ipcam::SCamVaultDeviceKey&, ipcam::ECamVaultConnection,
                          std::chrono::system_clock::time_point) override {}
  bool IsDeviceRecording(uint32_t) override { return true; }
  bool OnDeviceRecording(uint32_t, uint32_t) override { return true; }
  void OnDeviceDisabled(uint32_t device) override { disabled.push_back(device); }
  void RequestReservation(const boost::uuids::uuid&, uint32_t gigabytes) override { reserved.push_back(gigabytes); }
  void ResetAttempts(const std::shared_ptr<ipcam::SRetrieveOperation>&, int) override {}
  void OnOperationCompleted(const std::shared_ptr<ipcam::SRetrieveOperation>&) override { ++completed; }
  void OnOperationFailed(const std::shared_ptr<ipcam::SRetrieveOperation>&, const std::string& what,
                         int code) override {
    // Joins text and code into one string, so a failure of "downloading" with code 1 is compared
    // as "downloading 1".
    failed.push_back(what + " " + std::to_string(code));
  }

  std::vector<uint32_t> disabled;
  std::vector<uint32_t> reserved;
  int completed = 0;
  std::vector<std::string> failed;
};

// One object plays both device roles, which is why the fixture passes device_ to the driver twice.
class FakeBackfillDevice : public tessera::IOnvifBackfill, public tessera::IQueueSoapRequest {
 public:
  uint32_t GetDeviceNumber() override { return 4; }
  void StartOperation(std::shared_ptr<ipcam::SRetrieveOperation>) override {}
  void StartDownload(std::shared_ptr<ipcam::SRetrieveOperation>) override {}
  void LogInfo(const std::string& text) override { log.push_back(text); }
  void LogError(const std::string& text) override { log.push_back(text); }
  void Log(int, const std::string& text) override { log.push_back(text); }
  bool IsDisabled() override { return false; }
  // An input without streams: 1920 x 1080 at 30 frames a second.
  uint64_t ExpectedBytes(uint32_t, uint64_t seconds) override {
    // Without an override this comes to 124,416 bytes a second, so 36,000 seconds give
    // 4,478,976,000 bytes. Dividing last keeps the integer result from losing a fraction of each
    // second.
    return bytesPerRecording ? *bytesPerRecording : 1920ull * 1080 * 30 * seconds / 500;
  }
  std::vector<tessera::SStreamDescription> GetStreamDescriptions(uint32_t input) override {
    return {{input, "Main", 0x85, 640, 360}};
  }
  std::string GetOutputPath() override { return "/out"; }
  void QueueSoapRequest(SoapCallKind kind) override { queued.push_back(kind); }

  std::vector<std::string> log;
  std::vector<SoapCallKind> queued;
  // When set, this is the size of a recording whatever its length, which lets a test reach sizes
  // no real duration would give.
  std::optional<uint64_t> bytesPerRecording;
};

// Times are seconds from the gap start, and the token and path come from the start: Recording(200,
// 300) is "rec200" at "/replay/rec200". Two entries with the same start therefore share a token.
// The port is text, so tests can pass values that are no port at all.
SRecording Recording(int64_t start, int64_t end, const std::string& port = "554",
                     transport::ETransportType type = transport::ETransportType::Rtsp) {
  SRecording r;
  r.start = kGapStart + start * kS;
  r.end = kGapStart + end * kS;
  r.token = "rec" + std::to_string(start);
  r.uri.host = "10.0.0.9";
  r.uri.port = port;
  r.uri.path = "/replay/" + r.token;
  r.uri.transportType = type;
  return r;
}

class GapDownload : public ::testing::Test {
 protected:
  // The driver gets references to the sink, the device and the executor, so those members must
  // stay declared before driver_: members are built in declaration order and destroyed in reverse.
  GapDownload()
      : driver_(
            4, "admin", "secret", "camera.local", sink_, device_, device_,
            [this](std::unique_ptr<ipcam::IMediaDataSink>, std::vector<tessera::SStreamDescription> streams) {
              EXPECT_EQ(streams.size(), 1u);
              auto channel = std::make_unique<FakeChannel>(alive_);
              // The driver owns the channel and the fixture keeps a bare pointer. That pointer is
              // good until the executor runs the posted work that destroys the channel, so a test
              // that calls RunPosted must not touch a finished channel afterwards.
              channels_.push_back(channel.get());
              return channel;
            },
            executor_) {}

  // The order matters: the operation must exist before the recordings arrive, and the recordings
  // before downloads start. If the driver refuses the recordings, the assertion leaves this
  // function and nothing is started.
  void Begin(int64_t gapSeconds, std::vector<SRecording> recordings) {
    auto operation = std::make_shared<ipcam::SRetrieveOperation>();
    operation->guid.data[15] = 0x2a;
    operation->gapStart = kGapStart;
    operation->gapEnd = kGapStart + gapSeconds * kS;
    driver_.BeginOperation(operation);
    std::vector<SRecordingList> lists = {{0, std::move(recordings)}};
    ASSERT_TRUE(driver_.OnReplayUris(lists));
    driver_.StartDownloads();
  }
  // Ends each piece with the next result (success when the list runs out) until no new piece starts.
  std::vector<Piece> Run(std::vector<EDownloadResult> results = {}) {
    std::vector<Piece> pieces;
    // The size is read again on each turn because Finish may append a channel. An index survives
    // the vector's reallocation where an iterator would not, and c refers to the channel itself,
    // not to the vector's slot.
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      FakeChannel& c = *channels_[i];
      EXPECT_TRUE(c.executed);
      const auto start = c.Option<system_clock::time_point>(ipcam::kOptionStart);
      const auto end = c.Option<system_clock::time_point>(ipcam::kOptionEnd);
      // Absolute times become seconds from the gap start, so a piece starting at 00:05:00 is
      // recorded as 300. The flag records whether the rate control option was set, not its value.
      // All of this is read before Finish, after which the driver may give the channel up.
      pieces.push_back({duration_cast<seconds>(start.time_since_epoch()).count() - kGapStart / kS,
                        duration_cast<seconds>(end.time_since_epoch()).count() - kGapStart / kS,
                        c.Option<std::string>(ipcam::kOptionHost), c.Option<std::string>(ipcam::kOptionPath),
                        c.options.count(ipcam::kOptionRateControl) != 0, c.Option<uint16_t>(ipcam::kOptionPort)});
      c.Finish(i < results.size() ? results[i] : EDownloadResult::Success);
    }
    return pieces;
  }

  int alive_ = 0;
  std::vector<FakeChannel*> channels_;
  ipcam::CDelayedExecutor executor_;
  FakeSink sink_;
  FakeBackfillDevice device_;
  CStorageOnvifProtocol driver_;
};

// A piece ends 300 s after its start or at the gap's end, whichever comes first, so 1000 s make
// three full pieces and one of 100 s.
TEST_F(GapDownload, AThousandSecondGapPlaysInPiecesOfThreeHundredSeconds) {
  Begin(1000, {Recording(0, 1000)});
  EXPECT_EQ(device_.queued, std::vector<SoapCallKind>{SoapCallKind::TseFindRecordings});
  const std::string path = "/replay/rec0";
  EXPECT_EQ(Run(), (std::vector<Piece>{{0, 300, "10.0.0.9", path, true, 554},
                                       {300, 600, "10.0.0.9", path, true, 554},
                                       {600, 900, "10.0.0.9", path, true, 554},
                                       {900, 1000, "10.0.0.9", path, true, 554}}));
  EXPECT_EQ(sink_.completed, 1);
  EXPECT_TRUE(sink_.failed.empty());
  // Still valid after Run, since nothing has run the executor and the finished channels have not
  // been destroyed.
  FakeChannel& first = *channels_[0];
  EXPECT_EQ(first.Option<std::string>(ipcam::kOptionUser), "admin");
  EXPECT_EQ(first.Option<std::string>(ipcam::kOptionPassword), "secret");
  EXPECT_EQ(first.Option<std::string>(ipcam::kOptionRateControl), "no");
  EXPECT_EQ(first.Option<uint16_t>(ipcam::kOptionStartDelay), 5000);
  EXPECT_EQ(first.Option<transport::ETransportType>(ipcam::kOptionTransport), transport::ETransportType::Rtsp);
  EXPECT_FALSE(driver_.Busy());
  ASSERT_FALSE(device_.log.empty());
  // The line names the piece and not the gap, whose end would print as 00:16:40. The digits in
  // brackets are the last group of the guid, ending in the 2a that Begin writes to byte 15.
  EXPECT_EQ(device_.log[1],
            "CamVault - filling gap from 2026-01-01T00:00:00Z to 2026-01-01T00:05:00Z "
            "(...00000000002a)");
}

TEST_F(GapDownload, ASecondStartWhileDownloadingChangesNothing) {
  Begin(600, {Recording(0, 600)});
  driver_.StartDownloads();
  ASSERT_EQ(channels_.size(), 1u) << "the running piece is neither restarted nor doubled";
  channels_[0]->Finish(EDownloadResult::Success);
  // The second piece was already started from inside the first one's completion, so this call
  // finds a download running and adds none.
  driver_.StartDownloads();
  ASSERT_EQ(channels_.size(), 2u);
  channels_[1]->Finish(EDownloadResult::Success);
  EXPECT_EQ(channels_.size(), 2u);
  EXPECT_EQ(sink_.completed, 1);
}

TEST_F(GapDownload, RecordingsWithHolesPlayInListOrder) {
  Begin(600, {Recording(0, 100), Recording(200, 300), Recording(400, 500)});
  const auto pieces = Run();
  // The walk comes back to rec400 as the list's third recording; its stretch was played already.
  ASSERT_EQ(pieces.size(), 3u);
  // A piece is not cut at its recording's end: rec0 ends at 100 yet plays to 300. At 300 rec200 is
  // already over, so the walk goes on to rec400 and plays to the gap's end. Only then does the
  // list's second entry get its own piece, from 200 to 500.
  const std::pair<int64_t, int64_t> expected[] = {{0, 300}, {400, 600}, {200, 500}};
  const char* paths[] = {"/replay/rec0", "/replay/rec400", "/replay/rec200"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::make_pair(pieces[i].start, pieces[i].end), expected[i]) << i;
    EXPECT_EQ(pieces[i].path, paths[i]) << i;
  }
  EXPECT_EQ(sink_.completed, 1);
}

TEST_F(GapDownload, NoStretchOfARecordingIsPlayedTwice) {
  // Gives entries with different starts one name, so that the driver sees them as the same
  // recording; Recording alone would call them rec200 and rec0.
  const auto token = [](SRecording r, const std::string& name) {
    r.token = name;
    r.uri.path = "/replay/" + name;
    return r;
  };
  // What was played is remembered per recording. In the second case A has played 200 to 600, so
  // the wider entry is cut to 0 to 200. In the last case A and B cover the same time under
  // different names, and both play in full.
  const struct {
    const char* name;
    int64_t gap;
    std::vector<SRecording> recordings;
    std::vector<std::pair<int64_t, int64_t>> pieces;
    std::vector<std::string> paths;
  } cases[] = {
      {"listed twice",
       600,
       {token(Recording(0, 600), "A"), token(Recording(0, 600), "A")},
       {{0, 300}, {300, 600}},
       {"/replay/A", "/replay/A"}},
      {"a wider entry after a later one",
       600,
       {token(Recording(200, 600), "A"), token(Recording(0, 600), "A")},
       {{200, 500}, {500, 600}, {0, 200}},
       {"/replay/A", "/replay/A", "/replay/A"}},
      {"an earlier stretch listed last",
       600,
       {token(Recording(400, 500), "A"), token(Recording(0, 100), "A")},
       {{400, 600}, {0, 300}},
       {"/replay/A", "/replay/A"}},
      {"two recordings of the same time",
       300,
       {token(Recording(0, 300), "A"), token(Recording(0, 300), "B")},
       {{0, 300}, {0, 300}},
       {"/replay/A", "/replay/B"}},
  };
  for (const auto& c : cases) {
    // Drops the pointers, not the channels, so that Run begins with this case's first one. The
    // sink keeps counting across cases, hence the comparison with the earlier count. Every case
    // reuses the name A, so stretches played in one operation must not carry over to the next.
    channels_.clear();
    const int completed = sink_.completed;
    Begin(c.gap, c.recordings);
    const auto pieces = Run();
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<std::string> paths;
    for (const auto& piece : pieces) {
      ranges.emplace_back(piece.start, piece.end);
      paths.push_back(piece.path);
    }
    EXPECT_EQ(ranges, c.pieces) << c.name;
    EXPECT_EQ(paths, c.paths) << c.name;
    EXPECT_EQ(sink_.completed, completed + 1) << c.name;
  }

  // A clipped piece that fails is retried over the same stretch, not a longer one.
  channels_.clear();
  // The first pass makes three pieces and the third, clipped to 0 to 200, fails. Its retry must
  // keep that end; working it out afresh from the start would give 300 and play 200 to 300 again.
  Begin(600, {token(Recording(200, 600), "A"), token(Recording(0, 600), "A")});
  const auto pieces =
      Run({EDownloadResult::Success, EDownloadResult::Success, EDownloadResult::RtspError, EDownloadResult::Success});
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(std::make_pair(pieces[3].start, pieces[3].end), std::make_pair(int64_t{0}, int64_t{200}));
}

TEST_F(GapDownload, AFailedPieceIsRetriedOnceAfterTheFirstPassFromTheCameraAddress) {
  Begin(1000, {Recording(0, 1000)});
  // Results go by channel order: the second piece fails, the first pass still runs on to the gap's
  // end, and the fifth channel is the retry. That fails too and is not tried again, yet the
  // operation completes because other pieces succeeded.
  const auto pieces = Run({EDownloadResult::Success, EDownloadResult::RtspError, EDownloadResult::Success,
                           EDownloadResult::Success, EDownloadResult::FileWriteFailed});
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[4], (Piece{300, 600, "camera.local", "/replay/rec0", true, 554}));
  EXPECT_EQ(sink_.completed, 1);
  EXPECT_NE(std::find_if(device_.log.begin(), device_.log.end(),
                         [](const std::string& line) {
                           // Searching from position 0 makes this a test of the line's beginning,
                           // so the rest of the text may change freely.
                           return line.rfind("CamVault - Retrying to fill gap from 2026-01-01T00:05:00Z", 0) == 0;
                         }),
            device_.log.end());
}

TEST_F(GapDownload, AFailedPieceIsRetriedFromItsOwnRecording) {
  // The walk reaches rec400 while the list's first recording is still the current one; its own port tells
  // it apart from the others.
  Begin(600, {Recording(0, 100), Recording(200, 300), Recording(400, 500, "8554")});
  // The order is rec0, rec400, rec200 and then the retry, so the second result belongs to rec400.
  // Had the retry used the recording current at that moment, it would show another path and port
  // 554.
  const auto pieces = Run({EDownloadResult::Success, EDownloadResult::RtspError});
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], (Piece{400, 600, "10.0.0.9", "/replay/rec400", true, 8554}));
  EXPECT_EQ(pieces[3], (Piece{400, 600, "camera.local", "/replay/rec400", true, 8554}));
  EXPECT_EQ(sink_.completed, 1);
}

TEST_F(GapDownload, NoSuccessAtAllFailsTheOperation) {
  Begin(400, {Recording(0, 400)});
  const auto r = EDownloadResult::FileOpenFailed;
  // A gap of 400 s splits into 0 to 300 and 300 to 400. Both fail and both are retried once, which
  // makes four channels.
  EXPECT_EQ(Run({r, r, r, r}).size(), 4u) << "two pieces and their retries";
  EXPECT_EQ(sink_.completed, 0);
  EXPECT_EQ(sink_.failed, std::vector<std::string>{"Onvif Download 1"});
}

TEST_F(GapDownload, StoppedReportsTheDeviceDisabledAndErrorFailsTheOperation) {
  Begin(1000, {Recording(0, 1000)});
  // The fake ends with Stopped inside this call. The driver then starts no further piece and no
  // retry, and reports neither completion nor failure.
  driver_.CancelDownload();
  EXPECT_EQ(sink_.disabled, std::vector<uint32_t>{4});
  EXPECT_EQ(sink_.completed, 0);
  EXPECT_TRUE(sink_.failed.empty());
  EXPECT_EQ(channels_.size(), 1u);

  // The same driver takes a new operation after a stopped one.
  Begin(1000, {Recording(0, 1000)});
  driver_.AbortDownload();
  EXPECT_EQ(sink_.failed, std::vector<std::string>{"downloading 1"});
  driver_.AbortDownload();  // nothing runs any more
  EXPECT_EQ(sink_.failed.size(), 1u);
}

TEST_F(GapDownload, ReservationIsSizedFromTheRecordingsWithHalfAGigabyteMore) {
  const struct {
    int64_t seconds;
    uint32_t gigabytes;
  } cases[] = {{60, 1}, {36'000, 4}, {0, 1}};
  // Downloads are never started here, so each case stops at the reservation. 60 s need 7,464,960
  // bytes and an empty recording needs none, but both still ask for 1 GB; 36,000 s need about 4.48
  // billion bytes and ask for 4.
  for (const auto& c : cases) {
    auto operation = std::make_shared<ipcam::SRetrieveOperation>();
    operation->gapStart = kGapStart;
    operation->gapEnd = kGapStart + 36'000 * kS;
    driver_.BeginOperation(operation);
    std::vector<SRecordingList> lists = {{0, {Recording(0, c.seconds)}}};
    driver_.OnReplayUris(lists);
  }
  EXPECT_EQ(sink_.reserved, (std::vector<uint32_t>{1, 4, 1}));

  std::vector<SRecordingList> none;
  auto operation = std::make_shared<ipcam::SRetrieveOperation>();
  driver_.BeginOperation(operation);
  // An empty list ends the operation at once as completed, without a reservation. That is why the
  // same call further down finds no operation and returns false.
  EXPECT_TRUE(driver_.OnReplayUris(none));
  EXPECT_EQ(sink_.completed, 1) << "nothing to fetch";
  EXPECT_EQ(sink_.reserved.size(), 3u);
  EXPECT_FALSE(driver_.OnReplayUris(none)) << "no operation";
}

TEST_F(GapDownload, SizesAndPieceEndsSaturateInsteadOfWrapping) {
  // Two recordings that each need more than half of 64 bits: wrapped, their sum asked for 1 GB.
  device_.bytesPerRecording = (uint64_t{1} << 63) + 1;
  Begin(600, {Recording(0, 300), Recording(300, 600)});
  // The two sizes add up to 2^64 + 2, which would wrap to 2 bytes. Held at the 64-bit maximum, the
  // sum is still more gigabytes than 32 bits can hold, so the request is capped a second time.
  EXPECT_EQ(sink_.reserved, std::vector<uint32_t>{std::numeric_limits<uint32_t>::max()});

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kPiece = tessera::kMaxPieceNs;
  // At 100 s before the largest time, adding a full piece would overflow, so the gap's end is the
  // answer. One nanosecond earlier than the last start that just fits, the sum is still exact and
  // gives kMax - 1. In the final case the gap's own length does not fit in an int64_t, so
  // subtracting start from end must not be relied on either.
  const struct {
    int64_t start, gapEnd, end;
  } cases[] = {{kGapStart, kGapStart + 1000 * kS, kGapStart + kPiece},
               {kGapStart, kGapStart + kPiece, kGapStart + kPiece},
               {kGapStart, kGapStart + 100 * kS, kGapStart + 100 * kS},
               {kMax - 100 * kS, kMax, kMax},
               {kMax - kPiece - 1, kMax, kMax - 1},
               {kMin, kMin + 100 * kS, kMin + 100 * kS},
               {kMin, kMax, kMin + kPiece}};
  for (const auto& c : cases) EXPECT_EQ(tessera::PieceEnd(c.start, c.gapEnd), c.end) << c.start << " " << c.gapEnd;
}

TEST_F(GapDownload, APortOutsideSixteenBitsFailsThePieceAndUdpKeepsRateControl) {
  // Cut to 16 bits, 70000 would turn into port 4464, a valid number for the wrong port, so the
  // value has to be refused rather than converted.
  Begin(600, {Recording(0, 300, "70000"), Recording(300, 600, "8554", transport::ETransportType::RtspUdp)});
  const auto pieces = Run();
  // No channel for port 70000, neither first nor retried; the second recording plays once, as the
  // continuation after the first, and not again as the next recording of the list.
  const Piece udp{300, 600, "10.0.0.9", "/replay/rec300", false, 8554};
  EXPECT_EQ(pieces, (std::vector<Piece>{udp}));
  EXPECT_NE(std::find_if(device_.log.begin(), device_.log.end(),
                         [](const std::string& line) {
                           return line.find("has port '70000', not 1 to 65535") != std::string::npos;
                         }),
            device_.log.end());
  // One recording delivered nothing, but a single successful piece is enough for the operation to
  // complete.
  EXPECT_EQ(sink_.completed, 1);

  // Leading space and a plus sign are accepted, while empty text, zero, 65536 and letters give no
  // port. With RtspHttp the tunnel port is returned and the address's own port, 554 here, is not.
  const struct {
    std::string port;
    transport::ETransportType type;
    uint16_t tunnel;
    std::optional<uint16_t> expected;
  } ports[] = {{"554", transport::ETransportType::Rtsp, 0, 554},
               {" +8554", transport::ETransportType::Rtsp, 0, 8554},
               {"", transport::ETransportType::Rtsp, 0, std::nullopt},
               {"0", transport::ETransportType::Rtsp, 0, std::nullopt},
               {"65536", transport::ETransportType::Rtsp, 0, std::nullopt},
               {"x", transport::ETransportType::Rtsp, 0, std::nullopt},
               {"554", transport::ETransportType::RtspHttp, 8080, 8080}};
  for (const auto& p : ports) {
    transport::ZkContentStreamUri uri;
    uri.port = p.port;
    uri.transportType = p.type;
    uri.tunnelPort = p.tunnel;
    EXPECT_EQ(tessera::ReplayPort(uri), p.expected) << p.port;
  }
}

TEST_F(GapDownload, AWeekOfARecordingWithAnUnusablePortCostsOneLineAndNoRetries) {
  // A week is 604,800 s, or 2,016 pieces of 300 s. Refusing the port piece by piece would log and
  // retry that many times, so the recording has to be given up as a whole.
  constexpr int64_t kWeek = 7 * 24 * 3600;
  Begin(kWeek + 600, {Recording(0, kWeek, "70000"), Recording(kWeek, kWeek + 600)});
  // As above, the second recording plays as the continuation after the first, once.
  const Piece first{kWeek, kWeek + 300, "10.0.0.9", "/replay/rec604800", true, 554};
  const Piece second{kWeek + 300, kWeek + 600, "10.0.0.9", "/replay/rec604800", true, 554};
  EXPECT_EQ(Run(), (std::vector<Piece>{first, second}));
  // Counts the lines instead of looking for one, since a repeated message is exactly what must not
  // happen.
  EXPECT_EQ(std::count_if(device_.log.begin(), device_.log.end(),
                          [](const std::string& line) { return line.find("has port '70000'") != std::string::npos; }),
            1);
  EXPECT_EQ(sink_.completed, 1);
}

TEST_F(GapDownload, AChannelIsDestroyedOnlyAfterItsCompletionHasReturned) {
  Begin(600, {Recording(0, 600)});
  channels_[0]->Finish(EDownloadResult::Success);
  // The completion is a member of the channel, so destroying the channel there would destroy the
  // function that is still running. The driver posts the destruction instead, and meanwhile the
  // second channel already exists, which makes two.
  EXPECT_EQ(alive_, 2) << "the first channel is still inside its completion";
  executor_.RunPosted();
  EXPECT_EQ(alive_, 1);
  channels_[1]->Finish(EDownloadResult::Success);
  // No piece follows the second one, so once the posted work has run no channel is left.
  executor_.RunPosted();
  EXPECT_EQ(alive_, 0);
  EXPECT_EQ(sink_.completed, 1);
}

}  // namespace
