#include "device/tessera_device.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "camvault/camvault_event_sink.h"
#include "camvault/camvault_scheduler.h"
#include "device/device_backfill.h"
#include "device/device_options.h"
#include "events/host_analytic_rules.h"
#include "events/onvif_message_desc_parser.h"
#include "events/onvif_pull_point.h"
#include "host/crypto_manager.h"
#include "host/event_documents.h"
#include "host/host_crypto.h"
#include "host/host_log.h"
#include "host/host_message.h"
#include "net/soap_fault.h"
#include "net/transport_status.h"
#include "plugin/address_banks.h"
#include "plugin/ip_plugin_instance.h"

namespace {

constexpr uint32_t kPlainHttp = 1;
constexpr uint16_t kDefaultPort = 80;
// gSOAP's SOAP_XML_CANONICAL, for cameras that want the pull point's requests in canonical XML.
constexpr uint32_t kGsoapXmlCanonical = 0x10000;

// The status event code of a failed transfer. libcurl codes that have no connection status of their own,
// a name that does not resolve among them, keep the classification of the code itself.
int32_t NetworkErrorCode(const NetworkErrorInfo& info) {
  if (info.connectionStatus == ipcam::kConnectionUnknown && info.curlCode != 0)
    return ipcam::TransportStatusFromCurl(static_cast<uint16_t>(info.curlCode), nullptr, 0).Code();
  switch (info.connectionStatus) {
    case ipcam::kConnectionFailed:
      return ipcam::TransportStatus::Failed().Code();
    case ipcam::kConnectionTimeout:
      return ipcam::TransportStatus::ConnectTimeout().Code();
    case ipcam::kConnectionLocalCertificate:
      return ipcam::TransportStatus::TlsConnect().Code();
    case ipcam::kConnectionCipher:
      return ipcam::TransportStatus::TlsCipher().Code();
    case ipcam::kConnectionCertificateValidation:
      return ipcam::TransportStatus::TlsPeerVerification().Code();
    case ipcam::kConnectionSsh:
      return ipcam::TransportStatus::Ssh().Code();
    default:
      return ipcam::TransportStatus::ConnectionBroken().Code();
  }
}

}  // namespace

namespace tessera::device {

uint32_t ReconnectDelaySeconds(uint32_t secondsPerConnect) {
  return std::clamp(secondsPerConnect, kMinReconnectSeconds, kMaxReconnectSeconds);
}

}  // namespace tessera::device

TesseraDevice::TesseraDevice(uint32_t number, ipcam::ICamVaultScheduler* scheduler, ipPluginInstance* instance)
    : ipDevice(number),
      OnvifGsoapHelper(number, fmt::format("Device_{:x}", tessera::host::kPluginId | (number & 0xff) << 8),
                       [this](int level, const char* text) { LogLine(level, text); }),
      scheduler(scheduler),
      instance(instance),
      ownerName(fmt::format("Device_{:x}", tessera::host::kPluginId | (number & 0xff) << 8)),
      endpoint(kPlainHttp, "", kDefaultPort, tessera::device::kDeviceOptionsSchema.data(),
               tessera::device::kDeviceOptionsSchema.size()),
      credentials(std::make_shared<ipcam::Cryptographer>(ipPlugin::Encrypt, ipPlugin::Decrypt),
                  tessera::host::kStoredPasswordTag),
      config([this](tessera::host::LogLevel level, const char* text) { LogLine(level, text); }) {
  credentials.SetErrorLog([this](std::string_view text) { LogLine(tessera::host::kLogError, std::string(text)); });
  // The requests that the connection sequence cannot go past set their own status; an optional request
  // that it goes past does not tell the host an HTTP status.
  reportsHttpStatusOfOtherFailures = false;
  eventAddress.device = number;
  if (auto* sink = dynamic_cast<ipcam::ICamVaultEventSink*>(scheduler)) {
    backfill = std::make_unique<tessera::device::DeviceBackfill>(*this, sink);
  }
  deferredTimer.SetOwner(number);
  relayTimer.SetOwner(number);
}

TesseraDevice::~TesseraDevice() {
  SetInputCount(0);
  pullPoint.reset();
  eventParser = nullptr;
  analyticRules = nullptr;
  ownRules.reset();
  ownParser.reset();
  session.reset();
  deferredCalls.clear();
  // After the calls that would answer into it.
  backfill.reset();
}

void TesseraDevice::SetPullPointFactory(PullPointFactory* factory) {
  pullPoint = factory != nullptr ? factory->CreatePullPoint(*this) : nullptr;
}

