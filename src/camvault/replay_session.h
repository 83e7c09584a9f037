#pragma once
// The RTSP replay of one recording piece: the camera's recording played over the piece's absolute time
// range, video only, each frame stamped with the recording time of the replay header extension and
// written into the piece's recording files.
//
// The session runs on the processing loop like the live sessions: its sockets and its timer mark its
// device, and the device's pass calls Pass, which collects the session's news, advances its five states
// and, once the session is over, reports its one result. Cameras replay from the key picture before the
// range start: pictures before the start are written only when the range begins inside their group of
// pictures, from its key picture on, so that the piece can be decoded from its first picture on without
// repeating more of the previous piece than that. A piece succeeds only when a frame was written;
// it ends once a frame reaches the range end, or once its wall time passes the range's length and a
// minute, so that a camera ignoring the range cannot hold the device for ever.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camvault/download_channel.h"
#include "camvault/media_data_sink.h"
#include "media/error_status.h"
#include "media/rtsp_command_handler.h"
#include "platform/event_loop.h"

namespace tessera::detail {

enum class ReplayState : uint32_t { Idle = 0, Starting = 1, Streaming = 2, Tearingdown = 3, Done = 4 };

// A replay that has sent no written frame for this long is over.
inline constexpr std::chrono::seconds kReplayQuietLimit{11};
inline constexpr std::chrono::seconds kTeardownLimit{5};
// What a piece may take beyond its own length before it is ended.
inline constexpr std::chrono::seconds kReplayWallSlack{60};
// The most bytes of pictures before the range start that are kept in case the range begins inside their
// group of pictures.
inline constexpr uint64_t kHeldBeforeStartLimit = 32 * 1024 * 1024;

class CRtsp : public ZelvoRtspCommandHandler {
 public:
  using Clock = std::chrono::system_clock;

  CRtsp(std::unique_ptr<ipcam::IMediaDataSink> sink, std::vector<SStreamDescription> streams,
        ipcam::IErrorStatus* listener);
  ~CRtsp() override;

  static const char* StateName(ReplayState state);

  // One pass of the device: the session's news, the state machine at the wall clock's now, and the
  // result once the session is over.
  void Pass();

  void SetCompletion(ipcam::IDownloadChannel::CompletionHandler handler) { completion = std::move(handler); }
  void SetStartDelay(uint16_t milliseconds) { startDelay = milliseconds; }
  // The path, when not empty, replaces the one set before.
  void Execute(const std::string& path);
  void Cancel();
  void Abort();

  void SetHost(const std::string& value);
  void SetUser(const std::string& value) { uri.user = value; }
  void SetPassword(const std::string& value) { uri.password = value; }
  void SetPath(const std::string& value) { uri.path = value; }
  void SetPort(uint16_t port);
  void SetRateControlOff() { rateControl = 0; }
  void SetStart(Clock::time_point time) { rangeStart = time; }
  void SetEnd(Clock::time_point time) { rangeEnd = time; }

  ReplayState CurrentState() const { return state; }
  ipcam::EDownloadResult Result() const { return result; }
  bool Finished() const { return finished; }
  uint64_t FramesWritten() const { return framesWritten; }
  const std::string& FirstStreamName() const;
  const transport::ContentStreamFragmentUri& Address() const { return uri; }

  // ---- ZelvoRtspCommandHandler ----
  bool AcceptSubsession(transport::TransportMediaSubsession& subsession) override;
  unsigned FilterHeaderExtension(std::uint8_t* data, unsigned length, std::uint16_t profileValue) override;
  int ExpectedVideoWidth() override;
  int ExpectedVideoHeight() override;
  void OnVideoFrame(int length, std::uint8_t frameType, MediaCodecId codec, int reserved, std::uint32_t word,
                    std::int64_t seconds, std::int64_t microseconds) override;
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnMetadata(const std::uint8_t*, std::uint32_t, std::int64_t, std::int64_t) override {}
  void OnUserData(const std::uint8_t*, std::uint32_t, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}
  void OnOptionsResponse() override {}

 private:
  void CollectNews();
  void Step(Clock::time_point now);
  ReplayState StepIdle(Clock::time_point now);
  ReplayState StepStarting(Clock::time_point now);
  ReplayState StepStreaming(Clock::time_point now);
  ReplayState StepTearingdown(Clock::time_point now);
  // Stop and abort, the range end and the wall-time cap: the state to go to, or the one it is in.
  ReplayState CheckEnds(Clock::time_point now, ReplayState current);
  // The result of a replay that ended by itself: success only when a frame was written.
  void EndedNormally(const std::string& why);
  ReplayState BeginTeardown(ReplayState from);
  void OnTeardown(int code, const std::string& text);
  // Ends the session at once, without a TEARDOWN, with the result given.
  void EndNow();
  void CloseFile();
  // A picture before the range start: kept from the last key picture on, in case the first picture of the
  // range needs them to be decoded.
  void HoldBeforeStart(Clock::time_point time, bool key, const uint8_t* data, uint32_t size);
  // The kept pictures, written ahead of the first picture of the range; false once a write failed.
  bool WriteHeld();
  // Opens the recording file at the first picture and writes one; false (and the session stopped with
  // its result) when either fails.
  bool WriteOne(Clock::time_point time, bool key, const uint8_t* data, uint32_t size);
  void ArmTimer(Clock::time_point now);
  void Line(int level, const std::string& text) const;
  std::string TimeText(Clock::time_point time) const;

  ipcam::IDownloadChannel::CompletionHandler completion;
  uint16_t startDelay = 0;
  Clock::time_point startDue{};
  std::unique_ptr<ipcam::IMediaDataSink> sink;
  std::vector<SStreamDescription> streams;
  ipcam::SMediaFileHandle file;
  struct HeldPicture {
    Clock::time_point time;
    bool key = false;
    std::vector<uint8_t> bytes;
  };
  std::vector<HeldPicture> held;
  uint64_t heldBytes = 0;
  Clock::time_point replayActivity{};
  Clock::time_point started{};
  bool executed = false;
  bool dataSeen = false;
  bool keySeen = false;
  bool finished = false;
  bool reported = false;
  bool abort = false;
  bool stop = false;
  // Set by a failed file open or write, whose result stands.
  bool failed = false;
  bool pastEnd = false;
  bool untimedNoticed = false;
  Clock::time_point pastEndTime{};
  uint64_t framesWritten = 0;
  ipcam::EDownloadResult result = ipcam::EDownloadResult::Success;
  ReplayState state = ReplayState::Idle;
  std::string host;
  uint16_t portNumber = 0;
  // Marks the device when the next time limit falls due.
  platform::LoopTimer timer;
};

}  // namespace tessera::detail
