#include "rtsp/task_scheduler.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace transport {
namespace {

using tessera::platform::IoWatch;
using tessera::platform::LoopTimer;

// A task token holds the slot's generation above its index, so a token that outlived its task finds a slot
// that has moved on.
constexpr int kGenerationShift = 32;
constexpr FdSetTaskScheduler::TaskToken kIndexMask = 0xffffffff;

uint32_t IoConditions(int conditions) {
  uint32_t io = 0;
  if (conditions & FdSetTaskScheduler::kReadable) io |= tessera::platform::kIoReadable;
  if (conditions & FdSetTaskScheduler::kWritable) io |= tessera::platform::kIoWritable;
  if (conditions & FdSetTaskScheduler::kException) io |= tessera::platform::kIoException;
  return io;
}

int SchedulerConditions(uint32_t ready) {
  int conditions = 0;
  if (ready & tessera::platform::kIoReadable) conditions |= FdSetTaskScheduler::kReadable;
  if (ready & tessera::platform::kIoWritable) conditions |= FdSetTaskScheduler::kWritable;
  if (ready & tessera::platform::kIoException) conditions |= FdSetTaskScheduler::kException;
  return conditions;
}

// The readiness handlers running on this thread, innermost first. A scheduler that one of them destroys
// marks those of its own state, so that nothing of it is asked afterwards: cheaper than taking a weak
// reference to the scheduler for every readiness.
struct RunningHandler {
  const void* state;
  bool ended;
  RunningHandler* outer;
};
thread_local RunningHandler* runningHandlers = nullptr;

class RunningScope {
 public:
  explicit RunningScope(const void* state) : running_{state, false, runningHandlers} { runningHandlers = &running_; }
  ~RunningScope() { runningHandlers = running_.outer; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;
  bool Ended() const { return running_.ended; }

 private:
  RunningHandler running_;
};

}  // namespace

struct FdSetTaskScheduler::State {
  explicit State(uint32_t owner) : owner(owner) {}

  struct Watch {
    explicit Watch(uint32_t owner) : io(owner) {}
    int socket = -1;
    // Shared so that a handler which unwatches its own socket runs to its end.
    std::shared_ptr<SocketHandler> handler;
    IoWatch io;
  };
  // A slot is reused once its task ran or was dropped; the timers stay where they are, since the loop
  // holds their addresses while they are pending.
  struct Task {
    explicit Task(uint32_t owner) : timer(owner) {}
    LoopTimer timer;
    std::function<void()> task;
    uint32_t generation = 0;
    bool pending = false;
  };
  struct Trigger {
    std::shared_ptr<std::function<void(void*)>> handler;
    bool pending = false;
    void* clientData = nullptr;
  };

  Watch* Find(int socket) {
    for (auto& watch : sockets)
      if (watch->socket == socket) return watch.get();
    return nullptr;
  }
  void Forget(int socket) {
    const auto it =
        std::find_if(sockets.begin(), sockets.end(), [&](const auto& watch) { return watch->socket == socket; });
    if (it != sockets.end()) sockets.erase(it);
  }
  Task* TaskOf(TaskToken token) {
    const std::size_t index = static_cast<std::size_t>(token & kIndexMask);
    if (token == 0 || index == 0 || index > tasks.size()) return nullptr;
    Task* slot = tasks[index - 1].get();
    return slot->pending && slot->generation == static_cast<uint32_t>(token >> kGenerationShift) ? slot : nullptr;
  }
  void Free(std::size_t index) {
    Task& slot = *tasks[index];
    slot.pending = false;
    ++slot.generation;
    freeTasks.push_back(index);
  }
  void RunTask(std::size_t index) {
    auto task = std::move(tasks[index]->task);
    tasks[index]->task = nullptr;
    Free(index);
    // The task may destroy the scheduler; nothing of it is touched after this.
    task();
  }

