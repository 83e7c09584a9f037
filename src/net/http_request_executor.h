#pragma once
// The one libcurl multi executor of the process. The processing loop asks it for its sockets before the
// wait, hands it the ready ones after, and lets it perform; each finished transfer reaches its owner as a
// task posted to the timer queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/descriptor_set.h"

namespace ipcam {

struct SRequestQueueStats {
  uint32_t active = 0;
  uint32_t maxActive = 0;
  uint32_t inUse = 0;
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t size = 0;
  uint32_t limit = 0;
};

class IHttpRequestExecutor {
 public:
  virtual ~IHttpRequestExecutor() = default;
  // Drives due libcurl timers and posts the completions of finished transfers. Answers false.
  virtual bool Perform() = 0;
  // Adds the sockets libcurl waits on; answers the highest descriptor, or -1.
  virtual int FdSet(tessera::platform::DescriptorSet& read, tessera::platform::DescriptorSet& write,
                    tessera::platform::DescriptorSet& error) = 0;
  // Tells libcurl which of its sockets are ready.
  virtual void ProcessFdSets(const tessera::platform::DescriptorSet& read,
                             const tessera::platform::DescriptorSet& write,
                             const tessera::platform::DescriptorSet& error) = 0;
  virtual bool Run() = 0;
  virtual void SetLimits(std::size_t initial, std::size_t max) = 0;
  virtual SRequestQueueStats GetStats() = 0;

  // Receives the executor's own error texts; empty until the plug-in is opened.
  std::function<void(const std::string&)> logCallback;
};

// Builds the executor; the name is not examined.
std::unique_ptr<IHttpRequestExecutor> CreateHttpRequestExecutor(const std::string& name);

}  // namespace ipcam