void TesseraDevice::UseOwnEvents() {
  static tessera::events::OnvifPullPointFactory pullPoints;
  ownParser = std::make_unique<tessera::events::OnvifMessageDescParser>(
      [this](tessera::host::LogLevel level, const std::string& text) { LogLine(level, text); });
  SetEventParser(ownParser.get());
  ownRules = std::make_unique<tessera::events::HostAnalyticRules>(
      ownParser->Rules(), [this](tessera::host::LogLevel level, const std::string& text) { LogLine(level, text); });
  SetAnalyticRules(ownRules.get());
  SetPullPointFactory(&pullPoints);
}

void TesseraDevice::HandlePullMessages(const std::vector<wsnt__NotificationMessageHolderType*>& messages) {
  if (eventParser != nullptr) eventParser->HandleNotificationMessages(config, messages, *this);
}

std::unique_ptr<onvif::StopWatch> TesseraDevice::CreatePullPointTimer() {
  return std::make_unique<onvif::PullPointTimer>();
}

void TesseraDevice::LogInfo(const std::string& line) { tessera::host::Log(tessera::host::kLog25, "%s", line.c_str()); }

void TesseraDevice::LogError(const std::string& line) {
  tessera::host::Log(tessera::host::kLogError, "%s", line.c_str());
}

void TesseraDevice::DrivePullPoint() {
  using tessera::settings::EventType;
  if (!pullPoint) return;
  const EventType type = config.GetMotionEventType().value;
  if (type != EventType::kPull && type != EventType::kBoth) return;
  const char* address = endpoint.host.c_str();
  const PullPoint::State state = pullPoint->GetState();
  if (enabled && profilesReady && state == PullPoint::kUninitialised) {
    tessera::host::Log(tessera::host::kLog25, "%s: Pull point needs to be initialized", address);
    auto own = CreateSoapSession(config.GetPullPointXmlCanonical() ? kGsoapXmlCanonical : 0, nullptr);
    if (!own) return;
    own->SetStandalone();
    pullPoint->Initialize(std::move(own), renewSupported);
  } else if (!enabled && state == PullPoint::kPulling) {
    tessera::host::Log(tessera::host::kLog25, "%s: Pull point needs to be unsubscribed", address);
    pullPoint->Close();
  } else if ((enabled && !profilesReady && state != PullPoint::kUninitialised) ||
             (!enabled && state == PullPoint::kDisabled)) {
    tessera::host::Log(tessera::host::kLog25, "%s: Pull point needs to be cleared", address);
    pullPoint->Clear();
  }
}

void TesseraDevice::MarkForPass() const { tessera::platform::GetEventLoop().Mark(Number()); }

void TesseraDevice::LogLine(int level, const std::string& text) const {
  tessera::host::Log(level, "%s: %s.", endpoint.host.c_str(), text.c_str());
}

ipcam::ICamVaultDevice* TesseraDevice::CamVaultDevice() { return backfill.get(); }

std::shared_ptr<SoapCall> TesseraDevice::MakeRecordingRequest(SoapCallKind kind) {
  return backfill ? backfill->MakeRequest(kind) : nullptr;
}

AddressBanks* TesseraDevice::Banks() const { return instance != nullptr ? instance->Banks() : nullptr; }

uint64_t TesseraDevice::ReconnectSeconds() const {
  return tessera::device::ReconnectDelaySeconds(instance != nullptr ? instance->SecondsPerConnect() : 300);
}

// ---- Per pass ----

int TesseraDevice::FillFdSets(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error) {
  DrivePullPoint();
  int highest = -1;
  inputs.ForEach([&](tessera::device::VideoInput& input) { highest = std::max(highest, input.PrepareIo(read, write, error)); });
  if (!deferredCalls.empty()) {
    const auto now = tessera::platform::SteadyNow();
    if (deferredCalls.front().first < now) {
      auto call = std::move(deferredCalls.front().second);
      deferredCalls.erase(deferredCalls.begin());
      QueueSoapCall(std::move(call));
    }
    // The next one waits for a later pass even when it is due already.
    if (!deferredCalls.empty()) {
      deferredTimer.At(std::max(deferredCalls.front().first + tessera::platform::Nanoseconds(1), now), [] {});
    }
  }
  return highest;
}

bool TesseraDevice::ProcessFdSets(const DescriptorSet& read, const DescriptorSet& write, const DescriptorSet& error) {
  bool changed = false;
  for (int i = 0; i < inputs.Count(); ++i) {
    if (tessera::device::VideoInput* input = inputs.At(i); input != nullptr && input->ProcessIo(read, write, error) != 0)
      changed = true;
  }
  return changed;
}

