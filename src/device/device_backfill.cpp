/*
 * Searches a camera for recordings that cover a gap in the host's video and hands them, with their
 * replay addresses, to a driver that downloads them. StartOperation opens an attempt; the SOAP
 * chain then runs from FindRecordings through polled results to one replay address request per
 * token, each answer queuing the next step. The steps share currentOperation, searchResults and
 * pendingTokens, and each request carries the attempt number so that late answers can be told
 * apart. An attempt leaves through Completed, Failed or FinishReplayUris, which take
 * currentOperation away before anything is reported.
 */
#include "device/device_backfill.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "camvault/camvault_event_sink.h"
#include "camvault/replay_download_channel.h"
#include "camvault/retrieve_operation.h"
#include "context/context_api.h"
#include "device/tessera_device.h"
#include "device/video_input.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapReplayBindingProxy.h"
#include "soapSearchBindingProxy.h"
#include "util/iso_time.h"
#include "util/uri.h"

namespace host = tessera::host;

namespace tessera::device {
namespace {

using K = SoapCallKind;

constexpr int64_t kFindDelayNs = 4'000'000'000;
// The wait between two polls of an unfinished search. The log line written there states its 10
// seconds as a literal, so the two have to be changed together.
constexpr int64_t kPollDelayNs = 10'000'000'000;
constexpr uint32_t kRecordingPluginId = 0x1a0000;
constexpr const char* kVideoTrackFilter = "boolean(//Track[TrackType = \"Video\"])";
// An XML duration of ten seconds, sent both as the keep-alive time of the search and as the wait
// time of a results request.
constexpr const char* kKeepAlive = "PT10S";
constexpr const char* kTokenParam = "RecordingToken";
constexpr const char* kAttemptParam = "Attempt";

// The requests of the search chain, which belong to one attempt of an operation.
bool IsSearchKind(SoapCallKind kind) {
  // GetRecordingSummary is left out on purpose of this set: it belongs to no attempt, so it
  // carries no tag and survives NewAttempt.
  return kind == K::TseFindRecordings || kind == K::TseGetRecordingSearchResults || kind == K::TseEndSearch ||
         kind == K::TrpGetReplayUri;
}

std::string Time(int64_t ns) { return util::TimeToText(util::WallTime(std::chrono::nanoseconds(ns))); }

// The answer's whole seconds in nanoseconds; nothing for a time past what 64 bits hold (the years before
// 1678 and after 2262), which the product would wrap into some other time.
std::optional<int64_t> Nanoseconds(const timeval& time) {
  // The limit is 9,223,372,036 seconds, the largest count whose product still fits. The
  // microseconds of the answer are ignored, so 5.9 s counts as 5 s.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  const auto seconds = static_cast<int64_t>(time.tv_sec);
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  return seconds * 1'000'000'000;
}

uint8_t EncoderTypeToStreamCode(int encoderType) {
  switch (encoderType) {
    case context::kEncoderMpeg4:
      return 0x84;
    case context::kEncoderH264:
      return 0x85;
    case context::kEncoderH265:
      return 0x86;
    default:
      return 0x80;
  }
}

}  // namespace

// No driver exists yet. ProcessTseGetRecordingSummary makes it when the camera reports at least
// one recording and there is a scheduler, so both pointers may be null and are tested before use.
DeviceBackfill::DeviceBackfill(TesseraDevice& device, ipcam::ICamVaultEventSink* scheduler)
    : device(device), scheduler(scheduler), channels(&MakeReplayDownloadChannel) {}

DeviceBackfill::~DeviceBackfill() = default;

void DeviceBackfill::Line(int level, const std::string& text) const {
  host::LogText(level, device.GetAddress() + ": " + text);
}

// ---- ICamVaultDevice ----

uint32_t DeviceBackfill::GetDeviceNumber() { return device.Number(); }

// The order matters: the attempt number moves on before any new request is made, and
// currentOperation is set before the driver or Failed is called, because Failed reports only an
// operation it finds there. Clearing the failure counts gives each token its full number of tries
// again.
void DeviceBackfill::StartOperation(std::shared_ptr<ipcam::SRetrieveOperation> operation) {
  NewAttempt();
  currentOperation = operation;
  searchResults.clear();
  pendingTokens.clear();
  replayUriFailures.clear();
  searchToken.clear();
  if (driver) {
    driver->BeginOperation(std::move(operation));
  } else {
    // Only a registered device is started, and registering made its driver; without one nothing would
    // ever answer the operation.
    Failed("FindRecordings", 2);
  }
}

void DeviceBackfill::NewAttempt() {
  // What an earlier attempt still has waiting would otherwise answer into this one: its deferred calls
  // go now, and the answers of those already queued or on the wire are dropped when they come.
  ++attempt;
  // The list belongs to the device, so only the search kinds are taken out of it. Entries with a
  // null call are left alone, as the test reads the kind only through a valid pointer.
  auto& deferred = device.deferredCalls;
  deferred.erase(std::remove_if(deferred.begin(), deferred.end(),
                                [](const auto& entry) { return entry.second && IsSearchKind(entry.second->kind); }),
                 deferred.end());
}

// An operation that is not running is dropped without a report to the scheduler. Moving to a new
// attempt makes answers still on their way count as stale, so they cannot refill the lists cleared
// here.
void DeviceBackfill::OnConnectionLost() {
  // An attempt the scheduler keeps running (the device is still connected in its eyes) goes on.
  if (currentOperation && currentOperation->state == ipcam::ERetrieveState::Running) return;
  NewAttempt();
  currentOperation.reset();
  searchResults.clear();
  pendingTokens.clear();
  searchToken.clear();
}

bool DeviceBackfill::Stale(const SoapCall& call) const {
  const auto it = call.params.find(kAttemptParam);
  if (it == call.params.end()) return false;
  const auto* tag = std::any_cast<uint64_t>(&it->second);
  // With attempt at 4, an answer tagged 3 is dropped and one tagged 4 goes through; an untagged
  // call is taken as current. The cast matches the exact type, so a tag stored as another integer
  // type would also pass as current.
  if (tag == nullptr || *tag == attempt) return false;
  Line(host::kLogInfo, "CamVault - answer of an earlier search dropped");
  return true;
}

void DeviceBackfill::StartDownload(std::shared_ptr<ipcam::SRetrieveOperation> operation) {
  std::string quoted;
  for (const char c : operation->outDir) {
    // Only the logged text is escaped, with an ampersand put before each quote and ampersand:
    // a"b&c is logged as a&"b&&c. The path kept for writing stays as given.
    if (c == '"' || c == '&') quoted.push_back('&');
    quoted.push_back(c);
  }
  LogInfo("Backfill video will be written to \"" + quoted + "\"");
  outputPath = operation->outDir;
  if (driver) driver->StartDownloads();
}

void DeviceBackfill::LogInfo(const std::string& text) { Log(host::kLog25, text); }

void DeviceBackfill::LogError(const std::string& text) { Log(host::kLogError, text); }

// The format adds the address in front and a full stop behind, so callers pass text without one.
void DeviceBackfill::Log(int level, const std::string& text) {
  host::Log(level, "%s: %s.", device.GetAddress().c_str(), text.c_str());
}

bool DeviceBackfill::IsDisabled() { return !device.IsEnabled(); }

// ---- IOnvifBackfill ----

uint64_t DeviceBackfill::ExpectedBytes(uint32_t input, uint64_t seconds) {
  uint64_t width = 1920;
  uint64_t height = 1080;
  uint64_t rate = 30;
  // The 1920 x 1080 at 30 above holds only for an input that does not exist; an input without
  // stream 0 uses the defaults of StreamTraits instead. With those first figures a second comes to
  // 2,073,600 * 30 / 500 = 124,416 bytes, a minute to 7,464,960. The casts bound the factors, so
  // that width times height fits 64 bits before it is widened.
  if (const VideoInput* video = device.Input(static_cast<int>(input)); video != nullptr) {
    const context::IContext* stream0 = video->FindContext(0);
    const context::StreamTraits traits = stream0 != nullptr ? stream0->Traits() : context::StreamTraits{};
    width = static_cast<uint16_t>(traits.width);
    height = static_cast<uint16_t>(traits.height);
    rate = static_cast<uint8_t>(traits.frameRate);
  }
  // A 65535 x 65535 picture alone does not fit 32 bits, and a gap of centuries at that size not 64: the
  // product is taken in 128 bits and the result saturates.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width * height) * seconds * rate / 500;
  return bytes > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                      : static_cast<uint64_t>(bytes);
}

std::vector<SStreamDescription> DeviceBackfill::GetStreamDescriptions(uint32_t input) {
  const VideoInput* video = device.Input(static_cast<int>(input));
  // A missing input gives an empty list here, where ExpectedBytes falls back to assumed figures.
  if (video == nullptr) return {};
  const context::IContext* stream0 = video->FindContext(0);
  const context::StreamTraits traits = stream0 != nullptr ? stream0->Traits() : context::StreamTraits{};
  SStreamDescription description;
  description.input = input;
  // At most 32 bytes of the name are passed on; a shorter or empty name goes through whole.
  description.name = traits.name.substr(0, 32);
  description.codec = EncoderTypeToStreamCode(traits.encoderType);
  description.width = static_cast<uint16_t>(traits.width);
  description.height = static_cast<uint16_t>(traits.height);
  return {description};
}

// ---- The search ----

void DeviceBackfill::QueueSoapRequest(SoapCallKind kind) {
  // Whatever the kind, the search starts with FindRecordings.
  static_cast<void>(kind);
  // The request gets its attempt tag now, not when the delay ends. If another operation starts
  // within the four seconds, NewAttempt removes this call from the waiting list.
  Defer(MakeRequest(K::TseFindRecordings), kFindDelayNs);
}

void DeviceBackfill::Defer(std::shared_ptr<SoapCall> call, int64_t delayNs) {
  if (!call) return;
  const auto due = platform::SteadyNow() + platform::Nanoseconds(delayNs);
  auto& deferred = device.deferredCalls;
  // Keeps the list sorted by due time, with equal times in the order they were added: a call due
  // at 5 goes into 3, 5, 9 behind the 5. The timer below relies on the front being the earliest.
  const auto at = std::upper_bound(deferred.begin(), deferred.end(), due,
                                   [](const auto& time, const auto& entry) { return time < entry.first; });
  deferred.emplace(at, due, std::move(call));
  // Armed for the front entry, which need not be the call just added, since an earlier one may
  // still be waiting. The extra nanosecond puts the wake-up just past the due time. The callback
  // itself sends nothing.
  device.deferredTimer.At(deferred.front().first + platform::Nanoseconds(1), [] {});
}

std::shared_ptr<SoapCall> DeviceBackfill::MakeRequest(SoapCallKind kind) {
  auto call = MakeUntagged(kind);
  // The tag is what Stale compares later. Search requests have to be made through here: one taken
  // straight from MakeUntagged would pass as current in any attempt.
  if (call && IsSearchKind(kind)) call->Set(kAttemptParam, attempt);
  return call;
}

std::shared_ptr<SoapCall> DeviceBackfill::MakeUntagged(SoapCallKind kind) {
  using net::ReceiveBy;
  const auto line = [this](net::RequestHalf half, const char* name) { return device.requests.PlainLine(half, name); };
  // Turns a member function into the callable a request wants. The lambdas hold this, so the
  // object must outlive the requests built from them.
  const auto send = [this](int (DeviceBackfill::*prepare)(soap*, const SoapCall&)) {
    return [this, prepare](soap* context, const SoapCall& call) { return (this->*prepare)(context, call); };
  };
  // The answer of an earlier attempt's search request is taken and dropped before its handler sees it.
  const auto searchAnswer = [this](void (DeviceBackfill::*process)(soap*, ResCode&, const SoapCall&)) {
    return [this, process](soap* context, ResCode& rc, const SoapCall& call) {
      if (Stale(call)) {
        // The dropped answer still counts as a success for the call, so that it is not treated as
        // a failure of the attempt now running.
        device.SetSucceeded(rc);
        return;
      }
      (this->*process)(context, rc, call);
    };
  };
  const std::string& search = device.services.search;
  switch (kind) {
    case K::TseGetRecordingSummary:
      return device.requests.MakeTo(
          search, {kind, "tseGetRecordingSummary", send(&DeviceBackfill::PrepareTseGetRecordingSummary)}, line,
          ReceiveBy(this, &DeviceBackfill::ProcessTseGetRecordingSummary));
    case K::TseFindRecordings:
      return device.requests.MakeTo(search,
                                    {kind, "tseFindRecordings", send(&DeviceBackfill::PrepareTseFindRecordings)}, line,
                                    searchAnswer(&DeviceBackfill::ProcessTseFindRecordings));
    case K::TseGetRecordingSearchResults:
      return device.requests.MakeTo(
          search, {kind, "tseGetRecordingSearchResults", send(&DeviceBackfill::PrepareTseGetRecordingSearchResults)},
          line, searchAnswer(&DeviceBackfill::ProcessTseGetRecordingSearchResults));
    case K::TseEndSearch:
      return device.requests.MakeTo(search, {kind, "tseEndSearch", send(&DeviceBackfill::PrepareTseEndSearch)}, line,
                                    searchAnswer(&DeviceBackfill::ProcessTseEndSearch));
    case K::TrpGetReplayUri:
      return device.requests.MakeTo(device.services.replay,
                                    {kind, "trpGetReplayUri", send(&DeviceBackfill::PrepareTrpGetReplayUri)}, line,
                                    searchAnswer(&DeviceBackfill::ProcessTrpGetReplayUri));
    default:
      // MakeRequest, Defer and RequestNextReplayUri each test for this null.
      return nullptr;
  }
}

int DeviceBackfill::PrepareTseGetRecordingSummary(soap* context, const SoapCall&) {
  _tse__GetRecordingSummary request;
  return SearchBindingProxy(context).send_GetRecordingSummary(device.services.search.c_str(), nullptr, &request);
}

int DeviceBackfill::PrepareTseFindRecordings(soap* context, const SoapCall&) {
  std::string filter = kVideoTrackFilter;
  int maxMatches = kMaxRecordingMatches;
  tt__SearchScope scope;
  // The request holds only pointers to the filter, the limit and the scope, so these locals have
  // to live until the send call has returned.
  scope.RecordingInformationFilter = &filter;
  _tse__FindRecordings request;
  request.Scope = &scope;
  request.MaxMatches = &maxMatches;
  request.KeepAliveTime = kKeepAlive;
  return SearchBindingProxy(context).send_FindRecordings(device.services.search.c_str(), nullptr, &request);
}

int DeviceBackfill::PrepareTseGetRecordingSearchResults(soap* context, const SoapCall&) {
  int minResults = 1;
  // The same limit as in FindRecordings, and the one the answer's handler enforces on the list it
  // keeps across polls.
  int maxResults = kMaxRecordingMatches;
  std::string wait = kKeepAlive;
  _tse__GetRecordingSearchResults request;
  request.SearchToken = searchToken;
  request.MinResults = &minResults;
  request.MaxResults = &maxResults;
  request.WaitTime = &wait;
  return SearchBindingProxy(context).send_GetRecordingSearchResults(device.services.search.c_str(), nullptr, &request);
}

int DeviceBackfill::PrepareTseEndSearch(soap* context, const SoapCall&) {
  _tse__EndSearch request;
  request.SearchToken = searchToken;
  return SearchBindingProxy(context).send_EndSearch(device.services.search.c_str(), nullptr, &request);
}

int DeviceBackfill::PrepareTrpGetReplayUri(soap* context, const SoapCall& call) {
  const std::string token = call.Get<std::string>(kTokenParam);
  // The token is checked when the request is sent, not when it is queued, because the list may
  // have been cleared or lost that recording in between. In that case nothing is sent.
  if (searchResults.empty()) return SOAP_OK;
  const auto& recordings = searchResults.front().recordings;
  if (std::none_of(recordings.begin(), recordings.end(),
                   [&](const SRecording& recording) { return recording.token == token; })) {
    return SOAP_OK;
  }
  tt__Transport transport;
  transport.Protocol = tt__TransportProtocol::RTSP;
  tt__StreamSetup setup;
  setup.Stream = tt__StreamType::RTP_Unicast;
  setup.Transport = &transport;
  _trp__GetReplayUri request;
  request.StreamSetup = &setup;
  request.RecordingToken = token;
  return ReplayBindingProxy(context).send_GetReplayUri(device.services.replay.c_str(), nullptr, &request);
}

void DeviceBackfill::ProcessTseGetRecordingSummary(soap* context, ResCode& rc, const SoapCall& call) {
  _tse__GetRecordingSummaryResponse response;
  SearchBindingProxy(context).recv_GetRecordingSummary(response);
  const SoapFault fault = device.ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    if (device.UpdateAuthState(fault, rc, call.lastResult)) {
      rc.Requeue();
      return;
    }
    // A refusal that is no authentication matter ends here: the call is marked as done, no driver
    // is made and the device is not registered with the scheduler.
    device.SetSucceeded(rc);
    device.ReportSoapFault(context, "tseGetRecordingSummary - CamVault not enabled.");
    device.SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    return;
  }
  device.SetSucceeded(rc);
  // A camera without a single recording is not registered either, so it gets no driver from this
  // answer.
  if (response.Summary == nullptr || response.Summary->NumberRecordings <= 0 || scheduler == nullptr) return;
  // A driver working on an operation keeps it: a fresh one would know nothing of it, so that the search's
  // end reported the gap completed with nothing downloaded, and a download under way never reported.
  if (!driver || !driver->Busy()) {
    MakeDriver();
  }
  // Registration comes after the driver is in place, because StartOperation fails an operation at
  // once if it finds none.
  const bool newlyRegistered = scheduler->OnDeviceRecording(kRecordingPluginId, device.Number());
  host::Log(host::kLog25, "%s: device supporting Profile-G is Capable", device.GetAddress().c_str());
  // The host learns of it now. A scheduler that has just registered the device hears of the connection it
  // dropped while the device was not recording; one that knew the device already (the answer comes again
  // with every reconnection) has heard that connection, and told twice would still count the device as
  // connected after its next loss.
  if (!device.camVaultRecording) rc.changed = true;
  device.camVaultRecording = true;
  if (newlyRegistered && device.lastConnectionStatus) device.NotifyConnectionStatus(*device.lastConnectionStatus);
}

