#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace tessera::testing {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using std::chrono::milliseconds;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

class IoPassTest : public ManagerTest {
 protected:
  // Gives the device one socket, so that the pass waits in select.
  void GiveSocket(NiceDevice& device, int fd = 7) {
    ON_CALL(device, FillFdSets(_, _, _)).WillByDefault(Invoke([fd](DescriptorSet& read, DescriptorSet&, DescriptorSet&) {
      read.Set(fd);
      return fd;
    }));
  }
  // Select answers `ready` after `waited` of the manual clock.
  void ScriptSelect(int ready, nanoseconds waited) {
    instance.select = [this, ready, waited](DescriptorSet&, DescriptorSet&, DescriptorSet&) {
      clock.Advance(waited);
      return ready;
    };
  }
  nanoseconds Elapsed(platform::SteadyTime since) const { return platform::SteadyNow() - since; }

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
  EXPECT_EQ(instance.selects, 0);
}

TEST_F(IoPassTest, WithoutDevicesOrTimersEachPassWaitsASecond) {
  const auto start = platform::SteadyNow();
  EXPECT_EQ(manager.IoPass(), milliseconds(1000));
  EXPECT_EQ(manager.IoPass(), milliseconds(1000));
  EXPECT_EQ(Elapsed(start), milliseconds(2000));
  EXPECT_EQ(instance.selects, 0);
}

TEST_F(IoPassTest, ADeviceWithoutSocketsOrTimersNapsOneMillisecond) {
  AddDevice(1);
  const auto start = platform::SteadyNow();
  EXPECT_EQ(manager.IoPass(), milliseconds(1));
  EXPECT_EQ(Elapsed(start), milliseconds(1));
  EXPECT_EQ(instance.selects, 0);
}

TEST_F(IoPassTest, WithTimersPendingAndNoSocketThePassSleepsUntilTheNextIsDueAndNeverSpins) {
  ScheduleRecorded(1, microseconds(2300));
  const auto start = platform::SteadyNow();
  const nanoseconds expected[] = {milliseconds(1), milliseconds(1), microseconds(300)};
  for (const auto nap : expected) {
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(manager.IoPass(), nap);
  }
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
  GiveSocket(AddDevice(1));
  ScriptSelect(1, milliseconds(200));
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
  GiveSocket(AddDevice(1));
  ScriptSelect(0, milliseconds(1));
  manager.IoPass();
  ScheduleRecorded(3, nanoseconds(0));
  EXPECT_EQ(manager.IoPass(), milliseconds(1));
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(IoPassTest, ASelectFailureOtherThanAnInterruptIsLoggedAndRunsOneTimer) {
  GiveSocket(AddDevice(1));
  ScheduleRecorded(2, nanoseconds(0));
  instance.select = FailingSelect(EINTR);
  manager.IoPass();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(host.LogLines().empty());

  instance.select = FailingSelect(EBADF);
  manager.IoPass();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(host.LinesWith("select error "), std::vector<std::string>{"select error " + std::to_string(EBADF)});
  EXPECT_EQ(host.LogLines().at(0).Level(), 75);
}

TEST_F(IoPassTest, AChangeFromAPostedTaskIsSentEvenWhenSelectFails) {
  GiveSocket(AddDevice(1));
  for (const int error : {EINTR, EBADF}) {
    host.Clear();
    instance.select = FailingSelect(error);
    ipcam::GetDelayedExecutor().Post([] { return true; });
    manager.IoPass();
    EXPECT_EQ(DocumentsSent(), 1u) << error;
  }
}

TEST_F(IoPassTest, TheReadySetsReachEveryDeviceAndAChangeSendsOneCapabilitiesDocument) {
  NiceDevice& first = AddDevice(1);
  NiceDevice& second = AddDevice(2);
  GiveSocket(first, 5);
  GiveSocket(second, 1500);
  std::vector<int> seen;
  instance.select = [&](DescriptorSet& read, DescriptorSet& write, DescriptorSet& error) {
    read.ForEach([&](int fd) { seen.push_back(fd); });
    read.Clear();
    read.Set(1500);
    return 1;
  };
  EXPECT_CALL(first, ProcessFdSets(_, _, _)).WillOnce(Return(true));
  EXPECT_CALL(second, ProcessFdSets(_, _, _)).WillOnce(Invoke([](const DescriptorSet& read, auto&, auto&) {
    EXPECT_TRUE(read.IsSet(1500));
    return true;
  }));
  manager.IoPass();
  EXPECT_EQ(seen, (std::vector<int>{5, 1500}));
  EXPECT_EQ(DocumentsSent(), 1u);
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
