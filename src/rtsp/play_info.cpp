/*
 * Turns the text of two PLAY answer headers into numbers with two independent functions that keep
 * no state. The first answers 0 for text it cannot read, so a start at zero and an unusable header
 * look alike; the second answers nothing when no entry fits.
 */
#include "rtsp/play_info.h"

#include <cstdlib>
#include <string>

#include "rtsp/text_scan.h"

namespace tessera::rtsp {
namespace {

constexpr std::size_t kMaxNumberLength = 32;

// A match on the tail must begin right after a slash: track1 names a control URL ending in
// /track1, but not one ending in /xtrack1.
bool NamesTrack(std::string_view url, std::string_view control) {
  if (url.empty()) return false;
  if (url == control) return true;
  return control.size() > url.size() && control.substr(control.size() - url.size()) == url &&
         control[control.size() - url.size() - 1] == '/';
}

}  // namespace

double ParseNptStart(std::string_view range) {
  range = TrimBlanks(range);
  constexpr std::string_view kNpt = "npt=";
  if (range.substr(0, kNpt.size()) != kNpt) return 0;
  range.remove_prefix(kNpt.size());
  const std::string_view start = TrimBlanks(range.substr(0, range.find('-')));
  if (start.empty() || start.size() > kMaxNumberLength) return 0;
  // strtod would also take exponents, hex and inf, which this filter stops; the end check below
  // refuses 1.2.3, where parsing halts after 1.2.
  for (const char c : start)
    if ((c < '0' || c > '9') && c != '.') return 0;  // "now", a clock form or a sign
  const std::string text(start);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() ? value : 0;
}

std::optional<uint32_t> RtpInfoTimeFor(std::string_view rtpInfo, std::string_view controlUrl, bool onlyTrack) {
  while (!rtpInfo.empty()) {
    std::string_view rest;
    std::string_view params = SplitFirst(rtpInfo, ',', rest);
    rtpInfo = rest;
    std::string_view url;
    std::optional<uint32_t> rtptime;
    while (!params.empty()) {
      std::string_view more;
      const std::string_view param = TrimBlanks(SplitFirst(params, ';', more));
      params = more;
      std::string_view value;
      const std::string_view key = TrimBlanks(SplitFirst(param, '=', value));
      value = TrimBlanks(value);
      if (key == "url") url = value;
      if (key == "rtptime")
        if (const auto number = ParseDecimal(value)) rtptime = static_cast<uint32_t>(*number);
    }
    if (rtptime && (onlyTrack || NamesTrack(url, controlUrl))) return rtptime;
  }
  return std::nullopt;
}

}  // namespace tessera::rtsp
