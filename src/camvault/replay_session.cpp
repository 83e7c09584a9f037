/*
 * Runs one replay as a state machine whose inputs are flags. Cancel, Abort, the frame callbacks
 * and the teardown answer set flags and mark the device; Pass then reads them, moves the state and
 * reports the result once. Frames take their own path: FilterHeaderExtension stamps the video
 * handler with the recording time, OnVideoFrame compares it with the range, and the picture is
 * held, written through WriteOne or taken as the sign that the range is over. The result is
 * settled before the teardown starts, so the teardown's outcome does not alter it.
 */
#include "camvault/replay_session.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "camvault/replay_header_extension.h"
#include "host/host_log.h"
#include "platform/clock.h"
#include "rtsp/media_session.h"
#include "util/iso_time.h"

namespace tessera::detail {
namespace {

using ipcam::EDownloadResult;
using Clock = CRtsp::Clock;

constexpr const char* kDefaultPort = "554";
constexpr int kUnsupportedTransport = 461;
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
// Timers fire a little after a limit, since each limit is passed only when more time than it has gone by.
constexpr std::chrono::milliseconds kPastLimit{1};

Clock::time_point WallNow() { return Clock::time_point(std::chrono::milliseconds(platform::WallMs())); }

// The epoch stands for a limit that was not given; checks against that limit are then skipped.
bool IsSet(Clock::time_point time) { return time.time_since_epoch().count() != 0; }

const char* ExpectedCodecName(uint8_t code) {
  switch (code) {
    case 0x85:
      return "H264";
    case 0x86:
      return "H265";
    case 0x80:
      return "JPEG";
    default:
      return "";
  }
}

// Gives null when there is no handler, so callers test the result before using it.
VideoMediaSessionPacketHandler* AsVideo(const std::unique_ptr<MediaSessionPacketHandler>& handler) {
  return handler ? handler->AsVideo() : nullptr;
}

}  // namespace

// Bases are built before members, so store still holds the sink when its numbers are read, and is
// moved into the member afterwards.
CRtsp::CRtsp(std::unique_ptr<ipcam::IMediaDataSink> store, std::vector<SStreamDescription> descriptions,
             ipcam::IErrorStatus* errorListener)
    : ZelvoRtspCommandHandler(store ? store->DeviceNumber() : 0, store ? store->InputNumber() : 0,
                              store ? store->StreamNumber() : 0, errorListener),
      sink(std::move(store)),
      streams(std::move(descriptions)) {
  host::Log(host::kLog25, "(%s) CamVault - Create CRtsp", FirstStreamName().c_str());
  replayClient = true;
  uri.scheme = "rtsp";
  SetTransportType(transport::ETransportType::Rtsp);
  uri.port = kDefaultPort;
  headerExtensionsWanted = true;
  DisableReceiverReports();
  timer.SetOwner(deviceNumber);
}

CRtsp::~CRtsp() {
  host::Log(host::kLog25, "(%s) CamVault - Destroy CRtsp", FirstStreamName().c_str());
  timer.Cancel();
  CloseFile();
  // The channel that listens is being taken apart around this session.
  listener = nullptr;
  CloseSession();
}

const char* CRtsp::StateName(ReplayState state) {
  switch (state) {
    case ReplayState::Idle:
      return "Idle";
    case ReplayState::Starting:
      return "Starting";
    case ReplayState::Streaming:
      return "Streaming";
    case ReplayState::Tearingdown:
      return "Tearingdown";
    case ReplayState::Done:
      return "Done";
  }
  return "unknown";
}

const std::string& CRtsp::FirstStreamName() const {
  static const std::string none;
  return streams.empty() ? none : streams.front().name;
}

void CRtsp::Line(int level, const std::string& text) const { host::LogText(level, host + ": " + text); }

std::string CRtsp::TimeText(Clock::time_point time) const {
  return util::TimeToText(
      util::WallTime(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch())));
}

// Kept twice: in the address for the connection, and in host as the prefix of each log line.
void CRtsp::SetHost(const std::string& value) {
  uri.host = value;
  host = value;
}

void CRtsp::SetPort(uint16_t port) {
  portNumber = port;
  uri.port = std::to_string(port);
}

// Nothing is sent yet. This sets the due time, and StepIdle connects in the first pass at or after
// it: a delay of 500 means half a second from now.
void CRtsp::Execute(const std::string& path) {
  if (!path.empty()) uri.path = path;
  // Settled here because the port and the transport can be set in either order.
  if (uri.IsTunnelled()) uri.tunnelPort = portNumber;
  const Clock::time_point now = WallNow();
  startDue = now + std::chrono::milliseconds(startDelay);
  executed = true;
  ArmTimer(now);
}

