#pragma once
// The controller of one stream of a camera input: it confirms the stream's profile over Media2 or
// Media1, reads and adopts the profile's video encoder, asks for the stream URI and opens the live
// stream, then watches it for data and reopens it after a back-off. Every ONVIF request runs on the
// context's own SOAP session as a chain of calls, each answer queueing the next.
//
// The definitions are spread by topic: context.cpp (life, state, listener, passes),
// context_requests.cpp (the request skeleton and prologues), profile_requests.cpp (the set-up start),
// host_elements.cpp (the stream's elements of the host documents and the host's changes of them),
// media1_requests.cpp and media2_requests.cpp (profile and encoder), stream_uri_requests.cpp (the stream
// URI and the playback start).

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "analytics/configuration.h"
#include "context/context_api.h"
#include "context/context_device.h"
#include "context/encoder_settings.h"
#include "context/live_stream.h"
#include "context/encoder_copies.h"
#include "context/metadata_copy.h"
#include "context/metadata_framer.h"
#include "context/ptz_state.h"
#include "host/event_documents.h"
#include "media/error_status.h"
#include "net/onvif_gsoap_helper.h"
#include "net/request_skeleton.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "util/retry.h"
#include "util/scoped_timer.h"
#include <tinyxml.h>

struct soap;
class tt__MetadataConfiguration;
class tt__VideoAnalyticsConfiguration;

namespace tessera::settings {
struct AnalyticsCapabilities;
}

namespace tessera::context {

// The mode of a call in the encoder chains.
enum EncoderRequestMode : int32_t { kInitial = 0, kChangeRequested = 1, kReread = 2 };

// Media data older than this closes an open stream.
inline constexpr uint64_t kMediaInactivitySeconds = 10;
inline constexpr uint32_t kProfileRetryMs = 30000;
// The host's pre- and post-motion times until it sends its own.
inline constexpr int kDefaultMotionMs = 1000;

// The host's number of the stream's quality: the nearest integer, a half to the even one, at least 1.
int HostQualityNumber(float quality);
// The EncoderType of the host's "Standard" number.
int EncoderTypeOfStandard(int standard);

class Context : public IContext, public OnvifGsoapHelper, public ipcam::IErrorStatus {
 public:
  Context(ContextDevice& device, ContextInput& input, int streamNumber, const LiveStreamFactory& streams);
  ~Context() override;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // ---- Identity ----
  // Every frame to the host carries it: kept, and made again when the input is renumbered.
  uint32_t GetChannelId() const { return channelId; }
  int GetDeviceNumber() const;
  int GetInputNumber() const { return input.GetInputNumber(); }
  int GetStreamNumber() const { return streamNumber; }
  const std::string& DisplayName() const { return displayName; }
  virtual bool IsPrimary() const { return false; }
  bool HasAudioSource() const;
  bool UsesServerTimestamps() const { return device.ServerTimestamps(); }
  bool DeviceEnabled() const { return device.IsEnabled(); }
  int32_t GetKeepAliveMode() const { return device.KeepAliveMode(); }
  const std::string& PartName() const { return name; }

  // ---- OnvifGsoapHelper ----
  std::string GetUser() override { return device.CameraUser(); }
  std::string GetPassword() override { return device.CameraPassword(); }
  std::string GetName() override { return device.CameraAddress(); }
  int64_t GetClockOffset() override { return device.CameraClockOffset(); }
  bool TryAcquire(uint32_t id) override { return device.TryAcquire(id); }
  void Release(uint32_t id) override { device.Release(id); }
  ipcam::TransportStatus ReportSoapFault(soap* context, const char* text) override;
  void SetErrorStatus(ipcam::TransportStatus status) override { device.SetErrorStatus(status); }
  void StartOver(ResCode& rc) override;

  // ---- IErrorStatus ----
  void OnError(int code, const std::string& text) override;
  void OnTransportSelected(uint32_t number, uint32_t transportType) override;