void TesseraDevice::OnTick(uint64_t unixSeconds, uint16_t milliseconds) {
  if (!enabled) {
    relayTimer.Cancel();
    return;
  }
  TickRelays(unixSeconds, milliseconds);
  ArmRelayTimer(static_cast<int64_t>(unixSeconds) * 1000 + milliseconds);
  inputs.ForEach([&](tessera::device::VideoInput& input) { input.Tick(unixSeconds, milliseconds); });
}

void TesseraDevice::ArmRelayTimer(int64_t nowUnixMs) {
  std::optional<int64_t> next;
  for (const auto& relay : relays) {
    const auto release = relay.NextRelease();
    if (release && (!next || *release < *next)) next = release;
  }
  if (!next) {
    relayTimer.Cancel();
    return;
  }
  // The tick's time is the wall clock's; the timer waits on the steady one for the same span.
  if (relayTimer.Pending() && armedRelease == *next) return;
  armedRelease = *next;
  relayTimer.After(std::chrono::milliseconds(std::max<int64_t>(*next - nowUnixMs, 0)), [] {});
}

void TesseraDevice::OnRawData(const void* data, uint32_t length, uint8_t subAddress) {
  constexpr uint8_t kBackchannelBit = 0x10;
  tessera::device::VideoInput* first = inputs.At(0);
  if (first != nullptr && (subAddress & kBackchannelBit) != 0) first->SendBackchannelAudio(data, length);
}

// ---- Connect, close, reconnect ----

void TesseraDevice::Connect() {
  profilesReady = false;
  bank = 0;
  deviceServiceUrl = DeviceServiceUrl();
  SelectConfiguration();
  auto fresh = CreateSoapSession(0, [this](NetworkErrorInfo info, const std::string& name) {
    return OnNetworkError(info, name);
  });
  session = std::move(fresh);
  queuedKinds.clear();
  // Without a session nothing would ever connect again; try later as after a network error.
  if (!session && sessionFactory && !postedReconnect.Pending()) PostReconnect();
  previousConfigurationFault = std::exchange(configurationFault, {});
  QueueSoapCall(MakeRequest(SoapCallKind::TdsGetSystemDateAndTime));
  authState = kAuthNone;
  config.SetMotionEventType(tessera::settings::EventType::kUnset);
  config.SetInputEventType(tessera::settings::EventType::kUnset);
  services = {};
}

void TesseraDevice::Close(bool reconnect, bool keepPostedReconnect) {
  if (!reconnect) tessera::host::Log(tessera::host::kLog25, "%s: Closing", endpoint.host.c_str());
  reconnectTimer.Cancel();
  if (!keepPostedReconnect) {
    postedReconnect.Cancel();
    pendingRestart.Cancel();
  }
  clockOffset = 0;
  session.reset();
  queuedKinds.clear();
  inputs.ForEach([](tessera::device::VideoInput& input) { input.CloseContexts(); });
  inputsConfigured = false;
  if (reconnect) Connect();
}

void TesseraDevice::ScheduleReconnect() {
  Close(false, true);
  const uint32_t seconds =
      tessera::device::ReconnectDelaySeconds(instance != nullptr ? instance->SecondsPerConnect() : 300);
  const bool scheduled = reconnectTimer.Schedule(std::chrono::seconds(seconds), [this] { Connect(); });
  tessera::host::Log(tessera::host::kLogError, "%s: Retrying device connection in %u seconds", endpoint.host.c_str(),
                     seconds);
  // A refused timer would leave the device closed for good; connect at once instead.
  if (!scheduled) Connect();
}

void TesseraDevice::PostReconnect() {
  postedReconnect.Schedule(ipcam::kNoDelay, [this] { ScheduleReconnect(); });
}

ResCode TesseraDevice::OnNetworkError(NetworkErrorInfo info, const std::string& requestName) {
  ResCode rc;
  rc.status = ResCode::kFailure;
  rc.message = "Device Network Error";
  tessera::host::Log(tessera::host::kLogError, "%s: Request: %s  - Network Error : %d - %s", endpoint.host.c_str(),
      requestName.c_str(), info.connectionStatus, ipcam::ConnectionStatusText(info.connectionStatus));
  if (!info.errorText.empty()) {
    tessera::host::Log(tessera::host::kLogError, "%s: %s (libcurl code %d)", endpoint.host.c_str(),
                       info.errorText.c_str(), info.curlCode);
  }
  tessera::host::SendStatusEvent(eventAddress, NetworkErrorCode(info));
  if (!postedReconnect.Pending()) PostReconnect();
  ClearSessionQueue();
  return rc;
}