// From here on OnVideoFrame drops what arrives, and the next pass starts the teardown or, when
// still idle, finishes at once.
void CRtsp::Cancel() {
  stop = true;
  keySeen = false;
  MarkOwner();
}

// When Cancel was called too, the result is Stopped, yet the teardown exchange is still left out.
void CRtsp::Abort() {
  abort = true;
  MarkOwner();
}

// ---- The device's pass ----

void CRtsp::Pass() {
  // Keeps the completion handler to a single call, however often the device passes afterwards.
  if (reported) return;
  // News comes before the step, so that an error or a closed connection ends the session and is
  // reported in this same pass.
  CollectNews();
  const Clock::time_point now = WallNow();
  Step(now);
  if (!finished) {
    ArmTimer(now);
    return;
  }
  reported = true;
  timer.Cancel();
  // The files are closed before the handler hears the result and may start the next piece.
  CloseFile();
  // The handler may replace this channel's handler (it starts the next piece); it runs on a copy.
  if (auto handler = completion) handler(result);
}

void CRtsp::CollectNews() {
  if (lastError.code != 0) {
    // The error is taken out and cleared before it is handled, so the next pass does not see it
    // again.
    const RtspLastError last = std::move(lastError);
    lastError.Clear();
    const std::string text = fmt::format("CamVault - [{}] {}.", last.code, last.text);
    if (IsInformationalRtspCode(last.code)) {
      Line(host::kLog25, text);
    } else {
      Line(host::kLog50, text);
      // What the camera answers to the TEARDOWN of a replay that has ended changes its result no more.
      if (!finished && state != ReplayState::Tearingdown && state != ReplayState::Done) {
        // The address changes to the other transport, Rtsp to RtspUdp and anything else to Rtsp;
        // this session still ends with RtspError.
        if (last.code == kUnsupportedTransport) {
          SetTransportType(uri.transportType == transport::ETransportType::Rtsp ? transport::ETransportType::RtspUdp
                                                                                : transport::ETransportType::Rtsp);
        }
        // A failed file open or write has already set the more exact result, which must stay.
        if (!failed) result = EDownloadResult::RtspError;
        EndNow();
      }
    }
  }
  if (TakeEndlessFragmentsNotice()) {
    Line(host::kLog50, "CamVault - H.264 fragments of the replay never end; a picture's unit was dropped");
  }
  if (const auto end = TakeSessionEnd();
      end && !finished && (state == ReplayState::Starting || state == ReplayState::Streaming)) {
    // Some cameras close the connection once the range has been sent: what was written is the piece.
    if (framesWritten > 0) {
      // No result is set on this branch: it is Success from the beginning unless a failed open or
      // write has replaced it.
      Line(host::kLog25,
           "CamVault - replay ended by the camera (" + *end + ") after " + std::to_string(framesWritten) + " frames");
    } else {
      Line(host::kLog50, "CamVault - replay ended by the camera (" + *end + ") before a frame was written");
      if (!failed) result = EDownloadResult::RtspError;
    }
    EndNow();
  }
  // The setup is over and no track was accepted as video, so waiting out the quiet limit would
  // gain nothing.
  if (TakeSetupComplete() && !finished && videoSubsession == nullptr &&
      (state == ReplayState::Starting || state == ReplayState::Streaming)) {
    Line(host::kLog50, "CamVault - the recording offers no video track of the stream's codec; nothing to write");
    if (!failed) result = EDownloadResult::NothingWritten;
    state = BeginTeardown(state);
  }
}

void CRtsp::EndNow() {
  Line(host::kLog25, fmt::format("Camvault - {} >> Done", StateName(state)));
  finished = true;
  state = ReplayState::Done;
  CloseFile();
  CloseSession();
}

void CRtsp::CloseFile() {
  if (file && sink) sink->Close(file);
}

void CRtsp::Step(Clock::time_point now) {
  ReplayState next = state;
  switch (state) {
    case ReplayState::Idle:
      next = StepIdle(now);
      break;
    case ReplayState::Starting:
      next = StepStarting(now);
      break;
    case ReplayState::Streaming:
      next = StepStreaming(now);
      break;
    case ReplayState::Tearingdown:
      next = StepTearingdown(now);
      break;
    case ReplayState::Done:
      break;
  }
  state = static_cast<uint32_t>(next) <= static_cast<uint32_t>(ReplayState::Done) ? next : ReplayState::Idle;
}

