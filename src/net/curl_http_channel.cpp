#include "net/curl_http_channel.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <typeinfo>

#include "net/curl_request_executor.h"
#include "net/http_channel_data.h"
#include "net/response_header.h"
#include "util/delayed_executor.h"

namespace ipcam {
namespace {

constexpr std::string_view kAcceptKey = "AcceptHttpCode=";
constexpr long kFirstStatus = 100;
constexpr long kLastStatus = 599;
constexpr uint16_t kHttpOk = 200;
constexpr uint16_t kHttpNoContent = 204;
constexpr int32_t kOptionFreshConnect = 0;
constexpr int32_t kOptionUserName = 1;
constexpr int32_t kOptionPassword = 2;
constexpr int32_t kAuthBasic = 1;
constexpr int32_t kAuthDigest = 2;
constexpr const char* kAllowedProtocols = "http,https";

}  // namespace

std::vector<uint16_t> ParseAcceptedStatuses(const std::string& options) {
  std::vector<uint16_t> statuses;
  std::size_t at = options.find(kAcceptKey);
  while (at != std::string::npos) {
    const char* first = options.data() + at + kAcceptKey.size();
    const char* last = options.data() + options.size();
    long status = 0;
    const auto parsed = std::from_chars(first, last, status);
    if (parsed.ec == std::errc() && status >= kFirstStatus && status <= kLastStatus)
      statuses.push_back(static_cast<uint16_t>(status));
    at = options.find(kAcceptKey, at + kAcceptKey.size());
  }
  return statuses;
}

CCurlHttpChannel::CCurlHttpChannel(const std::string& user, const std::string& password, int32_t authMethod,
                                   bool verifyTls, const std::string& options)
    : easy_(MakeEasyHandle()), acceptedStatuses_(ParseAcceptedStatuses(options)) {
  if (!easy_) throw std::runtime_error("libcurl could not create a transfer handle");
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  // Never HTTP/2: the tunnel and the status parse expect HTTP/1. A configurator may ask for 1.0.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verifyTls ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verifyTls ? 2L : 0L);
  const unsigned long auth = authMethod == kAuthBasic ? CURLAUTH_BASIC : authMethod == kAuthDigest ? CURLAUTH_DIGEST : CURLAUTH_ANY;
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, auth);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CCurlHttpChannel::WriteBody);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CCurlHttpChannel::ReceiveHeader);
}

CCurlHttpChannel::~CCurlHttpChannel() {
  CancelFailureReport();
  Cancel();
}

void CCurlHttpChannel::UseChunkForwarder() {
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &CCurlHttpChannel::ForwardChunk);
}

void CCurlHttpChannel::SetOption(int32_t option, int32_t value) {
  if (option == kOptionFreshConnect) curl_easy_setopt(easy_.get(), CURLOPT_FRESH_CONNECT, value == 0 ? 1L : 0L);
}

void CCurlHttpChannel::SetOption(int32_t option, const std::string& value) {
  if (option == kOptionUserName) curl_easy_setopt(easy_.get(), CURLOPT_USERNAME, value.c_str());
  if (option == kOptionPassword) curl_easy_setopt(easy_.get(), CURLOPT_PASSWORD, value.c_str());
}

void CCurlHttpChannel::Start(const std::string& url, int32_t connectTimeoutSeconds, int32_t timeoutSeconds,
                             HttpConfigurator configurator, HttpHeaderHandler headerHandler,
                             HttpDataHandler dataHandler, HttpErrorHandler errorHandler) {
  if (!transfer_.url.empty() || executorId_ > 0) {
    ScheduleFailureReport(kStartBusy);
    return;
  }
  transfer_.url = url;
  headerHandler_ = std::move(headerHandler);
  if (dataHandler) transfer_.dataHandler = std::make_shared<const HttpDataHandler>(std::move(dataHandler));
  transfer_.errorHandler = std::move(errorHandler);
  transfer_.configurator = std::move(configurator);
  CURL* easy = easy_.get();
  if (transfer_.configurator) transfer_.configurator(easy);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSeconds));
  if (timeoutSeconds != 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
  curl_easy_setopt(easy, CURLOPT_URL, transfer_.url.c_str());

  auto completion = [this, alive = liveness_.Watch()](CURLcode code) { return alive ? OnComplete(code) : false; };
  try {
    executorId_ = GetCurlRequestExecutor().AddHandle(easy_, completion);
  } catch (const std::bad_cast&) {
    executorId_ = -1;
  }
  if (executorId_ <= 0) ScheduleFailureReport(kStartRefused);
}

void CCurlHttpChannel::RemoveFromExecutor() {
  if (executorId_ >= 1) {
    try {
      GetCurlRequestExecutor().Remove(executorId_);
    } catch (const std::bad_cast&) {
    }
  }
  executorId_ = 0;
}

void CCurlHttpChannel::Cancel() {
  RemoveFromExecutor();
  (void)TakeTransfer();
  CancelFailureReport();
}

int32_t CCurlHttpChannel::Resume() {
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  return 0;
}

bool CCurlHttpChannel::IsTransientError(uint16_t code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT || code == CURLE_SSL_CONNECT_ERROR;
}

std::shared_ptr<IGetData> CCurlHttpChannel::CreateGetData() { return std::make_shared<CCurlGetData>(); }
std::shared_ptr<IPutData> CCurlHttpChannel::CreatePutData() { return std::make_shared<CCurlPutData>(); }
std::shared_ptr<IPostData> CCurlHttpChannel::CreatePostData() { return std::make_shared<CCurlPostData>(); }

std::shared_ptr<IHttpHeaders> CCurlHttpChannel::CreateHeaders(const std::vector<std::string>& lines) {
  std::weak_ptr<CURL> easy = easy_;
  return std::make_shared<CCurlHttpHeaders>([easy] { return easy.lock().get(); }, lines);
}

