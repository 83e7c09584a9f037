/*
 * Drives an EventLoop pass by pass and checks what RunOnce does with timers, posted tasks,
 * descriptor watches and wakes. The ManualLoop tests run on a manual clock, where a wait moves the
 * time instead of sleeping, so waits can be compared exactly; the EventLoop tests run on real
 * time, two of them with a second thread. Local socket pairs make descriptors ready on demand. The
 * global allocation operators are replaced for the whole program, and the last test reads their
 * count.
 */
#include "platform/event_loop.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Atomic because the threads that some tests start allocate too. Relaxed order is enough, as the
// count orders no other data.
std::atomic<long> allocations{0};

void* CountedAllocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may answer null for a size of 0 without having failed, while operator new must return a
  // real pointer, so at least one byte is requested.
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) return pointer;
  throw std::bad_alloc();
}

void Free(void* pointer) { std::free(pointer); }

}  // namespace

// Counts every allocation of the test program, so that a settled pass can be shown to make none.
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
// The delete forms are replaced along with new, since memory from malloc has to go back through
// free.
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }

namespace tessera::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Both ends of a connected local stream socket pair.
struct SocketPair {
  SocketPair() {
    // On failure both ends become -1, so the destructor closes nothing and a watch of Near() gets
    // an invalid descriptor.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) ends = {-1, -1};
  }
  ~SocketPair() {
    for (int& end : ends) Close(end);
  }
  // A copy would close the same numbers a second time, when they might already belong to another
  // socket.
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  // Resets the number to -1, so a test can close one end early and the destructor then passes over
  // it.
  static void Close(int& end) {
    if (end >= 0) close(end);
    end = -1;
  }
  // One byte written to the far end makes the near end readable until a handler reads it. Many
  // tests leave it unread to keep the descriptor ready.
  void Send() const { ASSERT_EQ(write(ends[1], "x", 1), 1); }
  int Near() const { return ends[0]; }

  std::array<int, 2> ends{};
};

// The order of the members matters: the manual clock is installed before the loop is built, and
// the loop is destroyed while that clock is still installed.
class ManualLoop : public ::testing::Test {
 protected:
  ManualClock clock;
  ScopedClock scoped{clock};
  EventLoop loop;
};

TEST_F(ManualLoop, ATimerRunsAtItsTimeWithNothingElseToWakeTheLoop) {
  const SteadyTime start = clock.Steady();
  std::vector<int> order;
  LoopTimer late(loop), early(loop), sameAsEarly(loop);
  late.After(seconds(30), [&] { order.push_back(3); });
  early.After(seconds(5), [&] { order.push_back(1); });
  // Due at the same instant as the timer set just before it; of two equal times, the one set first
  // runs first.
  sameAsEarly.After(seconds(5), [&] { order.push_back(2); });

  // Without a bound only the timers limit the wait. The pass answers how long it waited and runs
  // both timers due at 5 s.
  EXPECT_EQ(loop.RunOnce(std::nullopt), seconds(5));
  EXPECT_EQ(clock.Steady(), start + seconds(5));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(early.Pending());
  EXPECT_TRUE(late.Pending());

  // Waits the remaining 25 s, up to the 30 s counted from the start.
  loop.RunOnce(std::nullopt);
  EXPECT_EQ(clock.Steady(), start + seconds(30));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loop.TimerCount(), 0u);
}

TEST_F(ManualLoop, TheWaitEndsAtTheEarlierOfTheBoundAndTheNextTimer) {
  const SteadyTime start = clock.Steady();
  LoopTimer timer(loop);
  bool ran = false;
  timer.After(seconds(10), [&] { ran = true; });
  // The bound at 2 s comes before the timer at 10 s, so the pass ends with no timer run and the
  // timer keeps its time.
  loop.RunOnce(start + seconds(2));
  EXPECT_EQ(clock.Steady(), start + seconds(2));
  EXPECT_FALSE(ran);
  EXPECT_EQ(loop.NextDue(), start + seconds(10));
  EXPECT_EQ(loop.RunOnce(start), Nanoseconds::zero()) << "a bound already past polls";
}

