#pragma once
// RTSP tunnelled over HTTP or HTTPS. Two long-lived transfers share one session cookie: a GET whose body
// is the camera's side of the connection (RTSP answers with "$"-framed RTP and RTCP between them) and a
// POST whose body carries our requests and reports, each Base64-encoded. To the RTSP client the tunnel is
// one stream-based connection, open once the GET is answered 200.

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "media/tunnel_channels.h"
#include "net/curl_handles.h"
#include "platform/liveness.h"
#include "rtsp/base_transport.h"

namespace transport {

// The URL of the tunnel: https when secure, the host, the tunnel port when set, else the address's port
// when it names one, else 443 for the HTTPS type and 80 otherwise; then the path. Nothing when the
// address's port text is not a port number.
std::optional<std::string> BuildTunnelUrl(const ContentStreamUri& uri, std::uint16_t tunnelPort, bool secure);

// 22 characters of the standard Base64 alphabet from 16 random bytes shaped as a random UUID; nothing
// when the system's random source fails.
std::optional<std::string> MakeSessionCookie();

class CurlTransport : public BaseTransport {
 public:
  // libcurl's receive buffer for the GET, one for every tunnelled stream and held for as long as it
  // plays. Over HTTPS libcurl reads the whole body into it. Over plain HTTP the body is read from the
  // connection itself once the tunnel is open, and libcurl's buffer takes only the answer head, unless a
  // transfer coding leaves the body to libcurl, which then reads it in pieces of the smaller size.
  static constexpr long kReceiveBufferBytes = 16 * 1024;
  static constexpr long kPlainReceiveBufferBytes = 4 * 1024;
  static constexpr const char* kDefaultUserAgent = "vrel (LIVE555 Streaming Media v2016.11.28)";

  explicit CurlTransport(TransportSettings settings);
  ~CurlTransport() override;

  const char* Name() const override { return "CurlTransport"; }
  bool IsStreamBased() const override { return true; }
  bool HonoursKeepAliveMode() const override { return true; }
  void ResetTransport() override;

  void OpenConnection() override;
  bool IsOpen() const override { return state_ == State::Open; }
  bool SendBytes(std::span<const std::uint8_t> bytes) override;
  bool SendRtcp(PacketSink& sink, std::span<const std::uint8_t> packet) override;
  bool SendRtp(PacketSink& sink, std::span<const std::uint8_t> packet) override;

  bool IsSecure() const { return secure_; }
  const std::string& SessionCookie() const { return cookie_; }
  const std::string& Url() const { return url_; }

  enum class State { NotStarted, Retrying, Connecting, Open, Refused };
  State ConnectionState() const { return state_; }

 private:
  std::unique_ptr<ipcam::CRtspOverHttpPostChannel> MakePostChannel();
  void ConfigureGetRequest(CURL* easy);
  void ConfigurePostRequest(CURL* easy, const std::shared_ptr<ipcam::IPostData>& data);
  void OnGetResponse(const ipcam::ResponseStatus& status, const ipcam::TunnelHeaders& headers);
  void OnGetData(const char* data, std::size_t length);
  void OnGetEnded(std::uint16_t code, const std::string& text);
  void ReportResult(std::uint16_t code, const std::string& text);
  bool Http10() const;
  std::string UserAgent() const;
  void Fail(int code, const std::string& text);
  void FailSilently();

  std::array<char, CURL_ERROR_SIZE> curlError_{};
  bool backchannel_ = false;
  bool postReceiverReports_ = true;
  bool secure_ = false;
  bool firstAttempt_ = false;
  State state_ = State::NotStarted;
  // The status of the GET's answer head when it was already reported as an error; 0 otherwise.
  std::uint16_t reportedStatus_ = 0;
  ipcam::HeaderList getHeaders_;
  ipcam::HeaderList getAliases_;
  std::unique_ptr<ipcam::IHttpChannel> http_;
  std::unique_ptr<ipcam::CRtspOverHttpGetChannel> get_;
  std::unique_ptr<ipcam::CRtspOverHttpPostChannel> post_;
  std::string cookie_;
  std::string url_;
  tessera::platform::Liveness liveness_;
};

}  // namespace transport
