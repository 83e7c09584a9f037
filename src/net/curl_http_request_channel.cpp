#include "net/curl_http_request_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "net/response_header.h"
#include "net/transport_status.h"
#include "util/delayed_executor.h"
#include "util/uri.h"

namespace ipcam {
namespace {

constexpr std::size_t kHeaderLineReserve = 256;
constexpr int kHttpOk = 200;
constexpr int32_t kResultOk = 200;
constexpr int32_t kResultFailed = 1;
constexpr long kMultipartBufferSize = 102400;
constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kRefusedText = "the request executor refused the transfer";
// libcurl's own time for a name it resolved; an address written out in the URL resolves to itself for ever.
constexpr long kDnsCacheSeconds = 60;
constexpr long kDnsCacheForever = -1;
// The variables libcurl takes a proxy from for an http or https URL (http_proxy only in lower case).
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

// Reads an option value of exactly type T; nothing when the value holds another type.
template <typename T>
const T* ValueAs(const std::any& value) {
  return std::any_cast<T>(&value);
}

long SecondsOf(std::chrono::seconds seconds) { return static_cast<long>(seconds.count()); }

}  // namespace

long NameCacheTimeout(std::string_view url) {
  if (!tessera::util::UrlHostIsAddress(url)) return kDnsCacheSeconds;
  // A proxy from the environment is reached by its name, whatever the URL holds; whether the URL's host
  // is exempt from it is libcurl's to decide, so any proxy keeps libcurl's own time.
  for (const char* variable : kProxyVariables) {
    const char* value = std::getenv(variable);
    if (value && *value != '\0') return kDnsCacheSeconds;
  }
  return kDnsCacheForever;
}

CurlHttpRequestChannel::CurlHttpRequestChannel(INetworkExecution& execution, bool verifyTls, std::size_t bodyLimit)
    : execution_(execution), verifyTls_(verifyTls), bodyLimit_(bodyLimit) {
  headerLine_.reserve(kHeaderLineReserve);
  easy_ = MakeEasyHandle();
  if (!easy_) throw std::runtime_error("libcurl could not create a transfer handle");
  ApplyBaseOptions();
}

CurlHttpRequestChannel::~CurlHttpRequestChannel() {
  // The executor holds the channel while a transfer is registered, so the handle is idle here.
  easy_.reset();
  FreeHeaderList();
  FreeForm();
}

void CurlHttpRequestChannel::ApplyBaseOptions() {
  CURL* easy = easy_.get();
  errorBuffer_.fill('\0');
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Addresses come from the cameras' answers: nothing but HTTP and HTTPS may be fetched.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verifyTls_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verifyTls_ ? 2L : 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpRequestChannel::WriteBody);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlHttpRequestChannel::ReceiveHeader);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data());
}

std::any CurlHttpRequestChannel::GetHandle() { return static_cast<void*>(easy_.get()); }

void CurlHttpRequestChannel::UseBodyWriter() {
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &CurlHttpRequestChannel::WriteBody);
}

int CurlHttpRequestChannel::ApplyPostBody(const char* data, std::size_t length) {
  CURL* easy = easy_.get();
  if (length == 0) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    return kOptionApplied;
  }
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
  // COPYPOSTFIELDS copies as many bytes as POSTFIELDSIZE says, so the text need not end in a NUL.
  if (curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, data) != CURLE_OK) return kOptionNotSupported;
  return kOptionApplied;
}

int CurlHttpRequestChannel::ApplyMultiPart(const HttpMultiPart& parts) {
  CURL* easy = easy_.get();
  if (parts.empty()) {
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
    FreeForm();
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    return kOptionApplied;
  }
  curl_mime* form = nullptr;
  for (const auto& part : parts) {
    const std::string* name = nullptr;
    const std::string* file = nullptr;
    const std::string* type = nullptr;
    const std::string* contents = nullptr;
    for (const auto& [kind, value] : part) {
      switch (kind) {
        case kPartName: name = &value; break;
        case kPartFile: file = &value; break;
        case kPartContentType: type = &value; break;
        case kPartContents: contents = &value; break;
        default: break;
      }
    }
    const bool isFile = name && file && type;
    const bool isField = name && contents;
    if (!isFile && !isField) continue;
    if (!form) form = curl_mime_init(easy);
    curl_mimepart* added = curl_mime_addpart(form);
    curl_mime_name(added, name->c_str());
    if (isFile) {
      curl_mime_filedata(added, file->c_str());
      curl_mime_type(added, type->c_str());
    } else {
      curl_mime_data(added, contents->data(), contents->size());
    }
  }
  if (form) {
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, nullptr);
    FreeForm();
    form_ = form;
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, form_);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kMultipartBufferSize);
  }
  return kOptionApplied;
}

