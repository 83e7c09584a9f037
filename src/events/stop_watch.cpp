#include "events/stop_watch.h"

#include <chrono>

namespace onvif {

bool PullPointTimer::Expired(int32_t seconds) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(tessera::platform::SteadyNow() - started);
  return whole.count() > seconds;
}

}  // namespace onvif
