#pragma once
// The listener of an RTSP session: hears the errors that its owner acts on at once and the transport that
// each new connection uses.

#include <cstdint>
#include <string>

namespace ipcam {

class IErrorStatus {
 public:
  virtual ~IErrorStatus() = default;
  virtual void OnError(int code, const std::string& text) = 0;
  // id is the session's device number; type 0 when no transport carries the stream's type.
  virtual void OnTransportSelected(std::uint32_t id, std::uint32_t transportType) = 0;
};

}  // namespace ipcam
