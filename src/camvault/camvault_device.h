#pragma once
// A device as the recording retrieval drives it. The scheduler starts its operations through it; the
// plug-in instance finds it by device number.

namespace ipcam {

class ICamVaultDevice {
 public:
  virtual ~ICamVaultDevice() = default;
};

}  // namespace ipcam