// Needs a scheduler, which the caller has tested, and replaces any earlier driver. User name and
// password are read at this moment. The channel factory is looked up through this on each use, so
// one exchanged later also serves an existing driver, and an empty one yields a null channel.
void DeviceBackfill::MakeDriver() {
  driver = std::make_unique<CStorageOnvifProtocol>(
      device.Number(), device.credentials.User(), device.credentials.Password(), device.GetAddress(), *scheduler, *this,
      *this,
      [this](std::unique_ptr<ipcam::IMediaDataSink> sink, std::vector<SStreamDescription> streams) {
        return channels ? channels(std::move(sink), std::move(streams)) : nullptr;
      },
      ipcam::GetDelayedExecutor());
}

void DeviceBackfill::ProcessTseFindRecordings(soap* context, ResCode& rc, const SoapCall& call) {
  _tse__FindRecordingsResponse response;
  SearchBindingProxy(context).recv_FindRecordings(response);
  const SoapFault fault = device.ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    const bool requeue = device.UpdateAuthState(fault, rc, call.lastResult);
    // A requeued call leaves currentOperation in place, so its next answer can carry the attempt
    // on. Without a requeue no further answer would come, so Failed has to end the attempt.
    if (requeue) rc.Requeue();
    device.ReportSoapFault(context, "tseFindRecordings");
    if (!requeue) Failed("FindRecordings", 2);
    device.SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    return;
  }
  device.SetSucceeded(rc);
  // Completed, Failed or a lost connection may have taken the operation while the answer was on
  // its way; the chain then stops here.
  if (!currentOperation) return;
  // Each new search starts with a full budget, whatever the previous one used up.
  pollBudget = kSearchPollBudget;
  searchToken = response.SearchToken;
  device.QueueSoapCall(MakeRequest(K::TseGetRecordingSearchResults));
}

