#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/descriptor_set.h"
#include "rtsp/task_scheduler.h"
#include "rtsp/transport_options.h"

namespace transport {
namespace {

using tessera::platform::DescriptorSet;

struct Sets {
  DescriptorSet read, write, except;
  void Clear() {
    read.Clear();
    write.Clear();
    except.Clear();
  }
};

void RunPass(FdSetTaskScheduler& scheduler, Sets& sets) {
  sets.Clear();
  scheduler.fdset(sets.read, sets.write, sets.except);
  scheduler.perform(sets.read, sets.write, sets.except);
}

TEST(FdSetTaskScheduler, DelayedTasksRunWhenTheMovedClockReachesThem) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  auto scheduler = FdSetTaskScheduler::createNew();
  Sets sets;
  std::vector<std::string> ran;
  scheduler->scheduleDelayedTask(20'000, [&] { ran.push_back("b"); });
  scheduler->scheduleDelayedTask(10'000, [&] { ran.push_back("a"); });
  auto dropped = scheduler->scheduleDelayedTask(15'000, [&] { ran.push_back("dropped"); });
  scheduler->unscheduleDelayedTask(dropped);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(scheduler->NextDue(), std::chrono::milliseconds(10));

  RunPass(*scheduler, sets);
  EXPECT_TRUE(ran.empty());
  clock.Advance(std::chrono::milliseconds(10));
  RunPass(*scheduler, sets);
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  clock.Advance(std::chrono::milliseconds(10));
  RunPass(*scheduler, sets);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(scheduler->NextDue());
}

TEST(FdSetTaskScheduler, TaskThatReschedulesItselfWaitsForTheNextPass) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped(clock);
  auto scheduler = FdSetTaskScheduler::createNew();
  Sets sets;
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    scheduler->scheduleDelayedTask(0, again);
  };
  scheduler->scheduleDelayedTask(0, again);
  RunPass(*scheduler, sets);
  EXPECT_EQ(runs, 1);
  RunPass(*scheduler, sets);
  EXPECT_EQ(runs, 2);
}

TEST(FdSetTaskScheduler, TriggeredEventRunsOnceWithTheLatestData) {
  auto scheduler = FdSetTaskScheduler::createNew();
  Sets sets;
  std::vector<void*> seen;
  const auto id = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  int a = 0, b = 0;
  scheduler->triggerEvent(id, &a);
  scheduler->triggerEvent(id, &b);
  RunPass(*scheduler, sets);
  RunPass(*scheduler, sets);
  EXPECT_EQ(seen, (std::vector<void*>{&b}));
  scheduler->deleteEventTrigger(id);
  scheduler->triggerEvent(id, &a);
  RunPass(*scheduler, sets);
  EXPECT_EQ(seen.size(), 1u);

  // Deleting other triggers, marked or not, leaves a marked one to run in the next pass.
  const auto kept = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  const auto idle = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  const auto marked = scheduler->createEventTrigger([&](void* data) { seen.push_back(data); });
  scheduler->triggerEvent(kept, &a);
  scheduler->triggerEvent(marked, &b);
  scheduler->deleteEventTrigger(idle);
  scheduler->deleteEventTrigger(marked);
  RunPass(*scheduler, sets);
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
  Sets sets;
  EXPECT_EQ(scheduler->fdset(sets.read, sets.write, sets.except), high);
  EXPECT_TRUE(sets.read.IsSet(high));
  // Both are readable; perform is given the sets as a wait would leave them.
  scheduler->perform(sets.read, sets.write, sets.except);
  EXPECT_EQ(otherCalls, 1);
  EXPECT_EQ(highCalls, 0);
  sets.Clear();
  EXPECT_EQ(scheduler->fdset(sets.read, sets.write, sets.except), -1);
  for (int fd : {pair[0], pair[1], high, other[0], other[1]}) close(fd);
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
