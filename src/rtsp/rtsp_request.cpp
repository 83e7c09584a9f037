/*
 * Builds request text and tracks unanswered requests in sending order, oldest at the front. The
 * two halves meet only in the CSeq: the number given to BuildRequest must also be stored in the
 * Entry, or Match cannot pair the answer.
 */
#include "rtsp/rtsp_request.h"

#include "rtsp/text_scan.h"

namespace tessera::rtsp {
namespace {

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsRequestUri(std::string_view uri) {
  if (uri.empty()) return false;
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and be
  // refused as control characters.
  for (const char c : uri)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

std::optional<std::string> BuildRequest(const RtspRequest& request, uint32_t cseq, std::string_view userAgent) {
  if (!IsToken(request.method) || !IsRequestUri(request.uri) || HasLineBreak(userAgent)) return std::nullopt;
  std::string out = request.method + " " + request.uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!userAgent.empty()) {
    out += "User-Agent: ";
    out += userAgent;
    out += "\r\n";
  }
  for (const auto& h : request.headers) {
    // One bad header discards the text built so far, so a partial request is never returned.
    if (!IsToken(h.name) || HasLineBreak(h.value)) return std::nullopt;
    out += h.name + ": " + h.value + "\r\n";
  }
  if (!request.body.empty()) out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  // Ends the header block, so it is needed without a body too.
  out += "\r\n";
  out += request.body;
  return out;
}

bool PendingRequests::Add(Entry entry) {
  if (entries_.size() >= kMaxPending) return false;
  entries_.push_back(std::move(entry));
  return true;
}

std::optional<PendingRequests::Entry> PendingRequests::Match(std::optional<uint32_t> cseq) {
  if (entries_.empty()) return std::nullopt;
  if (!cseq) {
    Entry latest = std::move(entries_.back());
    entries_.pop_back();
    return latest;
  }
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->cseq != *cseq) continue;
    // Moved out first, because erase destroys the element and invalidates the iterator.
    Entry found = std::move(*it);
    entries_.erase(it);
    return found;
  }
  return std::nullopt;
}

}  // namespace tessera::rtsp
