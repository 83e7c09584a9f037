#pragma once
// What a stream context needs of the device that owns it. The device implements this; the contexts are
// handed it by their factory, since the device folder sits above this one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/soap_call.h"
#include "net/soap_session_api.h"
#include "net/transport_status.h"
#include "settings/config_templates.h"

namespace tessera::settings {
class CameraConfig;
}

namespace tessera::context {

class ContextDevice {
 public:
  // Identity and access: the camera address begins every log line.
  virtual const std::string& CameraAddress() const = 0;
  virtual std::string CameraUser() = 0;
  virtual std::string CameraPassword() = 0;
  virtual int64_t CameraClockOffset() const = 0;
  virtual uint32_t DeviceNumber() const = 0;
  // The host record's "OEM" and "Name", and the camera's own manufacturer and model texts.
  virtual const std::string& RecordOem() const = 0;
  virtual const std::string& RecordName() const = 0;
  virtual const std::string& Manufacturer() const = 0;
  virtual const std::string& Model() const = 0;

  // Service addresses; empty when the camera offers no such service.
  virtual const std::string& Media1Address() const = 0;
  virtual const std::string& Media2Address() const = 0;
  virtual const std::string& PtzAddress() const = 0;
  virtual const std::string& EventsAddress() const = 0;
  virtual const std::string& AnalyticsAddress() const = 0;
  virtual const std::string& ImagingAddress() const = 0;

  virtual bool IsEnabled() const = 0;
  virtual bool IsReconnectScheduled() const = 0;
  virtual bool UsesMedia1() const = 0;
  virtual bool StreamingMetadata() const = 0;
  virtual int VideoInputCount() const = 0;
  virtual int AudioSources() const = 0;
  virtual int AudioOutputs() const = 0;
  virtual bool MapInputToVideoSource(int input, int& source) const = 0;
  virtual bool HasProtocolForTransport(int kind) const = 0;
  virtual tessera::settings::CameraConfig& Config() = 0;

  // Device options and the HTTP configuration the stream is opened with.
  virtual const std::string& TransportOption() const = 0;
  virtual bool NatEnabled() const = 0;
  // The device service URL; its host and port replace a stream URI's behind NAT.
  virtual std::string DeviceServiceUrl() const = 0;
  virtual uint32_t HttpMode() const = 0;
  virtual bool Http10() const = 0;
  virtual bool ServerTimestamps() const = 0;
  virtual int32_t KeepAliveMode() const = 0;

  // The PTZ bits of the inputs (bit n: input n has a PTZ node) and the host's PTZ switch.
  virtual void ClearPtzInput(int input) = 0;
  virtual void SetPtzInput(int input) = 0;
  virtual uint32_t PtzInputMask() const = 0;
  virtual bool PtzEnabled() const = 0;
  virtual void SetPtzEnabled(bool enabled) = 0;

  // A session on the device's HTTP set-up and turn-taking; null when none can be made.
  virtual std::unique_ptr<onvif::ISoapSession> CreateContextSession(SoapCall::NetworkErrorFunction onError) = 0;
  virtual ResCode OnNetworkError(NetworkErrorInfo info, const std::string& requestName) = 0;
  // Closes and reconnects the device from a posted task; many requests share the one pending restart.
  virtual void RequestRestart() = 0;
  virtual void SetErrorStatus(ipcam::TransportStatus status) = 0;
  virtual bool TryAcquire(uint32_t id) = 0;
  virtual void Release(uint32_t id) = 0;
  virtual void NotifyConnectionStatus(uint8_t status) = 0;
  virtual void ResolveEventSource(bool metadataTrackReady) = 0;
  // A profile with a metadata configuration marks the metadata stream, one without the pull point.
  virtual void MarkEventSource(bool metadata) = 0;
  // The metadata stream's elements: the time the events they raise carry (0, 0 for the current time), the
  // input's source name, and one complete element for the event parser.
  virtual void SetEventTime(int64_t unixSeconds, int64_t microseconds) = 0;
  virtual std::string GetInputName(int input) const = 0;
  virtual void ProcessMetadataFrame(std::string_view element, const std::string& sourceName, bool flush) = 0;
  // The camera lists no metadata configuration for a stream: its events come from the pull point.
  virtual void ClearStreamingMetadata() = 0;
  // The pull point is subscribed and pulling.
  virtual bool PullPointPulling() const = 0;

  // The configuration template of the device options, the camera's network settings the NetworkConfig
  // template shows, and the host's values of that template sent to the camera where they differ.
  virtual uint32_t GetTemplateMode() const = 0;
  virtual const onvif::NetworkConfigInfo& GetNetworkSettings() const = 0;
  virtual void ApplyNetworkConfig(const onvif::NetworkConfigInfo& values) = 0;

 protected:
  ~ContextDevice() = default;
};

}  // namespace tessera::context