bool CCurlHttpChannel::IsAccepted(uint16_t status) const {
  return status == kHttpOk || status == kHttpNoContent ||
         std::find(acceptedStatuses_.begin(), acceptedStatuses_.end(), status) != acceptedStatuses_.end();
}

CCurlHttpChannel::Transfer CCurlHttpChannel::TakeTransfer() {
  Transfer taken = std::move(transfer_);
  transfer_ = Transfer{};
  executorId_ = 0;
  httpStatus_ = 0;
  return taken;
}

void CCurlHttpChannel::ScheduleFailureReport(uint16_t failure) {
  startFailure_ = failure;
  if (reportPending_) return;
  reportPending_ = true;
  const uint64_t generation = ++reportGeneration_;
  auto report = [this, alive = liveness_.Watch(), generation] {
    if (!alive || !reportPending_ || reportGeneration_ != generation) return false;
    reportPending_ = false;
    // No completion of a transfer still registered may reach the channel after this report.
    RemoveFromExecutor();
    return OnComplete(static_cast<CURLcode>(kStartReportCode));
  };
  // A full timer queue must not leave the channel busy for ever: report on the next pass instead.
  if (!reportTimer_.Schedule(std::chrono::milliseconds(kFailureReportMs), [report] { report(); }))
    GetDelayedExecutor().Post(report);
}

void CCurlHttpChannel::CancelFailureReport() {
  reportTimer_.Cancel();
  reportPending_ = false;
}

bool CCurlHttpChannel::OnComplete(CURLcode code) {
  const uint16_t status = httpStatus_;
  Transfer transfer = TakeTransfer();
  transfer.body.push_back('\0');
  const bool curlStyle = failureStyle_ == FailureStyle::kCurl;

  uint16_t reported = 0;
  if (code != CURLE_OK) {
    if (!transfer.errorHandler) return false;
    reported = static_cast<uint16_t>(code);
    if (code == static_cast<CURLcode>(kStartReportCode) && !curlStyle) reported = startFailure_;
  } else if (IsAccepted(status)) {
    if (localIp_.empty()) {
      char* ip = nullptr;
      if (curl_easy_getinfo(easy_.get(), CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip) localIp_ = ip;
    }
    if (redirected_ == kRedirectUnknown) {
      char* effective = nullptr;
      curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective);
      redirected_ = effective && transfer.url != effective ? kRedirected : 0;
    }
    if (!transfer.dataHandler) return false;
    return (*transfer.dataHandler)(transfer.body.data(), transfer.body.size());
  } else {
    if (!transfer.errorHandler) return false;
    reported = status;
  }

  const char* text = transfer.body.data();
  std::size_t length = transfer.body.size();
  if (curlStyle || (transfer.body.size() < 2 && errorBuffer_[0] != '\0')) {
    text = errorBuffer_.data();
    length = std::strlen(errorBuffer_.data());
  }
  const bool answer = transfer.errorHandler(reported, text, length);
  if (!curlStyle && reported == CURLE_RECV_ERROR) return true;
  return answer;
}

size_t CCurlHttpChannel::WriteBody(char* data, size_t size, size_t count, void* channel) {
  auto* self = static_cast<CCurlHttpChannel*>(channel);
  const size_t length = size * count;
  self->transfer_.body.insert(self->transfer_.body.end(), data, data + length);
  return length;
}

size_t CCurlHttpChannel::ForwardChunk(char* data, size_t size, size_t count, void* channel) {
  auto* self = static_cast<CCurlHttpChannel*>(channel);
  const size_t length = size * count;
  // The handler may cancel the transfer, which drops the channel's reference to it.
  if (auto handler = self->transfer_.dataHandler) (void)(*handler)(data, length);
  return length;
}

size_t CCurlHttpChannel::ReceiveHeader(char* data, size_t size, size_t count, void* channel) {
  auto* self = static_cast<CCurlHttpChannel*>(channel);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // A later status line, as after an authentication challenge, replaces an earlier one.
  if (const auto status = ParseStatusLine(line)) self->httpStatus_ = static_cast<uint16_t>(*status);
  if (self->headerHandler_) self->headerHandler_(data, length);
  return length;
}

CCurlContinuousChannel::CCurlContinuousChannel(const std::string& user, const std::string& password,
                                               int32_t authMethod, bool verifyTls, const std::string& options)
    : CCurlHttpChannel(user, password, authMethod, verifyTls, options) {
  UseChunkForwarder();
}

CCurlContinuousChannelEx::CCurlContinuousChannelEx(const std::string& user, const std::string& password,
                                                   int32_t authMethod, bool verifyTls, const std::string& options)
    : CCurlHttpChannel(user, password, authMethod, verifyTls, options) {
  UseChunkForwarder();
  SetFailureStyle(FailureStyle::kCurl);
}

std::unique_ptr<IHttpChannel> CreateHttpChannel(const char* name, const std::string& user,
                                                const std::string& password, int32_t authMethod, bool verifyTls,
                                                const std::string& options) {
  const std::string_view kind = name ? name : "";
  if (kind == "cURL") return std::make_unique<CCurlHttpChannel>(user, password, authMethod, verifyTls, options);
  if (kind == "CurlContinuous")
    return std::make_unique<CCurlContinuousChannel>(user, password, authMethod, verifyTls, options);
  if (kind == "CurlContinuousEx")
    return std::make_unique<CCurlContinuousChannelEx>(user, password, authMethod, verifyTls, options);
  throw std::invalid_argument(std::string(kind) + " is an unknown channel type.");
}

}  // namespace ipcam