void DeviceBackfill::ProcessTseGetRecordingSearchResults(soap* context, ResCode& rc, const SoapCall& call) {
  _tse__GetRecordingSearchResultsResponse response;
  SearchBindingProxy(context).recv_GetRecordingSearchResults(response);
  const SoapFault fault = device.ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    const bool requeue = device.UpdateAuthState(fault, rc, call.lastResult);
    if (requeue) rc.Requeue();
    device.ReportSoapFault(context, "tseGetRecordingSearchResults");
    if (!requeue) Failed("GetRecordingSearchResults", device.errorStatus);
    device.SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    return;
  }
  device.SetSucceeded(rc);
  if (!currentOperation) return;
  // One list serves the whole search. It is made by the first answer, and later polls add to it,
  // which is why the rest of the chain looks only at the front.
  if (searchResults.empty()) searchResults.push_back(SRecordingList{0, {}});
  const tt__FindRecordingResultList* results = response.ResultList;
  if (results == nullptr) {
    Line(host::kLog50, "CamVault - search results without a result list");
    Failed("GetRecordingSearchResults", 0);
    return;
  }
  auto& kept = searchResults.front().recordings;
  if (!results->RecordingInformation.empty()) {
    host::Log(host::kLog25, "%s: CamVault - Found %d recordings ", device.GetAddress().c_str(),
              static_cast<int>(results->RecordingInformation.size()));
  }
  const int64_t gapStart = currentOperation->gapStart;
  const int64_t gapEnd = currentOperation->gapEnd;
  for (const tt__RecordingInformation* entry : results->RecordingInformation) {
    if (entry == nullptr) continue;
    // An entry that lacks its earliest or latest time is assumed to cover the whole gap, so it is
    // fetched rather than lost.
    int64_t start = gapStart;
    int64_t end = gapEnd;
    if (entry->EarliestRecording == nullptr || entry->LatestRecording == nullptr) {
      host::Log(host::kLog25, "%s: CamVault - Recording with token %s from %s to %s has status %d.",
                device.GetAddress().c_str(), entry->RecordingToken.c_str(), Time(gapStart).c_str(),
                Time(gapEnd).c_str(), static_cast<int>(entry->RecordingStatus));
    } else {
      const auto earliest = Nanoseconds(*entry->EarliestRecording);
      const auto latest = Nanoseconds(*entry->LatestRecording);
      if (!earliest || !latest) {
        Line(host::kLog50, fmt::format("CamVault - recording with token {} has a time out of range ({} to {} s "
                                       "since 1970), not kept",
                                       entry->RecordingToken, static_cast<int64_t>(entry->EarliestRecording->tv_sec),
                                       static_cast<int64_t>(entry->LatestRecording->tv_sec)));
        continue;
      }
      const int64_t from = *earliest;
      const int64_t to = *latest;
      host::Log(host::kLog25, "%s: CamVault - Recording with token %s from %s to %s has status %d.",
                device.GetAddress().c_str(), entry->RecordingToken.c_str(), Time(from).c_str(), Time(to).c_str(),
                static_cast<int>(entry->RecordingStatus));
      // Cuts the recording to the gap. For a gap of 100 to 200, a recording of 150 to 300 is kept
      // as 150 to 200; one of 10 to 90 becomes 100 to 90 and is skipped by the test below, as is
      // one that only touches an edge.
      start = std::max(from, gapStart);
      end = std::min(to, gapEnd);
    }
    if (start >= end) continue;
    // A camera that lists a recording twice, or again in a later answer of the same search, would have the
    // same stretch replayed and written twice.
    if (std::any_of(kept.begin(), kept.end(), [&](const SRecording& recording) {
          return recording.token == entry->RecordingToken && recording.start == start && recording.end == end;
        })) {
      Line(host::kLogInfo,
           "CamVault - recording with token " + entry->RecordingToken + " listed again, not kept twice");
      continue;
    }
    // The driver walks the list with 8-bit cursors: no more is kept than the search asked for.
    if (kept.size() >= static_cast<std::size_t>(kMaxRecordingMatches)) {
      Line(host::kLog50, fmt::format("CamVault - more than {} recordings found, recording with token {} not kept",
                                     kMaxRecordingMatches, entry->RecordingToken));
      continue;
    }
    kept.push_back(SRecording{start, end, entry->RecordingToken, {}});
    // Goes together with the entry just kept: replay addresses are asked for by token, and a kept
    // recording whose token is not in here would get none.
    pendingTokens.insert(entry->RecordingToken);
  }
  switch (results->SearchState) {
    case tt__SearchState::Queued:
    case tt__SearchState::Searching:
      // The test follows the decrement, so a budget of 2 allows two further polls: the first two
      // unfinished answers bring it to 1 and 0, the third to -1, and the search is ended.
      if (--pollBudget < 0) {
        pollBudget = kSearchPollBudget;
        device.QueueSoapCall(MakeRequest(K::TseEndSearch));
      } else {
        host::Log(host::kLog25, "%s: CamVault - search incomplete, Checking for more results in %d seconds",
                  device.GetAddress().c_str(), 10);
        Defer(MakeRequest(K::TseGetRecordingSearchResults), kPollDelayNs);
      }
      break;
    case tt__SearchState::Completed:
      // Looks at what all polls together have kept, not just at this last answer, which may well
      // be empty.
      if (kept.empty()) {
        host::Log(host::kLog25, "%s: CamVault - search completed with no results", device.GetAddress().c_str());
        Completed();
      } else {
        RequestNextReplayUri();
      }
      break;
    default:
      Line(host::kLog50, "CamVault - search state unknown");
      Failed("GetRecordingSearchResults", 0);
      break;
  }
}

