// The connection sequence: the camera's clock, identity and services, and the media and analytics
// service capabilities.
#include <ctime>

#include "camvault/camvault_scheduler.h"
#include "device/tessera_device.h"
#include "host/event_documents.h"
#include "host/host_log.h"
#include "host/host_message.h"
#include "net/soap_fault.h"
#include "platform/clock.h"
#include "settings/device_information.h"
#include "soapDeviceBindingProxy.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soapRuleEngineBindingProxy.h"
#include "util/unix_time.h"
#include "util/uri.h"

namespace host = tessera::host;

namespace {

// Appended to a host that is not already a full URL; see DeviceServiceUrl.
constexpr const char* kDeviceServicePath = "/onvif/device_service";
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
// gSOAP can report an HTTP status as its error code. The clock request accepts a plain 200 as an
// answer when no fault class comes with it.
constexpr int kSoapErrorAccepted = 200;

// The gSOAP errors of an answer that is not a document the binding can read.
bool IsUnreadableAnswer(int32_t soapError) {
  // ProcessMedia2Capabilities uses this to tell a broken document, for which it switches to
  // Media1, from other failures, which it retries.
  return soapError == SOAP_TAG_MISMATCH || soapError == SOAP_SYNTAX_ERROR || soapError == SOAP_NO_DATA;
}

// An optional flag of an answer: absent is false.
bool Flag(const bool* value) { return value != nullptr && *value; }

// The streaming capabilities of a media service's capabilities answer; without them the line says so.
template <typename Response>
auto StreamingOf(const Response& response, const std::string& address, const char* missing)
    -> decltype(response.Capabilities->StreamingCapabilities) {
  // Either level may be absent from an answer, so both are tested before the dereference. Callers
  // must check for null before reading a flag.
  if (response.Capabilities == nullptr || response.Capabilities->StreamingCapabilities == nullptr) {
    host::Log(host::kLog25, "%s: %s", address.c_str(), missing);
    return nullptr;
  }
  return response.Capabilities->StreamingCapabilities;
}

// HTTP statuses that are taken to mean the camera does not support GetServices: bad request,
// method not allowed, internal error and not implemented. ProcessGetServices then asks for
// GetCapabilities instead.
bool IsGetServicesRefusal(uint32_t httpStatus) {
  return httpStatus == 400 || httpStatus == 405 || httpStatus == 500 || httpStatus == 501;
}

// Pairs a piece of a namespace with the address field it fills. The pointer to member lets one
// loop store any service's address and then compare the field to choose the follow-up requests.
struct ServiceNamespace {
  const char* fragment;
  std::string tessera::device::ServiceAddresses::*field;
};

// Tested in this order; the first fragment that the namespace contains names the service.
const ServiceNamespace kServiceNamespaces[] = {
    {"/ver10/device/wsdl", &tessera::device::ServiceAddresses::device},
    {"/ver10/media/wsdl", &tessera::device::ServiceAddresses::media},
    {"/ver20/media/wsdl", &tessera::device::ServiceAddresses::media2},
    {"/ver20/analytics/wsdl", &tessera::device::ServiceAddresses::analytics},
    {"/ver10/events/wsdl", &tessera::device::ServiceAddresses::events},
    {"/ver20/ptz/wsdl", &tessera::device::ServiceAddresses::ptz},
    {"/ver10/imaging/wsdl", &tessera::device::ServiceAddresses::imaging10},
    {"/ver20/imaging/wsdl", &tessera::device::ServiceAddresses::imaging20},
    {"/ver10/deviceIO/wsdl", &tessera::device::ServiceAddresses::deviceIo},
    {"/ver10/deviceio/wsdl", &tessera::device::ServiceAddresses::deviceIo},
    {"/ver10/replay/wsdl", &tessera::device::ServiceAddresses::replay},
    {"/ver10/search/wsdl", &tessera::device::ServiceAddresses::search},
};

}  // namespace