  uint32_t owner;
  // Set: readiness marks the owner only when this answers true after the handler.
  std::function<bool()> news;
  // A session watches one socket or a few.
  std::vector<std::unique_ptr<Watch>> sockets;
  std::vector<std::unique_ptr<Task>> tasks;
  std::vector<std::size_t> freeTasks;
  std::map<EventTriggerId, Trigger> triggers;
  EventTriggerId lastTrigger = 0;
};

FdSetTaskScheduler::FdSetTaskScheduler(uint32_t owner) : state_(std::make_unique<State>(owner)) {}
FdSetTaskScheduler::~FdSetTaskScheduler() {
  for (RunningHandler* running = runningHandlers; running != nullptr; running = running->outer)
    if (running->state == state_.get()) running->ended = true;
}

std::unique_ptr<FdSetTaskScheduler> FdSetTaskScheduler::createNew(std::uint32_t owner) {
  return std::unique_ptr<FdSetTaskScheduler>(new FdSetTaskScheduler(owner));
}

void FdSetTaskScheduler::setBackgroundHandling(int socket, int conditions, SocketHandler handler) {
  if (socket < 0) return;
  if (conditions == 0 || !handler) {
    state_->Forget(socket);
    return;
  }
  State::Watch* watch = state_->Find(socket);
  if (watch == nullptr) {
    state_->sockets.push_back(std::make_unique<State::Watch>(state_->news ? 0 : state_->owner));
    watch = state_->sockets.back().get();
    watch->socket = socket;
  }
  // A handler that is running holds a second reference; it keeps its own copy and the new one replaces it.
  if (watch->handler && watch->handler.use_count() == 1) {
    *watch->handler = std::move(handler);
  } else {
    watch->handler = std::make_shared<SocketHandler>(std::move(handler));
  }
  if (!watch->io.Active()) {
    State* state = state_.get();
    const int refused = watch->io.Watch(socket, IoConditions(conditions), [watch, state](uint32_t ready) {
      const auto run = watch->handler;
      if (!state->news) {
        (*run)(SchedulerConditions(ready));
        return;
      }
      // The handler may destroy the scheduler; the news are asked only while it lives.
      const RunningScope scope(state);
      (*run)(SchedulerConditions(ready));
      if (!scope.Ended() && state->news && state->news()) tessera::platform::GetEventLoop().Mark(state->owner);
    });
    // The kernel refuses only what is not a socket; such a descriptor is never ready.
    if (refused != 0) state_->Forget(socket);
    return;
  }
  watch->io.SetConditions(IoConditions(conditions));
}

void FdSetTaskScheduler::disableBackgroundHandling(int socket) { state_->Forget(socket); }

void FdSetTaskScheduler::setSocketNews(std::function<bool()> news) {
  state_->news = std::move(news);
  for (auto& watch : state_->sockets) watch->io.SetOwner(state_->news ? 0 : state_->owner);
}

FdSetTaskScheduler::TaskToken FdSetTaskScheduler::scheduleDelayedTask(std::int64_t microseconds,
                                                                       std::function<void()> task) {
  if (!task) return 0;
  if (microseconds < 0) microseconds = 0;
  auto& tasks = state_->tasks;
  std::size_t index = 0;
  if (!state_->freeTasks.empty()) {
    index = state_->freeTasks.back();
    state_->freeTasks.pop_back();
  } else {
    index = tasks.size();
    tasks.push_back(std::make_unique<State::Task>(state_->owner));
  }
  State::Task& slot = *tasks[index];
  slot.task = std::move(task);
  slot.pending = true;
  State* state = state_.get();
  slot.timer.After(std::chrono::microseconds(microseconds), [state, index] { state->RunTask(index); });
  return static_cast<TaskToken>(slot.generation) << kGenerationShift | (index + 1);
}

void FdSetTaskScheduler::unscheduleDelayedTask(TaskToken& token) {
  if (State::Task* slot = state_->TaskOf(token)) {
    slot->timer.Cancel();
    slot->task = nullptr;
    state_->Free((token & kIndexMask) - 1);
  }
  token = 0;
}

FdSetTaskScheduler::EventTriggerId FdSetTaskScheduler::createEventTrigger(std::function<void(void*)> handler) {
  if (!handler) return 0;
  const EventTriggerId id = ++state_->lastTrigger;
  state_->triggers[id].handler = std::make_shared<std::function<void(void*)>>(std::move(handler));
  return id;
}

void FdSetTaskScheduler::deleteEventTrigger(EventTriggerId id) { state_->triggers.erase(id); }

void FdSetTaskScheduler::triggerEvent(EventTriggerId id, void* clientData) {
  const auto it = state_->triggers.find(id);
  if (it == state_->triggers.end()) return;
  it->second.clientData = clientData;
  if (it->second.pending) return;
  it->second.pending = true;
  std::weak_ptr<const void> alive = lifetime_;
  State* state = state_.get();
  tessera::platform::GetEventLoop().Post(
      [alive, state, id] {
        if (alive.expired()) return;
        const auto found = state->triggers.find(id);
        if (found == state->triggers.end() || !found->second.pending) return;
        found->second.pending = false;
        const auto handler = found->second.handler;
        (*handler)(found->second.clientData);
      },
      state_->owner);
}

std::optional<std::chrono::milliseconds> FdSetTaskScheduler::NextDue() const {
  std::optional<tessera::platform::SteadyTime> first;
  for (const auto& slot : state_->tasks) {
    if (slot->pending && (!first || slot->timer.Due() < *first)) first = slot->timer.Due();
  }
  if (!first) return std::nullopt;
  const auto wait = *first - tessera::platform::SteadyNow();
  if (wait <= std::chrono::milliseconds::zero()) return std::chrono::milliseconds::zero();
  return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

std::unique_ptr<BasicUsageEnvironment> BasicUsageEnvironment::createNew(FdSetTaskScheduler& scheduler) {
  return std::unique_ptr<BasicUsageEnvironment>(new BasicUsageEnvironment(scheduler));
}

}  // namespace transport
