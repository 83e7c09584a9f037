// tessera-idle-manager: the processing loop with nothing to do but wait. One device sits in slot 1 with no
// socket, and timers are pending an hour ahead. It runs until SIGINT or SIGTERM; scripts/bench measures the
// CPU time it takes from outside.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "bench_instance.h"
#include "plugin/ip_device.h"
#include "plugin/ip_manager.h"
#include "util/delayed_executor.h"

namespace {

constexpr uint32_t kDefaultTimers = 64;
constexpr uint32_t kTimerDelayMs = 3'600'000;

// A device that is there and has nothing to do: no socket, no change, nothing to report, and nothing
// that needs it asked on every pass.
class IdleDevice final : public ipDevice {
 public:
  using ipDevice::ipDevice;
  bool PolledEveryPass() const override { return false; }
  int FillFdSets(DescriptorSet&, DescriptorSet&, DescriptorSet&) override { return -1; }
  bool ProcessFdSets(const DescriptorSet&, const DescriptorSet&, const DescriptorSet&) override { return false; }
  void OnTick(uint64_t, uint16_t) override {}
  TiXmlElement* WriteDeviceXml(TiXmlElement&) override { return nullptr; }
  bool ApplyDeviceXml(const TiXmlElement&, bool) override { return false; }
  void OnWriteXml(const TiXmlElement&) override {}
  void OnNtpServerChanged() override {}
  void AddPrivateXml(TiXmlElement&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  uint32_t timers = kDefaultTimers;
  if (argc == 3 && std::string_view(argv[1]) == "--timers") {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), timers);
    if (error != std::errc() || end != text.data() + text.size()) timers = 0;
  }
  if (argc != 1 && (argc != 3 || timers == 0)) {
    std::fprintf(stderr, "usage: tessera-idle-manager [--timers N]   (default %u; runs until SIGINT or SIGTERM)\n",
                 kDefaultTimers);
    return 2;
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  BenchInstance instance;
  ipManager manager(instance);
  manager.SetDevice(1, std::make_unique<IdleDevice>(1));
  auto& queue = ipcam::GetDelayedExecutor();
  for (uint32_t i = 0; i < timers; ++i) queue.ScheduleAfterMs(kTimerDelayMs + i, [] {});

  std::thread loop([&manager] { manager.Run(); });
  int signal = 0;
  sigwait(&stop, &signal);
  manager.Stop();
  loop.join();
  queue.Reset();
  return 0;
}
