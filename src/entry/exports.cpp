// The seven entry points of the plug-in. None of them lets an exception reach the host.

#include <atomic>
#include <exception>

#include "entry/tessera_instance.h"
#include "host/host_log.h"
#include "host/host_message.h"
#include "plugin/ip_manager.h"
#include "plugin/msg.h"
#include "tessera/host_abi.h"
#include "util/delayed_executor.h"

namespace {

constexpr uint32_t kFailure = 0xffffffff;
constexpr uint32_t kIoctlConfigDocument = 2;
constexpr std::size_t kStallThreshold = 4000;
constexpr uint16_t kLoadFlags = 0x0101;
constexpr uint64_t kLoadConstant = 0x2000010;

// Set until the first stall warning; never set again.
std::atomic<bool> stallWarningArmed{true};

// Bits 16 to 23 of an address: 0x120034 gives 0x12.
uint64_t PluginByte(uint64_t address) { return (address >> 16) & 0xff; }

void CheckStall(std::size_t queued) {
  // The queue length is tested first, so a short queue doesn't use up the warning. The atomic
  // exchange lets just one of several concurrent callers log it; 4000 queued messages are still
  // accepted silently, 4001 are not.
  if (queued > kStallThreshold && stallWarningArmed.exchange(false)) {
    tessera::host::Log(tessera::host::kLogCritical, "The plug-in appears to have stalled.");
  }
}

}  // namespace

extern "C" {

uint32_t Load(HostLoadInfo* in, PluginLoadInfo* out) {
  try {
    if (in == nullptr || out == nullptr) return kFailure;
    TesseraInstance& instance = TesseraInstance::GetInstance();
    // Set before the manager is created, so the callback is in place for whatever its construction
    // does.
    tessera::host::SetHostCallback(in->callback);
    out->pluginId = instance.GetPluginId();
    out->loadWord1 = instance.GetLoadWord1();
    out->loadWord2 = instance.GetLoadWord2();
    out->constant = kLoadConstant;
    out->loadWord3 = instance.GetLoadWord3();
    out->flags = kLoadFlags;
    // The output block is already filled at this point, so only the return value tells the host
    // whether loading worked.
    return instance.CreateManager() != nullptr ? 0 : kFailure;
  } catch (...) {
    return kFailure;
  }
}

uint32_t Unload(void) {
  try {
    TesseraInstance& instance = TesseraInstance::GetInstance();
    // The order matters: the manager goes first, then the instance shuts down, then the timer
    // queue is emptied, and the host callback is removed last so that it stays set during the
    // steps before. An exception skips the remaining steps, yet the result is still 0.
    instance.DeleteManager();
    instance.Shutdown();
    // The devices are gone: what they left in the timer queue must never run.
    ipcam::GetDelayedExecutor().Reset();
    tessera::host::SetHostCallback(nullptr);
  } catch (...) {
  }
  return 0;
}

uint32_t Open(void) {
  try {
    if (ipManager* manager = TesseraInstance::GetInstance().GetManager()) manager->OnOpen();
  } catch (const std::exception& error) {
    tessera::host::Log(tessera::host::kLogError, "Error '%s' while opening the plug-in.", error.what());
  } catch (...) {
  }
  return 0;
}

uint32_t Close(void) {
  try {
    TesseraInstance& instance = TesseraInstance::GetInstance();
    instance.OnClose();
    // The manager is stopped but not deleted; that is left to Unload.
    if (ipManager* manager = instance.GetManager()) manager->Stop();
  } catch (...) {
  }
  return 0;
}

uint32_t Read(void) {
  try {
    ipManager* manager = TesseraInstance::GetInstance().GetManager();
    if (manager == nullptr) return 0;
    // The host's thread stays in this call until Run returns or throws, and either way the exit is
    // logged.
    manager->Run();
    tessera::host::Log(tessera::host::kLogInfo, "Plug-in Read thread exiting.");
  } catch (const std::exception& error) {
    tessera::host::Log(tessera::host::kLogCritical, "Plug-in Read thread exiting due to %s", error.what());
  } catch (...) {
    tessera::host::Log(tessera::host::kLogCritical, "Plug-in Read thread exiting due to %s", "an unknown error");
  }
  return 0;
}

uint32_t Write(HostDataBlock* block, HostWriteStatus* status) {
  try {
    if (block == nullptr) return 0;
    TesseraInstance& instance = TesseraInstance::GetInstance();
    const uint64_t target = block->target;
    const uint64_t pluginId = instance.GetPluginId();
    if (target == pluginId) return 0;
    // An address with a device number must carry this plug-in's byte; one with device number 0
    // passes whatever its byte is.
    if (DeviceNumberOf(target) != 0 && PluginByte(target) != PluginByte(pluginId)) return 0;
    ipManager* manager = instance.GetManager();
    if (block->length == 0 || block->data == nullptr || manager == nullptr) return 0;

    // Only the low 32 bits of the target go into the message.
    const Msg message{kMsgWrite, block->data, block->length, static_cast<uint32_t>(target)};
    CheckStall(manager->Post(message));
    // Set only once Post has returned. Ignored blocks also return 0, so this field is how the host
    // can tell them apart.
    if (status != nullptr) status->queued = 1;
  } catch (...) {
  }
  return 0;
}

uint32_t IOCTL(HostIoctlBlock* block, HostIoctlStatus* status) {
  try {
    if (block == nullptr) return 0;
    ipManager* manager = TesseraInstance::GetInstance().GetManager();
    if (manager == nullptr || block->length == 0 || block->data == nullptr || block->kind != kIoctlConfigDocument) {
      return 0;
    }
    // A configuration document has no single target, so the message carries 0 there.
    CheckStall(manager->Post(Msg{kMsgConfig, block->data, block->length, 0}));
    if (status != nullptr) status->queued = 1;
  } catch (...) {
  }
  return 0;
}

}  // extern "C"