TEST_F(ManualLoop, CancelledDestroyedOrReplacedTimersNeverRunTheirOldTask) {
  std::vector<std::string> ran;
  LoopTimer cancelled(loop), replaced(loop);
  auto destroyed = std::make_unique<LoopTimer>(loop);
  cancelled.After(seconds(1), [&] { ran.push_back("cancelled"); });
  destroyed->After(seconds(1), [&] { ran.push_back("destroyed"); });
  replaced.After(seconds(1), [&] { ran.push_back("old"); });
  // Setting a pending timer again replaces both its time and its task; it still counts as one
  // timer.
  replaced.After(seconds(3), [&] { ran.push_back("new"); });
  cancelled.Cancel();
  destroyed.reset();

  // Of the three timers only the replaced one is left, due at 3 s rather than 1 s.
  EXPECT_EQ(loop.TimerCount(), 1u);
  EXPECT_EQ(replaced.Due(), clock.Steady() + seconds(3));
  loop.RunOnce(std::nullopt);
  EXPECT_EQ(ran, (std::vector<std::string>{"new"}));
}

TEST_F(ManualLoop, ATaskThatSetsItsOwnTimerForNowRunsInTheNextPass) {
  LoopTimer timer(loop);
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    // Sets the timer again from within its own task, due at the very instant the pass is handling.
    timer.After(Nanoseconds::zero(), again);
  };
  timer.After(Nanoseconds::zero(), again);
  // The task runs once although it is due again at once. Were the pass to go on until no timer is
  // due, this call would not return.
  loop.RunOnce(std::nullopt);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(timer.Pending());
  loop.RunOnce(std::nullopt);
  EXPECT_EQ(runs, 2);
}

TEST_F(ManualLoop, ManyTimersRunInDueOrderWhateverTheOrderTheyWereSet) {
  // Spread so that the heap reorders on every insertion and removal.
  constexpr int kTimers = 64;
  std::vector<std::unique_ptr<LoopTimer>> timers;
  std::vector<int> order;
  for (int i = 0; i < kTimers; ++i) {
    // 37 and 64 have no common factor, so each due number from 0 to 63 comes up once, in the order
    // 0, 37, 10, 47 and so on.
    const int due = (i * 37) % kTimers;
    timers.push_back(std::make_unique<LoopTimer>(loop));
    timers.back()->After(milliseconds(10 * (due + 1)), [&order, due] { order.push_back(due); });
  }
  // Cancels 13 of the 64 timers at scattered places in the heap; the other 51 must still run in
  // order.
  for (int i = 0; i < kTimers; i += 5) timers[i]->Cancel();
  while (loop.TimerCount() > 0) loop.RunOnce(std::nullopt);
  std::vector<int> expected;
  for (int i = 0; i < kTimers; ++i) {
    if (i % 5 != 0) expected.push_back((i * 37) % kTimers);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(order, expected);
}

TEST_F(ManualLoop, WhatFiresMarksItsOwner) {
  SocketPair pair;
  IoWatch watch(loop, 7);
  ASSERT_EQ(watch.Watch(pair.Near(), kIoReadable, [](uint32_t) {}), 0);
  LoopTimer timer(loop, 9);
  timer.After(Nanoseconds::zero(), [] {});
  loop.Post([] {}, 12);
  loop.Post([] {});
  loop.Mark(200);
  pair.Send();

  loop.RunOnce(std::nullopt);
  // Four marks are expected: the watch's 7, the timer's 9, the first post's 12 and the 200 set
  // directly. The post without an owner adds none. Taking the marks also clears them.
  const EventLoop::Owners marked = loop.TakeMarked();
  EXPECT_EQ(marked.count(), 4u);
  for (const uint32_t owner : {7u, 9u, 12u, 200u}) EXPECT_TRUE(marked.test(owner)) << owner;
  EXPECT_FALSE(loop.AnyMarked());
}

TEST_F(ManualLoop, PostedTasksRunAfterReadyHandlersAndDueTimersAndPostsOfThePassWaitForTheNext) {
  SocketPair pair;
  std::vector<std::string> order;
  IoWatch watch(loop);
  ASSERT_EQ(watch.Watch(pair.Near(), kIoReadable, [&](uint32_t) { order.push_back("ready"); }), 0);
  LoopTimer timer(loop);
  timer.After(Nanoseconds::zero(), [&] {
    order.push_back("timer");
    // Posted while the pass is running, so it must wait for the next pass, even though the posted
    // tasks of this one have yet to run.
    loop.Post([&] { order.push_back("posted by the timer"); });
  });
  loop.Post([&] { order.push_back("posted"); });
  pair.Send();

  EXPECT_EQ(loop.RunOnce(clock.Steady() + seconds(60)), Nanoseconds::zero()) << "a posted task makes the pass poll";
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "timer", "posted"}));
  // The byte is still unread, so a live watch would report again in the next pass.
  watch.Reset();
  loop.RunOnce(clock.Steady() + seconds(60));
  EXPECT_EQ(order.back(), "posted by the timer");
}

