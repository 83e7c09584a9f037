/*
 * Checks a queue of timers and posted tasks against a clock that the tests move by hand.
 * Scheduling returns an id, RunDue and RunOneDue run what is due, and the names collected in ran_
 * show what ran and in which order. Posted tasks take a separate path: RunPosted runs them in
 * posting order and tells whether one of them returned true. Many of the tests have a task change
 * the queue while it is being run, by scheduling, posting, cancelling, throwing or being
 * destroyed.
 */
#include "util/delayed_executor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/timer_queue_fixture.h"

namespace ipcam {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Ids are freed in the order 2 (cancelled), then 1 (ran), and come back in that order. Id 3 is
// still pending, so once the freed ones are used up the next id is a fresh 4.
TEST_F(TimerQueue, ReusesIdsOldestFirst) {
  EXPECT_EQ(queue_.ScheduleNow(Record("one")), 1u);
  EXPECT_EQ(queue_.ScheduleAfterMs(1000, Record("two")), 2u);
  EXPECT_EQ(queue_.ScheduleAfterMs(1000, Record("three")), 3u);
  queue_.Cancel(2);
  queue_.RunDue();
  EXPECT_EQ(ran_, std::vector<std::string>{"one"});

  EXPECT_EQ(queue_.ScheduleNow(Record("a")), 2u);
  EXPECT_EQ(queue_.ScheduleNow(Record("b")), 1u);
  EXPECT_EQ(queue_.ScheduleNow(Record("c")), 4u);
}

TEST_F(TimerQueue, AStaleIdCancelsNothingUntilItIsReused) {
  const uint32_t ran = queue_.ScheduleNow(Record("first"));
  queue_.ScheduleAfterMs(1000, Record("later"));
  queue_.RunDue();

  // The timer behind this id has run and nobody has reused the id yet, so the call finds nothing
  // and does not count as a cancellation. The same goes for kNoTimer.
  queue_.Cancel(ran);
  queue_.Cancel(kNoTimer);
  EXPECT_EQ(queue_.GetStats().canceled, 0u);
  EXPECT_TRUE(queue_.HasTimers());

  // The owner that kept the stale id now cancels somebody else's timer: why owners forget their ids.
  EXPECT_EQ(queue_.ScheduleAfterMs(10, Record("reuser")), ran);
  queue_.Cancel(ran);
  clock_.Advance(seconds(1));
  queue_.RunDue();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "later"}));
}

TEST_F(TimerQueue, ATaskCancellingItsOwnIdOrAnotherPendingOne) {
  // The lambda captures both ids by reference because they are assigned only after it is
  // scheduled; it reads them when RunDue runs it.
  uint32_t self = kNoTimer;
  uint32_t other = kNoTimer;
  self = queue_.ScheduleNow([&] {
    queue_.Cancel(self);
    queue_.Cancel(other);
    ran_.push_back("self");
  });
  other = queue_.ScheduleAfterMs(5, Record("other"));
  queue_.RunDue();
  clock_.Advance(seconds(1));
  queue_.RunDue();
  EXPECT_EQ(ran_, std::vector<std::string>{"self"});
  const SScheduleStats stats = queue_.GetStats();
  // Only "other" counts as cancelled: a running task can no longer be cancelled, so its own id has
  // no effect and it counts as performed.
  EXPECT_EQ(stats.canceled, 1u);
  EXPECT_EQ(stats.performed, 1u);

  // Each id was freed once: the cancelled one first, then the one whose task ran.
  EXPECT_EQ(queue_.ScheduleNow(Record("x")), other);
  EXPECT_EQ(queue_.ScheduleNow(Record("y")), self);
  EXPECT_EQ(queue_.ScheduleNow(Record("z")), 3u);
}

// A pass fixes its time limit when it starts. "due now" is due exactly at that limit and still
// runs; "after the start" is due 1 ms past it and waits. "sorts before" is due too, but its place
// lies ahead of the running timer, so the next pass takes it, and first.
TEST_F(TimerQueue, ATimerScheduledByATaskRunsInTheSamePassOnlyWhenDueAtItsStart) {
  const SteadyTime start = clock_.Steady();
  queue_.ScheduleNow([&] {
    ran_.push_back("outer");
    queue_.ScheduleNow(Record("due now"));
    queue_.ScheduleAt(start - seconds(1), Record("sorts before"));
  });
  queue_.ScheduleNow([&] {
    ran_.push_back("mover");
    clock_.Advance(milliseconds(1));
    queue_.ScheduleNow(Record("after the start"));
  });
  queue_.RunDue();
  EXPECT_EQ(ran_, (std::vector<std::string>{"outer", "mover", "due now"}));

  ran_.clear();
  queue_.RunDue();
  EXPECT_EQ(ran_, (std::vector<std::string>{"sorts before", "after the start"}));
}

