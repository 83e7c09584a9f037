/*
 * Finds the spans in which a recording camera was disconnected and has the recordings of those
 * gaps downloaded later. A loss leaves a disconnect record; the reconnect turns it into an
 * operation in the queue, which a timer starts. A running operation reserves disk space on the
 * host, downloads once the space is granted, and ends by completing, failing or being interrupted.
 * Failures put the whole device on hold until its retry timer fires or the attempt limit is
 * reached. The queue and the records are saved after events that change them. A device must first
 * be registered through OnDeviceRecording, or its connection events are ignored.
 */
#include "camvault/camvault.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <boost/uuid/uuid_io.hpp>

#include "camvault/camvault_device.h"
#include "camvault/camvault_plugin.h"
#include "camvault/camvault_server.h"
#include "camvault/persistent_store.h"
#include "host/host_log.h"
#include "util/delayed_executor.h"
#include "util/iso_time.h"

namespace ipcam {

namespace {

// A lost connection is dated 10 s before it was reported, so the gap also covers the seconds just
// before. A loss reported at 12:00:30 opens a gap at 12:00:20.
constexpr int64_t kLossLeadNs = 10 * kNanosecondsPerSecond;
// Upper bound of one request to the host: 600 GB is asked for as 512.
constexpr uint32_t kMaxReserveGb = 512;
constexpr uint32_t kSweepStartDelayMs = 1000;

std::string Time(int64_t ns) {
  return tessera::util::TimeToText(tessera::util::WallTime(std::chrono::nanoseconds(ns)));
}

// RetryWait is left out on purpose: such an operation becomes startable again when its state goes
// back to Queued. Interrupted ones count, so the callers must also check that the device is
// connected.
bool Startable(const SRetrieveOperation& operation) {
  return operation.state == ERetrieveState::Queued || operation.state == ERetrieveState::Interrupted;
}

// A path in double quotes, each quote or "&" inside it escaped with "&".
std::string QuotedPath(const std::string& path) {
  std::string text = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') text += '&';
    text += c;
  }
  return text + "\"";
}

// Adds a device to the connected devices once. A device may report its connection again (its recording
// summary answer does); listed twice, its loss would take out one entry and leave it connected, so that its
// running operation would never be interrupted.
void AddConnected(std::vector<uint32_t>& connected, uint32_t device) {
  if (std::find(connected.begin(), connected.end(), device) == connected.end()) connected.push_back(device);
}

}  // namespace

// A failed load is logged and the object works on with what it has. Nothing is started here:
// loaded operations wait for a later event, such as a device connecting.
CCamVault::CCamVault(ICamVaultServer& server, IPersistentStore& store, ICamVaultPlugIn& plugIn,
                     IDelayedExecution& timers)
    : server_(server), store_(store), plugIn_(plugIn), timers_(timers), startTimer_(timers) {
  server_.LogInfo("CamVault - reading saved state and loading.");
  try {
    store_.Load(records_, queue_);
  } catch (const std::exception& error) {
    server_.LogError(std::string("CamVault - Error '") + error.what() + "' reading Cam Vault persisted state.");
  }
}

// The order matters: open gaps are recorded, timers stopped, grants returned, and then the result
// is saved. Exceptions are caught because one leaving a destructor would end the process.
CCamVault::~CCamVault() {
  try {
    server_.LogInfo("CamVault - saving state and unloading.");
    const int64_t now = store_.Now();
    // Devices still connected get a record dated now, so that their next connection yields an
    // operation for the time this object wasn't running.
    for (uint32_t device : connectedDevices_) {
      records_.push_back(SDisconnectRecord{now, SCamVaultDeviceKey{0, device, plugIn_.GetPluginId()}});
    }
    // The timer callbacks capture this object, so they are stopped before its state is wound up.
    startTimer_.Cancel();
    retryTimers_.clear();
    answerTimers_.clear();
    // A grant held now would stay reserved on the host for an operation that no longer runs.
    for (const auto& operation : queue_) Release(*operation);
    store_.Save(records_, queue_);
  } catch (const std::exception& error) {
    server_.LogError(std::string("CamVault - Error '") + error.what() + "' writing Cam Vault persisted state.");
  }
}

// Registered and connected are separate lists: a registered device may be offline, and it stays
// registered through a disconnect.
bool CCamVault::IsRegistered(uint32_t device) const {
  return std::find(recordingDevices_.begin(), recordingDevices_.end(), device) != recordingDevices_.end();
}

