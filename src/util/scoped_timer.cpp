#include "util/scoped_timer.h"

#include <utility>

namespace ipcam {

bool ScopedTimer::Schedule(tessera::platform::Nanoseconds delay, TimerTask task) {
  Cancel();
  return Keep(executor_.ScheduleAfter(delay.count(), Owned(std::move(task))));
}

bool ScopedTimer::Schedule(SteadyTime due, TimerTask task) {
  Cancel();
  return Keep(executor_.ScheduleAt(due, Owned(std::move(task))));
}

void ScopedTimer::Cancel() {
  if (Pending()) executor_.Cancel(std::exchange(id_, kNoTimer));
}

TimerTask ScopedTimer::Owned(TimerTask task) {
  // The task may destroy this timer: nothing of it is touched once the task has begun.
  return [this, task = std::move(task)] {
    id_ = kNoTimer;
    task();
  };
}

bool ScopedTimer::Keep(uint32_t id) {
  id_ = id;
  return Pending();
}

}  // namespace ipcam
