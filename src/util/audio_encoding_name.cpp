#include "util/audio_encoding_name.h"

namespace tessera::util {

AudioEncodingCode ParseAudioEncodingName(std::string_view name, bool& prefixed) {
  struct Known {
    std::string_view name;
    AudioEncodingCode code;
    bool prefixed;
  };
  static constexpr Known kKnown[] = {
      {"G711-0", kAudioEncodingG711, false},
      {"PCMU", kAudioEncodingPcmu, false},
      {"audio/G711-0", kAudioEncodingMimeG711, true},
      {"audio/PCMU", kAudioEncodingMimePcmu, true},
  };
  for (const Known& known : kKnown) {
    if (name == known.name) {
      prefixed = known.prefixed;
      return known.code;
    }
  }
  prefixed = false;
  return kAudioEncodingUnknown;
}

}  // namespace tessera::util
