#include "platform/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessera::platform {
namespace {

// What select counts as ready: a hang-up or an error makes a wanted read ready, an error a wanted write
// (a failed non-blocking connect shows up there), and urgent data or an error the exception condition.
constexpr uint32_t kReadReady = EPOLLIN | EPOLLHUP | EPOLLERR;
constexpr uint32_t kWriteReady = EPOLLOUT | EPOLLERR;
constexpr uint32_t kExceptionReady = EPOLLPRI | EPOLLERR;

// The epoll data of the wake descriptor; a watch's data is its slot and generation, never all ones.
constexpr uint64_t kWakeToken = ~uint64_t{0};
// A wait without any bound, when nothing but a wake can end it, still returns now and then.
constexpr Nanoseconds kLongestClockWait = std::chrono::hours(1);
constexpr std::size_t kMinEvents = 16;

uint32_t EpollEvents(uint32_t conditions) {
  return ((conditions & kIoReadable) ? uint32_t{EPOLLIN} : 0) | ((conditions & kIoWritable) ? uint32_t{EPOLLOUT} : 0) |
         ((conditions & kIoException) ? uint32_t{EPOLLPRI} : 0);
}

uint32_t ReadyConditions(uint32_t happened, uint32_t wanted) {
  uint32_t ready = 0;
  if ((wanted & kIoReadable) && (happened & kReadReady)) ready |= kIoReadable;
  if ((wanted & kIoWritable) && (happened & kWriteReady)) ready |= kIoWritable;
  if ((wanted & kIoException) && (happened & kExceptionReady)) ready |= kIoException;
  return ready;
}

uint64_t Token(uint32_t slot, uint32_t generation) { return (uint64_t{generation} << 32) | slot; }

}  // namespace

struct EventLoop::State {
  struct WatchSlot {
    IoWatch* watch = nullptr;
    IoWatch::Handler handler;
    int fd = -1;
    uint32_t registered = 0;  // epoll events the kernel holds for the descriptor; 0 when not registered
    uint32_t generation = 0;  // moves on every reset, so that a stale event finds another generation
    // Where the descriptor of a deferrable watch stands in the report of the pass numbered placedPass.
    uint64_t placedPass = 0;
    uint32_t place = 0;
  };
  // What serving the waiting first needs, made when a pass first leaves a deferrable descriptor waiting
  // (a loop that never defers carries only the pointer).
  struct Waiting {
    uint64_t pass = 0;           // the passes whose ready descriptors were looked at since then
    std::vector<uint64_t> left;  // the tokens the last of them left waiting, in the order it left them
    std::vector<epoll_event> turns;
    std::vector<uint32_t> places;  // the positions in the report that deferrable descriptors hold
  };
  struct TimerSlot {
    LoopTimer* timer = nullptr;
    LoopTimer::Task task;
    SteadyTime due{};
    uint64_t sequence = 0;
    std::size_t heapIndex = 0;
  };
  struct PostedTask {
    std::function<void()> task;
    uint32_t owner;
  };

  int epoll = -1;
  int wakeFd = -1;
  int createError = 0;
  int lastWaitError = 0;
  std::size_t lastReady = 0;
  std::size_t lastDeferred = 0;
  std::unique_ptr<Waiting> waiting;
  std::optional<SteadyTime> lastOrdinaryRun;  // when an ordinary watch's handler last ran

  std::vector<WatchSlot> watches;
  std::vector<uint32_t> freeWatches;
  std::size_t activeWatches = 0;
  std::vector<uint32_t> slotOfFd;  // descriptor -> slot + 1 of the watch that holds it; 0 for none
  std::vector<epoll_event> events;

  std::vector<TimerSlot> timers;
  std::vector<uint32_t> freeTimers;
  std::vector<uint32_t> heap;  // timer slots ordered by (due, sequence)
  uint64_t nextSequence = 0;

  std::vector<PostedTask> posted;
  std::vector<PostedTask> running;  // the batch of this pass; what a throwing task left goes first next time
  std::size_t runningNext = 0;

  std::mutex wakeMutex;
  std::condition_variable wakeCondition;
  bool woken = false;
  std::atomic<bool> wakeWritten{false};

