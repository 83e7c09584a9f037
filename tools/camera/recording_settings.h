#pragma once
// The recordings a simulated camera keeps, for its search and replay services, and how those services
// misbehave. A camera without recordings offers neither service.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessera::camera {

struct RecordingSpan {
  std::string token;  // the RecordingToken; two spans may share one, as some cameras list a recording twice
  // EarliestRecording and LatestRecording in Unix seconds on the camera's clock; either left out when empty.
  std::optional<int64_t> earliest;
  std::optional<int64_t> latest;
  // The two times count from the moment of each answer instead (-600 and 0: the last ten minutes).
  bool relative = false;
  std::string status = "Stopped";  // the RecordingStatus
};

enum class SearchEnd {
  kCompleted,     // the last answer says Completed
  kUnknown,       // every answer's SearchState is Unknown
  kNoResultList,  // the answers lack their ResultList
};

struct RecordingSettings {
  std::vector<RecordingSpan> spans;  // empty: no search or replay service
  // The summary's NumberRecordings; empty: the number of distinct tokens.
  std::optional<int> summaryRecordings;
  // GetRecordingSearchResults answers Searching this many times before the answer that completes; the
  // matches come with the first answer of a search, as far as its MaxResults allows.
  int searchingAnswers = 0;
  SearchEnd searchEnd = SearchEnd::kCompleted;
  // Whether a search keeps to the request's MaxMatches and each answer to its MaxResults; off: every span
  // in the first answer.
  bool honourLimits = true;
  // The port text of the replay URIs (rtsp://127.0.0.1:<port>/replay/<token>); empty: the RTSP port.
  std::string replayPort;
};

}  // namespace tessera::camera
