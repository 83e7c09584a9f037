/*
 * Reads a session description line by line into an SdpSession and works out the control URLs it
 * leads to. ParseSdp cuts the lines and keeps a pointer to the current media entry, which the
 * helpers fill from the m=, rtpmap and fmtp values. The payload type taken from the m= line
 * decides which rtpmap and fmtp lines count, so the m= line has to be handled before them. For the
 * URLs, SessionBase picks the base and ResolveControl joins a control to it.
 */
#include "rtsp/sdp.h"

#include "rtsp/text_scan.h"
#include "util/strings.h"

namespace tessera::rtsp {
namespace {

struct StaticPayload {
  int type;
  const char* name;
  uint32_t clockRate;
};

// RFC 3551, table 4 and 5: the formats cameras send without rtpmap.
constexpr StaticPayload kStaticPayloads[] = {{0, "PCMU", 8000}, {8, "PCMA", 8000}, {26, "JPEG", 90000}};

bool IsAbsolute(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  return util::EqualsIgnoreCase(scheme, "rtsp") || util::EqualsIgnoreCase(scheme, "rtsps");
}

void ParseMediaLine(std::string_view value, SdpMedia& media) {
  std::string_view rest;
  media.medium = std::string(SplitFirst(value, ' ', rest));
  std::string_view after;
  const std::string_view port = SplitFirst(rest, ' ', after);
  std::string_view portOnly;
  // A port may carry a count, as in "49170/2"; the part before the slash is used. When no number
  // comes back the port stays 0.
  if (const auto p = ParseDecimal(SplitFirst(port, '/', portOnly), UINT16_MAX)) media.port = static_cast<uint16_t>(*p);
  std::string_view formats;
  media.protocol = std::string(SplitFirst(after, ' ', formats));
  std::string_view more;
  // From "96 97" the 96 is taken. Without a usable number payloadType stays -1, which no rtpmap or
  // fmtp line can match.
  if (const auto pt = ParseDecimal(TrimBlanks(SplitFirst(TrimBlanks(formats), ' ', more)), 127))
    media.payloadType = static_cast<int>(*pt);
  // These are defaults: an rtpmap line for the same payload type comes later in the section and
  // overwrites both values.
  for (const auto& s : kStaticPayloads) {
    if (s.type != media.payloadType) continue;
    media.codecName = s.name;
    media.clockRate = s.clockRate;
  }
}

// "96 H264/90000" or "97 MPEG4-GENERIC/48000/2", for the media's own payload type only.
void ParseRtpmap(std::string_view value, SdpMedia& media) {
  std::string_view encoding;
  const auto pt = ParseDecimal(TrimBlanks(SplitFirst(value, ' ', encoding)), 127);
  if (!pt || static_cast<int>(*pt) != media.payloadType) return;
  std::string_view rateAndChannels;
  media.codecName = ToUpperAscii(TrimBlanks(SplitFirst(TrimBlanks(encoding), '/', rateAndChannels)));
  std::string_view channels;
  // A missing or unreadable rate becomes 0, which ClockOf in the media session treats as unknown.
  // From "97 MPEG4-GENERIC/48000/2" come the rate 48000 and 2 channels.
  media.clockRate = static_cast<uint32_t>(ParseDecimal(TrimBlanks(SplitFirst(rateAndChannels, '/', channels))).value_or(0));
  if (const auto n = ParseDecimal(TrimBlanks(channels)); n && *n > 0) media.channels = static_cast<uint32_t>(*n);
}

void ParseFmtp(std::string_view value, SdpMedia& media) {
  std::string_view params;
  const auto pt = ParseDecimal(TrimBlanks(SplitFirst(value, ' ', params)), 127);
  if (!pt || static_cast<int>(*pt) != media.payloadType) return;
  // A second fmtp line for the same payload type replaces the parameters of the first; the two are
  // not merged.
  media.fmtp.clear();
  while (!params.empty()) {
    std::string_view rest;
    const std::string_view param = TrimBlanks(SplitFirst(params, ';', rest));
    params = rest;
    // Split at the first '=' only: Base64 values end in '='.
    std::string_view v;
    const std::string_view key = TrimBlanks(SplitFirst(param, '=', v));
    // An empty key, as left by a trailing ';', is dropped. "packetization-mode=1;
    // profile-level-id=42E01F" gives two pairs, the blank after the ';' trimmed.
    if (!key.empty()) media.fmtp.emplace_back(ToLowerAscii(key), std::string(TrimBlanks(v)));
  }
}

// Matches the exact lower-case names. Nothing is returned for other attributes, and the caller
// then leaves the direction as it was.
std::optional<MediaDirection> DirectionOf(std::string_view attribute) {
  if (attribute == "sendonly") return MediaDirection::kSendOnly;
  if (attribute == "recvonly") return MediaDirection::kRecvOnly;
  if (attribute == "sendrecv") return MediaDirection::kSendRecv;
  if (attribute == "inactive") return MediaDirection::kInactive;
  return std::nullopt;
}

}  // namespace

std::string SdpMedia::MediumName() const {
  if (medium == "audio" && direction == MediaDirection::kSendOnly) return "audio_sendonly";
  return medium;
}

// The view points into this object's fmtp list, so it must not outlive the object or a change to
// that list. When a key occurs twice, the first entry wins.
std::optional<std::string_view> SdpMedia::Fmtp(std::string_view key) const {
  for (const auto& [k, v] : fmtp)
    if (util::EqualsIgnoreCase(k, key)) return std::string_view(v);
  return std::nullopt;
}

std::optional<SdpSession> ParseSdp(std::string_view text) {
  if (text.size() > kMaxSdpBytes) return std::nullopt;
  SdpSession session;
  bool versionSeen = false;
  SdpMedia* media = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the text then becomes empty and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.size() < 2 || line[1] != '=') continue;
    const char type = line[0];
    const std::string_view value = line.substr(2);
    if (type == 'v') versionSeen = true;
    if (type == 'm') {
      if (session.media.size() == kMaxSdpMedia) return std::nullopt;
      // Growing the vector can move the earlier entries, so the pointer is taken anew from the
      // entry just added.
      media = &session.media.emplace_back();
      ParseMediaLine(value, *media);
    }
    // The entry exists by now, so its own m= line is the first one saved. Lines before the first
    // m= line are not saved.
    if (media) media->lines.emplace_back(line);
    if (type != 'a') continue;
    std::string_view attributeValue;
    const std::string_view attribute = SplitFirst(value, ':', attributeValue);
    // Attributes ahead of the first m= line belong to the session, and control and range are the
    // two kept.
    if (!media) {
      if (attribute == "control") session.control = std::string(TrimBlanks(attributeValue));
      if (attribute == "range") session.range = std::string(TrimBlanks(attributeValue));
      continue;
    }
    if (attribute == "rtpmap") {
      ParseRtpmap(attributeValue, *media);
    } else if (attribute == "fmtp") {
      ParseFmtp(attributeValue, *media);
    } else if (attribute == "control") {
      media->control = std::string(TrimBlanks(attributeValue));
    } else if (const auto direction = DirectionOf(attribute)) {
      media->direction = *direction;
    }
  }
  if (!versionSeen) return std::nullopt;
  return session;
}

std::string ResolveControl(std::string_view base, std::string_view control) {
  if (IsAbsolute(control)) return std::string(control);
  if (control.empty() || control == "*") return std::string(base);
  std::string url(base);
  // Exactly one slash ends up between the parts: "/live" with "track1" gives "/live/track1", and
  // "/live/" with "/track1" gives the same. The control is not empty here, so front() has a
  // character to read.
  if (!url.empty() && url.back() != '/' && control.front() != '/') url += '/';
  if (!url.empty() && url.back() == '/' && control.front() == '/') control.remove_prefix(1);
  url += control;
  return url;
}

std::string SessionBase(const SdpSession& session, std::string_view contentBase) {
  if (IsAbsolute(session.control)) return session.control;
  return std::string(contentBase);
}

}  // namespace tessera::rtsp
