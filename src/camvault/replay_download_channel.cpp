/*
 * Hands a download driver's calls on to the one RTSP session it owns and turns typed option values
 * into that session's settings. Options have to be set before Execute, which reads the start delay
 * and the port at once. Cancel and Reset just raise a request; the session acts on it in its next
 * Pass, which is also where the completion handler runs. Without a session the calls do nothing,
 * and SetOption answers 2.
 */
#include "camvault/replay_download_channel.h"

#include <chrono>
#include <utility>

#include "host/host_log.h"
#include "rtsp/content_stream_uri.h"

namespace tessera {

CLive555DownloadChannel::CLive555DownloadChannel(std::unique_ptr<ipcam::IMediaDataSink> sink,
                                                 std::vector<SStreamDescription> streams) {
  // The name is copied first, because the move below takes the descriptions away.
  const std::string name = streams.empty() ? std::string() : streams.front().name;
  host::Log(host::kLog25, "(%s) CamVault - Create CLive555DownloadChannel", name.c_str());
  // The session keeps this channel as its error listener by bare pointer, so it must not outlive
  // the channel.
  rtsp = std::make_unique<detail::CRtsp>(std::move(sink), std::move(streams), this);
}

CLive555DownloadChannel::~CLive555DownloadChannel() {
  if (rtsp) {
    host::Log(host::kLog25, "(%s) CamVault - Destroy CLive555DownloadChannel", rtsp->FirstStreamName().c_str());
  } else {
    host::Log(host::kLog25, "CamVault - Destroy CLive555DownloadChannel");
  }
  // The log line above reads the name out of the session, so it has to come before this.
  rtsp.reset();
}

void CLive555DownloadChannel::SetCompletionHandler(CompletionHandler handler) {
  if (rtsp) rtsp->SetCompletion(std::move(handler));
}

// std::any_cast wants the exact type: a port passed as int 554 or a host passed as a char pointer
// does not match uint16_t or std::string. The cast throws before the setter runs, so the setting
// keeps its former value.
int CLive555DownloadChannel::SetOption(int id, std::any value) {
  using Time = std::chrono::system_clock::time_point;
  if (!rtsp) return 2;
  try {
    switch (id) {
      case ipcam::kOptionUser:
        rtsp->SetUser(std::any_cast<std::string>(value));
        return 0;
      case ipcam::kOptionPassword:
        rtsp->SetPassword(std::any_cast<std::string>(value));
        return 0;
      case ipcam::kOptionHost:
        rtsp->SetHost(std::any_cast<std::string>(value));
        return 0;
      case ipcam::kOptionStart:
        rtsp->SetStart(std::any_cast<Time>(value));
        return 0;
      case ipcam::kOptionEnd:
        rtsp->SetEnd(std::any_cast<Time>(value));
        return 0;
      case ipcam::kOptionRateControl:
        // The text "no" alone has an effect; any other string leaves the rate control as it is.
        if (std::any_cast<std::string>(value) == "no") rtsp->SetRateControlOff();
        return 0;
      case ipcam::kOptionStartDelay:
        rtsp->SetStartDelay(std::any_cast<uint16_t>(value));
        return 0;
      case ipcam::kOptionPath:
        rtsp->SetPath(std::any_cast<std::string>(value));
        return 0;
      case ipcam::kOptionTransport: {
        auto type = std::any_cast<transport::ETransportType>(value);
        // A stream whose transport is not known replays as its scheme says: RTSP.
        if (type == transport::ETransportType::None) type = transport::ETransportType::Rtsp;
        rtsp->SetTransportType(type);
        return 0;
      }
      case ipcam::kOptionPort:
        rtsp->SetPort(std::any_cast<uint16_t>(value));
        return 0;
      default:
        return 2;
    }
  } catch (const std::bad_any_cast& error) {
    host::Log(host::kLogError, "CamVault - Error trying to cast Option. : %s", error.what());
    return 0;
  }
}

void CLive555DownloadChannel::Execute() {
  // The empty path keeps the one given through kOptionPath.
  if (rtsp) rtsp->Execute({});
}

void CLive555DownloadChannel::Cancel() {
  if (rtsp) rtsp->Cancel();
}

void CLive555DownloadChannel::Reset() {
  // Unlike Cancel, this ends a running replay without waiting for a TEARDOWN answer.
  if (rtsp) rtsp->Abort();
}

void CLive555DownloadChannel::Pass() {
  if (rtsp) rtsp->Pass();
}

// Logging is all that happens here; the piece's result is settled by the session in its own pass.
void CLive555DownloadChannel::OnError(int code, const std::string& text) {
  if (code != 0) {
    host::Log(host::kLogError, "CamVault - transport error '%s', %d.", text.c_str(), code);
  } else {
    host::Log(host::kLog25, "CamVault - transport closed by peer (%d).", code);
  }
}

std::unique_ptr<ipcam::IDownloadChannel> MakeReplayDownloadChannel(std::unique_ptr<ipcam::IMediaDataSink> sink,
                                                                   std::vector<SStreamDescription> streams) {
  return std::make_unique<CLive555DownloadChannel>(std::move(sink), std::move(streams));
}

}  // namespace tessera