  bool Earlier(uint32_t a, uint32_t b) const {
    const TimerSlot& x = timers[a];
    const TimerSlot& y = timers[b];
    return x.due != y.due ? x.due < y.due : x.sequence < y.sequence;
  }

  void Place(std::size_t index, uint32_t slot) {
    heap[index] = slot;
    timers[slot].heapIndex = index;
  }

  void SiftUp(std::size_t index) {
    const uint32_t slot = heap[index];
    while (index > 0) {
      const std::size_t parent = (index - 1) / 2;
      if (!Earlier(slot, heap[parent])) break;
      Place(index, heap[parent]);
      index = parent;
    }
    Place(index, slot);
  }

  void SiftDown(std::size_t index) {
    const uint32_t slot = heap[index];
    const std::size_t size = heap.size();
    for (;;) {
      std::size_t child = 2 * index + 1;
      if (child >= size) break;
      if (child + 1 < size && Earlier(heap[child + 1], heap[child])) ++child;
      if (!Earlier(heap[child], slot)) break;
      Place(index, heap[child]);
      index = child;
    }
    Place(index, slot);
  }

  void HeapRemove(std::size_t index) {
    const uint32_t last = heap.back();
    heap.pop_back();
    if (index == heap.size()) return;
    Place(index, last);
    if (index > 0 && Earlier(last, heap[(index - 1) / 2]))
      SiftUp(index);
    else
      SiftDown(index);
  }

  // Brings the kernel's registration of the slot's descriptor to these events; answers 0 or an errno.
  int Register(WatchSlot& slot, uint32_t events) {
    if (slot.registered == events) return 0;
    if (events == 0) {
      // epoll reports hang-ups and errors even for no events, so a descriptor that wants nothing leaves
      // the set. It may already be closed, which removed it.
      epoll_ctl(epoll, EPOLL_CTL_DEL, slot.fd, nullptr);
      slot.registered = 0;
      return 0;
    }
    if (epoll < 0) return createError;
    const uint32_t index = static_cast<uint32_t>(&slot - watches.data());
    epoll_event event{};
    event.events = events;
    event.data.u64 = Token(index, slot.generation);
    int result = epoll_ctl(epoll, slot.registered == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, slot.fd, &event);
    // A registration left by a watch whose descriptor number was reused, or one a close removed.
    if (result != 0 && slot.registered == 0 && errno == EEXIST)
      result = epoll_ctl(epoll, EPOLL_CTL_MOD, slot.fd, &event);
    if (result != 0 && slot.registered != 0 && errno == ENOENT)
      result = epoll_ctl(epoll, EPOLL_CTL_ADD, slot.fd, &event);
    if (result != 0) {
      const int failure = errno;
      if (slot.registered != 0) epoll_ctl(epoll, EPOLL_CTL_DEL, slot.fd, nullptr);
      slot.registered = 0;
      return failure;
    }
    slot.registered = events;
    return 0;
  }

  // Frees the slot of an active watch; its handler is handed back so that it is destroyed last.
  IoWatch::Handler Release(IoWatch& watch, bool unregister) {
    const uint32_t index = watch.slot_;
    WatchSlot& slot = watches[index];
    if (unregister && slot.registered != 0) epoll_ctl(epoll, EPOLL_CTL_DEL, slot.fd, nullptr);
    if (static_cast<std::size_t>(slot.fd) < slotOfFd.size() && slotOfFd[slot.fd] == index + 1) slotOfFd[slot.fd] = 0;
    IoWatch::Handler handler = std::move(slot.handler);
    slot.handler = nullptr;
    slot.watch = nullptr;
    slot.fd = -1;
    slot.registered = 0;
    slot.placedPass = 0;
    ++slot.generation;
    freeWatches.push_back(index);
    --activeWatches;
    watch.slot_ = IoWatch::kNoSlot;
    watch.fd_ = -1;
    watch.conditions_ = 0;
    return handler;
  }

