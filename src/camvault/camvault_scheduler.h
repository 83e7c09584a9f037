#pragma once
// The retrieval scheduler as the plug-in instance and the devices call it: it learns of connection
// changes, deleted devices and the host's storage answers, and tells whether a device records.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace ipcam {

// Names one device of one plug-in to the scheduler.
struct SCamVaultDeviceKey {
  uint64_t reserved = 0;
  uint32_t device = 0;
  uint32_t pluginId = 0;
  bool operator==(const SCamVaultDeviceKey&) const = default;
};

enum class ECamVaultConnection : uint32_t {
  kConnected = 1,
  kDisconnected = 2,
};

class ICamVaultScheduler {
 public:
  virtual ~ICamVaultScheduler() = default;

  // The host granted the reservation with these two directories.
  virtual void OnSpaceReserved(const boost::uuids::uuid& guid, const std::string& tmpDir,
                               const std::string& outDir) = 0;
  virtual void OnReservationFailed(const boost::uuids::uuid& guid) = 0;
  // Ends and removes every operation of the device.
  virtual void OnDeviceDeleted(uint32_t pluginId, uint32_t device) = 0;
  virtual void OnConnectionStatus(const SCamVaultDeviceKey& key, ECamVaultConnection status,
                                  std::chrono::system_clock::time_point when) = 0;
  virtual bool IsDeviceRecording(uint32_t device) = 0;
};

}  // namespace ipcam
