#include "util/delayed_executor.h"

#include <limits>

namespace ipcam {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;

int64_t TimeNs(SteadyTime time) { return time.time_since_epoch().count(); }

// A due time far in the future saturates instead of wrapping into the past.
int64_t AddNs(int64_t base, int64_t delta) {
  int64_t sum = 0;
  if (__builtin_add_overflow(base, delta, &sum)) {
    return delta > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace

void CDelayedExecutor::SetLimit(uint64_t /*hint*/, uint32_t limit) { stats_.limit = limit; }

uint32_t CDelayedExecutor::ScheduleAfterMs(uint32_t milliseconds, TimerTask task) {
  return Store(AddNs(TimeNs(Now()), int64_t{milliseconds} * kNsPerMs), std::move(task));
}

uint32_t CDelayedExecutor::ScheduleNow(TimerTask task) { return Store(TimeNs(Now()), std::move(task)); }

uint32_t CDelayedExecutor::ScheduleAfter(int64_t nanoseconds, TimerTask task) {
  return Store(AddNs(TimeNs(Now()), nanoseconds), std::move(task));
}

uint32_t CDelayedExecutor::ScheduleAt(SteadyTime time, TimerTask task) {
  return Store(TimeNs(time), std::move(task));
}

uint32_t CDelayedExecutor::Store(int64_t dueNs, TimerTask task) {
  if (timers_.size() >= stats_.limit) {
    if (refusalLog_) {
      refusalLog_("Timer queue full: " + std::to_string(timers_.size()) + " timers pending, limit " +
                  std::to_string(stats_.limit) + ", a timer was refused");
    }
    return kNoTimer;
  }
  uint32_t id = nextId_;
  if (!freeIds_.empty()) {
    id = freeIds_.front();
    freeIds_.pop_front();
  } else {
    ++nextId_;
  }
  timers_.emplace(Key{dueNs, nextSequence_++}, Timer{id, std::move(task), false});
  ++stats_.queued;
  if (timers_.size() > stats_.max) stats_.max = static_cast<uint32_t>(timers_.size());
  return id;
}

CDelayedExecutor::Timers::iterator CDelayedExecutor::RunTimer(Timers::iterator it) {
  // The timer stays pending with its id taken while its task runs, so the task's own schedules get other
  // ids and a Cancel of its own id finds nothing to do.
  it->second.running = true;
  const Key key = it->first;
  const auto finish = [&] {
    ++stats_.performed;
    freeIds_.push_back(it->second.id);
    // Extracted before the task is destroyed: its destructor may call back into the queue, even cancel the
    // timer that follows, so the follower is looked up only afterwards.
    { auto node = timers_.extract(it); }
    return timers_.upper_bound(key);
  };
  try {
    it->second.task();
  } catch (...) {
    finish();
    throw;
  }
  return finish();
}

void CDelayedExecutor::RunOneDue() {
  if (timers_.empty()) return;
  const auto first = timers_.begin();
  if (first->first.first <= TimeNs(Now())) RunTimer(first);
}

void CDelayedExecutor::RunDue() {
  const int64_t now = TimeNs(Now());
  auto it = timers_.begin();
  while (it != timers_.end() && it->first.first <= now) it = RunTimer(it);
}

void CDelayedExecutor::Cancel(uint32_t id) {
  if (id == kNoTimer) return;
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id != id) continue;
    if (it->second.running) return;
    freeIds_.push_back(id);
    ++stats_.canceled;
    auto node = timers_.extract(it);
    return;
  }
}

SteadyTime CDelayedExecutor::Now() { return tessera::platform::SteadyNow(); }

SScheduleStats CDelayedExecutor::GetStats() {
  SScheduleStats copy = stats_;
  copy.waiting = static_cast<uint32_t>(timers_.size());
  stats_.canceled = 0;
  stats_.queued = 0;
  stats_.performed = 0;
  return copy;
}

bool CDelayedExecutor::HasTimers() { return !timers_.empty(); }

void CDelayedExecutor::Post(PostedTask task) { posted_.push_back(std::move(task)); }

bool CDelayedExecutor::RunPosted() { return RunPosted(tessera::platform::Nanoseconds::max()); }

bool CDelayedExecutor::RunPosted(tessera::platform::Nanoseconds budget) {
  std::list<PostedTask> batch;
  batch.swap(posted_);
  bool changed = false;
  lastRunCut_ = false;
  const bool bounded = budget != tessera::platform::Nanoseconds::max();
  const SteadyTime began = bounded ? tessera::platform::SteadyNow() : SteadyTime{};
  for (bool first = true; !batch.empty(); first = false) {
    if (bounded && !first && tessera::platform::SteadyNow() - began >= budget) {
      // The rest of the batch runs first at the next pass, ahead of what this batch posted.
      posted_.splice(posted_.begin(), batch);
      lastRunCut_ = true;
      break;
    }
    PostedTask task = std::move(batch.front());
    batch.pop_front();
    try {
      if (task()) changed = true;
    } catch (...) {
      // The rest of the batch runs first at the next pass, ahead of what this batch posted.
      posted_.splice(posted_.begin(), batch);
      throw;
    }
  }
  return changed;
}

SteadyTime CDelayedExecutor::NextDue() {
  if (timers_.empty()) return SteadyTime::max();
  return SteadyTime(tessera::platform::Nanoseconds(timers_.begin()->first.first));
}

void CDelayedExecutor::SetRefusalLog(std::function<void(const std::string&)> log) { refusalLog_ = std::move(log); }

void CDelayedExecutor::Reset() {
  // Moved out before they are destroyed: a task's destructor may call back into the queue.
  Timers timers;
  timers.swap(timers_);
  std::list<PostedTask> posted;
  posted.swap(posted_);
  std::function<void(const std::string&)> log;
  log.swap(refusalLog_);
  nextId_ = 1;
  freeIds_.clear();
  nextSequence_ = 0;
  stats_ = SScheduleStats{};
}

CDelayedExecutor::~CDelayedExecutor() { Reset(); }

CDelayedExecutor& GetDelayedExecutor() {
  static CDelayedExecutor executor;
  return executor;
}

}  // namespace ipcam