TEST_F(ManualLoop, WhileOrdinaryWatchesAreBusyDeferrableHandlersStopAtTheirBudgetAndTheRestRunInTheNextPass) {
  // Three deferrable descriptors ready at once whose handlers take 1.5 ms each, and one ordinary one.
  constexpr int kDeferrable = 3;
  std::array<SocketPair, kDeferrable + 1> pairs;
  std::array<IoWatch, kDeferrable + 1> watches{IoWatch(loop), IoWatch(loop), IoWatch(loop), IoWatch(loop)};
  std::array<int, kDeferrable + 1> runs{};
  for (int i = 0; i <= kDeferrable; ++i) {
    // The last index is the ordinary descriptor, the ones before it are deferrable.
    const bool deferrable = i < kDeferrable;
    watches[i].SetDeferrable(deferrable);
    ASSERT_EQ(watches[i].Watch(pairs[i].Near(), kIoReadable,
                               [&, i, deferrable](uint32_t) {
                                 char byte = 0;
                                 // Reading the byte ends the readiness, so a descriptor shows up
                                 // again only if its handler has not run or more is sent.
                                 EXPECT_EQ(read(pairs[i].Near(), &byte, 1), 1);
                                 ++runs[i];
                                 if (deferrable) clock.Advance(std::chrono::microseconds(1500));
                               }),
              0);
  }
  // The ordinary descriptor was read just before: the budget applies.
  pairs[kDeferrable].Send();
  // A bound of the present time makes the pass poll, so only the handlers move the clock.
  loop.RunOnce(clock.Steady());
  ASSERT_EQ(runs[kDeferrable], 1);
  // Leaves out the preparing run, so that from here each count stands for the bytes sent to all
  // four below.
  runs[kDeferrable] = 0;
  for (auto& pair : pairs) pair.Send();

  loop.RunOnce(clock.Steady());
  // The second handler passes the 2 ms budget and still ends; the third waits, whatever the order of the
  // events, while the ordinary handler runs.
  EXPECT_EQ(runs[kDeferrable], 1);
  // After the first handler 1.5 ms have passed, under the budget, so a second starts; after it 3
  // ms have passed and the third is held back.
  EXPECT_EQ(runs[0] + runs[1] + runs[2], 2);
  EXPECT_EQ(loop.LastDeferredCount(), 1u);
  // Counts the handlers that ran, two deferrable and one ordinary, not the one left waiting.
  EXPECT_EQ(loop.LastReadyCount(), 3u);

  // Nothing new was sent; the byte still unread on the third descriptor brings its handler in now.
  loop.RunOnce(clock.Steady());
  EXPECT_EQ(runs, (std::array<int, kDeferrable + 1>{1, 1, 1, 1}));
  EXPECT_EQ(loop.LastDeferredCount(), 0u);

  // With no ordinary descriptor read for the busy window, nothing waits.
  clock.Advance(EventLoop::kBusyWindow);
  for (int i = 0; i < kDeferrable; ++i) pairs[i].Send();
  loop.RunOnce(clock.Steady());
  // All three deferrable handlers ran in one pass, 4.5 ms in total, because the budget holds only
  // while ordinary descriptors are busy.
  EXPECT_EQ(runs, (std::array<int, kDeferrable + 1>{2, 2, 2, 1}));
  EXPECT_EQ(loop.LastDeferredCount(), 0u);
}