  // ---- IContext (what the input drives) ----
  void Close(bool resetMetadata) override;
  int FdSet(platform::DescriptorSet& read, platform::DescriptorSet& write, platform::DescriptorSet& error) override;
  int Perform(const platform::DescriptorSet& read, const platform::DescriptorSet& write,
              const platform::DescriptorSet& error) override;
  void CheckTimeouts(uint64_t unixSeconds, uint16_t milliseconds) override;
  void InputNumberChanged() override;
  void StartProfileRequests() override;
  void BeginMediaPlayback() override;
  SocketRetryMonitor& ReconnectMonitor() override { return mediaMonitor; }
  StreamTraits Traits() const override;
  bool HasQueuedSoapCalls() const override;
  bool SoapQueueStarted() const override;
  bool SoapQueueWaiting() const override;
  void ResumeSoapQueue() override;
  void SetMotionState(bool active, int64_t unixSeconds, int64_t microseconds) override;
  void SelectEventSource1(const tt__Profile& profile) override;
  void SelectEventSource2(const tr2__MediaProfile& profile) override;
  void SendBackchannelAudio(const void* data, uint32_t length) override;
  bool AcceptsAudio() const override { return false; }
  int OnHostMessage(const TiXmlElement& element, int restored, ContextInput& input) override;
  void OnAuxCommand(const TiXmlElement& element) override;
  void AddInputConfigXml(TiXmlElement& parent, ContextInput& input) override;
  void WriteChannelXml(TiXmlElement& parent, int encoderNumber, ContextInput& input, StreamCapabilities& capabilities,
                       bool& active, bool& connected) override;
  void WriteAudioChannelXml(TiXmlElement&, int, ContextInput&, bool&, bool&) override {}
  void WriteAudioOutputChannelXml(TiXmlElement&, int, int) override {}
  void MergeCapabilities(ContextInput& input, StreamCapabilities& capabilities) override;
  std::unique_ptr<TiXmlElement> WriteAudioInputXml(int) override { return nullptr; }
  std::unique_ptr<TiXmlElement> WriteAudioOutputXml(int) override { return nullptr; }
  void ApplyAudioInputXml(const TiXmlElement&) override {}
  void ApplyAudioOutputXml(const TiXmlElement&) override {}

  // ---- Host elements (host_elements.cpp) ----
  // Fills an "Input" element with the stream's name, schedule, OSD, digital PTZ and motion times.
  virtual void WriteInputConfigXml(TiXmlElement& element, ContextInput& input);
  // The host's "Input" and "Channel" of the stream; true when the host sent them and something changed.
  virtual bool ApplyInputConfigXml(const TiXmlElement& element, bool restored, ContextInput& input);
  bool ApplyChannelXml(const TiXmlElement& element, bool restored, ContextInput& input);
  // The host's audio switches come with the audio work; until then they change nothing.
  virtual bool SetAudioChannelEnabled(const TiXmlElement&, int, bool, ContextInput&) { return false; }
  // The stream can tell the host of motion.
  virtual bool HasMotionSource() const;
  int PreMotion() const { return preMotion; }
  int PostMotion() const { return postMotion; }

  // ---- PTZ (ptz_requests.cpp, ptz_host_element.cpp) ----
  void WritePtzConfigXml(TiXmlElement& parent, ContextInput& input) override;
  void ReportAuxCommands() override;
  bool ApplyHostPtzConfig(const TiXmlElement& element, bool restored, ContextInput& input);
  void SetPresetByNumber(int32_t number);
  void RemovePresetByNumber(int32_t number);
  void GotoPresetByNumber(int32_t number);
  // A velocity as the motion tick builds it: pan/tilt (x, y) and zoom x, each present or not.
  struct PtzVelocity {
    std::optional<std::pair<float, float>> panTilt;
    std::optional<float> zoom;
  };
  void DispatchPtzOpcode(int32_t opcode, int32_t p);
  void StopPtz(bool panTilt, bool zoom);
  void ContinuousMove(const PtzVelocity& velocity);
  void UpdatePtzMotion();
  void UpdateFocusIris();
  void MoveFocus(int32_t direction);
  // Frames carry the record flag while the host has an action open.
  bool ActionsRunning() const;
  void PruneActions(uint64_t unixSeconds, uint16_t milliseconds);
  // The earliest end of an action that is not open, in Unix milliseconds.
  std::optional<int64_t> NextActionEnd() const;
  bool ReturnToAlarmPreset(int64_t now);
  bool StepPresetTour(int64_t now);
  void PruneAlarmPresets(int64_t now);
  // The host's AbsolutePTZ template values: an absolute move while the input has PTZ, when the element
  // gives a position at all.
  void MoveToPosition(const TiXmlElement& element, const onvif::AbsolutePtzCoordinates& position);
  bool ManualMotion() const { return manualMotion; }
  int32_t CurrentPreset() const { return currentPreset; }
  const PresetMap& Presets() const { return presets; }
  const AuxCommandMap& AuxCommands() const { return auxCommands; }
  bool PanTiltSupported() const { return panTiltSupported != 0; }
  bool ZoomSupported() const { return zoomSupported != 0; }
  int32_t MaxPresets() const { return maxPresets; }

