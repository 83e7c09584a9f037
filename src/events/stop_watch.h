#pragma once
// The renew stopwatch of a pull point: started when a subscription is made or renewed, asked how long ago.

#include <cstdint>

#include "platform/clock.h"

namespace onvif {

class StopWatch {
 public:
  virtual ~StopWatch() = default;
  // Remembers now.
  virtual void Start() = 0;
  // True when more than that many whole seconds have passed since the last Start.
  virtual bool Expired(int32_t seconds) = 0;
};

// The stopwatch on the steady clock.
class PullPointTimer : public StopWatch {
 public:
  void Start() override { started = tessera::platform::SteadyNow(); }
  bool Expired(int32_t seconds) override;

 private:
  tessera::platform::SteadyTime started = tessera::platform::SteadyNow();
};

}  // namespace onvif