int CurlHttpRequestChannel::SetOption(EChannelOption option, std::any value) {
  CURL* easy = easy_.get();
  switch (option) {
    case EChannelOption::FreshConnect: {
      const auto* state = ValueAs<EChannelOptionState>(value);
      if (!state) return kOptionWrongType;
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, *state == EChannelOptionState::Fresh ? 1L : 0L);
      return kOptionApplied;
    }
    case EChannelOption::UserName:
    case EChannelOption::Password: {
      const auto* text = ValueAs<std::string>(value);
      if (!text) return kOptionWrongType;
      curl_easy_setopt(easy, option == EChannelOption::UserName ? CURLOPT_USERNAME : CURLOPT_PASSWORD, text->c_str());
      return kOptionApplied;
    }
    case EChannelOption::PutBody: {
      const auto* text = ValueAs<std::string>(value);
      if (!text) return kOptionWrongType;
      uploadBody_ = *text;
      uploadOffset_ = 0;
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      if (uploadBody_.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
        return kOptionApplied;
      }
      UseBodyWriter();
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 0L);
      curl_easy_setopt(easy, CURLOPT_POST, 0L);
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadBody_.size()));
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlHttpRequestChannel::ReadUpload);
      return kOptionApplied;
    }
    case EChannelOption::AddHeader: {
      const auto* line = ValueAs<std::string>(value);
      if (!line) return kOptionWrongType;
      if (line->empty()) {
        FreeHeaderList();
        return kOptionApplied;
      }
      curl_slist* grown = curl_slist_append(headerList_.get(), line->c_str());
      if (grown) {
        (void)headerList_.release();
        headerList_.reset(grown);
      }
      return kOptionApplied;
    }
    case EChannelOption::ConnectTimeout:
    case EChannelOption::Timeout: {
      const auto* seconds = ValueAs<std::chrono::seconds>(value);
      if (!seconds) return kOptionWrongType;
      curl_easy_setopt(easy, option == EChannelOption::ConnectTimeout ? CURLOPT_CONNECTTIMEOUT : CURLOPT_TIMEOUT,
                       SecondsOf(*seconds));
      return kOptionApplied;
    }
    case EChannelOption::PostBody:
    case EChannelOption::PostBodyView: {
      UseBodyWriter();
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
      if (option == EChannelOption::PostBody) {
        const auto* text = ValueAs<std::string>(value);
        if (!text) return kOptionWrongType;
        return ApplyPostBody(text->data(), text->size());
      }
      const auto* view = ValueAs<std::string_view>(value);
      if (!view) return kOptionWrongType;
      return ApplyPostBody(view->data(), view->size());
    }
    case EChannelOption::HeaderList: {
      const auto* lines = ValueAs<std::vector<std::string>>(value);
      if (!lines) return kOptionWrongType;
      // A session sends the same lines with every request of an action: the list libcurl has stays.
      if (HoldsHeaderLines(*lines)) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get());
        return kOptionApplied;
      }
      FreeHeaderList();
      if (lines->empty()) return kOptionApplied;
      curl_slist* list = nullptr;
      for (const auto& line : *lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown) list = grown;
      }
      headerList_.reset(list);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get());
      return kOptionApplied;
    }
    case EChannelOption::Delete:
      UseBodyWriter();
      curl_easy_setopt(easy, CURLOPT_POST, 0L);
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 0L);
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      return kOptionApplied;
    case EChannelOption::Get:
      UseBodyWriter();
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
      curl_easy_setopt(easy, CURLOPT_POST, 0L);
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      return kOptionApplied;
    case EChannelOption::MultiPart: {
      const auto* parts = ValueAs<HttpMultiPart>(value);
      if (!parts) return kOptionWrongType;
      return ApplyMultiPart(*parts);
    }
    case EChannelOption::PatchBody: {
      const auto* text = ValueAs<std::string>(value);
      if (!text) return kOptionWrongType;
      UseBodyWriter();
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 0L);
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
      curl_easy_setopt(easy, CURLOPT_POST, 0L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
      if (curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, text->data()) != CURLE_OK) return kOptionNotSupported;
      return kOptionApplied;
    }
    case EChannelOption::BearerToken: {
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
      const auto* token = ValueAs<std::string>(value);
      if (!token) return kOptionWrongType;
      curl_easy_setopt(easy, CURLOPT_XOAUTH2_BEARER, token->c_str());
      return kOptionApplied;
    }
    case EChannelOption::AuthMethod: {
      const auto* method = ValueAs<AuthenticationMethod>(value);
      if (!method) return kOptionWrongType;
      unsigned long mask = CURLAUTH_NONE;
      switch (*method) {
        case AuthenticationMethod::Basic: mask = CURLAUTH_BASIC; break;
        case AuthenticationMethod::Digest: mask = CURLAUTH_DIGEST; break;
        case AuthenticationMethod::Any: mask = CURLAUTH_ANY; break;
        default: mask = CURLAUTH_NONE; break;
      }
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, mask);
      return kOptionApplied;
    }
    case EChannelOption::ResponseHandler: {
      const auto* handler = ValueAs<HttpResponseHandler>(value);
      if (!handler) return kOptionWrongType;
      responseHandler_ = *handler;
      return kOptionApplied;
    }
    case EChannelOption::WriteToFile: {
      const auto* file = ValueAs<FILE*>(value);
      if (!file) return kOptionWrongType;
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, *file);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, nullptr);
      return kOptionApplied;
    }
    case EChannelOption::FollowLocation:
    case EChannelOption::ForbidReuse: {
      const auto* flag = ValueAs<long>(value);
      if (!flag) return kOptionWrongType;
      curl_easy_setopt(easy, option == EChannelOption::FollowLocation ? CURLOPT_FOLLOWLOCATION : CURLOPT_FORBID_REUSE,
                       *flag);
      return kOptionApplied;
    }
    case EChannelOption::CustomWrite: {
      const auto* handler = ValueAs<CustomWriteHandler>(value);
      if (!handler) return kOptionWrongType;
      customWrite_ = *handler;
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
      if (customWrite_)
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpRequestChannel::WriteCustom);
      else
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlHttpRequestChannel::WriteBody);
      return kOptionApplied;
    }
  }
  return kOptionNotSupported;
}

