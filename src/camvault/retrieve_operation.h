#pragma once
// One retrieval operation: the gap of one device to be fetched from the camera's own storage, with its
// attempts, its state and the host's current grant.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "camvault/camvault_scheduler.h"

namespace ipcam {

enum class ERetrieveState : uint32_t {
  Queued = 0,
  Running = 1,
  Interrupted = 2,
  RetryWait = 3,
  Completed = 4,
  Ended = 5,
  Removed = 6,
};

inline constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
inline constexpr int64_t kRetryDelayNs = 30 * kNanosecondsPerSecond;

struct SRetrieveOperation {
  uint32_t device = 0;
  boost::uuids::uuid guid{};
  int64_t gapStart = 0;  // ns since 1970, system clock
  int64_t gapEnd = 0;
  int32_t attempts = 0;
  int64_t retryDelay = kRetryDelayNs;
  ERetrieveState state = ERetrieveState::Queued;
  bool reservationHeld = false;
  std::string outDir;
  std::string tmpDir;
};

// An open gap: when the device was lost.
struct SDisconnectRecord {
  int64_t time = 0;  // ns since 1970
  SCamVaultDeviceKey key;
};

using RetrieveQueue = std::vector<std::shared_ptr<SRetrieveOperation>>;
using DisconnectRecords = std::vector<SDisconnectRecord>;

// 36 lower-case characters, 8-4-4-4-12.
std::string GuidText(const boost::uuids::uuid& guid);

}  // namespace ipcam
