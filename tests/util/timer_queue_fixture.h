#pragma once
// A timer queue of the test's own on a clock that moves only when told, and the names of the tasks that ran.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "util/delayed_executor.h"

namespace ipcam {

class TimerQueue : public ::testing::Test {
 protected:
  tessera::platform::ManualClock clock_{SteadyTime(std::chrono::seconds(100))};
  tessera::platform::ScopedClock scoped_{clock_};
  CDelayedExecutor queue_;
  std::vector<std::string> ran_;

  TimerTask Record(std::string name) {
    return [this, name] { ran_.push_back(name); };
  }
  void RunFor(std::chrono::milliseconds duration) {
    clock_.Advance(duration);
    queue_.RunDue();
  }
};

}  // namespace ipcam