void CurlHttpRequestChannel::Execute(const std::string& url, ChannelCallback /*callback1*/, ChannelCallback callback2,
                                     ChannelCallback callback3) {
  auto self = shared_from_this();
  url_ = url;
  callback2_ = std::move(callback2);
  callback3_ = std::move(callback3);
  tooLarge_ = false;
  if (headerList_) curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headerList_.get());
  curl_easy_setopt(easy_.get(), CURLOPT_URL, url_.c_str());
  // Where an entry of libcurl's name cache may live for ever, libcurl also skips the walk over the whole
  // cache for stale entries that it otherwise makes at the end of every transfer: with a few hundred
  // cameras that walk was a noticeable part of each request.
  curl_easy_setopt(easy_.get(), CURLOPT_DNS_CACHE_TIMEOUT, NameCacheTimeout(url_));
  if (execution_.Register(self)) return;

  // No completion will come from the executor: report the refusal as a failed transfer, on the loop's
  // next pass, so that the owner's normal failure path runs.
  std::snprintf(errorBuffer_.data(), errorBuffer_.size(), "%s", kRefusedText);
  refusalPending_ = true;
  const uint64_t generation = ++refusalGeneration_;
  std::weak_ptr<CurlHttpRequestChannel> weak = self;
  GetDelayedExecutor().Post([weak, generation]() {
    auto channel = weak.lock();
    if (!channel || !channel->refusalPending_ || channel->refusalGeneration_ != generation) return false;
    channel->refusalPending_ = false;
    return !channel->OnComplete(CURLE_FAILED_INIT);
  });
}

void CurlHttpRequestChannel::Cancel() {
  auto self = shared_from_this();
  refusalPending_ = false;
  execution_.Unregister(self);
  callback2_ = nullptr;
  callback3_ = nullptr;
  responseHandler_ = nullptr;
}

void CurlHttpRequestChannel::Reset() {
  callback2_ = nullptr;
  callback3_ = nullptr;
  responseHandler_ = nullptr;
  EasyHandle fresh = MakeEasyHandle();
  if (!fresh) throw std::runtime_error("libcurl could not create a transfer handle");
  easy_ = std::move(fresh);
  ApplyBaseOptions();
}

