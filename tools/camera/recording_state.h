#pragma once
// The open searches of a simulated camera's search service, by SearchToken.

#include <map>
#include <vector>

#include "recording_settings.h"

namespace tessera::camera {

struct RecordingSearch {
  std::vector<RecordingSpan> matches;  // what the search found, in the camera's order
  std::size_t delivered = 0;           // matches already answered
  int searchingLeft = 0;               // Searching answers still to give
};

struct RecordingSearches {
  int started = 0;                      // the number of the last SearchToken given
  std::map<int, RecordingSearch> open;  // by the number of the token, "SearchToken_<number>"
};

}  // namespace tessera::camera
