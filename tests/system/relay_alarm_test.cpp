// The host's alarm action on a camera's relay, through the built library and a simulated camera on
// 127.0.0.1, in real time: the relay is switched at once, and a release five seconds ahead lets it go when
// that time comes. The host hears of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "platform/clock.h"

namespace tessera::system_test {
namespace {

class RelayAlarmTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sim.OnRequest([this](const tessera::camera::RecordedRequest& request) {
      const std::lock_guard lock(mutex);
      seen.push_back(request);
      answered.notify_all();
    });
  }

  void Lend(const std::string& text, bool configuration) {
    auto& bytes = documents.emplace_back(std::make_unique<GuardedBytes>(text));
    if (configuration) {
      ioctls.push_back(std::make_unique<IoctlCall>(bytes->data(), bytes->size()));
      Ioctl(*ioctls.back());
      ASSERT_TRUE(ioctls.back()->Queued());
    } else {
      writes.push_back(std::make_unique<WriteCall>(bytes->data(), bytes->size(), 0));
      Write(*writes.back());
      ASSERT_TRUE(writes.back()->Queued());
    }
  }
  void Alarm(int64_t time, int alarm) {
    Lend("<Nexo><Devices ID=\"1703936\"><Device Number=\"1\"><Trigger><Output Number=\"0\" Time=\"" +
             std::to_string(time) + "\" Milliseconds=\"0\" Action=\"7\" Alarm=\"" + std::to_string(alarm) +
             "\"/></Trigger></Device></Devices></Nexo>",
         false);
  }
  // The camera's SetRelayOutputState requests once there are at least `count` of them.
  std::vector<tessera::camera::RecordedRequest> WaitForRelayStates(std::size_t count) {
    std::vector<tessera::camera::RecordedRequest> states;
    std::unique_lock lock(mutex);
    answered.wait_for(lock, kWaitLimit, [&] {
      states.clear();
      for (const auto& request : seen)
        if (request.operation == "SetRelayOutputState") states.push_back(request);
      return states.size() >= count;
    });
    return states;
  }
  bool WaitForOperation(const std::string& operation) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, kWaitLimit, [&] {
      return std::any_of(seen.begin(), seen.end(), [&](const auto& request) { return request.operation == operation; });
    });
  }
  bool WaitForOutputEvent(int alarm) {
    const std::string wanted = "<Output Number=\"0\" Alarm=\"" + std::to_string(alarm) + "\"";
    return Host().WaitFor([&](const Record& record) {
      return std::any_of(record.messages.begin(), record.messages.end(), [&](const Received& m) {
        return m.messageClass == 4 && m.text.find("<Trigger>" + wanted) != std::string::npos;
      });
    });
  }

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<tessera::camera::RecordedRequest> seen;
  tessera::camera::CameraSim sim;
  std::vector<std::unique_ptr<GuardedBytes>> documents;
  std::vector<std::unique_ptr<IoctlCall>> ioctls;
  std::vector<std::unique_ptr<WriteCall>> writes;
};

TEST_F(RelayAlarmTest, HeldRelayIsSwitchedAtOnceAndReleasedWhenItsTimeComes) {
  sim.AddCamera(tessera::camera::CameraSettings{});
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  Lend("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
           std::to_string(sim.Port(0)) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>",
       true);
  // The relays are known long before the clock server is asked for.
  ASSERT_TRUE(WaitForOperation("GetNTP"));

  const int64_t now = platform::WallMs() / 1000;
  Alarm(now, 1);
  auto states = WaitForRelayStates(1);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].target, "/onvif/device_service");
  EXPECT_NE(states[0].body.find("LogicalState>active<"), std::string::npos) << states[0].body;
  EXPECT_EQ(states[0].status, 200);
  EXPECT_TRUE(WaitForOutputEvent(1));
  EXPECT_EQ(sim.State(0).relays.at(0).logicalState, "active");

  const platform::SteadyTime lent = platform::SteadyNow();
  Alarm(platform::WallMs() / 1000 + 5, 0);
  states = WaitForRelayStates(2);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_NE(states[1].body.find("LogicalState>inactive<"), std::string::npos) << states[1].body;
  // The release time is in whole seconds, so it falls at least four seconds after it was lent.
  EXPECT_GE(states[1].arrival - lent, std::chrono::seconds(4));
  EXPECT_TRUE(WaitForOutputEvent(0));
  EXPECT_EQ(sim.State(0).relays.at(0).logicalState, "inactive");
  CloseAndJoin();
}

}  // namespace
}  // namespace tessera::system_test
