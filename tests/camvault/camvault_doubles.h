/*
 * Records the calls the scheduler makes and returns answers that a test has set beforehand. A test
 * fills the public fields, such as the store's clock, its records to load or its failure switch,
 * lets the scheduler act, and then reads the recorded vectors and counters. None of these classes
 * calls back into the scheduler, so a reservation stays unanswered and a started operation stays
 * running until the test itself delivers the grant, the completion or the failure.
 */
#pragma once
// Stand-ins for what the scheduler talks to: the host (reservations and log lines), the state store, the
// plug-in with its devices, and the devices themselves, each keeping what it was asked.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "camvault/camvault_device.h"
#include "camvault/camvault_plugin.h"
#include "camvault/camvault_server.h"
#include "camvault/persistent_store.h"

namespace tessera::testing {

struct LogLine {
  int level;
  std::string text;
};

class FakeServer : public ipcam::ICamVaultServer {
 public:
  void ReserveSpace(const boost::uuids::uuid& guid, uint32_t gigabytes) override {
    reserved.emplace_back(guid, gigabytes);
  }
  void ReleaseSpace(const boost::uuids::uuid& guid) override { released.push_back(guid); }
  void OnAttemptsReset(int) override {}
  void LogInfo(const std::string& text) override { log.push_back({25, text}); }
  void LogError(const std::string& text) override { log.push_back({75, text}); }
  void OnAllOperationsCompleted() override { ++allCompleted; }

  std::vector<std::pair<boost::uuids::uuid, uint32_t>> reserved;
  std::vector<boost::uuids::uuid> released;
  std::vector<LogLine> log;
  int allCompleted = 0;
};

class FakeStore : public ipcam::IPersistentStore {
 public:
  void Save(ipcam::DisconnectRecords& records, const ipcam::RetrieveQueue& queue) override {
    // Counted before the possible throw, so failed attempts are included, while the saved fields
    // keep the state of the last save that succeeded.
    ++saves;
    if (failSave) throw std::runtime_error("disk full");
    savedRecords = records;
    savedQueue.clear();
    // Copied by value: the scheduler goes on changing the shared operations, and the snapshot must
    // not change with them.
    for (const auto& operation : queue) savedQueue.push_back(*operation);
  }
  // Records and operations are handed over before the error is thrown, so a failing load can leave
  // partial data with the caller. Each operation is a new object, which keeps loadQueue unchanged.
  void Load(ipcam::DisconnectRecords& records, ipcam::RetrieveQueue& queue) override {
    records.insert(records.end(), loadRecords.begin(), loadRecords.end());
    for (const auto& operation : loadQueue) queue.push_back(std::make_shared<ipcam::SRetrieveOperation>(operation));
    if (!loadError.empty()) throw std::invalid_argument(loadError);
  }
  int64_t Now() override { return now; }

  int saves = 0;
  bool failSave = false;
  int64_t now = 0;
  ipcam::DisconnectRecords savedRecords;
  std::vector<ipcam::SRetrieveOperation> savedQueue;
  ipcam::DisconnectRecords loadRecords;
  std::vector<ipcam::SRetrieveOperation> loadQueue;
  std::string loadError;
};

class FakeDevice : public ipcam::ICamVaultDevice {
 public:
  explicit FakeDevice(uint32_t number) : number_(number) {}
  uint32_t GetDeviceNumber() override { return number_; }
  void StartOperation(std::shared_ptr<ipcam::SRetrieveOperation> operation) override {
    // Holding the shared pointer lets a test compare identities and keeps the operation alive
    // after it has left the queue.
    started.push_back(std::move(operation));
  }
  void StartDownload(std::shared_ptr<ipcam::SRetrieveOperation> operation) override {
    downloads.push_back(std::move(operation));
  }
  void LogInfo(const std::string& text) override { log.push_back({25, text}); }
  void LogError(const std::string& text) override { log.push_back({75, text}); }
  void Log(int level, const std::string& text) override { log.push_back({level, text}); }
  bool IsDisabled() override { return disabled; }

  std::vector<std::shared_ptr<ipcam::SRetrieveOperation>> started;
  std::vector<std::shared_ptr<ipcam::SRetrieveOperation>> downloads;
  std::vector<LogLine> log;
  bool disabled = false;

 private:
  uint32_t number_;
};

class FakePlugIn : public ipcam::ICamVaultPlugIn {
 public:
  uint32_t GetPluginId() override { return 0x1a0000; }
  std::string GetFileName() override { return "tessera.xml"; }
  ipcam::ICamVaultDevice* FindDevice(uint32_t number) override {
    const auto it = devices.find(number);
    return it == devices.end() ? nullptr : it->second.get();
  }
  void OnReservationGranted(const boost::uuids::uuid&, const std::string&, const std::string&) override {}
  void OnReservationFailed(const boost::uuids::uuid&) override {}

  // Adding a number again destroys the earlier device and invalidates references to it. Other
  // devices stay where they are, since each has its own allocation.
  FakeDevice& Add(uint32_t number) { return *(devices[number] = std::make_unique<FakeDevice>(number)); }

  std::map<uint32_t, std::unique_ptr<FakeDevice>> devices;
};

// A negative level matches lines of any level. The result holds copies in log order, so its size
// is the number of matching lines.
inline std::vector<std::string> TextsWith(const std::vector<LogLine>& log, const std::string& fragment,
                                          int level = -1) {
  std::vector<std::string> found;
  for (const auto& line : log) {
    if (line.text.find(fragment) != std::string::npos && (level < 0 || line.level == level)) found.push_back(line.text);
  }
  return found;
}

}  // namespace tessera::testing
