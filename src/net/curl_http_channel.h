#pragma once
// The libcurl streaming channels. CCurlHttpChannel collects the whole body and hands it over at the
// end; the two continuous classes hand every chunk to the data handler as it arrives. The Ex class, the
// one the RTSP tunnel uses, reports failures with libcurl's own code and error text.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "net/curl_handles.h"
#include "net/http_channel.h"
#include "platform/liveness.h"
#include "util/scoped_timer.h"

namespace ipcam {

class CCurlHttpChannel : public IHttpChannel {
 public:
  static constexpr std::size_t kErrorBufferSize = CURL_ERROR_SIZE;
  static constexpr uint32_t kFailureReportMs = 10000;

  // Throws std::runtime_error when libcurl cannot make a transfer handle.
  CCurlHttpChannel(const std::string& user, const std::string& password, int32_t authMethod, bool verifyTls,
                   const std::string& options);
  ~CCurlHttpChannel() override;
  CCurlHttpChannel(const CCurlHttpChannel&) = delete;
  CCurlHttpChannel& operator=(const CCurlHttpChannel&) = delete;

  void SetOption(int32_t option, int32_t value) override;
  void SetOption(int32_t option, const std::string& value) override;
  void Start(const std::string& url, int32_t connectTimeoutSeconds, int32_t timeoutSeconds,
             HttpConfigurator configurator, HttpHeaderHandler headerHandler, HttpDataHandler dataHandler,
             HttpErrorHandler errorHandler) override;
  void Cancel() override;
  int32_t ReadPauseCode() override { return CURL_READFUNC_PAUSE; }
  int32_t Resume() override;
  const std::string& LocalIp() override { return localIp_; }
  bool WasRedirected() override { return redirected_ == kRedirected; }
  bool IsTransientError(uint16_t code) override;
  std::shared_ptr<IGetData> CreateGetData() override;
  std::shared_ptr<IPutData> CreatePutData() override;
  std::shared_ptr<IPostData> CreatePostData() override;
  std::shared_ptr<IHttpHeaders> CreateHeaders(const std::vector<std::string>& lines) override;
  bool OnComplete(CURLcode code) override;

 protected:
  // How a failure reaches the error handler.
  enum class FailureStyle {
    kCollected,  // a start failure reports its own code; the text is the body, or libcurl's when none
    kCurl,       // every failure reports its code as it is, with libcurl's text
  };
  void UseChunkForwarder();
  void SetFailureStyle(FailureStyle style) { failureStyle_ = style; }

 private:
  static constexpr uint8_t kRedirectUnknown = 0xff;
  static constexpr uint8_t kRedirected = 1;

  // What one transfer holds; taken out whole when it ends, so that a handler may start the next.
  struct Transfer {
    std::string url;
    std::shared_ptr<const HttpDataHandler> dataHandler;
    HttpErrorHandler errorHandler;
    HttpConfigurator configurator;  // keeps the request data alive while the transfer runs
    std::vector<char> body;
  };

  bool IsAccepted(uint16_t status) const;
  void ScheduleFailureReport(uint16_t failure);
  void CancelFailureReport();
  void RemoveFromExecutor();
  Transfer TakeTransfer();

  static size_t WriteBody(char* data, size_t size, size_t count, void* channel);
  static size_t ForwardChunk(char* data, size_t size, size_t count, void* channel);
  static size_t ReceiveHeader(char* data, size_t size, size_t count, void* channel);

  EasyHandle easy_;
  Transfer transfer_;
  std::string localIp_;
  uint8_t redirected_ = kRedirectUnknown;
  std::array<char, kErrorBufferSize> errorBuffer_{};
  uint16_t httpStatus_ = 0;
  int executorId_ = 0;
  std::vector<uint16_t> acceptedStatuses_;
  ScopedTimer reportTimer_;
  bool reportPending_ = false;
  uint64_t reportGeneration_ = 0;
  HttpHeaderHandler headerHandler_;
  uint16_t startFailure_ = kNoStartFailure;
  FailureStyle failureStyle_ = FailureStyle::kCollected;
  // Transfer completions and the posted failure report watch it, so that none reaches a destroyed channel.
  tessera::platform::Liveness liveness_;
};

class CCurlContinuousChannel : public CCurlHttpChannel {
 public:
  CCurlContinuousChannel(const std::string& user, const std::string& password, int32_t authMethod, bool verifyTls,
                         const std::string& options);
};

class CCurlContinuousChannelEx : public CCurlHttpChannel {
 public:
  CCurlContinuousChannelEx(const std::string& user, const std::string& password, int32_t authMethod, bool verifyTls,
                           const std::string& options);
};

}  // namespace ipcam