std::string CurlHttpRequestChannel::LocalIp() {
  char* ip = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_LOCAL_IP, &ip) != CURLE_OK || !ip) return {};
  return ip;
}

bool CurlHttpRequestChannel::OnComplete(std::any result) {
  receiveBuffer_.push_back('\0');
  // The per-transfer state is taken out before the handler runs, so that a transfer the handler starts
  // begins empty and keeps its own URL; the buffer's capacity comes back afterwards.
  std::vector<char> body;
  body.swap(receiveBuffer_);
  std::vector<HttpHeaderField> headers;
  headers.swap(responseHeaders_);
  std::string url;
  url.swap(url_);
  const bool tooLarge = tooLarge_;
  tooLarge_ = false;
  auto restoreBuffer = [&] {
    if (receiveBuffer_.empty() && body.capacity() > receiveBuffer_.capacity()) {
      body.clear();
      receiveBuffer_.swap(body);
    }
  };
  if (!responseHandler_) {
    restoreBuffer();
    return true;
  }

  HttpResponseData record;
  char* effective = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    record.effectiveUrl = effective;
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  const auto* code = std::any_cast<CURLcode>(&result);
  const int curlCode = code ? static_cast<int>(*code) : static_cast<int>(CURLE_FAILED_INIT);
  record.httpStatus = static_cast<int32_t>(status);
  record.transportStatus =
      TransportStatusFromCurl(static_cast<uint16_t>(curlCode), errorBuffer_.data(), errorBuffer_.size()).Code();
  record.connectionStatus = ConnectionStatusFromCurl(curlCode);
  record.result = record.httpStatus == kHttpOk && record.connectionStatus == kConnectionOk ? kResultOk : kResultFailed;
  record.url = std::move(url);
  record.headers = std::move(headers);
  record.body = body.data();
  record.bodyLength = body.size();
  record.curlCode = curlCode;
  record.errorText = errorBuffer_.data();
  record.tooLarge = tooLarge;
  errorBuffer_.fill('\0');

  // Keep the handler alive even when it replaces itself.
  HttpResponseHandler handler = responseHandler_;
  bool changed = false;
  try {
    changed = handler(record);
  } catch (...) {
    restoreBuffer();
    throw;
  }
  restoreBuffer();
  return !changed;
}

bool CurlHttpRequestChannel::HoldsHeaderLines(const std::vector<std::string>& lines) const {
  if (lines.empty() || !headerList_) return false;
  const curl_slist* item = headerList_.get();
  for (const auto& line : lines) {
    if (item == nullptr || item->data == nullptr || line != item->data) return false;
    item = item->next;
  }
  return item == nullptr;
}

void CurlHttpRequestChannel::FreeHeaderList() {
  if (easy_) curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, nullptr);
  headerList_.reset();
}

void CurlHttpRequestChannel::FreeForm() {
  if (form_) curl_mime_free(form_);
  form_ = nullptr;
}

size_t CurlHttpRequestChannel::WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<CurlHttpRequestChannel*>(user);
  const size_t length = size * count;
  if (self->receiveBuffer_.size() + length > self->bodyLimit_) {
    self->tooLarge_ = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  self->receiveBuffer_.insert(self->receiveBuffer_.end(), data, data + length);
  return length;
}

size_t CurlHttpRequestChannel::WriteCustom(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<CurlHttpRequestChannel*>(user);
  const size_t length = size * count;
  if (self->customWrite_) self->customWrite_(data, length);
  return length;
}

size_t CurlHttpRequestChannel::ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* self = static_cast<CurlHttpRequestChannel*>(user);
  const uint64_t remaining = self->uploadBody_.size() - std::min<uint64_t>(self->uploadOffset_, self->uploadBody_.size());
  const size_t length = static_cast<size_t>(std::min<uint64_t>(size * count, remaining));
  if (length == 0) return 0;
  std::memcpy(buffer, self->uploadBody_.data() + self->uploadOffset_, length);
  self->uploadOffset_ += length;
  return length;
}

size_t CurlHttpRequestChannel::ReceiveHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<CurlHttpRequestChannel*>(user);
  const size_t length = size * count;
  self->headerLine_.assign(data, length);
  auto field = ParseResponseHeaderLine(self->headerLine_);
  if (!field) return length;
  if (self->responseHeaders_.size() >= kMaxHeaderFields) {
    self->tooLarge_ = true;
    return 0;
  }
  self->responseHeaders_.push_back(std::move(*field));
  return length;
}

}  // namespace ipcam
