#pragma once
// The device table, the queue of host blocks and the processing loop that runs on the host's Read thread.
// Host threads only post to the queue and raise the stop flag; everything else runs on the loop's thread
// (and, before the loop starts, on the thread that opens the plug-in).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/descriptor_set.h"
#include "platform/event_loop.h"
#include "platform/message_queue.h"
#include "plugin/address_banks.h"
#include "util/xml_file_tinyxml.h"
#include "plugin/descriptor_bridge.h"
#include "plugin/msg.h"

class ipDevice;
class ipPluginInstance;
class IStorageReservationAnswer;
class TiXmlDocument;
class TiXmlElement;

namespace ipcam {
class IHttpRequestExecutor;
}

class ipManager final : public AddressBanks {
 public:
  static constexpr uint32_t kMaxDevices = 255;
  static constexpr std::size_t kQueueLimit = 5000;

  using ExecutorFactory = std::function<std::unique_ptr<ipcam::IHttpRequestExecutor>()>;

  // libcurl is initialised before the factory runs and cleaned up after the executor is gone. Without a
  // factory, or when it gives nothing, the manager runs without HTTP transfers. Storage answers from the
  // host go to `storage` when it is given.
  explicit ipManager(ipPluginInstance& instance, IStorageReservationAnswer* storage = nullptr,
                     ExecutorFactory makeExecutor = {});
  ~ipManager();
  ipManager(const ipManager&) = delete;
  ipManager& operator=(const ipManager&) = delete;

  // The processing loop; returns once Stop was called, after the pass under way.
  void Run();
  // Called from another thread.
  void Stop();
  bool StopRequested() const { return stopRequested.load(); }

  // Queues a host block, waiting while the queue is full; answers the count after the post. Any thread.
  std::size_t Post(const Msg& message);
  std::size_t QueuedCount() const { return queue.Count(); }

  // Hands the messages queued now to HandleMessage.
  void ProcessMessages();
  // Parses or forwards one block and releases it to the host exactly once, whatever happens.
  void HandleMessage(const Msg& message);
  // Releases to the host every block still queued, when the plug-in is unloaded.
  void ReleaseQueued();

  // One pass of the loop without the message step; answers the time spent waiting. The devices that take
  // part are those with something ready or due, and those that are asked on every pass.
  tessera::platform::Nanoseconds IoPass();

  ipDevice* GetDevice(uint32_t number) const;
  void ForwardRawData(const void* data, uint32_t length, uint32_t target);

  void AddAddressBank(const std::string& address, uint8_t bank) override;
  void RemoveAddressBank(const std::string& address, uint8_t bank) override;
  std::set<uint8_t> GetAddressBanks(const std::string& address) const override;

  // Start-up on the thread that opens the plug-in.
  void OnOpen();
  void SendModules();
  void SendCapabilities();
  void ApplyConfig(const TiXmlDocument& document, bool fromFile);
  void OnWriteDocument(const TiXmlDocument& document);

  ipcam::IHttpRequestExecutor* GetRequestExecutor() const { return requestExecutor.get(); }

  // Puts a device into its slot (number 1 to 255), replacing any earlier one.
  void SetDevice(uint32_t number, std::unique_ptr<ipDevice> device);
  void DeleteDevice(uint32_t number);

 private:
  struct CurlLibrary {
    CurlLibrary();
    ~CurlLibrary();
  };

  bool ApplyDevicesElement(const TiXmlElement& devicesElement, bool fromFile);
  void ApplyGlobals(const TiXmlDocument& document);
  using DeviceBits = tessera::platform::EventLoop::Owners;
  template <typename F>
  void ForEachDevice(const DeviceBits& numbers, F&& f);
  void TickDevices();
  void SendCapabilitiesAfterPass(bool changed, bool backlog);

  ipPluginInstance& instance;
  IStorageReservationAnswer* storage;
  CurlLibrary curl;
  std::unique_ptr<ipcam::IHttpRequestExecutor> requestExecutor;
  std::atomic<bool> stopRequested{false};
  std::array<std::unique_ptr<ipDevice>, kMaxDevices> devices;
  std::unordered_map<std::string, std::set<uint8_t>> addressBanks;
  bool hasHadDevice = false;
  tessera::platform::SteadyTime lastFullTimerRun{};
  tessera::platform::MessageQueue<Msg> queue{kQueueLimit};
  tessera::platform::DescriptorSet readSet, writeSet, errorSet;
  DescriptorBridge bridge;
  // By device number.
  DeviceBits presentDevices;
  DeviceBits polledDevices;  // asked on every pass
  DeviceBits setDevices;     // handed descriptor sets in their last preparation
  DeviceBits fillNext;       // fired in the last wait: they prepare again in this pass
  DeviceBits passDevices;
  // The latest end of a wait that Run sets: its next statistics line.
  std::optional<tessera::platform::SteadyTime> waitBound;
  // Since when a pass's change waits for the document while a burst of work is still being worked off.
  std::optional<tessera::platform::SteadyTime> documentHeldSince;
  // What the configuration file was last written with: a capabilities document that saves the same text
  // leaves the file alone.
  tessera::util::SavedXmlFile savedConfig;
};

// The HTTP request executor of the plug-in's manager; null while there is none.
ipcam::IHttpRequestExecutor* GetHttpRequestExecutor();
