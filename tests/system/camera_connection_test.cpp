// The built library connecting a configured device to a simulated camera on 127.0.0.1: the camera's
// request log shows the connection sequence, and an unreachable camera is reported and retried later.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"

namespace tessera::system_test {
namespace {

uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class CameraConnectionTest : public HostTest {
 protected:
  void Configure(uint16_t port) {
    const std::string text =
        "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
        std::to_string(port) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>";
    document = std::make_unique<GuardedBytes>(text);
    call = std::make_unique<IoctlCall>(document->data(), document->size());
    Ioctl(*call);
    ASSERT_TRUE(call->Queued());
  }
  std::vector<std::string> Operations() const {
    std::vector<std::string> out;
    for (const auto& request : sim.Requests(0)) out.push_back(request.operation);
    return out;
  }
  // Waits until the camera has answered the operation; the library's loop and the camera run on threads
  // of their own.
  bool WaitForOperation(const std::string& operation) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, kWaitLimit, [&] { return std::count(seen.begin(), seen.end(), operation) > 0; });
  }
  void SetUp() override {
    HostTest::SetUp();
    sim.OnRequest([this](const tessera::camera::RecordedRequest& request) {
      const std::lock_guard lock(mutex);
      seen.push_back(request.operation);
      answered.notify_all();
    });
  }

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> seen;

  tessera::camera::CameraSim sim;
  std::unique_ptr<GuardedBytes> document;
  std::unique_ptr<IoctlCall> call;
};

TEST_F(CameraConnectionTest, ConfiguredDeviceRunsTheSequenceAgainstTheCamera) {
  sim.AddCamera(tessera::camera::CameraSettings{});
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  Configure(sim.Port(0));
  ASSERT_TRUE(WaitForOperation("GetNTP")) << ::testing::PrintToString(Operations());
  const auto ops = Operations();
  const std::vector<std::string> start = {"GetSystemDateAndTime", "GetDeviceInformation", "GetNetworkInterfaces",
                                          "GetNetworkProtocols",  "GetNetworkDefaultGateway", "GetServices",
                                          "SetSystemDateAndTime"};
  ASSERT_GE(ops.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + start.size()), start);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetCapabilities"), 0);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "GetProfiles"), ops.end());
  for (const auto& request : sim.Requests(0)) EXPECT_EQ(request.status, 200) << request.operation;
  CloseAndJoin();
}

TEST_F(CameraConnectionTest, UnreachableCameraIsReportedAndRetriedLater) {
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  Configure(ClosedPort());
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith("127.0.0.1: Retrying device connection in 300 seconds") > 0;
  }));
  const Record record = Host().Snapshot();
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Request: TdsGetSystemDateAndTime  - Network Error : 1 - "), 1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Closing"), 1u);
  const bool statusEvent = std::any_of(record.messages.begin(), record.messages.end(), [](const Received& m) {
    return m.messageClass == 4 && m.text.find("Status=\"2\"") != std::string::npos;
  });
  EXPECT_TRUE(statusEvent) << "the status event of a refused connection";
  CloseAndJoin();
}

}  // namespace
}  // namespace tessera::system_test
