#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "manager_fixture.h"
#include "platform/event_loop.h"

namespace tessera::testing {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using std::chrono::milliseconds;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Both ends of a local stream socket pair; `Send` makes the near end readable until it is read.
struct SocketPair {
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) ends = {-1, -1};
  }
  ~SocketPair() {
    for (const int end : ends) {
      if (end >= 0) close(end);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void Send() const { ASSERT_EQ(write(ends[1], "x", 1), 1); }
  int Near() const { return ends[0]; }
  std::array<int, 2> ends{};
};

class IoPassTest : public ManagerTest {
 protected:
  // Gives the device a socket in its read set, so that the pass waits on it.
  void GiveSocket(NiceDevice& device, int fd) {
    ON_CALL(device, FillFdSets(_, _, _)).WillByDefault(Invoke([fd](DescriptorSet& read, DescriptorSet&, DescriptorSet&) {
      read.Set(fd);
      return fd;
    }));
  }
  // A device that is not asked on every pass.
  NiceDevice& AddQuietDevice(uint32_t number) {
    auto device = std::make_unique<NiceDevice>(number);
    device->polled = false;
    NiceDevice& kept = *device;
    manager.SetDevice(number, std::move(device));
    return kept;
  }
  // A descriptor number that names nothing open.
  static int ClosedDescriptor() {
    SocketPair pair;
    return pair.Near();
  }
  // One pass on the system clock whose wait a signal interrupts.
  void InterruptedPass() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);
    platform::SetClockSource(nullptr);
    const pthread_t self = pthread_self();
    std::thread interrupter([self] {
      std::this_thread::sleep_for(milliseconds(50));
      pthread_kill(self, SIGUSR1);
    });
    manager.IoPass();
    interrupter.join();
    platform::SetClockSource(&clock);
  }
  nanoseconds Elapsed(platform::SteadyTime since) const { return platform::SteadyNow() - since; }
  // Watches a stream that takes the byte each Send writes, then runs `then`.
  static int WatchStream(platform::IoWatch& watch, SocketPair& stream, std::function<void()> then = {}) {
    return watch.Watch(stream.Near(), platform::kIoReadable, [&stream, then = std::move(then)](uint32_t) {
      char byte = 0;
      EXPECT_EQ(read(stream.Near(), &byte, 1), 1);
      if (then) then();
    });
  }

  std::vector<int> ran;
  void ScheduleRecorded(int count, nanoseconds after) {
    for (int i = 0; i < count; ++i) {
      ipcam::GetDelayedExecutor().ScheduleAfter(after.count(), [this, i] { ran.push_back(i); });
    }
  }
};

TEST_F(IoPassTest, WithoutDevicesTheIdleWaitEndsAtOnceForAQueuedBlockOrStop) {
  const std::string block = "<Nexo/>";
  manager.Post(Msg{kMsgWrite, block.data(), 7, 0});
  const auto start = platform::SteadyNow();
  const auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(manager.IoPass(), nanoseconds(0));

  manager.ProcessMessages();
  manager.Stop();
  manager.IoPass();
  EXPECT_EQ(Elapsed(start), nanoseconds(0));
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, milliseconds(900));
}

TEST_F(IoPassTest, WithoutDevicesOrTimersAPassWaitsForTheHostAlone) {
  const auto start = platform::SteadyNow();
  const nanoseconds wait = manager.IoPass();
  EXPECT_GT(wait, std::chrono::minutes(10));
  EXPECT_EQ(Elapsed(start), wait);
}

