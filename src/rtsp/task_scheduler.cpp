#include "rtsp/task_scheduler.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/clock.h"

namespace transport {

struct FdSetTaskScheduler::State {
  struct Watch {
    int socket = -1;
    int conditions = 0;
    std::shared_ptr<SocketHandler> handler;  // shared so a handler that unwatches itself stays alive
  };
  struct Trigger {
    std::shared_ptr<std::function<void(void*)>> handler;
    bool pending = false;
    void* clientData = nullptr;
  };
  using TaskKey = std::pair<tessera::platform::SteadyTime, TaskToken>;

  // Ordered by descriptor; a session watches one socket or a few, so a flat list is walked fastest.
  std::vector<Watch> sockets;

  std::vector<Watch>::iterator Find(int socket) {
    const auto it = std::lower_bound(sockets.begin(), sockets.end(), socket,
                                     [](const Watch& watch, int fd) { return watch.socket < fd; });
    return it != sockets.end() && it->socket == socket ? it : sockets.end();
  }
  void Forget(int socket) {
    const auto it = Find(socket);
    if (it != sockets.end()) sockets.erase(it);
  }
  std::map<TaskKey, std::function<void()>> tasks;
  std::map<TaskToken, tessera::platform::SteadyTime> dueOf;
  std::map<EventTriggerId, Trigger> triggers;
  TaskToken lastToken = 0;
  EventTriggerId lastTrigger = 0;
  std::vector<int> ready;  // scratch of perform, kept to avoid allocating per pass
  std::vector<EventTriggerId> fired;
  std::size_t pendingTriggers = 0;  // triggers marked and not yet run
};

FdSetTaskScheduler::FdSetTaskScheduler() : state_(std::make_unique<State>()) {}
FdSetTaskScheduler::~FdSetTaskScheduler() = default;

std::unique_ptr<FdSetTaskScheduler> FdSetTaskScheduler::createNew() {
  return std::unique_ptr<FdSetTaskScheduler>(new FdSetTaskScheduler());
}

void FdSetTaskScheduler::setBackgroundHandling(int socket, int conditions, SocketHandler handler) {
  if (socket < 0) return;
  if (conditions == 0 || !handler) {
    state_->Forget(socket);
    return;
  }
  auto& sockets = state_->sockets;
  auto it = std::lower_bound(sockets.begin(), sockets.end(), socket,
                             [](const State::Watch& watch, int fd) { return watch.socket < fd; });
  if (it == sockets.end() || it->socket != socket) it = sockets.insert(it, State::Watch{socket, 0, nullptr});
  State::Watch& watch = *it;
  watch.conditions = conditions;
  watch.handler = std::make_shared<SocketHandler>(std::move(handler));
}

void FdSetTaskScheduler::disableBackgroundHandling(int socket) { state_->Forget(socket); }

FdSetTaskScheduler::TaskToken FdSetTaskScheduler::scheduleDelayedTask(std::int64_t microseconds,
                                                                       std::function<void()> task) {
  if (!task) return 0;
  if (microseconds < 0) microseconds = 0;
  const auto due = tessera::platform::SteadyNow() + std::chrono::microseconds(microseconds);
  const TaskToken token = ++state_->lastToken;
  state_->tasks.emplace(State::TaskKey{due, token}, std::move(task));
  state_->dueOf.emplace(token, due);
  return token;
}

void FdSetTaskScheduler::unscheduleDelayedTask(TaskToken& token) {
  const auto it = state_->dueOf.find(token);
  if (it != state_->dueOf.end()) {
    state_->tasks.erase(State::TaskKey{it->second, token});
    state_->dueOf.erase(it);
  }
  token = 0;
}

FdSetTaskScheduler::EventTriggerId FdSetTaskScheduler::createEventTrigger(std::function<void(void*)> handler) {
  if (!handler) return 0;
  const EventTriggerId id = ++state_->lastTrigger;
  state_->triggers[id].handler = std::make_shared<std::function<void(void*)>>(std::move(handler));
  return id;
}

void FdSetTaskScheduler::deleteEventTrigger(EventTriggerId id) {
  const auto it = state_->triggers.find(id);
  if (it == state_->triggers.end()) return;
  if (it->second.pending) --state_->pendingTriggers;
  state_->triggers.erase(it);
}

void FdSetTaskScheduler::triggerEvent(EventTriggerId id, void* clientData) {
  const auto it = state_->triggers.find(id);
  if (it == state_->triggers.end()) return;
  if (!it->second.pending) ++state_->pendingTriggers;
  it->second.pending = true;
  it->second.clientData = clientData;
}

int FdSetTaskScheduler::fdset(tessera::platform::DescriptorSet& read, tessera::platform::DescriptorSet& write,
                              tessera::platform::DescriptorSet& except) {
  int highest = -1;
  for (const auto& watch : state_->sockets) {
    if (watch.conditions & kReadable) read.Set(watch.socket);
    if (watch.conditions & kWritable) write.Set(watch.socket);
    if (watch.conditions & kException) except.Set(watch.socket);
    highest = watch.socket;  // the list is ordered
  }
  return highest;
}

void FdSetTaskScheduler::perform(const tessera::platform::DescriptorSet& read,
                                 const tessera::platform::DescriptorSet& write,
                                 const tessera::platform::DescriptorSet& except) {
  // Only the sockets that are ready are looked at again; a pass where none of this session's is costs no
  // more than the walk over its few watches.
  auto& ready = state_->ready;
  ready.clear();
  for (const auto& watch : state_->sockets) {
    const int socket = watch.socket;
    if (((watch.conditions & kReadable) && read.IsSet(socket)) || ((watch.conditions & kWritable) && write.IsSet(socket)) ||
        ((watch.conditions & kException) && except.IsSet(socket))) {
      ready.push_back(socket);
    }
  }
  for (const int socket : ready) {
    // An earlier handler of this pass may have unwatched or replaced it.
    const auto it = state_->Find(socket);
    if (it == state_->sockets.end()) continue;
    int conditions = 0;
    if ((it->conditions & kReadable) && read.IsSet(socket)) conditions |= kReadable;
    if ((it->conditions & kWritable) && write.IsSet(socket)) conditions |= kWritable;
    if ((it->conditions & kException) && except.IsSet(socket)) conditions |= kException;
    if (conditions == 0) continue;
    const auto handler = it->handler;
    (*handler)(conditions);
  }

  // Only tasks already scheduled when the pass began run now, so a task that schedules itself with no
  // delay waits for the next pass instead of looping.
  if (!state_->tasks.empty()) RunDueTasks();
  if (state_->pendingTriggers != 0) RunTriggers();
}

void FdSetTaskScheduler::RunDueTasks() {
  const auto now = tessera::platform::SteadyNow();
  const TaskToken lastBefore = state_->lastToken;
  for (auto it = state_->tasks.begin(); it != state_->tasks.end() && it->first.first <= now;) {
    if (it->first.second > lastBefore) {
      ++it;
      continue;
    }
    auto task = std::move(it->second);
    state_->dueOf.erase(it->first.second);
    state_->tasks.erase(it);
    task();
    it = state_->tasks.begin();  // the task may have changed the map
  }
}

void FdSetTaskScheduler::RunTriggers() {
  auto& fired = state_->fired;
  fired.clear();
  for (auto& [id, trigger] : state_->triggers)
    if (trigger.pending) fired.push_back(id);
  for (const EventTriggerId id : fired) {
    const auto it = state_->triggers.find(id);
    if (it == state_->triggers.end() || !it->second.pending) continue;
    it->second.pending = false;
    --state_->pendingTriggers;
    const auto handler = it->second.handler;
    (*handler)(it->second.clientData);
  }
}

std::optional<std::chrono::milliseconds> FdSetTaskScheduler::NextDue() const {
  if (state_->tasks.empty()) return std::nullopt;
  const auto wait = state_->tasks.begin()->first.first - tessera::platform::SteadyNow();
  if (wait <= std::chrono::milliseconds::zero()) return std::chrono::milliseconds::zero();
  return std::chrono::ceil<std::chrono::milliseconds>(wait);
}

std::unique_ptr<BasicUsageEnvironment> BasicUsageEnvironment::createNew(FdSetTaskScheduler& scheduler) {
  return std::unique_ptr<BasicUsageEnvironment>(new BasicUsageEnvironment(scheduler));
}

}  // namespace transport
