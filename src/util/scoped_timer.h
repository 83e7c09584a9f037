#pragma once
// One timer of the timer queue, owned by one object. It holds at most one pending task, forgets the
// timer once its task starts, and cancels it when the owner cancels or destroys it; so no owner keeps
// an id that the queue may already have given to somebody else.

#include <cstdint>

#include "util/delayed_executor.h"

namespace ipcam {

inline constexpr tessera::platform::Nanoseconds kNoDelay{0};

class ScopedTimer {
 public:
  explicit ScopedTimer(IDelayedExecution& executor = GetDelayedExecutor()) : executor_(executor) {}
  ~ScopedTimer() { Cancel(); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

  // Both replace a pending task. False when the queue refused the timer: nothing is pending then.
  bool Schedule(tessera::platform::Nanoseconds delay, TimerTask task);
  bool Schedule(SteadyTime due, TimerTask task);
  void Cancel();
  // False again from the moment the task starts, so the task may schedule the next one.
  bool Pending() const { return id_ != kNoTimer; }

 private:
  TimerTask Owned(TimerTask task);
  bool Keep(uint32_t id);

  IDelayedExecution& executor_;
  uint32_t id_ = kNoTimer;
};

}  // namespace ipcam