// Builds the URL that the first requests go to, before the camera has listed any service.
// ResetDeviceService also derives the host for rewriting from it.
std::string TesseraDevice::DeviceServiceUrl() const {
  const std::string& address = endpoint.host;
  // A host entered with its scheme is taken as the complete URL; neither a port nor the service
  // path is added.
  if (address.rfind("http://", 0) == 0) return address;
  std::string port;
  if (!tessera::util::PortFromHostPort(address)) {
    const bool plain = endpoint.mode == 1 && endpoint.port != kHttpPort;
    const bool secure = (endpoint.mode == 3 || endpoint.mode == 4) && endpoint.port != kHttpsPort;
    if (plain || secure) port = ":" + std::to_string(endpoint.port);
  }
  return "http://" + address + port + kDeviceServicePath;
}

// Works on a copy, so the answer's own string stays as received. rewriteRoot has to be current
// when rewrite is true, which is why both service handlers call ResetDeviceService first.
std::string TesseraDevice::Rewritten(const std::string& address, bool rewrite) const {
  std::string out = address;
  if (rewrite) tessera::util::RewriteUriHost(out, rewriteRoot, true);
  return out;
}

// The first builder MakeRequest tries. Null means the kind is not built here, and MakeRequest goes
// on to the next builder. The service addresses are read when the request is made, so an address
// must be stored before its request is built.
std::shared_ptr<SoapCall> TesseraDevice::MakeSequenceRequest(SoapCallKind kind) {
  using K = SoapCallKind;
  using Device = DeviceBindingProxy;
  using tessera::net::ReceiveBy;
  using tessera::net::SendTo;
  switch (kind) {
    case K::TdsGetSystemDateAndTime:
      return requests.Make({kind, "GetSystemDateAndTime", SendTo(&Device::send_GetSystemDateAndTime, deviceServiceUrl)},
                           ReceiveBy(this, &TesseraDevice::ProcessGetSystemDateAndTime));
    case K::TdsGetDeviceInformation:
      return requests.Make({kind, "GetDeviceInformation", SendTo(&Device::send_GetDeviceInformation, deviceServiceUrl)},
                           ReceiveBy(this, &TesseraDevice::ProcessGetDeviceInformation));
    case K::TdsGetServices:
      return requests.Make({kind, "tdsGetServices",
                            SendTo(&Device::send_GetServices, deviceServiceUrl,
                                   [](_tds__GetServices& r) { r.IncludeCapability = true; })},
                           ReceiveBy(this, &TesseraDevice::ProcessGetServices));
    // The older way to learn the service addresses. It asks for all categories at once because
    // ProcessGetCapabilities reads media, events, PTZ, imaging, analytics and the extension from a
    // single answer.
    case K::TdsGetCapabilities:
      return requests.Make(
          {kind, "tdsGetCapabilities",
           SendTo(&Device::send_GetCapabilities, deviceServiceUrl,
                  [](_tds__GetCapabilities& r) { r.Category.push_back(tt__CapabilityCategory::All); })},
          ReceiveBy(this, &TesseraDevice::ProcessGetCapabilities));
    case K::TdsSetSystemDateAndTime:
      return requests.Make({kind, "tdsSetSystemDateAndTime",
                            SendTo(&Device::send_SetSystemDateAndTime, deviceServiceUrl,
                                   [](_tds__SetSystemDateAndTime& r) {
                                     // With NTP the camera takes its time from its time server, so
                                     // the request carries no date or time of its own.
                                     r.DateTimeType = tt__SetDateTimeType::NTP;
                                     r.DaylightSavings = false;
                                   })},
                           [this](soap* context, ResCode& rc, const SoapCall& call) {
                             _tds__SetSystemDateAndTimeResponse response;
                             DeviceBindingProxy(context).recv_SetSystemDateAndTime(response);
                             const SoapFault fault = ClassifySoapFault(context);
                             if (fault.soapError == SOAP_OK) {
                               // A camera that accepts this request has accepted the credentials
                               // it was sent with, so the state is set before AnswerSucceeded
                               // settles it.
                               authState = kAuthAccepted;
                               AnswerSucceeded(rc);
                             } else if (UpdateAuthState(fault, rc, call.lastResult)) {
                               rc.Requeue();
                             } else {
                               // Cameras that keep their own clock refuse this; the sequence goes on.
                               SetSucceeded(rc);
                             }
                           });
    case K::TrtGetServiceCapabilities:
      return requests.Make(
          {kind, "trtGetServiceCapabilities", SendTo(&MediaBindingProxy::send_GetServiceCapabilities, services.media)},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetServiceCapabilitiesResponse response;
            MediaBindingProxy(context).recv_GetServiceCapabilities(response);
            // Answered has already dealt with a fault, including the error status and any requeue,
            // so nothing more may be done with the response here.
            if (!Answered(context, rc, call)) return;
            const auto* streaming =
                StreamingOf(response, endpoint.host, "return empty streaming capabilities with media1");
            if (streaming == nullptr) return;
            // Media1 states the lack of RTSP, hence the negation: an absent NoRTSPStreaming means
            // RTSP is available. Media2 states the ability itself, so there an absent flag means
            // it is not.
            ApplyStreamingCapabilities(!Flag(streaming->NoRTSPStreaming), Flag(streaming->RTP_USCORERTSP_USCORETCP));
            SetSucceeded(rc);
          });
    case K::Tr2GetServiceCapabilities:
      return requests.Make({kind, "tr2GetServiceCapabilities",
                            SendTo(&Media2BindingProxy::send_GetServiceCapabilities, services.media2)},
                           ReceiveBy(this, &TesseraDevice::ProcessMedia2Capabilities));
    case K::TanaeGetServiceCapabilities:
      return requests.Make({kind, "tanaeGetServiceCapabilities",
                            SendTo(&RuleEngineBindingProxy::send_GetServiceCapabilities, services.analytics)},
                           ReceiveBy(this, &TesseraDevice::ProcessAnalyticsCapabilities));
    default:
      return nullptr;
  }
}

