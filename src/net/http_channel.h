#pragma once
// Streaming HTTP channels for long-lived transfers, such as the two legs of an RTSP tunnel over HTTP:
// the body arrives in chunks as the camera sends it, and an upload can pause until there is data. A
// channel runs one transfer at a time on the process-wide executor and reports its end through the
// handlers given to Start. Request data is prepared in small data objects and applied to the transfer
// handle by a configurator that the caller passes to Start.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ipcam {

using HttpConfigurator = std::function<void(CURL* easy)>;
// One response header line, status lines included.
using HttpHeaderHandler = std::function<void(const char* line, std::size_t length)>;
// Body bytes; the answer of the final call becomes the completion's answer.
using HttpDataHandler = std::function<bool(const char* data, std::size_t length)>;
// A failure code (a libcurl code, an HTTP status, or 102 to 104 for a start that never ran) and a text.
using HttpErrorHandler = std::function<bool(uint16_t code, const char* text, std::size_t length)>;

// Codes a failed start reports.
enum HttpStartFailure : uint16_t {
  kStartReportCode = 102,  // the code the failure report completes with
  kStartBusy = 103,
  kStartRefused = 104,
  kNoStartFailure = 0xffff,
};

class IGetData {
 public:
  virtual ~IGetData() = default;
  virtual void SetHeaders(const std::vector<std::pair<std::string, std::string>>& fields) = 0;
};

class IPutData {
 public:
  virtual ~IPutData() = default;
  virtual void SetBody(const std::string& body) = 0;
  virtual void SetHeaders(const std::vector<std::string>& lines) = 0;
};

class IPostData {
 public:
  virtual ~IPostData() = default;
  virtual void SetHeaders(const std::vector<std::string>& lines, uint32_t size) = 0;
  virtual void SetReadFunction(curl_read_callback read, void* userData) = 0;
  virtual void SetSeekFunction(curl_seek_callback seek, void* userData) = 0;
};

class IHttpHeaders {
 public:
  virtual void Apply() = 0;
  virtual ~IHttpHeaders() = default;
};

class IHttpChannel {
 public:
  virtual ~IHttpChannel() = default;
  // Option numbers as EChannelOption: 0 FreshConnect; 1 UserName and 2 Password as text.
  virtual void SetOption(int32_t option, int32_t value) = 0;
  virtual void SetOption(int32_t option, const std::string& value) = 0;
  // Starts one transfer. A busy channel or a transfer the executor refuses runs nothing; 10 s later the
  // error handler hears of it.
  virtual void Start(const std::string& url, int32_t connectTimeoutSeconds, int32_t timeoutSeconds,
                     HttpConfigurator configurator, HttpHeaderHandler headerHandler, HttpDataHandler dataHandler,
                     HttpErrorHandler errorHandler) = 0;
  // Ends the transfer without calling a handler.
  virtual void Cancel() = 0;
  // What a POST data source's read callback answers to pause the upload.
  virtual int32_t ReadPauseCode() = 0;
  // Resumes a paused upload once data is there.
  virtual int32_t Resume() = 0;
  virtual const std::string& LocalIp() = 0;
  virtual bool WasRedirected() = 0;
  virtual bool IsTransientError(uint16_t code) = 0;
  virtual std::shared_ptr<IGetData> CreateGetData() = 0;
  virtual std::shared_ptr<IPutData> CreatePutData() = 0;
  virtual std::shared_ptr<IPostData> CreatePostData() = 0;
  virtual std::shared_ptr<IHttpHeaders> CreateHeaders(const std::vector<std::string>& lines) = 0;
  virtual bool OnComplete(CURLcode code) = 0;
};

// "cURL", "CurlContinuous" or "CurlContinuousEx", compared exactly; another name throws
// std::invalid_argument. authMethod: 1 Basic, 2 Digest, anything else any method. options may hold
// "AcceptHttpCode=NNN" entries: statuses that count as success besides 200 and 204.
std::unique_ptr<IHttpChannel> CreateHttpChannel(const char* name, const std::string& user,
                                                const std::string& password, int32_t authMethod, bool verifyTls,
                                                const std::string& options);

// Configurators, for the caller to bind into Start. The data objects must be those of this family.
void ApplyPostData(CURL* easy, const std::shared_ptr<IPostData>& data);
void ApplyPost(CURL* easy, const std::shared_ptr<IPostData>& data);
void ApplyGet(CURL* easy, const std::shared_ptr<IGetData>& data = nullptr);
void ApplyPut(CURL* easy, const std::shared_ptr<IPutData>& data);
void ApplyDelete(CURL* easy);

// The statuses listed as "AcceptHttpCode=NNN" in an option text, 100 to 599 only.
std::vector<uint16_t> ParseAcceptedStatuses(const std::string& options);

}  // namespace ipcam