  LoopTimer::Task ReleaseTimer(LoopTimer& timer) {
    const uint32_t index = timer.slot_;
    TimerSlot& slot = timers[index];
    HeapRemove(slot.heapIndex);
    LoopTimer::Task task = std::move(slot.task);
    slot.task = nullptr;
    slot.timer = nullptr;
    freeTimers.push_back(index);
    timer.slot_ = LoopTimer::kNoSlot;
    return task;
  }

  // The slot an event of this pass names, or null when its watch is gone or another holds the slot now.
  WatchSlot* LiveSlot(uint64_t token) {
    const auto index = static_cast<uint32_t>(token & 0xffffffff);
    const auto generation = static_cast<uint32_t>(token >> 32);
    if (token == kWakeToken || index >= watches.size()) return nullptr;
    WatchSlot& slot = watches[index];
    return slot.generation == generation && slot.watch ? &slot : nullptr;
  }

  // The kernel reports ready descriptors in the same order pass after pass, so a deferrable descriptor
  // that stays ready and whose handler takes the whole budget would keep those reported after it waiting
  // for as long as that lasts. The deferrable descriptors that the last pass left waiting therefore go
  // first, in the order it left them, then the others in the kernel's order. A pass leaves the tail of
  // that order, so the longest waiting always come first. Only the places of deferrable descriptors in
  // the report are shuffled: ordinary ones keep theirs.
  void GiveWaitingTheirTurn(int count) {
    Waiting& w = *waiting;
    w.turns.clear();
    w.places.clear();
    for (int i = 0; i < count; ++i) {
      WatchSlot* slot = LiveSlot(events[i].data.u64);
      if (!slot || !slot->watch->deferrable_) continue;
      slot->placedPass = w.pass;
      slot->place = static_cast<uint32_t>(i);
      w.places.push_back(slot->place);
    }
    if (w.places.size() < 2) return;
    for (const uint64_t token : w.left) {
      WatchSlot* slot = LiveSlot(token);
      if (!slot || slot->placedPass != w.pass) continue;  // gone, or no longer ready
      w.turns.push_back(events[slot->place]);
      slot->placedPass = 0;
    }
    for (const uint32_t place : w.places) {
      if (LiveSlot(events[place].data.u64)->placedPass == w.pass) w.turns.push_back(events[place]);
    }
    for (std::size_t k = 0; k < w.turns.size(); ++k) events[w.places[k]] = w.turns[k];
  }

  // Notes that the pass leaves the descriptor of the event's token ready for the next one.
  void LeaveWaiting(uint64_t token) {
    if (!waiting) waiting = std::make_unique<Waiting>();
    waiting->left.push_back(token);
    ++lastDeferred;
  }

  // Read first, then cleared: cleared first, a wake in between would write again and the read would take
  // that write too, leaving the flag set over an empty descriptor, so that no later wake writes at all.
  // A wake in between as it is finds the flag still set and writes nothing; it is one of the passes it
  // meets, which takes what it was for.
  void DrainWake() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(wakeFd, &count, sizeof count);
    wakeWritten.store(false);
  }
};

EventLoop::EventLoop() : state_(new State) {
  State& s = *state_;
  s.epoll = epoll_create1(EPOLL_CLOEXEC);
  if (s.epoll < 0) {
    s.createError = errno;
    return;
  }
  s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wakeFd < 0) {
    s.createError = errno;
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  if (epoll_ctl(s.epoll, EPOLL_CTL_ADD, s.wakeFd, &event) != 0) s.createError = errno;
}

EventLoop::~EventLoop() {
  // Watches and timers that outlive the loop become inactive and never reach it again.
  for (auto& slot : state_->watches) {
    if (slot.watch) {
      slot.watch->slot_ = IoWatch::kNoSlot;
      slot.watch->loop_ = nullptr;
    }
  }
  for (auto& slot : state_->timers) {
    if (slot.timer) {
      slot.timer->slot_ = LoopTimer::kNoSlot;
      slot.timer->loop_ = nullptr;
    }
  }
  if (state_->wakeFd >= 0) close(state_->wakeFd);
  if (state_->epoll >= 0) close(state_->epoll);
  delete state_;
}