void DeviceBackfill::ProcessTseEndSearch(soap* context, ResCode& rc, const SoapCall& call) {
  _tse__EndSearchResponse response;
  SearchBindingProxy(context).recv_EndSearch(response);
  const SoapFault fault = device.ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) {
    device.HandleSoapStatus(fault, rc, call.lastResult);
    // After a requeue the operation stays current and waits for the repeated EndSearch; otherwise
    // the attempt fails, even if recordings had already been found.
    if (!rc.requeue) {
      Line(host::kLog50, "CamVault - search could not be ended");
      Failed("EndSearch", device.errorStatus);
    }
    return;
  }
  device.SetSucceeded(rc);
  searchToken.clear();
  device.SetErrorStatus(ipcam::TransportStatus::Ok());
  if (!currentOperation) return;
  host::Log(host::kLog25, "%s: CamVault - search timed out", device.GetAddress().c_str());
  // The camera stopped before it finished looking: nothing found so far is not nothing recorded, and a
  // completed operation would leave the gap unfetched for good. The attempt fails and is tried again.
  if (searchResults.empty() || searchResults.front().recordings.empty()) {
    Line(host::kLog50, "CamVault - search ended before the camera finished, nothing found yet");
    Failed("EndSearch", 0);
    return;
  }
  // Recordings found before the budget ran out are still worth fetching, so a search that was cut
  // short goes on with them like a completed one.
  RequestNextReplayUri();
}