TEST_F(TimerQueue, EqualDueTimesRunInScheduleOrderAndRunOneDueRunsOne) {
  const SteadyTime due = clock_.Steady() + milliseconds(20);
  for (const char* name : {"a", "b", "c"}) queue_.ScheduleAt(due, Record(name));
  // ScheduleAfter counts in nanoseconds: 19'999'999 is one less than 20 ms, which puts this timer
  // ahead of the three that were scheduled before it.
  queue_.ScheduleAfter(19'999'999, Record("earliest"));
  EXPECT_EQ(queue_.NextDue(), due - std::chrono::nanoseconds(1));

  clock_.Advance(milliseconds(19));
  queue_.RunDue();
  EXPECT_TRUE(ran_.empty());
  clock_.Advance(milliseconds(1));
  queue_.RunOneDue();
  EXPECT_EQ(ran_, std::vector<std::string>{"earliest"});
  queue_.RunDue();
  EXPECT_EQ(ran_, (std::vector<std::string>{"earliest", "a", "b", "c"}));
  EXPECT_FALSE(queue_.HasTimers());
}

TEST_F(TimerQueue, AFullQueueRefusesLogsAndRecovers) {
  std::vector<std::string> refusals;
  queue_.SetRefusalLog([&](const std::string& line) { refusals.push_back(line); });
  // Fills the queue up to its default limit; the next timer gets kNoTimer, one line in the log and
  // no place in the queued count.
  for (int i = 0; i < 1024; ++i) ASSERT_NE(queue_.ScheduleAfterMs(10, [] {}), kNoTimer);

  EXPECT_EQ(queue_.ScheduleNow(Record("refused")), kNoTimer);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("limit 1024"), std::string::npos) << refusals[0];
  SScheduleStats stats = queue_.GetStats();
  EXPECT_EQ(stats.queued, 1024u);
  EXPECT_EQ(stats.waiting, 1024u);

  clock_.Advance(milliseconds(10));
  // Running one timer leaves 1023 pending, which makes room for exactly one more.
  queue_.RunOneDue();
  EXPECT_NE(queue_.ScheduleNow(Record("accepted")), kNoTimer);

  // A limit below the pending count only refuses until enough timers are gone.
  queue_.SetLimit(0, 2);
  EXPECT_EQ(queue_.ScheduleNow(Record("refused again")), kNoTimer);
  EXPECT_EQ(refusals.size(), 2u);
  queue_.RunDue();
  EXPECT_NE(queue_.ScheduleNow(Record("fits")), kNoTimer);
  EXPECT_EQ(ran_, std::vector<std::string>{"accepted"});
}

// waiting, max and limit describe the queue and survive the call, while canceled, queued and
// performed start again at 0. Reading the statistics therefore changes them, and two readers would
// take counts from each other.
TEST_F(TimerQueue, GetStatsResetsOnlyTheCounters) {
  queue_.SetLimit(99, 50);
  const uint32_t gone = queue_.ScheduleNow([] {});
  queue_.ScheduleNow([] {});
  queue_.ScheduleAfterMs(10, [] {});
  queue_.Cancel(gone);
  queue_.RunDue();

  const SScheduleStats first = queue_.GetStats();
  EXPECT_EQ(first.waiting, 1u);
  EXPECT_EQ(first.canceled, 1u);
  EXPECT_EQ(first.max, 3u);
  EXPECT_EQ(first.limit, 50u);
  EXPECT_EQ(first.queued, 3u);
  EXPECT_EQ(first.performed, 1u);

  const SScheduleStats second = queue_.GetStats();
  EXPECT_EQ(second.waiting, 1u);
  EXPECT_EQ(second.canceled, 0u);
  EXPECT_EQ(second.max, 3u);
  EXPECT_EQ(second.limit, 50u);
  EXPECT_EQ(second.queued, 0u);
  EXPECT_EQ(second.performed, 0u);
}