// Waits in the kernel for at most the timeout (Nanoseconds::max(): without a bound); answers the number of
// events, 0 after a failure, which lastWaitError keeps.
int EventLoop::Poll(State& s, Nanoseconds timeout) {
  const std::size_t room = std::max(s.activeWatches + 1, kMinEvents);
  if (s.events.size() < room) s.events.resize(room);
  timespec wait{};
  timespec* bound = nullptr;
  if (timeout != Nanoseconds::max()) {
    wait.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
    wait.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    bound = &wait;
  }
  const int count = epoll_pwait2(s.epoll, s.events.data(), static_cast<int>(s.events.size()), bound, nullptr);
  if (count >= 0) return count;
  s.lastWaitError = errno;
  return 0;
}

Nanoseconds EventLoop::RunOnce(std::optional<SteadyTime> latest) {
  State& s = *state_;
  if (s.runningNext < s.running.size()) {
    // A task of the last batch threw: the ones after it run first, before what was posted since.
    s.running.erase(s.running.begin(), s.running.begin() + static_cast<std::ptrdiff_t>(s.runningNext));
    for (auto& task : s.posted) s.running.push_back(std::move(task));
    s.posted.clear();
  } else {
    s.running.clear();
    std::swap(s.running, s.posted);
  }
  s.runningNext = 0;

  std::optional<SteadyTime> deadline = latest;
  if (!s.heap.empty()) {
    const SteadyTime due = s.timers[s.heap.front()].due;
    if (!deadline || due < *deadline) deadline = due;
  }
  const SteadyTime start = SteadyNow();
  Nanoseconds timeout = Nanoseconds::max();
  if (!s.running.empty()) {
    timeout = Nanoseconds::zero();
  } else if (deadline) {
    // Compared before subtracting: a time near the clock's ends would overflow the difference.
    timeout = *deadline > start ? *deadline - start : Nanoseconds::zero();
  }

  s.lastWaitError = 0;
  s.lastReady = 0;
  int count = 0;
  if (s.createError != 0) {
    s.lastWaitError = s.createError;
  } else {
    // Without a descriptor only a wake can end the wait early, and on a clock that a test moves the
    // descriptors are polled: either way the rest of the wait goes through the clock.
    const bool clockWait = s.activeWatches == 0 || ClockIsManual();
    if (s.activeWatches > 0) count = Poll(s, clockWait ? Nanoseconds::zero() : timeout);
    if (clockWait && count == 0 && s.lastWaitError == 0 && timeout > Nanoseconds::zero()) {
      {
        std::unique_lock lock(s.wakeMutex);
        WaitFor(s.wakeCondition, lock, std::min(timeout, kLongestClockWait), [&] { return s.woken; });
      }
      if (s.activeWatches > 0) count = Poll(s, Nanoseconds::zero());
    }
    std::lock_guard lock(s.wakeMutex);
    s.woken = false;
  }
  const Nanoseconds waited = SteadyNow() - start;

  s.lastDeferred = 0;
  if (s.waiting && s.lastWaitError == 0) {
    ++s.waiting->pass;
    if (!s.waiting->left.empty()) s.GiveWaitingTheirTurn(count);
    s.waiting->left.clear();
  }
  Nanoseconds deferrableSpent{0};
  const SteadyTime woke = start + waited;
  bool bounded = OrdinaryBusy(woke);
  for (int i = 0; i < count; ++i) {
    const uint64_t token = s.events[i].data.u64;
    if (token == kWakeToken) {
      s.DrainWake();
      continue;
    }
    const auto index = static_cast<uint32_t>(token & 0xffffffff);
    const auto generation = static_cast<uint32_t>(token >> 32);
    // A watch destroyed or reset by an earlier handler of this pass, or a descriptor number reused since.
    if (index >= s.watches.size() || s.watches[index].generation != generation || !s.watches[index].watch) continue;
    IoWatch& watch = *s.watches[index].watch;
    const uint32_t ready = ReadyConditions(s.events[i].events, watch.conditions_);
    if (ready == 0) continue;
    const bool deferrable = watch.deferrable_;
    if (deferrable && bounded && deferrableSpent >= kDeferrableBudget) {
      // Still ready at the next wait, which therefore does not sleep.
      s.LeaveWaiting(token);
      continue;
    }
    if (watch.owner_ != 0 && watch.owner_ < kMaxOwners) marked_.set(watch.owner_);
    ++s.lastReady;
    // The handler runs from here, so that it may destroy or re-aim its own watch; it goes back unless the
    // watch was reset or given another handler meanwhile.
    IoWatch::Handler handler = std::move(s.watches[index].handler);
    s.watches[index].handler = nullptr;
    struct Restore {
      State& s;
      uint32_t index;
      uint32_t generation;
      IoWatch::Handler& handler;
      ~Restore() {
        State::WatchSlot& slot = s.watches[index];
        if (slot.generation == generation && slot.watch && !slot.handler) slot.handler = std::move(handler);
      }
    } restore{s, index, generation, handler};
    if (!handler) continue;
    if (!deferrable) {
      s.lastOrdinaryRun = woke;
      bounded = true;
      handler(ready);
      continue;
    }
    if (!bounded) {
      handler(ready);
      continue;
    }
    const SteadyTime began = SteadyNow();
    handler(ready);
    deferrableSpent += SteadyNow() - began;
  }

  if (!s.heap.empty()) {
    const SteadyTime now = SteadyNow();
    // Only timers set before this step: one that sets itself again for now runs in the next pass.
    const uint64_t lastSequence = s.nextSequence;
    while (!s.heap.empty()) {
      const State::TimerSlot& top = s.timers[s.heap.front()];
      if (top.due > now || top.sequence >= lastSequence) break;
      LoopTimer& timer = *top.timer;
      if (timer.owner_ != 0 && timer.owner_ < kMaxOwners) marked_.set(timer.owner_);
      LoopTimer::Task task = s.ReleaseTimer(timer);
      if (task) task();
    }
  }

  while (s.runningNext < s.running.size()) {
    State::PostedTask& posted = s.running[s.runningNext++];
    if (posted.owner != 0 && posted.owner < kMaxOwners) marked_.set(posted.owner);
    std::function<void()> task = std::move(posted.task);
    if (task) task();
  }
  return waited;
}

