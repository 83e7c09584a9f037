#pragma once
// A device as the recording retrieval drives it. The scheduler starts its operations through it; the
// plug-in instance finds it by device number.

#include <cstdint>
#include <memory>
#include <string>

namespace ipcam {

struct SRetrieveOperation;

class ICamVaultDevice {
 public:
  virtual ~ICamVaultDevice() = default;
  virtual uint32_t GetDeviceNumber() = 0;
  // Searches the recordings of the gap; the device answers with RequestReservation or OnOperationFailed.
  virtual void StartOperation(std::shared_ptr<SRetrieveOperation> operation) = 0;
  // Downloads into the operation's outDir; the device answers with OnOperationCompleted or OnOperationFailed.
  virtual void StartDownload(std::shared_ptr<SRetrieveOperation> operation) = 0;
  // "<camera address>: <text>." at level 25, 75 or the level given.
  virtual void LogInfo(const std::string& text) = 0;
  virtual void LogError(const std::string& text) = 0;
  virtual void Log(int level, const std::string& text) = 0;
  virtual bool IsDisabled() = 0;
};

}  // namespace ipcam
