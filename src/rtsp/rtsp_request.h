#pragma once
// RTSP 1.0 requests as text for the wire, and the record of the requests still waiting for an answer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtsp/rtsp_response.h"

namespace tessera::rtsp {

struct RtspRequest {
  std::string method;  // "OPTIONS", "DESCRIBE", ...
  std::string uri;
  std::vector<HeaderField> headers;  // besides CSeq, User-Agent and Content-Length
  std::string body;
};

// The request line, "CSeq", "User-Agent" (when not empty), the headers, "Content-Length" when there is a
// body, the empty line and the body. Nothing when the method is not a token, the URI is empty or holds a
// blank or control character, or a header holds a line break: text from a camera (a control URL, a
// session id) never adds lines to a request.
std::optional<std::string> BuildRequest(const RtspRequest& request, uint32_t cseq, std::string_view userAgent);

// Requests on the wire, matched to their responses. A response with a CSeq answers the request of that
// CSeq; one without answers the latest request, which is what cameras that drop the header mean.
class PendingRequests {
 public:
  static constexpr std::size_t kMaxPending = 16;

  struct Entry {
    uint32_t cseq = 0;
    std::string method;
    uint32_t tag = 0;  // the sender's own mark, handed back with the match
  };

  // The CSeq for the next request: 1, 2, ...
  uint32_t NextCseq() { return ++lastCseq_; }
  // False when kMaxPending requests already wait.
  bool Add(Entry entry);
  // Removes and returns the request a response answers; nothing for an unknown CSeq (a late answer).
  std::optional<Entry> Match(std::optional<uint32_t> cseq);
  std::size_t Size() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  uint32_t lastCseq_ = 0;
  std::deque<Entry> entries_;
};

}  // namespace tessera::rtsp