int EventLoop::LastWaitError() const { return state_->lastWaitError; }

std::size_t EventLoop::LastReadyCount() const { return state_->lastReady; }

std::size_t EventLoop::LastDeferredCount() const { return state_->lastDeferred; }

bool EventLoop::OrdinaryBusy(SteadyTime now) const {
  const auto& last = state_->lastOrdinaryRun;
  return last && *last <= now && now - *last < kBusyWindow;
}

void EventLoop::Post(std::function<void()> task, uint32_t owner) { state_->posted.push_back({std::move(task), owner}); }

void EventLoop::Mark(uint32_t owner) {
  if (owner != 0 && owner < kMaxOwners) marked_.set(owner);
}

EventLoop::Owners EventLoop::TakeMarked() { return std::exchange(marked_, Owners{}); }

void EventLoop::Wake() {
  State& s = *state_;
  {
    std::lock_guard lock(s.wakeMutex);
    s.woken = true;
  }
  s.wakeCondition.notify_one();
  if (s.wakeFd >= 0 && !s.wakeWritten.exchange(true)) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(s.wakeFd, &one, sizeof one);
  }
}

void EventLoop::ForgetPasses() {
  State& s = *state_;
  {
    std::lock_guard lock(s.wakeMutex);
    s.woken = false;
  }
  if (s.wakeFd >= 0) s.DrainWake();
  marked_.reset();
  s.lastOrdinaryRun.reset();
  if (s.waiting) s.waiting->left.clear();
}

void EventLoop::Forget(int fd) {
  State& s = *state_;
  if (fd < 0 || static_cast<std::size_t>(fd) >= s.slotOfFd.size() || s.slotOfFd[fd] == 0) return;
  IoWatch::Handler dropped = s.Release(*s.watches[s.slotOfFd[fd] - 1].watch, true);
}

std::optional<SteadyTime> EventLoop::NextDue() const {
  if (state_->heap.empty()) return std::nullopt;
  return state_->timers[state_->heap.front()].due;
}

