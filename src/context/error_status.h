#pragma once
// The listener that a live stream tells of its errors and of the transport it chose.

#include <cstdint>

namespace ipcam {

class IErrorStatus {
 public:
  virtual void OnError(int32_t code, const char* text) = 0;
  virtual void OnTransportSelected(int32_t number, int32_t transportType) = 0;

 protected:
  ~IErrorStatus() = default;
};

}  // namespace ipcam
