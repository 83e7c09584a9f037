/*
 * Checks a timer object that owns at most one task on a shared timer queue and takes it off again
 * when cancelled or destroyed. Tasks run only inside RunDue; the fixture's RunFor moves the manual
 * clock and then calls it, so due times are exact. The tasks made by Record log their names in
 * ran_, which the tests compare. The owner stops being pending before its task starts, which lets
 * a task schedule or destroy its own timer.
 */
#include "util/scoped_timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/timer_queue_fixture.h"

namespace ipcam {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using OwnedTimer = TimerQueue;

TEST_F(OwnedTimer, FiresOnceAfterItsDelayOrAtItsTimeAndThenIsNoLongerPending) {
  ScopedTimer after(queue_);
  ScopedTimer at(queue_);
  ASSERT_TRUE(after.Schedule(milliseconds(50), Record("after")));
  // This overload takes a point on the steady clock instead of a delay. With due times 50 and 80
  // ms away, the steps of 49, 1 and 30 ms stop just before the first, on it, and on the second.
  ASSERT_TRUE(at.Schedule(clock_.Steady() + milliseconds(80), Record("at")));
  EXPECT_TRUE(after.Pending());
  EXPECT_TRUE(at.Pending());

  RunFor(milliseconds(49));
  EXPECT_TRUE(ran_.empty());
  RunFor(milliseconds(1));
  EXPECT_EQ(ran_, std::vector<std::string>{"after"});
  EXPECT_FALSE(after.Pending());
  EXPECT_TRUE(at.Pending());

  RunFor(milliseconds(30));
  EXPECT_EQ(ran_, (std::vector<std::string>{"after", "at"}));
  EXPECT_FALSE(at.Pending());
  RunFor(seconds(10));
  EXPECT_EQ(ran_.size(), 2u);
  EXPECT_FALSE(queue_.HasTimers());
}

TEST_F(OwnedTimer, CancelOrDestructionBeforeItIsDueRunsNothingAndLeavesOtherTimersAlone) {
  const uint32_t other = queue_.ScheduleAfterMs(10, Record("other"));
  ScopedTimer cancelled(queue_);
  cancelled.Schedule(milliseconds(10), Record("cancelled"));
  cancelled.Cancel();
  EXPECT_FALSE(cancelled.Pending());
  // Nothing is pending any more, so this adds nothing to the queue's count: the 2 checked below
  // are the first Cancel and the destructor.
  cancelled.Cancel();
  {
    ScopedTimer destroyed(queue_);
    destroyed.Schedule(milliseconds(10), Record("destroyed"));
  }
  EXPECT_EQ(queue_.GetStats().canceled, 2u);
  RunFor(milliseconds(10));
  EXPECT_EQ(ran_, std::vector<std::string>{"other"});
  queue_.Cancel(other);
}

TEST_F(OwnedTimer, ForgetsItsIdOnceRunSoAReusedIdIsNeverCancelled) {
  ScopedTimer timer(queue_);
  timer.Schedule(kNoDelay, Record("mine"));
  queue_.RunDue();
  // The queue hands the freed id to the next timer; the owner's cancel must not reach it.
  queue_.ScheduleNow(Record("somebody else's"));
  // An owner that still held its old id would remove the second task here, and ran_ would end with
  // "mine" alone.
  timer.Cancel();
  queue_.RunDue();
  EXPECT_EQ(ran_, (std::vector<std::string>{"mine", "somebody else's"}));
}

TEST_F(OwnedTimer, ASecondScheduleReplacesThePendingTask) {
  ScopedTimer timer(queue_);
  timer.Schedule(milliseconds(10), Record("first"));
  timer.Schedule(milliseconds(20), Record("second"));
  // One second passes both due times, so a first task left on the queue would show up in ran_.
  RunFor(seconds(1));
  EXPECT_EQ(ran_, std::vector<std::string>{"second"});
}

TEST_F(OwnedTimer, ARefusedScheduleLeavesItNotPending) {
  // This leaves room for one waiting timer, which the filler takes. Once the filler has run, the
  // same ScopedTimer can be scheduled, so a refusal does not spoil it.
  queue_.SetLimit(0, 1);
  queue_.ScheduleAfterMs(10, Record("filler"));
  ScopedTimer timer(queue_);
  EXPECT_FALSE(timer.Schedule(milliseconds(10), Record("refused")));
  EXPECT_FALSE(timer.Pending());
  RunFor(milliseconds(10));
  EXPECT_TRUE(timer.Schedule(milliseconds(10), Record("accepted")));
  RunFor(milliseconds(10));
  EXPECT_EQ(ran_, (std::vector<std::string>{"filler", "accepted"}));
}

TEST_F(OwnedTimer, ItsTaskMayScheduleItAgain) {
  ScopedTimer timer(queue_);
  int runs = 0;
  // The task passes itself to Schedule, so it needs a declared type; a lambda held by auto could
  // not name itself.
  std::function<void()> tick = [&] {
    ++runs;
    EXPECT_FALSE(timer.Pending());
    if (runs < 3) {
      EXPECT_TRUE(timer.Schedule(milliseconds(10), tick));
    }
  };
  timer.Schedule(milliseconds(10), tick);
  // Three steps are enough for the three runs; the other two would expose a task scheduled once
  // too often.
  for (int i = 0; i < 5; ++i) RunFor(milliseconds(10));
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(timer.Pending());
  EXPECT_FALSE(queue_.HasTimers());
}

TEST_F(OwnedTimer, ItsTaskMayDestroyItBeforeOrAfterSchedulingItAgain) {
  for (const bool rescheduleFirst : {false, true}) {
    SCOPED_TRACE(rescheduleFirst ? "rescheduled, then destroyed" : "destroyed");
    ran_.clear();
    auto timer = std::make_unique<ScopedTimer>(queue_);
    timer->Schedule(kNoDelay, [&] {
      if (rescheduleFirst) timer->Schedule(kNoDelay, Record("again"));
      // The task destroys its owner while it is running, so the callable must not live inside the
      // ScopedTimer: the next statement still uses its captures. In the second round the pending
      // "again" has to go with the owner, which the RunFor below confirms.
      timer.reset();
      ran_.push_back("destroyed");
    });
    queue_.RunDue();
    RunFor(seconds(1));
    EXPECT_EQ(ran_, std::vector<std::string>{"destroyed"});
    EXPECT_FALSE(queue_.HasTimers());
  }
}

}  // namespace
}  // namespace ipcam
