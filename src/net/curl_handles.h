#pragma once
// Shared ownership of libcurl handles: the last reference cleans the handle up.

#include <curl/curl.h>

#include <memory>

namespace ipcam {

using EasyHandle = std::shared_ptr<CURL>;
using MultiHandle = std::shared_ptr<CURLM>;

// A new easy handle, or an empty pointer when libcurl cannot make one.
inline EasyHandle MakeEasyHandle() {
  CURL* easy = curl_easy_init();
  if (!easy) return {};
  return EasyHandle(easy, [](CURL* handle) { curl_easy_cleanup(handle); });
}

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

}  // namespace ipcam