TEST_F(ManualLoop, DeferrableDescriptorsLeftWaitingGoFirstSoThatNoneStarvesBehindOneThatTakesTheBudget) {
  // An ordinary descriptor and three deferrable ones, all ready in every pass (nothing is ever read), each
  // deferrable handler taking the whole budget: one of them runs per pass. The kernel reports them in the
  // same order pass after pass, the ordinary one first.
  constexpr int kDeferrable = 3;
  std::array<SocketPair, kDeferrable + 1> pairs;
  std::array<IoWatch, kDeferrable + 1> watches{IoWatch(loop), IoWatch(loop), IoWatch(loop), IoWatch(loop)};
  std::vector<int> calls;
  for (int i = 0; i <= kDeferrable; ++i) {
    pairs[i].Send();
    // Here index 0 is the ordinary descriptor, the reverse of the test before.
    const bool deferrable = i > 0;
    watches[i].SetDeferrable(deferrable);
    ASSERT_EQ(watches[i].Watch(pairs[i].Near(), kIoReadable,
                               [&, i, deferrable](uint32_t) {
                                 calls.push_back(i);
                                 // One handler uses up the whole budget, so the other two
                                 // deferrable ones are left waiting in each pass.
                                 if (deferrable) clock.Advance(EventLoop::kDeferrableBudget);
                               }),
              0);
  }
  constexpr int kPasses = 9;
  std::vector<int> ranInPass;
  for (int pass = 0; pass < kPasses; ++pass) {
    calls.clear();
    loop.RunOnce(clock.Steady());
    ASSERT_EQ(calls.size(), 2u) << "pass " << pass;
    EXPECT_EQ(calls[0], 0) << "the ordinary descriptor keeps its place, pass " << pass;
    EXPECT_EQ(loop.LastDeferredCount(), static_cast<std::size_t>(kDeferrable - 1));
    ranInPass.push_back(calls[1]);
  }
  // Each deferrable descriptor runs within every three passes: a pass at most behind each of the others.
  for (int first = 0; first + kDeferrable <= kPasses; ++first) {
    // Looks at each run of three consecutive passes, seven in all. If the kernel's order alone
    // decided, the same deferrable descriptor would run every time and the other two would never
    // appear.
    std::vector<int> window(ranInPass.begin() + first, ranInPass.begin() + first + kDeferrable);
    std::sort(window.begin(), window.end());
    EXPECT_EQ(window, (std::vector<int>{1, 2, 3})) << "passes " << first << " to " << first + kDeferrable - 1;
  }
}

TEST_F(ManualLoop, ForgettingThePassesDropsAnUntakenWakeTheMarksAndTheBusyWindow) {
  SocketPair pair;
  IoWatch stream(loop);
  ASSERT_EQ(stream.Watch(pair.Near(), kIoReadable,
                         [&](uint32_t) {
                           char byte = 0;
                           // Empties the socket; a byte left in it would end the 30 s wait below
                           // at once.
                           EXPECT_EQ(read(pair.Near(), &byte, 1), 1);
                         }),
            0);
  pair.Send();
  // This pass handles an ordinary watch, which opens the busy window that is checked below.
  loop.RunOnce(clock.Steady());
  loop.Wake();
  loop.Mark(5);
  ASSERT_TRUE(loop.OrdinaryBusy(clock.Steady()));

  loop.ForgetPasses();
  EXPECT_FALSE(loop.OrdinaryBusy(clock.Steady()));
  EXPECT_FALSE(loop.AnyMarked());
  // A wake still held would end the wait after zero time; the full 30 s show that it is gone.
  EXPECT_EQ(loop.RunOnce(clock.Steady() + seconds(30)), seconds(30)) << "the wake was not taken";
  // Only the state left by earlier passes is dropped; the watches stay registered.
  EXPECT_TRUE(stream.Active());
}

