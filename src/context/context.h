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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "context/context_api.h"
#include "context/context_device.h"
#include "context/encoder_settings.h"
#include "context/live_stream.h"
#include "context/encoder_copies.h"
#include "context/metadata_copy.h"
#include "context/metadata_framer.h"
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
  void OnAuxCommand(const TiXmlElement&) override {}
  void AddInputConfigXml(TiXmlElement& parent, ContextInput& input) override;
  void WriteChannelXml(TiXmlElement& parent, int encoderNumber, ContextInput& input, StreamCapabilities& capabilities,
                       bool& active, bool& connected) override;
  void WriteAudioChannelXml(TiXmlElement&, int, ContextInput&, bool&, bool&) override {}
  void WriteAudioOutputChannelXml(TiXmlElement&, int, int) override {}
  void WritePtzConfigXml(TiXmlElement&, ContextInput&) override {}
  void ReportAuxCommands() override {}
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
  // The host's "PTZ" element and its audio switches come with the PTZ and audio work; until then they
  // change nothing.
  virtual bool ApplyHostPtzConfig(const TiXmlElement&, bool, ContextInput&) { return false; }
  virtual bool SetAudioChannelEnabled(const TiXmlElement&, int, bool, ContextInput&) { return false; }
  // The stream can tell the host of motion.
  virtual bool HasMotionSource() const;
  int PreMotion() const { return preMotion; }
  int PostMotion() const { return postMotion; }

  // ---- Requests ----
  void QueueSoapCall(std::shared_ptr<SoapCall> call) { Queue(std::move(call), onvif::QueueEnd::kBack); }
  void QueueSoapCallFront(std::shared_ptr<SoapCall> call) { Queue(std::move(call), onvif::QueueEnd::kFront); }
  void ClearSoapQueue();
  void CheckSoapResult(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  void CheckSoapResultQuiet(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // A call that waits until the deadline has passed before it joins the queue; one joins per pass.
  void QueueDelayed(std::shared_ptr<SoapCall> call, platform::SteadyTime deadline);
  // The request of the kind, ready to queue; null when its service has no address.
  std::shared_ptr<SoapCall> MakeRequest(SoapCallKind kind);

  // ---- Stream and state ----
  void SetConnectionStatus(uint8_t status);
  void CloseStream();
  bool NeedsRtspForBackchannel() const;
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

 protected:
  // The profile initialisers the profile answers call.
  virtual void InitMedia1(const tt__Profile& profile);
  virtual void InitMedia2(const tr2__MediaProfile& profile);
  // "%s: Context %s. " with the camera address and the display name, then the text.
  void LogLine(int level, const std::string& text) const;
  // Asks for the device's pass: the input may start or reopen the stream, or the host must hear of a change.
  void MarkDevice() const;

  ContextDevice& device;
  ContextInput& input;

 private:
  // ---- Requests ----
  // Every request is a row of one of the Make...Request tables, made by the request skeleton (`requests`)
  // for its service, with its answer's handling written beside it.
  enum class Wording { kDot, kBracket, kBracketProfile, kDotProfile, kPlain, kContextOnly };
  // The lines of a request's halves in these wordings; a profile wording names the profile token as it
  // is when the line is logged.
  tessera::net::RequestLine Lines(Wording send, Wording receive) const;
  std::string WordedLine(Wording wording, tessera::net::RequestHalf half, const char* requestName) const;
  soap* SessionContext() const;
  // Without a session one is made; a disabled device or one about to reconnect takes no calls.
  void Queue(std::shared_ptr<SoapCall> call, onvif::QueueEnd end);
  ResCode OnSessionNetworkError(NetworkErrorInfo info, const std::string& requestName);
  void Accepted() { NoteSuccess(); }
  // The soft failure of the Media2 steps: an authentication retry requeues, anything else ends the chain.
  void SoftFailure(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // What a step does with a fault of its answer: CheckSoapResult, CheckSoapResultQuiet or SoftFailure.
  using Prologue = void (Context::*)(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // Classifies the answer just received; a fault goes to the step's prologue and ends the step (true).
  bool Faulted(soap* context, ResCode& rc, const SoapCall& call, Prologue prologue);
  // The end of a handled answer: the result succeeded, then the error status cleared.
  void Handled(ResCode& rc);
  // The next step of a chain in the mode, carrying a copy of the parameters when they are given; null
  // when its service has no address.
  std::shared_ptr<SoapCall> NextStep(SoapCallKind kind, int32_t mode, const SoapCall::Params* params = nullptr);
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
  // Sets the time-out timer to the earlier of the motion end and the media watchdog, or cancels it.
  void ArmTimeouts();
  void RewriteStreamUri();
  // The configured transport text with the HTTPS rule, logged for the service's stream URI request.
  std::string ConfiguredTransport(const char* service);

  std::shared_ptr<SoapCall> MakeMedia1Request(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeMedia2Request(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeStreamUriRequest(SoapCallKind kind);
  std::shared_ptr<SoapCall> MakeMetadataRequest(SoapCallKind kind);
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
  uint16_t port = 0;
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

// The name of a context's request part: "Context_" and the channel id in lower-case hexadecimal.
std::string ContextPartName(uint32_t channelId);
// (plug-in id & 0xff0000) | stream << 28 | (device & 0xff) << 8 | (input & 0xff).
uint32_t ChannelId(uint32_t device, int input, int stream);

}  // namespace tessera::context
