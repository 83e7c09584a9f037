#include "plugin/loop_statistics.h"

#include <algorithm>

#include "host/host_log.h"
#include "net/http_request_executor.h"
#include "util/delayed_executor.h"

using tessera::platform::Nanoseconds;
using tessera::platform::SteadyTime;

namespace {

uint32_t WholeMs(Nanoseconds duration) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

LoopStatistics::LoopStatistics(SteadyTime start) : lastReport_(start), lastQueueLine_(start) {}

bool LoopStatistics::ReportDue(SteadyTime passStart) const { return passStart - lastReport_ >= kReportInterval; }

void LoopStatistics::ReportQueues(SteadyTime passStart, ipcam::IDelayedExecution& timers,
                                  ipcam::IHttpRequestExecutor* executor) {
  using namespace tessera::host;
  const bool repeat = passStart - lastQueueLine_ >= kRepeatInterval;

  const ipcam::SScheduleStats s = timers.GetStats();
  const std::array<uint32_t, 6> schedule{s.performed, s.queued, s.waiting, s.canceled, s.max, s.limit};
  const bool scheduleLogged = repeat || schedule != scheduleFigures_;
  if (scheduleLogged) {
    Log(kLogInfo, "Schedule queue - %u performed, %u queued, %u waiting, %u canceled, %u max, %u limit.",
        s.performed, s.queued, s.waiting, s.canceled, s.max, s.limit);
  }
  scheduleFigures_ = schedule;

  if (executor != nullptr) {
    const ipcam::SRequestQueueStats n = executor->GetStats();
    const std::array<uint32_t, 7> network{n.active, n.maxActive, n.inUse, n.low, n.high, n.size, n.limit};
    if (repeat || network != networkFigures_) {
      Log(n.active != n.inUse ? kLogError : kLogInfo,
          "Network request queue - %u active, %u max active, %u in use, %u low, %u high, %u size, %u limit.",
          n.active, n.maxActive, n.inUse, n.low, n.high, n.size, n.limit);
      lastQueueLine_ = passStart;
    }
    networkFigures_ = network;
  } else if (scheduleLogged) {
    // Without a network queue the hour is counted from the schedule line.
    lastQueueLine_ = passStart;
  }
  lastReport_ = passStart;
}

void LoopStatistics::AddProcessing(Nanoseconds processing) {
  total_ += processing;
  if (processing > kSlowPass) {
    ++slowPasses_;
    longest_ = std::max(longest_, processing);
  }
}

void LoopStatistics::ReportPasses() {
  using namespace tessera::host;
  if (slowPasses_ == 0) {
    Log(kLog25, "The processing loop performed %u passes and took %ums to process the data.", passes_,
        WholeMs(total_));
  } else {
    Log(kLog25, "The processing loop has taken too long %u times. The longest time was %ums for %u passes.",
        slowPasses_, WholeMs(longest_), passes_);
  }
  passes_ = 0;
  slowPasses_ = 0;
  total_ = Nanoseconds{0};
  longest_ = Nanoseconds{0};
}
