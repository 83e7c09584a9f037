#include "media/curl_transport.h"

#include <sys/random.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "platform/clock.h"
#include "rtsp/text_scan.h"
#include "util/base64.h"

namespace transport {
namespace {

constexpr std::size_t kCookieRandomBytes = 16;
constexpr std::size_t kCookieLength = 22;
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
constexpr std::uint64_t kMaxPort = 65535;
constexpr std::uint32_t kAuthBasic = 1;
constexpr std::uint32_t kAuthDigest = 2;
constexpr std::uint32_t kPostBodySize10 = 9995999;
constexpr std::size_t kAnnouncedPostBytes10 = 32767;  // the Content-Length line of that form
constexpr long kPostUploadBufferBytes = 16 * 1024;
// libcurl's smallest receive buffer: the POST receives nothing but the answer head of its end.
constexpr long kPostReceiveBufferBytes = 1024;
constexpr const char* kSecureUserAgent = "Zelvo Technologies";
constexpr const char* kPostUserAgent = "User-Agent: Zelvo/24.03.04 (LIVE555 Streaming Media v2016.11.28)";
constexpr const char* kRtspOkAlias = "RTSP/1.0 200 OK";
constexpr const char* kExpires = "Expires: Sun, 9 Jan 1972 00:00:00 GMT";

ipcam::HeaderList MakeList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) break;
    list = grown;
  }
  return ipcam::HeaderList(list);
}

}  // namespace

std::optional<std::string> BuildTunnelUrl(const ContentStreamUri& uri, std::uint16_t tunnelPort, bool secure) {
  std::uint64_t port = uri.transportType == ETransportType::RtspHttps ? kHttpsPort : kHttpPort;
  if (tunnelPort != 0) {
    port = tunnelPort;
  } else if (!uri.port.empty()) {
    const auto number = tessera::rtsp::ParseDecimal(uri.port, kMaxPort);
    if (!number) return std::nullopt;
    if (*number != 0) port = *number;
  }
  return std::string(secure ? "https://" : "http://") + uri.host + ":" + std::to_string(port) + "/" + uri.path;
}

std::optional<std::string> MakeSessionCookie() {
  std::uint8_t bytes[kCookieRandomBytes];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text = tessera::util::Base64EncodeToString(bytes, sizeof bytes);
  text.resize(kCookieLength);  // the two padding characters go
  return text;
}

CurlTransport::CurlTransport(TransportSettings settings) : BaseTransport(std::move(settings)) {
  if (const auto& options = settings_.options) {
    secure_ = options->Find("secure") == "true";
    backchannel_ = options->Find("backchannel_audio") == "supported";
    if (const auto reports = options->Find("post_receiver_reports")) postReceiverReports_ = *reports == "true";
  }
}

CurlTransport::~CurlTransport() {
  liveness_.End();
  post_.reset();
  get_.reset();  // cancels its transfer on the HTTP channel, so it goes first
  http_.reset();
}

bool CurlTransport::Http10() const {
  return settings_.options && settings_.options->Find("http_version") == "1.0";
}

std::string CurlTransport::UserAgent() const {
  if (settings_.options)
    if (auto agent = settings_.options->Find("user_agent")) return *agent;
  return kDefaultUserAgent;
}

void CurlTransport::ResetTransport() {
  BaseTransport::ResetTransport();
  post_.reset();
  get_.reset();
  state_ = State::NotStarted;
}

void CurlTransport::Fail(int code, const std::string& text) {
  const auto alive = liveness_.Watch();
  FailSilently();
  if (alive) ReportError(code, text);
}

void CurlTransport::FailSilently() {
  const bool wasOpen = state_ == State::Open;
  state_ = State::NotStarted;
  ReportStatus(wasOpen ? EConnectionStatus::NotOpen : EConnectionStatus::Failed,
               wasOpen ? EConnectionErrorCode::Closed : EConnectionErrorCode::Other);
}