// Together with ProcessTrpGetReplayUri this forms a loop with one request at a time: each answer
// settles or counts a failure for its token and comes back here, until no token is left.
void DeviceBackfill::RequestNextReplayUri() {
  if (pendingTokens.empty()) {
    FinishReplayUris();
    return;
  }
  auto call = MakeRequest(K::TrpGetReplayUri);
  if (!call) {
    Failed("GetReplayUri", 0);
    return;
  }
  // The token stays in the set until its answer has been dealt with. A failed one is therefore
  // picked again at the next call, ahead of the others.
  call->Set(kTokenParam, *pendingTokens.rbegin());
  device.QueueSoapCall(std::move(call));
}

std::optional<transport::ZkContentStreamUri> DeviceBackfill::ReplayAddress(const std::string& answered) const {
  const bool http = answered.find("http") != std::string::npos;
  std::string text = "rtsp" + (answered.size() > 4 ? answered.substr(4) : std::string());
  if (device.options.nat) util::RewriteUriHost(text, device.services.replay, http);
  transport::ZkContentStreamUri uri;
  if (uri.ParseStreamAddress(text) != 0) return std::nullopt;
  const VideoInput* input0 = device.Input(0);
  const context::IContext* stream0 = input0 != nullptr ? input0->FindContext(0) : nullptr;
  const context::StreamTraits traits = stream0 != nullptr ? stream0->Traits() : context::StreamTraits{};
  // The replay goes the way the live picture goes: transport and port are those BeginMediaPlayback
  // noted for stream 0 of input 0. Without that stream the defaults of StreamTraits apply.
  uri.transportType = static_cast<transport::ETransportType>(traits.transportType);
  uri.tunnelPort = traits.tunnelPort;
  return uri;
}

