#include "net/curl_http_plugin.h"

#include <stdsoap2.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr const char* kContentType = "Content-Type: application/soap+xml; charset=utf-8; action=";
constexpr const char* kSoapAction = "SOAPAction: ";
constexpr const char* kConnectionClose = "Connection: close";

CurlHttpPlugin* Lookup(soap* context) {
  return static_cast<CurlHttpPlugin*>(soap_lookup_plugin(context, CurlHttpPlugin::kPluginId));
}

}  // namespace

int CurlHttpPlugin::Create(soap* /*context*/, soap_plugin* record, void* plugin) {
  if (!plugin) return SOAP_EOM;
  record->id = kPluginId;
  record->data = plugin;
  record->fcopy = nullptr;
  record->fdelete = &CurlHttpPlugin::Delete;
  return SOAP_OK;
}

void CurlHttpPlugin::Delete(soap* /*context*/, soap_plugin* record) {
  // The object belongs to its session and outlives the context.
  record->data = nullptr;
}

int CurlHttpPlugin::Install(soap* context) {
  const int result = soap_register_plugin_arg(context, &CurlHttpPlugin::Create, this);
  if (result != SOAP_OK) return result;
  context->fconnect = [](soap* s, const char* endpoint, const char* host, int port) {
    CurlHttpPlugin* plugin = Lookup(s);
    return plugin ? plugin->Open(s, endpoint, host, port) : SOAP_OK;
  };
  context->fsend = [](soap* s, const char* data, size_t length) {
    CurlHttpPlugin* plugin = Lookup(s);
    return plugin ? plugin->Send(s, data, length) : SOAP_OK;
  };
  context->frecv = [](soap* s, char* buffer, size_t size) -> size_t {
    CurlHttpPlugin* plugin = Lookup(s);
    return plugin ? plugin->Recv(s, buffer, size) : 0;
  };
  return SOAP_OK;
}

void CurlHttpPlugin::Clear() {
  body_.clear();
  url_.clear();
  action_.clear();
  options_.clear();
  closeAdded_ = false;
  responseData_ = nullptr;
  responseLength_ = 0;
  responseOffset_ = 0;
}

int CurlHttpPlugin::Open(soap* /*context*/, const char* endpoint, const char* /*host*/, int /*port*/) {
  Clear();
  if (endpoint) url_ = endpoint;
  return SOAP_OK;
}

int CurlHttpPlugin::Send(soap* context, const char* data, std::size_t length) {
  if (!data) return SOAP_OK;
  // gSOAP flushes its output buffer as it fills, so a large request comes in several pieces.
  const bool first = body_.empty();
  body_.append(data, length);
  if (!first || !context->action) return SOAP_OK;

  action_ = context->action;
  const std::string quoted = "\"" + action_ + "\"";
  std::vector<std::string> lines = {kContentType + quoted, kSoapAction + quoted};
  if (connectionClose_) {
    lines.emplace_back(kConnectionClose);
    closeAdded_ = true;
  }
  options_.emplace_back(ipcam::EChannelOption::HeaderList, std::move(lines));
  return SOAP_OK;
}

std::size_t CurlHttpPlugin::Recv(soap* /*context*/, char* buffer, std::size_t size) {
  if (!responseData_ || responseOffset_ >= responseLength_) return 0;
  const std::size_t length = std::min(size, responseLength_ - responseOffset_);
  std::memcpy(buffer, responseData_ + responseOffset_, length);
  responseOffset_ += length;
  return length;
}

CapturedRequest CurlHttpPlugin::Captured(decltype(CapturedRequest::options) options) const {
  CapturedRequest request;
  request.url = url_;
  request.action = action_;
  request.options = std::move(options);
  request.connectionClose = closeAdded_;
  request.body = body_;
  return request;
}

CapturedRequest CurlHttpPlugin::GetRequest() { return Captured(options_); }

CapturedRequest CurlHttpPlugin::TakeRequest() { return Captured(std::exchange(options_, {})); }

const CurlHttpPlugin* CurlHttpPlugin::Of(soap* context) { return context != nullptr ? Lookup(context) : nullptr; }

bool CurlHttpPlugin::AnswerHasContent() const {
  for (std::size_t i = 0; i < responseLength_; ++i) {
    const char c = responseData_[i];
    if (c != '\0' && c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  }
  return false;
}

void CurlHttpPlugin::SetResponse(std::size_t length, const char* data) {
  responseData_ = data;
  responseLength_ = data ? length : 0;
  responseOffset_ = 0;
}
