#pragma once
// Recognises the names by which cameras announce G.711 mu-law audio.

#include <string_view>

namespace tessera::util {

// Non-zero codes name a mu-law encoding; callers pass the code on as the encoding of an audio
// configuration.
enum AudioEncodingCode : int {
  kAudioEncodingUnknown = 0,
  kAudioEncodingPcmu = 2,
  kAudioEncodingG711 = 3,
  kAudioEncodingMimeG711 = 6,
  kAudioEncodingMimePcmu = 7,
};

// Exact, case-sensitive: "G711-0", "PCMU", "audio/G711-0" and "audio/PCMU" (the last two set prefixed).
AudioEncodingCode ParseAudioEncodingName(std::string_view name, bool& prefixed);

}  // namespace tessera::util
