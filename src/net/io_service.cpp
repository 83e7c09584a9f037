#include "net/io_service.h"

#include <any>
#include <typeinfo>

#include "net/curl_request_executor.h"

namespace onvif {
namespace {

void* HandleOf(ipcam::INetworkChannel& channel) {
  const std::any handle = channel.GetHandle();
  const auto* raw = std::any_cast<void*>(&handle);
  return raw ? *raw : nullptr;
}

}  // namespace

bool IoService::Register(const std::shared_ptr<ipcam::INetworkChannel>& channel) {
  if (!channel) return false;
  void* handle = HandleOf(*channel);
  int id = -1;
  try {
    id = ipcam::GetCurlRequestExecutor().Add(channel);
  } catch (const std::bad_cast&) {
    id = -1;
  }
  if (id < 1) {
    registered_.erase(handle);
    return false;
  }
  registered_[handle] = id;
  return true;
}

void IoService::Unregister(const std::shared_ptr<ipcam::INetworkChannel>& channel) {
  if (!channel) return;
  const auto it = registered_.find(HandleOf(*channel));
  if (it == registered_.end()) return;
  const int id = it->second;
  registered_.erase(it);
  try {
    // The entry outlives the transfer it was made for. Once that transfer has completed, its slot may
    // carry another channel's transfer under the same id, which must not be removed.
    auto& executor = ipcam::GetCurlRequestExecutor();
    if (executor.IsRegistered(channel, id)) executor.Remove(id);
  } catch (const std::bad_cast&) {
  }
}

IoService& GetIoService() {
  static IoService service;
  return service;
}

}  // namespace onvif
