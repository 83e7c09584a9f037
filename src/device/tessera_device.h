#pragma once
// One host device number: one ONVIF camera, or one bank of a camera's video sources. The device keeps the
// record of its host "Device" element and its options, connects to the camera over its own SOAP session,
// runs the connection sequence, hands the camera's profiles to its video inputs, and reports the camera,
// its inputs, codecs, relays and digital inputs back in the capabilities document. A network error closes
// it and a timer reconnects it after "SecondsPerConnect" seconds.
//
// The definitions are spread by topic: tessera_device.cpp (life, connect and close, turn-taking),
// device_element.cpp (the host's elements), device_inputs.cpp (inputs and profiles), device_events.cpp
// (the events the event parser hands over, and the choice of the event source), and one file per group
// of requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/context_api.h"
#include "context/context_device.h"
#include "context/context_factory.h"
#include "device/device_options.h"
#include "device/device_record.h"
#include "device/input_slots.h"
#include "device/trigger_records.h"
#include "events/analytic_rules.h"
#include "events/event_parser.h"
#include "events/message_action.h"
#include "events/pull_point.h"
#include "host/credentials.h"
#include "host/event_documents.h"
#include "net/http_endpoint.h"
#include "net/onvif_gsoap_helper.h"
#include "net/request_skeleton.h"
#include "net/soap_session_api.h"
#include "net/soap_session_factory.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "plugin/ip_device.h"
#include "settings/camera_config.h"
#include "settings/config_templates.h"
#include "util/delayed_executor.h"
#include "util/scoped_timer.h"

class AddressBanks;
class ipPluginInstance;
class tt__Profile;
class tr2__MediaProfile;

namespace ipcam {
class ICamVaultScheduler;
class ICamVaultDevice;
}
namespace tessera::events {
class OnvifMessageDescParser;
class HostAnalyticRules;
}  // namespace tessera::events

namespace tessera::device {

// Makes the device's SOAP sessions; the transport's own unless a test hands in another.
using SessionFactory = std::function<std::unique_ptr<onvif::ISoapSession>(const onvif::SoapSessionSetup&)>;

// The services a device learns the addresses of.
struct ServiceAddresses {
  std::string device, media, media2, ptz, events, imaging10, imaging20, analytics, deviceIo, replay, search;
};

// The camera's IPv4 settings as the device last read or set them.
using NetworkSettings = onvif::NetworkConfigInfo;

// The camera answered with a SOAP Fault: gSOAP reports the Sender and Receiver codes apart from other
// fault codes, and all three are the camera's answer.
bool IsSoapFaultAnswer(int32_t soapError);

// "SecondsPerConnect" as the reconnect timer takes it: a day at most, and never at once.
inline constexpr uint32_t kMinReconnectSeconds = 5;
inline constexpr uint32_t kMaxReconnectSeconds = 86400;
uint32_t ReconnectDelaySeconds(uint32_t secondsPerConnect);

class DeviceBackfill;

}  // namespace tessera::device

