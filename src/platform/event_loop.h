#pragma once
// The processing loop's readiness and time. A descriptor stays registered with epoll for as long as its
// owner watches it, and only a change of what the owner wants touches the registration; a ready descriptor
// goes straight to its owner's handler. Work that falls due later waits on one heap ordered by due time,
// and work for the next pass is posted. A pass therefore costs what is ready or due, never what merely
// exists, and the loop sleeps until the next due time, a ready descriptor or a wake from another thread.
//
// Watches and timers may carry an owner number (a device number, 1 to 255; 0 for none). When one of them
// fires, its owner is marked, and the processing loop gives the marked devices their pass.
//
// Everything here but Wake runs on the processing loop's thread.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/clock.h"

namespace tessera::platform {

class EventLoop;

// Conditions a descriptor is watched for and reported ready with.
enum IoCondition : uint32_t { kIoReadable = 1, kIoWritable = 2, kIoException = 4 };

// One descriptor watched by the loop while its holder keeps it. The handler receives the ready conditions.
// Destroying or resetting the watch removes the registration, so it must happen before the descriptor is
// closed. A handler may destroy its own watch or any other object.
class IoWatch {
 public:
  using Handler = std::function<void(uint32_t ready)>;

  IoWatch() = default;
  explicit IoWatch(uint32_t owner) : owner_(owner) {}
  // A watch on a loop other than the process-wide one.
  explicit IoWatch(EventLoop& loop, uint32_t owner = 0) : loop_(&loop), owner_(owner) {}
  ~IoWatch();
  IoWatch(const IoWatch&) = delete;
  IoWatch& operator=(const IoWatch&) = delete;

  // Starts watching fd for the conditions, or changes what is watched. The same conditions again cost
  // nothing. Answers 0, or the errno of a registration the kernel refused (the watch is then inactive).
  int Watch(int fd, uint32_t conditions, Handler handler);
  // Changes only the conditions of the active watch; 0 keeps the descriptor known but wants nothing.
  int SetConditions(uint32_t conditions);
  void Reset();

  bool Active() const { return slot_ != kNoSlot; }
  int Fd() const { return fd_; }
  // A deferrable watch's handlers share one budget of time per pass (EventLoop::kDeferrableBudget) while
  // ordinary watches are busy (one ran within EventLoop::kBusyWindow): once they have used it, the pass's
  // other ready deferrable descriptors are left for the next pass, where they are reported ready again
  // and served first, those waiting longest before the others. Bulk work (the network requests'
  // transfers) so gives way to the streams, a descriptor that takes the whole budget in every pass holds
  // each of the others back by one pass at most, and all of it runs unbounded while nothing else is read.
  void SetDeferrable(bool deferrable) { deferrable_ = deferrable; }
  uint32_t Conditions() const { return conditions_; }
  void SetOwner(uint32_t owner) { owner_ = owner; }

 private:
  friend class EventLoop;
  static constexpr uint32_t kNoSlot = 0xffffffff;
  EventLoop& Loop();
  EventLoop* loop_ = nullptr;
  uint32_t slot_ = kNoSlot;
  int fd_ = -1;
  uint32_t conditions_ = 0;
  uint32_t owner_ = 0;
  bool deferrable_ = false;
};

// A task that runs once at its due time, held by its owner: cancelled or destroyed, it never runs. Setting
// it again replaces the pending time and task. It is clear again when its task starts, so the task may set
// it anew.
class LoopTimer {
 public:
  using Task = std::function<void()>;

  LoopTimer() = default;
  explicit LoopTimer(uint32_t owner) : owner_(owner) {}
  // A timer on a loop other than the process-wide one.
  explicit LoopTimer(EventLoop& loop, uint32_t owner = 0) : loop_(&loop), owner_(owner) {}
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  void At(SteadyTime due, Task task);
  void After(Nanoseconds delay, Task task);
  void Cancel();
  bool Pending() const { return slot_ != kNoSlot; }
  // Meaningful only while pending.
  SteadyTime Due() const { return due_; }
  void SetOwner(uint32_t owner) { owner_ = owner; }

 private:
  friend class EventLoop;
  static constexpr uint32_t kNoSlot = 0xffffffff;
  EventLoop& Loop();
  EventLoop* loop_ = nullptr;
  uint32_t slot_ = kNoSlot;
  SteadyTime due_{};
  uint32_t owner_ = 0;
};

class EventLoop {
 public:
  static constexpr uint32_t kMaxOwners = 256;
  // The time the handlers of deferrable watches may take in one pass; the one that passes it still ends.
  static constexpr Nanoseconds kDeferrableBudget = std::chrono::milliseconds(2);
  // How recently an ordinary watch's handler must have run for the budget to apply.
  static constexpr Nanoseconds kBusyWindow = std::chrono::milliseconds(100);
  using Owners = std::bitset<kMaxOwners>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Waits until the earliest of: a ready descriptor, the next due timer, a posted task, a Wake, or
  // `latest` (nothing: no bound of its own). Then runs the handlers of the ready descriptors, the timers
  // that are due and the tasks posted before the pass began, in that order. Answers the time spent waiting.
  // A negative or zero wait polls.
  Nanoseconds RunOnce(std::optional<SteadyTime> latest);
  // The errno of the last pass's wait when the kernel refused it, else 0. The pass still ran its due
  // timers and posted tasks.
  int LastWaitError() const;
  // The ready descriptors whose handlers the last pass ran.
  std::size_t LastReadyCount() const;
  // The ready descriptors of deferrable watches that the last pass left for the next one.
  std::size_t LastDeferredCount() const;
  // Whether an ordinary (not deferrable) watch's handler ran within kBusyWindow before `now`.
  bool OrdinaryBusy(SteadyTime now) const;

  // Runs the task in the next pass, after the ready handlers and due timers of that pass.
  void Post(std::function<void()> task, uint32_t owner = 0);
  // Marks an owner for its pass (interest or work changed) without waiting for a descriptor or timer.
  void Mark(uint32_t owner);
  // The owners marked since the last call, cleared.
  Owners TakeMarked();
  bool AnyMarked() const { return marked_.any(); }

  // Ends the current or the next wait at once. Any thread.
  void Wake();
  // Forgets what the passes so far left for the next one: a wake that no wait took, the marked owners,
  // when an ordinary handler last ran, and the deferrable descriptors left waiting. Watches, timers and
  // posted tasks stay with their holders. For the loop's driver once it is done with its passes.
  void ForgetPasses();

  // Lets go of the watch that holds the descriptor, if any, before the descriptor is closed.
  void Forget(int fd);

  std::optional<SteadyTime> NextDue() const;
  std::size_t WatchCount() const;
  std::size_t TimerCount() const;

 private:
  friend class IoWatch;
  friend class LoopTimer;
  struct State;
  static int Poll(State& s, Nanoseconds timeout);
  State* state_;
  Owners marked_;
};

// The process-wide loop that ipManager::Run drives.
EventLoop& GetEventLoop();

}  // namespace tessera::platform
