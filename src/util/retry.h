#pragma once
// Retry policies over a wrapping millisecond clock: 1 ready, 2 not yet, 3 give up.

#include <cstdint>
#include <memory>
#include <string>

namespace zkServerShared {

enum RetryAnswer : uint32_t { kRetryNone = 0, kRetryReady = 1, kRetryNotYet = 2, kRetryGiveUp = 3 };

// The history of one failing operation: when it was first and last tried since the last Clear. Clock
// values of 0 mean "not yet".
class RetryAction {
 public:
  RetryAction(uint64_t delay, uint64_t maxTime);
  virtual uint32_t Check();
  virtual ~RetryAction() = default;

  void MarkAttempt();
  void SetDelay(uint64_t ms);
  void GetTimes(uint64_t& start, uint64_t& lastAttempt, uint64_t& effectiveDelay) const;
  void Clear();
  void Restart();

 protected:
  uint64_t start = 0;
  uint64_t lastAttempt = 0;
  uint64_t delay = 0;
  uint64_t maxTime = 0;
  uint64_t effectiveDelay = 0;
};

// Waits at most 15 s between attempts during the first 5 minutes of an outage and at most 60 s during its
// first hour, then the requested delay. Never gives up.
class BackOffRetry : public RetryAction {
 public:
  static std::unique_ptr<BackOffRetry> Create();
  uint32_t Check() override;

 private:
  BackOffRetry() : RetryAction(0, 0) {}
};

// Retries every interval, the first attempt at once, and gives up once the max time has passed since the
// first attempt.
class PeriodicRetry : public RetryAction {
 public:
  static std::unique_ptr<PeriodicRetry> Create(uint64_t interval, uint64_t maxTime);
  uint32_t Check() override;

 private:
  using RetryAction::RetryAction;
};

}  // namespace zkServerShared

// Paces the reopening of one media connection and watches it for data inactivity.
class SocketRetryMonitor {
 public:
  explicit SocketRetryMonitor(std::unique_ptr<zkServerShared::RetryAction> policy, std::string name = {});

  void Reset();
  std::string OnOpenAttempt();
  void OnData();
  void OnClose();
  bool CanRetry(uint64_t seconds);
  bool CheckInactivity(uint64_t seconds);
  // Milliseconds until CheckInactivity answers false for the seconds; 0 when it would now.
  uint64_t MsUntilInactive(uint64_t seconds) const;
  // After CanRetry answered false: milliseconds until it answers true; 0 when it may now.
  uint64_t MsUntilRetry() const;
  void SetVerbose(bool verbose);
  void SetName(std::string name);
  void ClearData();

 private:
  uint64_t openTime = 0;
  uint64_t lastDataTime = 0;
  std::unique_ptr<zkServerShared::RetryAction> policy;
  bool dataSeen = false;
  bool closed = true;
  bool verbose = false;
  std::string name;
};

// The monotonic clock in wrapping 32-bit milliseconds, and comparisons that survive the wrap.
uint32_t MonotonicMs();
bool MsElapsed(uint32_t since, uint32_t limit);
uint32_t MsSince(uint32_t& stamp);