bool CCamVault::IsConnected(uint32_t device) const {
  return std::find(connectedDevices_.begin(), connectedDevices_.end(), device) != connectedDevices_.end();
}

bool CCamVault::IsDeviceRecording(uint32_t device) { return IsRegistered(device); }

// Null unless the plug-in still knows the device and it is registered too.
ICamVaultDevice* CCamVault::RecordingDevice(uint32_t device) {
  ICamVaultDevice* found = plugIn_.FindDevice(device);
  return found != nullptr && IsRegistered(device) ? found : nullptr;
}

// The new limit applies from the next comparison; operations already waiting aren't touched.
void CCamVault::SetMaxAttempts(int limit) {
  if (limit == attemptLimit_) return;
  attemptLimit_ = limit;
  server_.LogError("CamVault - setting max attempt to " + std::to_string(limit));
}

void CCamVault::SetMaxParallelDevices(uint16_t limit) {
  // 0 asks for no limit and becomes 65535, the largest value the type holds. A limit of 1 selects
  // the strictly serial path in StartNextOperation.
  deviceLimit_ = limit == 0 ? 65535 : limit;
  if (limit != 1) {
    server_.LogError("CamVault - allowing up to " + std::to_string(deviceLimit_) + " devices to run in parallel.");
  }
}

// Answers a shared pointer, so the operation stays valid for the caller even if it leaves the
// queue meanwhile. Null when the queue has no such operation, which is normal for a late answer
// from the host.
std::shared_ptr<SRetrieveOperation> CCamVault::FindOperation(const boost::uuids::uuid& guid) {
  for (const auto& operation : queue_) {
    if (operation->guid == guid) return operation;
  }
  return nullptr;
}

// Callers test Pending() first, so one scheduled start serves several events.
void CCamVault::ScheduleStart(uint32_t delayMs) {
  startTimer_.Schedule(std::chrono::milliseconds(delayMs), [this] { StartNextOperation(); });
}

// A failed save is logged and the work goes on from memory; the next save writes the complete
// state again.
void CCamVault::SaveState() {
  try {
    store_.Save(records_, queue_);
  } catch (const std::exception& error) {
    server_.LogError(std::string("CamVault - Error '") + error.what() + "' writing Cam Vault persisted state.");
  }
}

// True only when the device is newly registered; a repeated report, an unknown device or another
// plug-in's device changes nothing.
bool CCamVault::OnDeviceRecording(uint32_t pluginId, uint32_t device) {
  if (pluginId != plugIn_.GetPluginId()) return false;
  ICamVaultDevice* found = plugIn_.FindDevice(device);
  if (found == nullptr || IsRegistered(device)) return false;
  recordingDevices_.push_back(device);
  found->Log(tessera::host::kLog50, "CamVault - device is recording");
  return true;
}

void CCamVault::OnConnectionStatus(const SCamVaultDeviceKey& key, ECamVaultConnection status,
                                   std::chrono::system_clock::time_point when) {
  ICamVaultDevice* device = RecordingDevice(key.device);
  if (device == nullptr) return;
  const int64_t time = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // A record for this key means a gap is open. Connecting closes it; a further loss report changes
  // nothing, which keeps the earliest gap start.
  const auto record =
      std::find_if(records_.begin(), records_.end(), [&](const SDisconnectRecord& r) { return r.key == key; });
  if (record != records_.end()) {
    if (status == ECamVaultConnection::kConnected) {
      if (queue_.empty()) {
        server_.LogInfo("CamVault - operation starting.");
      } else {
        // The device is back, so its waiting operations may run again, including those in
        // RetryWait. A running one is left alone, or it would be started twice.
        for (const auto& operation : queue_) {
          if (operation->device == key.device && operation->state != ERetrieveState::Running) {
            operation->state = ERetrieveState::Queued;
          }
        }
      }
      // One closed gap makes one operation. With a loss reported at 12:00:30 and a reconnect at
      // 12:05:00, it spans 12:00:20 to 12:05:00.
      auto operation = std::make_shared<SRetrieveOperation>();
      operation->guid = random_();
      operation->device = key.device;
      operation->gapStart = record->time;
      operation->gapEnd = time;
      device->Log(tessera::host::kLog50, "CamVault - operation " + GuidText(operation->guid) + " for gap start time " +
                                             Time(record->time) + " gap end time " + Time(time) + " was created");
      queue_.push_back(std::move(operation));
      // The record goes last, since its time is read for the gap and the log above. Left in place,
      // it would yield the same gap again on the next connect.
      records_.erase(record);
      AddConnected(connectedDevices_, key.device);
    }
  } else if (status == ECamVaultConnection::kDisconnected) {
    OnDeviceDisconnected(key.device, time - kLossLeadNs, "the network connection to the device was lost");
  } else {
    // Connected without an open record: nothing was missed, so the device is only listed.
    AddConnected(connectedDevices_, key.device);
  }
  if (!queue_.empty() && !startTimer_.Pending()) ScheduleStart(0);
  SaveState();
}

