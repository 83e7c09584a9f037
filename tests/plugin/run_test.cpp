#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "test_executor.h"
#include "plugin/loop_statistics.h"

namespace tessera::testing {
namespace {

using ::testing::_;
using ::testing::Invoke;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The processing loop on the manual clock: a device with no socket, so each pass naps 1 ms (waiting,
// not processing), and whose tick stands for the pass's work.
class RunTest : public ManagerTest {
 protected:
  // Runs passes until the first report is logged, each pass working `work(pass)` of manual time.
  void RunUntilFirstReport(std::function<milliseconds(int)> work) {
    NiceDevice& device = AddDevice(1);
    int pass = 0;
    ON_CALL(device, OnTick(_, _)).WillByDefault(Invoke([&, work](uint64_t, uint16_t) {
      clock.Advance(work(++pass));
      if (!host.LinesWith("The processing loop").empty() || pass > 100000) manager.Stop();
    }));
    // The report comes after the tick of its pass, so the loop stops one pass later.
    manager.Run();
  }
};

TEST_F(RunTest, ReportsThePassesOnceAMinuteWithoutCountingTheWait) {
  // Each pass takes 2 ms of work and 1 ms of nap; the pass starting at 60 s (the 20001st) reports.
  RunUntilFirstReport([](int) { return milliseconds(2); });
  EXPECT_EQ(host.LinesWith("The processing loop"),
            std::vector<std::string>{"The processing loop performed 20001 passes and took 40002ms to process the data."});
  EXPECT_EQ(host.LogLines().back().Level(), 25);
}

TEST_F(RunTest, APassOver32MillisecondsIsReportedAsTakingTooLong) {
  // Pass 3 takes 40 ms of work, the others 1 ms, each with its 1 ms nap: the 29982nd pass is the first to
  // start at 60 s or later (2 x 29981 + 39 = 60001 ms).
  RunUntilFirstReport([](int pass) { return milliseconds(pass == 3 ? 40 : 1); });
  EXPECT_EQ(host.LinesWith("The processing loop"),
            std::vector<std::string>{
                "The processing loop has taken too long 1 times. The longest time was 40ms for 29982 passes."});
}

TEST_F(RunTest, TheScheduleQueueLineComesWithTheReport) {
  RunUntilFirstReport([](int) { return milliseconds(10); });
  const auto lines = host.LinesWith("Schedule queue - ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Schedule queue - 0 performed, 0 queued, 0 waiting, 0 canceled, 0 max, 4096 limit.");
}

TEST_F(RunTest, AnExceptionInAPassIsLoggedAndTheLoopGoesOn) {
  NiceDevice& device = AddDevice(1);
  int ticks = 0;
  ON_CALL(device, OnTick(_, _)).WillByDefault(Invoke([&](uint64_t, uint16_t) {
    if (++ticks == 2) throw std::runtime_error("camera vanished");
    if (ticks == 3) manager.Stop();
  }));
  manager.Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(host.LinesWith("I/O service loop"),
            std::vector<std::string>{"Error 'camera vanished' in the I/O service loop. Attempting to continue processing."});
  EXPECT_EQ(host.LogLines().at(0).Level(), 75);
}

TEST_F(RunTest, AMalformedReservationGuidEndsOnlyItsDocument) {
  NiceDevice& device = AddDevice(1);
  const std::string answer = "<Nexo><Storage><Reservation GUID=\"not-a-guid\" ReserveGB=\"5\"/></Storage></Nexo>";
  const std::string next = "<Nexo/>";
  manager.Post(Msg{kMsgWrite, answer.data(), static_cast<uint32_t>(answer.size()), 0});
  manager.Post(Msg{kMsgWrite, next.data(), static_cast<uint32_t>(next.size()), 0});
  // The failing document ends the first pass before its tick; the second pass handles the next block.
  ON_CALL(device, OnTick(_, _)).WillByDefault(Invoke([&](uint64_t, uint16_t) { manager.Stop(); }));
  manager.Run();
  EXPECT_EQ(host.LinesWith("I/O service loop"),
            std::vector<std::string>{
                "Error 'invalid uuid string' in the I/O service loop. Attempting to continue processing."});
  EXPECT_EQ(host.OfClass(512).size(), 2u);
}

class QueueReportTest : public ::testing::Test {
 protected:
  platform::SteadyTime At(int secondsAfterStart) const { return start + seconds(secondsAfterStart); }
  std::vector<std::string> Report(int at, ipcam::IHttpRequestExecutor* network) {
    host.Clear();
    statistics.ReportQueues(At(at), timers, network);
    std::vector<std::string> lines;
    for (const auto& line : host.LogLines()) lines.push_back(std::to_string(line.Level()) + " " + line.data);
    return lines;
  }

  HostRecorder host;
  platform::SteadyTime start{seconds(1000)};
  ipcam::CDelayedExecutor timers;
  FakeExecutor network;
  LoopStatistics statistics{start};
};

const std::string kSchedule = "0 Schedule queue - 0 performed, 0 queued, 0 waiting, 0 canceled, 0 max, 1024 limit.";
const std::string kNetwork =
    "0 Network request queue - 2 active, 3 max active, 2 in use, 0 low, 1 high, 64 size, 4096 limit.";

TEST_F(QueueReportTest, UnchangedFiguresAreRepeatedOnlyAfterAnHourSinceTheNetworkLine) {
  EXPECT_FALSE(statistics.ReportDue(At(59)));
  EXPECT_TRUE(statistics.ReportDue(At(60)));
  EXPECT_EQ(Report(60, &network), (std::vector<std::string>{kSchedule, kNetwork}));
  EXPECT_TRUE(Report(120, &network).empty());

  // Busy transfers that are not all in use are an error; the schedule figures stay quiet.
  network.stats.active = 1;
  EXPECT_EQ(Report(180, &network),
            std::vector<std::string>{
                "75 Network request queue - 1 active, 3 max active, 2 in use, 0 low, 1 high, 64 size, 4096 limit."});
  EXPECT_TRUE(Report(3720, &network).empty());
  EXPECT_EQ(Report(3780, &network).size(), 2u);
}

TEST_F(QueueReportTest, ChangedScheduleFiguresAreLoggedAtOnce) {
  Report(60, &network);
  timers.ScheduleAfterMs(1000, [] {});
  EXPECT_EQ(Report(120, &network),
            std::vector<std::string>{"0 Schedule queue - 0 performed, 1 queued, 1 waiting, 0 canceled, 1 max, 1024 limit."});
}

TEST_F(QueueReportTest, WithoutANetworkQueueTheHourCountsFromTheScheduleLine) {
  EXPECT_EQ(Report(60, nullptr), std::vector<std::string>{kSchedule});
  EXPECT_TRUE(Report(3600, nullptr).empty());
  EXPECT_EQ(Report(3660, nullptr), std::vector<std::string>{kSchedule});
}

}  // namespace
}  // namespace tessera::testing
