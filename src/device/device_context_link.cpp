// What the device offers its stream contexts: options, sessions, the shared restart, the connection
// report to recording retrieval and the event-source decision.
#include <chrono>

#include "camvault/camvault_scheduler.h"
#include "device/device_backfill.h"
#include "device/tessera_device.h"
#include "host/host_log.h"
#include "host/host_message.h"
#include "platform/clock.h"
#include "soapH.h"

namespace {

// The transports a stream may ask for, as the media service numbers them.
constexpr int kUdpTransport = 0;
constexpr int kTcpTransport = 1;
constexpr int kRtspTransport = 2;

}  // namespace

bool TesseraDevice::HasProtocolForTransport(int kind) const {
  const auto listed = [&](tt__NetworkProtocolType wanted) {
    for (const auto& [protocol, port] : networkProtocols) {
      if (protocol == static_cast<uint32_t>(wanted)) return true;
    }
    return false;
  };
  switch (kind) {
    case kTcpTransport:
      return false;
    case kUdpTransport:
    case kRtspTransport:
      return listed(tt__NetworkProtocolType::RTSP);
    default:
      return listed(tt__NetworkProtocolType::HTTP) || listed(tt__NetworkProtocolType::HTTPS);
  }
}

void TesseraDevice::UseStreamContexts(tessera::context::LiveStreamFactory streams) {
  ownContexts = std::make_unique<tessera::context::ContextFactory>(*this, std::move(streams));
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

void TesseraDevice::SetPtzInput(int input) {
  if (input >= 0 && input < 32) ptzInputMask |= 1u << input;
}

std::unique_ptr<onvif::ISoapSession> TesseraDevice::CreateContextSession(SoapCall::NetworkErrorFunction onError) {
  return CreateSoapSession(0, std::move(onError));
}

void TesseraDevice::RequestRestart() {
  if (!pendingRestart.Pending()) pendingRestart.Schedule(ipcam::kNoDelay, [this] { Close(true, false); });
}

void TesseraDevice::NotifyConnectionStatus(uint8_t status) {
  lastConnectionStatus = status;
  // A replay of the camera cannot go on without it.
  if (status == 0 && backfill && backfill->Driver() != nullptr) backfill->Driver()->AbortDownload();
  if (camVaultRecording && scheduler != nullptr) {
    ipcam::SCamVaultDeviceKey key;
    key.device = Number();
    key.pluginId = tessera::host::kPluginId;
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(tessera::platform::WallMs()));
    scheduler->OnConnectionStatus(
        key, status != 0 ? ipcam::ECamVaultConnection::kConnected : ipcam::ECamVaultConnection::kDisconnected, when);
  }
  // After the scheduler has heard of it, so that the search knows whether its attempt was ended.
  if (status == 0 && backfill) backfill->OnConnectionLost();
}

bool TesseraDevice::PullPointPulling() const {
  return pullPoint != nullptr && pullPoint->GetState() == PullPoint::kPulling;
}

void TesseraDevice::MarkEventSource(bool metadata) {
  if (metadata) {
    metadataMark = true;
    // A profile with a metadata configuration makes the metadata stream a road for the camera's events.
    metadataWanted = true;
  } else {
    pullPointMark = true;
  }
}

void TesseraDevice::StartOver(ResCode& rc) {
  OnvifGsoapHelper::StartOver(rc);
  ClearSessionQueue();
  RequestRestart();
}