TEST_F(ManualLoop, ThePostsAfterOneThatThrewRunInTheNextPassBeforeNewerOnes) {
  std::vector<int> order;
  loop.Post([&] { order.push_back(1); });
  loop.Post([] { throw std::runtime_error("broken"); });
  loop.Post([&] { order.push_back(2); });
  // The first task has run and the second throws. The third stays queued, and the one that threw
  // is not tried again.
  EXPECT_THROW(loop.RunOnce(std::nullopt), std::runtime_error);
  // Joins the queue behind the task left over from the broken pass, hence the order 1, 2, 3.
  loop.Post([&] { order.push_back(3); });
  loop.RunOnce(std::nullopt);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(ManualLoop, AWakeBeforeTheWaitEndsItAtOnce) {
  const SteadyTime start = clock.Steady();
  loop.Wake();
  // A wake is kept until the next wait, so one that arrives while no pass is running is not lost.
  EXPECT_EQ(loop.RunOnce(start + seconds(60)), Nanoseconds::zero());
  EXPECT_EQ(clock.Steady(), start);
}

TEST(EventLoop, AWakeFromAnotherThreadEndsAWaitOnDescriptorsAndAWaitWithout) {
  for (const bool withWatch : {false, true}) {
    EventLoop loop;
    SocketPair pair;
    IoWatch watch(loop);
    if (withWatch) {
      ASSERT_EQ(watch.Watch(pair.Near(), kIoReadable, [](uint32_t) {}), 0);
    }
    std::thread waker([&] {
      // Gives the loop time to enter its wait. Should the wake still come first, it is kept for
      // the wait that follows.
      std::this_thread::sleep_for(milliseconds(20));
      loop.Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    // There is neither a bound nor a timer here, so a lost wake would leave the test hanging in
    // this call.
    loop.RunOnce(std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread uses the loop and must have ended before the loop goes out of scope.
    waker.join();
    EXPECT_LT(took, seconds(5)) << (withWatch ? "with a watch" : "without");
    EXPECT_EQ(loop.LastWaitError(), 0);
  }
}

TEST(EventLoop, AWakeThatMeetsTheDrainOfAnEarlierOneLeavesLaterWakesWorking) {
  // Forgetting the passes drains the wake descriptor while another thread may wake the loop: a wake that
  // lands between the two may be forgotten, but the wakes after it must still end a wait.
  EventLoop loop;
  SocketPair pair;
  IoWatch idle(loop);  // a watch, so that the wait is on the descriptors
  ASSERT_EQ(idle.Watch(pair.Near(), kIoReadable, [](uint32_t) {}), 0);
  std::atomic<int> round{0};
  std::atomic<int> woke{0};
  std::atomic<bool> done{false};
  std::thread waker([&] {
    for (int seen = 0; !done.load();) {
      const int now = round.load();
      // Spins until a new round is published, so that the thread wakes the loop once per round.
      if (now == seen) continue;
      seen = now;
      loop.Wake();
      // Stored after the wake has returned, which tells the main thread that this round's wake is
      // complete.
      woke.store(now);
    }
  });
  const auto until = std::chrono::steady_clock::now() + seconds(1);
  int stuck = 0;
  for (int r = 1; std::chrono::steady_clock::now() < until && stuck == 0; ++r) {
    // Published right before the drain, so that the other thread's wake and the drain run at
    // nearly the same time.
    round.store(r);
    loop.ForgetPasses();
    // Waits until the racing wake is over, so that the wake below is certain to come after both it
    // and the drain.
    while (woke.load() != r) {
    }
    loop.Wake();
    // A wait of 400 ms or more was ended by its 500 ms bound and not by the wake. The round is
    // then kept for the message, and the loop stops.
    if (loop.RunOnce(SteadyNow() + milliseconds(500)) >= milliseconds(400)) stuck = r;
  }
  // Must be set before the join, as the thread spins until it sees it.
  done.store(true);
  waker.join();
  EXPECT_EQ(stuck, 0) << "a wake after round " << stuck << " did not end the wait";
}

TEST(EventLoop, ReadinessIsWhatSelectWouldReport) {
  // What each kind of event reports for a watch of all three conditions, and for a watch of none.
  enum Event { kData, kPeerClosed, kNothing };
  const struct {
    Event event;
    uint32_t conditions;
    uint32_t expected;
  } cases[] = {
      {kData, kIoReadable | kIoWritable, kIoReadable | kIoWritable},
      {kNothing, kIoReadable, 0},
      {kNothing, kIoWritable, kIoWritable},
      {kPeerClosed, kIoReadable, kIoReadable},
      {kData, 0, 0},
      {kPeerClosed, 0, 0},
  };
  for (const auto& c : cases) {
    EventLoop loop;
    SocketPair pair;
    if (c.event == kData) pair.Send();
    if (c.event == kPeerClosed) SocketPair::Close(pair.ends[1]);
    IoWatch watch(loop);
    // Stays 0 when nothing is reported. epoll signals a hangup even when it was not asked for, so
    // the row with a closed peer and no conditions expects that signal not to reach the handler as
    // a condition.
    uint32_t seen = 0;
    ASSERT_EQ(watch.Watch(pair.Near(), c.conditions, [&](uint32_t ready) { seen |= ready; }), 0);
    // The bound is already reached, so the rows that expect nothing do not block.
    loop.RunOnce(std::chrono::steady_clock::now());
    EXPECT_EQ(seen, c.expected) << "event " << c.event << ", conditions " << c.conditions;
    EXPECT_EQ(watch.Conditions(), c.conditions);
  }
}

TEST(EventLoop, ChangedConditionsTakeEffectAndAWatchKeepsReportingWhileReady) {
  EventLoop loop;
  SocketPair pair;
  IoWatch watch(loop);
  uint32_t seen = 0;
  ASSERT_EQ(watch.Watch(pair.Near(), kIoReadable, [&](uint32_t ready) { seen = ready; }), 0);
  pair.Send();
  // The byte is not read between the passes, so the second must report it as well: readiness is a
  // state, not a one-time event.
  for (int pass = 0; pass < 2; ++pass) {
    seen = 0;
    loop.RunOnce(std::chrono::steady_clock::now());
    EXPECT_EQ(seen, kIoReadable) << "pass " << pass;
  }
  // The new conditions replace the old ones. The unread byte still makes the socket readable, yet
  // only writable is reported.
  ASSERT_EQ(watch.SetConditions(kIoWritable), 0);
  seen = 0;
  loop.RunOnce(std::chrono::steady_clock::now());
  EXPECT_EQ(seen, kIoWritable);
  // With no conditions the watch stays registered but silent, which is different from a reset.
  ASSERT_EQ(watch.SetConditions(0), 0);
  EXPECT_TRUE(watch.Active());
  seen = 0;
  loop.RunOnce(std::chrono::steady_clock::now());
  EXPECT_EQ(seen, 0u);
}

TEST(EventLoop, AHandlerThatDestroysItsOwnOrAnotherReadyWatchLeavesNothingStale) {
  EventLoop loop;
  SocketPair first, second;
  first.Send();
  second.Send();
  auto firstWatch = std::make_unique<IoWatch>(loop);
  auto secondWatch = std::make_unique<IoWatch>(loop);
  int calls = 0;
  // Whichever runs first destroys both; the other's event of the same pass must find nothing.
  auto destroyBoth = [&](uint32_t) {
    ++calls;
    // One of these two calls destroys the watch whose handler is running. The handler still has to
    // finish, as it uses its captures afterwards.
    firstWatch.reset();
    secondWatch.reset();
  };
  ASSERT_EQ(firstWatch->Watch(first.Near(), kIoReadable, destroyBoth), 0);
  ASSERT_EQ(secondWatch->Watch(second.Near(), kIoReadable, destroyBoth), 0);
  loop.RunOnce(std::chrono::steady_clock::now());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.WatchCount(), 0u);
}

TEST(EventLoop, AStaleEventOfAClosedAndReusedDescriptorReachesNoNewWatch) {
  EventLoop loop;
  auto first = std::make_unique<SocketPair>();
  auto second = std::make_unique<SocketPair>();
  first->Send();
  second->Send();
  IoWatch firstWatch(loop), secondWatch(loop), replacement(loop);
  std::unique_ptr<SocketPair> reused;
  int secondCalls = 0, replacementCalls = 0;
  int firstCalls = 0;
  // Called from whichever handler runs first: drops the other watch, closes its pair and watches a
  // new descriptor under the same number, while the other's event of this pass is still
  // outstanding.
  std::function<void(IoWatch&, std::unique_ptr<SocketPair>&)> replace = [&](IoWatch& other,
                                                                            std::unique_ptr<SocketPair>& pair) {
    const int number = pair->Near();
    other.Reset();
    pair.reset();
    reused = std::make_unique<SocketPair>();
    // Pairs take the lowest free numbers, so the near end of the new pair reuses the closed one.
    ASSERT_EQ(reused->Near(), number);
    // A fresh socket is writable straight away, so the next pass is certain to have something to
    // report for it.
    ASSERT_EQ(replacement.Watch(reused->Near(), kIoReadable | kIoWritable, [&](uint32_t) { ++replacementCalls; }), 0);
  };
  ASSERT_EQ(firstWatch.Watch(first->Near(), kIoReadable,
                             [&](uint32_t) {
                               ++firstCalls;
                               // The order of the two events is not fixed, so each handler
                               // replaces the other only if that one has not run yet.
                               if (secondCalls == 0) replace(secondWatch, second);
                               // Its byte is never read; without this the handler would run again
                               // in the second pass.
                               firstWatch.Reset();
                             }),
            0);
  ASSERT_EQ(secondWatch.Watch(second->Near(), kIoReadable,
                              [&](uint32_t) {
                                ++secondCalls;
                                if (firstCalls == 0) replace(firstWatch, first);
                                secondWatch.Reset();
                              }),
            0);
  loop.RunOnce(std::chrono::steady_clock::now());
  EXPECT_EQ(firstCalls + secondCalls, 1);
  EXPECT_EQ(replacementCalls, 0) << "the old descriptor's event of this pass went to its replacement";
  loop.RunOnce(std::chrono::steady_clock::now());
  EXPECT_EQ(replacementCalls, 1) << "the new descriptor is writable";
}

TEST(EventLoop, ANewWatchOfADescriptorNumberTakesItFromAWatchThatOutlivedItsDescriptor) {
  EventLoop loop;
  auto pair = std::make_unique<SocketPair>();
  IoWatch old(loop), fresh(loop);
  // This watch is not reset before its descriptor closes. The kernel drops a closed descriptor
  // from epoll by itself, but the watch still holds the number.
  ASSERT_EQ(old.Watch(pair->Near(), kIoReadable, [](uint32_t) {}), 0);
  const int number = pair->Near();
  pair.reset();
  pair = std::make_unique<SocketPair>();
  ASSERT_EQ(pair->Near(), number);
  int calls = 0;
  ASSERT_EQ(fresh.Watch(pair->Near(), kIoReadable, [&](uint32_t) { ++calls; }), 0);
  // The number now belongs to the new watch, so the old one counts as inactive although nobody
  // reset it.
  EXPECT_FALSE(old.Active());
  old.Reset();  // must not remove the new registration
  pair->Send();
  loop.RunOnce(std::chrono::steady_clock::now());
  EXPECT_EQ(calls, 1);
  // One watch, not two: the old one left no entry behind.
  EXPECT_EQ(loop.WatchCount(), 1u);
}

TEST(EventLoop, ARefusedRegistrationAnswersItsErrorAndLeavesTheWatchInactive) {
  EventLoop loop;
  IoWatch watch(loop);
  // A file in memory is always ready, so epoll refuses to watch it.
  const int file = memfd_create("event-loop", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  // The answer is the errno value itself, 0 standing for success.
  EXPECT_EQ(watch.Watch(file, kIoReadable, [](uint32_t) {}), EPERM);
  EXPECT_FALSE(watch.Active());
  EXPECT_EQ(loop.WatchCount(), 0u);
  close(file);
}

TEST(EventLoop, ASettledPassAllocatesNothing) {
  EventLoop loop;
  SocketPair pair;
  IoWatch watch(loop, 3);
  LoopTimer timer(loop, 4);
  int reads = 0;
  ASSERT_EQ(watch.Watch(pair.Near(), kIoReadable, [&](uint32_t) { ++reads; }), 0);
  pair.Send();
  auto pass = [&] {
    // The tasks capture a single reference; a larger capture could make the function object itself
    // allocate.
    timer.After(Nanoseconds::zero(), [&reads] { ++reads; });
    loop.Post([&reads] { ++reads; }, 5);
    // Sets the conditions the watch already has, so that this call is covered by the count too.
    watch.SetConditions(kIoReadable);
    loop.RunOnce(std::chrono::steady_clock::now());
    loop.TakeMarked();
  };
  // The first passes may allocate while the loop's containers grow to the size they need, so they
  // are left out of the count.
  for (int i = 0; i < 3; ++i) pass();
  const long before = allocations.load();
  for (int i = 0; i < 100; ++i) pass();
  EXPECT_EQ(allocations.load() - before, 0);
  // Each pass adds one for the watch, whose byte is never read, one for the timer and one for the
  // post. With 3 + 100 passes that makes 309, which shows that the passes counted did their work.
  EXPECT_EQ(reads, 3 * 103);
}

}  // namespace
}  // namespace tessera::platform
