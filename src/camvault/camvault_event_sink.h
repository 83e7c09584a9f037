#pragma once
// The whole of the scheduler as the devices drive it: besides the plug-in instance's calls, a device
// registers as recording, asks for disk space and reports how its operation ended.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "camvault/camvault_scheduler.h"

namespace ipcam {

struct SRetrieveOperation;

class ICamVaultEventSink : public ICamVaultScheduler {
 public:
  // True when the device was newly registered.
  virtual bool OnDeviceRecording(uint32_t pluginId, uint32_t device) = 0;
  virtual void OnDeviceDisabled(uint32_t device) = 0;
  virtual void RequestReservation(const boost::uuids::uuid& guid, uint32_t gigabytes) = 0;
  virtual void ResetAttempts(const std::shared_ptr<SRetrieveOperation>& operation, int value) = 0;
  virtual void OnOperationCompleted(const std::shared_ptr<SRetrieveOperation>& operation) = 0;
  virtual void OnOperationFailed(const std::shared_ptr<SRetrieveOperation>& operation, const std::string& what,
                                 int code) = 0;
};

}  // namespace ipcam