void CurlTransport::OpenConnection() {
  if (get_) {
    // Only a GET that has ended is started again; one still running is left to finish its answer.
    if (!get_->Running()) {
      state_ = State::Connecting;
      firstAttempt_ = true;
      reportedStatus_ = 0;
      // The tunnel opens again under its cookie; a POST that gave up would leave it without a way out.
      if (post_ && post_->HasGivenUp()) {
        try {
          post_ = MakePostChannel();
        } catch (const std::exception& error) {
          post_.reset();
          Fail(EINVAL, std::string("the tunnel's POST channel could not be made: ") + error.what());
          return;
        }
      }
      if (ConnectionClient* client = connectionClient()) client->ConnectionStarting();
      get_->Start();
    }
    return;
  }
  const auto url = BuildTunnelUrl(settings_.uri, settings_.tunnelPort, secure_);
  if (!url) {
    Fail(EINVAL, "the stream address's port \"" + settings_.uri.port + "\" is not a port number");
    return;
  }
  auto cookie = MakeSessionCookie();
  if (!cookie) {
    Fail(errno, "no random bytes for the tunnel's session cookie");
    return;
  }
  state_ = State::Connecting;
  firstAttempt_ = true;
  reportedStatus_ = 0;
  url_ = *url;
  cookie_ = std::move(*cookie);
  try {
    http_.reset();
    http_ = ipcam::CreateHttpChannel("CurlContinuousEx", settings_.uri.user, settings_.uri.password,
                                     ipcam::CRtspOverHttpGetChannel::kAuthAny, settings_.verifyTls, "");
    get_ = std::make_unique<ipcam::CRtspOverHttpGetChannel>(
        url_,
        [this](const ipcam::ResponseStatus& status, const ipcam::TunnelHeaders& headers) {
          OnGetResponse(status, headers);
        },
        [this](const char* data, std::size_t length) { OnGetData(data, length); },
        [this](CURL* easy) { ConfigureGetRequest(easy); }, *http_,
        [this](std::uint16_t code, const std::string& text) { OnGetEnded(code, text); });
    post_ = MakePostChannel();
  } catch (const std::exception& error) {
    post_.reset();
    get_.reset();
    http_.reset();
    Fail(EINVAL, std::string("the tunnel's HTTP channels could not be made: ") + error.what());
    return;
  }
  ReportStatus(EConnectionStatus::Opening, EConnectionErrorCode::None);
  get_->Start();
}

std::unique_ptr<ipcam::CRtspOverHttpPostChannel> CurlTransport::MakePostChannel() {
  return std::make_unique<ipcam::CRtspOverHttpPostChannel>(
      url_, settings_.uri.user, settings_.uri.password, get_->authMethod, settings_.verifyTls,
      nullptr,  // the POST's end reports a refusal; libcurl answers its challenges itself
      [this](CURL* easy, const std::shared_ptr<ipcam::IPostData>& data) { ConfigurePostRequest(easy, data); },
      [this](std::uint16_t code, const std::string& text) { ReportResult(code, text); });
}

bool CurlTransport::SendBytes(std::span<const std::uint8_t> bytes) {
  if (!post_ || bytes.empty()) return false;
  return post_->Push(tessera::util::Base64EncodeToString(bytes.data(), bytes.size()));
}

bool CurlTransport::SendRtcp(PacketSink& sink, std::span<const std::uint8_t> packet) {
  if (!postReceiverReports_ && !backchannel_) return false;
  return BaseTransport::SendRtcp(sink, packet);
}

bool CurlTransport::SendRtp(PacketSink& sink, std::span<const std::uint8_t> packet) {
  if (!postReceiverReports_ && !backchannel_) return false;
  return BaseTransport::SendRtp(sink, packet);
}

void CurlTransport::ConfigureGetRequest(CURL* easy) {
  curlError_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curlError_.data());
  const bool overTls = url_.starts_with("https:");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, overTls ? kReceiveBufferBytes : kPlainReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  const bool http10 = !secure_ && Http10();
  if (secure_) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kSecureUserAgent);
    // HTTP/1.1 over TLS as well: the tunnel is two HTTP/1 transfers, never streams of one connection.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, settings_.verifyTls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, settings_.verifyTls ? 2L : 0L);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     static_cast<long>(http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  }
  // The GET's body is the tunnel itself: it has no end that a length could announce.
  curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  getAliases_ = MakeList({kRtspOkAlias});
  curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, getAliases_.get());
  std::vector<std::string> lines;
  if (http10) lines.emplace_back("Host:");
  lines.emplace_back("Connection: keep-alive");
  lines.push_back("User-Agent: " + UserAgent());
  lines.emplace_back("CSeq: 1");
  lines.push_back("x-sessioncookie: " + cookie_);
  lines.emplace_back("Accept: application/x-rtsp-tunnelled");
  lines.emplace_back("Pragma: no-cache");
  lines.emplace_back("Cache-Control: no-cache");
  getHeaders_ = MakeList(lines);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, getHeaders_.get());
}

