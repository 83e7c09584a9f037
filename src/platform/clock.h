#pragma once
// Every clock reading of the plug-in goes through here, so that tests can move time instead of waiting.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tessera::platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using Nanoseconds = std::chrono::nanoseconds;

// A source of time. The system one is used unless a test installs another.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual SteadyTime Steady() = 0;
  // Wall clock as milliseconds since 1970-01-01 UTC.
  virtual int64_t WallMs() = 0;
  // Waits for the duration (a manual clock advances itself instead).
  virtual void Sleep(Nanoseconds duration) = 0;
  // Waits on the condition, its lock held, until `done` answers true or the duration has passed (a manual
  // clock advances itself by the duration when `done` is false).
  virtual void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Nanoseconds duration,
                       const std::function<bool()>& done) = 0;
  // True for a clock that moves only when told: a wait for descriptors then polls them and moves the
  // clock instead of waiting in the kernel.
  virtual bool Manual() const { return false; }
};

SteadyTime SteadyNow();
int64_t WallMs();
// Wall clock as milliseconds since 0001-01-01 UTC.
int64_t WallMsSinceYearOne();
// The monotonic clock in wrapping 32-bit milliseconds.
uint32_t MonotonicMs();
void Sleep(Nanoseconds duration);
void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Nanoseconds duration,
             const std::function<bool()>& done);

// Installs a clock for the whole process; null restores the system clock.
void SetClockSource(ClockSource* source);
bool ClockIsManual();

// Unix milliseconds of 0001-01-01 00:00:00 UTC, negated.
inline constexpr int64_t kYearOneToUnixMs = 62'135'596'800'000;

// A clock that moves only when told; Sleep advances it. The steady and the wall clock move together,
// except when a test sets the wall clock, as a user changing the system time would. Thread-safe.
class ManualClock : public ClockSource {
 public:
  explicit ManualClock(SteadyTime start = SteadyTime(std::chrono::hours(1)), int64_t wallMs = 1'767'225'600'000);
  SteadyTime Steady() override;
  int64_t WallMs() override;
  void Sleep(Nanoseconds duration) override;
  void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Nanoseconds duration,
               const std::function<bool()>& done) override;
  bool Manual() const override { return true; }
  void Advance(Nanoseconds duration);
  void SetWallMs(int64_t wallMs);

 private:
  std::atomic<int64_t> steadyNs_;
  std::atomic<int64_t> wallNs_;
};

// Installs a clock for the lifetime of the object.
class ScopedClock {
 public:
  explicit ScopedClock(ClockSource& source) { SetClockSource(&source); }
  ~ScopedClock() { SetClockSource(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace tessera::platform
