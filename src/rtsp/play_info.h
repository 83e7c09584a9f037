#pragma once
// What a PLAY answer says of where the stream starts: the Range header's normal play time and the
// RTP-Info header's RTP timestamp per track, which tie presentation times to positions in the stream.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessera::rtsp {

// The start of "npt=<start>-[<end>]" in seconds; 0 for "now", another unit or a value that is not a
// non-negative decimal number.
double ParseNptStart(std::string_view range);

// The rtptime of the RTP-Info entry for a track: the entry whose url is the control URL or its last
// path part; with onlyTrack set, the first entry that has an rtptime.
std::optional<uint32_t> RtpInfoTimeFor(std::string_view rtpInfo, std::string_view controlUrl, bool onlyTrack);

}  // namespace tessera::rtsp
