// tessera-soap-bench: SOAP round trips through the processing loop against simulated cameras on 127.0.0.1.
// Each of N devices keeps one GetDeviceInformation call in flight on its own session, as a connecting device
// does, and queues the next one from the answer. The loop runs on its own thread; the cameras run on theirs
// in the same process, so the loop thread's own CPU clock gives what the plug-in spends per request.
//
//   tessera-soap-bench [--devices N] [--seconds S]   (default 1 device, 5 seconds)
//
// Prints one line: devices, round trips, round trips per second, loop passes per second, loop CPU per
// request and per pass, and the share of a core the loop took.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_instance.h"
#include "bench_measures.h"
#include "camera_sim.h"
#include "net/http_request_executor.h"
#include "net/onvif_gsoap_helper.h"
#include "net/queue_mgr.h"
#include "net/soap_session_factory.h"
#include "plugin/ip_device.h"
#include "plugin/ip_manager.h"
#include "soapDeviceBindingProxy.h"
#include "util/delayed_executor.h"

namespace {

constexpr int kMaxDevices = 255;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
// The loop's longest wait in a pass; a request should cost a small part of it.
constexpr double kPassBudgetMicroseconds = 1000.0;

std::atomic<uint64_t> roundTrips{0};
std::atomic<uint64_t> failures{0};
std::atomic<uint64_t> passes{0};

// A device that asks its camera for its identity over and over, one call at a time, through the same
// session, turn-taking and answer prologue that a connecting device uses.
class AskingDevice final : public ipDevice, public OnvifGsoapHelper, public QueueMgr {
 public:
  AskingDevice(uint32_t number, std::string url)
      : ipDevice(number), OnvifGsoapHelper(number, "bench", [](int, const char*) {}), url_(std::move(url)) {}
  ~AskingDevice() override { session_.reset(); }

  std::string GetUser() override { return "admin"; }
  std::string GetPassword() override { return "secret"; }
  std::string GetName() override { return "127.0.0.1"; }
  int64_t GetClockOffset() override { return 0; }
  bool TryAcquire(uint32_t) override { return true; }
  void Release(uint32_t) override {}
  ipcam::TransportStatus ReportSoapFault(soap*, const char*) override { return ipcam::TransportStatus::None(); }
  void SetErrorStatus(ipcam::TransportStatus) override {}
  bool IsIdle() override { return !session_ || !session_->IsRequestInFlight(); }
  void StartNext() override {
    onvif::SoapSession* sessions[] = {session_.get()};
    onvif::KickFirstWaiting(sessions);
  }

  int FillFdSets(DescriptorSet&, DescriptorSet&, DescriptorSet&) override {
    if (!session_) {
      onvif::SoapSessionSetup setup;
      setup.credentials = {GetUser(), GetPassword()};
      setup.queueMgr = this;
      setup.log = [](int, const char*) {};
      setup.onNetworkError = [](NetworkErrorInfo, const std::string&) { return ResCode{}; };
      session_ = onvif::CreateSoapSession(setup);
      session_->QueueBack(NextCall());
    }
    return -1;
  }
  bool ProcessFdSets(const DescriptorSet&, const DescriptorSet&, const DescriptorSet&) override { return false; }
  void OnTick(uint64_t, uint16_t) override {
    if (Number() == 1) passes.fetch_add(1, std::memory_order_relaxed);
  }
  TiXmlElement* WriteDeviceXml(TiXmlElement&) override { return nullptr; }
  bool ApplyDeviceXml(const TiXmlElement&, bool) override { return false; }
  void OnWriteXml(const TiXmlElement&) override {}
  void OnNtpServerChanged() override {}
  void AddPrivateXml(TiXmlElement&) override {}

 private:
  std::shared_ptr<SoapCall> NextCall() {
    auto send = [this](const SoapCall&) {
      DeviceBindingProxy proxy(session_->Context());
      _tds__GetDeviceInformation request;
      proxy.send_GetDeviceInformation(url_.c_str(), nullptr, &request);
    };
    auto receive = [this](const SoapCall& call) {
      DeviceBindingProxy proxy(session_->Context());
      _tds__GetDeviceInformationResponse response;
      ResCode rc;
      if (proxy.recv_GetDeviceInformation(response) == SOAP_OK && call.lastResult.httpStatus == 200 &&
          !response.Model.empty()) {
        roundTrips.fetch_add(1, std::memory_order_relaxed);
        SetSucceeded(rc);
      } else {
        failures.fetch_add(1, std::memory_order_relaxed);
        SetFailed(rc);
      }
      session_->QueueBack(NextCall());
      return rc;
    };
    return std::make_shared<SoapCall>(SoapCallKind::TdsGetDeviceInformation, send, receive);
  }

  std::string url_;
  std::unique_ptr<onvif::SoapSession> session_;
};

}  // namespace

int main(int argc, char** argv) {
  int devices = 1;
  int seconds = 5;
  bool usable = argc % 2 == 1;
  for (int i = 1; usable && i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--devices") usable = ReadNumber(argv[i + 1], 1, kMaxDevices, devices);
    else if (name == "--seconds") usable = ReadNumber(argv[i + 1], 1, 3600, seconds);
    else usable = false;
  }
  if (!usable) {
    std::fprintf(stderr, "usage: tessera-soap-bench [--devices 1..%d] [--seconds N]\n", kMaxDevices);
    return 2;
  }

  tessera::camera::CameraSim cameras;
  BenchInstance instance;
  ipManager manager(instance, nullptr, [] { return ipcam::CreateHttpRequestExecutor("curl"); });
  for (int i = 0; i < devices; ++i) {
    const int camera = cameras.AddCamera(tessera::camera::CameraSettings{});
    manager.SetDevice(static_cast<uint32_t>(i + 1),
                      std::make_unique<AskingDevice>(static_cast<uint32_t>(i + 1), cameras.DeviceServiceUrl(camera)));
  }

  std::thread loop([&manager] { manager.Run(); });
  std::this_thread::sleep_for(kWarmUp);

  const uint64_t trips0 = roundTrips.load();
  const uint64_t passes0 = passes.load();
  const double cpu0 = ThreadCpuSeconds(loop.native_handle());
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const uint64_t trips = roundTrips.load() - trips0;
  const uint64_t passCount = passes.load() - passes0;
  const double cpu = ThreadCpuSeconds(loop.native_handle()) - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  manager.Stop();
  loop.join();
  for (int i = 0; i < devices; ++i) manager.DeleteDevice(static_cast<uint32_t>(i + 1));
  ipcam::GetDelayedExecutor().Reset();
  cameras.Stop();

  if (trips == 0) {
    std::fprintf(stderr, "tessera-soap-bench: no round trip completed (%llu failed)\n",
                 static_cast<unsigned long long>(failures.load()));
    return 1;
  }
  const double perRequestUs = cpu * 1e6 / static_cast<double>(trips);
  const double perPassUs = passCount > 0 ? cpu * 1e6 / static_cast<double>(passCount) : 0;
  std::printf("%-8d %9llu %10.0f %10.0f %11.1f %10.1f %9.1f %% %9.1f %% %6llu\n", devices,
              static_cast<unsigned long long>(trips), static_cast<double>(trips) / wall,
              static_cast<double>(passCount) / wall, perRequestUs, perPassUs,
              100.0 * perRequestUs / kPassBudgetMicroseconds, 100.0 * cpu / wall,
              static_cast<unsigned long long>(failures.load()));
  return 0;
}
