#pragma once
// One recording piece replayed from the camera into a recording file store. The replay session itself
// lives in the channel; the gap download driver sees only this.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "camvault/media_data_sink.h"

namespace ipcam {

enum class EDownloadResult : uint32_t {
  Success = 0,
  FileOpenFailed = 1,
  FileWriteFailed = 2,
  RtspError = 4,  // 1 to 5 are worth another try
  Stopped = 6,
  Error = 7,
};

constexpr bool IsRetryable(EDownloadResult result) {
  return static_cast<uint32_t>(result) >= 1 && static_cast<uint32_t>(result) <= 5;
}

// The settings of a piece, by the ids its channel takes.
enum EDownloadOption : int {
  kOptionUser = 1,
  kOptionPassword = 2,
  kOptionHost = 7,
  kOptionStart = 9,         // std::chrono::system_clock::time_point
  kOptionEnd = 10,          // std::chrono::system_clock::time_point
  kOptionRateControl = 12,  // "no" replays as fast as the camera can send
  kOptionStartDelay = 14,   // uint16_t milliseconds
  kOptionPath = 15,
  kOptionTransport = 16,  // transport::ETransportType
  kOptionPort = 17,       // uint16_t
};

class IDownloadChannel {
 public:
  using CompletionHandler = std::function<void(EDownloadResult)>;
  // Called once, when the piece ends; an empty handler silences a channel that is being retired.
  virtual void SetCompletionHandler(CompletionHandler handler) = 0;
  // 0 when applied, 2 for an id the channel does not take.
  virtual int SetOption(int id, std::any value) = 0;
  virtual void Execute() = 0;
  // End the piece with Stopped, or at once with Error and without a TEARDOWN.
  virtual void Cancel() = 0;
  virtual void Reset() = 0;
  virtual ~IDownloadChannel() = default;
};

using DownloadChannelFactory = std::function<std::unique_ptr<IDownloadChannel>(
    std::unique_ptr<IMediaDataSink> sink, std::vector<tessera::SStreamDescription> streams)>;

}  // namespace ipcam
