#include "plugin/ip_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "manager_fixture.h"
#include "test_executor.h"

namespace tessera::testing {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

constexpr uint32_t kPluginId = 0x1a0000;

std::vector<const void*> Releases(const HostRecorder& host) {
  std::vector<const void*> released;
  for (const auto& message : host.OfClass(512)) released.push_back(message.record.data);
  return released;
}

TEST_F(ManagerTest, RawDataReachesTheDeviceBeforeItsBufferIsReleasedOnce) {
  NiceDevice& device = AddDevice(5);
  const std::string audio = "\x01\x02\x03";
  EXPECT_CALL(device, OnRawData(audio.data(), 3, 0x10)).WillOnce(Invoke([&](const void*, uint32_t, uint8_t) {
    EXPECT_TRUE(Releases(host).empty());
  }));
  Deliver(kMsgWrite, audio, kPluginId | 5 << 8 | 0x10);
  EXPECT_EQ(Releases(host), std::vector<const void*>{audio.data()});
}

TEST_F(ManagerTest, EveryBlockIsReleasedExactlyOnceWhateverBecomesOfIt) {
  NiceDevice& throwing = AddDevice(9);
  ON_CALL(throwing, OnRawData(_, _, _)).WillByDefault(Invoke([](const void*, uint32_t, uint8_t) {
    throw std::runtime_error("device failed");
  }));
  onCreate = [](NiceDevice& device) {
    ON_CALL(device, ApplyDeviceXml(_, _)).WillByDefault(Invoke([](const TiXmlElement&, bool) -> bool {
      throw std::runtime_error("apply failed");
    }));
  };
  const struct {
    const char* what;
    int id;
    std::string bytes;
    uint32_t target;
    bool throws;
  } cases[] = {
      {"raw data for a missing device", kMsgWrite, "abc", kPluginId | 7 << 8, false},
      {"raw data whose device throws", kMsgWrite, "abc", kPluginId | 9 << 8, true},
      {"unparsable configuration", kMsgConfig, "<Nexo", 0, false},
      {"unparsable write document", kMsgWrite, "not xml", 0, false},
      {"write document", kMsgWrite, "<Nexo/>", 0, false},
      {"configuration whose device throws", kMsgConfig,
       "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\" ipAddress=\"cam\"/></Devices></Nexo>", 0, true},
  };
  for (const auto& c : cases) {
    host.Clear();
    if (c.throws) {
      EXPECT_THROW(Deliver(c.id, c.bytes, c.target), std::runtime_error) << c.what;
    } else {
      Deliver(c.id, c.bytes, c.target);
    }
    EXPECT_EQ(Releases(host), std::vector<const void*>{c.bytes.data()}) << c.what;
  }
}

TEST_F(ManagerTest, ADocumentIsReleasedAsSoonAsItIsParsedBeforeItIsApplied) {
  onCreate = [](NiceDevice& device) { ON_CALL(device, ApplyDeviceXml(_, _)).WillByDefault(Return(true)); };
  Deliver(kMsgConfig, "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\" ipAddress=\"a\"/></Devices></Nexo>");
  std::vector<uint64_t> classes;
  for (const auto& message : host.All()) classes.push_back(message.Class());
  EXPECT_EQ(classes, (std::vector<uint64_t>{512, 256}));
}

TEST_F(ManagerTest, AnUnparsableDocumentIsLoggedAndChangesNothing) {
  Deliver(kMsgConfig, "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\" ipAddress=\"cam\"/>");
  Deliver(kMsgWrite, "<Nexo><Storage><Reservation GUID=");
  ASSERT_EQ(host.LinesWith("config xml document error ").size(), 1u);
  ASSERT_EQ(host.LinesWith("write xml document error ").size(), 1u);
  for (const auto& line : host.LogLines()) EXPECT_EQ(line.Level(), 75);
  EXPECT_EQ(manager.GetDevice(3), nullptr);
  EXPECT_EQ(DocumentsSent(), 0u);
}

TEST_F(ManagerTest, ParsesABlockOnlyWithinItsLength) {
  const std::string document =
      "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"4\" ipAddress=\"cam\"/></Devices></Nexo>";
  // The host's bytes end exactly where the block ends: no terminating zero, and more text would follow.
  auto bytes = std::make_unique<char[]>(document.size());
  std::memcpy(bytes.get(), document.data(), document.size());
  manager.HandleMessage(Msg{kMsgConfig, bytes.get(), static_cast<uint32_t>(document.size()), 0});
  EXPECT_NE(manager.GetDevice(4), nullptr);

  // A block cut short of the document's end does not parse.
  manager.HandleMessage(Msg{kMsgConfig, bytes.get(), static_cast<uint32_t>(document.size() - 8), 0});
  EXPECT_EQ(host.LinesWith("config xml document error").size(), 1u);
}

TEST_F(ManagerTest, QueuedBlocksAreHandledInOrderAndTheRestReleasedAtUnload) {
  const std::string first = "<Nexo/>", second = "<Nexo/>", third = "<Nexo/>";
  manager.Post(Msg{kMsgWrite, first.data(), 7, 0});
  manager.ProcessMessages();
  EXPECT_EQ(Releases(host), std::vector<const void*>{first.data()});

  host.Clear();
  manager.Post(Msg{kMsgWrite, second.data(), 7, 0});
  manager.Post(Msg{kMsgConfig, third.data(), 7, 0});
  EXPECT_EQ(manager.QueuedCount(), 2u);
  manager.ReleaseQueued();
  EXPECT_EQ(Releases(host), (std::vector<const void*>{second.data(), third.data()}));
  EXPECT_EQ(manager.QueuedCount(), 0u);
}

TEST_F(ManagerTest, NumbersOutsideTheTableNameNoDevice) {
  NiceDevice& device = AddDevice(1);
  AddDevice(255);
  EXPECT_CALL(device, OnRawData(_, _, _)).Times(0);
  EXPECT_EQ(manager.GetDevice(0), nullptr);
  EXPECT_EQ(manager.GetDevice(256), nullptr);
  EXPECT_NE(manager.GetDevice(255), nullptr);
  manager.ForwardRawData("x", 1, kPluginId | 0x01);
  manager.SetDevice(256, std::make_unique<NiceDevice>(256));
  EXPECT_EQ(manager.GetDevice(256), nullptr);
}

TEST_F(ManagerTest, AddressBanksKeepAnEmptiedEntry) {
  manager.RemoveAddressBank("10.0.0.9", 1);
  EXPECT_TRUE(manager.GetAddressBanks("10.0.0.9").empty());

  manager.AddAddressBank("10.0.0.9", 2);
  manager.AddAddressBank("10.0.0.9", 1);
  manager.AddAddressBank("10.0.0.9", 2);
  EXPECT_EQ(manager.GetAddressBanks("10.0.0.9"), (std::set<uint8_t>{1, 2}));
  EXPECT_TRUE(manager.GetAddressBanks("10.0.0.10").empty());

  manager.RemoveAddressBank("10.0.0.9", 1);
  manager.RemoveAddressBank("10.0.0.9", 2);
  EXPECT_TRUE(manager.GetAddressBanks("10.0.0.9").empty());
}

TEST_F(ManagerTest, TheTimerLimitRisesOnceAnyDeviceExists) {
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().limit, 1024u);
  Configure("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"2\" ipAddress=\"cam\"/></Devices></Nexo>");
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().limit, 4096u);
}

