#include <algorithm>
#include <cerrno>
#include <exception>

#include "host/host_log.h"
#include "net/http_request_executor.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "plugin/ip_device.h"
#include "plugin/ip_manager.h"
#include "plugin/ip_plugin_instance.h"
#include "plugin/loop_statistics.h"
#include "util/delayed_executor.h"

using tessera::platform::Nanoseconds;
using tessera::platform::SteadyNow;
using tessera::platform::SteadyTime;

namespace {

// With sockets ready in every pass, timers still all run at least this often.
constexpr auto kFullTimerRunInterval = std::chrono::seconds(1);
// The posted tasks (network answers among them) one pass runs before the rest wait for the next pass, so
// that a burst of them does not hold up the streams' reads.
constexpr Nanoseconds kPostedBudget = std::chrono::milliseconds(2);
// A pass cut short by those budgets leaves work for the next ones: the capabilities document of what they
// changed goes when that work is done, as it went at the end of the one long pass, or after this at the latest.
constexpr Nanoseconds kDocumentHoldLimit = std::chrono::milliseconds(32);
// While a device still finds its work by being asked, it is asked at least this often.
constexpr Nanoseconds kPollInterval = std::chrono::milliseconds(1);

// What a pass that threw leaves in the log; the loop goes on with the next pass.
void LogLoopError(const std::exception& error) {
  tessera::host::Log(tessera::host::kLogError, "Error '%s' in the I/O service loop. Attempting to continue processing.",
                     error.what());
}

std::optional<SteadyTime> Earlier(std::optional<SteadyTime> a, SteadyTime b) { return a && *a <= b ? a : b; }

}  // namespace

Nanoseconds ipManager::IoPass() {
  auto& loop = tessera::platform::GetEventLoop();
  auto& timers = ipcam::GetDelayedExecutor();

  // This pass's devices: those marked since the last one (a descriptor or timer of theirs fired, or they
  // asked), those whose answer of the last pass still needs the sets, and those asked every pass. Those
  // whose pass came in the last wait only prepare again.
  passDevices = (loop.TakeMarked() | setDevices | polledDevices) & presentDevices;
  const DeviceBits preparing = (passDevices | fillNext) & presentDevices;
  fillNext.reset();
  if (presentDevices.any()) hasHadDevice = true;

  readSet.Clear();
  writeSet.Clear();
  errorSet.Clear();
  ForEachDevice(preparing, [&](uint32_t number, ipDevice& device) {
    const bool filled = device.FillFdSets(readSet, writeSet, errorSet) >= 0;
    setDevices.set(number, filled);
  });
  const int bridgeError = bridge.Sync(readSet, writeSet, errorSet);

  bool changed = requestExecutor != nullptr && requestExecutor->Perform();
  // Bounded only while streams are read: a fleet that only connects takes no more passes (and capabilities
  // documents) than before.
  changed = timers.RunPosted(loop.OrdinaryBusy(SteadyNow()) ? kPostedBudget : Nanoseconds::max()) || changed;

  // The wait ends when the loop's next timer is due, a descriptor is ready or the host posts or closes;
  // besides that at the timer queue's next due time, the next statistics line and, while a device is
  // asked every pass, after a millisecond. Work already waiting makes the pass poll.
  const SteadyTime now = SteadyNow();
  std::optional<SteadyTime> latest = waitBound;
  if (timers.HasTimers()) latest = Earlier(latest, timers.NextDue());
  if (polledDevices.any()) latest = Earlier(latest, now + kPollInterval);
  // A held document is due at its limit even when the work that held it is done and nothing wakes the loop.
  if (documentHeldSince) latest = Earlier(latest, *documentHeldSince + kDocumentHoldLimit);
  if (bridgeError != 0 || timers.HasPosted() || loop.AnyMarked() || stopRequested.load()) latest = now;
  const Nanoseconds wait = loop.RunOnce(latest);
  const int waitError = bridgeError != 0 ? bridgeError : loop.LastWaitError();

  // A device whose descriptor or timer fired in the wait has its pass now, and prepares again in the next.
  const tessera::platform::EventLoop::Owners fired = loop.TakeMarked() & presentDevices;
  passDevices |= fired;
  fillNext = fired;

  if (waitError != 0) {
    // The posted tasks have run: what they changed is told even though the wait failed.
    SendCapabilitiesAfterPass(changed, timers.LastRunCut());
    if (waitError != EINTR) {
      tessera::host::Log(tessera::host::kLogError, "select error %d", waitError);
      timers.RunOneDue();
    }
  } else {
    ForEachDevice(passDevices, [&](uint32_t, ipDevice& device) {
      changed = device.ProcessFdSets(bridge.ReadyRead(), bridge.ReadyWrite(), bridge.ReadyError()) || changed;
    });
    SendCapabilitiesAfterPass(changed, timers.LastRunCut() || loop.LastDeferredCount() > 0);
    const SteadyTime woke = SteadyNow();
    if (loop.LastReadyCount() > 0 && woke - lastFullTimerRun < kFullTimerRunInterval) {
      timers.RunOneDue();
    } else {
      lastFullTimerRun = woke;
      timers.RunDue();
    }
  }
  TickDevices();
  return wait;
}

template <typename F>
void ipManager::ForEachDevice(const DeviceBits& numbers, F&& f) {
  if (numbers.none()) return;
  for (uint32_t number = 1; number <= kMaxDevices; ++number) {
    if (!numbers.test(number)) continue;
    if (ipDevice* device = devices[number - 1].get()) f(number, *device);
  }
}

void ipManager::SendCapabilitiesAfterPass(bool changed, bool backlog) {
  if (!changed && !documentHeldSince) return;
  if (backlog && !stopRequested.load()) {
    const SteadyTime now = SteadyNow();
    if (!documentHeldSince) documentHeldSince = now;
    if (now - *documentHeldSince < kDocumentHoldLimit) return;
  }
  SendCapabilities();
}

void ipManager::TickDevices() {
  if (passDevices.none()) return;
  const int64_t wallMs = tessera::platform::WallMs();
  const auto seconds = static_cast<uint64_t>(wallMs / 1000);
  const auto milliseconds = static_cast<uint16_t>(wallMs % 1000);
  ForEachDevice(passDevices, [&](uint32_t, ipDevice& device) { device.OnTick(seconds, milliseconds); });
}

void ipManager::Run() {
  LoopStatistics statistics(SteadyNow());
  while (!stopRequested.load()) {
    try {
      const auto passStart = SteadyNow();
      statistics.CountPass();
      ProcessMessages();
      waitBound = statistics.NextReport();
      const Nanoseconds wait = IoPass();
      const bool reportDue = statistics.ReportDue(passStart);
      if (reportDue) statistics.ReportQueues(passStart, ipcam::GetDelayedExecutor(), requestExecutor.get());
      if (hasHadDevice) {
        statistics.AddProcessing(SteadyNow() - passStart - wait);
        if (reportDue) statistics.ReportPasses();
      }
    } catch (const std::exception& error) {
      LogLoopError(error);
    }
  }
  // Close came between passes while a pass's change waited for its document: it goes now, as it would have
  // gone at the end of that pass.
  if (documentHeldSince) {
    try {
      SendCapabilities();
    } catch (const std::exception& error) {
      LogLoopError(error);
    }
  }
  waitBound.reset();
}