ReplayState CRtsp::StepIdle(Clock::time_point now) {
  if (stop || abort) {
    // Nothing was sent to the camera: there is nothing to tear down.
    if (!failed) result = stop ? EDownloadResult::Stopped : EDownloadResult::Error;
    Line(host::kLog25, "Camvault - Idle >> Done");
    // This sets finished, so Pass reports the result without another round.
    OnTeardown(abort ? 1 : 0, abort ? "Aborted" : "Cancelled before the start");
    return ReplayState::Done;
  }
  if (!executed || now < startDue) return ReplayState::Idle;
  Line(host::kLog25, "Camvault - Idle >> Starting ");
  Connect();
  // The quiet limit and the wall-time cap both count from the connection, not from Execute, so the
  // start delay uses up neither.
  replayActivity = now;
  started = now;
  return ReplayState::Starting;
}

// The order decides the result when several ends coincide. Stop comes first because a failed open
// or write also raises it, and its result is then kept; a requested end outranks the range end,
// and the wall-time cap comes last.
ReplayState CRtsp::CheckEnds(Clock::time_point now, ReplayState current) {
  if (stop) {
    if (!failed) result = EDownloadResult::Stopped;
    return BeginTeardown(current);
  }
  if (abort) {
    result = EDownloadResult::Error;
    return BeginTeardown(current);
  }
  if (pastEnd) {
    Line(host::kLog25, "CamVault - a frame at " + TimeText(pastEndTime) + " reached the range end " +
                           TimeText(rangeEnd) + "; the piece is complete");
    EndedNormally("range end reached");
    return BeginTeardown(current);
  }
  // For a range from 10:00 to 10:05 the cap is 300 + 60 seconds, so the replay is ended once more
  // than 360 have passed. Without both limits, in the right order, there is no cap.
  if (IsSet(rangeStart) && IsSet(rangeEnd) && rangeEnd > rangeStart &&
      now - started > rangeEnd - rangeStart + kReplayWallSlack) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
    Line(host::kLog50, "CamVault - replay from " + TimeText(rangeStart) + " to " + TimeText(rangeEnd) +
                           " still running after " + std::to_string(seconds) + " s, ended");
    EndedNormally("wall time exceeded");
    return BeginTeardown(current);
  }
  return current;
}

ReplayState CRtsp::StepStarting(Clock::time_point now) {
  if (const ReplayState next = CheckEnds(now, ReplayState::Starting); next != ReplayState::Starting) return next;
  // Until a picture is written, replayActivity is still the time of the connection. Pictures that
  // are held or carry no time do not move it.
  if (now - replayActivity > kReplayQuietLimit) {
    Line(host::kLog25, "Camvault - Timed out  Starting >> Done ");
    EndedNormally("no video within 11 s of the start");
    // StepTearingdown measures its 5 seconds from this value. Left more than 11 seconds old, it
    // would make the teardown time out in the very next pass.
    replayActivity = now;
    return BeginTeardown(ReplayState::Starting);
  }
  // Set by the first picture of any kind, written or not.
  if (!dataSeen) return ReplayState::Starting;
  Line(host::kLog25, "Camvault - Starting >> Streaming ");
  return ReplayState::Streaming;
}

ReplayState CRtsp::StepStreaming(Clock::time_point now) {
  if (const ReplayState next = CheckEnds(now, ReplayState::Streaming); next != ReplayState::Streaming) return next;
  if (now - replayActivity > kReplayQuietLimit) {
    EndedNormally("no frame written for 11 s");
    // Restarted for the same reason as in StepStarting: the teardown needs its own 5 seconds.
    replayActivity = now;
    return BeginTeardown(ReplayState::Streaming);
  }
  return ReplayState::Streaming;
}

ReplayState CRtsp::StepTearingdown(Clock::time_point now) {
  // OnTeardown has run since the last pass, so the answer is in.
  if (finished) return ReplayState::Done;
  if (now - replayActivity <= kTeardownLimit) return ReplayState::Tearingdown;
  Line(host::kLog25, "Camvault - Tearing Down >> Done");
  OnTeardown(2, "Timed out during Teardown");
  return ReplayState::Done;
}

// The failed flag needs no test here: a failed open or write also sets stop, and CheckEnds deals
// with that before this can be reached.
void CRtsp::EndedNormally(const std::string& why) {
  if (framesWritten > 0) {
    result = EDownloadResult::Success;
    return;
  }
  // Nothing of the range reached the files: the gap is not fetched, and the piece is tried again.
  result = EDownloadResult::NothingWritten;
  Line(host::kLog50, "CamVault - replay from " + TimeText(rangeStart) + " to " + TimeText(rangeEnd) + " ended (" + why +
                         ") without a frame written");
}

