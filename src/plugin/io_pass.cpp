#include <algorithm>
#include <cerrno>
#include <exception>

#include "host/host_log.h"
#include "net/http_request_executor.h"
#include "platform/clock.h"
#include "plugin/ip_device.h"
#include "plugin/ip_manager.h"
#include "plugin/ip_plugin_instance.h"
#include "plugin/loop_statistics.h"
#include "util/delayed_executor.h"

using tessera::platform::Nanoseconds;
using tessera::platform::SteadyNow;

namespace {

// With sockets ready in every pass, timers still all run at least this often.
constexpr auto kFullTimerRunInterval = std::chrono::seconds(1);
// No socket to wait on: the longest nap while devices exist, and the idle wait without any.
constexpr Nanoseconds kNapWithDevices = std::chrono::milliseconds(1);
constexpr auto kIdleWait = std::chrono::milliseconds(1000);

}  // namespace

Nanoseconds ipManager::IoPass() {
  readSet.Clear();
  writeSet.Clear();
  errorSet.Clear();

  int maxfd = std::max(instance.FillFdSets(readSet, writeSet, errorSet), -1);
  bool anyDevice = false;
  for (auto& device : devices) {
    if (!device) continue;
    hasHadDevice = true;
    anyDevice = true;
    maxfd = std::max(maxfd, device->FillFdSets(readSet, writeSet, errorSet));
  }

  auto& timers = ipcam::GetDelayedExecutor();
  bool changed = requestExecutor != nullptr && requestExecutor->Perform();
  changed = timers.RunPosted() || changed;
  if (requestExecutor != nullptr) maxfd = std::max(maxfd, requestExecutor->FdSet(readSet, writeSet, errorSet));

  Nanoseconds wait{0};
  if (maxfd < 0) {
    if (changed) SendCapabilities();
    wait = WaitWithoutSockets(anyDevice);
  } else {
    const auto t0 = SteadyNow();
    const int ready = instance.Select(maxfd + 1, readSet, writeSet, errorSet);
    const int selectErrno = errno;
    const auto t1 = SteadyNow();
    wait = t1 - t0;
    if (ready < 0) {
      // The posted tasks have run: what they changed is told even though the wait failed.
      if (changed) SendCapabilities();
      if (selectErrno != EINTR) {
        tessera::host::Log(tessera::host::kLogError, "select error %d", selectErrno);
        timers.RunOneDue();
      }
    } else {
      changed = instance.ProcessFdSets(readSet, writeSet, errorSet) || changed;
      if (requestExecutor != nullptr) requestExecutor->ProcessFdSets(readSet, writeSet, errorSet);
      for (auto& device : devices) {
        if (device) changed = device->ProcessFdSets(readSet, writeSet, errorSet) || changed;
      }
      if (changed) SendCapabilities();
      if (ready > 0 && t1 - lastFullTimerRun < kFullTimerRunInterval) {
        timers.RunOneDue();
      } else {
        lastFullTimerRun = t1;
        timers.RunDue();
      }
    }
  }
  TickDevices();
  return wait;
}

Nanoseconds ipManager::WaitWithoutSockets(bool anyDevice) {
  auto& timers = ipcam::GetDelayedExecutor();
  const auto start = SteadyNow();
  if (timers.HasTimers()) {
    // Sleep until the next timer falls due, never longer than a socket wait would take. Compared before
    // subtracting: a timer due at the clock's earliest time would overflow the difference.
    const auto now = timers.Now();
    const auto due = timers.NextDue();
    if (due > now) tessera::platform::Sleep(std::min<Nanoseconds>(due - now, kNapWithDevices));
    const auto waited = SteadyNow() - start;
    timers.RunDue();
    return waited;
  }
  if (anyDevice) {
    tessera::platform::Sleep(kNapWithDevices);
  } else {
    // Nothing to serve but the host: a queued block or Stop ends the wait at once.
    queue.WaitForMessage(kIdleWait);
  }
  return SteadyNow() - start;
}

void ipManager::TickDevices() {
  const int64_t wallMs = tessera::platform::WallMs();
  const auto seconds = static_cast<uint64_t>(wallMs / 1000);
  const auto milliseconds = static_cast<uint16_t>(wallMs % 1000);
  for (auto& device : devices) {
    if (device) device->OnTick(seconds, milliseconds);
  }
}

void ipManager::Run() {
  LoopStatistics statistics(SteadyNow());
  while (!stopRequested.load()) {
    try {
      const auto passStart = SteadyNow();
      statistics.CountPass();
      ProcessMessages();
      const Nanoseconds wait = IoPass();
      const bool reportDue = statistics.ReportDue(passStart);
      if (reportDue) statistics.ReportQueues(passStart, ipcam::GetDelayedExecutor(), requestExecutor.get());
      if (hasHadDevice) {
        statistics.AddProcessing(SteadyNow() - passStart - wait);
        if (reportDue) statistics.ReportPasses();
      }
    } catch (const std::exception& error) {
      tessera::host::Log(tessera::host::kLogError,
                         "Error '%s' in the I/O service loop. Attempting to continue processing.", error.what());
    }
  }
}
