#pragma once
// The plug-in's only timer facility: timers on the steady clock, identified by reusable 32-bit ids, and
// tasks posted for the next pass of the processing loop. Nothing runs by itself: the loop calls the run
// operations, so every task runs on the loop's thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "platform/clock.h"

namespace ipcam {

using TimerTask = std::function<void()>;
using PostedTask = std::function<bool()>;
using SteadyTime = tessera::platform::SteadyTime;

// The id a refused schedule answers, and the value owners keep while they have no timer pending.
inline constexpr uint32_t kNoTimer = 0xffffffff;

// Counters of the timer queue; GetStats resets canceled, queued and performed.
struct SScheduleStats {
  uint32_t waiting = 0;
  uint32_t canceled = 0;
  uint32_t max = 0;
  uint32_t limit = 1024;
  uint32_t queued = 0;
  uint32_t performed = 0;
};

// The timer queue as its users see it.
class IDelayedExecution {
 public:
  virtual void SetLimit(uint64_t hint, uint32_t limit) = 0;
  virtual uint32_t ScheduleAfterMs(uint32_t milliseconds, TimerTask task) = 0;
  virtual uint32_t ScheduleNow(TimerTask task) = 0;
  virtual uint32_t ScheduleAfter(int64_t nanoseconds, TimerTask task) = 0;
  virtual uint32_t ScheduleAt(SteadyTime time, TimerTask task) = 0;
  virtual void RunOneDue() = 0;
  virtual void RunDue() = 0;
  virtual void Cancel(uint32_t id) = 0;
  virtual SteadyTime Now() = 0;
  virtual SScheduleStats GetStats() = 0;
  virtual bool HasTimers() = 0;
  virtual void Post(PostedTask task) = 0;
  virtual bool RunPosted() = 0;
  virtual ~IDelayedExecution() = default;

  // The due time of the earliest pending timer; meaningful only while HasTimers.
  virtual SteadyTime NextDue() = 0;
};

// The one implementation of the timer queue. Not thread-safe: it lives on the processing loop's thread.
// A task that throws loses its timer (the id is freed) and the exception reaches the caller of the run
// operation; posted tasks of the batch that had not run yet stay queued for the next RunPosted.
class CDelayedExecutor : public IDelayedExecution {
 public:
  CDelayedExecutor() = default;
  ~CDelayedExecutor() override;
  CDelayedExecutor(const CDelayedExecutor&) = delete;
  CDelayedExecutor& operator=(const CDelayedExecutor&) = delete;

  void SetLimit(uint64_t hint, uint32_t limit) override;
  uint32_t ScheduleAfterMs(uint32_t milliseconds, TimerTask task) override;
  uint32_t ScheduleNow(TimerTask task) override;
  uint32_t ScheduleAfter(int64_t nanoseconds, TimerTask task) override;
  uint32_t ScheduleAt(SteadyTime time, TimerTask task) override;
  void RunOneDue() override;
  void RunDue() override;
  void Cancel(uint32_t id) override;
  SteadyTime Now() override;
  SScheduleStats GetStats() override;
  bool HasTimers() override;
  void Post(PostedTask task) override;
  bool RunPosted() override;
  // As RunPosted, but once the tasks run have taken the budget the rest of the batch waits for the next
  // call, ahead of what the batch posted; at least one task runs.
  bool RunPosted(tessera::platform::Nanoseconds budget);
  // Whether the last RunPosted left tasks of its batch for the next call.
  bool LastRunCut() const { return lastRunCut_; }
  SteadyTime NextDue() override;
  // Tasks wait for the next RunPosted.
  bool HasPosted() const { return !posted_.empty(); }

  // Receives one line for every refused schedule (the owner also sees kNoTimer).
  void SetRefusalLog(std::function<void(const std::string&)> log);

  // Drops every timer, posted task and the refusal log unrun, and starts the ids, counters and limit
  // afresh. Not to be called from a task.
  void Reset();

 private:
  using Key = std::pair<int64_t, uint64_t>;  // due time in ns, sequence number
  struct Timer {
    uint32_t id;
    TimerTask task;
    bool running;
  };
  using Timers = std::map<Key, Timer>;

  uint32_t Store(int64_t dueNs, TimerTask task);
  // Runs the timer's task and removes the timer; answers the timer that follows it.
  Timers::iterator RunTimer(Timers::iterator it);

  Timers timers_;
  uint32_t nextId_ = 1;
  std::deque<uint32_t> freeIds_;
  uint64_t nextSequence_ = 0;
  SScheduleStats stats_;
  std::list<PostedTask> posted_;
  bool lastRunCut_ = false;
  std::function<void(const std::string&)> refusalLog_;
};

// The process-wide timer queue.
CDelayedExecutor& GetDelayedExecutor();

}  // namespace ipcam
