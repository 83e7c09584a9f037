#pragma once
// The RTSP client of one media stream: it builds the transport and the client for the stream address,
// walks OPTIONS, DESCRIBE, one SETUP per chosen subsession and PLAY, keeps the camera's session alive,
// tears it down, and hands every received frame to the derived session (the live stream of a context,
// or a recording replay) through the virtual operations below. The frames themselves stay in the media
// buffers, where the hooks read them.
//
// Everything runs on the processing thread: every reply, status, error and frame callback arrives from
// the processing loop, when a socket of the session is ready or one of its timers or posted steps runs.
// Each session has its own scheduler, so its sockets and timers never mix with another session's; they
// mark the session's device when they fire, and the owner collects what changed in that device's pass.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/time.h>

#include "media/error_status.h"
#include "media/frame_clock.h"
#include "media/media_buffer.h"
#include "media/packet_handler.h"
#include "media/rtsp_session_state.h"
#include "media/stream_uri.h"
#include "media/video_unit_room.h"
#include "rtsp/backchannel_audio_source.h"
#include "rtsp/base_transport.h"
#include "rtsp/framed_source.h"

namespace transport {
class FdSetTaskScheduler;
class BasicUsageEnvironment;
class TransportRTSPClient;
class TransportMediaSession;
class TransportMediaSubsession;
class MediaSubsessionIterator;
}  // namespace transport

namespace tessera::rtsp {
class Authenticator;
}

class ZelvoRtspCommandHandler {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using TeardownDone = std::function<void(int code, const std::string& text)>;

  static constexpr const char* kDefaultUserAgent = "vrel (LIVE555 Streaming Media v2016.11.28)";

  ZelvoRtspCommandHandler(std::uint32_t deviceNumber, std::uint32_t inputNumber, std::uint32_t streamNumber,
                          ipcam::IErrorStatus* listener);
  ZelvoRtspCommandHandler(const ZelvoRtspCommandHandler&) = delete;
  ZelvoRtspCommandHandler& operator=(const ZelvoRtspCommandHandler&) = delete;

  // Closes the session.
  virtual ~ZelvoRtspCommandHandler();

  // False skips the subsession during set-up; every subsession passes this before it is classified.
  virtual bool AcceptSubsession(transport::TransportMediaSubsession& subsession);
  // User data the video handler found in a unit that completed no frame.
  virtual void OnUserData(const std::uint8_t* data, std::uint32_t length, std::int64_t seconds,
                          std::int64_t microseconds);
  // Each unit of the metadata track, in any state once its source is armed.
  virtual void OnMetadata(const std::uint8_t* data, std::uint32_t length, std::int64_t seconds,
                          std::int64_t microseconds);
  // Each RTP header extension of the video source when headerExtensionsWanted is set; answers the length kept.
  virtual unsigned FilterHeaderExtension(std::uint8_t* data, unsigned length, std::uint16_t profileValue);
  // The picture size the video buffer is first sized for; 0 or less stands for 1920 by 1080.
  virtual int ExpectedVideoWidth() = 0;
  virtual int ExpectedVideoHeight() = 0;
  virtual void OnTransportError(int code, const std::string& text);
  virtual void OnConnectionStatus(transport::EConnectionStatus status, transport::EConnectionErrorCode errorCode);
  // True when nothing was started, answered or reported for longer than the seconds.
  virtual bool TimedOut(std::uint32_t seconds);
  // A finished video frame of length bytes is at VideoFrameData() (the start of videoBuffer unless
  // lendVideoFrames); reserved is 0 and word unused.
  virtual void OnVideoFrame(int length, std::uint8_t frameType, MediaCodecId codec, int reserved,
                            std::uint32_t word, std::int64_t seconds, std::int64_t microseconds) = 0;
  // A finished audio frame of length bytes is at the start of audioBuffer.
  virtual void OnAudioFrame(int length, MediaCodecId codec, std::int64_t seconds, std::int64_t microseconds) = 0;
  // The unit's presentation time as delivered and its second time value, when that has seconds.
  virtual void OnFrameExtension(std::int64_t seconds, std::int64_t microseconds, std::int64_t secondSeconds,
                                std::int64_t secondMicroseconds, const ext::FrameFlags& flags) = 0;
  // The packet handler of a subsession by its payload name, or none.
  virtual std::unique_ptr<MediaSessionPacketHandler> CreatePacketHandler(
      transport::TransportMediaSubsession& subsession);
  // After every successful OPTIONS, DESCRIBE, SETUP and PLAY answer, before the next step.
  virtual void OnOptionsResponse();

