// The search and replay services: a recording summary, recording searches that answer in steps, and
// replay URIs on the camera's RTSP server.
#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

#include <tinyxml2.h>

#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// Searches nobody ended are dropped, oldest first, past this many.
constexpr std::size_t kMaxOpenSearches = 64;
constexpr std::string_view kSearchTokenPrefix = "SearchToken_";

constexpr std::string_view kRecordingInformation = R"(<tt:RecordingInformation>
<tt:RecordingToken>{token}</tt:RecordingToken>
<tt:Source><tt:SourceId>{source}</tt:SourceId><tt:Name>{token}</tt:Name><tt:Location>Simulated</tt:Location><tt:Description>Video source 0</tt:Description><tt:Address>{source}</tt:Address></tt:Source>
{times}<tt:Content>Recording {token}</tt:Content>
<tt:Track><tt:TrackToken>VIDEO001</tt:TrackToken><tt:TrackType>Video</tt:TrackType><tt:Description>Video track</tt:Description><tt:DataFrom>{from}</tt:DataFrom><tt:DataTo>{to}</tt:DataTo></tt:Track>
<tt:RecordingStatus>{status}</tt:RecordingStatus>
</tt:RecordingInformation>
)";

std::string UtcText(int64_t unixSeconds) {
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The span with its times counted from the epoch.
RecordingSpan Resolved(const RecordingSpan& span, int64_t cameraTime) {
  RecordingSpan out = span;
  if (span.relative) {
    if (out.earliest) *out.earliest += cameraTime;
    if (out.latest) *out.latest += cameraTime;
    out.relative = false;
  }
  return out;
}

// A non-negative whole number, or the fallback when the text is empty or not one.
std::size_t CountOf(const std::string& text, std::size_t fallback) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return fallback;
  return static_cast<std::size_t>(value);
}

std::string SearchTokenText(int number) { return std::string(kSearchTokenPrefix) + std::to_string(number); }

RecordingSearch* FindSearch(CameraState& state, const std::string& token, int* number = nullptr) {
  if (token.rfind(kSearchTokenPrefix, 0) != 0) return nullptr;
  const std::string digits = token.substr(kSearchTokenPrefix.size());
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return nullptr;
  const auto found = state.searches.open.find(value);
  if (found == state.searches.open.end()) return nullptr;
  if (number != nullptr) *number = value;
  return &found->second;
}

FaultSpec UnknownSearchToken() { return InvalidArgument("ter:InvalidToken", "The search token is unknown"); }

Answer GetSearchCapabilities(OperationContext& c) {
  return SoapOk("<tse:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kSearch) +
                "</tse:GetServiceCapabilitiesResponse>");
}

Answer GetReplayCapabilities(OperationContext& c) {
  return SoapOk("<trp:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kReplay) +
                "</trp:GetServiceCapabilitiesResponse>");
}

Answer GetRecordingSummary(OperationContext& c) {
  const RecordingSettings& recordings = c.settings.recordings;
  std::set<std::string> tokens;
  std::optional<int64_t> from;
  std::optional<int64_t> until;
  for (const RecordingSpan& listed : recordings.spans) {
    const RecordingSpan span = Resolved(listed, c.cameraTime);
    tokens.insert(span.token);
    if (span.earliest) from = std::min(from.value_or(*span.earliest), *span.earliest);
    if (span.latest) until = std::max(until.value_or(*span.latest), *span.latest);
  }
  const int number = recordings.summaryRecordings.value_or(static_cast<int>(tokens.size()));
  return SoapOk("<tse:GetRecordingSummaryResponse><tse:Summary><tt:DataFrom>" + UtcText(from.value_or(c.cameraTime)) +
                "</tt:DataFrom><tt:DataUntil>" + UtcText(until.value_or(c.cameraTime)) +
                "</tt:DataUntil><tt:NumberRecordings>" + std::to_string(number) +
                "</tt:NumberRecordings></tse:Summary></tse:GetRecordingSummaryResponse>");
}

Answer FindRecordings(OperationContext& c) {
  const tinyxml2::XMLElement* request = c.request.Element();
  if (FirstChild(request, "Scope") == nullptr || FirstChild(request, "KeepAliveTime") == nullptr)
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "FindRecordings needs a Scope and a KeepAliveTime"));
  const RecordingSettings& recordings = c.settings.recordings;
  RecordingSearch search;
  std::size_t maxMatches = recordings.spans.size();
  if (recordings.honourLimits) maxMatches = CountOf(ChildText(request, "MaxMatches"), maxMatches);
  for (const RecordingSpan& span : recordings.spans) {
    if (search.matches.size() >= maxMatches) break;
    search.matches.push_back(Resolved(span, c.cameraTime));
  }
  search.searchingLeft = recordings.searchingAnswers;

  RecordingSearches& searches = c.state.searches;
  const int number = ++searches.started;
  searches.open[number] = std::move(search);
  while (searches.open.size() > kMaxOpenSearches) searches.open.erase(searches.open.begin());
  return SoapOk("<tse:FindRecordingsResponse><tse:SearchToken>" + SearchTokenText(number) +
                "</tse:SearchToken></tse:FindRecordingsResponse>");
}

