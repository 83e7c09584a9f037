// A retrieval state document as the scheduler reads it at start-up. Nothing crashes, an invalid value
// raises only std::invalid_argument, everything kept has a device and a gap that can be fetched (it ends
// no earlier than it starts, and no later than 32 bits of seconds), and what was read, written out and
// read again is the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <tinyxml2.h>

#include "camvault/camvault_state_file.h"

namespace {

// The last second of 32-bit Unix seconds, in nanoseconds.
constexpr int64_t kLatest = int64_t{UINT32_MAX} * ipcam::kNanosecondsPerSecond;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tinyxml2::XMLDocument document;
  if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS) return 0;
  ipcam::DisconnectRecords records;
  ipcam::RetrieveQueue queue;
  try {
    ipcam::ReadCamVaultState(document, records, queue);
  } catch (const std::invalid_argument&) {
  }
  for (const auto& record : records) {
    Check(record.key.device >= 1 && record.key.pluginId >= 1 && record.time >= ipcam::kNanosecondsPerSecond &&
          record.time <= kLatest);
  }
  for (const auto& operation : queue) {
    Check(operation->device >= 1 && operation->gapStart >= 0 && operation->gapStart <= operation->gapEnd &&
          operation->gapEnd <= kLatest);
    Check(operation->state == ipcam::ERetrieveState::Queued && !operation->reservationHeld);
  }

  tinyxml2::XMLDocument written;
  ipcam::BuildCamVaultState(records, queue, 0x1a0000, written);
  ipcam::DisconnectRecords recordsAgain;
  ipcam::RetrieveQueue queueAgain;
  ipcam::ReadCamVaultState(written, recordsAgain, queueAgain);
  Check(recordsAgain.size() == records.size() && queueAgain.size() == queue.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    Check(recordsAgain[i].key == records[i].key && recordsAgain[i].time == records[i].time);
  }
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const auto& a = *queue[i];
    const auto& b = *queueAgain[i];
    Check(a.guid == b.guid && a.device == b.device && a.gapStart == b.gapStart && a.gapEnd == b.gapEnd &&
          a.attempts == b.attempts);
  }
  return 0;
}
