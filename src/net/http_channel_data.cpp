#include "net/http_channel_data.h"

#include <algorithm>
#include <cstring>

namespace ipcam {

HeaderList MakeHeaderList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown) list = grown;
  }
  return HeaderList(list);
}

void CCurlGetData::SetHeaders(const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    const std::string line = value.empty() ? name + ":" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers_.get(), line.c_str());
    if (!grown) continue;
    (void)headers_.release();
    headers_.reset(grown);
  }
}

void CCurlPutData::SetBody(const std::string& body) {
  body_ = body;
  offset_ = 0;
}

void CCurlPutData::SetHeaders(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  headers_ = MakeHeaderList(lines);
}

size_t CCurlPutData::ReadBody(char* buffer, size_t size, size_t count, void* data) {
  auto* self = static_cast<CCurlPutData*>(data);
  const uint64_t remaining = self->body_.size() - std::min<uint64_t>(self->offset_, self->body_.size());
  const size_t length = static_cast<size_t>(std::min<uint64_t>(size * count, remaining));
  if (length == 0) return 0;
  std::memcpy(buffer, self->body_.data() + self->offset_, length);
  self->offset_ += length;
  return length;
}

void CCurlPostData::SetHeaders(const std::vector<std::string>& lines, uint32_t size) {
  size_ = size;
  if (!lines.empty()) headers_ = MakeHeaderList(lines);
}

void CCurlPostData::SetReadFunction(curl_read_callback read, void* userData) {
  read_ = read;
  readData_ = userData;
}

void CCurlPostData::SetSeekFunction(curl_seek_callback seek, void* userData) {
  seek_ = seek;
  seekData_ = userData;
}

CCurlHttpHeaders::CCurlHttpHeaders(std::function<CURL*()> handle, const std::vector<std::string>& lines)
    : handle_(std::move(handle)), headers_(MakeHeaderList(lines)) {}

void CCurlHttpHeaders::Apply() {
  CURL* easy = handle_ ? handle_() : nullptr;
  if (easy) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
}

void ApplyPostData(CURL* easy, const std::shared_ptr<IPostData>& data) {
  auto* post = dynamic_cast<CCurlPostData*>(data.get());
  if (!post) return;
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, post->Read());
  curl_easy_setopt(easy, CURLOPT_READDATA, post->ReadData());
  if (post->Seek()) {
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, post->Seek());
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, post->SeekData());
  }
  if (post->Size() != 0) curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->Size()));
  if (post->Headers()) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, post->Headers());
}

void ApplyPost(CURL* easy, const std::shared_ptr<IPostData>& data) {
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 0L);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  ApplyPostData(easy, data);
}

void ApplyGet(CURL* easy, const std::shared_ptr<IGetData>& data) {
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  if (auto* get = dynamic_cast<CCurlGetData*>(data.get())) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, get->Headers());
}

void ApplyPut(CURL* easy, const std::shared_ptr<IPutData>& data) {
  auto* put = dynamic_cast<CCurlPutData*>(data.get());
  if (!put) return;
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 0L);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(put->Body().size()));
  curl_easy_setopt(easy, CURLOPT_READDATA, put);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CCurlPutData::ReadBody);
  if (put->Headers()) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, put->Headers());
}

void ApplyDelete(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
}

}  // namespace ipcam