void DeviceBackfill::ProcessTrpGetReplayUri(soap* context, ResCode& rc, const SoapCall& call) {
  _trp__GetReplayUriResponse response;
  ReplayBindingProxy(context).recv_GetReplayUri(response);
  const SoapFault fault = device.ClassifySoapFault(context);
  const std::string token = call.Get<std::string>(kTokenParam);
  std::optional<transport::ZkContentStreamUri> uri;
  int status = 0;
  if (fault.soapError != SOAP_OK) {
    device.HandleSoapStatus(fault, rc, call.lastResult);
    // A requeued request is not counted as a failed try of the token.
    if (rc.requeue) return;
    status = FaultToHttpStatus(fault);
  } else {
    device.SetSucceeded(rc);
    uri = ReplayAddress(response.Uri);
    if (!uri)
      Line(host::kLog50, "CamVault - replay address '" + response.Uri + "' of recording " + token + " unusable");
  }
  if (!currentOperation) return;
  if (uri) {
    if (!searchResults.empty()) {
      auto& recordings = searchResults.front().recordings;
      // Every entry of the token replays from the same address.
      for (auto& recording : recordings) {
        if (recording.token == token) recording.uri = *uri;
      }
    }
    pendingTokens.erase(token);
  } else if (++replayUriFailures[token] >= kReplayUriAttempts) {
    // A fault and an unusable address count alike. Until the limit is reached the code falls
    // through to RequestNextReplayUri, which asks for the same token again; at the limit the token
    // and all its stretches are given up, and the others go on.
    Line(host::kLog50, fmt::format("CamVault - no replay address for recording {} after {} attempts, dropped", token,
                                   kReplayUriAttempts));
    pendingTokens.erase(token);
    if (!searchResults.empty()) {
      auto& recordings = searchResults.front().recordings;
      recordings.erase(std::remove_if(recordings.begin(), recordings.end(),
                                      [&](const SRecording& recording) { return recording.token == token; }),
                       recordings.end());
      // Nothing left to fetch of a gap that had recordings: the attempt failed, not completed.
      if (recordings.empty() && pendingTokens.empty()) {
        // The status is that of the last fault, or 0 if the camera did answer but with an unusable
        // address.
        Failed("GetReplayUri", status);
        return;
      }
    }
  }
  RequestNextReplayUri();
}