// An abort skips the TEARDOWN and is finished at once. Otherwise the state stays Tearingdown until
// the callback sets finished or the time limit passes.
ReplayState CRtsp::BeginTeardown(ReplayState from) {
  if (!abort) {
    Line(host::kLog25, fmt::format("Camvault - {} >> Tearing Down", StateName(from)));
    Teardown([this](int code, const std::string& text) { OnTeardown(code, text); });
    return ReplayState::Tearingdown;
  }
  Line(host::kLog25, fmt::format("Camvault - {} >> Done", StateName(from)));
  OnTeardown(1, "Aborted");
  return ReplayState::Done;
}

// Each way out of a session that does not go through EndNow arrives here. The code and the text
// are just logged; the result was chosen earlier.
void CRtsp::OnTeardown(int code, const std::string& text) {
  Line(host::kLog25, fmt::format("Camvault - CRtsp::OnTeardown ( {}, {} )", code, text));
  finished = true;
  // The result is reported in the device's next pass.
  MarkOwner();
}

// Sets the timer to the nearest limit of the current state. These limits must match those tested
// in the steps, or a quiet session would get its pass too late.
void CRtsp::ArmTimer(Clock::time_point now) {
  Clock::time_point due{};
  switch (state) {
    case ReplayState::Idle:
      if (!executed) return;
      due = startDue;
      break;
    case ReplayState::Starting:
    case ReplayState::Streaming:
      due = replayActivity + kReplayQuietLimit;
      if (IsSet(rangeStart) && IsSet(rangeEnd) && rangeEnd > rangeStart) {
        // With a range of 300 seconds the cap lies at 360 after the start, so the quiet limit is
        // nearer until a replay is in its last seconds.
        due = std::min(due, started + (rangeEnd - rangeStart) + kReplayWallSlack);
      }
      break;
    case ReplayState::Tearingdown:
      due = replayActivity + kTeardownLimit;
      break;
    case ReplayState::Done:
      timer.Cancel();
      return;
  }
  // A limit that has already passed gives a wait of 0 rather than a negative one.
  const auto wait = std::max(std::chrono::duration_cast<platform::Nanoseconds>(due - now), platform::Nanoseconds(0));
  // The callback is empty because the timer's work is to mark its owner, the device; the checks
  // themselves are made in Pass.
  timer.After(wait + kPastLimit, [] {});
}

// ---- The handler's hooks ----

bool CRtsp::AcceptSubsession(transport::TransportMediaSubsession& subsession) {
  // With no description to compare against, every track is accepted; otherwise the first
  // description's codec decides.
  if (streams.empty()) return true;
  return subsession.codecName() == ExpectedCodecName(streams.front().codec);
}

int CRtsp::ExpectedVideoWidth() { return streams.empty() ? kDefaultWidth : streams.front().width; }

int CRtsp::ExpectedVideoHeight() { return streams.empty() ? kDefaultHeight : streams.front().height; }

unsigned CRtsp::FilterHeaderExtension(std::uint8_t* data, unsigned length, std::uint16_t profileValue) {
  const auto header = ParseReplayHeaderExtension(std::span<const uint8_t>(data, length), profileValue);
  // A packet without a usable time stamps its frame with none, so that it is not written under another
  // frame's time. The end flag closes a section of the recording, not the range asked for: it is not used.
  if (VideoMediaSessionPacketHandler* video = AsVideo(videoHandler)) {
    video->SetExtensionTime(header ? static_cast<uint64_t>(header->time) : 0);
  }
  // The length goes back unchanged, as the extension is read and not altered.
  return length;
}

