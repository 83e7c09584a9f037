/*
 * Calls the plug-in's exported functions in the order a host would and checks the effects in
 * status blocks, recorded host messages and files on disk. Load brings up a manager inside a
 * process-wide instance, Write and IOCTL put host blocks on its queue, ProcessMessages drains that
 * queue, and Unload takes the manager down again. Because the instance outlives a single test, the
 * fixture unloads after each of its tests and gives each one its own working directory, where the
 * relative file names of the saved configuration and retrieval state end up. Most checks compare
 * exact values: byte offsets, whole documents, log levels and the addresses of released buffers.
 */
#include "tessera/host_abi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "entry/tessera_instance.h"
#include "host/host_log.h"
#include "host/host_recorder.h"
#include "net/curl_request_executor.h"
#include "net/http_request_executor.h"
#include "plugin/ip_manager.h"
#include "plugin/test_device.h"
#include "plugin/manager_fixture.h"
#include "util/delayed_executor.h"

namespace tessera::testing {
namespace {

using ::testing::_;

// The same number appears in the XML documents in decimal, 1703936. A block's target is this value
// with the device number shifted left by 8 and one byte for the device below it, so device 3 with
// low byte 0x11 is 0x1a0311.
constexpr uint64_t kPluginId = 0x1a0000;

// The exports as the host calls them, in a directory of their own for the saved configuration.
class ExportsTest : public ::testing::Test {
 protected:
  // The old directory is captured in the initializer list, before the body moves to the scratch
  // one. The scratch member is declared first, so it already exists when the body asks it for a
  // path.
  ExportsTest() : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(scratch.File(""));
  }
  // Unload comes first, while the recorder is still alive to take the last messages and the
  // scratch directory is still current, so what it saves lands there. It also runs after tests
  // that never loaded or have already unloaded, so a call without a manager has to be harmless.
  // The old directory is restored before the scratch member is destroyed.
  ~ExportsTest() override {
    Unload();
    std::filesystem::current_path(previous);
  }

  // Both blocks are locals that end with this call, so a test that needs to look at the output
  // block has to call Load itself.
  uint32_t LoadWithRecorder() {
    HostLoadInfo in{};
    in.callback = HostRecorder::Function();
    PluginLoadInfo out{};
    return Load(&in, &out);
  }
  // Valid only between Load and Unload: the instance hands out a null manager after Unload, and
  // this dereferences it without a check.
  ipManager& Manager() { return *TesseraInstance::GetInstance().GetManager(); }

  // The block borrows the string's buffer. A string behind a queued block must therefore stay
  // alive and unchanged until the plug-in has processed or released the block, which is why the
  // tests keep theirs in named variables.
  static HostDataBlock Block(const std::string& bytes, uint64_t target) {
    HostDataBlock block{};
    block.length = static_cast<uint32_t>(bytes.size());
    block.data = bytes.data();
    block.target = target;
    return block;
  }