// The device leaves the connected list before its operations are interrupted, because
// InterruptOperation reads that list to recognise a lost connection.
void CCamVault::OnDeviceDisconnected(uint32_t device, int64_t time, const std::string& reason) {
  if (auto it = std::find(connectedDevices_.begin(), connectedDevices_.end(), device); it != connectedDevices_.end()) {
    connectedDevices_.erase(it);
  }
  const SCamVaultDeviceKey key{0, device, plugIn_.GetPluginId()};
  // An open record is kept, so a second loss before the reconnect doesn't move the gap start
  // forward.
  if (std::none_of(records_.begin(), records_.end(), [&](const SDisconnectRecord& r) { return r.key == key; })) {
    records_.push_back(SDisconnectRecord{time, key});
  }
  // A copy: ending an attempt may call out, and nothing of that may change the list being walked.
  const RetrieveQueue operations = queue_;
  for (const auto& operation : operations) InterruptOperation(device, *operation, reason);
}

// On a disabled device a running attempt is counted and ended. On a lost connection it isn't
// counted and can resume. If the device is enabled and still listed as connected, a running
// operation is left as it is. Operations not running are marked Interrupted, except ended ones.
void CCamVault::InterruptOperation(uint32_t device, SRetrieveOperation& operation, const std::string& reason) {
  if (operation.device != device) return;
  if (operation.state == ERetrieveState::Running) {
    ICamVaultDevice* found = plugIn_.FindDevice(device);
    if (found == nullptr) return;
    if (found->IsDisabled()) {
      EndAttempt(operation, reason, true);
    } else if (!IsConnected(device)) {
      EndAttempt(operation, reason, false);
      // An uncounted EndAttempt leaves the state alone, so it is set here.
      operation.state = ERetrieveState::Interrupted;
    }
  } else if (operation.state != ERetrieveState::Ended) {
    operation.state = ERetrieveState::Interrupted;
  }
}

void CCamVault::StartOn(ICamVaultDevice& device, const std::shared_ptr<SRetrieveOperation>& operation) {
  device.Log(tessera::host::kLog50, "CamVault - operation " + GuidText(operation->guid) + " for gap " +
                                        Time(operation->gapStart) + " to " + Time(operation->gapEnd) + " is starting");
  // Running is set before the call out: should the device report back from within StartOperation,
  // the handlers would ignore an operation not yet running.
  operation->state = ERetrieveState::Running;
  device.StartOperation(operation);
}

// With a limit of 1, one operation runs at a time over all devices. With a higher limit, several
// devices run side by side, each with one operation. Queue order decides who goes first in both
// cases.
void CCamVault::StartNextOperation() {
  if (deviceLimit_ == 1) {
    for (const auto& operation : queue_) {
      if (operation->state == ERetrieveState::Running) {
        server_.LogInfo("CamVault - operation " + GuidText(operation->guid) + " is running.");
        return;
      }
    }
    for (const auto& operation : queue_) {
      if (!Startable(*operation) || !IsConnected(operation->device)) continue;
      if (ICamVaultDevice* device = plugIn_.FindDevice(operation->device)) {
        StartOn(*device, operation);
        // Leaves at once: the single turn is taken, and the walk must not go on over a queue that
        // the call out may have changed.
        return;
      }
    }
    if (!queue_.empty()) server_.LogInfo("CamVault - there are no operations in the queue in a runanble state.");
    return;
  }
  // Devices that may not get another operation in this pass, starting with those already running
  // one.
  std::vector<uint32_t> busy;
  std::size_t running = 0;
  for (const auto& operation : queue_) {
    if (operation->state == ERetrieveState::Running) {
      busy.push_back(operation->device);
      ++running;
    }
  }
  // Starting an operation calls out, so a copy is walked in case the queue changes. With limit 2
  // and a queue for devices 7, 7, 8, 9, the first 7 starts, the second is skipped as busy, 8
  // starts, and the loop stops before 9.
  const RetrieveQueue operations = queue_;
  for (const auto& operation : operations) {
    if (running >= deviceLimit_) break;
    if (!Startable(*operation) || std::find(busy.begin(), busy.end(), operation->device) != busy.end()) continue;
    // Marked before the connection check, so further operations of an offline device are passed
    // over too.
    busy.push_back(operation->device);
    ICamVaultDevice* device = plugIn_.FindDevice(operation->device);
    if (device == nullptr || !IsConnected(operation->device)) continue;
    StartOn(*device, operation);
    ++running;
  }
}

