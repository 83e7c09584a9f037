#pragma once
// The retrieval scheduler: it remembers when a recording camera was lost, creates an operation for the
// gap when it is back, starts operations one device at a time (by default), asks the host for disk space,
// counts failed attempts, retries a device after 30 s and gives up after the attempt limit. Its gaps and
// queue are saved after every change that matters.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/random_generator.hpp>

#include "camvault/camvault_event_sink.h"
#include "camvault/retrieve_operation.h"
#include "util/scoped_timer.h"

namespace ipcam {

class ICamVaultDevice;
class ICamVaultPlugIn;
class ICamVaultServer;
class IDelayedExecution;
class IPersistentStore;

// How long the host may take to answer a reservation before the attempt counts as failed.
inline constexpr uint32_t kReservationAnswerMs = 60'000;

class CCamVault : public ICamVaultEventSink {
 public:
  CCamVault(ICamVaultServer& server, IPersistentStore& store, ICamVaultPlugIn& plugIn, IDelayedExecution& timers);
  ~CCamVault() override;
  CCamVault(const CCamVault&) = delete;
  CCamVault& operator=(const CCamVault&) = delete;

  bool IsDeviceRecording(uint32_t device) override;
  void SetMaxAttempts(int limit);
  void SetMaxParallelDevices(uint16_t limit);

  bool OnDeviceRecording(uint32_t pluginId, uint32_t device) override;
  void OnSpaceReserved(const boost::uuids::uuid& guid, const std::string& tmpDir, const std::string& outDir) override;
  void OnReservationFailed(const boost::uuids::uuid& guid) override;
  void OnDeviceDeleted(uint32_t pluginId, uint32_t device) override;
  void OnDeviceDisabled(uint32_t device) override;
  void OnConnectionStatus(const SCamVaultDeviceKey& key, ECamVaultConnection status,
                          std::chrono::system_clock::time_point when) override;
  void RequestReservation(const boost::uuids::uuid& guid, uint32_t gigabytes) override;
  void ResetAttempts(const std::shared_ptr<SRetrieveOperation>& operation, int value) override;
  void OnOperationCompleted(const std::shared_ptr<SRetrieveOperation>& operation) override;
  void OnOperationFailed(const std::shared_ptr<SRetrieveOperation>& operation, const std::string& what,
                         int code) override;

  // For tests and the instance's report: the queue in order and the open gaps.
  const RetrieveQueue& Queue() const { return queue_; }
  const DisconnectRecords& Records() const { return records_; }

 private:
  void OnDeviceDisconnected(uint32_t device, int64_t time, const std::string& reason);
  void InterruptOperation(uint32_t device, SRetrieveOperation& operation, const std::string& reason);
  void StartNextOperation();
  void StartOn(ICamVaultDevice& device, const std::shared_ptr<SRetrieveOperation>& operation);
  void EndAttempt(SRetrieveOperation& operation, const std::string& reason, bool counted);
  void Release(SRetrieveOperation& operation);
  void FailRunning(const std::shared_ptr<SRetrieveOperation>& operation, const std::string& what, int code);
  void ResumeDevice(uint32_t device);
  void Sweep();
  void SaveState();
  void ScheduleStart(uint32_t delayMs);
  void LeaveQueue(SRetrieveOperation& operation);
  std::shared_ptr<SRetrieveOperation> FindOperation(const boost::uuids::uuid& guid);
  ICamVaultDevice* RecordingDevice(uint32_t device);
  bool IsConnected(uint32_t device) const;
  bool IsRegistered(uint32_t device) const;

  ICamVaultServer& server_;
  IPersistentStore& store_;
  ICamVaultPlugIn& plugIn_;
  IDelayedExecution& timers_;
  uint16_t deviceLimit_ = 1;
  int32_t attemptLimit_ = 2;
  std::vector<uint32_t> recordingDevices_;
  std::vector<uint32_t> connectedDevices_;
  DisconnectRecords records_;
  RetrieveQueue queue_;
  std::map<uint32_t, std::unique_ptr<ScopedTimer>> retryTimers_;
  std::map<const SRetrieveOperation*, std::unique_ptr<ScopedTimer>> answerTimers_;
  ScopedTimer startTimer_;
  boost::uuids::random_generator random_;
};

}  // namespace ipcam
