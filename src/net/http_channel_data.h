#pragma once
// The request data objects of the streaming channels. Each owns its libcurl header list; the read and
// seek callbacks of a POST source keep their own user data, so that setting one never redirects the other.

#include <functional>

#include "net/curl_handles.h"
#include "net/http_channel.h"

namespace ipcam {

class CCurlGetData : public IGetData {
 public:
  // Appends "name: value" lines ("name:" alone for an empty value).
  void SetHeaders(const std::vector<std::pair<std::string, std::string>>& fields) override;
  curl_slist* Headers() const { return headers_.get(); }

 private:
  HeaderList headers_;
};

class CCurlPutData : public IPutData {
 public:
  void SetBody(const std::string& body) override;
  // An empty list changes nothing.
  void SetHeaders(const std::vector<std::string>& lines) override;
  curl_slist* Headers() const { return headers_.get(); }
  const std::string& Body() const { return body_; }
  // libcurl's read callback over the body; the user data is the object itself.
  static size_t ReadBody(char* buffer, size_t size, size_t count, void* data);

 private:
  std::string body_;
  uint64_t offset_ = 0;
  HeaderList headers_;
};

class CCurlPostData : public IPostData {
 public:
  void SetHeaders(const std::vector<std::string>& lines, uint32_t size) override;
  void SetReadFunction(curl_read_callback read, void* userData) override;
  void SetSeekFunction(curl_seek_callback seek, void* userData) override;

  curl_slist* Headers() const { return headers_.get(); }
  uint32_t Size() const { return size_; }
  curl_read_callback Read() const { return read_; }
  void* ReadData() const { return readData_; }
  curl_seek_callback Seek() const { return seek_; }
  void* SeekData() const { return seekData_; }

 private:
  HeaderList headers_;
  curl_read_callback read_ = nullptr;
  void* readData_ = nullptr;
  curl_seek_callback seek_ = nullptr;
  void* seekData_ = nullptr;
  uint32_t size_ = 0;
};

class CCurlHttpHeaders : public IHttpHeaders {
 public:
  // Lines libcurl refuses are skipped. handle answers the easy handle of the channel, or null once gone.
  CCurlHttpHeaders(std::function<CURL*()> handle, const std::vector<std::string>& lines);
  void Apply() override;

 private:
  std::function<CURL*()> handle_;
  HeaderList headers_;
};

HeaderList MakeHeaderList(const std::vector<std::string>& lines);

}  // namespace ipcam
