/*
 * Drives two retry policies and a socket monitor on a manual clock, so waits of minutes are
 * checked to the millisecond without sleeping. A policy is asked with Check and told of attempts
 * with MarkAttempt: the back-off policy stretches its wait as the time since the first attempt
 * grows, the periodic one keeps a fixed interval up to a deadline. The monitor holds a policy and
 * follows a connection from open through data to close, and its inactivity check runs on the same
 * clock.
 */
#include "util/retry.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::platform::SteadyTime;
using zkServerShared::BackOffRetry;
using zkServerShared::PeriodicRetry;
using zkServerShared::kRetryGiveUp;
using zkServerShared::kRetryNotYet;
using zkServerShared::kRetryReady;

class RetryClock : public ::testing::Test {
 protected:
  // The clock must stay declared before the scope built from it: members are destroyed in reverse
  // order, so scoped_ ends while clock_ still exists.
  ManualClock clock_{SteadyTime(seconds(1000))};
  ScopedClock scoped_{clock_};
};

TEST_F(RetryClock, BackOffLengthensItsWaitAsTheOutageGoesOn) {
  // The outages of 284 s and 3539 s sit at the edge of their tiers: with waits of 15 s and 60 s
  // they end at 299 s and 3599 s, one second before the next tier begins.
  const struct {
    uint64_t requestedS;
    int64_t outageS;  // when the attempt is made, counted from the first attempt
    int64_t waitMs;
  } cases[] = {
      {10, 0, 10'000},       {10, 4000, 10'000},                                            // short: as asked
      {30, 0, 15'000},       {30, 284, 15'000},    {30, 300, 30'000},  {30, 4000, 30'000},  // 15 s for 5 min
      {300, 0, 15'000},      {300, 300, 60'000},   {300, 3539, 60'000},                     // then 60 s for 1 h
      {300, 3600, 300'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.requestedS << " s requested, attempt after " << c.outageS << " s");
    auto policy = BackOffRetry::Create();
    policy->SetDelay(c.requestedS * 1000);
    EXPECT_EQ(policy->Check(), kRetryReady);  // nothing tried yet
    // This attempt starts the outage. The second one, outageS later, is the one the wait is
    // counted from.
    policy->MarkAttempt();
    clock_.Advance(seconds(c.outageS));
    policy->MarkAttempt();

    // Stopping 1 ms short and then adding 1 ms pins the exact boundary: with 300 s requested after
    // 300 s of outage, Check refuses at 59,999 ms and agrees at 60,000.
    clock_.Advance(milliseconds(c.waitMs - 1));
    EXPECT_EQ(policy->Check(), kRetryNotYet);
    uint64_t start = 0, last = 0, applied = 0;
    policy->GetTimes(start, last, applied);
    // The applied wait can be shorter than the requested one, for example 15,000 ms for 30 s at
    // the start of an outage.
    EXPECT_EQ(applied, static_cast<uint64_t>(c.waitMs));
    EXPECT_EQ(last - start, static_cast<uint64_t>(c.outageS * 1000));
    clock_.Advance(milliseconds(1));
    EXPECT_EQ(policy->Check(), kRetryReady);
  }
}

TEST_F(RetryClock, PeriodicRetryIsReadyFirstThenEveryIntervalUntilItsDeadline) {
  auto policy = PeriodicRetry::Create(5'000, 12'000);
  EXPECT_EQ(policy->Check(), kRetryReady);
  policy->MarkAttempt();
  clock_.Advance(milliseconds(4'999));
  EXPECT_EQ(policy->Check(), kRetryNotYet);
  clock_.Advance(milliseconds(1));
  EXPECT_EQ(policy->Check(), kRetryReady);
  policy->MarkAttempt();
  // The attempts were at 0 and 5 s, so this reaches 12 s, the deadline counted from the first
  // attempt. The 5 s interval has passed as well, which shows that giving up goes before being
  // ready.
  clock_.Advance(seconds(7));
  EXPECT_EQ(policy->Check(), kRetryGiveUp);
  policy->Clear();
  EXPECT_EQ(policy->Check(), kRetryReady);
}

TEST(MsElapsed, CountsAcrossTheWrap) {
  // 4,294,967 s reads 4,294,967,000 ms; 552 ms more pass 2^32 and read 0x100.
  ManualClock clock{SteadyTime(seconds(4'294'967) + milliseconds(552))};
  ScopedClock scoped(clock);
  ASSERT_EQ(MonotonicMs(), 0x100u);
  // It is 256 ms from 0xFFFFFF00 to the wrap and 256 more to 0x100, 512 in all, although the stamp
  // is the larger number.
  EXPECT_TRUE(MsElapsed(0xFFFFFF00u, 512));
  EXPECT_FALSE(MsElapsed(0xFFFFFF00u, 513));
  uint32_t stamp = 0xFFFFFF00u;
  // MsSince also moves the stamp to the present reading, so a repeated call measures from the
  // previous one.
  EXPECT_EQ(MsSince(stamp), 512u);
  EXPECT_EQ(stamp, 0x100u);
}

TEST_F(RetryClock, MonitorMeasuresInactivityFromTheOpenThenFromTheLastData) {
  SocketRetryMonitor monitor(BackOffRetry::Create(), "cam");
  monitor.OnOpenAttempt();
  clock_.Advance(milliseconds(9'999));
  // True means the connection still counts as active. With no data yet, the 10 s run from the open
  // attempt, and the limit itself already counts as inactive.
  EXPECT_TRUE(monitor.CheckInactivity(10));
  clock_.Advance(milliseconds(1));
  EXPECT_FALSE(monitor.CheckInactivity(10));

  monitor.OnData();
  clock_.Advance(milliseconds(9'999));
  EXPECT_TRUE(monitor.CheckInactivity(10));
  clock_.Advance(milliseconds(1));
  EXPECT_FALSE(monitor.CheckInactivity(10));

  // A new open forgets the data of the previous connection.
  clock_.Advance(seconds(60));
  monitor.OnOpenAttempt();
  clock_.Advance(milliseconds(9'999));
  EXPECT_TRUE(monitor.CheckInactivity(10));
}

TEST_F(RetryClock, MonitorStartsTheBackOffOverOnlyAfterAConnectionThatDeliveredData) {
  SocketRetryMonitor monitor(BackOffRetry::Create(), "cam");
  EXPECT_TRUE(monitor.CanRetry(300));
  EXPECT_EQ(monitor.OnOpenAttempt(), "Socket[cam] Attempting open at 0");
  monitor.OnClose();
  // The close came without data, so the policy keeps its first attempt. The 300 s asked for are
  // cut to 15 s this early in an outage.
  EXPECT_FALSE(monitor.CanRetry(300));
  clock_.Advance(seconds(15));
  ASSERT_TRUE(monitor.CanRetry(300));
  EXPECT_EQ(monitor.OnOpenAttempt(), "Socket[cam] Attempting open at 15");

  monitor.OnData();
  monitor.OnClose();
  // Data arrived before this close, so the next attempt is allowed without any wait and the
  // message counts from 0 again.
  EXPECT_TRUE(monitor.CanRetry(300));
  EXPECT_EQ(monitor.OnOpenAttempt(), "Socket[cam] Attempting open at 0");
}

TEST_F(RetryClock, VerboseMonitorPrintsItsDiagnostics) {
  SocketRetryMonitor monitor(BackOffRetry::Create());
  monitor.SetName("cam");
  monitor.SetVerbose(true);
  ::testing::internal::CaptureStdout();
  monitor.CanRetry(300);
  monitor.OnOpenAttempt();
  clock_.Advance(seconds(20));
  monitor.OnOpenAttempt();
  clock_.Advance(seconds(10));
  // The attempts were at 0 and 20 s and it is now 30 s, which gives "10 of 15" since the last
  // attempt and "Started 30 ago" since the first.
  monitor.CanRetry(300);
  monitor.CheckInactivity(10);
  monitor.OnClose();
  // The second close prints nothing: the expected text has a single CLOSING line.
  monitor.OnClose();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Socket[cam] retry = READY - FIRST ATTEMPT\n"
            "Socket[cam] retry = NOT YET, time is 10 of 15, Started 30 ago, Max = 300\n"
            "Socket[cam] has detected INACTIVITY after 10 S (no data transferred)\n"
            "Socket[cam] CLOSING with NO DATA TRANSFER\n");
}

}  // namespace