std::size_t EventLoop::WatchCount() const { return state_->activeWatches; }

std::size_t EventLoop::TimerCount() const { return state_->heap.size(); }

EventLoop& GetEventLoop() {
  // Never destroyed: watches and timers in objects that end at process exit may still reach it.
  static EventLoop* loop = new EventLoop;
  return *loop;
}

// ---- IoWatch ----

EventLoop& IoWatch::Loop() {
  if (!loop_) loop_ = &GetEventLoop();
  return *loop_;
}

IoWatch::~IoWatch() { Reset(); }

int IoWatch::Watch(int fd, uint32_t conditions, Handler handler) {
  if (fd < 0) {
    Reset();
    return EBADF;
  }
  EventLoop::State& s = *Loop().state_;
  if (Active() && fd_ != fd) Reset();
  if (!Active()) {
    const auto fdIndex = static_cast<std::size_t>(fd);
    if (fdIndex >= s.slotOfFd.size()) s.slotOfFd.resize(fdIndex + 1, 0);
    if (const uint32_t other = s.slotOfFd[fdIndex]; other != 0) {
      // Only one watch holds a descriptor. An older one still holding this number outlived its own
      // descriptor; it is let go, and its registration, if the kernel still has it, is taken over.
      IoWatch::Handler dropped = s.Release(*s.watches[other - 1].watch, false);
    }
    uint32_t index;
    if (!s.freeWatches.empty()) {
      index = s.freeWatches.back();
      s.freeWatches.pop_back();
    } else {
      index = static_cast<uint32_t>(s.watches.size());
      s.watches.emplace_back();
    }
    EventLoop::State::WatchSlot& slot = s.watches[index];
    slot.watch = this;
    slot.fd = fd;
    slot.registered = 0;
    s.slotOfFd[fdIndex] = index + 1;
    ++s.activeWatches;
    slot_ = index;
    fd_ = fd;
    conditions_ = 0;
  }
  Handler previous = std::move(s.watches[slot_].handler);
  s.watches[slot_].handler = std::move(handler);
  return SetConditions(conditions);
}

int IoWatch::SetConditions(uint32_t conditions) {
  if (!Active()) return EBADF;
  EventLoop::State& s = *loop_->state_;
  const int result = s.Register(s.watches[slot_], EpollEvents(conditions));
  if (result != 0) {
    Handler dropped = s.Release(*this, false);
    return result;
  }
  conditions_ = conditions;
  return 0;
}

void IoWatch::Reset() {
  if (!Active()) return;
  Handler dropped = loop_->state_->Release(*this, true);
}

// ---- LoopTimer ----

EventLoop& LoopTimer::Loop() {
  if (!loop_) loop_ = &GetEventLoop();
  return *loop_;
}

LoopTimer::~LoopTimer() { Cancel(); }

void LoopTimer::At(SteadyTime due, Task task) {
  EventLoop::State& s = *Loop().state_;
  Task previous;
  if (Pending()) {
    EventLoop::State::TimerSlot& slot = s.timers[slot_];
    previous = std::move(slot.task);
    slot.task = std::move(task);
    slot.due = due;
    slot.sequence = s.nextSequence++;
    s.HeapRemove(slot.heapIndex);
  } else {
    uint32_t index;
    if (!s.freeTimers.empty()) {
      index = s.freeTimers.back();
      s.freeTimers.pop_back();
    } else {
      index = static_cast<uint32_t>(s.timers.size());
      s.timers.emplace_back();
    }
    EventLoop::State::TimerSlot& slot = s.timers[index];
    slot.timer = this;
    slot.task = std::move(task);
    slot.due = due;
    slot.sequence = s.nextSequence++;
    slot_ = index;
  }
  due_ = due;
  s.heap.push_back(slot_);
  s.SiftUp(s.heap.size() - 1);
}

void LoopTimer::After(Nanoseconds delay, Task task) { At(SteadyNow() + delay, std::move(task)); }

void LoopTimer::Cancel() {
  if (!Pending()) return;
  Task dropped = loop_->state_->ReleaseTimer(*this);
}

}  // namespace tessera::platform
