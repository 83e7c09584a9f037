/*
 * Routes one parsed SOAP request to the function that answers it, and holds the token, codec and
 * URI helpers that those functions share. The request's namespace picks a service, the settings
 * decide whether this camera has it, and the operation name then picks a row in that service's
 * table. A miss at any of these steps ends in the same ActionNotSupported fault. The helpers
 * compute from their arguments alone, so the same source and profile numbers give the same token
 * in every answer.
 */
#include "operations.h"

namespace tessera::camera {

// Search and replay have no switch of their own: one configured recording brings both into being.
// Device management and events fall to the default and cannot be switched off.
bool OffersService(const CameraSettings& settings, Service service) {
  switch (service) {
    case Service::kMedia:
      return settings.media;
    case Service::kMedia2: return settings.media2;
    case Service::kDeviceIo: return settings.deviceIo;
    case Service::kAnalytics:
      return settings.analyticsService;
    case Service::kImaging:
      return settings.imagingService;
    case Service::kPtz:
      return settings.ptzService;
    case Service::kSearch:
    case Service::kReplay:
      return !settings.recordings.spans.empty();
    default: return true;
  }
}

FaultSpec ActionNotSupported(const CameraSettings& settings) {
  return FaultSpec{"env:Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented",
                   settings.unknownOperationStatus};
}

FaultSpec InvalidArgument(std::string_view subcode, std::string_view reason) {
  return FaultSpec{"env:Sender", std::string(subcode), std::string(reason), 400};
}

Answer AnswerOperation(OperationContext& context) {
  const auto service = ServiceOfNamespace(context.request.Namespace());
  if (!service || !OffersService(context.settings, *service)) return SoapFault(ActionNotSupported(context.settings));
  std::span<const OperationEntry> table;
  switch (*service) {
    case Service::kDevice: table = DeviceOperations(); break;
    case Service::kMedia: table = MediaOperations(); break;
    case Service::kMedia2: table = Media2Operations(); break;
    case Service::kEvents: table = EventOperations(); break;
    case Service::kDeviceIo: table = DeviceIoOperations(); break;
    case Service::kAnalytics:
      table = AnalyticsOperations();
      break;
    case Service::kImaging:
      table = ImagingOperations();
      break;
    case Service::kPtz:
      table = PtzOperations();
      break;
    case Service::kSearch:
      table = SearchOperations();
      break;
    case Service::kReplay:
      table = ReplayOperations();
      break;
  }
  // Names are compared exactly, case included, and the first matching row answers.
  for (const auto& entry : table)
    if (entry.name == context.request.Operation()) return entry.answer(context);
  return SoapFault(ActionNotSupported(context.settings));
}

std::string VideoSourceToken(int source) { return "VideoSource_" + std::to_string(source); }

std::string ProfileToken(int source, int profile) {
  return "Profile_" + std::to_string(source) + "_" + std::to_string(profile);
}

// The index wraps round the list: with h264, h265 and jpeg, profile 3 gives 3 % 3 = 0 and is H264
// again. An empty list returns early because the remainder by zero is undefined.
Codec ProfileCodec(const CameraSettings& settings, int profile) {
  if (settings.codecs.empty()) return Codec::kH264;
  return settings.codecs[static_cast<std::size_t>(profile) % settings.codecs.size()];
}

std::string EncodingName(Codec codec) {
  switch (codec) {
    case Codec::kH264: return "H264";
    case Codec::kH265: return "H265";
    case Codec::kJpeg: return "JPEG";
    case Codec::kMpeg4:
      return "MPEG4";
  }
  return {};
}

std::string Media2EncodingName(Codec codec) { return codec == Codec::kMpeg4 ? "MPV4-ES" : EncodingName(codec); }

std::string Media1CodecElement(Codec codec) {
  switch (codec) {
    case Codec::kH264:
      return "<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>";
    case Codec::kMpeg4:
      return "<tt:MPEG4><tt:GovLength>50</tt:GovLength><tt:Mpeg4Profile>SP</tt:Mpeg4Profile></tt:MPEG4>";
    default:
      return {};
  }
}

std::string StreamUri(const CameraSettings& settings, std::string_view profileToken, UriScheme scheme) {
  const std::string credentials = settings.streamUriCredentials.empty() ? "" : settings.streamUriCredentials + "@";
  return std::string(scheme == UriScheme::kHttp ? "http://" : "rtsp://") + credentials + "127.0.0.1:" + std::to_string(settings.rtspPort) + "/" + std::string(profileToken);
}

// Builds each valid token and compares whole strings instead of parsing the text, so
// "Profile_00_1" is refused although its numbers would fit. With no sources or no profiles nothing
// matches.
bool IsProfileToken(const CameraSettings& settings, std::string_view token) {
  for (int source = 0; source < settings.videoSources; ++source)
    for (int profile = 0; profile < settings.profilesPerSource; ++profile)
      if (token == ProfileToken(source, profile)) return true;
  return false;
}

}  // namespace tessera::camera
