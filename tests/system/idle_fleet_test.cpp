// A full fleet that streams nothing: 255 simulated cameras connected through the built library, whose loop
// then has nothing to do but wait. Whatever ends that wait must end it at once, however long the loop means
// to sleep: a block the host lends through Write or IOCTL, and Close.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "camera_sim.h"
#include "host_fixture.h"
#include "support/loopback.h"

namespace tessera::system_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCameras = 255;
// "At once" for a thread that sleeps: well past a scheduler's slice, far below any timer of the loop.
// AddressSanitizer makes the loop's work several times dearer, so there the bound only tells a wake-up
// from a wait that ran to the loop's next timer.
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kAtOnce{1000};
#else
constexpr milliseconds kAtOnce{20};
#endif

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Every camera holds a listening socket and the library's connections to it; the default soft limit of
// 1024 descriptors is too near for both ends in one process.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Devices of a capabilities document that show the camera's identity and at least one video input.
int ConnectedDevices(const std::string& text) {
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return 0;
  const tinyxml2::XMLElement* root = document.RootElement();
  const tinyxml2::XMLElement* devices = root != nullptr ? root->FirstChildElement("Devices") : nullptr;
  int connected = 0;
  for (const auto* device = devices != nullptr ? devices->FirstChildElement("Device") : nullptr; device != nullptr;
       device = device->NextSiblingElement("Device")) {
    const char* serial = device->Attribute("Serial");
    const auto* video = device->FirstChildElement("Video");
    if (serial != nullptr && *serial != '\0' && video != nullptr && video->IntAttribute("Inputs") > 0) ++connected;
  }
  return connected;
}

class IdleFleetTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    RaiseDescriptorLimit();
    tessera::camera::CameraSettings settings;
    // The streams are refused, so the contexts wait out their back-off instead of streaming.
    settings.rtspPort = tessera::testing::ClosedPort();
    for (int i = 0; i < kCameras; ++i) sim.AddCamera(settings);
    // Only errors: 255 connection sequences logged line by line would be most of what the loop does.
    Host().SetThreshold(75);
    ASSERT_EQ(Load(), 0u);
    Entry().open();
    StartRead();

    std::string text = "<Nexo Delta=\"1\"><Devices ID=\"1703936\">";
    for (int i = 0; i < kCameras; ++i) {
      text += "<Device Number=\"" + std::to_string(i + 1) + "\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
              std::to_string(sim.Port(i)) + "\" HttpConfig=\"1\" username=\"admin\" password=\"\"/>";
    }
    devices = std::make_unique<GuardedBytes>(text + "</Devices></Nexo>");
    devicesCall = std::make_unique<IoctlCall>(devices->data(), devices->size());
    Ioctl(*devicesCall);
    ASSERT_TRUE(devicesCall->Queued());
    ASSERT_TRUE(WaitForAllConnected()) << "not every camera connected within " << kWaitLimit.count() << " s";
    ASSERT_TRUE(WaitForQuiet()) << "capabilities documents still came " << kWaitLimit.count() << " s after";
  }

  // The streams' set-ups go on after the devices have connected, and each change they report builds a
  // document of 255 devices: the fleet is idle once no document has come for a while.
  bool WaitForQuiet() {
    constexpr std::chrono::seconds kQuiet{2};
    const auto limit = Clock::now() + kWaitLimit;
    while (Clock::now() < limit) {
      Host().Forget();
      const bool documentCame = Host().WaitFor(
          [](const Record& record) {
            return std::any_of(record.messages.begin(), record.messages.end(),
                               [](const Received& m) { return m.messageClass == standin::kDocument; });
          },
          kQuiet);
      if (!documentCame) return true;
    }
    return false;
  }

  // Each round copies out only the newest capabilities document and reads it outside the host's lock, so
  // that the library's callback is not held up while a document of 255 devices is parsed.
  bool WaitForAllConnected() {
    const auto limit = Clock::now() + kWaitLimit;
    std::size_t looked = 0;
    while (Clock::now() < limit) {
      std::string newest;
      const bool arrived = Host().WaitFor(
          [&](const Record& record) {
            for (std::size_t i = record.messages.size(); i > looked && newest.empty(); --i)
              if (record.messages[i - 1].messageClass == standin::kDocument) newest = record.messages[i - 1].text;
            looked = record.messages.size();
            return !newest.empty();
          },
          std::chrono::seconds(1));
      if (arrived && ConnectedDevices(newest) == kCameras) return true;
    }
    return false;
  }

  tessera::camera::CameraSim sim;
  std::unique_ptr<GuardedBytes> devices;
  std::unique_ptr<IoctlCall> devicesCall;
};

// Documents the loop reads and drops, since they name another plug-in: the time to their release is the
// loop's wake-up alone, not the work a document causes.
TEST_F(IdleFleetTest, HostBlocksEndTheWaitAtOnce) {
  const struct {
    const char* entry;
    const char* document;
    std::function<bool(const GuardedBytes&)> lend;
  } cases[] = {
      {"Write", "<Nexo><Devices ID=\"1\"/></Nexo>",
       [this](const GuardedBytes& bytes) {
         WriteCall call(bytes.data(), bytes.size(), 0);
         Write(call);
         return call.Queued();
       }},
      {"IOCTL", "<Nexo Delta=\"1\"><Devices ID=\"1\"/></Nexo>",
       [this](const GuardedBytes& bytes) {
         IoctlCall call(bytes.data(), bytes.size());
         Ioctl(call);
         return call.Queued();
       }},
  };
  constexpr int kRounds = 5;
  // Every block stays lent at its own address until the case ends, so a release is never mistaken for
  // that of an earlier block at the same place.
  std::vector<std::unique_ptr<GuardedBytes>> blocks;
  for (const auto& c : cases) {
    Clock::duration slowest{};
    for (int round = 0; round < kRounds; ++round) {
      // Uneven pauses, so that the blocks find the loop at different points of its wait.
      std::this_thread::sleep_for(milliseconds(150 + 70 * round));
      const GuardedBytes& block = *blocks.emplace_back(std::make_unique<GuardedBytes>(c.document));
      const auto posted = Clock::now();
      ASSERT_TRUE(c.lend(block)) << c.entry;
      ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return record.ReleasesOf(block.data()) > 0; },
                                 std::chrono::seconds(5)))
          << c.entry << " round " << round << ": never released";
      const auto taken = Clock::now() - posted;
      slowest = std::max(slowest, taken);
      EXPECT_LT(taken, kAtOnce) << c.entry << " round " << round << ": " << Milliseconds(taken) << " ms";
    }
    std::printf("%s block to its release, slowest of %d with %d idle cameras: %.2f ms\n", c.entry, kRounds, kCameras,
                Milliseconds(slowest));
  }
}

TEST_F(IdleFleetTest, CloseEndsTheWaitAtOnce) {
  const auto start = Clock::now();
  CloseAndJoin();
  const auto taken = Clock::now() - start;
  EXPECT_TRUE(ReadReturned());
  EXPECT_LT(taken, kAtOnce) << Milliseconds(taken) << " ms";
  std::printf("Close to Read's return with %d idle cameras: %.2f ms\n", kCameras, Milliseconds(taken));
}

}  // namespace
}  // namespace tessera::system_test
