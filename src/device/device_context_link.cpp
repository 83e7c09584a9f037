// What the device offers its stream contexts: options, sessions, the shared restart, the connection
// report to recording retrieval and the event-source decision.
#include <chrono>

#include "camvault/camvault_scheduler.h"
#include "device/tessera_device.h"
#include "host/host_log.h"
#include "host/host_message.h"
#include "platform/clock.h"
#include "soapH.h"

namespace {

constexpr int kRtspProtocolKind = 2;

}  // namespace

bool TesseraDevice::HasProtocolForTransport(int kind) const {
  if (kind != kRtspProtocolKind) return false;
  const auto rtsp = static_cast<uint32_t>(tt__NetworkProtocolType::RTSP);
  for (const auto& [protocol, port] : networkProtocols) {
    if (protocol == rtsp) return true;
  }
  return false;
}

void TesseraDevice::UseStreamContexts(tessera::context::LiveStreamFactory streams) {
  ownContexts = std::make_unique<tessera::context::StreamContextFactory>(*this, std::move(streams));
  contextFactory = ownContexts.get();
}

bool TesseraDevice::ServerTimestamps() const {
  return options.timestampMode == tessera::device::DeviceOptions::kServerTime;
}

int32_t TesseraDevice::KeepAliveMode() const {
  if (options.tunnelAlive != 0) return static_cast<int32_t>(options.tunnelAlive);
  const auto fromCamera = static_cast<int32_t>(config.GetTunnelAlive());
  return fromCamera != 0 ? fromCamera : static_cast<int32_t>(tessera::settings::TunnelKeepAlive::kAuto);
}

void TesseraDevice::ClearPtzInput(int input) {
  if (input >= 0 && input < 32) ptzInputMask &= ~(1u << input);
}

std::unique_ptr<onvif::ISoapSession> TesseraDevice::CreateContextSession(SoapCall::NetworkErrorFunction onError) {
  return CreateSoapSession(0, std::move(onError));
}

void TesseraDevice::RequestRestart() {
  if (pendingRestart != ipcam::kNoTimer) return;
  pendingRestart = ipcam::GetDelayedExecutor().ScheduleNow([this] {
    pendingRestart = ipcam::kNoTimer;
    Close(true, false);
  });
}

void TesseraDevice::NotifyConnectionStatus(uint8_t status) {
  if (!camVaultRecording || scheduler == nullptr) return;
  ipcam::SCamVaultDeviceKey key;
  key.device = Number();
  key.pluginId = tessera::host::kPluginId;
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(tessera::platform::WallMs()));
  scheduler->OnConnectionStatus(
      key, status != 0 ? ipcam::ECamVaultConnection::kConnected : ipcam::ECamVaultConnection::kDisconnected, when);
}

void TesseraDevice::ResolveEventSource(bool metadataTrackReady) {
  using tessera::settings::EventType;
  if (config.GetMotionEventType().value == EventType::kNone) return;
  EventType choice = config.GetMotionEventType().value;
  if (metadataTrackReady && metadataWanted) {
    choice = EventType::kMetadata;
  } else if (eventPropertiesOk) {
    choice = EventType::kPull;
  }
  config.SetMotionEventType(choice);
  config.SetInputEventType(choice);
  const auto settled = config.GetMotionEventType();
  const char* address = endpoint.host.c_str();
  const char* source = tessera::settings::ConfigSourceName(settled.source);
  if (settled.value == EventType::kPull) {
    tessera::host::Log(tessera::host::kLog25, "%s: Using pull-point for event source, config source %s", address, source);
  } else if (settled.value == EventType::kMetadata) {
    tessera::host::Log(tessera::host::kLog25, "%s: Using streaming metadata for event source, config source %s",
                       address, source);
  } else {
    tessera::host::Log(tessera::host::kLogError, "%s: Unable to resolve event type, NO MOTION EVENTS POSSIBLE", address);
    config.SetMotionEventType(EventType::kNone);
    config.SetInputEventType(EventType::kNone);
  }
}

void TesseraDevice::MarkEventSource(bool metadata) {
  if (metadata) {
    metadataMark = true;
  } else {
    pullPointMark = true;
  }
}

void TesseraDevice::StartOver(ResCode& rc) {
  OnvifGsoapHelper::StartOver(rc);
  ClearSessionQueue();
  RequestRestart();
}