// Reads the streaming abilities of the Media2 service, and is also the point where a camera with
// an unreadable Media2 answer is moved to Media1.
void TesseraDevice::ProcessMedia2Capabilities(soap* context, ResCode& rc, const SoapCall& call) {
  _tr2__GetServiceCapabilitiesResponse response;
  Media2BindingProxy(context).recv_GetServiceCapabilities(response);
  const SoapFault fault = ClassifySoapFault(context);
  const bool authStep = UpdateAuthState(fault, rc, call.lastResult);
  if (fault.soapError == SOAP_OK) {
    const auto* streaming = StreamingOf(response, endpoint.host, "return empty capabilities with media2");
    if (streaming == nullptr) return;
    ApplyStreamingCapabilities(Flag(streaming->RTSPStreaming), Flag(streaming->RTP_USCORERTSP_USCORETCP));
    SetSucceeded(rc);
    return;
  }
  // Tested before the unreadable case, so an answer that only moved authentication forward is
  // asked again rather than taken as a reason to give up Media2.
  if (authStep) {
    rc.Requeue();
    return;
  }
  if (IsUnreadableAnswer(fault.soapError)) {
    host::Log(host::kLogError, "%s: Media2 GetServiceCapabilities returned invalid xml, revert to using media1.",
              endpoint.host.c_str());
    // From here on the profiles are expected from Media1. Its capabilities request goes to the
    // front of the queue because it replaces the answer that could not be read, and this call
    // counts as succeeded so that the same broken document is not requested again.
    useMedia1 = true;
    QueueSoapCallFront(MakeRequest(SoapCallKind::TrtGetServiceCapabilities));
    SetSucceeded(rc);
    SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
  } else {
    rc.RetryLater();
    ReportSoapFault(context, rc.message.c_str());
    SetErrorStatus(FailedAnswerStatus(fault, call.lastResult.httpStatus));
  }
}

