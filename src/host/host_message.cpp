/*
 * Holds the host callback and prepares the records sent through it; CallHost delivers a record to
 * whichever callback is stored at that moment.
 */
#include "host/host_message.h"

#include <atomic>

namespace tessera::host {
namespace {

// Written by Load and Unload; read by every sender on any thread.
std::atomic<HostCallback> storedCallback{nullptr};

}  // namespace

void SetHostCallback(HostCallback callback) { storedCallback.store(callback); }

HostCallback GetHostCallback() { return storedCallback.load(); }

HostMessage MakeHostMessage(uint64_t messageClass, uint64_t subtypeWord) {
  HostMessage message{};
  message.size = sizeof(HostMessage);
  message.version = 1;
  message.source = kPluginId;
  message.messageClass = messageClass;
  message.subtype = subtypeWord;
  return message;
}

void SetPayloadHeader(HostMessage& message) {
  message.payloadSize = kPayloadSize;
  message.payloadVersion = 1;
}

// The callback is read once into a local, so the pointer tested is the pointer called even if
// another thread replaces it in between.
int32_t CallHost(HostMessage& message) {
  const HostCallback callback = GetHostCallback();
  if (callback == nullptr) return 0;
  return callback(&message, nullptr);
}

}  // namespace tessera::host
