// The stream URI over either media service, the rewrites of its scheme and host, and the playback start
// with its choice of transport and port.
#include <fmt/format.h>

#include "context/context.h"
#include "context/transport_choice.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "settings/camera_config.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "util/uri.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
constexpr int32_t kFaultActionNotSupported = 12;
constexpr int kRtspProtocolKind = 2;

}  // namespace

// The HTTPS rule lives in ForcedToTunnel: with HTTPS on, "udp" from a source other than the
// camera's JSON entry or a device option comes back as "http", while "udp" from either of those
// two is kept. With HTTPS off the configured text is returned unchanged. The service name only
// labels the log lines.
std::string Context::ConfiguredTransport(const char* service) {
  const auto transport = device.Config().GetTransport();
  std::string text = transport.value;
  const char* source = settings::ConfigSourceName(transport.source);
  if (IsHttpsMode(device.HttpMode())) {
    if (ForcedToTunnel(transport.source)) {
      text = "http";
      LogLine(host::kLog25, fmt::format("{} HTTPS forcing video transport {}", service, text));
    }
    LogLine(host::kLog25, fmt::format("{} HTTPS video transport {} from config source {}", service, text, source));
  } else {
    LogLine(host::kLog25, fmt::format("{} HTTP video transport {} from config source {}", service, text, source));
  }
  return text;
}

