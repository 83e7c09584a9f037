#pragma once
// The sockets, timers and event triggers of one RTSP session. Each session has its own scheduler, so one
// session's descriptors and timers never mix with another's; the processing loop reaches them through
// fdset (collect) and perform (run what is ready), and nothing here ever blocks or starts a thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/descriptor_set.h"

namespace transport {

class FdSetTaskScheduler {
 public:
  enum Condition : int { kReadable = 1, kWritable = 2, kException = 4 };
  using SocketHandler = std::function<void(int conditions)>;
  using TaskToken = std::uint64_t;      // 0 stands for no task
  using EventTriggerId = std::uint32_t;  // 0 stands for no trigger

  static std::unique_ptr<FdSetTaskScheduler> createNew();
  ~FdSetTaskScheduler();

  // Watches a socket for the conditions; 0 conditions or an empty handler forgets it.
  void setBackgroundHandling(int socket, int conditions, SocketHandler handler);
  void disableBackgroundHandling(int socket);

  // Runs the task once, in the first perform at or after the delay (read from platform/clock.h).
  TaskToken scheduleDelayedTask(std::int64_t microseconds, std::function<void()> task);
  // Drops a pending task and sets the token to 0; nothing when it already ran.
  void unscheduleDelayedTask(TaskToken& token);

  EventTriggerId createEventTrigger(std::function<void(void* clientData)> handler);
  void deleteEventTrigger(EventTriggerId id);
  // Marks the trigger; its handler runs in the next perform with the latest client data.
  void triggerEvent(EventTriggerId id, void* clientData);

  // Adds the watched sockets to the sets; the highest descriptor added, or -1.
  int fdset(tessera::platform::DescriptorSet& read, tessera::platform::DescriptorSet& write,
            tessera::platform::DescriptorSet& except);
  // Runs the handlers of watched sockets that are ready in the sets, then due tasks, then triggered events.
  // A handler may unwatch sockets, cancel tasks or destroy objects that own them.
  void perform(const tessera::platform::DescriptorSet& read, const tessera::platform::DescriptorSet& write,
               const tessera::platform::DescriptorSet& except);
  // How long until the next task is due, for the loop's wait; nothing when no task is pending.
  std::optional<std::chrono::milliseconds> NextDue() const;
  // Expires with the scheduler: an object that may outlive it (a transport its owner releases last)
  // then leaves it alone.
  std::weak_ptr<const void> lifetime() const { return lifetime_; }

 private:
  FdSetTaskScheduler();
  void RunDueTasks();
  void RunTriggers();
  struct State;
  std::unique_ptr<State> state_;
  std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
};

// What the library's objects are created on: the scheduler of their session and the text of the latest
// failure, which a caller may read after an operation answered false or nothing.
class BasicUsageEnvironment {
 public:
  static std::unique_ptr<BasicUsageEnvironment> createNew(FdSetTaskScheduler& scheduler);
  FdSetTaskScheduler& taskScheduler() const { return scheduler_; }
  const std::string& getResultMsg() const { return resultMsg_; }
  void setResultMsg(std::string text) { resultMsg_ = std::move(text); }

 private:
  explicit BasicUsageEnvironment(FdSetTaskScheduler& scheduler) : scheduler_(scheduler) {}
  FdSetTaskScheduler& scheduler_;
  std::string resultMsg_;
};

}  // namespace transport