TEST_F(IoPassTest, TheRunningLoopWithoutDevicesWakesForItsStatisticsLineAndItsTimers) {
  ipcam::GetDelayedExecutor().ScheduleAfterMs(61'000, [this] { manager.Stop(); });
  const auto start = platform::SteadyNow();
  manager.Run();
  EXPECT_EQ(host.LinesWith("Schedule queue - ").size(), 1u);
  EXPECT_EQ(Elapsed(start), std::chrono::seconds(61));
}

TEST_F(IoPassTest, ADeviceWithoutSocketsOrTimersNapsOneMillisecond) {
  AddDevice(1);
  const auto start = platform::SteadyNow();
  EXPECT_EQ(manager.IoPass(), milliseconds(1));
  EXPECT_EQ(Elapsed(start), milliseconds(1));
}

// Posts that each take a millisecond and change what the host is shown, as a burst of answers does.
void PostChangingTasks(platform::ManualClock& clock, int count) {
  for (int i = 0; i < count; ++i) {
    ipcam::GetDelayedExecutor().Post([&clock] {
      clock.Advance(milliseconds(1));
      return true;
    });
  }
}

// While a stream is read, a burst of answers takes 2 ms of each pass; what it changes reaches the host
// in one capabilities document once the burst is worked off, and one at least every 32 ms while it lasts.
TEST_F(IoPassTest, ABurstCutIntoPassesWhileAStreamIsReadSendsItsDocumentWhenWorkedOff) {
  AddQuietDevice(1);
  manager.IoPass();
  SocketPair stream;
  platform::IoWatch watch;
  ASSERT_EQ(WatchStream(watch, stream), 0);
  stream.Send();
  manager.IoPass();
  const std::size_t before = DocumentsSent();

  PostChangingTasks(clock, 10);
  for (int pass = 1; pass <= 4; ++pass) {
    manager.IoPass();
    EXPECT_EQ(DocumentsSent(), before) << pass;
  }
  manager.IoPass();
  EXPECT_EQ(DocumentsSent(), before + 1);
  EXPECT_FALSE(ipcam::GetDelayedExecutor().HasPosted());

  // 40 ms of work, two tasks a pass: one document when the first held change is 32 ms old, one at the end.
  stream.Send();
  manager.IoPass();
  PostChangingTasks(clock, 40);
  std::vector<int> sentAfter;
  for (int pass = 1; pass <= 20; ++pass) {
    const std::size_t sent = DocumentsSent();
    manager.IoPass();
    if (DocumentsSent() != sent) sentAfter.push_back(pass);
  }
  EXPECT_EQ(sentAfter, (std::vector<int>{17, 20}));
}

// With no stream read lately, the same burst runs in one pass and sends one document.
TEST_F(IoPassTest, ABurstWithNoStreamReadRunsInOnePass) {
  AddQuietDevice(1);
  manager.IoPass();
  const std::size_t before = DocumentsSent();
  PostChangingTasks(clock, 10);
  manager.IoPass();
  EXPECT_FALSE(ipcam::GetDelayedExecutor().HasPosted());
  EXPECT_EQ(DocumentsSent(), before + 1);
}

// The loop is the process's: a manager closed during the pass that read a stream leaves neither the wake
// of its Stop nor the stream's busy window to the manager loaded after it.
TEST_F(IoPassTest, AClosedManagerLeavesTheNextOneNoWakeAndNoBusyWindow) {
  {
    ipManager closed{instance};
    SocketPair stream;
    platform::IoWatch watch;
    ASSERT_EQ(WatchStream(watch, stream, [&] { closed.Stop(); }), 0);
    stream.Send();
    closed.Run();
    ASSERT_TRUE(platform::GetEventLoop().OrdinaryBusy(platform::SteadyNow()));
  }
  AddQuietDevice(1);
  const std::size_t before = DocumentsSent();
  PostChangingTasks(clock, 10);
  const nanoseconds wait = manager.IoPass();
  EXPECT_FALSE(ipcam::GetDelayedExecutor().HasPosted()) << "the burst was bounded";
  EXPECT_EQ(DocumentsSent(), before + 1);
  EXPECT_GT(wait, std::chrono::minutes(10)) << "the wait ended at once";
}

// A stream read lately and a burst of three 1 ms changes: the first pass runs two and holds the document.
class HeldDocumentTest : public IoPassTest {
 protected:
  void HoldADocument() {
    AddQuietDevice(1);
    manager.IoPass();
    ASSERT_EQ(WatchStream(watch, stream), 0);
    stream.Send();
    manager.IoPass();
    before = DocumentsSent();
    PostChangingTasks(clock, 3);
    manager.IoPass();
    ASSERT_EQ(DocumentsSent(), before);
    ASSERT_TRUE(ipcam::GetDelayedExecutor().HasPosted());
  }
  SocketPair stream;
  platform::IoWatch watch;
  std::size_t before = 0;
};

// The pass that works the burst off may sleep: its wait ends when the held document is due.
TEST_F(HeldDocumentTest, AHeldDocumentGoesWithin32MsThoughTheNextPassSleeps) {
  HoldADocument();
  ScheduleRecorded(1, std::chrono::seconds(1));
  const nanoseconds wait = manager.IoPass();
  EXPECT_FALSE(ipcam::GetDelayedExecutor().HasPosted());
  EXPECT_EQ(DocumentsSent(), before + 1);
  EXPECT_LE(wait, milliseconds(32));
  EXPECT_TRUE(ran.empty());
}

// Close between passes ends the loop; the change it held still reaches the host.
TEST_F(HeldDocumentTest, AHeldDocumentIsSentWhenTheLoopStops) {
  HoldADocument();
  manager.Stop();
  manager.Run();
  EXPECT_EQ(DocumentsSent(), before + 1);
  ipcam::GetDelayedExecutor().RunPosted();
}

TEST_F(IoPassTest, ADeviceNotAskedEveryPassHasItsPassWhenItsTimerFallsDueAndNotBefore) {
  NiceDevice& owner = AddQuietDevice(4);
  NiceDevice& other = AddQuietDevice(9);
  manager.IoPass();  // new devices prepare once
  platform::LoopTimer timer(4);
  bool fired = false;
  timer.After(std::chrono::seconds(5), [&] { fired = true; });
  const auto start = platform::SteadyNow();
  EXPECT_CALL(owner, ProcessFdSets(_, _, _)).Times(1);
  EXPECT_CALL(owner, OnTick(_, _)).Times(1);
  EXPECT_CALL(other, FillFdSets(_, _, _)).Times(0);
  EXPECT_CALL(other, OnTick(_, _)).Times(0);
  EXPECT_EQ(manager.IoPass(), std::chrono::seconds(5));
  EXPECT_TRUE(fired);
  EXPECT_EQ(Elapsed(start), std::chrono::seconds(5));
  // It prepares again in the next pass, which waits for nothing but the host.
  EXPECT_CALL(owner, FillFdSets(_, _, _)).Times(1);
  ::testing::Mock::VerifyAndClearExpectations(&other);
  manager.Post(Msg{kMsgWrite, nullptr, 0, 0});
  manager.IoPass();
}

TEST_F(IoPassTest, AReadyDescriptorOfADeviceGoesToItsHandlerAndGivesOnlyThatDeviceItsPass) {
  NiceDevice& owner = AddQuietDevice(2);
  NiceDevice& other = AddQuietDevice(3);
  manager.IoPass();
  SocketPair pair;
  platform::IoWatch watch(2);
  int handled = 0;
  ASSERT_EQ(watch.Watch(pair.Near(), platform::kIoReadable, [&](uint32_t) { ++handled; }), 0);
  pair.Send();
  EXPECT_CALL(owner, OnTick(_, _)).Times(1);
  EXPECT_CALL(other, OnTick(_, _)).Times(0);
  EXPECT_EQ(manager.IoPass(), nanoseconds(0));
  EXPECT_EQ(handled, 1);
}

TEST_F(IoPassTest, WithTimersPendingAndNoSocketThePassSleepsUntilTheNextIsDueAndNeverSpins) {
  ScheduleRecorded(1, microseconds(2300));
  const auto start = platform::SteadyNow();
  EXPECT_EQ(manager.IoPass(), microseconds(2300));
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_EQ(Elapsed(start), microseconds(2300));

  // A timer already due runs at once, without a nap, however long ago it fell due.
  ScheduleRecorded(1, nanoseconds(0));
  EXPECT_EQ(manager.IoPass(), nanoseconds(0));
  EXPECT_EQ(ran.size(), 2u);
  ipcam::GetDelayedExecutor().ScheduleAt(platform::SteadyTime::min(), [this] { ran.push_back(2); });
  EXPECT_EQ(manager.IoPass(), nanoseconds(0));
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(IoPassTest, WhileSocketsStayReadyOneDueTimerRunsPerPassUntilASecondHasPassed) {
  SocketPair pair;
  pair.Send();
  NiceDevice& device = AddDevice(1);
  // Each pass takes 200 ms before its wait, which finds the socket ready.
  ON_CALL(device, FillFdSets(_, _, _)).WillByDefault(Invoke([&](DescriptorSet& read, DescriptorSet&, DescriptorSet&) {
    clock.Advance(milliseconds(200));
    read.Set(pair.Near());
    return pair.Near();
  }));
  manager.IoPass();  // the first full run sets the mark
  ScheduleRecorded(10, nanoseconds(0));
  for (int pass = 1; pass <= 4; ++pass) {
    manager.IoPass();
    EXPECT_EQ(ran.size(), static_cast<std::size_t>(pass));
  }
  manager.IoPass();  // a second after the mark: everything due runs
  EXPECT_EQ(ran.size(), 10u);
}

TEST_F(IoPassTest, ASelectTimeOutRunsEveryDueTimer) {
  SocketPair pair;
  GiveSocket(AddDevice(1), pair.Near());
  manager.IoPass();
  ScheduleRecorded(3, nanoseconds(0));
  // Timers already due end the wait at once; a wait that found no socket ready runs them all.
  EXPECT_EQ(manager.IoPass(), nanoseconds(0));
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(IoPassTest, ASelectFailureOtherThanAnInterruptIsLoggedAndRunsOneTimer) {
  SocketPair pair;
  NiceDevice& device = AddQuietDevice(1);
  GiveSocket(device, pair.Near());
  ScheduleRecorded(1, std::chrono::seconds(30));
  const auto realStart = std::chrono::steady_clock::now();
  InterruptedPass();
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(20));
  EXPECT_TRUE(host.LogLines().empty());

  ran.clear();
  ipcam::GetDelayedExecutor().Reset();
  ScheduleRecorded(2, nanoseconds(0));
  GiveSocket(device, ClosedDescriptor());
  manager.IoPass();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(host.LinesWith("select error "), std::vector<std::string>{"select error " + std::to_string(EBADF)});
  EXPECT_EQ(host.LogLines().at(0).Level(), 75);
}

TEST_F(IoPassTest, AChangeFromAPostedTaskIsSentEvenWhenSelectFails) {
  SocketPair pair;
  NiceDevice& device = AddQuietDevice(1);
  for (const int error : {EINTR, EBADF}) {
    host.Clear();
    GiveSocket(device, error == EINTR ? pair.Near() : ClosedDescriptor());
    ipcam::GetDelayedExecutor().Post([] { return true; });
    if (error == EINTR) {
      InterruptedPass();
    } else {
      manager.IoPass();
    }
    EXPECT_EQ(DocumentsSent(), 1u) << error;
  }
}

TEST_F(IoPassTest, TheReadySetsReachEveryDeviceAndAChangeSendsOneCapabilitiesDocument) {
  // The second device's descriptor is numbered beyond what select could take.
  constexpr int kHighFd = 1500;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur <= kHighFd && limit.rlim_max > kHighFd) {
    limit.rlim_cur = kHighFd + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  if (limit.rlim_cur <= kHighFd) GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
  SocketPair quiet, busy;
  const int high = fcntl(busy.Near(), F_DUPFD_CLOEXEC, kHighFd);
  ASSERT_GE(high, kHighFd);
  busy.Send();
  NiceDevice& first = AddDevice(1);
  NiceDevice& second = AddDevice(2);
  GiveSocket(first, quiet.Near());
  GiveSocket(second, high);
  EXPECT_CALL(first, ProcessFdSets(_, _, _)).WillOnce(Invoke([&](const DescriptorSet& read, auto&, auto&) {
    EXPECT_TRUE(read.IsSet(high));
    EXPECT_FALSE(read.IsSet(quiet.Near()));
    return true;
  }));
  EXPECT_CALL(second, ProcessFdSets(_, _, _)).WillOnce(Invoke([&](const DescriptorSet& read, auto&, auto&) {
    EXPECT_TRUE(read.IsSet(high));
    return true;
  }));
  manager.IoPass();
  EXPECT_EQ(DocumentsSent(), 1u);
  close(high);
}

TEST_F(IoPassTest, APostedTaskReportingAChangeSendsTheCapabilitiesDocument) {
  AddDevice(1);
  ipcam::GetDelayedExecutor().Post([] { return false; });
  manager.IoPass();
  EXPECT_EQ(DocumentsSent(), 0u);
  ipcam::GetDelayedExecutor().Post([] { return true; });
  manager.IoPass();
  EXPECT_EQ(DocumentsSent(), 1u);
}

TEST_F(IoPassTest, EveryDeviceIsTickedWithTheWallClock) {
  NiceDevice& first = AddDevice(3);
  NiceDevice& second = AddDevice(200);
  clock.SetWallMs(1'767'225'600'123);
  // The one-millisecond nap comes before the tick.
  EXPECT_CALL(first, OnTick(1'767'225'600u, 124));
  EXPECT_CALL(second, OnTick(1'767'225'600u, 124));
  manager.IoPass();
}

}  // namespace
}  // namespace tessera::testing
