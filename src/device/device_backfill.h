#pragma once
// The device's side of the recording retrieval: whether the camera replays its own recordings, and for
// each operation the scheduler starts, the search of the gap on the camera's search service and the
// replay addresses of what it found, which go to the device's download driver.
//
// Each step is a request on the device's SOAP session whose answer queues the next one. The search is
// bounded: at most 250 recordings kept, six result answers, three failed replay-address requests per
// recording. A step that cannot go on fails the operation, so that the scheduler retries it later instead
// of waiting for ever; answers that arrive after their operation ended report nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camvault/download_channel.h"
#include "camvault/onvif_backfill.h"
#include "camvault/storage_onvif_protocol.h"
#include "net/soap_call.h"

class TesseraDevice;
struct soap;

namespace ipcam {
class ICamVaultEventSink;
}

namespace tessera::device {

inline constexpr int kMaxRecordingMatches = 250;
inline constexpr int kSearchPollBudget = 5;
inline constexpr int kReplayUriAttempts = 3;

class DeviceBackfill final : public tessera::IOnvifBackfill, public tessera::IQueueSoapRequest {
 public:
  // The scheduler may be null: the device then takes no part in retrieval.
  DeviceBackfill(TesseraDevice& device, ipcam::ICamVaultEventSink* scheduler);
  ~DeviceBackfill() override;
  DeviceBackfill(const DeviceBackfill&) = delete;
  DeviceBackfill& operator=(const DeviceBackfill&) = delete;

  // ---- ICamVaultDevice ----
  uint32_t GetDeviceNumber() override;
  void StartOperation(std::shared_ptr<ipcam::SRetrieveOperation> operation) override;
  void StartDownload(std::shared_ptr<ipcam::SRetrieveOperation> operation) override;
  void LogInfo(const std::string& text) override;
  void LogError(const std::string& text) override;
  void Log(int level, const std::string& text) override;
  bool IsDisabled() override;

  // ---- IOnvifBackfill ----
  uint64_t ExpectedBytes(uint32_t input, uint64_t seconds) override;
  std::vector<SStreamDescription> GetStreamDescriptions(uint32_t input) override;
  std::string GetOutputPath() override { return outputPath; }

  // ---- IQueueSoapRequest ----
  void QueueSoapRequest(SoapCallKind kind) override;

  // The search and replay requests; null for another kind.
  std::shared_ptr<SoapCall> MakeRequest(SoapCallKind kind);
  // The channels the driver replays pieces over (RTSP replays unless replaced); a device without them fails
  // each piece.
  void SetDownloadChannels(ipcam::DownloadChannelFactory factory) { channels = std::move(factory); }
  CStorageOnvifProtocol* Driver() const { return driver.get(); }
  // The device's pass: the running piece's replay collects its news.
  void Pass() {
    if (driver) driver->Pass();
  }
  bool HasOperation() const { return currentOperation != nullptr; }
  // The device lost its camera: unless the scheduler keeps the operation running, its search is over and
  // nothing it left waiting may answer into the operation's next attempt.
  void OnConnectionLost();
  // The recordings kept so far by the running search, and the tokens still waiting for an address.
  const std::vector<SRecordingList>& SearchResults() const { return searchResults; }
  const std::set<std::string>& PendingTokens() const { return pendingTokens; }

 private:
  int PrepareTseGetRecordingSummary(soap* context, const SoapCall& call);
  int PrepareTseFindRecordings(soap* context, const SoapCall& call);
  int PrepareTseGetRecordingSearchResults(soap* context, const SoapCall& call);
  int PrepareTseEndSearch(soap* context, const SoapCall& call);
  int PrepareTrpGetReplayUri(soap* context, const SoapCall& call);
  void ProcessTseGetRecordingSummary(soap* context, ResCode& rc, const SoapCall& call);
  void MakeDriver();
  void ProcessTseFindRecordings(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTseGetRecordingSearchResults(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTseEndSearch(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTrpGetReplayUri(soap* context, ResCode& rc, const SoapCall& call);
  // Asks for the largest pending token's address, or hands the recordings to the driver.
  void RequestNextReplayUri();
  void FinishReplayUris();
  void Completed();
  void Failed(const std::string& what, int code);
  void Defer(std::shared_ptr<SoapCall> call, int64_t delayNs);
  std::shared_ptr<SoapCall> MakeUntagged(SoapCallKind kind);
  // Begins a new attempt: the search requests of earlier ones are dropped.
  void NewAttempt();
  // Whether the call belongs to an earlier attempt (with a line when it does).
  bool Stale(const SoapCall& call) const;
  // A replay address as the session takes it; nothing when it does not parse.
  std::optional<transport::ZkContentStreamUri> ReplayAddress(const std::string& answered) const;
  void Line(int level, const std::string& text) const;

  TesseraDevice& device;
  ipcam::ICamVaultEventSink* scheduler;
  ipcam::DownloadChannelFactory channels;
  std::unique_ptr<CStorageOnvifProtocol> driver;
  std::shared_ptr<ipcam::SRetrieveOperation> currentOperation;
  std::string searchToken;
  int pollBudget = kSearchPollBudget;
  std::vector<SRecordingList> searchResults;
  std::set<std::string> pendingTokens;
  std::map<std::string, int> replayUriFailures;
  std::string outputPath;
  // The attempt that the search requests are made for; each request carries it.
  uint64_t attempt = 0;
};

}  // namespace tessera::device
