/*
 * Decides when a failed connection may be opened again and when an open one has gone quiet. The
 * monitor reports each open attempt to its policy, hands over the wanted delay in CanRetry and
 * asks the policy's Check. Closing after data wipes the policy's history, while closing without
 * data keeps it, so the outage goes on ageing. Stamps are held in 64 bits with 0 as "not set", but
 * differences between them are taken in 32 bits, which keeps them right when the clock wraps after
 * about 49.7 days.
 */
#include "util/retry.h"

#include <cstdio>
#include <iostream>
#include <limits>

#include "platform/clock.h"

namespace {

constexpr uint32_t kShortDelayMs = 15'000;
constexpr uint32_t kFirstStepMs = 300'000;     // 5 minutes of outage
constexpr uint32_t kMediumDelayMs = 60'000;
constexpr uint32_t kSecondStepMs = 3'600'000;  // 1 hour of outage
constexpr uint64_t kMsPerSecond = 1000;

uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

// A duration longer than the clock's range means "never" rather than its low bits.
uint32_t ClampMs(uint64_t value) {
  return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(value);
}

// Stops at the 64-bit maximum instead of wrapping round to a short time; ClampMs then cuts that to
// the 32-bit maximum.
uint64_t SecondsToMs(uint64_t seconds) {
  return seconds > std::numeric_limits<uint64_t>::max() / kMsPerSecond ? std::numeric_limits<uint64_t>::max()
                                                                       : seconds * kMsPerSecond;
}

// 0 marks "no time recorded", so a reading that happens to be 0 is taken as 1 ms later.
uint64_t Stamp() {
  const uint32_t now = MonotonicMs();
  return now == 0 ? 1 : now;
}

uint32_t SecondsSince(uint64_t stamp) { return (MonotonicMs() - Low32(stamp)) / 1000; }

}  // namespace

uint32_t MonotonicMs() { return tessera::platform::MonotonicMs(); }

// Unsigned subtraction carries over the wrap: since 4294967000 and a clock of 704 give 296 + 704 =
// 1000 ms. A limit of 0 has elapsed at once.
bool MsElapsed(uint32_t since, uint32_t limit) { return static_cast<uint32_t>(MonotonicMs() - since) >= limit; }

uint32_t MsSince(uint32_t& stamp) {
  const uint32_t now = MonotonicMs();
  const uint32_t elapsed = now - stamp;
  stamp = now;
  return elapsed;
}

namespace zkServerShared {

RetryAction::RetryAction(uint64_t delayMs, uint64_t maxTimeMs) : delay(delayMs), maxTime(maxTimeMs) {}

uint32_t RetryAction::Check() {
  // Before the first attempt there is nothing to give up on yet.
  if (start == 0) return kRetryNone;
  // Measured from the first attempt, not the latest, so further attempts do not postpone giving
  // up.
  return MsElapsed(Low32(start), ClampMs(maxTime)) ? kRetryGiveUp : kRetryNone;
}

void RetryAction::MarkAttempt() {
  const uint64_t now = Stamp();
  // Later attempts must leave the start alone, or the outage would never seem to age.
  if (start == 0) start = now;
  lastAttempt = now;
}

void RetryAction::SetDelay(uint64_t ms) { delay = ms; }

void RetryAction::GetTimes(uint64_t& startOut, uint64_t& lastAttemptOut, uint64_t& effectiveDelayOut) const {
  startOut = start;
  lastAttemptOut = lastAttempt;
  effectiveDelayOut = effectiveDelay;
}

void RetryAction::Clear() {
  start = 0;
  lastAttempt = 0;
}

// Starts the outage at this moment but leaves no attempt on record, so both derived policies
// answer ready at once.
void RetryAction::Restart() {
  lastAttempt = 0;
  start = Stamp();
}

std::unique_ptr<BackOffRetry> BackOffRetry::Create() { return std::unique_ptr<BackOffRetry>(new BackOffRetry()); }

uint32_t BackOffRetry::Check() {
  if (lastAttempt == 0) return kRetryReady;
  const uint32_t requested = ClampMs(delay);
  const uint32_t outage = MonotonicMs() - Low32(start);
  uint32_t applied = requested;
  // With 600000 ms requested, an outage of 2 minutes applies 15000, one of 30 minutes 60000 and
  // one of 2 hours the full 600000. A request of 15000 or less is used as it is.
  if (requested > kShortDelayMs) {
    if (outage < kFirstStepMs) {
      applied = kShortDelayMs;
    } else if (requested > kMediumDelayMs && outage < kSecondStepMs) {
      applied = kMediumDelayMs;
    }
  }
  // Kept for GetTimes, through which MsUntilRetry learns the wait in force rather than the
  // requested one.
  effectiveDelay = applied;
  return MsElapsed(Low32(lastAttempt), applied) ? kRetryReady : kRetryNotYet;
}

std::unique_ptr<PeriodicRetry> PeriodicRetry::Create(uint64_t interval, uint64_t maxTime) {
  return std::unique_ptr<PeriodicRetry>(new PeriodicRetry(interval, maxTime));
}

uint32_t PeriodicRetry::Check() {
  if (lastAttempt == 0) return kRetryReady;
  // Asked before the interval, so that no retry is granted after the max time even when one is
  // due.
  if (RetryAction::Check() == kRetryGiveUp) return kRetryGiveUp;
  return MsElapsed(Low32(lastAttempt), ClampMs(delay)) ? kRetryReady : kRetryNotYet;
}

}  // namespace zkServerShared