void TesseraDevice::RestartForConfiguration(ResCode& rc, const std::string& reason) {
  if (configurationFault.empty()) configurationFault = reason;
  if (reason != previousConfigurationFault) {
    StartOver(rc);
    return;
  }
  OnvifGsoapHelper::StartOver(rc);
  ClearSessionQueue();
  if (!postedReconnect.Pending() && !pendingRestart.Pending()) PostReconnect();
}

std::unique_ptr<onvif::ISoapSession> TesseraDevice::CreateSoapSession(uint32_t gsoapMode,
                                                                      SoapCall::NetworkErrorFunction onError) {
  if (!sessionFactory) return nullptr;
  onvif::SoapSessionSetup setup;
  setup.credentials = credentials.AsCredentials();
  setup.queueMgr = this;
  setup.log = [this](int level, const char* text) { LogLine(level, text); };
  setup.httpMode = endpoint.mode;
  setup.manufacturer = identity.oem;
  setup.wsSecurity = session ? session->UsesWsSecurity() : options.wstoken;
  setup.gsoapMode = gsoapMode;
  setup.clockOffset = clockOffset;
  setup.onNetworkError = std::move(onError);
  try {
    return sessionFactory(setup);
  } catch (const std::exception& e) {
    tessera::host::Log(tessera::host::kLogError, "%s: Unable to create a SOAP session (%s)", endpoint.host.c_str(),
                       e.what());
    return nullptr;
  }
}

// ---- Requests and turn-taking ----

void TesseraDevice::QueueSoapCall(std::shared_ptr<SoapCall> call, onvif::QueueEnd end) {
  if (!call || !session) return;
  queuedKinds.push_back(call->kind);
  session->Queue(std::move(call), end);
}

void TesseraDevice::ClearSessionQueue() {
  if (session) session->ClearQueue();
  queuedKinds.clear();
}

bool TesseraDevice::IsIdle() {
  if (session && session->IsRequestInFlight()) return false;
  for (int i = 0; i < inputs.Count(); ++i) {
    if (const auto* input = inputs.At(i); input != nullptr && input->HasActiveSoapRequest()) return false;
  }
  return true;
}

void TesseraDevice::StartNext() {
  // A queue ran out of work: an input may now start the requests or the stream it waits for.
  MarkForPass();
  // The pull point's answers call this too; while a queue of the device holds the turn nothing starts.
  if (!IsIdle()) return;
  if (session && session->IsKickPending()) {
    session->Kick();
    return;
  }
  for (int i = 0; i < inputs.Count(); ++i) {
    if (auto* input = inputs.At(i); input != nullptr && input->ResumeWaitingSoapQueue()) return;
  }
}

bool TesseraDevice::TryAcquire(uint32_t id) {
  if (ownerToken != ipcam::kNoTimer) return ownerToken == id;
  ownerToken = id;
  return true;
}

void TesseraDevice::Release(uint32_t id) {
  if (ownerToken == id) ownerToken = ipcam::kNoTimer;
}

ipcam::TransportStatus TesseraDevice::ReportSoapFault(soap* context, const char* text) {
  if (context == nullptr) return ipcam::TransportStatus::None();
  return SoapFaultReporter(context, endpoint.host, text, static_cast<int32_t>(Number()), -1, -1,
                           [](int level, const std::string& line) { tessera::host::LogText(level, line); });
}

void TesseraDevice::SetErrorStatus(ipcam::TransportStatus status) {
  if (status.Code() == errorStatus) return;
  errorStatus = status.Code();
  if (status != ipcam::TransportStatus::None()) tessera::host::SendStatusEvent(eventAddress, errorStatus);
}

void TesseraDevice::SelectConfiguration() {
  options = tessera::device::SelectDeviceOptions(endpoint.options, endpoint.host,
                                                 [](int level, const std::string& line) { tessera::host::LogText(level, line); });
  config.SetParamOverrides(options.overrides);
  if (options.bank) {
    bank = *options.bank;
    if (AddressBanks* banks = Banks(); banks != nullptr && enabled) {
      banks->AddAddressBank(GetAddress(), static_cast<uint8_t>(bank));
    }
  }
}

void TesseraDevice::SetProfileIndex(int32_t index, bool override) {
  options.profileIndex = index;
  if (override) options.profileOverride = true;
}

bool TesseraDevice::SetAudioCounts(long long sources, long long outputs) {
  const int oldSources = audioSourceCount;
  const int oldOutputs = audioOutputCount;
  audioSourceCount = tessera::device::ClampCount(sources, tessera::device::kMaxInputs);
  audioOutputCount = tessera::device::ClampCount(outputs, tessera::device::kMaxInputs);
  return audioSourceCount != oldSources || audioOutputCount != oldOutputs;
}

void TesseraDevice::AddPrivateXml(TiXmlElement& element) { credentials.WriteXml(element); }
