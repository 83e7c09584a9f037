/*
 * Checks a bounded message queue from one thread and across two. Messages come out in posting
 * order, a post on a full queue blocks until a take, and a wait ends on a message or on Wake.
 * Helper threads signal through atomic flags that Eventually polls.
 */
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessera::platform {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Waits until the flag is set, giving up after a bound that a working queue never reaches.
bool Eventually(const std::atomic<bool>& flag) {
  const auto giveUp = std::chrono::steady_clock::now() + seconds(30);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(MessageQueue, TakesInPostingOrder) {
  MessageQueue<int> queue(5);
  EXPECT_EQ(queue.Post(1), 1u);
  EXPECT_EQ(queue.Post(2), 2u);
  EXPECT_EQ(queue.Post(3), 3u);
  EXPECT_EQ(queue.Count(), 3u);
  EXPECT_EQ(queue.TryTake(), 1);
  EXPECT_EQ(queue.TryTake(), 2);
  EXPECT_EQ(queue.TryTake(), 3);
  EXPECT_EQ(queue.TryTake(), std::nullopt);
}

TEST(MessageQueue, APostOnAFullQueueWaitsForATake) {
  MessageQueue<int> queue(1);
  queue.Post(1);
  std::atomic<bool> started{false}, posted{false};
  // Declared after the queue and flags it uses, so it is joined before they are destroyed.
  std::jthread poster([&] {
    started = true;
    queue.Post(2);
    posted = true;
  });
  ASSERT_TRUE(Eventually(started));
  // started is set before the Post, so these yields give the poster time to block in it.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(posted.load());
  EXPECT_EQ(queue.Count(), 1u);

  EXPECT_EQ(queue.TryTake(), 1);
  ASSERT_TRUE(Eventually(posted));
  EXPECT_EQ(queue.TryTake(), 2);
}

TEST(MessageQueue, WakeOrAMessageEndsAWait) {
  MessageQueue<int> queue(2);
  queue.Wake();
  queue.WaitForMessage(hours(1));  // the earlier Wake ends it at once

  std::atomic<bool> waiting{false};
  std::jthread waker([&] {
    // Wake may land just before the wait or during it, and must end it either way.
    Eventually(waiting);
    queue.Wake();
  });
  waiting = true;
  queue.WaitForMessage(hours(1));
  waker.join();

  queue.Post(7);
  queue.WaitForMessage(hours(1));
  EXPECT_EQ(queue.TryTake(), 7);
}

}  // namespace
}  // namespace tessera::platform
