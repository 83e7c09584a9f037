#pragma once
// The ground of the device tests against simulated cameras on 127.0.0.1: real sessions over libcurl and
// the timer queue, driven by a test loop on a moved clock, with a recording host; the cameras' request
// logs show what the device asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "device/device_doubles.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "net/curl_request_executor.h"
#include "net/test_loop.h"
#include "platform/clock.h"
#include "plugin/test_instance.h"
#include "util/delayed_executor.h"

namespace tessera::testing {

class SimulatedCameraDeviceTest : public ::testing::Test {
 protected:
  SimulatedCameraDeviceTest() {
    ipcam::GetDelayedExecutor().Reset();
    device.SetSessionFactory(onvif::CreateSessionLink);
  }
  ~SimulatedCameraDeviceTest() override { ipcam::GetDelayedExecutor().Reset(); }

  // The host's device element for the camera at the port; options follow the address ("#name=value").
  void Connect(std::uint16_t port, const std::string& options = "") {
    device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"127.0.0.1" + options + "\" Port=\"" +
                                       std::to_string(port) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/>"),
                          true);
  }
  std::vector<std::string> Operations(int camera = 0) const {
    std::vector<std::string> out;
    for (const auto& request : sim.Requests(camera)) out.push_back(request.operation);
    return out;
  }
  std::size_t Count(int camera, const std::string& operation) const {
    const auto ops = Operations(camera);
    return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), operation));
  }
  // Passes until done; each pass also lets the cameras' held answers out.
  bool RunUntil(const std::function<bool()>& done) {
    return loop.RunUntil([&] {
      sim.Wake();
      return done();
    });
  }

  platform::ManualClock clock;
  platform::ScopedClock scopedClock{clock};
  FakeHost host;
  ipcam::CCurlHttpRequestExe executor;
  TestLoop loop{executor, {}, &clock};
  camera::CameraSim sim;
  TestInstance instance;
  TesseraDevice device{1, nullptr, &instance};
};

}  // namespace tessera::testing
