#pragma once
// The camera's ONVIF operations: each answers one request from its template, filled from the camera's
// settings and state. The tables are per service; AnswerOperation picks the row.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "camera_settings.h"
#include "camera_state.h"
#include "services.h"
#include "soap_envelope.h"
#include "soap_request.h"

namespace tessera::camera {

struct OperationContext {
  const CameraSettings& settings;
  CameraState& state;
  uint16_t port;  // the one its answers name for its services
  int64_t cameraTime;  // Unix seconds on the camera's clock
  const SoapRequest& request;
};

using OperationFunction = Answer (*)(OperationContext&);

struct OperationEntry {
  std::string_view name;  // the request element's local name
  OperationFunction answer;
};

std::span<const OperationEntry> DeviceOperations();
std::span<const OperationEntry> MediaOperations();
std::span<const OperationEntry> Media2Operations();
std::span<const OperationEntry> EventOperations();
std::span<const OperationEntry> DeviceIoOperations();
std::span<const OperationEntry> AnalyticsOperations();
std::span<const OperationEntry> ImagingOperations();
std::span<const OperationEntry> PtzOperations();
// The PTZ configuration added to a profile, for Media1's AddPTZConfiguration and Media2's AddConfiguration.
Answer AddPtzConfiguration(OperationContext& context, std::string_view profile, std::string_view token,
                           std::string_view responseElement);
std::span<const OperationEntry> SearchOperations();  // recording_operations.cpp
std::span<const OperationEntry> ReplayOperations();
// The Search and Replay elements of GetCapabilities' Extension; empty without recordings.
std::string RecordingCapabilitiesExtension(const CameraSettings& settings, uint16_t port);

// Whether the camera offers the service at all (Media2 and device IO can be switched off).
bool OffersService(const CameraSettings& settings, Service service);
// The service's Capabilities element, as GetServiceCapabilities and GetServices with capabilities carry it.
std::string ServiceCapabilities(const CameraSettings& settings, Service service);

// The answer to the request: from the service's table, or the ActionNotSupported fault.
Answer AnswerOperation(OperationContext& context);

// Faults the operations share.
FaultSpec ActionNotSupported(const CameraSettings& settings);
FaultSpec InvalidArgument(std::string_view subcode, std::string_view reason);

// Media layout, shared by the two media services and device IO.
std::string VideoSourceToken(int source);
std::string ProfileToken(int source, int profile);
Codec ProfileCodec(const CameraSettings& settings, int profile);
std::string EncodingName(Codec codec);        // Media1 and Media2: "H264", "H265", "JPEG"; Media1 "MPEG4"
std::string Media2EncodingName(Codec codec);  // as EncodingName, but MPEG-4 is "MPV4-ES"
// The codec's own element of a Media1 encoder configuration (H264 or MPEG4), or nothing.
std::string Media1CodecElement(Codec codec);
// The form cameras commonly answer: "http://" when the client asked for RTSP tunnelled over HTTP (the
// tunnel reaches the RTSP server's own port), "rtsp://" for every other protocol.
enum class UriScheme { kRtsp, kHttp };
std::string StreamUri(const CameraSettings& settings, std::string_view profileToken, UriScheme scheme);
// True when the token names one of the camera's profiles.
bool IsProfileToken(const CameraSettings& settings, std::string_view token);

// Relays, shared by device management and device IO.
std::string RelayOutputsXml(const CameraState& state, std::string_view element);
RelayState* FindRelay(CameraState& state, std::string_view token);
Answer SetRelayState(OperationContext& context, std::string_view responseElement);
Answer SetRelaySettings(OperationContext& context, const tinyxml2::XMLElement* properties, std::string_view token,
                        std::string_view responseElement);

}  // namespace tessera::camera