void CurlTransport::ConfigurePostRequest(CURL* easy, const std::shared_ptr<ipcam::IPostData>& data) {
  const std::uint32_t method = get_ ? get_->authMethod : ipcam::CRtspOverHttpGetChannel::kAuthAny;
  if (method == kAuthBasic) curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
  if (method == kAuthDigest) curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_DIGEST));
  // The POST carries requests and receiver reports of a few hundred bytes: the smallest upload buffer
  // libcurl takes, rather than its 64 KiB, for every tunnelled stream.
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kPostUploadBufferBytes);
  // Its receive buffer, one more for every tunnelled stream, is held as long as the POST runs and takes
  // only the answer head that ends it (a body is thrown away): the smallest too, rather than 16 KiB.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kPostReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (secure_) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kSecureUserAgent);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, settings_.verifyTls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, settings_.verifyTls ? 2L : 0L);
  }
  const bool http10 = (post_ && post_->postMode == 0) || Http10();
  if (http10) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  std::vector<std::string> lines;
  if (http10) {
    lines.emplace_back("Transfer-Encoding:");
    lines.push_back("Host: " + settings_.uri.host);
    lines.push_back("Content-Length: " + std::to_string(kAnnouncedPostBytes10));
    lines.emplace_back("Transfer-Encoding:");
  } else {
    lines.emplace_back("Transfer-Encoding: chunked");
  }
  for (const char* line : {kExpires, "Pragma: no-cache", "Cache-Control: no-cache", "Accept:", "CSeq: 1", "Expect:",
                           kPostUserAgent})
    lines.emplace_back(line);
  lines.push_back("x-sessioncookie: " + cookie_);
  for (const char* line : {"Content-Type: application/x-rtsp-tunnelled", "Pragma: no-cache", "Cache-Control: no-cache", kExpires})
    lines.emplace_back(line);
  data->SetHeaders(lines, http10 ? kPostBodySize10 : 0);
  if (post_) post_->announcedBodyBytes = http10 ? kAnnouncedPostBytes10 : 0;
}

void CurlTransport::OnGetResponse(const ipcam::ResponseStatus& status, const ipcam::TunnelHeaders& headers) {
  if (post_) post_->postMode = 0;
  const auto alive = liveness_.Watch();
  const auto location = headers.find("Location");
  const bool redirected = status.code == 301 || status.code == 302 || status.code == 307;
  if (status.code == 200 || (redirected && (location == headers.end() || !location->second.starts_with("https")))) {
    state_ = State::Open;
    // The stream's bytes come straight from the connection, as an interleaved stream's do, rather than
    // through libcurl's buffer and its checks of the socket after every read.
    if (get_) get_->ReadBodyFromConnection();
    ReportStatus(EConnectionStatus::Open, EConnectionErrorCode::None);
    return;
  }
  if (redirected) {
    // Takes effect with the next channels, after the session has reset the transport.
    secure_ = true;
    reportedStatus_ = status.code;
    ReportError(status.code, status.reason);
    return;
  }
  if (status.code == 401) {
    if (const auto challenge = headers.find("WWW-Authenticate"); challenge != headers.end() && get_) {
      const std::string& value = challenge->second;
      const std::size_t blank = value.find(' ');
      const bool digest = blank != std::string::npos && value.substr(0, blank) == "Digest" &&
                          value.find_first_not_of(' ', blank) != std::string::npos;
      get_->authMethod = digest ? kAuthDigest : kAuthBasic;
    }
    if (firstAttempt_) {
      // libcurl answers the challenge and repeats the GET itself.
      firstAttempt_ = false;
      state_ = State::Retrying;
      ReportStatus(EConnectionStatus::NotOpen, EConnectionErrorCode::None);
      return;
    }
    state_ = State::Refused;
    ReportStatus(EConnectionStatus::Failed, EConnectionErrorCode::Unauthorized);
    if (alive) ReportError(401, "Unauthorized");
    return;
  }
  reportedStatus_ = status.code;
  ReportError(status.code, "Curl Transport Get Response : " + status.reason);
}

void CurlTransport::OnGetData(const char* data, std::size_t length) {
  // Only the body of an answer that opened the tunnel is the camera's stream.
  if (state_ != State::Open) return;
  ConnectionClient* client = connectionClient();
  if (!client || length == 0) return;
  const auto alive = liveness_.Watch();
  readTime_ = tessera::platform::SteadyNow();
  // Whole, as the interleaved transport hands over its reads: the client reads the items where they
  // lie and copies in only the one the piece cuts off, within its own limit.
  client->incomingDataHandler(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
  if (alive) readTime_.reset();
}

void CurlTransport::OnGetEnded(std::uint16_t code, const std::string& text) {
  if (state_ == State::Refused) return;  // already reported as the second challenge
  if (code != 0 && code == reportedStatus_) {
    FailSilently();  // the answer's status, reported when its head arrived
    return;
  }
  const std::string detail = curlError_[0] != '\0' ? std::string(curlError_.data()) : text;
  Fail(code == 0 ? ECONNRESET : code, detail);
}

void CurlTransport::ReportResult(std::uint16_t code, const std::string& text) {
  if (code == 0) return;
  ReportError(code, text);
}

}  // namespace transport