// Analytics are optional to the sequence: apart from an authentication step, which asks again, a
// fault still counts as success, and only the error status shows it.
void TesseraDevice::ProcessAnalyticsCapabilities(soap* context, ResCode& rc, const SoapCall& call) {
  _tan__GetServiceCapabilitiesResponse response;
  RuleEngineBindingProxy(context).recv_GetServiceCapabilities(response);
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    if (UpdateAuthState(fault, rc, call.lastResult)) {
      rc.Requeue();
    } else {
      SetSucceeded(rc);
    }
    SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    return;
  }
  if (const tan__Capabilities* c = response.Capabilities) {
    tessera::settings::AnalyticsCapabilities summary;
    // Combines one flag for each media service whose address is known, so a camera with both
    // carries both and a camera with neither carries 0. The addresses must therefore be stored
    // before this answer is processed.
    summary.mediaKind = (services.media2.empty() ? 0 : tessera::settings::kMediaKindMedia2) |
                        (services.media.empty() ? 0 : tessera::settings::kMediaKindMedia);
    summary.ruleSupport = Flag(c->RuleSupport);
    summary.analyticsModuleSupport = Flag(c->AnalyticsModuleSupport);
    summary.cellBasedSceneDescriptionSupported = Flag(c->CellBasedSceneDescriptionSupported);
    summary.ruleOptionsSupported = Flag(c->RuleOptionsSupported);
    summary.analyticsModuleOptionsSupported = Flag(c->AnalyticsModuleOptionsSupported);
    summary.supportedMetadata = Flag(c->SupportedMetadata);
    config.SetAnalyticsCapabilities(summary);
    // Built after the summary is stored, since the description is made from config. There may be
    // no event parser yet, hence the test.
    if (eventParser != nullptr) eventParser->BuildAnalyticsDescription(config);
  }
  SetSucceeded(rc);
  SetErrorStatus(ipcam::TransportStatus::Ok());
}

// Shared by the Media1 and Media2 answers, which first bring their differing flags to the same
// meaning.
void TesseraDevice::ApplyStreamingCapabilities(bool rtspStreaming, bool rtpRtspTcp) {
  if (!rtspStreaming) {
    host::Log(host::kLog50, "No RTSP streaming capability for %s. Attempting rtsp over http anyway.",
              endpoint.host.c_str());
  }
  // "rtsp" needs both abilities. With RTSP streaming but no RTP over RTSP over TCP the transport
  // is "http", just as it is without RTSP at all.
  config.SetCameraTransport(rtspStreaming && rtpRtspTcp ? "rtsp" : "http");
}