  // ---- Requests ----
  void QueueSoapCall(std::shared_ptr<SoapCall> call) { Queue(std::move(call), onvif::QueueEnd::kBack); }
  void QueueSoapCallFront(std::shared_ptr<SoapCall> call) { Queue(std::move(call), onvif::QueueEnd::kFront); }
  void ClearSoapQueue();
  void CheckSoapResult(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void CheckSoapResultQuiet(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // A call that waits until the deadline has passed before it joins the queue; one joins per pass.
  void QueueDelayed(std::shared_ptr<SoapCall> call, platform::SteadyTime deadline);
  // The request of the kind, ready to queue; null when its service has no address.
  virtual std::shared_ptr<SoapCall> MakeRequest(SoapCallKind kind);

  // ---- Stream and state ----
  void SetConnectionStatus(uint8_t status);
  void CloseStream();
  bool NeedsRtspForBackchannel() const;
  // The stream's audio-in flag: the next SETUP asks for the camera's audio track only while it is set.
  bool StreamAcceptsAudio() const { return streamAcceptsAudio; }
  void SetStreamAcceptsAudio(bool on) { streamAcceptsAudio = on; }
  void SetBackchannelAudioEnabled(bool on) { backchannelEnabled = on; }
  bool IsBackchannelAudioEnabled() const { return backchannelEnabled; }
  uint8_t ConnectionStatus() const { return connectionStatus; }
  bool MotionState() const { return motionState; }
  const EncoderSettings& Encoder() const { return encoder; }
  const std::vector<std::string>& IgnoredMetadataElements() const { return ignoredMetadataElements; }
  // One piece of the stream's metadata track with the track's time and the marker of a document's end:
  // the complete elements go to the device's event parser (metadata_track.cpp).
  void FeedMetadata(const std::uint8_t* bytes, std::uint32_t length, int64_t seconds, int64_t microseconds,
                    bool endOfFrame);
  void ResetMetadataParser();
  const std::string& ProfileName() const { return profileName; }
  const std::string& EncoderToken() const { return videoEncoderToken; }
  bool ProfileRequestsStarted() const { return profileRequestsStarted; }
  // A metadata configuration was added to the stream's profile.
  bool MetadataConfigured() const { return metadataConfigured; }
  // The "Record" of the first "Entry" of the stream's schedule.
  void SetScheduleRecord(int32_t record);
  const TiXmlElement& ScheduleElement() const { return *scheduleElement; }
  LiveStream* Stream() const { return stream.get(); }

  // ---- Analytics (analytics_requests.cpp, analytics_writes.cpp, analytics_host.cpp) ----
  // The stream's model of the camera's analytics configuration; null until a read made one.
  const ov::AnalyticsConfiguration* AnalyticsModel() const { return m_analyticsModel.get(); }
  const std::string& AnalyticsConfigToken() const { return m_analyticsConfigToken; }

 protected:
  // The profile initialisers the profile answers call.
  virtual void InitMedia1(const tt__Profile& profile);
  virtual void InitMedia2(const tr2__MediaProfile& profile);
  // "%s: Context %s. " with the camera address and the display name, then the text.
  void LogLine(int level, const std::string& text) const;
  // Asks for the device's pass: the input may start or reopen the stream, or the host must hear of a change.
  void MarkDevice() const;

  // The primary context's audio and imaging chains are rows of the same request tables.
  friend class PrimaryContext;
  // ---- Requests ----
  // Every request is a row of one of the Make...Request tables, made by the request skeleton (`requests`)
  // for its service, with its answer's handling written beside it.
  enum class Wording { kDot, kBracket, kBracketProfile, kDotProfile, kPlain, kContextOnly, kNone };
  // The lines of a request's halves in these wordings; a profile wording names the profile token as it
  // is when the line is logged, and kNone logs no line.
  tessera::net::RequestLine Lines(Wording send, Wording receive) const;
  const tessera::net::RequestSkeleton& Requests() const { return requests; }
  // What a step does with a fault of its answer: CheckSoapResult, CheckSoapResultQuiet or SoftFailure.
  using Prologue = void (Context::*)(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // Classifies the answer just received; a fault goes to the step's prologue and ends the step (true).
  bool Faulted(soap* context, ResCode& rc, const SoapCall& call, Prologue prologue);
  // The end of a handled answer: the result succeeded, then the error status cleared.
  void Handled(ResCode& rc);
  // The next step of a chain in the mode, carrying a copy of the parameters when they are given; null
  // when its service has no address.
  std::shared_ptr<SoapCall> NextStep(SoapCallKind kind, int32_t mode, const SoapCall::Params* params = nullptr);

  // ---- Imaging and PTZ ----
  // What the camera's imaging settings say of its lens: focus moves and their speed limits, and iris
  // moves and their limits. The primary context reads them; 0 until then.
  int32_t focusMovable = 0;
  int32_t focusSpeedMax = 0;
  int32_t focusSpeedMin = 0;
  int32_t irisMovable = 0;
  int32_t irisMax = 0;
  int32_t irisMin = 0;
  // The iris command of the lens; only the primary context has one.
  virtual void MoveIris(int32_t) {}
  // The stream's PTZ node and what it offers, its numbered presets and (stream 0) auxiliary commands.
  std::string ptzConfigurationToken;
  int32_t panTiltSupported = 0;
  int32_t zoomSupported = 0;
  int32_t maxPresets = 100;
  PresetMap presets;
  AuxCommandMap auxCommands;
  // The preset tour, the alarm presets and what moved the camera last (ptz_host_element.cpp).
  static constexpr int kTourSlots = 100;
  bool tourEnabled = false;
  int32_t tourDwell = 0;
  int32_t tourIdle = 10;
  std::array<uint32_t, kTourSlots> tourPresets{};
  int32_t tourIndex = 0;
  int64_t tourLastStep = 0;
  int32_t currentPreset = 0;
  int64_t lastPtzActivity = 0;
  bool manualMotion = false;
  bool alarmPresetActive = false;
  std::map<int32_t, AlarmPreset> alarmPresets;
  // The host's open actions by number: the end in Unix milliseconds, or open (ptz_motion.cpp).
  static constexpr int64_t kOpenAction = -1;
  static constexpr std::size_t kMaxActionRecords = 256;
  std::map<int32_t, int64_t> actionRecords;
  // Requested speed steps and lens directions, and what the ticks last took over.
  int32_t panSpeed = 0;
  int32_t tiltSpeed = 0;
  int32_t zoomSpeed = 0;
  int32_t sentPanSpeed = 0;
  int32_t sentTiltSpeed = 0;
  int32_t sentZoomSpeed = 0;
  int32_t focusDirection = 0;
  int32_t irisDirection = 0;
  int32_t sentFocusDirection = 0;
  int32_t sentIrisDirection = 0;

  ContextDevice& device;
  ContextInput& input;

 private:
  std::string WordedLine(Wording wording, tessera::net::RequestHalf half, const char* requestName) const;
  soap* SessionContext() const;
  // Without a session one is made; a disabled device or one about to reconnect takes no calls.
  void Queue(std::shared_ptr<SoapCall> call, onvif::QueueEnd end);
  ResCode OnSessionNetworkError(NetworkErrorInfo info, const std::string& requestName);
  void Accepted() { NoteSuccess(); }
  // The soft failure of the Media2 steps: an authentication retry requeues, anything else ends the chain.
  void SoftFailure(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // After a write of the encoder: the re-read of the options first, then the stream URI request.
  void QueueRereadAfterWrite(SoapCallKind optionsKind, SoapCallKind uriKind, int32_t uriMode);
  // The host's wishes that a change call carries to the encoder write.
  struct EncoderWish {
    int standard = 0;
    int width = 0;
    int height = 0;
    float quality = 0.0f;
    int frameRate = 0;
  };
  // Throws as SoapCall::Get does when a wish is missing or of another type.
  static EncoderWish WishOf(const SoapCall& call);
  void QueueFirstProfileRequest();
  void ReleaseDelayedCall();
  // Sets the time-out timer to the earliest of the motion end, the end of an action, the media watchdog
  // and the tour's second, or cancels it.
  void ArmTimeouts();
  void RewriteStreamUri();
  // The configured transport text with the HTTPS rule, logged for the service's stream URI request.
  std::string ConfiguredTransport(const char* service);

  std::shared_ptr<SoapCall> MakeMedia1Request(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeMedia2Request(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeStreamUriRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeMetadataRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakePtzRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakePtzMotionRequest(SoapCallKind kind);
  // The motion and lens ticks, run first in every socket collection; two comparisons when nothing changed.
  void RunPtzTicks();
  void NoteManualMotion(bool moving);
  // The PTZ requests after the profile: the compatible configurations without a node, else the node and
  // its presets.
  void StartPtzRequests();
  // The configuration added to the profile: over Media1, or over Media2 on a camera without Media1.
  std::shared_ptr<SoapCall> MakeAddPtzConfiguration();
  void QueueNodeAndPresets();
  void OnPtzConfigurationAdded();
  // The start of the metadata configuration chain (metadata_requests.cpp), given the profile's own
  // configuration and the read of the camera's list.
  void StartMetadataConfiguration(const tt__MetadataConfiguration* profileConfiguration, SoapCallKind read);
  void QueueAddMetadataConfiguration2();
  // The prologue of the Media1 metadata steps: a fault that is not an authentication matter lets the
  // set-up go on.
  void MetadataSoftFailure(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void ProcessTrtGetVideoEncoderConfiguration(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTr2GetVideoEncoderConfigurations(soap* context, ResCode& rc, const SoapCall& call);
  // The end of both adoptions: reserve the slot and start the analytics read.
  void AcceptEncoder(ResCode& rc, const SoapCall& call, bool firstTime);

  // ---- Analytics ----
  std::shared_ptr<SoapCall> MakeAnalyticsRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeAnalyticsWriteRequest(SoapCallKind kind);
  // The first read of the chain, at the front of the queue, when the camera has an analytics service.
  void StartAnalyticsRead(bool media2);
  const settings::AnalyticsCapabilities& AnalyticsSupport() const;
  // The configuration of the stored token, or the first when none is stored yet (its token is then kept).
  const tt__VideoAnalyticsConfiguration* ChooseAnalyticsConfiguration(
      const std::vector<tt__VideoAnalyticsConfiguration*>& configurations);
  // A first answer: a new model for the chosen configuration and the reads of what the camera supports.
  void AdoptAnalyticsConfiguration(const std::vector<tt__VideoAnalyticsConfiguration*>& configurations, bool media2);
  // A re-read: the chosen configuration's modules and rules into the model; true when it changed.
  bool ReloadAnalyticsConfiguration(const std::vector<tt__VideoAnalyticsConfiguration*>& configurations);
  void AnalyticsAccepted();
  void AnalyticsRetry(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void AnalyticsDescriptionFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void AnalyticsRereadFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void AnalyticsModifyFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void MediaAnalyticsFallback(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // The host's motion settings of the stream: the channel's attributes from the model, and its changes.
  // True when it wrote a motion attribute.
  bool WriteHostMotionSettings(TiXmlElement& channel) const;
  bool ApplyHostMotionSettings(const TiXmlElement& channel, bool restored);
  // A rule write carrying the model's token and the names.
  std::shared_ptr<SoapCall> RuleWrite(SoapCallKind kind, const std::vector<std::string>& names);
  bool ApplyHostRegions(const TiXmlElement& channel);
  bool ApplyHostCells(const TiXmlElement& channel);
  // The stream's motion settings as the channel element shows them, as text.
  std::string MotionSettingsText() const;
  bool ShownMotionChanged() const;
  // The re-read after a rule write, as the service the camera offers allows.
  std::shared_ptr<SoapCall> AnalyticsReread();
  void QueueAnalyticsRereadLater();
  void QueueCompatibleRereadLater();
  void AnalyticsRuleWriteFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info,
                                bool reportWhenDenied);
  void AnalyticsCreateFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void AnalyticsDeleteFailed(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  const ov::Module* FindCellMotionPair(const ov::Rule*& rule) const;
  // The configuration as last read with the model laid over it (all of the model, or the one pair).
  tt__VideoAnalyticsConfiguration* AnalyticsConfigurationToWrite(soap* scratch, soap* context, ov::OwnerList& owners,
                                                                 const ov::Module* onlyModule,
                                                                 const ov::Rule* onlyRule) const;

  std::string m_analyticsConfigToken;
  std::unique_ptr<ov::AnalyticsConfiguration> m_analyticsModel;
  ov::StreamPictureSize analyticsPicture;
  // The chosen configuration as the camera last gave it, as XML: written back with the model's changes.
  std::string analyticsLastRead;
  // The motion settings the last capabilities document showed the host, as text.
  std::string analyticsShown;

  int streamNumber;
  uint32_t channelId;
  std::string displayName;
  std::unique_ptr<LiveStream> stream;
  std::unique_ptr<TiXmlElement> scheduleElement;
  std::unique_ptr<TiXmlElement> osdElement;
  std::unique_ptr<TiXmlElement> digPtzElement;
  int preMotion = kDefaultMotionMs;
  int postMotion = kDefaultMotionMs;
  bool streamUnavailableLogged = false;
  host::EventAddress eventAddress;
  EncoderSettings encoder;
  std::optional<Media1Options> encoderOptions;
  std::optional<Media1EncoderCopy> pendingEncoderConfiguration;
  std::optional<Media2EncoderCopy> pendingEncoder2Configuration;
  std::vector<std::string> ignoredMetadataElements;
  MetadataFramer metadataFramer;
  std::string profileName;
  uint8_t connectionStatus = 0;
  bool motionState = false;
  int64_t motionEndTime = 0;
  bool metadataConfigured = false;
  std::optional<MetadataConfigurationCopy> metadataConfiguration;
  std::string metadataConfigurationToken;
  bool backchannelEnabled = false;
  bool streamAcceptsAudio = true;
  uint16_t port = 0;
  // The transport type code of the stream as last opened.
  uint32_t openedTransport = 0;
  // The last stream URI request asked for RTSP over HTTP; and the camera answered it with an HTTP address,
  // which is then played through the tunnel.
  bool uriAskedForTunnel = false;
  bool streamUriForTunnel = false;
  SocketRetryMonitor mediaMonitor;
  std::unique_ptr<onvif::ISoapSession> soapSession;
  tessera::net::RequestSkeleton requests{
      {device.CameraAddress(), soapSession, [this](int level, const std::string& text) { LogLine(level, text); }}};
  struct DelayedCall {
    platform::SteadyTime deadline;
    std::shared_ptr<SoapCall> call;
    bool operator>(const DelayedCall& other) const { return deadline > other.deadline; }
  };
  std::priority_queue<DelayedCall, std::vector<DelayedCall>, std::greater<>> delayedCalls;
  // Both mark the device when they fire.
  platform::LoopTimer delayedCallTimer;
  platform::LoopTimer timeoutTimer;
  bool profileRequestsStarted = false;
  ipcam::ScopedTimer profileRetryTimer;
};

// The configuration as XML text; empty when it cannot be written.
std::string SerializeAnalyticsConfiguration(const tt__VideoAnalyticsConfiguration& configuration);

// The name of a context's request part: "Context_" and the channel id in lower-case hexadecimal.
std::string ContextPartName(uint32_t channelId);
// (plug-in id & 0xff0000) | stream << 28 | (device & 0xff) << 8 | (input & 0xff).
uint32_t ChannelId(uint32_t device, int input, int stream);

}  // namespace tessera::context