void CCamVault::RequestReservation(const boost::uuids::uuid& guid, uint32_t gigabytes) {
  const auto operation = FindOperation(guid);
  if (operation == nullptr) {
    server_.LogError("CamVault - operation " + GuidText(guid) + " not found.");
    return;
  }
  if (ICamVaultDevice* device = plugIn_.FindDevice(operation->device)) {
    device->LogInfo("CamVault - requesting disk space reservation of " + std::to_string(gigabytes) +
                    " GB for operation " + GuidText(guid) + ".");
  }
  // The request is capped, while the log line above shows the size asked for.
  server_.ReserveSpace(guid, std::min(gigabytes, kMaxReserveGb));
  // A host that never answers would hold every other camera's turn for ever.
  auto& timer = answerTimers_[operation.get()];
  if (!timer) timer = std::make_unique<ScopedTimer>(timers_);
  // The timer holds the operation weakly, so waiting for an answer doesn't keep a removed
  // operation alive.
  std::weak_ptr<SRetrieveOperation> waiting = operation;
  timer->Schedule(std::chrono::milliseconds(kReservationAnswerMs), [this, waiting] {
    const auto operation = waiting.lock();
    if (operation == nullptr) return;
    answerTimers_.erase(operation.get());
    // The answer may have come, or the attempt ended, before the timer fired; then there is
    // nothing to fail.
    if (operation->state != ERetrieveState::Running || operation->reservationHeld) return;
    server_.LogError("CamVault - the host did not answer the disk space reservation for operation " +
                     GuidText(operation->guid) + " within " + std::to_string(kReservationAnswerMs / 1000) + " s.");
    // A missing answer takes the normal failure path: it counts as an attempt and frees the turn.
    FailRunning(operation, "reserving disk space", 0);
  });
}

// Stops the wait for an answer, then starts the download, provided the operation still runs and
// holds no space yet.
void CCamVault::OnSpaceReserved(const boost::uuids::uuid& guid, const std::string& tmpDir, const std::string& outDir) {
  const auto operation = FindOperation(guid);
  if (operation == nullptr) return;
  answerTimers_.erase(operation.get());
  if (operation->state != ERetrieveState::Running) {
    // The attempt this grant was for has ended: nothing will download into it.
    server_.LogInfo("CamVault - operation " + GuidText(guid) + " is not running; its disk space is released.");
    server_.ReleaseSpace(guid);
    return;
  }
  if (operation->reservationHeld) {
    // The download of the first grant is under way; starting it again would replay the gap twice, and
    // giving the space back would take it from that download.
    server_.LogInfo("CamVault - operation " + GuidText(guid) +
                    " already holds its disk space; the repeated grant is ignored.");
    return;
  }
  // Set before the steps that can fail, so that a failure below returns the space through
  // EndAttempt.
  operation->reservationHeld = true;
  ICamVaultDevice* device = plugIn_.FindDevice(operation->device);
  if (device == nullptr) return;
  std::error_code error;
  const auto status = std::filesystem::status(tmpDir, error);
  if (error || status.type() == std::filesystem::file_type::not_found) {
    // Trouble reading the status also leads to creating the directory; the error is cleared so
    // that only the creation's own result is judged.
    error.clear();
    std::filesystem::create_directories(tmpDir, error);
    if (error) {
      device->LogError(std::string("CamVault - error '") + error.category().name() + ":" +
                       std::to_string(error.value()) + "' trying to create directory '" + QuotedPath(tmpDir) + "'");
      FailRunning(operation, "creating the temporary directory", 0);
      return;
    }
  }
  device->LogInfo("CamVault - download recordings in gap from " + Time(operation->gapStart) + " to " +
                  Time(operation->gapEnd) + " for op " + GuidText(guid));
  // Both paths must be in place before the device gets the operation to download.
  operation->outDir = outDir;
  operation->tmpDir = tmpDir;
  device->StartDownload(operation);
}

