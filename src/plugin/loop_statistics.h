#pragma once
// The processing loop's report, once a minute: the figures of the timer queue and of the network request
// queue (unchanged figures again only after an hour), and how long the passes took to process their work.

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace ipcam {
class IDelayedExecution;
class IHttpRequestExecutor;
}  // namespace ipcam

class LoopStatistics {
 public:
  static constexpr std::chrono::seconds kReportInterval{60};
  static constexpr std::chrono::seconds kRepeatInterval{3600};
  static constexpr std::chrono::milliseconds kSlowPass{32};

  explicit LoopStatistics(tessera::platform::SteadyTime start);

  void CountPass() { ++passes_; }
  bool ReportDue(tessera::platform::SteadyTime passStart) const;
  tessera::platform::SteadyTime NextReport() const { return lastReport_ + kReportInterval; }
  // Logs the queue lines and starts the next minute. The executor may be absent.
  void ReportQueues(tessera::platform::SteadyTime passStart, ipcam::IDelayedExecution& timers,
                    ipcam::IHttpRequestExecutor* executor);
  // Adds one pass's processing time, its waiting left out.
  void AddProcessing(tessera::platform::Nanoseconds processing);
  // Logs how the passes went since the last report and counts afresh.
  void ReportPasses();

 private:
  tessera::platform::SteadyTime lastReport_;
  tessera::platform::SteadyTime lastQueueLine_;
  std::array<uint32_t, 6> scheduleFigures_{};
  std::array<uint32_t, 7> networkFigures_{};
  uint32_t passes_ = 0;
  uint32_t slowPasses_ = 0;
  tessera::platform::Nanoseconds total_{0};
  tessera::platform::Nanoseconds longest_{0};
};
