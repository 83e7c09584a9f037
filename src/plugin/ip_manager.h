#pragma once
// The device table, the queue of host blocks and the processing loop that runs on the host's Read thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/descriptor_set.h"
#include "platform/message_queue.h"
#include "plugin/msg.h"

class ipDevice;
class ipPluginInstance;
class TiXmlDocument;

namespace ipcam {
class IHttpRequestExecutor;
}

class ipManager {
 public:
  static constexpr uint32_t kMaxDevices = 255;
  static constexpr std::size_t kQueueLimit = 5000;

  explicit ipManager(ipPluginInstance& instance);
  ~ipManager();
  ipManager(const ipManager&) = delete;
  ipManager& operator=(const ipManager&) = delete;

  // The processing loop; returns once Stop was called.
  void Run();
  // Called from another thread: the loop ends after the pass under way.
  void Stop();
  bool StopRequested() const { return stopRequested.load(); }

  // Queues a host block, waiting while the queue is full; answers the count after the post. Any thread.
  std::size_t Post(const Msg& message);
  std::size_t QueuedCount() const { return queue.Count(); }

  // Hands every queued message to HandleMessage.
  void ProcessMessages();
  void HandleMessage(const Msg& message);
  // Releases to the host every block still queued (at unload).
  void ReleaseQueued();

  // One pass of the loop without the message step; answers the time spent waiting in select.
  tessera::platform::Nanoseconds IoPass();

  ipDevice* GetDevice(uint32_t number) const;
  void ForwardRawData(const void* data, uint32_t length, uint32_t target);

  void AddAddressBank(const std::string& address, uint8_t bank);
  void RemoveAddressBank(const std::string& address, uint8_t bank);
  std::set<uint8_t> GetAddressBanks(const std::string& address) const;

  // Start-up on the thread that calls Open.
  void OnOpen();
  void SendModules();
  void SendCapabilities();
  void ApplyConfig(const TiXmlDocument& document, bool fromFile);
  void OnWriteDocument(const TiXmlDocument& document);

  ipcam::IHttpRequestExecutor* GetRequestExecutor() const { return requestExecutor.get(); }

  // Puts a device into its slot (number 1 to 255), replacing any earlier one; for the configuration
  // documents and for tests.
  void SetDevice(uint32_t number, std::unique_ptr<ipDevice> device);
  void DeleteDevice(uint32_t number);

 private:
  struct LoopStatistics;
  void LogStatistics(LoopStatistics& stats, tessera::platform::SteadyTime now);

  ipPluginInstance& instance;
  std::unique_ptr<ipcam::IHttpRequestExecutor> requestExecutor;
  std::atomic<bool> stopRequested{false};
  std::array<std::unique_ptr<ipDevice>, kMaxDevices> devices;
  std::unordered_map<std::string, std::set<uint8_t>> addressBanks;
  bool hasHadDevice = false;
  tessera::platform::SteadyTime lastFullTimerRun{};
  tessera::platform::MessageQueue<Msg> queue{kQueueLimit};
  tessera::platform::DescriptorSet readSet, writeSet, errorSet;
};

// The HTTP request executor of the instance's manager; null while there is none.
ipcam::IHttpRequestExecutor* GetHttpRequestExecutor();