  // Declaration order matters here: the scratch directory is built first and destroyed last, after
  // the recorder.
  ScratchDirectory scratch;
  std::filesystem::path previous;
  HostRecorder host;
};

TEST_F(ExportsTest, LoadWritesExactlyItsWordsAndNoOtherByte) {
  HostLoadInfo in{};
  in.callback = HostRecorder::Function();
  uint8_t out[sizeof(PluginLoadInfo)];
  // Both arrays start with the same filler, so a byte that Load touches outside the listed words,
  // padding included, differs from the expected copy and is reported by its offset.
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(Load(&in, reinterpret_cast<PluginLoadInfo*>(out)), 0u);

  uint8_t expected[sizeof(PluginLoadInfo)];
  std::memset(expected, 0xEE, sizeof expected);
  // Lays a value down lowest byte first whatever the machine's own order is. For 0x1a0000 at 0x08
  // the bytes are 00 00 1a 00 and four more zeros, so 0x1a sits at offset 0x0a.
  const auto put = [&](std::size_t at, uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) expected[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x08, 0x1a0000, 8);
  put(0x10, 0x1000068, 8);
  put(0x18, 0x3000080, 8);
  put(0x20, 0x2000010, 8);
  put(0x28, 0x2000010, 8);
  // Two neighbouring single-byte values of 1, at 0x62 and 0x63, written as one 16-bit word.
  put(0x62, 0x0101, 2);
  for (std::size_t at = 0; at < sizeof out; ++at) EXPECT_EQ(out[at], expected[at]) << "offset " << at;

  // A null pointer on either side makes Load fail with all bits set, unlike the other exports
  // here, which return 0 even when they refuse a block.
  EXPECT_EQ(Load(nullptr, reinterpret_cast<PluginLoadInfo*>(out)), 0xffffffffu);
  EXPECT_EQ(Load(&in, nullptr), 0xffffffffu);
}

TEST_F(ExportsTest, WithoutAManagerTheExportsDoNothing) {
  const std::string bytes = "<Nexo/>";
  HostDataBlock block = Block(bytes, 0);
  HostWriteStatus writeStatus{};
  HostIoctlBlock ioctl{};
  // Kind 2 with a non-zero length is what IOCTL accepts once loaded, and 7 is the length of the
  // text. The missing manager is thus the only reason left for the block not being queued.
  ioctl.kind = 2;
  ioctl.length = 7;
  ioctl.data = bytes.data();
  HostIoctlStatus ioctlStatus{};
  EXPECT_EQ(Open(), 0u);
  EXPECT_EQ(Read(), 0u);
  EXPECT_EQ(Close(), 0u);
  EXPECT_EQ(Write(&block, &writeStatus), 0u);
  EXPECT_EQ(IOCTL(&ioctl, &ioctlStatus), 0u);
  EXPECT_EQ(writeStatus.queued, 0u);
  EXPECT_EQ(ioctlStatus.queued, 0u);
  EXPECT_EQ(host.Count(), 0u);
}

TEST_F(ExportsTest, WriteTakesOnlyBlocksForThisPluginAndItsDevices) {
  ASSERT_EQ(LoadWithRecorder(), 0u);
  const std::string ten = "0123456789";
  // The shift binds tighter than the or, so the second target is 0x1a0300. The plug-in's own id
  // without a device number is refused, and so is a device of another plug-in. Targets without a
  // device number that do not carry this plug-in's id, 0 and 0x1b0000, are taken. An empty block
  // is refused even when its target is right.
  const struct {
    uint64_t target;
    std::string bytes;
    bool queued;
  } cases[] = {
      {kPluginId, ten, false},
      {kPluginId | 3 << 8, ten, true},
      {0x1b0000 | 3 << 8, ten, false},
      {0, ten, true},
      {0x1b0000, ten, true},
      {kPluginId | 3 << 8, "", false},
  };
  for (const auto& c : cases) {
    HostDataBlock block = Block(c.bytes, c.target);
    HostWriteStatus status{};
    const std::size_t before = Manager().QueuedCount();
    // Write returns 0 for refused blocks too, so the status block is the only answer a host gets.
    // The queue length is compared as well, to show that the status tells the truth.
    EXPECT_EQ(Write(&block, &status), 0u);
    EXPECT_EQ(status.queued, c.queued ? 1u : 0u) << std::hex << c.target;
    EXPECT_EQ(Manager().QueuedCount(), before + (c.queued ? 1 : 0)) << std::hex << c.target;
  }

  // The device's block carries the target's low byte to the device.
  auto device = std::make_unique<NiceDevice>(3);
  // The expectation has to be set before the next line moves the device into the manager. It names
  // the length, 10, and the low byte of the target, 0x11.
  EXPECT_CALL(*device, OnRawData(_, 10, 0x11));
  Manager().SetDevice(3, std::move(device));
  // Drops the blocks left over from the table. One of them is addressed to device 3 with a low
  // byte of 0 and would reach the mock with arguments that do not match.
  Manager().ReleaseQueued();
  HostDataBlock block = Block(ten, kPluginId | 3 << 8 | 0x11);
  HostWriteStatus status{};
  Write(&block, &status);
  Manager().ProcessMessages();
}

TEST_F(ExportsTest, IoctlTakesOnlyConfigurationDocuments) {
  ASSERT_EQ(LoadWithRecorder(), 0u);
  const std::string document = "<Nexo Delta=\"1\"/>";
  const struct {
    uint32_t kind;
    uint32_t length;
    // The document is 17 bytes long. Each refused row breaks just one condition: the wrong kind, 1
    // or 3, or a length of 0.
    bool queued;
  } cases[] = {{1, 17, false}, {2, 0, false}, {3, 17, false}, {2, 17, true}};
  for (const auto& c : cases) {
    HostIoctlBlock block{};
    block.kind = c.kind;
    block.length = c.length;
    block.data = document.data();
    HostIoctlStatus status{};
    IOCTL(&block, &status);
    EXPECT_EQ(status.queued, c.queued ? 1u : 0u) << c.kind << "/" << c.length;
  }
  EXPECT_EQ(Manager().QueuedCount(), 1u);
  Manager().ProcessMessages();
  ASSERT_EQ(host.OfClass(512).size(), 1u);
  // This compares addresses, not text. The class 512 message gives the host back the very pointer
  // it passed in, which is how the host knows which buffer it may reclaim.
  EXPECT_EQ(host.OfClass(512)[0].record.data, document.data());
}

TEST_F(ExportsTest, TheStallWarningComesOnceAndAFullQueueMakesWriteWait) {
  ASSERT_EQ(LoadWithRecorder(), 0u);
  const std::string bytes = "raw";
  HostDataBlock block = Block(bytes, kPluginId | 9 << 8);
  HostWriteStatus status{};
  // The limit is passed, not reached: 4000 queued blocks are quiet and block 4001 brings the
  // warning.
  for (int i = 0; i < 4000; ++i) Write(&block, &status);
  EXPECT_TRUE(host.LinesWith("stalled").empty());
  Write(&block, &status);
  EXPECT_EQ(host.LinesWith("stalled"), std::vector<std::string>{"The plug-in appears to have stalled."});
  EXPECT_EQ(host.LogLines().back().Level(), 100);

  // Adds 999 blocks to the 4001 already there, so the queue holds exactly 5000 and the next Write
  // has to wait.
  for (int i = 4001; i < 5000; ++i) Write(&block, &status);
  HostWriteStatus waitingStatus{};
  // The blocked call needs its own thread, since this one has to drain the queue to let it go on.
  auto waiting = std::async(std::launch::async, [&] { return Write(&block, &waitingStatus); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(waitingStatus.queued, 0u);
  Manager().ProcessMessages();
  // Joins the other thread, so the status it wrote can be read on the next line.
  waiting.get();
  EXPECT_EQ(waitingStatus.queued, 1u);

  // Later crossings stay quiet.
  Manager().ProcessMessages();
  // The queue was emptied just before, so these 4001 blocks cross the warning threshold a second
  // time. The count of 1 shows that the warning is not repeated after a drain.
  for (int i = 0; i < 4001; ++i) Write(&block, &status);
  EXPECT_EQ(host.LinesWith("stalled").size(), 1u);
}

TEST_F(ExportsTest, OpenAnnouncesThePluginAndItsCapabilities) {
  ASSERT_EQ(LoadWithRecorder(), 0u);
  Open();
  const auto documents = host.OfClass(256);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_NE(documents[0].data.find("<Modules>"), std::string::npos);
  EXPECT_EQ(documents[1].data,
            "<?xml ?><Nexo Delta=\"0\"><Devices ID=\"1703936\" Description=\"ONVIF\" MaxDevices=\"255\" "
            "DefaultUsername=\"\" DefaultPassword=\"\" SupportsInitialInfo=\"-1\" SupportsSerialPTZ=\"1\" "
            "SupportsCertValidation=\"1\" HttpConfigOptions=\"3,1,4\" SupportsMetadata=\"1\" DefaultPort=\"443\">"
            "<OEM Description=\"BOSCH\" DefaultUsername=\"\" DefaultPassword=\"\" SupportsInitialInfo=\"-1\" />"
            "<OEM Description=\"AVCostar-Contera\" DefaultUsername=\"\" DefaultPassword=\"\" "
            "SupportsInitialInfo=\"-1\" /></Devices><Analytics ID=\"1703936\" /></Nexo>");
  // The scratch directory starts out without this file, so Open itself must have written it.
  EXPECT_TRUE(std::filesystem::exists("tessera.xml"));
}

TEST_F(ExportsTest, OpenLoadsTheRetrievalStateAndUnloadWritesItBack) {
  {
    // The inner scope closes the stream, so the text is on disk before Open reads it.
    std::ofstream state("camvault_tessera.xml");
    state << "<Nexo><Devices ID=\"1703936\"><Device Number=\"5\" DisconnectTime=\"1700000000\"/></Devices>"
             "<Operations><Operation Devices=\"1703936\" Device=\"5\" GUID=\"0123abcd-0000-4000-8000-00000000002a\" "
             "StartTime=\"1600000000\" EndTime=\"1600001000\" Attempts=\"1\"/></Operations></Nexo>";
  }
  ASSERT_EQ(LoadWithRecorder(), 0u);
  host.threshold = 0;
  Open();
  EXPECT_EQ(host.LinesWith("CamVault - reading saved state and loading.").size(), 1u);
  EXPECT_TRUE(host.LinesWith("persisted state").empty());
  // With the input file gone, whatever is read after Unload can only come from Unload's own write
  // and not from the file prepared above.
  std::filesystem::remove("camvault_tessera.xml");

  Unload();
  EXPECT_EQ(host.LinesWith("CamVault - saving state and unloading.").size(), 1u);
  std::ifstream saved("camvault_tessera.xml");
  const std::string text{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
  // The device and the operation come back with the values they had in the input. The attempt
  // count is still 1, so loading and saving alone does not count as an attempt.
  EXPECT_NE(text.find("<Device Number=\"5\" DisconnectTime=\"1700000000\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("GUID=\"0123abcd-0000-4000-8000-00000000002a\" StartTime=\"1600000000\" "
                      "EndTime=\"1600001000\" Attempts=\"1\""),
            std::string::npos)
      << text;
}

TEST_F(ExportsTest, OpenHandsTheHttpExecutorItsLogAndItsSlotsForTheSavedDevices) {
  std::string saved = "<?xml ?><Nexo Delta=\"0\"><Devices ID=\"1703936\">";
  for (int number = 1; number <= 20; ++number)
    saved += "<Device Number=\"" + std::to_string(number) + "\" ipAddress=\"10.0.0." + std::to_string(number) + "\"/>";
  saved += "</Devices></Nexo>";
  {
    std::ofstream file("tessera.xml");
    file << saved;
  }
  ASSERT_EQ(LoadWithRecorder(), 0u);
  ipcam::IHttpRequestExecutor* executor = GetHttpRequestExecutor();
  ASSERT_NE(executor, nullptr) << "the manager runs without HTTP transfers";
  // Load already provides the executor, but its log callback stays empty until Open.
  EXPECT_FALSE(executor->logCallback);
  Open();

  ASSERT_TRUE(executor->logCallback);
  // The text contains printf conversions on purpose. If it were used as a format string, the %s
  // and %n would read arguments that were never passed, so it must reach the host as plain data.
  executor->logCallback("Error '%s%n' processing HTTP response.");
  const auto lines = host.LinesWith("processing HTTP response");
  EXPECT_EQ(lines, std::vector<std::string>{"Error '%s%n' processing HTTP response."}) << "logged verbatim";
  EXPECT_EQ(host.LogLines().back().Level(), 75);

  // Two slots per saved device.
  auto& curl = ipcam::GetCurlRequestExecutor();
  const int id = curl.AddHandle(ipcam::MakeEasyHandle(), [](CURLcode) { return false; });
  // Twenty saved devices at two slots each give 40.
  EXPECT_EQ(curl.GetStats().size, 40u);
  // The executor belongs to no fixture member, so the handle is taken out by hand rather than left
  // for later tests.
  curl.Remove(id);
}

TEST_F(ExportsTest, ReadRunsUntilCloseAndSaysSo) {
  ASSERT_EQ(LoadWithRecorder(), 0u);
  Open();
  // Nothing orders the two calls, so Close may run before Read has entered its loop or while it is
  // inside. Both orders must end with 0 and one line in the log, which is why Close has to leave a
  // lasting mark and not just wake a waiting reader.
  auto reading = std::async(std::launch::async, [] { return Read(); });
  Close();
  EXPECT_EQ(reading.get(), 0u);
  EXPECT_EQ(host.LinesWith("Read thread"), std::vector<std::string>{"Plug-in Read thread exiting."});
  EXPECT_EQ(host.LogLines().back().Level(), 0);

  // A Read after Close returns at once.
  EXPECT_EQ(Read(), 0u);
  // The immediate return logs its exit line as well, hence two in total.
  EXPECT_EQ(host.LinesWith("Read thread").size(), 2u);
}

TEST_F(ExportsTest, UnloadReleasesQueuedBlocksAndLeavesNothingToRun) {
  ASSERT_EQ(LoadWithRecorder(), 0u);
  Open();
  const std::string first = "<Nexo/>", second = "raw";
  HostDataBlock a = Block(first, 0), b = Block(second, kPluginId | 4 << 8);
  HostWriteStatus status{};
  Write(&a, &status);
  Write(&b, &status);
  bool ran = false;
  auto& timers = ipcam::GetDelayedExecutor();
  // Both callbacks capture a local by reference, so running them after this test has ended would
  // write to a dead variable. Unload has to discard them, not just postpone them.
  timers.ScheduleNow([&] { ran = true; });
  timers.Post([&] { return ran = true; });

  Unload();
  std::vector<const void*> released;
  for (const auto& message : host.OfClass(512)) released.push_back(message.record.data);
  // No Read ran, so both blocks were still queued at Unload. They are given back by address and in
  // the order they were written, without having been processed.
  EXPECT_EQ(released, (std::vector<const void*>{first.data(), second.data()}));
  EXPECT_EQ(TesseraInstance::GetInstance().GetManager(), nullptr);
  EXPECT_FALSE(timers.HasTimers());
  // Runs both queues by hand, because a callback that was merely left pending would otherwise go
  // unnoticed.
  timers.RunDue();
  timers.RunPosted();
  EXPECT_FALSE(ran);

  const std::size_t sent = host.Count();
  // Logging after Unload must not reach the host's callback, not even at the critical level: the
  // number of recorded messages stays the same.
  host::Log(host::kLogCritical, "after unload");
  EXPECT_EQ(host.Count(), sent);
}

// A device whose destruction ends the process with its own code.
class ExitingDevice : public NiceDevice {
 public:
  using NiceDevice::NiceDevice;
  // _exit ends the process at once with code 3, skipping the remaining exit handlers, so a
  // destroyed device cannot be mistaken for a normal exit.
  ~ExitingDevice() override { _exit(3); }
};

// The statement runs in a child process. std::exit(0) runs the static destructors there, and if
// one of them destroyed the manager, its device would turn the exit code from 0 into 3. GoogleTest
// runs suites whose names end in DeathTest before the others.
TEST(TesseraInstanceDeathTest, AProcessEndingWithoutUnloadLeavesTheManagerAlone) {
  // A host may exit with its Read thread still inside the loop: the manager must outlive the exit.
  EXPECT_EXIT(
      {
        HostLoadInfo in{};
        PluginLoadInfo out{};
        Load(&in, &out);
        auto device = std::make_unique<ExitingDevice>(1);
        ::testing::Mock::AllowLeak(device.get());
        TesseraInstance::GetInstance().GetManager()->SetDevice(1, std::move(device));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TesseraInstance, AnswersForItsOemEntriesAndDevices) {
  TesseraInstance& instance = TesseraInstance::GetInstance();
  EXPECT_EQ(instance.GetOemDescription(0), "BOSCH");
  EXPECT_EQ(instance.GetOemDescription(1), "AVCostar-Contera");
  // There are two OEM entries, so index 2 is just past the end and gives an empty string rather
  // than an error.
  EXPECT_EQ(instance.GetOemDescription(2), "");
  EXPECT_EQ(instance.GetOemDefaultUsername(1), "");
  EXPECT_EQ(instance.GetConfigFileName(), "tessera.xml");
  // The caller owns the created device. It is not registered anywhere, which is why looking up
  // number 1 below still finds nothing.
  const std::unique_ptr<ipDevice> device(instance.CreateDevice(1));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Number(), 1u);
  EXPECT_EQ(device->mode, ConfigMode::kFromHost);
  // 0 and 256 lie just outside the 255 devices the plug-in announces, and 1 is a valid number with
  // no device behind it.
  for (uint32_t number : {0u, 1u, 256u}) EXPECT_EQ(instance.FindDevice(number), nullptr) << number;
}

}  // namespace
}  // namespace tessera::testing