// First learns how far the camera's clock is from the server's, then moves on to the identity
// request. The offset matters because security tokens carry a timestamp that the camera checks
// against its own clock.
void TesseraDevice::ProcessGetSystemDateAndTime(soap* context, ResCode& rc, const SoapCall& call) {
  const char* address = endpoint.host.c_str();
  _tds__GetSystemDateAndTimeResponse response;
  DeviceBindingProxy(context).recv_GetSystemDateAndTime(response);
  const SoapFault fault = ClassifySoapFault(context);
  const bool ok = fault.soapError == SOAP_OK || (fault.soapError == kSoapErrorAccepted && fault.faultClass == 0);
  if (ok) {
    const tt__SystemDateTime* answer = response.SystemDateAndTime;
    if (answer == nullptr) {
      host::Log(host::kLogError, "%s Invalid response while returning OK", address);
      // A success without the time element gives nothing to work with, so the request is repeated
      // later and the sequence does not advance.
      rc.RetryLater();
      return;
    }
    // Only a pending challenge is resolved by this answer; any other state is left as it was.
    if (authState == kAuthChallenged) authState = kAuthAccepted;
    // UTC is preferred. Local time is the fallback and goes through the same conversion, with no
    // time zone applied here.
    const tt__DateTime* when = answer->UTCDateTime != nullptr ? answer->UTCDateTime : answer->LocalDateTime;
    // A date that does not convert is no camera time: an offset from it would spoil every token.
    int64_t cameraTime = -1;
    if (when != nullptr && when->Date != nullptr && when->Time != nullptr) {
      cameraTime = tessera::util::MakeUnixTime(when->Date->Year, when->Date->Month, when->Date->Day, when->Time->Hour,
                                               when->Time->Minute, when->Time->Second);
    }
    if (cameraTime >= 0) {
      // WallMs is in milliseconds, hence the division. A camera at 1000060 against a server at
      // 1000000 gives 60; a camera that is behind gives a negative offset. An open session
      // receives the value too, so that it agrees with the member.
      clockOffset = cameraTime - tessera::platform::WallMs() / 1000;
      if (session) session->SetClockOffset(clockOffset);
      host::Log(host::kLog25, "%s is %lld seconds ahead of the server", address, static_cast<long long>(clockOffset));
      SetErrorStatus(ipcam::TransportStatus::Ok());
    } else if (when != nullptr && (when->Date == nullptr || when->Time == nullptr)) {
      // A time element that lacks its date or its time keeps the offset known so far, unlike the
      // next branch, which resets it to 0.
      SetErrorStatus(ipcam::TransportStatus::Ok());
    } else {
      clockOffset = 0;
      if (session) session->SetClockOffset(0);
      host::Log(host::kLog25, "%s has no timestamp for wsse authentication.", address);
    }
    SetSucceeded(rc);
    if (session) localAddress = session->LocalAddress();
    // Modes 2, 3 and 4 are reported to the host as 2 and every other mode as 1.
    const bool https = endpoint.mode == 2 || endpoint.mode == 3 || endpoint.mode == 4;
    host::SendHttpStatusEvent(Number(), https ? 2 : 1);
  } else {
    // A fault that did not advance authentication ends the step here, before the identity request
    // could be queued on top of a camera that is not answering.
    if (!UpdateAuthState(fault, rc, call.lastResult)) {
      ReportSoapFault(context, rc.message.c_str());
      SetErrorStatus(FailedAnswerStatus(fault, call.lastResult.httpStatus));
      rc.RetryLater();
      return;
    }
    SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    rc.Requeue();
  }
  // Reached after a good answer and after a fault that moved authentication on. While a challenge
  // is open the clock request has to be repeated first; in any other state the identity is asked
  // for next.
  if (authState != kAuthChallenged) {
    QueueSoapCall(MakeRequest(SoapCallKind::TdsGetDeviceInformation));
    SetSucceeded(rc);
  }
}

