#pragma once
// The one libcurl multi executor of the process. Its sockets and deadline are on the processing loop,
// which also lets it perform once a pass; each finished transfer reaches its owner as a task posted to
// the timer queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  // Posts the completions of finished transfers. Answers false.
  virtual bool Perform() = 0;
  virtual bool Run() = 0;
  virtual void SetLimits(std::size_t initial, std::size_t max) = 0;
  virtual SRequestQueueStats GetStats() = 0;

  // Receives the executor's own error texts; empty until the plug-in is opened.
  std::function<void(const std::string&)> logCallback;
};

// Builds the executor; the name is not examined.
std::unique_ptr<IHttpRequestExecutor> CreateHttpRequestExecutor(const std::string& name);

}  // namespace ipcam
