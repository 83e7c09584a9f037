#pragma once
// What the gap download driver asks of its device beyond the scheduler's view of it: sizes, stream
// descriptions, the output directory, and the search request.

#include <cstdint>
#include <string>
#include <vector>

#include "camvault/camvault_device.h"
#include "camvault/media_data_sink.h"
#include "net/soap_call_kind.h"

namespace tessera {

class IOnvifBackfill : public ipcam::ICamVaultDevice {
 public:
  // Expected size of that many seconds of the input's stream 0.
  virtual uint64_t ExpectedBytes(uint32_t input, uint64_t seconds) = 0;
  virtual std::vector<SStreamDescription> GetStreamDescriptions(uint32_t input) = 0;
  // The operation's OutDir.
  virtual std::string GetOutputPath() = 0;
};

class IQueueSoapRequest {
 public:
  // Queues the request of that kind a few seconds from now.
  virtual void QueueSoapRequest(SoapCallKind kind) = 0;

 protected:
  ~IQueueSoapRequest() = default;
};

}  // namespace tessera
