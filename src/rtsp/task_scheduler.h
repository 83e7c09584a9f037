#pragma once
// The sockets, timers and event triggers of one RTSP session. Each session has its own scheduler, so one
// session's descriptors and timers never mix with another's. A watched socket stays registered with the
// processing loop while its interest lasts, a delayed task waits on the loop's timer heap and a triggered
// event is posted work; each of them marks the scheduler's owner (the session's device) when it fires.
// A handler may unwatch sockets, cancel tasks or destroy the objects that own them, the scheduler among
// them. Nothing here ever blocks, polls or starts a thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace transport {

class FdSetTaskScheduler {
 public:
  enum Condition : int { kReadable = 1, kWritable = 2, kException = 4 };
  using SocketHandler = std::function<void(int conditions)>;
  using TaskToken = std::uint64_t;      // 0 stands for no task
  using EventTriggerId = std::uint32_t;  // 0 stands for no trigger

  // The owner is the device number marked when the session's sockets, tasks or events fire (0: none).
  static std::unique_ptr<FdSetTaskScheduler> createNew(std::uint32_t owner = 0);
  ~FdSetTaskScheduler();

  // Watches a socket for the conditions; 0 conditions or an empty handler forgets it.
  void setBackgroundHandling(int socket, int conditions, SocketHandler handler);
  void disableBackgroundHandling(int socket);
  // A session that asks for its owner's pass whenever it has news gives the news it cannot tell itself
  // here: from then on a socket's readiness marks the owner only when news answers true after the
  // socket's handler has run. Data alone then costs the owner nothing. Tasks and events still mark it.
  void setSocketNews(std::function<bool()> news);

  // Runs the task once, in the first pass of the loop at or after the delay (read from platform/clock.h).
  TaskToken scheduleDelayedTask(std::int64_t microseconds, std::function<void()> task);
  // Drops a pending task and sets the token to 0; nothing when it already ran.
  void unscheduleDelayedTask(TaskToken& token);

  EventTriggerId createEventTrigger(std::function<void(void* clientData)> handler);
  void deleteEventTrigger(EventTriggerId id);
  // Marks the trigger; its handler runs in the loop's next pass with the latest client data.
  void triggerEvent(EventTriggerId id, void* clientData);

  // How long until the next task is due; nothing when no task is pending.
  std::optional<std::chrono::milliseconds> NextDue() const;
  // Expires with the scheduler: an object that may outlive it (a transport its owner releases last)
  // then leaves it alone.
  std::weak_ptr<const void> lifetime() const { return lifetime_; }

 private:
  explicit FdSetTaskScheduler(std::uint32_t owner);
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