class TesseraDevice : public ipDevice,
                      public IMessageAction,
                      public OnvifGsoapHelper,
                      public DevicePullPointinfo,
                      public QueueMgr,
                      public tessera::device::InputOwner,
                      public tessera::context::ContextDevice {
 public:
  // The scheduler and the instance may be null (no recording retrieval, no manager to share banks with).
  TesseraDevice(uint32_t number, ipcam::ICamVaultScheduler* scheduler, ipPluginInstance* instance);
  ~TesseraDevice() override;

  // The collaborators that other subsystems provide; each may be absent.
  void SetContextFactory(tessera::context::IContextFactory* factory) { contextFactory = factory; }
  // The device's own stream contexts, opening their streams through the given factory (may be empty).
  void UseStreamContexts(tessera::context::LiveStreamFactory streams);
  void SetSessionFactory(tessera::device::SessionFactory factory) { sessionFactory = std::move(factory); }
  void SetAnalyticRules(AnalyticRules* rules) { analyticRules = rules; }
  void SetEventParser(IEventParser* parser) { eventParser = parser; }
  // Makes the device's pull point; without one the device subscribes to no events.
  void SetPullPointFactory(PullPointFactory* factory);
  // The plug-in's own event parser, analytic rules and pull point, which every device of the plug-in is given.
  void UseOwnEvents();

  // ---- ipDevice ----
  // The manager gives a device these three in the passes it is marked for: when one of its sockets or
  // timers fired, its SOAP turn came free, a stream closed or the host changed something. FillFdSets
  // prepares what the device's state allows, ProcessFdSets collects what its streams reported and
  // OnTick commands the relays whose release has come.
  int FillFdSets(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error) override;
  bool ProcessFdSets(const DescriptorSet& read, const DescriptorSet& write, const DescriptorSet& error) override;
  void OnTick(uint64_t unixSeconds, uint16_t milliseconds) override;
  TiXmlElement* WriteDeviceXml(TiXmlElement& devices) override;
  bool ApplyDeviceXml(const TiXmlElement& device, bool newOrRestored) override;
  void OnWriteXml(const TiXmlElement& device) override;
  void WriteAnalyticsXml(TiXmlElement& analytics) override;
  bool ApplyAnalyticsXml(const TiXmlElement& device, bool newOrRestored) override;
  void OnRawData(const void* data, uint32_t length, uint8_t subAddress) override;
  void OnNtpServerChanged() override;
  void AddPrivateXml(TiXmlElement& element) override;
  bool PolledEveryPass() const override { return false; }
  // The camera address as the host configured it, without the options.
  std::string GetAddress() const override { return endpoint.host; }
  uint8_t GetBank() const override { return static_cast<uint8_t>(bank); }

  // ---- OnvifGsoapHelper ----
  std::string GetUser() override { return credentials.User(); }
  std::string GetPassword() override { return credentials.Password(); }
  std::string GetName() override { return endpoint.host; }
  int64_t GetClockOffset() override { return clockOffset; }
  bool TryAcquire(uint32_t id) override;
  void Release(uint32_t id) override;
  ipcam::TransportStatus ReportSoapFault(soap* context, const char* text) override;
  void SetErrorStatus(ipcam::TransportStatus status) override;
  void StartOver(ResCode& rc) override;

  // ---- DevicePullPointinfo ----
  const std::string& GetEventServiceAddress() override { return services.events; }
  const std::string& GetRewriteRoot() override { return rewriteRoot; }
  uint32_t GetPullPointRetryTimeout() override { return config.GetPullPointRetryTimeout(); }
  bool GetCreatePullPointWsaHeader() override { return config.GetCreatePullPointWsaHeader(); }
  bool IsNatEnabled() override { return options.nat; }
  bool IsRenewSupported() const override { return renewSupported; }
  uint32_t GetPullPointMessageLimit() override { return config.GetPullPointMessageLimit(); }
  void HandlePullMessages(const std::vector<wsnt__NotificationMessageHolderType*>& messages) override;
  void HandleSynchronizationPoint(const _tev__SetSynchronizationPointResponse&) override {}
  std::unique_ptr<onvif::StopWatch> CreatePullPointTimer() override;
  bool PullPointUnsubscribeRequired() override { return config.PullPointUnsubscribeRequired(); }
  bool GetPullPointXmlCanonical() override { return config.GetPullPointXmlCanonical(); }
  // The pull point's lines arrive finished and are logged as they are.
  void LogInfo(const std::string& line) override;
  void LogError(const std::string& line) override;
  uint32_t GetHttpMode() override { return endpoint.mode; }

  // ---- QueueMgr ----
  bool IsIdle() override;
  void StartNext() override;

  // ---- IMessageAction ----
  void OnMotionEvent(bool active, const std::string& sourceToken) override;
  void OnDigitalInput(int index, int level) override;
  void OnAnalyticsEvent(uint32_t ruleId, bool alarm, const std::string& sourceToken,
                        const ipcam::MetadataGroups& metadata) override;

  // ---- Events and network settings ----
  // The time of the metadata element a context is handing to the event parser; events raised meanwhile
  // carry it instead of the current time.
  void SetEventTime(int64_t unixSeconds, int64_t microseconds) override;
  void ClearEventTime() { SetEventTime(0, 0); }
  // Sends the host's NetworkConfig values where they differ from the camera's settings.
  void ApplyNetworkConfig(const onvif::NetworkConfigInfo& values) override;

  // ---- InputOwner ----
  bool IsEnabled() const override { return enabled; }
  bool InputsConfigured() const override { return inputsConfigured; }
  uint64_t ReconnectSeconds() const override;
  const std::string& CameraAddress() const override { return endpoint.host; }
  uint32_t DeviceNumber() const override { return Number(); }
  tessera::context::IContextFactory* Contexts() const override { return contextFactory; }

  // ---- ContextDevice (definitions in device_context_link.cpp) ----
  std::string CameraUser() override { return credentials.User(); }
  std::string CameraPassword() override { return credentials.Password(); }
  int64_t CameraClockOffset() const override { return clockOffset; }
  const std::string& RecordOem() const override { return identity.oem; }
  const std::string& RecordName() const override { return identity.name; }
  const std::string& Manufacturer() const override { return identity.oem; }
  const std::string& Model() const override { return identity.name; }
  const std::string& Media1Address() const override { return services.media; }
  const std::string& Media2Address() const override { return services.media2; }
  const std::string& PtzAddress() const override { return services.ptz; }
  const std::string& ImagingAddress() const override { return services.imaging20; }
  const std::string& EventsAddress() const override { return services.events; }
  const std::string& AnalyticsAddress() const override { return services.analytics; }
  bool StreamingMetadata() const override { return metadataWanted; }
  int VideoInputCount() const override { return inputs.Count(); }
  int AudioSources() const override { return audioSourceCount; }
  int AudioOutputs() const override { return audioOutputCount; }
  bool HasProtocolForTransport(int kind) const override;
  const std::string& TransportOption() const override { return options.overrides.transport; }
  bool NatEnabled() const override { return options.nat; }
  uint32_t HttpMode() const override { return endpoint.mode; }
  bool Http10() const override { return options.http10; }
  bool ServerTimestamps() const override;
  int32_t KeepAliveMode() const override;
  void ClearPtzInput(int input) override;
  void SetPtzInput(int input) override;
  uint32_t PtzInputMask() const override { return ptzInputMask; }
  bool PtzEnabled() const override { return ptzEnabled; }
  void SetPtzEnabled(bool enabled) override { ptzEnabled = enabled; }
  std::unique_ptr<onvif::ISoapSession> CreateContextSession(SoapCall::NetworkErrorFunction onError) override;
  void RequestRestart() override;
  void NotifyConnectionStatus(uint8_t status) override;
  bool PullPointPulling() const override;
  void ClearStreamingMetadata() override { metadataWanted = false; }
  void ProcessMetadataFrame(std::string_view element, const std::string& sourceName, bool flush) override;
  // Settles, once, whether motion and input events come from the metadata stream or the pull point. A
  // primary context asks while its stream runs and the motion event type is still open (device_events.cpp).
  void ResolveEventSource(bool metadataTrackReady) override;
  void MarkEventSource(bool metadata) override;
  // Bit n: input n has a PTZ node. The host's PTZ "Enabled" switch.
  uint32_t ptzInputMask = 0;
  bool ptzEnabled = true;
  // Set by the stream contexts as they are given profiles with and without a metadata configuration.
  bool metadataMark = false;
  bool pullPointMark = false;

  // ---- Inputs ----
  void SetInputCount(int count);
  void RearrangeInputsByBank();
  bool MapInputToVideoSource(int input, int& source) const override;
  // Another host device serves the same camera address with a bank of its own.
  bool IsAddressShared() const;
  int InputCount() const { return inputs.Count(); }
  tessera::device::VideoInput* Input(int slot) const { return inputs.At(slot); }
  std::vector<std::string>& VideoSourceTokens() { return videoSourceTokens; }
  // The video source token of the input; empty for a number that names none.
  std::string GetInputName(int input) const override;

  // ---- Profiles ----
  void ConfigureInputsFromProfiles(ResCode& rc, const std::vector<tt__Profile*>& profiles);
  void ConfigureInputsFromMedia2Profiles(ResCode& rc, const std::vector<tr2__MediaProfile*>& profiles);
  bool ConfigureInputFromProfiles(const std::vector<tt__Profile*>& profiles, int input,
                                  const std::string& sourceToken, const std::string& preferredToken);
  bool ConfigureInputFromMedia2Profiles(const std::vector<tr2__MediaProfile*>& profiles, int input,
                                        const std::string& sourceToken);

  // ---- Options and connection ----
  void SelectConfiguration();
  const tessera::device::DeviceOptions& Options() const { return options; }
  // The profile override, which the camera setting "profile-index" may set when the option did not.
  void SetProfileIndex(int32_t index, bool override);
  void Close(bool reconnect, bool keepPostedReconnect = false);
  // Without a session the call is dropped unrun.
  void QueueSoapCall(std::shared_ptr<SoapCall> call, onvif::QueueEnd end = onvif::QueueEnd::kBack);
  void QueueSoapCallFront(std::shared_ptr<SoapCall> call) { QueueSoapCall(std::move(call), onvif::QueueEnd::kFront); }
  bool IsReconnectScheduled() const override { return reconnectTimer.Pending(); }
  bool HasSession() const { return session != nullptr; }
  ResCode OnNetworkError(NetworkErrorInfo info, const std::string& requestName) override;
  // The device's request of that kind, ready to queue; null for a kind the device does not send.
  std::shared_ptr<SoapCall> MakeRequest(SoapCallKind kind);

  // ---- State others read ----
  const tessera::net::HttpConfig& Endpoint() const { return endpoint; }
  const tessera::host::DeviceCredentials& Credentials() const { return credentials; }
  const tessera::device::DeviceIdentity& Identity() const { return identity; }
  bool IsCamVaultRecording() const { return camVaultRecording; }
  // The device as the recording retrieval drives it (device_backfill.h); null without a scheduler.
  ipcam::ICamVaultDevice* CamVaultDevice();
  tessera::device::DeviceBackfill* Backfill() const { return backfill.get(); }
  bool ProfilesReady() const { return profilesReady; }
  // "Device_" and the hexadecimal of the plug-in id with the device number in its second byte.
  const std::string& OwnerName() const { return ownerName; }
  tessera::settings::CameraConfig& Config() override { return config; }
  int32_t ErrorStatus() const { return errorStatus; }
  int AudioSourceCount() const { return audioSourceCount; }
  int AudioOutputCount() const { return audioOutputCount; }
  // Answers whether either count changed; an answer that changes one changes what the host is told.
  bool SetAudioCounts(long long sources, long long outputs);
  // The media service's audio source and output tokens, in the camera's order.
  const std::vector<std::string>& AudioSourceTokens() const { return audioSourceTokens; }
  const std::vector<std::string>& AudioOutputTokens() const { return audioOutputTokens; }
  std::vector<tessera::device::OnvifRelayOutput>& Relays() { return relays; }
  std::vector<tessera::device::OnvifInputTrigger>& DigitalInputs() { return digitalInputs; }
  uint32_t GetTemplateMode() const override { return options.templateMode; }
  // The device service URL for the current endpoint.
  std::string DeviceServiceUrl() const override;
  const tessera::device::ServiceAddresses& Services() const { return services; }
  int64_t ClockOffset() const { return clockOffset; }
  bool UsesMedia1() const override { return useMedia1; }
  const tessera::device::NetworkSettings& GetNetworkSettings() const override { return networkSettings; }
  const std::string& CameraNtpServer() const { return cameraNtpServer; }
  // The protocols the camera serves (0 HTTP, 1 HTTPS, 2 RTSP) with their first ports.
  const std::vector<std::pair<uint32_t, uint32_t>>& NetworkProtocols() const { return networkProtocols; }
  bool EventPropertiesOk() const { return eventPropertiesOk; }

 private:
  friend class tessera::device::DeviceBackfill;
  // "%s: %s." with the camera address.
  void LogLine(int level, const std::string& text) const;
  void Connect();
  void ScheduleReconnect();
  // Closes the device and arms the reconnect timer from a task of its own, outside any answer's handling.
  void PostReconnect();
  // A restart that a configuration fault asks for: a fault seen on the previous connection too waits
  // "SecondsPerConnect" instead of reconnecting at once, since reconnecting cannot mend it.
  void RestartForConfiguration(ResCode& rc, const std::string& reason);
  // Sizes the inputs for the camera's video sources and the bank; the number of inputs to configure.
  int InputsToConfigure();
  std::unique_ptr<onvif::ISoapSession> CreateSoapSession(uint32_t gsoapMode, SoapCall::NetworkErrorFunction onError);
  // Keeps the manager's address-to-banks map in step with a "bank" option that came, went or changed.
  void UpdateBankRegistration(bool hadBankOption, const std::string& oldAddress, int32_t oldBank);
  void OnDisabled();
  AddressBanks* Banks() const;

  // ---- Requests ----
  // Every device request is a row of one of the Make...Request tables, made by the request skeleton
  // (`requests`) with its answer's handling written beside it.
  // The lines of the Media2 profiles request: "Device Preparing request", "Device Processing response".
  std::string DeviceLine(tessera::net::RequestHalf half, const char* name) const;
  // A call that is not going again leaves the kinds that wait on the device session.
  void AnswerHandled(const SoapCall& call, const ResCode& rc);
  // A successful answer: the authentication state is settled, the error status cleared, rc succeeded.
  void AnswerSucceeded(ResCode& rc, bool clearErrorStatus = true);
  void SettleAuthState() {
    if (authState != kAuthNone) authState = kAuthAccepted;
  }
  void HandleSoapStatus(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // Classifies the answer just received: a fault goes to HandleSoapStatus and answers false, so that the
  // request adds what it does on a fault and ends; an answer settles the authentication state.
  bool Answered(soap* context, ResCode& rc, const SoapCall& call);
  // A profile index the camera has no profile for: the answer waits for the next attempt (true).
  bool ProfileIndexMissing(std::size_t profiles, ResCode& rc);
  // The end of a profiles answer that configured the inputs: they and their streams are what the host
  // learns from the capabilities document.
  void ProfilesConfigured(ResCode& rc);
  std::shared_ptr<SoapCall> MakeSequenceRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeIoRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeNetworkRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeEventRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeMediaRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeRecordingRequest(SoapCallKind kind);
  // The connection sequence's answers that take more than a few lines.
  void ProcessGetSystemDateAndTime(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessGetDeviceInformation(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessGetServices(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessGetCapabilities(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessMedia2Capabilities(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessAnalyticsCapabilities(soap* context, ResCode& rc, const SoapCall& call);
  void ApplyStreamingCapabilities(bool rtspStreaming, bool rtpRtspTcp);
  // Before a service list is read: the device service is the one the endpoint names.
  void ResetDeviceService();
  // A service list the camera answered: the answer succeeded; whether its addresses are rewritten.
  bool AcceptServiceAddresses(ResCode& rc);
  // Queues the kind unless a call of that kind already waits on the device session.
  void QueueOnce(SoapCallKind kind);
  // Drops the calls waiting on the device session.
  void ClearSessionQueue();
  // Starts, unsubscribes or clears the pull point as the enabled and profiles-ready flags say.
  void DrivePullPoint();
  // Asks for the device's next pass.
  void MarkForPass() const;
  // Sets the relay timer to the earliest release time still to come.
  void ArmRelayTimer(int64_t nowUnixMs);
  // The service address with the device service URL's host and port when the camera is behind NAT.
  std::string Rewritten(const std::string& address, bool rewrite) const;
  void AfterReplayAndSearch();
  void QueueProfilesRequest();
  // The host's NTP server, else the local address of the device's connection.
  std::string WantedNtpServer() const;

  // Host element children and writers.
  bool ApplyVideoXml(const TiXmlElement& video, bool restored);
  bool ApplyAudioXml(const TiXmlElement& audio, bool newOrRestored);
  bool ApplyTriggerXml(const TiXmlElement& trigger, bool newOrRestored);
  bool ApplyPtzXml(const TiXmlElement& ptz, bool restored);
  void WriteVideoXml(TiXmlElement& parent, int stream);
  void WriteAudioXml(TiXmlElement& parent);
  void WriteCodecXml(TiXmlElement& parent, int stream, tessera::context::StreamCapabilities& capabilities);
  void WritePtzXml(TiXmlElement& parent);
  void WriteTriggerXml(TiXmlElement& parent);
  // Commands every relay whose actions changed its state since the last tick, and tells the host.
  void TickRelays(uint64_t unixSeconds, uint16_t milliseconds);

  ipcam::ICamVaultScheduler* scheduler;
  ipPluginInstance* instance;
  std::string ownerName;
  tessera::context::IContextFactory* contextFactory = nullptr;
  std::unique_ptr<tessera::context::ContextFactory> ownContexts;
  tessera::device::SessionFactory sessionFactory;
  AnalyticRules* analyticRules = nullptr;
  std::unique_ptr<PullPoint> pullPoint;
  IEventParser* eventParser = nullptr;
  std::unique_ptr<tessera::events::OnvifMessageDescParser> ownParser;
  std::unique_ptr<tessera::events::HostAnalyticRules> ownRules;

  // The record of the host's "Device" element.
  tessera::net::HttpConfig endpoint;
  tessera::host::DeviceCredentials credentials;
  bool enabled = false;
  tessera::device::DeviceIdentity identity;
  int32_t bank = 0;
  bool camVaultRecording = false;
  // The last connection change a stream reported, kept while the device is not yet recording.
  std::optional<uint8_t> lastConnectionStatus;
  std::unique_ptr<tessera::device::DeviceBackfill> backfill;

  tessera::device::DeviceOptions options;
  tessera::settings::CameraConfig config;
  tessera::device::InputSlots inputs{*this};
  std::vector<std::string> videoSourceTokens;
  std::vector<std::string> audioSourceTokens;
  std::vector<std::string> audioOutputTokens;
  int audioSourceCount = 0;
  int audioOutputCount = 0;
  std::vector<tessera::device::OnvifRelayOutput> relays;
  std::vector<tessera::device::OnvifInputTrigger> digitalInputs;
  bool digitalInputOptions = false;
  bool profilesReady = false;
  bool inputsConfigured = false;
  tessera::device::ServiceAddresses services;
  int64_t clockOffset = 0;
  uint32_t ownerToken = ipcam::kNoTimer;
  tessera::host::EventAddress eventAddress;
  int32_t errorStatus = -1;

  std::unique_ptr<onvif::ISoapSession> session;
  std::vector<std::pair<tessera::platform::SteadyTime, std::shared_ptr<SoapCall>>> deferredCalls;
  // Mark the device when they fall due: the next deferred call, the next relay release.
  tessera::platform::LoopTimer deferredTimer;
  tessera::platform::LoopTimer relayTimer;
  int64_t armedRelease = 0;  // Unix milliseconds the relay timer waits for
  ipcam::ScopedTimer reconnectTimer;
  ipcam::ScopedTimer postedReconnect;
  ipcam::ScopedTimer pendingRestart;
  // The configuration fault that restarted the previous connection, and the one of this connection.
  std::string previousConfigurationFault;
  std::string configurationFault;

  // Learnt by the connection sequence.
  std::string deviceServiceUrl;
  std::string rewriteRoot;
  bool useMedia1 = false;
  bool useGetCapabilities = false;
  bool pullPointWanted = false;
  bool metadataWanted = false;
  bool eventPropertiesOk = false;
  bool renewSupported = false;
  int64_t eventSeconds = 0;
  int64_t eventMicroseconds = 0;
  std::string localAddress;
  int videoSourceCount = 0;
  std::string cameraNtpServer;
  tessera::device::NetworkSettings networkSettings;
  std::string interfaceToken;
  // The protocols the camera serves and their first ports.
  std::vector<std::pair<uint32_t, uint32_t>> networkProtocols;
  // Kinds queued on the device session whose answers have not come yet.
  std::vector<SoapCallKind> queuedKinds;
  tessera::net::RequestSkeleton requests{
      {endpoint.host, session, {}, [this](const SoapCall& call, const ResCode& rc) { AnswerHandled(call, rc); }}};
};
