/*
 * Fills one gap as a chain of callbacks: BeginOperation queues the search, OnReplayUris keeps the
 * lists and asks for space, StartDownloads starts the first piece, and each completion leads to
 * the next. Continue, NextRecording and NextList walk the lists; the retries follow, and
 * FinishOperation reports. state_ holds the walk and doubles as the busy flag, and it is emptied
 * before the sink hears of an end. One piece runs at a time, in channel_, whose handlers hold a
 * plain this pointer and so must be silenced before the channel or this object goes.
 */
#include "camvault/storage_onvif_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "camvault/camvault_event_sink.h"
#include "camvault/onvif_backfill.h"
#include "camvault/ps_file_store.h"
#include "camvault/retrieve_operation.h"
#include "util/delayed_executor.h"
#include "util/iso_time.h"

namespace tessera {

namespace {

constexpr uint64_t kReserveBaseBytes = 0x20000000;  // 512 MiB beyond the recordings' own size
constexpr uint32_t kPluginId = 0x1a0000;

std::string Time(int64_t ns) { return util::TimeToText(util::WallTime(std::chrono::nanoseconds(ns))); }

std::chrono::system_clock::time_point TimePoint(int64_t ns) {
  // The cast is needed where the system clock ticks more coarsely than a nanosecond; what is left
  // over is cut off.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

int64_t PieceEnd(int64_t start, int64_t gapEnd) {
  // Neither start + 300 s nor gapEnd - 300 s may leave 64 bits: near either end of the range the sum
  // would wrap and give a piece that ends before it starts.
  if (gapEnd < std::numeric_limits<int64_t>::min() + kMaxPieceNs || start >= gapEnd - kMaxPieceNs) return gapEnd;
  // With a gap end of 700 s, starts of 0, 300 and 600 s give ends of 300, 600 and 700 s.
  return start + kMaxPieceNs;
}

std::optional<uint16_t> ReplayPort(const transport::ZkContentStreamUri& uri) {
  long value = 0;
  if (uri.IsTunnelled()) {
    value = uri.tunnelPort;
  } else {
    if (uri.port.empty()) return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an ERANGE left by an earlier call
    // would reject a good port.
    errno = 0;
    value = std::strtol(uri.port.c_str(), &end, 10);
    if (end == uri.port.c_str() || errno == ERANGE) return std::nullopt;
  }
  // A port past 16 bits would otherwise be cut to another camera's port.
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

CStorageOnvifProtocol::CStorageOnvifProtocol(uint32_t deviceNumber, std::string user, std::string password,
                                             std::string cameraHost, ipcam::ICamVaultEventSink& sink,
                                             IOnvifBackfill& device, IQueueSoapRequest& requests,
                                             ipcam::DownloadChannelFactory channels, ipcam::IDelayedExecution& executor)
    : deviceNumber_(deviceNumber),
      user_(std::move(user)),
      password_(std::move(password)),
      cameraHost_(std::move(cameraHost)),
      sink_(sink),
      device_(device),
      requests_(requests),
      channels_(std::move(channels)),
      executor_(executor) {}

CStorageOnvifProtocol::~CStorageOnvifProtocol() {
  // A completion raised while the channel is being destroyed would otherwise call into a
  // half-destroyed object.
  if (channel_) channel_->SetCompletionHandler({});
}

std::string CStorageOnvifProtocol::GuidTail() const {
  // Offset 24 is just past the fourth hyphen, which leaves the last 12 characters.
  return state_ ? ipcam::GuidText(state_->guid).substr(24) : std::string();
}

void CStorageOnvifProtocol::Log(const std::string& text) { device_.LogInfo(text); }

void CStorageOnvifProtocol::Retire() {
  if (!channel_) return;
  channel_->SetCompletionHandler({});
  // The move leaves channel_ null, so a second call does nothing. A shared pointer keeps the
  // lambda copyable, and the task's copy becomes the last owner once this method returns.
  std::shared_ptr<ipcam::IDownloadChannel> retired(std::move(channel_));
  executor_.Post([retired] { return false; });
}

void CStorageOnvifProtocol::BeginOperation(std::shared_ptr<ipcam::SRetrieveOperation> operation) {
  auto state = std::make_unique<SBackfillState>();
  state->guid = operation->guid;
  state->gapStart = operation->gapStart;
  state->gapEnd = operation->gapEnd;
  // Moved last, because the lines above still read the operation through this pointer.
  state->operation = std::move(operation);
  state_ = std::move(state);
  // An operation that ended with Stopped or Error leaves its retries and success count behind.
  retries_.clear();
  successCount_ = 0;
  requests_.QueueSoapRequest(SoapCallKind::TseFindRecordings);
}

bool CStorageOnvifProtocol::OnReplayUris(std::vector<SRecordingList>& lists) {
  if (!state_) return false;
  std::swap(state_->lists, lists);
  // No list at all counts as completed, not failed: there is nothing to fetch.
  if (state_->lists.empty()) {
    auto operation = std::move(state_->operation);
    state_.reset();
    sink_.OnOperationCompleted(operation);
    return true;
  }
  std::size_t count = 0;
  // The range is used for the log line alone. Taking front and back relies on each list being in
  // time order.
  int64_t earliest = state_->gapStart;
  int64_t latest = 0;
  for (const auto& list : state_->lists) {
    count += list.recordings.size();
    if (list.recordings.empty()) continue;
    earliest = std::min(earliest, list.recordings.front().start);
    latest = std::max(latest, list.recordings.back().end);
  }
  Log("CamVault - found " + std::to_string(count) + " recordings between " + Time(earliest) + " and " + Time(latest));
  state_->listCursor = 0;
  state_->recordingCursor = 0;
  // The sum saturates: wrapped, a gap of huge recordings would ask for a single gigabyte.
  uint64_t total = kReserveBaseBytes;
  for (const auto& list : state_->lists) {
    for (const auto& recording : list.recordings) {
      // Unsigned, the difference of any two times fits.
      const uint64_t seconds =
          (static_cast<uint64_t>(recording.end) - static_cast<uint64_t>(recording.start)) / 1'000'000'000;
      const uint64_t bytes = device_.ExpectedBytes(list.input, seconds);
      total =
          bytes > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + bytes;
    }
  }
  // The shift cuts to whole GiB, and the half GiB already in the total turns that into rounding to
  // the nearest: 1.4 GiB of recordings makes 1.9 and gives 1, 1.6 makes 2.1 and gives 2. Less than
  // half a GiB gives 0, which is raised to 1.
  const uint64_t shifted = total >> 30;
  uint32_t gigabytes = shifted > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                      : static_cast<uint32_t>(shifted);
  if (gigabytes == 0) gigabytes = 1;
  // Nothing is fetched yet; the lists wait in state_ until StartDownloads.
  sink_.RequestReservation(state_->guid, gigabytes);
  return true;
}

void CStorageOnvifProtocol::StartDownloads() {
  // A second start while the pieces are under way would replay the gap from its beginning again.
  if (!state_ || state_->lists.empty() || state_->job) return;
  const SRecordingList& list = state_->lists.front();
  if (list.recordings.empty()) return;
  const SRecording& recording = list.recordings.front();
  StartPiece(list.input, recording, std::max(state_->gapStart, recording.start));
}

// A first-pass piece works out its own end and books its stretch in fetched. A retry takes the
// failed piece's exact bounds and leaves the booking alone, since its stretch is already in there
// and would be skipped.
void CStorageOnvifProtocol::StartPiece(uint32_t input, const SRecording& recording, int64_t start,
                                       std::optional<int64_t> retryEnd) {
  const bool retry = retryEnd.has_value();
  int64_t end = retry ? *retryEnd : PieceEnd(start, state_->gapEnd);
  if (!retry) {
    auto& spans = state_->fetched[recording.token];
    // Past what this recording has already covered, and up to the next stretch it covered.
    for (bool moved = true; moved;) {
      moved = false;
      // The spans are neither sorted nor merged, so a jump can land in one that was already looked
      // at. With 300-600 booked before 0-300 and a start of 0, the first scan moves to 300, the
      // second to 600, and the third finds nothing and ends the loop.
      for (const auto& [from, to] : spans) {
        if (from <= start && start < to) {
          start = to;
          moved = true;
        }
      }
    }
    if (start >= std::min(recording.end, state_->gapEnd)) {
      // Nothing of it is left: the walk goes on as if a piece had ended there.
      state_->job = SDownloadJob{nullptr, recording, start, start};
      Continue();
      return;
    }
    end = PieceEnd(start, state_->gapEnd);
    // With 400 to 600 s covered and a start of 200 s, the piece ends at 400 s instead of 500 s.
    for (const auto& span : spans) {
      if (span.first > start) end = std::min(end, span.first);
    }
    // Booked when the piece starts, not when it succeeds: a failed piece comes back through
    // retries_ and not through the walk.
    spans.emplace_back(start, end);
  }
  // Set before the port is checked, because Continue reads the job and OnRetryResult does nothing
  // without one.
  state_->job = SDownloadJob{nullptr, recording, start, end};
  const auto port = ReplayPort(recording.uri);
  if (!port) {
    // Every piece of this recording would fail the same way: the rest of it is passed over at once, with
    // no retry, so that a long recording costs one line rather than a call per piece.
    const int64_t skipped = std::max(end, std::min(recording.end, state_->gapEnd));
    Log("CamVault - replay address of recording " + recording.token + " has port '" + recording.uri.port +
        "', not 1 to 65535; gap from " + Time(start) + " to " + Time(skipped) + " not filled");
    if (retry) {
      // Any result other than Success acts alike here: the retry is dropped and the next one
      // starts.
      OnRetryResult(ipcam::EDownloadResult::RtspError);
    } else {
      // With the job's end moved to the end of the skipped stretch, Continue sees this recording
      // as done and does not start its next piece.
      state_->job->end = skipped;
      state_->fetched[recording.token].emplace_back(start, skipped);
      Continue();
    }
    return;
  }

  auto store =
      std::make_unique<ipcam::CPsFileStore>(device_.GetOutputPath(), kPluginId, device_.GetDeviceNumber(), input);
  // Has to come before the assignment, which would destroy the old channel on the spot, perhaps
  // inside its own completion.
  Retire();
  channel_ = channels_(std::move(store), device_.GetStreamDescriptions(input));
  // Without a channel the first pass ends the whole operation, while a retry gives up only its own
  // stretch.
  if (!channel_) {
    if (retry) {
      OnRetryResult(ipcam::EDownloadResult::Error);
    } else {
      OnDownloadResult(ipcam::EDownloadResult::Error);
    }
    return;
  }
  if (retry) {
    channel_->SetCompletionHandler([this](ipcam::EDownloadResult result) { OnRetryResult(result); });
  } else {
    channel_->SetCompletionHandler([this](ipcam::EDownloadResult result) { OnDownloadResult(result); });
  }
  channel_->SetOption(ipcam::kOptionUser, user_);
  channel_->SetOption(ipcam::kOptionPassword, password_);
  // A retry goes to the host given at construction; path, port and transport still come from the
  // replay address.
  channel_->SetOption(ipcam::kOptionHost, retry ? cameraHost_ : recording.uri.host);
  channel_->SetOption(ipcam::kOptionPath, recording.uri.path);
  // Over UDP nothing paces a camera that sends as fast as it can: the socket buffer overflows.
  if (recording.uri.transportType != transport::ETransportType::RtspUdp) {
    channel_->SetOption(ipcam::kOptionRateControl, std::string("no"));
  }
  channel_->SetOption(ipcam::kOptionStart, TimePoint(start));
  channel_->SetOption(ipcam::kOptionStartDelay, kPieceStartDelayMs);
  channel_->SetOption(ipcam::kOptionTransport, recording.uri.transportType);
  channel_->SetOption(ipcam::kOptionPort, *port);
  channel_->SetOption(ipcam::kOptionEnd, TimePoint(end));
  Log(std::string(retry ? "CamVault - Retrying to fill gap from " : "CamVault - filling gap from ") + Time(start) +
      " to " + Time(end) + (retry ? " (-" : " (...") + GuidTail() + ")");
  // Set once all options are in place, so that AbortDownload and CancelDownload reach only a
  // channel that is ready to run. state_ is not read after Execute, as a completion raised inside
  // it may have reset it.
  state_->job->channel = channel_.get();
  channel_->Execute();
}

void CStorageOnvifProtocol::OnDownloadResult(ipcam::EDownloadResult result) {
  if (!state_ || !state_->job) return;
  // From here on the piece no longer runs, and neither Reset nor Cancel may reach its channel.
  state_->job->channel = nullptr;
  switch (result) {
    // The operation is let go without being reported as completed or failed; the sink learns only
    // that the device is disabled.
    case ipcam::EDownloadResult::Stopped:
      state_.reset();
      sink_.OnDeviceDisabled(deviceNumber_);
      return;
    // Ends the operation even if earlier pieces succeeded, and the queued retries are not run.
    case ipcam::EDownloadResult::Error: {
      auto operation = std::move(state_->operation);
      state_.reset();
      sink_.OnOperationFailed(operation, "downloading", 1);
      return;
    }
    case ipcam::EDownloadResult::Success:
      ++successCount_;
      break;
    // Other failures cost only this piece: the walk goes on, and the retryable ones are queued for
    // later.
    default:
      if (ipcam::IsRetryable(result)) {
        SRetryRecord record;
        record.start = state_->job->start;
        record.end = state_->job->end;
        // The piece's own recording: the walk may have left the one at the cursors, and the retry would
        // replay another recording's token and address over this stretch.
        record.recording = state_->job->recording;
        if (state_->listCursor < state_->lists.size()) record.input = state_->lists[state_->listCursor].input;
        retries_.push_back(std::move(record));
      }
      break;
  }
  Continue();
}

void CStorageOnvifProtocol::Continue() {
  // A copy, since StartPiece replaces state_->job while it still uses the recording passed to it.
  const SDownloadJob job = *state_->job;
  const SRecordingList& list = state_->lists[state_->listCursor];
  if (job.end < job.recording.end && job.recording.end <= state_->gapEnd) {
    StartPiece(list.input, job.recording, job.end);
    return;
  }
  // Reaching the gap's end finishes this recording only; the list's others still get their turn.
  if (job.end == state_->gapEnd) {
    NextRecording();
    return;
  }
  // The cursor does not move here, so NextRecording may return to a recording served by this loop.
  // Take a gap of 0 to 1000 s with A at 0-400 and B at 450-900. A's second piece runs from 300 to
  // 600, and this loop then starts B at 600. Later NextRecording starts B at 450, and fetched cuts
  // that piece at 600, so the missing part is filled once.
  for (const auto& recording : list.recordings) {
    if (recording.end > job.end) {
      StartPiece(list.input, recording, std::max(job.end, recording.start));
      return;
    }
  }
  NextRecording();
}

void CStorageOnvifProtocol::NextRecording() {
  const SRecordingList& list = state_->lists[state_->listCursor];
  if (state_->recordingCursor < list.recordings.size()) {
    ++state_->recordingCursor;
    if (state_->recordingCursor < list.recordings.size()) {
      const SRecording& recording = list.recordings[state_->recordingCursor];
      StartPiece(list.input, recording, recording.start);
      return;
    }
  }
  NextList();
}

void CStorageOnvifProtocol::NextList() {
  ++state_->listCursor;
  // Empty lists are passed over because front() below needs a recording.
  while (state_->listCursor < state_->lists.size() && state_->lists[state_->listCursor].recordings.empty()) {
    ++state_->listCursor;
  }
  if (state_->listCursor < state_->lists.size()) {
    state_->recordingCursor = 0;
    const SRecordingList& list = state_->lists[state_->listCursor];
    StartPiece(list.input, list.recordings.front(), list.recordings.front().start);
    return;
  }
  StartNextRetry();
}

void CStorageOnvifProtocol::StartNextRetry() {
  if (retries_.empty()) {
    FinishOperation();
    return;
  }
  // Taken out of the queue first, since StartPiece holds a reference to its recording and may
  // itself start the next retry.
  const SRetryRecord record = std::move(retries_.front());
  retries_.pop_front();
  StartPiece(record.input, record.recording, record.start, record.end);
}

void CStorageOnvifProtocol::OnRetryResult(ipcam::EDownloadResult result) {
  if (!state_ || !state_->job) return;
  state_->job->channel = nullptr;
  if (result == ipcam::EDownloadResult::Success) ++successCount_;
  // Must not go through Continue: the walk is over and listCursor is past the last list.
  StartNextRetry();
}

void CStorageOnvifProtocol::FinishOperation() {
  auto operation = std::move(state_->operation);
  state_.reset();
  // One piece that succeeded, in either pass, is enough for the operation to count as completed.
  if (successCount_ > 0) {
    sink_.OnOperationCompleted(operation);
  } else {
    sink_.OnOperationFailed(operation, "Onvif Download", 1);
  }
  Retire();
}

void CStorageOnvifProtocol::AbortDownload() {
  if (state_ && state_->job && state_->job->channel != nullptr) state_->job->channel->Reset();
}

void CStorageOnvifProtocol::Pass() {
  // Uses channel_ and not the job's pointer, so a finished channel still gets its passes until it
  // is retired.
  if (channel_) channel_->Pass();
}

void CStorageOnvifProtocol::CancelDownload() {
  if (state_ && state_->job && state_->job->channel != nullptr) state_->job->channel->Cancel();
}

}  // namespace tessera