SocketRetryMonitor::SocketRetryMonitor(std::unique_ptr<zkServerShared::RetryAction> policyIn, std::string nameIn)
    : policy(std::move(policyIn)), name(std::move(nameIn)) {}

void SocketRetryMonitor::Reset() {
  openTime = 0;
  lastDataTime = 0;
  dataSeen = false;
  closed = true;
  if (policy) policy->Clear();
}

std::string SocketRetryMonitor::OnOpenAttempt() {
  openTime = Stamp();
  uint64_t start = 0;
  uint64_t lastAttempt = 0;
  uint64_t applied = 0;
  if (policy) {
    policy->MarkAttempt();
    policy->GetTimes(start, lastAttempt, applied);
  }
  lastDataTime = 0;
  closed = false;
  const uint32_t sinceStart = (Low32(lastAttempt) - Low32(start)) / 1000;
  return "Socket[" + name + "] Attempting open at " + std::to_string(sinceStart);
}

void SocketRetryMonitor::OnData() {
  lastDataTime = Stamp();
  dataSeen = true;
}

void SocketRetryMonitor::OnClose() {
  // Data proves that the connection worked, so the outage is over and the next attempt need not
  // wait.
  if (dataSeen) {
    Reset();
    return;
  }
  if (verbose && !closed) std::cout << "Socket[" << name << "] CLOSING with NO DATA TRANSFER\n";
  closed = true;
}

bool SocketRetryMonitor::CanRetry(uint64_t seconds) {
  if (!policy) return true;
  policy->SetDelay(SecondsToMs(seconds));
  // Giving up and not yet both come out as false here.
  const bool ready = policy->Check() == zkServerShared::kRetryReady;
  if (verbose) {
    uint64_t start = 0;
    uint64_t lastAttempt = 0;
    uint64_t applied = 0;
    policy->GetTimes(start, lastAttempt, applied);
    if (lastAttempt == 0) {
      std::cout << "Socket[" << name << "] retry = READY - FIRST ATTEMPT\n";
    } else {
      std::cout << "Socket[" << name << "] retry = " << (ready ? "READY" : "NOT YET") << ", time is "
                << SecondsSince(lastAttempt) << " of " << applied / 1000 << ", Started " << SecondsSince(start)
                << " ago, Max = " << seconds << "\n";
    }
  }
  return ready;
}

bool SocketRetryMonitor::CheckInactivity(uint64_t seconds) {
  // Until the first data arrives, the silence is counted from the opening.
  const uint64_t reference = lastDataTime != 0 ? lastDataTime : openTime;
  if (!MsElapsed(Low32(reference), ClampMs(SecondsToMs(seconds)))) return true;
  if (verbose) {
    std::cout << "Socket[" << name << "] has detected INACTIVITY after " << seconds << " S ";
    if (!dataSeen) std::cout << "(no data transferred)";
    std::cout << std::endl;
  }
  return false;
}

uint64_t SocketRetryMonitor::MsUntilInactive(uint64_t seconds) const {
  const uint64_t reference = lastDataTime != 0 ? lastDataTime : openTime;
  const uint32_t limit = ClampMs(SecondsToMs(seconds));
  const uint32_t elapsed = MonotonicMs() - Low32(reference);
  return elapsed >= limit ? 0 : limit - elapsed;
}

uint64_t SocketRetryMonitor::MsUntilRetry() const {
  if (!policy) return 0;
  uint64_t start = 0;
  uint64_t lastAttempt = 0;
  uint64_t applied = 0;
  policy->GetTimes(start, lastAttempt, applied);
  if (lastAttempt == 0) return 0;
  const uint32_t elapsed = MonotonicMs() - Low32(lastAttempt);
  return elapsed >= applied ? 0 : applied - elapsed;
}

void SocketRetryMonitor::SetVerbose(bool on) { verbose = on; }

void SocketRetryMonitor::SetName(std::string nameIn) { name = std::move(nameIn); }

// Leaves the policy's history alone. A close that follows without new data counts as one with no
// transfer.
void SocketRetryMonitor::ClearData() {
  lastDataTime = 0;
  dataSeen = false;
}