// The result is true if one task of the batch returned true, so the false of "3" does not hide the
// true of "2". A task posted during the run belongs to the next batch, which keeps a task that
// posts again from holding the run forever.
TEST_F(TimerQueue, RunPostedRunsInOrderOrsResultsAndDefersNestedPosts) {
  EXPECT_FALSE(queue_.RunPosted());
  queue_.Post([&] {
    ran_.push_back("1");
    return false;
  });
  queue_.Post([&] {
    ran_.push_back("2");
    queue_.Post([&] {
      ran_.push_back("nested");
      return false;
    });
    return true;
  });
  queue_.Post([&] {
    ran_.push_back("3");
    return false;
  });
  EXPECT_FALSE(queue_.HasTimers());
  EXPECT_TRUE(queue_.RunPosted());
  EXPECT_EQ(ran_, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(queue_.RunPosted());
  EXPECT_EQ(ran_.back(), "nested");
  EXPECT_FALSE(queue_.RunPosted());
  EXPECT_EQ(ran_.size(), 4u);
}

TEST_F(TimerQueue, RunPostedWithABudgetLeavesTheRestOfTheBatchAheadOfNewerPosts) {
  const auto task = [&](std::string name, milliseconds takes) {
    // Name and duration are captured by value, since the task runs after this call has returned.
    return [this, name, takes] {
      ran_.push_back(name);
      clock_.Advance(takes);
      return name == "c";
    };
  };
  queue_.Post(task("a", milliseconds(1)));
  queue_.Post([&] {
    ran_.push_back("b");
    clock_.Advance(milliseconds(2));
    queue_.Post(task("posted by b", milliseconds(0)));
    return false;
  });
  queue_.Post(task("c", milliseconds(0)));
  queue_.Post(task("d", milliseconds(0)));

  // "b" ends past the budget: "c" and "d" wait, and "c"'s result is the next run's.
  EXPECT_FALSE(queue_.RunPosted(milliseconds(2)));
  EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(queue_.HasPosted());
  EXPECT_TRUE(queue_.RunPosted(milliseconds(2)));
  EXPECT_EQ(ran_, (std::vector<std::string>{"a", "b", "c", "d", "posted by b"}));
  EXPECT_FALSE(queue_.HasPosted());

  // A spent budget still runs one task.
  queue_.Post(task("e", milliseconds(0)));
  queue_.Post(task("f", milliseconds(0)));
  EXPECT_FALSE(queue_.RunPosted(milliseconds(0)));
  EXPECT_EQ(ran_.back(), "e");
  EXPECT_TRUE(queue_.HasPosted());
}

// The thrower is already off the queue when the exception leaves RunDue, and its id is free again.
// "next" stays pending and needs another call to run.
TEST_F(TimerQueue, AThrowingTimerLosesOnlyItself) {
  const uint32_t thrower = queue_.ScheduleNow([] { throw std::runtime_error("task failed"); });
  queue_.ScheduleNow(Record("next"));
  EXPECT_THROW(queue_.RunDue(), std::runtime_error);
  EXPECT_TRUE(queue_.HasTimers());
  queue_.RunDue();
  EXPECT_EQ(ran_, std::vector<std::string>{"next"});
  EXPECT_FALSE(queue_.HasTimers());
  EXPECT_EQ(queue_.ScheduleNow(Record("reuses")), thrower);
}

TEST_F(TimerQueue, AThrowingPostedTaskLosesNoneOfTheOthers) {
  queue_.Post([&] {
    ran_.push_back("before");
    queue_.Post([&] {
      ran_.push_back("posted meanwhile");
      return false;
    });
    return false;
  });
  queue_.Post([]() -> bool { throw std::runtime_error("completion failed"); });
  queue_.Post([&] {
    ran_.push_back("after");
    return true;
  });
  EXPECT_THROW(queue_.RunPosted(), std::runtime_error);
  // The run resumes behind the thrower: what was left of the batch goes before the task posted
  // meanwhile, and the true comes from "after".
  EXPECT_TRUE(queue_.RunPosted());
  EXPECT_EQ(ran_, (std::vector<std::string>{"before", "after", "posted meanwhile"}));
}

TEST_F(TimerQueue, ATaskWhoseDestructorCancelsTheNextTimerEndsTheRunCleanly) {
  struct CancelOnDestroy {
    CDelayedExecutor* queue;
    // A pointer, because next gets its id only after the guard is made. The temporary passed to
    // make_shared is destroyed while next is still kNoTimer and so cancels nothing.
    uint32_t* id;
    ~CancelOnDestroy() { queue->Cancel(*id); }
  };
  uint32_t next = kNoTimer;
  auto guard = std::make_shared<CancelOnDestroy>(CancelOnDestroy{&queue_, &next});
  // The first task holds the last reference: its destruction, once it has run, cancels the timer after it.
  queue_.ScheduleNow([this, guard] { ran_.push_back("first"); });
  next = queue_.ScheduleNow(Record("cancelled"));
  queue_.ScheduleNow(Record("last"));
  guard.reset();
  // Cancelling from the destructor removes the very timer that would run next, so the pass has to
  // look up its next timer after the task is destroyed.
  queue_.RunDue();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "last"}));
  EXPECT_FALSE(queue_.HasTimers());
}

TEST_F(TimerQueue, DroppingTasksUnrunLetsTheirDestructorsUseTheQueue) {
  struct CancelOnDestroy {
    CDelayedExecutor* queue;
    uint32_t id;
    ~CancelOnDestroy() { queue->Cancel(id); }
  };
  const uint32_t pending = queue_.ScheduleAfterMs(10, [] {});
  auto guard = std::make_shared<CancelOnDestroy>(CancelOnDestroy{&queue_, pending});
  queue_.ScheduleAfterMs(10, [guard] {});
  queue_.Post([guard] { return true; });
  // From here only the two queued tasks hold the guard, so its destructor calls Cancel from inside
  // Reset.
  guard.reset();
  queue_.Reset();
  EXPECT_FALSE(queue_.HasTimers());
  // The posted task would have returned true; false shows that Reset dropped it without running
  // it.
  EXPECT_FALSE(queue_.RunPosted());
  EXPECT_EQ(queue_.ScheduleNow([] {}), 1u);
}

}  // namespace
}  // namespace ipcam