void CCamVault::OnReservationFailed(const boost::uuids::uuid& guid) {
  const auto operation = FindOperation(guid);
  if (operation == nullptr) return;
  answerTimers_.erase(operation.get());
  if (ICamVaultDevice* device = plugIn_.FindDevice(operation->device)) {
    device->LogInfo("CamVault - unable to reserve disk space for operation " + GuidText(guid));
  }
  // Goes through the checked entry, so a refusal that arrives after the attempt has ended isn't
  // counted.
  OnOperationFailed(operation, "reserving disk space", 0);
}

// The flag makes repeated calls harmless: EndAttempt, LeaveQueue and the destructor may all call
// it, and the host is told once per grant.
void CCamVault::Release(SRetrieveOperation& operation) {
  if (!operation.reservationHeld) return;
  server_.ReleaseSpace(operation.guid);
  operation.reservationHeld = false;
}

// Closes one attempt: returns its space, stops the answer timer, counts it if asked and logs the
// outcome. A counted attempt leaves the state at Ended, even with tries left; FailRunning then
// moves it to RetryWait. An uncounted one leaves the state to the caller.
void CCamVault::EndAttempt(SRetrieveOperation& operation, const std::string& reason, bool counted) {
  Release(operation);
  answerTimers_.erase(&operation);
  // Counted before the comparison below: with a limit of 3, the third failure makes attempts 3,
  // which is no longer under the limit, and is logged as final.
  if (counted && operation.state != ERetrieveState::Completed) ++operation.attempts;
  if (ICamVaultDevice* device = plugIn_.FindDevice(operation.device)) {
    std::string text = "CamVault - operation " + GuidText(operation.guid) + " " + reason;
    int level = tessera::host::kLog50;
    if (!counted) {
      text += ". Transient disconnect, attempt count unchanged (" + std::to_string(operation.attempts) +
              "). Will resume on reconnect.";
    } else if (operation.state == ERetrieveState::Completed) {
    } else if (operation.attempts < attemptLimit_) {
      text += ". Attempt number " + std::to_string(operation.attempts) + " failed. The operation will be retried.";
    } else {
      text += ". Retry limit has been exceeded. This operation has failed.";
      level = tessera::host::kLogError;
    }
    device->Log(level, text);
  }
  if (counted) operation.state = ERetrieveState::Ended;
}

void CCamVault::OnOperationCompleted(const std::shared_ptr<SRetrieveOperation>& operation) {
  if (operation == nullptr || operation->state != ERetrieveState::Running) return;
  // Completed is set first so that EndAttempt neither counts the attempt nor adds a retry text. It
  // then sets Ended, which lets Sweep remove the operation.
  operation->state = ERetrieveState::Completed;
  EndAttempt(*operation, "completed successfully", true);
  Sweep();
}

void CCamVault::OnOperationFailed(const std::shared_ptr<SRetrieveOperation>& operation, const std::string& what,
                                  int code) {
  // Reports for an operation that isn't running, such as a late or repeated one, are dropped, so
  // one attempt can't be counted twice.
  if (operation == nullptr || operation->state != ERetrieveState::Running) return;
  FailRunning(operation, what, code);
}

// Expects a running operation. It counts the failure, then either holds the device's operations
// until the retry timer fires or lets the others go on.
void CCamVault::FailRunning(const std::shared_ptr<SRetrieveOperation>& operation, const std::string& what, int code) {
  const uint32_t device = operation->device;
  EndAttempt(*operation,
             "operation " + GuidText(operation->guid) + " failed with error " + std::to_string(code) +
                 " attempting to " + what,
             true);
  // This includes the failed operation, which EndAttempt has just set to Ended: with attempts left
  // it goes to RetryWait. At the limit it stays Ended and Sweep removes it.
  for (const auto& other : queue_) {
    if (other->device == device && other->attempts < attemptLimit_) other->state = ERetrieveState::RetryWait;
  }
  // The old timer must go first, since emplace doesn't replace an entry already held for the
  // device.
  retryTimers_.erase(device);
  bool waiting = false;
  if (operation->state == ERetrieveState::RetryWait) {
    auto timer = std::make_unique<ScopedTimer>(timers_);
    // The delay is in nanoseconds. If the timer can't be scheduled, waiting stays false and the
    // operations are queued again below, or they would stay in RetryWait with nothing to wake
    // them.
    waiting =
        timer->Schedule(std::chrono::nanoseconds(operation->retryDelay), [this, device] { ResumeDevice(device); });
    if (waiting) retryTimers_.emplace(device, std::move(timer));
  }
  // At the limit, or with no timer to wait for, the device's other operations may go on.
  if (!waiting) {
    for (const auto& other : queue_) {
      if (other->device == device && other->state == ERetrieveState::RetryWait) other->state = ERetrieveState::Queued;
    }
  }
  // Last, since it removes and saves according to the states settled above.
  Sweep();
}

