#pragma once
// Session descriptions as DESCRIBE returns them: one entry per media line with its payload format, the
// format parameters, the control URL and the direction. Lines the client does not use are kept as text
// so that an owner can still look up a camera's own attribute.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessera::rtsp {

inline constexpr std::size_t kMaxSdpMedia = 32;
inline constexpr std::size_t kMaxSdpBytes = 64 * 1024;

enum class MediaDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive };

struct SdpMedia {
  std::string medium;  // as on the m= line: "video", "audio", "application", "metadata"
  uint16_t port = 0;
  std::string protocol;  // "RTP/AVP"
  int payloadType = -1;  // the first format of the m= line
  std::string codecName;  // upper-cased: "H264", "PCMU", "VND.ONVIF.METADATA"
  uint32_t clockRate = 0;
  uint32_t channels = 1;
  std::vector<std::pair<std::string, std::string>> fmtp;  // keys lower-cased, values as sent
  std::string control;  // as sent; see ResolveControl
  MediaDirection direction = MediaDirection::kSendRecv;
  std::vector<std::string> lines;  // every line of the media section, "a=..." included

  // "audio_sendonly" for an audio line marked a=sendonly (the back-channel); otherwise the medium.
  std::string MediumName() const;
  // The value of a format parameter ("sprop-parameter-sets", "config", ...), or nothing.
  std::optional<std::string_view> Fmtp(std::string_view key) const;
};

struct SdpSession {
  std::string control;  // session-level a=control
  std::string range;    // session-level a=range
  std::vector<SdpMedia> media;
};

// Nothing when the text has no "v=" line, is longer than kMaxSdpBytes or has more than kMaxSdpMedia
// media lines. Payload types 0 (PCMU), 8 (PCMA) and 26 (JPEG) need no rtpmap.
std::optional<SdpSession> ParseSdp(std::string_view text);

// The URL a control attribute stands for: an absolute "rtsp://" or "rtsps://" URL as it is, "*" or nothing
// the base itself, and any other text appended to the base after one '/'.
std::string ResolveControl(std::string_view base, std::string_view control);

// The base for the media controls of a session: its own control when that is an absolute URL, else the
// response's Content-Base (or Content-Location, or the request URL) that the caller passes.
std::string SessionBase(const SdpSession& session, std::string_view contentBase);

}  // namespace tessera::rtsp