// Stores the camera's identity, loads the configuration that belongs to it, and settles the
// choices that the later steps read: media service, event sources, profile and tunnel method.
void TesseraDevice::ProcessGetDeviceInformation(soap* context, ResCode& rc, const SoapCall& call) {
  const char* address = endpoint.host.c_str();
  _tds__GetDeviceInformationResponse response;
  DeviceBindingProxy(context).recv_GetDeviceInformation(response);
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    if (!UpdateAuthState(fault, rc, call.lastResult)) {
      // Nothing follows an identity the device could not read: the answer is reported and asked again.
      ReportSoapFault(context, rc.message.c_str());
      SetErrorStatus(FailedAnswerStatus(fault, call.lastResult.httpStatus));
      rc.RetryLater();
      return;
    }
    rc.Requeue();
    SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    // A challenge that remains although the call is not set to use WS-Security is treated as a
    // denial. RetryLater comes after the Requeue above so that the repeat is delayed.
    if (authState == kAuthChallenged && !rc.useWsSecurity) {
      authState = kAuthDenied;
      rc.RetryLater();
    }
    return;
  }
  SettleAuthState();
  const auto info = tessera::settings::NormalizeDeviceInformation(
      {response.Manufacturer, response.Model, response.SerialNumber, response.FirmwareVersion});
  identity.oem = info.manufacturer;
  identity.name = info.model;
  identity.serial = info.serialNumber;
  identity.firmware = info.firmwareVersion;
  // The configuration is looked up by manufacturer and model, so the identity must be filled in
  // first. All the config getters below depend on this load.
  if (!options.configFromCamera) {
    host::Log(host::kLog25, "%s searching for relevant settings in JSON config file\n", address);
    config.Load(identity.oem, identity.name);
  } else {
    host::Log(host::kLog25, "%s using settings from camera\n", address);
    config.Load("", "");
  }
  using tessera::settings::EventType;
  const EventType motion = config.GetMotionEventType().value;
  const EventType input = config.GetInputEventType();
  // An installer's media1 option wins; only at 0 does the configuration's preference count.
  useMedia1 = options.media1 == 1 || (options.media1 == 0 && config.PreferMedia1());
  // Three states are needed here: on forces GetCapabilities, off rules it out even when the
  // configuration prefers it, and unset leaves the choice to the configuration.
  useGetCapabilities = options.useCaps == tessera::device::DeviceOptions::kCapsOn ||
                       (options.useCaps == tessera::device::DeviceOptions::kCapsUnset && config.PreferGetCapabilities());
  const auto either = [&](EventType type) { return motion == type || input == type; };
  // Cleared first because the branches only ever set flags, and a reconnect must not inherit the
  // previous choice. Motion and input may name different sources: pull for one and metadata for
  // the other sets both flags, while pull for both sets only pullPointWanted.
  pullPointWanted = metadataWanted = false;
  if (either(EventType::kBoth)) {
    pullPointWanted = metadataWanted = true;
  } else if (either(EventType::kPull) || either(EventType::kAll)) {
    pullPointWanted = true;
    metadataWanted = either(EventType::kMetadata) || either(EventType::kAll);
  } else if (either(EventType::kMetadata)) {
    metadataWanted = true;
  }
  // -1 means that the options named no index. The configuration then supplies one, and only an
  // index above 0 is passed on with the second argument true.
  if (options.profileIndex == -1) {
    const int32_t index = config.GetProfileIndex();
    SetProfileIndex(index, index > 0);
  }
  host::Log(host::kLog25, "%s: Using profile id %d", address, options.profileIndex);
  // 0 means that the options left the method open. The configuration's value is written into the
  // options themselves, so later readers need only one place.
  if (options.tunnelAlive == 0) options.tunnelAlive = static_cast<uint32_t>(config.GetTunnelAlive());
  QueueSoapCall(MakeRequest(SoapCallKind::TdsGetNetworkInterfaces));
  QueueSoapCall(MakeRequest(SoapCallKind::TdsGetNetworkProtocols));
  QueueSoapCall(MakeRequest(SoapCallKind::TdsGetNetworkDefaultGateway));
  SetErrorStatus(ipcam::TransportStatus::Ok());
  SetSucceeded(rc);
}

// Both service handlers call this once their addresses are stored. Recordings are of use only when
// they can be found as well as played, so a camera lacking either service is passed over.
void TesseraDevice::AfterReplayAndSearch() {
  if (services.replay.empty() || services.search.empty()) return;
  if (config.GetBackfillSupported()) {
    QueueSoapCall(MakeRequest(SoapCallKind::TseGetRecordingSummary));
  } else if (scheduler != nullptr && scheduler->IsDeviceRecording(Number())) {
    scheduler->OnDeviceDeleted(tessera::host::kPluginId, Number());
  }
}

// Returns the device service to the address built from the endpoint and derives rewriteRoot from
// it. The order matters: the root must match the URL just set, since Rewritten uses it for each
// address the camera reports.
void TesseraDevice::ResetDeviceService() {
  services.device = deviceServiceUrl = DeviceServiceUrl();
  rewriteRoot = tessera::util::GetUriRoot(deviceServiceUrl);
}