void CRtsp::OnVideoFrame(int length, std::uint8_t frameType, MediaCodecId, int, std::uint32_t, std::int64_t,
                         std::int64_t) {
  if (finished || stop || pastEnd || length <= 0 || !sink) return;
  // Set before the time is looked at, so even an untimed or early picture moves the session on to
  // Streaming. Only a written one restarts the quiet limit, so a replay that yields nothing usable
  // still ends.
  dataSeen = true;
  const VideoMediaSessionPacketHandler* video = AsVideo(videoHandler);
  const uint64_t stamp = video != nullptr ? video->ExtensionTime() : 0;
  if (stamp == 0) {
    // One notice per session is enough, since this can hold for every frame.
    if (!untimedNoticed) {
      untimedNoticed = true;
      Line(host::kLog50,
           "CamVault - the replay's video frames carry no recording time (no usable replay header extension); "
           "they are not written");
    }
    return;
  }
  const Clock::time_point time(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(stamp)));
  const bool key = frameType == kFrameTypeI;
  const auto size = static_cast<uint32_t>(length);
  // The range includes its start and excludes its end: for 10:00:00 to 10:05:00 a picture at
  // 10:00:00 is written and one at 10:05:00 ends the piece, so adjoining pieces do not both take
  // it.
  if (IsSet(rangeStart) && time < rangeStart) {
    HoldBeforeStart(time, key, VideoFrameData(), size);
    return;
  }
  // The first picture inside the range decides how the piece begins. A key picture stands alone;
  // any other needs the held ones written before it, and with none held it is dropped until a key
  // picture comes.
  if (!keySeen) {
    if (key) {
      // The range begins with a picture of its own: what came before it belongs to the previous piece.
      held.clear();
    } else if (held.empty()) {
      return;
    } else if (!WriteHeld()) {
      return;
    }
    // Reached only when the beginning can be decoded; from now on HoldBeforeStart keeps nothing.
    keySeen = true;
  }
  if (IsSet(rangeEnd) && time >= rangeEnd) {
    // The picture itself is not written. The flag stops later ones at once, while the teardown
    // waits for the next pass.
    pastEnd = true;
    pastEndTime = time;
    MarkOwner();
    return;
  }
  if (!WriteOne(time, key, VideoFrameData(), size)) return;
  replayActivity = WallNow();
}

void CRtsp::HoldBeforeStart(Clock::time_point time, bool key, const uint8_t* data, uint32_t size) {
  // Once the range has begun, a picture from before it is out of place and not needed.
  if (keySeen) return;
  // A new key picture makes the earlier group useless for decoding the range, so the hold starts
  // over with it.
  if (key) {
    held.clear();
    heldBytes = 0;
  } else if (held.empty()) {
    return;
  }
  // The limit is 33,554,432 bytes: with 33,000,000 held, a picture of 600,000 empties the hold.
  // The rest of that group is then refused, as nothing is held, until the next key picture.
  if (heldBytes + size > kHeldBeforeStartLimit) {
    Line(host::kLog50, fmt::format("CamVault - the pictures before the range start {} since their key picture "
                                   "pass {} bytes; the piece begins at its own first key picture",
                                   TimeText(rangeStart), kHeldBeforeStartLimit));
    held.clear();
    heldBytes = 0;
    return;
  }
  // The bytes are copied because they are written, if at all, during a later frame's call.
  held.push_back({time, key, std::vector<uint8_t>(data, data + size)});
  heldBytes += size;
}

// Must not be called with nothing held, since the log line reads the first picture. That one is a
// key picture, and the order of arrival is kept.
bool CRtsp::WriteHeld() {
  Line(host::kLog25, fmt::format("CamVault - the range starts inside a group of pictures: {} pictures from the key "
                                 "picture at {} are written first, so that its first pictures can be decoded",
                                 held.size(), TimeText(held.front().time)));
  const std::vector<HeldPicture> pictures = std::move(held);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  held.clear();
  heldBytes = 0;
  for (const HeldPicture& picture : pictures) {
    if (!WriteOne(picture.time, picture.key, picture.bytes.data(), static_cast<uint32_t>(picture.bytes.size()))) {
      return false;
    }
  }
  return true;
}

bool CRtsp::WriteOne(Clock::time_point time, bool key, const uint8_t* data, uint32_t size) {
  // Opening waits for the first picture, so a replay that yields none leaves no file. When held
  // pictures come first, the file's first time lies before the range start.
  if (!file) {
    file = sink->Open({{ipcam::kMediaOptionFirstFrameTime, time}}, streams);
    if (!file) {
      Line(host::kLog50, "CamVault - the recording file for " + TimeText(time) + " could not be opened");
      // The two flags work together: stop drops further frames and lets the next pass tear down,
      // while failed keeps that pass from replacing this result with Stopped.
      stop = failed = true;
      result = EDownloadResult::FileOpenFailed;
      MarkOwner();
      return false;
    }
  }
  try {
    sink->Write(file, data, size, time, key, 0);
  } catch (const std::runtime_error& error) {
    Line(host::kLog50, "CamVault - the frame of " + TimeText(time) + " was not written: " + error.what());
    stop = failed = true;
    result = EDownloadResult::FileWriteFailed;
    MarkOwner();
    return false;
  }
  // Counted once Write has returned, held pictures included; this number decides between Success
  // and NothingWritten.
  ++framesWritten;
  return true;
}

}  // namespace tessera::detail
