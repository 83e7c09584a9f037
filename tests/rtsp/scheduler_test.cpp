#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "rtsp/socket_transport.h"
#include "rtsp/task_scheduler.h"
#include "rtsp/transport_options.h"

namespace transport {
namespace {

using tessera::platform::GetEventLoop;

// One pass of the processing loop that does not wait.
void RunPass() { GetEventLoop().RunOnce(tessera::platform::SteadyNow()); }

TEST(FdSetTaskScheduler, DelayedTasksRunWhenTheMovedClockReachesThem) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  auto scheduler = FdSetTaskScheduler::createNew();
  std::vector<std::string> ran;
  scheduler->scheduleDelayedTask(20'000, [&] { ran.push_back("b"); });
  scheduler->scheduleDelayedTask(10'000, [&] { ran.push_back("a"); });
  auto dropped = scheduler->scheduleDelayedTask(15'000, [&] { ran.push_back("dropped"); });
  scheduler->unscheduleDelayedTask(dropped);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(scheduler->NextDue(), std::chrono::milliseconds(10));

  RunPass();
  EXPECT_TRUE(ran.empty());
  clock.Advance(std::chrono::milliseconds(10));
  RunPass();
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  clock.Advance(std::chrono::milliseconds(10));
  RunPass();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(scheduler->NextDue());
}

TEST(FdSetTaskScheduler, TaskThatReschedulesItselfWaitsForTheNextPass) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  auto scheduler = FdSetTaskScheduler::createNew();
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    scheduler->scheduleDelayedTask(0, again);
  };
  scheduler->scheduleDelayedTask(0, again);
  RunPass();
  EXPECT_EQ(runs, 1);
  RunPass();
  EXPECT_EQ(runs, 2);
}

TEST(FdSetTaskScheduler, TriggeredEventRunsOnceWithTheLatestData) {
  auto scheduler = FdSetTaskScheduler::createNew();
  std::vector<void*> seen;
  const auto id = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  int a = 0, b = 0;
  scheduler->triggerEvent(id, &a);
  scheduler->triggerEvent(id, &b);
  RunPass();
  RunPass();
  EXPECT_EQ(seen, (std::vector<void*>{&b}));
  scheduler->deleteEventTrigger(id);
  scheduler->triggerEvent(id, &a);
  RunPass();
  EXPECT_EQ(seen.size(), 1u);

  // Deleting other triggers, marked or not, leaves a marked one to run in the next pass.
  const auto kept = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  const auto idle = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  const auto marked = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  scheduler->triggerEvent(kept, &a);
  scheduler->triggerEvent(marked, &b);
  scheduler->deleteEventTrigger(idle);
  scheduler->deleteEventTrigger(marked);
  RunPass();
  EXPECT_EQ(seen, (std::vector<void*>{&b, &a}));
}

// A descriptor above what fd_set holds, and a handler that unwatches a socket that is ready in the same
// pass: that socket's handler must not run.
TEST(FdSetTaskScheduler, ReadySocketsOfAnyNumberAndUnwatchingInsideAPass) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const int high = fcntl(pair[0], F_DUPFD, 1100);
  if (high < 0) GTEST_SKIP() << "cannot open a descriptor above 1100 here";
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  ASSERT_EQ(write(other[1], "y", 1), 1);

  auto scheduler = FdSetTaskScheduler::createNew();
  int highCalls = 0, otherCalls = 0;
  // The lower descriptor comes first in the pass and unwatches the higher one.
  scheduler->setBackgroundHandling(other[0], FdSetTaskScheduler::kReadable, [&](int conditions) {
    EXPECT_EQ(conditions, FdSetTaskScheduler::kReadable);
    ++otherCalls;
    scheduler->disableBackgroundHandling(high);
    scheduler->disableBackgroundHandling(other[0]);  // itself, while running
  });
  scheduler->setBackgroundHandling(high, FdSetTaskScheduler::kReadable, [&](int) { ++highCalls; });
  EXPECT_EQ(GetEventLoop().WatchCount(), 2u);
  // Both are readable when the pass begins.
  RunPass();
  EXPECT_EQ(otherCalls, 1);
  EXPECT_EQ(highCalls, 0);
  EXPECT_EQ(GetEventLoop().WatchCount(), 0u);
  for (int fd : {pair[0], pair[1], high, other[0], other[1]}) close(fd);
}

// The session's device has its pass when any of the session's sockets, tasks or events fires, and only then.
TEST(FdSetTaskScheduler, WhatFiresMarksTheOwnerAndWatchesStayRegisteredUntilDropped) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  constexpr uint32_t kOwner = 7;
  auto scheduler = FdSetTaskScheduler::createNew(kOwner);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int reads = 0;
  scheduler->setBackgroundHandling(pair[0], FdSetTaskScheduler::kReadable, [&](int) { ++reads; });
  scheduler->setBackgroundHandling(pair[0], FdSetTaskScheduler::kReadable | FdSetTaskScheduler::kException, [&](int) {
    char byte = 0;
    EXPECT_EQ(read(pair[0], &byte, 1), 1);
    reads += 10;
  });
  EXPECT_EQ(GetEventLoop().WatchCount(), 1u) << "a second call changes the one watch";
  GetEventLoop().TakeMarked();