std::string RecordingInformationXml(const RecordingSpan& span, const std::string& source) {
  std::string times;
  if (span.earliest) times += "<tt:EarliestRecording>" + UtcText(*span.earliest) + "</tt:EarliestRecording>\n";
  if (span.latest) times += "<tt:LatestRecording>" + UtcText(*span.latest) + "</tt:LatestRecording>\n";
  const int64_t from = span.earliest.value_or(0);
  const int64_t to = span.latest.value_or(from);
  return FillTemplateRaw(kRecordingInformation, {{"token", EscapeXml(span.token)},
                                                 {"source", EscapeXml(source)},
                                                 {"times", times},
                                                 {"from", UtcText(from)},
                                                 {"to", UtcText(to)},
                                                 {"status", EscapeXml(span.status)}});
}

Answer GetRecordingSearchResults(OperationContext& c) {
  const tinyxml2::XMLElement* request = c.request.Element();
  RecordingSearch* search = FindSearch(c.state, ChildText(request, "SearchToken"));
  if (search == nullptr) return SoapFault(UnknownSearchToken());
  const RecordingSettings& recordings = c.settings.recordings;
  if (recordings.searchEnd == SearchEnd::kNoResultList) return SoapOk("<tse:GetRecordingSearchResultsResponse/>");

  const std::size_t left = search->matches.size() - search->delivered;
  std::size_t count = left;
  if (recordings.honourLimits) count = std::min(left, CountOf(ChildText(request, "MaxResults"), left));
  const std::string source = ServiceAddress(Service::kDevice, c.port);
  std::string entries;
  for (std::size_t i = 0; i < count; ++i)
    entries += RecordingInformationXml(search->matches[search->delivered + i], source);
  search->delivered += count;

  std::string state = "Completed";
  if (recordings.searchEnd == SearchEnd::kUnknown) {
    state = "Unknown";
  } else if (search->delivered < search->matches.size()) {
    state = "Searching";
  } else if (search->searchingLeft > 0) {
    --search->searchingLeft;
    state = "Searching";
  }
  return SoapOk("<tse:GetRecordingSearchResultsResponse><tse:ResultList><tt:SearchState>" + state +
                "</tt:SearchState>\n" + entries + "</tse:ResultList></tse:GetRecordingSearchResultsResponse>");
}

Answer EndSearch(OperationContext& c) {
  int number = 0;
  if (FindSearch(c.state, ChildText(c.request.Element(), "SearchToken"), &number) == nullptr)
    return SoapFault(UnknownSearchToken());
  c.state.searches.open.erase(number);
  return SoapOk("<tse:EndSearchResponse><tse:Endpoint>" + UtcText(c.cameraTime) +
                "</tse:Endpoint></tse:EndSearchResponse>");
}

Answer GetReplayUri(OperationContext& c) {
  const tinyxml2::XMLElement* request = c.request.Element();
  const tinyxml2::XMLElement* setup = FirstChild(request, "StreamSetup");
  if (setup == nullptr || FirstChild(FirstChild(setup, "Transport"), "Protocol") == nullptr)
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "GetReplayUri needs a StreamSetup with a Transport"));
  const std::string token = ChildText(request, "RecordingToken");
  const auto& spans = c.settings.recordings.spans;
  const bool known = std::any_of(spans.begin(), spans.end(), [&](const RecordingSpan& s) { return s.token == token; });
  if (!known) return SoapFault(InvalidArgument("ter:NoRecording", "The recording token is unknown"));
  const std::string& port = c.settings.recordings.replayPort;
  const std::string credentials = c.settings.streamUriCredentials.empty() ? "" : c.settings.streamUriCredentials + "@";
  const std::string uri = "rtsp://" + credentials +
                          "127.0.0.1:" + (port.empty() ? std::to_string(c.settings.rtspPort) : port) + "/replay/" +
                          token;
  return SoapOk("<trp:GetReplayUriResponse><trp:Uri>" + EscapeXml(uri) + "</trp:Uri></trp:GetReplayUriResponse>");
}

constexpr OperationEntry kSearchOperations[] = {
    {"GetServiceCapabilities", GetSearchCapabilities},
    {"GetRecordingSummary", GetRecordingSummary},
    {"FindRecordings", FindRecordings},
    {"GetRecordingSearchResults", GetRecordingSearchResults},
    {"EndSearch", EndSearch},
};

constexpr OperationEntry kReplayOperations[] = {
    {"GetServiceCapabilities", GetReplayCapabilities},
    {"GetReplayUri", GetReplayUri},
};

}  // namespace

std::span<const OperationEntry> SearchOperations() { return kSearchOperations; }
std::span<const OperationEntry> ReplayOperations() { return kReplayOperations; }

std::string RecordingCapabilitiesExtension(const CameraSettings& settings, uint16_t port) {
  if (settings.recordings.spans.empty()) return {};
  return "<tt:Search><tt:XAddr>" + ServiceAddress(Service::kSearch, port) +
         "</tt:XAddr><tt:MetadataSearch>false</tt:MetadataSearch></tt:Search><tt:Replay><tt:XAddr>" +
         ServiceAddress(Service::kReplay, port) + "</tt:XAddr></tt:Replay>";
}

}  // namespace tessera::camera
