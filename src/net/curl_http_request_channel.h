#pragma once
// The HTTP client of one SOAP session: one request at a time over one libcurl easy handle. It never
// performs a transfer itself; Execute hands it to the execution service, and the executor's posted
// completion calls OnComplete on the processing loop, which builds the response record for the handler.

#include <curl/curl.h>

#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/curl_handles.h"
#include "net/network_channel.h"

namespace ipcam {

// How long libcurl's name cache keeps the entry a transfer to the URL uses (CURLOPT_DNS_CACHE_TIMEOUT):
// for ever (-1) when the URL writes out the address libcurl connects to, which also spares libcurl its
// walk over the whole cache for stale entries after every transfer; libcurl's own 60 s for a host name,
// and whenever the environment gives libcurl a proxy, which it reaches by the proxy's name.
long NameCacheTimeout(std::string_view url);

class CurlHttpRequestChannel : public INetworkChannel, public std::enable_shared_from_this<CurlHttpRequestChannel> {
 public:
  static constexpr std::size_t kErrorBufferSize = CURL_ERROR_SIZE;
  static constexpr std::size_t kDefaultBodyLimit = std::size_t{16} << 20;
  static constexpr std::size_t kMaxHeaderFields = 1000;
  static constexpr int kKind = 1;

  // Throws std::runtime_error when libcurl cannot make an easy handle. The body limit caps what one
  // answer may bring; a longer answer is cut off and reported as too large.
  CurlHttpRequestChannel(INetworkExecution& execution, bool verifyTls, std::size_t bodyLimit = kDefaultBodyLimit);
  ~CurlHttpRequestChannel() override;
  CurlHttpRequestChannel(const CurlHttpRequestChannel&) = delete;
  CurlHttpRequestChannel& operator=(const CurlHttpRequestChannel&) = delete;

  std::any GetHandle() override;
  int Kind() override { return kKind; }
  bool OnComplete(std::any result) override;
  int SetOption(EChannelOption option, std::any value) override;
  void Execute(const std::string& url, ChannelCallback callback1, ChannelCallback callback2,
               ChannelCallback callback3) override;
  void Cancel() override;
  void Reset() override;
  std::string LocalIp() override;

 private:
  void ApplyBaseOptions();
  void UseBodyWriter();
  int ApplyPostBody(const char* data, std::size_t length);
  int ApplyMultiPart(const HttpMultiPart& parts);
  // Whether the list libcurl holds is exactly these lines, in this order.
  bool HoldsHeaderLines(const std::vector<std::string>& lines) const;
  void FreeHeaderList();
  void FreeForm();

  static size_t WriteBody(char* data, size_t size, size_t count, void* user);
  static size_t WriteCustom(char* data, size_t size, size_t count, void* user);
  static size_t ReadUpload(char* buffer, size_t size, size_t count, void* user);
  static size_t ReceiveHeader(char* data, size_t size, size_t count, void* user);

  INetworkExecution& execution_;
  EasyHandle easy_;
  std::string url_;
  ChannelCallback callback2_, callback3_;
  HttpResponseHandler responseHandler_;
  CustomWriteHandler customWrite_;
  std::string uploadBody_;
  uint64_t uploadOffset_ = 0;
  bool verifyTls_;
  HeaderList headerList_;
  curl_mime* form_ = nullptr;
  std::string headerLine_;
  std::vector<HttpHeaderField> responseHeaders_;
  std::vector<char> receiveBuffer_;
  std::array<char, kErrorBufferSize> errorBuffer_{};
  std::size_t bodyLimit_;
  bool tooLarge_ = false;
  // Set while a completion for a refused transfer is posted; Cancel withdraws it.
  uint64_t refusalGeneration_ = 0;
  bool refusalPending_ = false;
};

}  // namespace ipcam