  const auto trigger = scheduler->createEventTrigger([](void*) {});
  const struct {
    const char* what;
    std::function<void()> fire;
  } cases[] = {
      {"socket", [&] { ASSERT_EQ(write(pair[1], "x", 1), 1); }},
      {"task",
       [&] {
         scheduler->scheduleDelayedTask(1000, [] {});
         clock.Advance(std::chrono::milliseconds(1));
       }},
      {"event", [&] { scheduler->triggerEvent(trigger, nullptr); }},
  };
  for (const auto& c : cases) {
    RunPass();
    EXPECT_FALSE(GetEventLoop().TakeMarked().any()) << c.what << ": nothing fired yet";
    c.fire();
    RunPass();
    const auto marked = GetEventLoop().TakeMarked();
    EXPECT_TRUE(marked.test(kOwner)) << c.what;
    EXPECT_EQ(marked.count(), 1u) << c.what;
  }
  EXPECT_EQ(reads, 10) << "the latest handler ran";
  scheduler.reset();
  EXPECT_EQ(GetEventLoop().WatchCount(), 0u) << "the watch ends with its scheduler";
  EXPECT_EQ(GetEventLoop().TimerCount(), 0u);
  for (int fd : pair) close(fd);
}

// A session that tells its news itself: data alone gives its device no pass, news after a read does, and
// a handler that destroys the scheduler is not asked for news afterwards.
TEST(FdSetTaskScheduler, WithSocketNewsOnlyAReadThatLeftNewsMarksTheOwner) {
  constexpr uint32_t kOwner = 9;
  auto scheduler = FdSetTaskScheduler::createNew(kOwner);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  bool news = false;
  int asked = 0;
  const auto readByte = [&](int) {
    char byte = 0;
    EXPECT_EQ(read(pair[0], &byte, 1), 1);
  };
  // Watched before the news are set: the watch that exists stops marking too.
  scheduler->setBackgroundHandling(pair[0], FdSetTaskScheduler::kReadable, readByte);
  scheduler->setSocketNews([&] {
    ++asked;
    return news;
  });
  GetEventLoop().TakeMarked();
  for (const bool withNews : {false, true, false}) {
    news = withNews;
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    RunPass();
    EXPECT_EQ(GetEventLoop().TakeMarked().test(kOwner), withNews) << "news " << withNews;
  }
  EXPECT_EQ(asked, 3);

  scheduler->setBackgroundHandling(pair[0], FdSetTaskScheduler::kReadable, [&](int ready) {
    readByte(ready);
    scheduler.reset();
  });
  news = true;
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  RunPass();
  EXPECT_FALSE(scheduler);
  EXPECT_EQ(asked, 3) << "no news asked of a scheduler that is gone";
  EXPECT_FALSE(GetEventLoop().TakeMarked().test(kOwner));
  for (int fd : pair) close(fd);
}

// The sessions ask for 50000 bytes; the system gives a TCP socket more from the start, and keeps growing
// it while the request is not applied. A larger request is.
TEST(RaiseReceiveBuffer, NeverShrinksWhatTheSystemGives) {
  const int tcp = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(tcp, 0);
  int start = 0;
  socklen_t size = sizeof start;
  ASSERT_EQ(getsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &start, &size), 0);
  EXPECT_EQ(RaiseReceiveBuffer(tcp, start / 2), start);
  int now = 0;
  ASSERT_EQ(getsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &now, &size), 0);
  EXPECT_EQ(now, start) << "a smaller request leaves the buffer alone";
  EXPECT_GT(RaiseReceiveBuffer(tcp, start * 2), start);
  close(tcp);
}

TEST(TransportOptions, ParsesTheCreationTextAndUpserts) {
  auto options = Options::Parse("IP=V4, Protocol = tcp ,RBuffSize=50000,flag,,=lost");
  EXPECT_EQ(options->Find("IP"), "V4");
  EXPECT_EQ(options->Find("Protocol"), "tcp");
  EXPECT_EQ(options->Find("RBuffSize"), "50000");
  EXPECT_EQ(options->Find("flag"), "");
  EXPECT_FALSE(options->Find("ip"));  // keys are case-sensitive
  EXPECT_FALSE(options->Find(""));
  options->Upsert("RBuffSize", "200000");
  options->Upsert("post_receiver_reports", "false");
  EXPECT_EQ(options->Find("RBuffSize"), "200000");

  struct Case {
    const char* value;
    bool fallback;
    bool expected;
  };
  for (const Case& c : {Case{"TRUE", false, true}, Case{"1", false, true}, Case{"On", false, true},
                        Case{"false", true, false}, Case{"0", true, false}, Case{"maybe", true, true},
                        Case{"maybe", false, false}}) {
    options->Upsert("b", c.value);
    EXPECT_EQ(options->FindBool("b", c.fallback), c.expected) << c.value;
  }
  EXPECT_FALSE(options->FindBool("absent", false));
  EXPECT_FALSE(options->FindBool("post_receiver_reports", true));
}

}  // namespace
}  // namespace transport