TEST_F(ManagerTest, ARefusedTimerIsLogged) {
  auto& queue = ipcam::GetDelayedExecutor();
  queue.SetLimit(0, 1);
  queue.ScheduleAfterMs(10, [] {});
  EXPECT_EQ(queue.ScheduleAfterMs(10, [] {}), ipcam::kNoTimer);
  const auto lines = host.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Level(), 75);
}

// A device that looks for the executor as it goes, as one cancelling its transfers would.
class ExecutorSeekingDevice : public NiceDevice {
 public:
  ExecutorSeekingDevice(uint32_t number, std::vector<bool>& found) : NiceDevice(number), found_(found) {}
  ~ExecutorSeekingDevice() override { found_.push_back(GetHttpRequestExecutor() != nullptr); }

 private:
  std::vector<bool>& found_;
};

TEST_F(ManagerTest, DevicesStillFindTheExecutorWhileTheManagerDeletesThem) {
  std::vector<bool> found;
  {
    ipManager owner(instance, nullptr, [] { return std::make_unique<FakeExecutor>(); });
    owner.SetDevice(1, std::make_unique<ExecutorSeekingDevice>(1, found));
    owner.SetDevice(2, std::make_unique<ExecutorSeekingDevice>(2, found));
    ASSERT_EQ(GetHttpRequestExecutor(), owner.GetRequestExecutor());
  }
  EXPECT_EQ(found, (std::vector<bool>{true, true}));
  EXPECT_EQ(GetHttpRequestExecutor(), nullptr);
}

TEST_F(ManagerTest, StopBeforeRunEndsTheLoopWithoutAPass) {
  NiceDevice& device = AddDevice(1);
  EXPECT_CALL(device, FillFdSets(_, _, _)).Times(0);
  manager.Stop();
  manager.Run();
  EXPECT_EQ(instance.closes, 1);
}

}  // namespace
}  // namespace tessera::testing
