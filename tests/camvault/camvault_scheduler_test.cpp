/*
 * Drives the Cam Vault scheduler through connection reports, host grants and device answers, and
 * checks what it queues, starts, saves, logs and releases. Typically a test registers a device,
 * reports a loss and a reconnect to create an operation, runs the timers so that it starts, grants
 * disk space, and then reports completion or failure. Starts, retries and timeouts depend on the
 * timer queue, which moves when a test calls RunDue or RunFor; the time of a connection report is
 * a separate argument and does not advance it. Unloading is tested by destroying the vault.
 */
#include "camvault/camvault.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "camvault/camvault_doubles.h"
#include "camvault/ps_test_files.h"
#include "util/timer_queue_fixture.h"

namespace {

using namespace std::chrono;
using ipcam::CCamVault;
using ipcam::ECamVaultConnection;
using ipcam::ERetrieveState;
using ipcam::GuidText;
using ipcam::SCamVaultDeviceKey;
using tessera::testing::FakeDevice;
using tessera::testing::FakePlugIn;
using tessera::testing::FakeServer;
using tessera::testing::FakeStore;
using tessera::testing::TextsWith;

// Must equal what FakePlugIn::GetPluginId returns, because registrations under another plug-in id
// are refused.
constexpr uint32_t kPluginId = 0x1a0000;
// 2026-01-01T00:00:00Z
const system_clock::time_point kT0 = system_clock::from_time_t(1'767'225'600);

// Records and gap limits are held as nanoseconds since the epoch, so expected times are converted
// to the same unit.
int64_t Ns(system_clock::time_point t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

class Scheduler : public ipcam::TimerQueue {
 protected:
  void SetUp() override { Make(); }
  // The assignment constructs the new vault before it destroys the old one. A test that restarts
  // must therefore reset vault_ first, or the new vault would load its state before the old one
  // has saved it.
  void Make() { vault_ = std::make_unique<CCamVault>(server_, store_, plugIn_, queue_); }

  FakeDevice& Recording(uint32_t number) {
    // The device has to exist in the plug-in before it is registered. Calling this twice for one
    // number would replace the fake and then fail the expectation, as the number is already
    // registered.
    FakeDevice& device = plugIn_.Add(number);
    EXPECT_TRUE(vault_->OnDeviceRecording(kPluginId, number));
    return device;
  }
  void Report(uint32_t number, ECamVaultConnection status, system_clock::time_point when) {
    vault_->OnConnectionStatus(SCamVaultDeviceKey{0, number, kPluginId}, status, when);
  }
  // Connected at kT0, lost at kT0 + 100 s, back at kT0 + 200 s; the gap's operation then starts.
  std::shared_ptr<ipcam::SRetrieveOperation> Gap(uint32_t number, seconds offset = seconds(0)) {
    Report(number, ECamVaultConnection::kConnected, kT0 + offset);
    Report(number, ECamVaultConnection::kDisconnected, kT0 + offset + seconds(100));
    Report(number, ECamVaultConnection::kConnected, kT0 + offset + seconds(200));
    // The newest operation is at the back. The device must already be registered as recording:
    // otherwise the reports are ignored and, with an empty queue, there is no last element to
    // return.
    return vault_->Queue().back();
  }
  // The host's grant for a running operation, with a temporary folder that can be made.
  void Grant(const std::shared_ptr<ipcam::SRetrieveOperation>& operation) {
    // The operation must be running by now, so the timers have to be run after Gap; a grant for
    // one that is still queued is released at once.
    vault_->RequestReservation(operation->guid, 3);
    vault_->OnSpaceReserved(operation->guid, (dir_.path() / "tmp").string(), (dir_.path() / "out").string());
  }

  tessera::testing::ScratchFolder dir_;
  FakeServer server_;
  FakeStore store_;
  FakePlugIn plugIn_;
  // Declared last so that it is destroyed first: its destructor still saves to the store, writes
  // to the log and releases held grants.
  std::unique_ptr<CCamVault> vault_;
};

TEST_F(Scheduler, ReconnectCreatesTheGapFromTenSecondsBeforeTheFirstLossAndStartsIt) {
  FakeDevice& device = Recording(1);
  Report(1, ECamVaultConnection::kConnected, kT0);
  Report(1, ECamVaultConnection::kDisconnected, kT0 + seconds(100));
  // A further loss with no connection between adds no record and does not move the first one, so
  // the gap starts at 100 - 10 = 90 s and not at 140 s.
  Report(1, ECamVaultConnection::kDisconnected, kT0 + seconds(150));
  ASSERT_EQ(vault_->Records().size(), 1u);
  EXPECT_EQ(vault_->Records()[0].time, Ns(kT0 + seconds(90)));
  Report(1, ECamVaultConnection::kConnected, kT0 + seconds(200));

  ASSERT_EQ(vault_->Queue().size(), 1u);
  const auto operation = vault_->Queue()[0];
  EXPECT_EQ(operation->gapStart, Ns(kT0 + seconds(90)));
  // The ten-second margin applies to the start alone; the end is the time of the reconnect itself.
  // In the log texts 90 s and 200 s after midnight appear as 00:01:30 and 00:03:20.
  EXPECT_EQ(operation->gapEnd, Ns(kT0 + seconds(200)));
  EXPECT_EQ(operation->state, ERetrieveState::Queued);
  EXPECT_EQ(operation->guid.version(), boost::uuids::uuid::version_random_number_based);
  EXPECT_EQ(operation->guid.variant(), boost::uuids::uuid::variant_rfc_4122);
  EXPECT_TRUE(vault_->Records().empty());
  EXPECT_EQ(TextsWith(server_.log, "CamVault - operation starting.", 25).size(), 1u);
  const std::string guid = GuidText(operation->guid);
  EXPECT_EQ(TextsWith(device.log,
                      "CamVault - operation " + guid +
                          " for gap start time 2026-01-01T00:01:30Z gap end time 2026-01-01T00:03:20Z "
                          "was created",
                      50)
                .size(),
            1u);
  // Four reports were made, and the repeated loss counts too, although it changed no record.
  EXPECT_EQ(store_.saves, 4) << "each accepted report saves";
  EXPECT_TRUE(device.started.empty()) << "the start waits for the timer";
  queue_.RunDue();
  ASSERT_EQ(device.started.size(), 1u);
  EXPECT_EQ(operation->state, ERetrieveState::Running);
  EXPECT_EQ(
      TextsWith(device.log,
                "CamVault - operation " + guid + " for gap 2026-01-01T00:01:30Z to 2026-01-01T00:03:20Z is starting",
                50)
          .size(),
      1u);

  // A second connected report without a loss between creates nothing.
  Report(1, ECamVaultConnection::kConnected, kT0 + seconds(300));
  EXPECT_EQ(vault_->Queue().size(), 1u);
}

// Device 2 exists but is not registered, and device 3 does not exist at all. Their reports leave
// no record and do not even cause a save. Registration succeeds once per device, and its result
// tells the caller whether anything was added.
TEST_F(Scheduler, ReportsOfDevicesThatDoNotRecordChangeNothing) {
  plugIn_.Add(2);
  Report(2, ECamVaultConnection::kDisconnected, kT0);
  Report(2, ECamVaultConnection::kConnected, kT0 + seconds(60));
  Report(3, ECamVaultConnection::kDisconnected, kT0);
  EXPECT_TRUE(vault_->Records().empty());
  EXPECT_TRUE(vault_->Queue().empty());
  EXPECT_EQ(store_.saves, 0);
  EXPECT_FALSE(vault_->IsDeviceRecording(2));
  EXPECT_FALSE(vault_->OnDeviceRecording(kPluginId, 3)) << "no such device";
  EXPECT_FALSE(vault_->OnDeviceRecording(kPluginId + 1, 2)) << "another plug-in";
  EXPECT_TRUE(vault_->OnDeviceRecording(kPluginId, 2));
  EXPECT_FALSE(vault_->OnDeviceRecording(kPluginId, 2)) << "already registered";
  EXPECT_TRUE(vault_->IsDeviceRecording(2));
}

TEST_F(Scheduler, GrantDownloadsAndCompletionReleasesOnceAndRemovesTheOperation) {
  FakeDevice& device = Recording(1);
  const auto operation = Gap(1);
  queue_.RunDue();
  // The limit applies to what the host is asked for, 512 GB, while the device log still shows the
  // 600 GB that were requested.
  vault_->RequestReservation(operation->guid, 600);
  ASSERT_EQ(server_.reserved.size(), 1u);
  EXPECT_EQ(server_.reserved[0].second, 512u) << "limited to 512 GB";
  EXPECT_EQ(TextsWith(device.log, "requesting disk space reservation of 600 GB for operation").size(), 1u);
  // The parent folder "a" does not exist either, so the grant has to create the whole path and not
  // just its last part.
  const auto tmp = dir_.path() / "a" / "tmp";
  vault_->OnSpaceReserved(operation->guid, tmp.string(), "/out");
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
  ASSERT_EQ(device.downloads.size(), 1u);
  EXPECT_EQ(operation->outDir, "/out");
  EXPECT_EQ(operation->tmpDir, tmp.string());
  EXPECT_TRUE(operation->reservationHeld);
  EXPECT_EQ(TextsWith(device.log,
                      "CamVault - download recordings in gap from 2026-01-01T00:01:30Z to "
                      "2026-01-01T00:03:20Z for op " +
                          GuidText(operation->guid))
                .size(),
            1u);

  // Completion releases the grant, marks the operation as removed, takes it out of the queue and
  // saves the state. As the queue is then empty, the host is also told that all operations are
  // done.
  vault_->OnOperationCompleted(operation);
  EXPECT_EQ(server_.released.size(), 1u);
  EXPECT_EQ(operation->state, ERetrieveState::Removed);
  EXPECT_TRUE(vault_->Queue().empty());
  EXPECT_TRUE(store_.savedQueue.empty()) << "gone from the state file";
  EXPECT_EQ(TextsWith(device.log, GuidText(operation->guid) + " completed successfully", 50).size(), 1u);
  EXPECT_EQ(TextsWith(server_.log, "CamVault - all operations completed.").size(), 1u);
  EXPECT_EQ(server_.allCompleted, 1);

  // The test still holds the operation after its removal, as a late answer from a device might.
  // Neither that nor a null operation may release space or report the end again.
  vault_->OnOperationCompleted(operation);
  vault_->OnOperationCompleted(nullptr);
  vault_->OnOperationFailed(nullptr, "x", 1);
  EXPECT_EQ(server_.released.size(), 1u) << "never a second release";
  EXPECT_EQ(server_.allCompleted, 1);
}

TEST_F(Scheduler, ARepeatedGrantForTheRunningDownloadIsIgnored) {
  FakeDevice& device = Recording(1);
  const auto operation = Gap(1);
  queue_.RunDue();
  Grant(operation);
  ASSERT_EQ(device.downloads.size(), 1u);
  const std::string outDir = operation->outDir;
  // Releasing this second grant would give up space under the same guid that the running download
  // is using, so it is neither taken over nor given back. The folders of the first grant stay in
  // force.
  vault_->OnSpaceReserved(operation->guid, (dir_.path() / "tmp2").string(), (dir_.path() / "out2").string());
  EXPECT_EQ(device.downloads.size(), 1u) << "the download is not started again";
  EXPECT_EQ(operation->outDir, outDir);
  EXPECT_TRUE(server_.released.empty()) << "the space of the running download stays held";
  EXPECT_EQ(TextsWith(server_.log, "the repeated grant is ignored").size(), 1u);
  vault_->OnOperationCompleted(operation);
  EXPECT_EQ(server_.released.size(), 1u);
}

TEST_F(Scheduler, FailureWaitsThirtySecondsThenTheLimitEndsTheOperation) {
  FakeDevice& device = Recording(1);
  const auto operation = Gap(1);
  queue_.RunDue();
  vault_->RequestReservation(operation->guid, 1);
  // A refused reservation counts as a failed attempt just like a failure reported by the device,
  // and is logged with error 0.
  vault_->OnReservationFailed(operation->guid);
  EXPECT_EQ(operation->attempts, 1);
  EXPECT_EQ(operation->state, ERetrieveState::RetryWait);
  EXPECT_EQ(TextsWith(device.log, "Attempt number 1 failed. The operation will be retried.", 50).size(), 1u);
  EXPECT_EQ(TextsWith(device.log, "failed with error 0 attempting to reserving disk space").size(), 1u);
  // The wait is checked on both sides of its limit: nothing has restarted after 29,999 ms, and the
  // second start comes at exactly 30,000 ms.
  RunFor(milliseconds(29'999));
  EXPECT_EQ(device.started.size(), 1u);
  RunFor(milliseconds(1));
  ASSERT_EQ(device.started.size(), 2u);
  EXPECT_EQ(operation->state, ERetrieveState::Running);

  // The second counted failure reaches the limit. The operation leaves the queue instead of
  // waiting for another retry, and the log level rises from 50 to 75.
  vault_->OnOperationFailed(operation, "searching recordings", 7);
  EXPECT_EQ(TextsWith(device.log, "Retry limit has been exceeded. This operation has failed.", 75).size(), 1u);
  EXPECT_TRUE(vault_->Queue().empty());
}

TEST_F(Scheduler, AnswersForAnOperationThatIsNotRunningChangeNothingAndGrantsAreGivenBack) {
  FakeDevice& device = Recording(1);
  const auto operation = Gap(1);
  // Queued, not started yet.
  vault_->OnOperationFailed(operation, "searching", 1);
  // Answers count only while an operation is running. Here the attempt count stays at 0 and the
  // operation stays queued, so an early answer neither uses up an attempt nor removes a gap that
  // was not fetched.
  vault_->OnOperationCompleted(operation);
  EXPECT_EQ(operation->attempts, 0);
  EXPECT_EQ(operation->state, ERetrieveState::Queued);
  ASSERT_EQ(vault_->Queue().size(), 1u);

  // The host has set the space aside although nothing can use it yet. The grant is released
  // straight away, or the space would stay reserved with no download to free it.
  vault_->OnSpaceReserved(operation->guid, (dir_.path() / "tmp").string(), "/out");
  EXPECT_FALSE(operation->reservationHeld);
  EXPECT_TRUE(device.downloads.empty());
  ASSERT_EQ(server_.released.size(), 1u);
  EXPECT_EQ(server_.released[0], operation->guid);

  boost::uuids::uuid unknown{};
  // A guid that matches no queued operation leads to an error line and sends no request to the
  // host.
  vault_->RequestReservation(unknown, 5);
  EXPECT_TRUE(server_.reserved.empty());
  EXPECT_EQ(TextsWith(server_.log, "CamVault - operation 00000000-0000-0000-0000-000000000000 not found.", 75).size(),
            1u);
}

TEST_F(Scheduler, HostSilenceAndAnUncreatableTempFolderCountAsFailedAttempts) {
  FakeDevice& device = Recording(1);
  const auto operation = Gap(1);
  queue_.RunDue();
  vault_->RequestReservation(operation->guid, 2);
  // The host has 60 seconds to answer. One millisecond before that the operation is still running;
  // at 60,000 ms the silence becomes a failed attempt and the usual retry wait begins.
  RunFor(milliseconds(59'999));
  EXPECT_EQ(operation->state, ERetrieveState::Running);
  RunFor(milliseconds(1));
  EXPECT_EQ(operation->attempts, 1);
  EXPECT_EQ(operation->state, ERetrieveState::RetryWait);
  EXPECT_EQ(TextsWith(server_.log, "did not answer the disk space reservation", 75).size(), 1u);

  RunFor(seconds(30));
  ASSERT_EQ(operation->state, ERetrieveState::Running);
  // A regular file stands where a parent folder is needed, so creating a folder beneath it fails
  // on any account and platform.
  const auto blocker = dir_.path() / "file";
  { std::ofstream(blocker) << "x"; }
  vault_->RequestReservation(operation->guid, 2);
  vault_->OnSpaceReserved(operation->guid, (blocker / "tmp").string(), "/out");
  EXPECT_TRUE(device.downloads.empty());
  // Streaming a filesystem path puts it in double quotes, which is why they appear inside the
  // single quotes of the message.
  EXPECT_EQ(TextsWith(device.log, "trying to create directory '\"" + (blocker / "tmp").string() + "\"'", 75).size(),
            1u);
  // One release in total: the first attempt ended without a grant and so had nothing to give back.
  EXPECT_EQ(server_.released.size(), 1u) << "the grant is given back";
  EXPECT_TRUE(vault_->Queue().empty()) << "second counted failure: the limit";
  // The timer of the first request does not fire into the removed operation.
  RunFor(seconds(120));
  EXPECT_EQ(server_.released.size(), 1u);
}

TEST_F(Scheduler, TransientLossReleasesKeepsTheCountAndResumesFirstAfterReconnect) {
  FakeDevice& device = Recording(1);
  const auto operation = Gap(1);
  queue_.RunDue();
  Grant(operation);
  // A lost connection is not counted as a failure. The operation becomes Interrupted with its
  // attempt count still at 0, and its grant is released because the download cannot go on.
  Report(1, ECamVaultConnection::kDisconnected, kT0 + seconds(300));
  EXPECT_EQ(operation->state, ERetrieveState::Interrupted);
  EXPECT_EQ(operation->attempts, 0);
  EXPECT_EQ(server_.released.size(), 1u);
  EXPECT_EQ(TextsWith(device.log,
                      "the network connection to the device was lost. Transient disconnect, attempt "
                      "count unchanged (0). Will resume on reconnect.",
                      50)
                .size(),
            1u);
  Report(1, ECamVaultConnection::kConnected, kT0 + seconds(400));
  // The loss during the download is a gap of its own, from 300 - 10 = 290 s, so a second operation
  // is queued behind the interrupted one.
  ASSERT_EQ(vault_->Queue().size(), 2u);
  EXPECT_EQ(vault_->Queue()[1]->gapStart, Ns(kT0 + seconds(290)));
  queue_.RunDue();
  ASSERT_EQ(device.started.size(), 2u);
  EXPECT_EQ(device.started[1], operation) << "the older operation goes first";
}

TEST_F(Scheduler, ARepeatedConnectedReportDoesNotKeepARunningOperationAliveThroughALoss) {
  FakeDevice& one = Recording(1);
  FakeDevice& two = Recording(2);
  const auto first = Gap(1);
  const auto second = Gap(2, seconds(1));
  queue_.RunDue();
  ASSERT_EQ(first->state, ERetrieveState::Running);
  // The device reports its connection again (a recording summary answer), then loses it.
  Report(1, ECamVaultConnection::kConnected, kT0 + seconds(250));
  Report(1, ECamVaultConnection::kDisconnected, kT0 + seconds(300));
  EXPECT_EQ(first->state, ERetrieveState::Interrupted);
  EXPECT_EQ(TextsWith(one.log, "Transient disconnect", 50).size(), 1u);
  // Nothing will answer the interrupted search; the other device's operation must not wait for it.
  RunFor(minutes(10));
  ASSERT_EQ(two.started.size(), 1u);
  EXPECT_EQ(two.started[0], second);

  // Reported twice, a device is still recorded once at unloading.
  Report(2, ECamVaultConnection::kConnected, kT0 + seconds(400));
  // The time of the records written at unloading comes from the store's clock, so it has to be set
  // before the vault is destroyed.
  store_.now = Ns(kT0 + seconds(900));
  vault_.reset();
  const auto records = std::count_if(store_.savedRecords.begin(), store_.savedRecords.end(),
                                     [](const ipcam::SDisconnectRecord& r) { return r.key.device == 2; });
  EXPECT_EQ(records, 1);
}

// Without a call to SetMaxParallelDevices one device is served at a time, so the operation of
// device 2 stays queued while device 1 is busy. After the completion the next start comes at 1000
// ms and not at 999 ms.
TEST_F(Scheduler, SingleModeRunsOneDeviceAndTheNextStartsASecondAfterTheSweep) {
  FakeDevice& one = Recording(1);
  FakeDevice& two = Recording(2);
  const auto first = Gap(1);
  const auto second = Gap(2, seconds(1));
  queue_.RunDue();
  EXPECT_EQ(one.started.size(), 1u);
  EXPECT_TRUE(two.started.empty());
  vault_->OnOperationCompleted(first);
  RunFor(milliseconds(999));
  EXPECT_TRUE(two.started.empty());
  RunFor(milliseconds(1));
  ASSERT_EQ(two.started.size(), 1u);
  EXPECT_EQ(two.started[0], second);
}

TEST_F(Scheduler, ParallelModeStartsUpToTheLimitInQueueOrder) {
  // Two of the three devices may run together. The third waits for a free place, although all
  // three operations are due at the same time, and starts one second after the first has
  // completed.
  vault_->SetMaxParallelDevices(2);
  FakeDevice& one = Recording(1);
  FakeDevice& two = Recording(2);
  FakeDevice& three = Recording(3);
  const auto a = Gap(1);
  Gap(2, seconds(1));
  Gap(3, seconds(2));
  queue_.RunDue();
  EXPECT_EQ(one.started.size(), 1u);
  EXPECT_EQ(two.started.size(), 1u);
  EXPECT_TRUE(three.started.empty());
  vault_->OnOperationCompleted(a);
  RunFor(seconds(1));
  EXPECT_EQ(three.started.size(), 1u);
}

TEST_F(Scheduler, DeletingADeviceReleasesItsGrantAndKeepsTheOthersInOrder) {
  Recording(1);
  Recording(2);
  const auto a = Gap(1);
  const auto b = Gap(2, seconds(1));
  Report(1, ECamVaultConnection::kDisconnected, kT0 + seconds(500));
  Report(1, ECamVaultConnection::kConnected, kT0 + seconds(600));
  // This loss is left open: device 1 now has two queued operations, before and after b, and one
  // disconnect record, but cannot start anything. That lets b run although it is second in the
  // queue.
  Report(1, ECamVaultConnection::kDisconnected, kT0 + seconds(700));
  queue_.RunDue();
  ASSERT_EQ(vault_->Queue().size(), 3u);
  // b is the only startable one: device 1 is away.
  ASSERT_EQ(b->state, ERetrieveState::Running);
  Grant(b);
  // Device 2 is deleted in the middle of its download. Its operation goes and its grant is
  // released, while the two operations of device 1 close up without changing their order.
  vault_->OnDeviceDeleted(kPluginId, 2);
  EXPECT_EQ(server_.released.size(), 1u) << "a held grant goes back when its operation leaves the queue";
  ASSERT_EQ(vault_->Queue().size(), 2u);
  EXPECT_EQ(vault_->Queue()[0], a);
  EXPECT_FALSE(vault_->IsDeviceRecording(2));
  // Deleting the device removes its open disconnect record along with its operations, so nothing
  // of it is left to be saved.
  vault_->OnDeviceDeleted(kPluginId, 1);
  EXPECT_TRUE(vault_->Queue().empty());
  EXPECT_TRUE(vault_->Records().empty());
}

TEST_F(Scheduler, UnloadRecordsConnectedDevicesAndGivesBackHeldGrants) {
  Recording(1);
  Recording(2);
  const auto operation = Gap(1);
  Report(2, ECamVaultConnection::kConnected, kT0);
  queue_.RunDue();
  Grant(operation);
  store_.now = Ns(kT0 + seconds(900));
  // Destroying the vault writes a disconnect record for both connected devices, since nothing is
  // recorded while it is unloaded. The running operation remains in the saved queue, but its grant
  // is given back.
  vault_.reset();
  EXPECT_EQ(server_.released.size(), 1u);
  ASSERT_EQ(store_.savedRecords.size(), 2u);
  // The time is taken exactly as the store reports it, without the ten-second margin that a
  // reported loss gets.
  for (const auto& record : store_.savedRecords) EXPECT_EQ(record.time, Ns(kT0 + seconds(900)));
  ASSERT_EQ(store_.savedQueue.size(), 1u);
  EXPECT_EQ(TextsWith(server_.log, "CamVault - saving state and unloading.", 25).size(), 1u);

  // After a restart the saved gap becomes an operation on the next reconnect.
  store_.loadRecords = store_.savedRecords;
  store_.loadQueue = store_.savedQueue;
  Make();
  ASSERT_EQ(vault_->Queue().size(), 1u);
  // Registrations are not part of the saved state, so the device has to be registered again before
  // its reports count.
  EXPECT_TRUE(vault_->OnDeviceRecording(kPluginId, 1));
  Report(1, ECamVaultConnection::kConnected, kT0 + seconds(1000));
  ASSERT_EQ(vault_->Queue().size(), 2u);
  // The new gap starts at the 900 s recorded at unloading and follows the restored operation,
  // which keeps its place at the front.
  EXPECT_EQ(vault_->Queue()[1]->gapStart, Ns(kT0 + seconds(900)));
}

TEST_F(Scheduler, LoadAndSaveFailuresAreLoggedAndWorkGoesOn) {
  vault_.reset();
  // Unloading the first vault has written to the log, and clearing it leaves just the lines of the
  // restart.
  server_.log.clear();
  store_.loadError = "error opening or parsing camvault_tessera.xml";
  Make();
  EXPECT_EQ(
      TextsWith(server_.log,
                "CamVault - Error 'error opening or parsing camvault_tessera.xml' reading Cam Vault persisted state.",
                75)
          .size(),
      1u);
  store_.failSave = true;
  Recording(1);
  Gap(1);
  // Each of the three reports made by Gap tries to save and fails, giving three lines; the
  // registration adds none. The operation is queued all the same, since the state in memory does
  // not depend on the save.
  EXPECT_EQ(TextsWith(server_.log, "CamVault - Error 'disk full' writing Cam Vault persisted state.", 75).size(), 3u);
  EXPECT_EQ(vault_->Queue().size(), 1u);
}

}  // namespace
