#include "plugin/ip_manager.h"

#include <curl/curl.h>
#include <tinyxml.h>

#include "host/host_log.h"
#include "host/host_send.h"
#include "net/http_request_executor.h"
#include "platform/event_loop.h"
#include "plugin/ip_device.h"
#include "plugin/ip_plugin_instance.h"
#include "util/delayed_executor.h"
#include "util/xml_text_check.h"

namespace {

// The manager of the plug-in, for the process-wide executor accessor.
std::atomic<ipManager*> processManager{nullptr};

// Once any device exists, device reconnects and request retries need room beyond the default.
constexpr uint32_t kTimerLimitWithDevices = 4096;

// Gives a lent block back to the host exactly once: at Release, or when the handling ends otherwise.
class LentBlock {
 public:
  explicit LentBlock(const void* data) : data_(data) {}
  ~LentBlock() { Release(); }
  LentBlock(const LentBlock&) = delete;
  LentBlock& operator=(const LentBlock&) = delete;

  void Release() {
    if (data_ == nullptr) return;
    tessera::host::ReleaseHostBuffer(data_);
    data_ = nullptr;
  }

 private:
  const void* data_;
};

}  // namespace

ipManager::CurlLibrary::CurlLibrary() { curl_global_init(CURL_GLOBAL_ALL); }

ipManager::CurlLibrary::~CurlLibrary() { curl_global_cleanup(); }

ipManager::ipManager(ipPluginInstance& instance, IStorageReservationAnswer* storage, ExecutorFactory makeExecutor)
    : instance(instance), storage(storage) {
  if (makeExecutor) requestExecutor = makeExecutor();
  ipcam::GetDelayedExecutor().SetRefusalLog(
      [](const std::string& line) { tessera::host::LogText(tessera::host::kLogError, line); });
  processManager.store(this);
}

ipManager::~ipManager() {
  // Devices may still reach the executor through its accessor while they are destroyed.
  for (auto& device : devices) device.reset();
  requestExecutor.reset();
  // The loop is the process's and outlives this manager: a wake of Stop that no wait took, the devices
  // marked for a pass and the time of the last stream read must not reach a manager loaded after it.
  tessera::platform::GetEventLoop().ForgetPasses();
  ipManager* self = this;
  processManager.compare_exchange_strong(self, nullptr);
  ipcam::GetDelayedExecutor().SetRefusalLog({});
}

std::size_t ipManager::Post(const Msg& message) {
  const std::size_t count = queue.Post(message);
  tessera::platform::GetEventLoop().Wake();
  return count;
}

void ipManager::ProcessMessages() {
  // Only what is queued now: blocks that host threads add meanwhile wait for the next pass.
  for (std::size_t pending = queue.Count(); pending > 0; --pending) {
    auto message = queue.TryTake();
    if (!message) return;
    HandleMessage(*message);
  }
}

void ipManager::HandleMessage(const Msg& message) {
  if (message.id != kMsgConfig && message.id != kMsgWrite) return;
  LentBlock block(message.data);
  if (DeviceNumberOf(message.target) != 0) {
    ForwardRawData(message.data, message.length, message.target);
    return;
  }
  // The host's block has no terminating zero; the parser reads a bounded copy.
  const char* bytes = static_cast<const char*>(message.data);
  const std::string text = bytes != nullptr ? std::string(bytes, message.length) : std::string();
  if (const std::string reason = tessera::util::XmlTextRefusal(text); !reason.empty()) {
    block.Release();
    tessera::host::Log(tessera::host::kLogError,
                       message.id == kMsgConfig ? "config xml document error %s" : "write xml document error %s",
                       reason.c_str());
    return;
  }
  TiXmlDocument document;
  document.Parse(tessera::util::EscapeBareAmpersands(text).c_str());
  block.Release();
  if (message.id == kMsgConfig) {
    ApplyConfig(document, false);
  } else {
    OnWriteDocument(document);
  }
}

void ipManager::ReleaseQueued() {
  while (auto message = queue.TryTake()) tessera::host::ReleaseHostBuffer(message->data);
}

ipDevice* ipManager::GetDevice(uint32_t number) const {
  if (number < 1 || number > kMaxDevices) return nullptr;
  return devices[number - 1].get();
}

void ipManager::ForwardRawData(const void* data, uint32_t length, uint32_t target) {
  if (ipDevice* device = GetDevice(DeviceNumberOf(target))) device->OnRawData(data, length, target & 0xff);
}

void ipManager::AddAddressBank(const std::string& address, uint8_t bank) { addressBanks[address].insert(bank); }

void ipManager::RemoveAddressBank(const std::string& address, uint8_t bank) {
  const auto entry = addressBanks.find(address);
  if (entry != addressBanks.end()) entry->second.erase(bank);
}

std::set<uint8_t> ipManager::GetAddressBanks(const std::string& address) const {
  const auto entry = addressBanks.find(address);
  return entry != addressBanks.end() ? entry->second : std::set<uint8_t>{};
}

void ipManager::SetDevice(uint32_t number, std::unique_ptr<ipDevice> device) {
  if (number < 1 || number > kMaxDevices) return;
  const bool added = device != nullptr;
  const bool polled = added && device->PolledEveryPass();
  devices[number - 1] = std::move(device);
  presentDevices.set(number, added);
  polledDevices.set(number, polled);
  setDevices.reset(number);
  if (!added) return;
  // A new device prepares in the next pass.
  tessera::platform::GetEventLoop().Mark(number);
  uint64_t count = 0;
  for (const auto& slot : devices) count += slot != nullptr;
  ipcam::GetDelayedExecutor().SetLimit(2 * count, kTimerLimitWithDevices);
}

void ipManager::DeleteDevice(uint32_t number) {
  if (number < 1 || number > kMaxDevices) return;
  devices[number - 1].reset();
  presentDevices.reset(number);
  polledDevices.reset(number);
  setDevices.reset(number);
}

void ipManager::Stop() {
  stopRequested.store(true);
  instance.OnClose();
  tessera::platform::GetEventLoop().Wake();
}

ipcam::IHttpRequestExecutor* GetHttpRequestExecutor() {
  ipManager* manager = processManager.load();
  return manager != nullptr ? manager->GetRequestExecutor() : nullptr;
}