// Builds the request without sending it. The first lambda runs at send time, so the transport and
// profile token are read then and not when the call is queued; the second takes the answer. Both
// keep this, so the context must outlive the request. Kinds other than the two stream URI calls
// give null.
std::shared_ptr<SoapCall> Context::MakeStreamUriRequest(SoapCallKind kind) {
  switch (kind) {
    case K::TrtGetStreamUri:
      return requests.MakeTo(
          device.Media1Address(),
          {kind, "trtGetStreamUri",
           [this](soap* context, const SoapCall&) {
             const std::string text = ConfiguredTransport("Media1");
             _trt__GetStreamUri request;
             request.ProfileToken = profileToken;
             request.StreamSetup = soap_new_tt__StreamSetup(context);
             request.StreamSetup->Stream = tt__StreamType::RTP_Unicast;
             request.StreamSetup->Transport = soap_new_tt__Transport(context);
             request.StreamSetup->Transport->Protocol = text == "udp"    ? tt__TransportProtocol::UDP
                                                        : text == "rtsp" ? tt__TransportProtocol::RTSP
                                                                         : tt__TransportProtocol::HTTP;
             // Remembered for the answer: RewriteStreamUri combines it with the scheme that comes
             // back, and BeginMediaPlayback acts on the result. It has to be set on each send, or
             // the answer would be judged by an earlier request's transport.
             uriAskedForTunnel = request.StreamSetup->Transport->Protocol == tt__TransportProtocol::HTTP;
             return MediaBindingProxy(context).send_GetStreamUri(device.Media1Address().c_str(), nullptr, &request);
           }},
          Lines(Wording::kDot, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetStreamUriResponse response;
            MediaBindingProxy(context).recv_GetStreamUri(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
            // An answer without a URI returns ahead of Accepted and Handled, so streamUri keeps
            // its former value.
            if (response.MediaUri == nullptr) return;
            Accepted();
            streamUri = response.MediaUri->Uri;
            RewriteStreamUri();
            Handled(rc);
          });
    case K::Tr2GetStreamUri:
      return requests.MakeTo(
          device.Media2Address(),
          {kind, "tr2GetStreamUri",
           [this](soap* context, const SoapCall&) {
             std::string protocol = "RtspOverHttp";
             // Without RTSP among the camera's protocols the tunnel is asked for, unless the device option
             // or the camera's entry named the transport: the stream is then played as asked.
             if (!device.HasProtocolForTransport(kRtspProtocolKind) &&
                 ForcedToTunnel(device.Config().GetTransport().source)) {
               LogLine(host::kLog25, "Media2 HTTP video transport http default path");
             } else if (!IsHttpsMode(device.HttpMode()) && NeedsRtspForBackchannel()) {
               // The backchannel needs plain RTSP, so this overrides the configured text.
               // BeginMediaPlayback makes the same choice when it opens the stream, and the two
               // have to agree.
               protocol = "RTSP";
               LogLine(host::kLog25, "Media2 HTTP video transport rtsp for backfill audio support");
             } else {
               protocol = Media2Protocol(ConfiguredTransport("Media2"));
             }
             uriAskedForTunnel = protocol == "RtspOverHttp";
             _tr2__GetStreamUri request;
             request.Protocol = protocol;
             request.ProfileToken = profileToken;
             return Media2BindingProxy(context).send_GetStreamUri(device.Media2Address().c_str(), nullptr, &request);
           }},
          Lines(Wording::kDot, Wording::kDot), [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tr2__GetStreamUriResponse response;
            Media2BindingProxy(context).recv_GetStreamUri(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              if (UpdateAuthState(fault, rc, call.lastResult)) {
                // The same request goes out again once the authentication state has been updated;
                // the Media1 fallback below is not tried for such a fault.
                rc.Requeue();
              } else if (fault.faultClass == kFaultActionNotSupported) {
                // Cameras that list Media2 without its stream URI still answer it over Media1, when they
                // have Media1 at all; without it the set-up ends here.
                if (!device.Media1Address().empty()) QueueSoapCallFront(MakeRequest(K::TrtGetStreamUri));
                SetSucceeded(rc);
              }
              // Reached by each fault, including one that was requeued or handed over to Media1,
              // so the error status shows the Media2 fault until something else sets it.
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              return;
            }
            if (response.Uri.empty()) {
              LogLine(host::kLog25, "Processing response tr2GetStreamUri : No URI returned");
              return;
            }
            Accepted();
            streamUri = response.Uri;
            RewriteStreamUri();
            Handled(rc);
          });
    default:
      return nullptr;
  }
}

void Context::RewriteStreamUri() {
  const bool replaced = ReplaceHttpScheme(streamUri);
  streamUriForTunnel = uriAskedForTunnel && replaced;
  if (device.NatEnabled() || device.HttpMode() == kHttpsVerifyMode) {
    util::RewriteUriHost(streamUri, device.DeviceServiceUrl(), replaced);
  }
}

// Needs a streamUri that RewriteStreamUri has already treated; with an empty one it returns before
// touching any state. The transport text is settled in steps, each able to override the one
// before: configuration, HTTPS or backchannel rule, then the tunnel the URI was given for.
void Context::BeginMediaPlayback() {
  if (streamUri.empty()) return;
  LogLine(host::kLog25, "Ok to begin playback");
  // A new session starts the metadata track afresh: a document the last one left open never closes, and
  // a list the camera's settings no longer hold is dropped with it.
  ResetMetadataParser();
  ignoredMetadataElements.clear();
  device.Config().GetIgnoredMetadataElements(ignoredMetadataElements);
  metadataFramer.SetIgnoredElements(ignoredMetadataElements);
  const auto transport = device.Config().GetTransport();
  const bool https = IsHttpsMode(device.HttpMode());
  std::string text = transport.value;
  const char* source = settings::ConfigSourceName(transport.source);
  if (https) {
    if (ForcedToTunnel(transport.source)) {
      text = "http";
      LogLine(host::kLogInfo, fmt::format("BeginMediaPlayback HTTPS forcing video transport {}", text));
    }
    LogLine(host::kLogInfo, fmt::format("BeginMediaPlayback HTTPS video transport {} from config source {}", text, source));
  } else if (NeedsRtspForBackchannel()) {
    text = "rtsp";
    LogLine(host::kLogInfo, "BeginMediaPlayback HTTP video transport rtsp due to backchannel audio");
  } else {
    LogLine(host::kLogInfo, fmt::format("BeginMediaPlayback HTTP video transport {} from config source {}", text, source));
  }
  if (streamUriForTunnel && text != "http") {
    // The camera answered an HTTP address for the tunnel it was asked for: the stream goes through it.
    text = "http";
    LogLine(host::kLog25, "BeginMediaPlayback video transport http, as the stream URI was given for the tunnel");
  }
  const TransportChoice choice = ChooseTransport(text, streamUri, https);
  // Kept even if no stream exists to open, as Traits passes it on as the tunnel port for replaying
  // recordings.
  port = static_cast<uint16_t>(choice.port);
  if (!stream) {
    // Without an RTSP session to open the stream stays closed; the back-off paces the next attempt.
    if (!streamUnavailableLogged) LogLine(host::kLog50, "No live stream to open");
    // Limits the log line to the first such attempt, though each attempt still counts for the
    // back-off.
    streamUnavailableLogged = true;
    mediaMonitor.OnOpenAttempt();
    return;
  }
  StreamOpenRequest request;
  request.uri = streamUri;
  request.user = GetUser();
  request.password = GetPassword();
  request.port = choice.port;
  request.transport = choice.name;
  request.http10 = device.Http10();
  request.embedPort = choice.portInUri;
  // Only the HTTP tunnel is carried over TLS here: on an HTTPS device with "rtsp" chosen the name
  // is "tcp" and secure stays false.
  request.secure = https && choice.name == "http";
  request.verifyTls = device.HttpMode() == kHttpsVerifyMode;
  stream->Open(*this, request);
  // Derived from the finished request, so that Traits reports the transport the stream was opened
  // with and not the configured one.
  openedTransport = static_cast<uint32_t>(OpenedTransportType(request));
  host::LogText(host::kLogInfo, mediaMonitor.OnOpenAttempt());
  // Open returns no result, so the flag records that a session was asked for, not that frames
  // arrive; the timeouts are armed right after it.
  streamOpen = true;
  ArmTimeouts();
}

}  // namespace tessera::context