// To be called only for an answer without a fault, as it settles authentication and marks the call
// succeeded. It returns whether reported addresses must have their host replaced: with the nat
// option, or in mode 4, the host a camera reports about itself is not used.
bool TesseraDevice::AcceptServiceAddresses(ResCode& rc) {
  SettleAuthState();
  SetSucceeded(rc);
  return options.nat || endpoint.mode == 4;
}

// Stores the addresses of the listed services and queues what each of them calls for. A camera
// that refuses the request is asked through GetCapabilities instead.
void TesseraDevice::ProcessGetServices(soap* context, ResCode& rc, const SoapCall& call) {
  // Done before the answer is read, so the device address and the rewrite root are set even when
  // the answer turns out to be a fault.
  ResetDeviceService();
  _tds__GetServicesResponse response;
  DeviceBindingProxy(context).recv_GetServices(response);
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    if (UpdateAuthState(fault, rc, call.lastResult)) rc.RetryNow();
    // Tested before the requeue flag, so one of these statuses leads to GetCapabilities even if
    // authentication has just asked for a retry.
    if (IsGetServicesRefusal(call.lastResult.httpStatus)) {
      SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
      QueueSoapCall(MakeRequest(SoapCallKind::TdsGetCapabilities));
      SetSucceeded(rc);
    } else if (!rc.requeue) {
      ReportSoapFault(context, rc.message.c_str());
      SetErrorStatus(FailedAnswerStatus(fault, call.lastResult.httpStatus));
      rc.RetryLater();
    } else {
      // Authentication has advanced and the request is already due again, so only the status is
      // updated and no fault is reported.
      SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    }
    return;
  }
  const bool rewrite = AcceptServiceAddresses(rc);
  for (const tds__Service* service : response.Service) {
    // Entries without a namespace or address are skipped, so they cannot replace a stored address
    // with an empty one.
    if (service == nullptr || service->Namespace.empty() || service->XAddr.empty()) continue;
    for (const auto& entry : kServiceNamespaces) {
      if (service->Namespace.find(entry.fragment) == std::string::npos) continue;
      // Stored before the requests below are made, because each of them is built with the address
      // of its service. Should a namespace be listed twice, the later address stays.
      services.*entry.field = Rewritten(service->XAddr, rewrite);
      if (entry.field == &tessera::device::ServiceAddresses::media2) QueueSoapCall(MakeRequest(SoapCallKind::Tr2GetServiceCapabilities));
      if (entry.field == &tessera::device::ServiceAddresses::analytics) QueueSoapCall(MakeRequest(SoapCallKind::TanaeGetServiceCapabilities));
      if (entry.field == &tessera::device::ServiceAddresses::events) QueueSoapCall(MakeRequest(SoapCallKind::TeveGetServiceCapabilities));
      if (entry.field == &tessera::device::ServiceAddresses::deviceIo) QueueSoapCall(MakeRequest(SoapCallKind::TmdGetServiceCapabilities));
      break;
    }
  }
  // Queued after the loop, so these come behind the capability requests of all services rather
  // than between them.
  if (!services.events.empty()) QueueSoapCall(MakeRequest(SoapCallKind::TeveGetEventProperties));
  if (!services.deviceIo.empty()) QueueSoapCall(MakeRequest(SoapCallKind::TmdGetDigitalInputs));
  QueueSoapCallFront(MakeRequest(SoapCallKind::TdsSetSystemDateAndTime));
  SetErrorStatus(ipcam::TransportStatus::Ok());
  // Without a device IO service the media steps are queued right here. useMedia1 selects which
  // service supplies the profiles, so at most one of the two profile requests is made.
  if (services.deviceIo.empty()) {
    if (!services.media.empty()) QueueSoapCall(MakeRequest(SoapCallKind::TdsGetCapabilities));
    if (!useMedia1 && !services.media2.empty()) QueueSoapCall(MakeRequest(SoapCallKind::Tr2GetProfiles));
    if (useMedia1 && !services.media.empty()) QueueSoapCall(MakeRequest(SoapCallKind::TrtGetProfiles));
  }
  AfterReplayAndSearch();
}

