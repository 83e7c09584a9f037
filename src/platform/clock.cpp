/*
 * Sends time readings and waits through one process-wide ClockSource pointer. The free functions
 * look the source up at each call, so an installed clock takes effect from the next call on. The
 * pointer is not owned: an installed clock must live until it is replaced and no call is still
 * using it.
 */
#include "platform/clock.h"

#include <thread>

namespace tessera::platform {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;

class SystemClock final : public ClockSource {
 public:
  SteadyTime Steady() override { return std::chrono::steady_clock::now(); }
  int64_t WallMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(Nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Nanoseconds duration,
               const std::function<bool()>& done) override {
    // The predicate is tested before the first wait and after each wake-up, so a spurious wake-up
    // does not end the wait.
    condition.wait_for(lock, duration, done);
  }
};

// Built on first use, so a reading during another file's static initialisation finds it ready.
SystemClock& TheSystemClock() {
  static SystemClock clock;
  return clock;
}

// Null selects the system clock. The release store pairs with the acquire load, so a thread that
// sees the pointer also sees the clock fully constructed.
std::atomic<ClockSource*> installed{nullptr};

ClockSource& Source() {
  ClockSource* source = installed.load(std::memory_order_acquire);
  return source ? *source : TheSystemClock();
}

}  // namespace

SteadyTime SteadyNow() { return Source().Steady(); }

int64_t WallMs() { return Source().WallMs(); }

int64_t WallMsSinceYearOne() { return WallMs() + kYearOneToUnixMs; }

uint32_t MonotonicMs() {
  const int64_t ns = SteadyNow().time_since_epoch().count();
  // Floor division, so that a clock before its epoch still counts upwards.
  int64_t seconds = ns / kNsPerSecond;
  int64_t rest = ns % kNsPerSecond;
  // For -1 ns, second 0 and rest -1 become second -1 and rest 999,999,999, which gives
  // 4,294,967,295, one below zero in wrapping 32 bits.
  if (rest < 0) {
    rest += kNsPerSecond;
    --seconds;
  }
  // The seconds are multiplied in 32 bits, so the count wraps about every 49.7 days.
  const uint32_t wholeMs = static_cast<uint32_t>(seconds) * 1000u;
  return wholeMs + static_cast<uint32_t>(rest / kNsPerMs);
}

void Sleep(Nanoseconds duration) { Source().Sleep(duration); }

void WaitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Nanoseconds duration,
             const std::function<bool()>& done) {
  Source().WaitFor(condition, lock, duration, done);
}

void SetClockSource(ClockSource* source) { installed.store(source, std::memory_order_release); }

bool ClockIsManual() { return Source().Manual(); }

ManualClock::ManualClock(SteadyTime start, int64_t wallMs)
    : steadyNs_(start.time_since_epoch().count()), wallNs_(wallMs * kNsPerMs) {}

SteadyTime ManualClock::Steady() { return SteadyTime(Nanoseconds(steadyNs_.load())); }

int64_t ManualClock::WallMs() {
  // Floor, so that a wall clock just before 1970 reads the millisecond it is in.
  const int64_t ns = wallNs_.load();
  // Division rounds towards zero, so negatives are rounded up in size first: -1 ns gives
  // -(1,000,000 / 1,000,000) = -1, not 0.
  return ns >= 0 ? ns / kNsPerMs : -((-ns + kNsPerMs - 1) / kNsPerMs);
}

void ManualClock::Sleep(Nanoseconds duration) { Advance(duration); }

void ManualClock::WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, Nanoseconds duration,
                          const std::function<bool()>& done) {
  // The lock stays held and done is not asked again after the advance, so the caller must check
  // its state itself.
  if (!done()) Advance(duration);
}

void ManualClock::Advance(Nanoseconds duration) {
  steadyNs_.fetch_add(duration.count());
  wallNs_.fetch_add(duration.count());
}

void ManualClock::SetWallMs(int64_t wallMs) { wallNs_.store(wallMs * kNsPerMs); }

}  // namespace tessera::platform