// Run by the retry timer. Operations interrupted meanwhile keep that state, and starting still
// requires a connected device.
void CCamVault::ResumeDevice(uint32_t device) {
  retryTimers_.erase(device);
  for (const auto& operation : queue_) {
    if (operation->device == device && operation->state == ERetrieveState::RetryWait) {
      operation->state = ERetrieveState::Queued;
    }
  }
  StartNextOperation();
}

// Must run before the queue entry is erased: the answer timers are keyed by the operation's
// address, and its space would otherwise stay reserved.
void CCamVault::LeaveQueue(SRetrieveOperation& operation) {
  Release(operation);
  answerTimers_.erase(&operation);
}

// Drops ended operations, saves, and then either reports that all work is done or schedules the
// next start. The save follows the removal, so ended operations aren't stored.
void CCamVault::Sweep() {
  for (auto it = queue_.begin(); it != queue_.end();) {
    if ((*it)->state == ERetrieveState::Ended) {
      (*it)->state = ERetrieveState::Removed;
      LeaveQueue(**it);
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  SaveState();
  if (queue_.empty()) {
    // A device still waiting on a retry timer holds back the report that everything is done.
    if (retryTimers_.empty()) {
      server_.LogInfo("CamVault - all operations completed.");
      server_.OnAllOperationsCompleted();
    }
  } else if (!startTimer_.Pending()) {
    ScheduleStart(kSweepStartDelayMs);
  }
}

// Removes all that is held for the device: operations, retry timer, both list entries and its
// disconnect record. Its operations leave the queue whatever their state, and LeaveQueue returns
// their space.
void CCamVault::OnDeviceDeleted(uint32_t pluginId, uint32_t device) {
  const RetrieveQueue operations = queue_;
  for (const auto& operation : operations) InterruptOperation(device, *operation, "the user deleted the device");
  for (auto it = queue_.begin(); it != queue_.end();) {
    if ((*it)->device == device) {
      LeaveQueue(**it);
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  // Otherwise the timer would later fire for a device that is gone.
  retryTimers_.erase(device);
  if (auto it = std::find(recordingDevices_.begin(), recordingDevices_.end(), device); it != recordingDevices_.end()) {
    recordingDevices_.erase(it);
  }
  if (auto it = std::find(connectedDevices_.begin(), connectedDevices_.end(), device); it != connectedDevices_.end()) {
    connectedDevices_.erase(it);
  }
  // An open gap is forgotten too, or it would be saved and stay without a device to close it.
  const SCamVaultDeviceKey key{0, device, pluginId};
  if (auto it =
          std::find_if(records_.begin(), records_.end(), [&](const SDisconnectRecord& r) { return r.key == key; });
      it != records_.end()) {
    records_.erase(it);
  }
  // The deletion may have freed a turn for another device.
  if (!queue_.empty() && !startTimer_.Pending()) ScheduleStart(0);
  SaveState();
}

void CCamVault::OnDeviceDisabled(uint32_t device) {
  // Dated now, without the 10 s lead used for a lost connection. The record opens a gap, so the
  // time disabled is retrieved after the next connect. A running attempt is counted only if the
  // device already reports itself disabled.
  OnDeviceDisconnected(device, store_.Now(), "the user disabled the device");
  SaveState();
}

void CCamVault::ResetAttempts(const std::shared_ptr<SRetrieveOperation>& operation, int value) {
  // The server is told even when there is no operation to reset.
  server_.OnAttemptsReset(value);
  if (operation != nullptr) operation->attempts = 0;
}

}  // namespace ipcam