// Fills in addresses from the older capabilities answer. It can follow a successful GetServices as
// well as a refused one, so requests that may already be waiting go through QueueOnce.
void TesseraDevice::ProcessGetCapabilities(soap* context, ResCode& rc, const SoapCall& call) {
  const char* address = endpoint.host.c_str();
  ResetDeviceService();
  _tds__GetCapabilitiesResponse response;
  DeviceBindingProxy(context).recv_GetCapabilities(response);
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    if (UpdateAuthState(fault, rc, call.lastResult)) {
      rc.RetryNow();
      return;
    }
    ReportSoapFault(context, rc.message.c_str());
    SetErrorStatus(FailedAnswerStatus(fault, call.lastResult.httpStatus));
    rc.RetryLater();
    return;
  }
  const bool rewrite = AcceptServiceAddresses(rc);
  SetErrorStatus(ipcam::TransportStatus::Ok());
  // Emptied even when the answer holds no capabilities, so inputs from an earlier connection do
  // not linger.
  digitalInputs.clear();
  if (const tt__Capabilities* c = response.Capabilities) {
    // Only sections present in the answer replace an address; one that GetServices found stays
    // when its section is absent.
    if (c->Media != nullptr) services.media = Rewritten(c->Media->XAddr, rewrite);
    if (c->PTZ != nullptr) services.ptz = Rewritten(c->PTZ->XAddr, rewrite);
    if (c->Events != nullptr) {
      services.events = Rewritten(c->Events->XAddr, rewrite);
      QueueOnce(SoapCallKind::TeveGetServiceCapabilities);
      QueueOnce(SoapCallKind::TeveGetEventProperties);
    }
    if (c->Imaging != nullptr) services.imaging20 = Rewritten(c->Imaging->XAddr, rewrite);
    if (c->Device != nullptr) {
      services.device = Rewritten(c->Device->XAddr, rewrite);
      if (const tt__IOCapabilities* io = c->Device->IO) {
        const int connectors = io->InputConnectors != nullptr ? *io->InputConnectors : 0;
        host::Log(host::kLog25, "%s: Camera returned input trigger count of %d", address, connectors);
        // A negative count becomes 0 before the cast, which would otherwise turn -1 into a huge
        // unsigned number. The configuration may then adjust the count, and the result is limited
        // to kMaxTriggers before inputs are created.
        const uint32_t kept = config.GetInputTriggerCount(static_cast<uint32_t>(std::max(connectors, 0)));
        digitalInputs.resize(tessera::device::ClampCount(kept, tessera::device::kMaxTriggers));
        // Asked for when the element is present, whatever count it holds.
        if (io->RelayOutputs != nullptr) QueueOnce(SoapCallKind::TdsGetRelayOutputs);
      }
    }
    if (c->Analytics != nullptr) services.analytics = Rewritten(c->Analytics->XAddr, rewrite);
    if (const tt__CapabilitiesExtension* extension = c->Extension) {
      if (extension->Replay != nullptr) services.replay = Rewritten(extension->Replay->XAddr, rewrite);
      if (extension->Search != nullptr) services.search = Rewritten(extension->Search->XAddr, rewrite);
      // Runs after both addresses had their chance to be set, since it does nothing while either
      // is empty.
      AfterReplayAndSearch();
      if (extension->DeviceIO != nullptr && SetAudioCounts(audioSourceCount, extension->DeviceIO->AudioOutputs))
        rc.changed = true;
    }
  }
  if (!services.media.empty()) QueueOnce(SoapCallKind::TrtGetAudioSources);
  // When Media2 serves the profiles, a Media1 answer would hand the inputs out again with Media1's
  // encodings.
  const bool media2Serves = !useMedia1 && !services.media2.empty();
  if (!media2Serves) QueueOnce(SoapCallKind::TrtGetProfiles);
}
