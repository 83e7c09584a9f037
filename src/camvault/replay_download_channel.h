#pragma once
// The download channel of one recording piece as the gap download driver sees it: it takes the piece's
// settings by option id, starts the replay session it owns, passes the device's passes on to it and reports
// the session's one result. Destroying it at any time closes the recording files and the RTSP session.

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camvault/download_channel.h"
#include "camvault/media_data_sink.h"
#include "camvault/replay_session.h"
#include "media/error_status.h"

namespace tessera {

class CLive555DownloadChannel : public ipcam::IDownloadChannel, public ipcam::IErrorStatus {
 public:
  CLive555DownloadChannel(std::unique_ptr<ipcam::IMediaDataSink> sink, std::vector<SStreamDescription> streams);
  ~CLive555DownloadChannel() override;

  // ---- IDownloadChannel ----
  void SetCompletionHandler(CompletionHandler handler) override;
  int SetOption(int id, std::any value) override;
  void Execute() override;
  void Cancel() override;
  void Reset() override;
  void Pass() override;

  // ---- IErrorStatus ----
  void OnError(int code, const std::string& text) override;
  void OnTransportSelected(std::uint32_t, std::uint32_t) override {}

  detail::CRtsp* Session() const { return rtsp.get(); }

 private:
  std::unique_ptr<detail::CRtsp> rtsp;
};

// The channels of a device's pieces.
std::unique_ptr<ipcam::IDownloadChannel> MakeReplayDownloadChannel(std::unique_ptr<ipcam::IMediaDataSink> sink,
                                                                   std::vector<SStreamDescription> streams);

}  // namespace tessera
