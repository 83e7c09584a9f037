#pragma once
// The download side of one retrieval operation on one camera: it asks its device to search the gap's
// recordings, sizes the reservation from what was found, and once the host granted it replays the gap in
// pieces of at most 300 s, one after another, each into its own recording files. A piece that fails in a
// way worth retrying is tried once more after the first pass. It ends by telling the scheduler whether
// any piece succeeded.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "camvault/download_channel.h"
#include "media/stream_uri.h"

namespace ipcam {
class ICamVaultEventSink;
class IDelayedExecution;
struct SRetrieveOperation;
}  // namespace ipcam

namespace tessera {

class IOnvifBackfill;
class IQueueSoapRequest;

inline constexpr int64_t kMaxPieceNs = 300'000'000'000;
inline constexpr uint16_t kPieceStartDelayMs = 5000;

struct SRecording {
  int64_t start = 0;  // ns since 1970, clipped to the gap
  int64_t end = 0;
  std::string token;
  transport::ZkContentStreamUri uri;
};

struct SRecordingList {
  uint32_t input = 0;
  std::vector<SRecording> recordings;
};

class CStorageOnvifProtocol {
 public:
  CStorageOnvifProtocol(uint32_t deviceNumber, std::string user, std::string password, std::string cameraHost,
                        ipcam::ICamVaultEventSink& sink, IOnvifBackfill& device, IQueueSoapRequest& requests,
                        ipcam::DownloadChannelFactory channels, ipcam::IDelayedExecution& executor);
  ~CStorageOnvifProtocol();
  CStorageOnvifProtocol(const CStorageOnvifProtocol&) = delete;
  CStorageOnvifProtocol& operator=(const CStorageOnvifProtocol&) = delete;

  void BeginOperation(std::shared_ptr<ipcam::SRetrieveOperation> operation);
  // Takes the lists over; false without an operation.
  bool OnReplayUris(std::vector<SRecordingList>& lists);
  void StartDownloads();
  // The connection was lost: the running piece ends with Error.
  void AbortDownload();
  // The host disabled the device: the running piece ends with Stopped.
  void CancelDownload();
  // The device's pass, handed on to the running piece.
  void Pass();

  bool Busy() const { return state_ != nullptr; }

 private:
  struct SDownloadJob {
    ipcam::IDownloadChannel* channel = nullptr;  // cleared when the piece's result arrives
    SRecording recording;
    int64_t start = 0;
    int64_t end = 0;
  };
  struct SBackfillState {
    std::shared_ptr<ipcam::SRetrieveOperation> operation;
    boost::uuids::uuid guid{};
    int64_t gapStart = 0;
    int64_t gapEnd = 0;
    std::vector<SRecordingList> lists;
    std::size_t listCursor = 0;
    std::size_t recordingCursor = 0;
    std::optional<SDownloadJob> job;
    // Per recording token, the stretches its first-pass pieces have covered: a camera that lists a
    // recording twice, or a walk that comes back to one, must not replay them again.
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> fetched;
  };
  struct SRetryRecord {
    int64_t start = 0;
    int64_t end = 0;  // the failed piece's own end, which may stop short of 300 s
    SRecording recording;
    uint32_t input = 0;
  };

  // A first-pass piece (retryEnd empty) or the retry of a failed one.
  void StartPiece(uint32_t input, const SRecording& recording, int64_t start,
                  std::optional<int64_t> retryEnd = std::nullopt);
  void OnDownloadResult(ipcam::EDownloadResult result);
  void OnRetryResult(ipcam::EDownloadResult result);
  void Continue();
  void NextRecording();
  void NextList();
  void StartNextRetry();
  void FinishOperation();
  void Retire();
  std::string GuidTail() const;
  void Log(const std::string& text);

  uint32_t deviceNumber_;
  std::string user_;
  std::string password_;
  std::string cameraHost_;
  ipcam::ICamVaultEventSink& sink_;
  IOnvifBackfill& device_;
  IQueueSoapRequest& requests_;
  ipcam::DownloadChannelFactory channels_;
  std::unique_ptr<SBackfillState> state_;
  uint32_t successCount_ = 0;
  std::deque<SRetryRecord> retries_;
  // The channel of the latest piece. A replaced or dropped one is silenced and handed to a posted task,
  // since its completion may be what replaces it and the session goes on using itself after that.
  std::unique_ptr<ipcam::IDownloadChannel> channel_;
  ipcam::IDelayedExecution& executor_;
};

// The end of a piece that starts at start: 300 s later, or the gap's end when that comes first.
int64_t PieceEnd(int64_t start, int64_t gapEnd);

// The port of a replay address as the session needs it: the tunnel port for the HTTP tunnels, else the
// port text as a decimal number; nothing unless it lies in 1 to 65535.
std::optional<uint16_t> ReplayPort(const transport::ZkContentStreamUri& uri);

}  // namespace tessera
