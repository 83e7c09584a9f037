#pragma once
// The plug-in as the recording retrieval sees it: its identity, its devices and the host's answers to
// storage reservations.

#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace ipcam {

class ICamVaultDevice;

class ICamVaultPlugIn {
 public:
  virtual uint32_t GetPluginId() = 0;
  // The name from which the scheduler's state file is named.
  virtual std::string GetFileName() = 0;
  // Null for a number outside 1 to 255, an empty slot or a device that takes no part in retrieval.
  virtual ICamVaultDevice* FindDevice(uint32_t number) = 0;
  virtual void OnReservationGranted(const boost::uuids::uuid& guid, const std::string& tmpDir,
                                    const std::string& outDir) = 0;
  virtual void OnReservationFailed(const boost::uuids::uuid& guid) = 0;
  virtual ~ICamVaultPlugIn() = default;
};

}  // namespace ipcam