  // Starts a new session, or closes the running one (the next Connect opens a new one).
  void Connect();
  // Ends the session with TEARDOWN; done (code, text) runs once the session is closed.
  void Teardown(TeardownDone done);
  // True once after the last SETUP has been answered.
  bool TakeSetupComplete();
  // Once after the conversation failed for good (the connection was lost or refused, or a request was
  // refused): why, so that the owner ends the stream at once instead of waiting for its media to stop.
  std::optional<std::string> TakeSessionEnd();
  // Once per session, after the video source gave up a unit whose fragments never ended.
  bool TakeEndlessFragmentsNotice();
  // An attribute line of the set-up subsession of a medium ("video", "audio", "metadata", "application").
  std::string GetSdpAttribute(const std::string& medium, const std::string& key) const;
  // Queues audio for the camera's back-channel; nothing while no back-channel is set up, or once it ended.
  void SendBackchannelAudio(const std::uint8_t* bytes, std::size_t length);
  void DisableReceiverReports() { receiverReportsOff = true; }

  void SetRangeStart(SystemTime time) { rangeStart = time; }
  void SetRangeEnd(SystemTime time) { rangeEnd = time; }
  void SetScale(float value) { scale = value; }
  void SetSpeed(float value) { speed = value; }
  void SetRateControl(std::uint32_t value) { rateControl = value; }
  void SetTransportType(transport::ETransportType type);

  RtspSessionState State() const { return state; }
  // Milliseconds since 0001-01-01 of a presentation time, rewritten as the Unix time of the result.
  std::int64_t PresentationTimeToDateTime(timeval& time);

  // Filled by the owner before Connect.
  bool audioEnabled = true;
  bool backchannelEnabled = false;
  transport::ContentStreamFragmentUri uri;
  bool verifyTls = false;
  std::string userAgent;  // replaces the default User-Agent when not empty
  std::string applicationName;
  bool audioSkipped = false;     // an audio subsession is not set up again
  bool metadataSkipped = false;  // a metadata subsession is not set up again
  bool metadataSubsessionFlag = false;
  bool http10 = false;
  bool openedByStream = false;
  bool serverTimestamps = false;  // frames take the local clock
  bool backchannelSupported = false;
  RtspKeepAliveMode keepAliveMode = RtspKeepAliveMode::Auto;
  // The owner's OnVideoFrame reads the frame at VideoFrameData(): a packet handler that assembles frames
  // in storage of its own then hands them out from there instead of copying them into videoBuffer.
  bool lendVideoFrames = false;

  // Frame targets; the hooks read the frames here.
  ZKRTSP::MediaBuffer videoBuffer;
  ZKRTSP::MediaBuffer audioBuffer;
  ZKRTSP::MediaBuffer metadataBuffer;
  ZKRTSP::MediaBuffer userdataBuffer;

  // Read and cleared by the owner in its device's pass; setting it marks the device.
  RtspLastError lastError;

 protected:
  // Ends the session at once: TEARDOWN without waiting for its answer, then every library object of the
  // connection released. The state is kept and no completion runs.
  void CloseSession();
  void SetLastError(int code, std::string_view context, std::string_view detail) {
    lastError.Set(code, context, detail);
    MarkOwner();
  }
  // Asks for the device's pass, in which the owner collects the session's news.
  void MarkOwner() const;
  // The device's pass then comes for the session's news alone, not for every read of its media.
  void PassOnlyForNews();
  // Every change of state goes through here. A move that the session's table does not allow leaves the
  // state as it was and becomes a notice for the owner; answers whether the session moved.
  bool EnterState(RtspSessionState next);
  void Reset();
  // Where the frame OnVideoFrame was called for begins.
  const std::uint8_t* VideoFrameData();

  bool http404Seen = false;
  ipcam::IErrorStatus* listener;
  std::uint32_t deviceNumber;
  std::uint32_t inputNumber;
  std::uint32_t streamNumber;
  std::unique_ptr<MediaSessionPacketHandler> videoHandler;
  std::unique_ptr<MediaSessionPacketHandler> audioHandler;
  std::unique_ptr<MediaSessionPacketHandler> metadataHandler;
  // Where the video source assembles fragmented units in the handler's frames.
  tessera::media::VideoUnitRoom videoUnitRoom{videoHandler};
  std::uint32_t videoBufferSize = 0;
  std::int64_t keepAliveTime = 0;  // wall-clock seconds
  SystemTime lastActivity{};
  std::uint32_t connectTimeout = 60;
  std::chrono::steady_clock::time_point resetTime{};
  SystemTime rangeStart{};
  SystemTime rangeEnd{};
  float scale = 1.0f;
  float speed = 1.0f;
  std::uint32_t rateControl = 1;
  bool replayClient = false;
  bool headerExtensionsWanted = false;
  bool getParameterOverride = false;
  bool receiverReportsOff = false;
  bool setupComplete = false;
  // A picture of this session's video track reached OnVideoFrame; until then audio is held back.
  bool pictureDelivered = false;
  std::optional<std::string> sessionEnd;
  bool endlessFragmentsNoticed = false;
  TeardownDone teardownDone;

