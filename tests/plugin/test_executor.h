#pragma once
// A network request queue without transfers: its figures are the test's, and it keeps the limits it was
// given.

#include <cstddef>
#include <optional>
#include <utility>

#include "net/http_request_executor.h"

namespace tessera::testing {

class FakeExecutor : public ipcam::IHttpRequestExecutor {
 public:
  bool Perform() override { return false; }
  bool Run() override { return false; }
  void SetLimits(std::size_t initial, std::size_t max) override { limits = {initial, max}; }
  ipcam::SRequestQueueStats GetStats() override { return stats; }

  ipcam::SRequestQueueStats stats{2, 3, 2, 0, 1, 64, 4096};
  std::optional<std::pair<std::size_t, std::size_t>> limits;
};

}  // namespace tessera::testing
