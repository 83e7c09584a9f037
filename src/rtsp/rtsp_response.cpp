/*
 * Parses one response from the front of a receive buffer. ParseRtspResponse checks the prefix,
 * finds the end of the header block, reads the status line and headers, and then uses
 * Content-Length to see whether the body has arrived. It keeps no state between calls: after
 * kIncomplete the caller passes the same bytes again with more appended. The response fields are
 * meaningful only with kComplete, as other results may leave them partly filled.
 */
#include "rtsp/rtsp_response.h"

#include <algorithm>

#include "rtsp/text_scan.h"
#include "util/strings.h"

namespace tessera::rtsp {
namespace {

constexpr std::string_view kVersionPrefix = "RTSP/";
constexpr std::size_t kStatusDigits = 3;

// The end of the header block: the offset just past the empty line, or npos.
std::size_t FindHeaderEnd(std::string_view text) {
  // Searching from each LF covers both line endings: after the LF at i, a bare LF ends the block
  // at i + 2 and a CR LF at i + 3.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// Returns the first line without its ending and moves text past it; a last line without LF leaves
// text empty.
std::string_view NextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ParseStatusLine(std::string_view line, RtspResponse& response) {
  if (!line.starts_with(kVersionPrefix)) return false;
  std::string_view rest;
  // Drops the version unchecked, so what follows "RTSP/" up to the blank does not matter.
  SplitFirst(line, ' ', rest);
  rest = TrimBlanks(rest);
  if (rest.size() < kStatusDigits) return false;
  const auto code = ParseDecimal(rest.substr(0, kStatusDigits));
  // The code must be exactly three digits: "200 OK" and a bare "200" pass, "2000" does not.
  if (!code || (rest.size() > kStatusDigits && rest[kStatusDigits] != ' ')) return false;
  response.status = static_cast<int>(*code);
  response.reason = std::string(TrimBlanks(rest.substr(kStatusDigits)));
  return true;
}

}  // namespace

// The pointer refers into headers and is valid only while that vector is unchanged.
const std::string* RtspResponse::Find(std::string_view name) const {
  for (const auto& h : headers)
    if (util::EqualsIgnoreCase(h.name, name)) return &h.value;
  return nullptr;
}

std::vector<std::string_view> RtspResponse::FindAll(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& h : headers)
    if (util::EqualsIgnoreCase(h.name, name)) values.emplace_back(h.value);
  return values;
}

bool LooksLikeResponse(std::span<const uint8_t> bytes) {
  // Compares only as many bytes as there are, so "RT" or an empty buffer still counts as a
  // possible start.
  const std::size_t n = std::min(bytes.size(), kVersionPrefix.size());
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), n) == kVersionPrefix.substr(0, n);
}

ResponseParse ParseRtspResponse(std::span<const uint8_t> bytes) {
  ResponseParse result;
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!LooksLikeResponse(bytes)) {
    result.status = ParseStatus::kInvalid;
    return result;
  }
  const std::size_t headerEnd = FindHeaderEnd(all.substr(0, std::min(all.size(), kMaxResponseHeaderBytes)));
  if (headerEnd == std::string_view::npos) {
    // Once the full limit has been searched without finding the empty line, more bytes cannot
    // help.
    result.status = all.size() >= kMaxResponseHeaderBytes ? ParseStatus::kInvalid : ParseStatus::kIncomplete;
    return result;
  }

  RtspResponse& response = result.response;
  std::string_view block = all.substr(0, headerEnd);
  if (!ParseStatusLine(NextLine(block), response)) {
    result.status = ParseStatus::kInvalid;
    return result;
  }
  std::size_t bodyLength = 0;
  while (!block.empty()) {
    const std::string_view line = NextLine(block);
    if (line.empty()) break;
    // A folded line is joined to the previous value with one blank; before any header it is parsed
    // as an ordinary line.
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
      auto& value = response.headers.back().value;
      value += ' ';
      value += TrimBlanks(line);
      continue;
    }
    std::string_view value;
    const std::string_view name = TrimBlanks(SplitFirst(line, ':', value));
    if (name.empty() || name.size() == line.size()) continue;
    if (response.headers.size() == kMaxResponseHeaders) {
      result.status = ParseStatus::kInvalid;
      return result;
    }
    response.headers.push_back({std::string(name), std::string(TrimBlanks(value))});
  }
  // Runs after all lines are collected, since a continuation line can still extend a value.
  for (const auto& h : response.headers) {
    if (util::EqualsIgnoreCase(h.name, "CSeq")) {
      // The first readable CSeq counts, whereas a later Content-Length replaces an earlier one.
      if (!response.cseq) {
        if (const auto n = ParseDecimal(h.value)) response.cseq = static_cast<uint32_t>(*n);
      }
    } else if (util::EqualsIgnoreCase(h.name, "Content-Length")) {
      const auto n = ParseDecimal(h.value, kMaxResponseBodyBytes);
      if (!n) {
        result.status = ParseStatus::kInvalid;
        return result;
      }
      bodyLength = static_cast<std::size_t>(*n);
    }
  }
  // The subtraction cannot wrap, as headerEnd lies within the buffer. With 100 header bytes and a
  // length of 50, 140 bytes are incomplete; 170 give consumed = 150 and leave 20 for the next
  // message.
  if (all.size() - headerEnd < bodyLength) {
    result.status = ParseStatus::kIncomplete;
    return result;
  }
  response.body = std::string(all.substr(headerEnd, bodyLength));
  result.consumed = headerEnd + bodyLength;
  result.status = ParseStatus::kComplete;
  return result;
}

}  // namespace tessera::rtsp