  // Set up in this session: the library's subsessions are owned by the session description.
  transport::TransportMediaSubsession* videoSubsession = nullptr;
  transport::TransportMediaSubsession* audioSubsession = nullptr;
  transport::TransportMediaSubsession* backchannelSubsession = nullptr;
  transport::TransportMediaSubsession* metadataSubsession = nullptr;
  // Chosen for set-up in this session (also when its preparation failed).
  bool videoChosen = false;
  bool audioChosen = false;
  bool backchannelChosen = false;
  bool metadataChosen = false;

  tessera::media::FirstFrameTime videoFirstFrame;
  tessera::media::FirstFrameTime audioFirstFrame;
  tessera::media::FirstFrameTime metadataFirstFrame;
  tessera::media::FrameClock frameClock;

 private:

  void StartSession();
  // The video source dropped a unit whose fragments never ended, and the owner has not heard of it.
  bool EndlessFragmentsPending() const;
  // Records that the conversation cannot go on and asks for the owner's pass; only the first reason of a
  // session is kept, and a session that is being ended or is gone records none.
  void EndConversation(std::string reason);
  // A TEARDOWN can still reach the camera: there is a session and its connection is open.
  bool CanSendTeardown() const;
  // The steps that follow from a state by themselves (a ready transport starts the session, a torn-down
  // one is finished) run as posted work in the next pass; entering such a state posts the check.
  void PostStateStep();
  void TakeStateStep();
  void CreateClient();
  void StartDescribe();
  void StartPlay();
  void HandleRtspSetupState();
  void FinishSetup();
  bool PrepareVideo(transport::TransportMediaSubsession& subsession);
  bool PrepareAudio(transport::TransportMediaSubsession& subsession);
  bool PrepareMetadata(transport::TransportMediaSubsession& subsession);
  bool PrepareBackchannel(transport::TransportMediaSubsession& subsession);
  // The back-channel's SETUP was refused: the session goes on with its other subsessions.
  void DropBackchannel();
  void SendSetup(transport::TransportMediaSubsession& subsession);
  void CheckKeepAlive(bool fromVideo);
  void SendKeepAlive();
  void FinishTeardown();
  void ReleaseHandlers();
  std::int64_t FrameTime(transport::TransportMediaSubsession& subsession, tessera::media::FirstFrameTime& first,
                         timeval& time);

  static void OptionsReply(transport::TransportRTSPClient* client, int code, std::string text);
  static void DescribeReply(transport::TransportRTSPClient* client, int code, std::string text);
  static void SetupReply(transport::TransportRTSPClient* client, int code, std::string text);
  static void PlayReply(transport::TransportRTSPClient* client, int code, std::string text);
  static void TeardownReply(transport::TransportRTSPClient* client, int code, std::string text);
  static unsigned ExtensionProc(void* clientData, std::uint8_t* data, unsigned length, std::uint16_t profileValue);
  static void SourceClosed(void* clientData);
  // The back-channel's sender stopped.
  static void OnBackchannelEnded(void* clientData);
  static void ClientDataProc(void* clientData, unsigned frameSize, unsigned truncated, timeval presentationTime,
                             unsigned duration, timeval secondTime, ext::FrameFlags flags);
  static void ClientAudioDataProc(void* clientData, unsigned frameSize, unsigned truncated,
                                  timeval presentationTime, unsigned duration, timeval secondTime,
                                  ext::FrameFlags flags);
  static void ClientMetaDataProc(void* clientData, unsigned frameSize, unsigned truncated,
                                 timeval presentationTime, unsigned duration, timeval secondTime,
                                 ext::FrameFlags flags);

  // Written by EnterState alone.
  RtspSessionState state = RtspSessionState::Idle;
  std::unique_ptr<transport::FdSetTaskScheduler> scheduler;
  std::unique_ptr<transport::BasicUsageEnvironment> environment;
  std::uint32_t stateStep = 0;  // the scheduler's event trigger of TakeStateStep
  std::shared_ptr<transport::BaseTransport> transport;
  std::unique_ptr<tessera::rtsp::Authenticator> authenticator;
  std::unique_ptr<transport::TransportRTSPClient> client;
  std::unique_ptr<transport::TransportMediaSession> session;
  std::unique_ptr<transport::MediaSubsessionIterator> subsessionIterator;
  // The host's audio for the back-channel subsession; made when that subsession is chosen.
  std::unique_ptr<transport::BackchannelAudioSource> backchannelSource;
  // The subsession whose SETUP is out.
  transport::TransportMediaSubsession* setupPending = nullptr;
};
