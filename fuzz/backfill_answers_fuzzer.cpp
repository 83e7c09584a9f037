// The camera's answers to the recording search and replay requests, as a device takes them over its SOAP
// session. The input is a run of answers separated by zero bytes: the first answers GetRecordingSummary,
// each further one the request that waits at the head, with the clock moved past every delay in between.
// Nothing crashes; the device keeps at most the matches it asked for, each inside the gap with an
// address only once asked for; an operation ends at most once and, while it runs, some request of it still
// waits, so that no answer leaves it running for ever.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "camvault/camvault_event_sink.h"
#include "camvault/retrieve_operation.h"
#include "device/device_backfill.h"
#include "device/device_doubles.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/test_instance.h"
#include "util/delayed_executor.h"

namespace {

using K = SoapCallKind;

constexpr int64_t kSecond = 1'000'000'000;
// 2026-01-01 11:00:00 UTC, half an hour.
constexpr int64_t kGapStart = 1'767'265'200 * kSecond;
constexpr int64_t kGapEnd = kGapStart + 1800 * kSecond;
// Longer than every delay between the search's requests.
constexpr auto kStep = std::chrono::seconds(11);
constexpr char kAnswerEnd = '\0';

void Check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at line %d of the fuzz target\n", line);
  std::abort();
}

class Sink final : public ipcam::ICamVaultEventSink {
 public:
  void OnSpaceReserved(const boost::uuids::uuid&, const std::string&, const std::string&) override {}
  void OnReservationFailed(const boost::uuids::uuid&) override {}
  void OnDeviceDeleted(uint32_t, uint32_t) override {}
  void OnConnectionStatus(const ipcam::SCamVaultDeviceKey&, ipcam::ECamVaultConnection,
                          std::chrono::system_clock::time_point) override {}
  bool IsDeviceRecording(uint32_t) override { return registered; }
  bool OnDeviceRecording(uint32_t, uint32_t) override {
    registered = true;
    return true;
  }
  void OnDeviceDisabled(uint32_t) override {}
  void RequestReservation(const boost::uuids::uuid&, uint32_t) override { ++reservations; }
  void ResetAttempts(const std::shared_ptr<ipcam::SRetrieveOperation>&, int) override {}
  void OnOperationCompleted(const std::shared_ptr<ipcam::SRetrieveOperation>& operation) override {
    Check(operation != nullptr);
    ++ended;
  }
  void OnOperationFailed(const std::shared_ptr<ipcam::SRetrieveOperation>& operation, const std::string&,
                         int) override {
    Check(operation != nullptr);
    ++ended;
  }

  bool registered = false;
  int reservations = 0;
  int ended = 0;
};

std::string Service(const std::string& ns, const std::string& address) {
  return "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" + address +
         "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>";
}

std::string ServicesAnswer() {
  return tessera::testing::Envelope(
      "<tds:GetServicesResponse>" + Service("http://www.onvif.org/ver10/search/wsdl", "http://192.0.2.10/search") +
      Service("http://www.onvif.org/ver10/replay/wsdl", "http://192.0.2.10/replay") + "</tds:GetServicesResponse>");
}

bool WaitsForSearch(const tessera::testing::ScriptedSession& session) {
  for (const K kind : session.PendingKinds()) {
    if (kind == K::TseFindRecordings || kind == K::TseGetRecordingSearchResults || kind == K::TseEndSearch ||
        kind == K::TrpGetReplayUri) {
      return true;
    }
  }
  return false;
}

void CheckKept(tessera::device::DeviceBackfill& backfill) {
  const auto& lists = backfill.SearchResults();
  Check(lists.size() <= 1);
  if (lists.empty()) return;
  const auto& kept = lists.front().recordings;
  Check(kept.size() <= static_cast<std::size_t>(tessera::device::kMaxRecordingMatches));
  Check(backfill.PendingTokens().size() <= kept.size());
  for (const auto& recording : kept) {
    Check(kGapStart <= recording.start && recording.start < recording.end && recording.end <= kGapEnd);
    // An address only for a token whose request was answered.
    if (!recording.uri.host.empty()) Check(backfill.PendingTokens().count(recording.token) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  ipcam::GetDelayedExecutor().Reset();
  tessera::testing::TestInstance instance;
  Sink sink;
  tessera::testing::ScriptedSession* session = nullptr;
  tessera::platform::DescriptorSet read, write, error;
  {
    TesseraDevice device{1, &sink, &instance};
    device.SetSessionFactory([&session](const onvif::SoapSessionSetup& setup) {
      auto made = std::make_unique<tessera::testing::ScriptedSession>();
      made->onNetworkError = setup.onNetworkError;
      session = made.get();
      return made;
    });
    device.ApplyDeviceXml(tessera::testing::ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"/>"), true);
    Check(session != nullptr);
    session->pending.clear();
    session->QueueBack(device.MakeRequest(K::TdsGetServices));
    session->Answer(ServicesAnswer());
    session->pending.clear();
    // No replay channel: a search handed to the driver waits for its reservation, which never comes.
    device.Backfill()->SetDownloadChannels(nullptr);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    const auto next = [&]() {
      const std::size_t end = std::min(input.find(kAnswerEnd, at), input.size());
      std::string answer(input.substr(at, end - at));
      at = end + 1;
      return answer;
    };
    session->QueueBack(device.MakeRequest(K::TseGetRecordingSummary));
    session->Answer(next());
    auto& backfill = *device.Backfill();
    if (backfill.Driver() != nullptr) {
      auto operation = std::make_shared<ipcam::SRetrieveOperation>();
      operation->device = 1;
      operation->gapStart = kGapStart;
      operation->gapEnd = kGapEnd;
      operation->state = ipcam::ERetrieveState::Running;
      backfill.StartOperation(operation);
      while (true) {
        clock.Advance(kStep);
        device.FillFdSets(read, write, error);
        CheckKept(backfill);
        Check(sink.ended <= 1 && sink.reservations <= 1);
        if (backfill.HasOperation()) {
          // A running search always has a request on its way; every delay has passed by now.
          Check(WaitsForSearch(*session));
        }
        if (session->pending.empty() || at > input.size()) break;
        session->Answer(next());
      }
      // Handed to the driver or ended, never both.
      Check(sink.ended + sink.reservations <= 1);
    }
  }
  ipcam::GetDelayedExecutor().Reset();
  return 0;
}