void DeviceBackfill::FinishReplayUris() {
  host::Log(host::kLog25, "%s: CamVault - %d recording jobs found.", device.GetAddress().c_str(),
            static_cast<int>(searchResults.size()));
  if (searchResults.empty() || searchResults.front().recordings.empty() || !driver) {
    Completed();
    return;
  }
  std::vector<SRecordingList> lists = std::move(searchResults);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
  // search fills it.
  searchResults.clear();
  auto operation = std::move(currentOperation);
  currentOperation.reset();
  // The operation was taken out of currentOperation first, so calls coming back in from the driver
  // do not find it. A false result means it is reported as completed here; on true this class
  // makes no report, which leaves that to the driver.
  if (!driver->OnReplayUris(lists) && scheduler != nullptr) scheduler->OnOperationCompleted(operation);
}

void DeviceBackfill::Completed() {
  // The member is emptied before the scheduler is told. Should the scheduler start the next
  // operation from within the callback, the one set by StartOperation is not wiped afterwards.
  // With no current operation nothing is reported, so repeated calls do no harm.
  auto operation = std::move(currentOperation);
  currentOperation.reset();
  if (operation && scheduler != nullptr) scheduler->OnOperationCompleted(operation);
}

// Takes the operation the same way as Completed, so an attempt that has already ended is not
// reported a second time.
void DeviceBackfill::Failed(const std::string& what, int code) {
  auto operation = std::move(currentOperation);
  currentOperation.reset();
  if (operation && scheduler != nullptr) scheduler->OnOperationFailed(operation, what, code);
}

}  // namespace tessera::device
