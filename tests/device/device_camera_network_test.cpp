// A device against a simulated camera on 127.0.0.1, over the real sessions, libcurl and the timer queue:
// the camera ends up with the NTP server the host wants, and with the network settings the host writes
// into the NetworkConfig template, as a stream context hands them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <tinyxml.h>

#include "camera_sim.h"
#include "device/device_doubles.h"
#include "device/simulated_camera_device_test.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "net/curl_request_executor.h"
#include "net/test_loop.h"
#include "platform/clock.h"
#include "plugin/test_instance.h"
#include "settings/config_templates.h"
#include "util/delayed_executor.h"

namespace {

using tessera::camera::CameraSettings;
using tessera::testing::ParseElement;

class DeviceCameraNetworkTest : public tessera::testing::SimulatedCameraDeviceTest {
 protected:
  void Connect(uint16_t port) { SimulatedCameraDeviceTest::Connect(port, "#netconfig=on"); }
  std::size_t Received(int camera, const std::string& operation) const { return Count(camera, operation); }
};

TEST_F(DeviceCameraNetworkTest, CameraTakesTheHostsNtpServerAndTemplateValues) {
  instance.ntpServerAddress = "ntp.example.org";
  const int camera = sim.AddCamera(CameraSettings{});
  Connect(sim.Port(camera));
  ASSERT_TRUE(RunUntil([&] { return Received(camera, "SetNTP") == 1; }));
  ASSERT_TRUE(RunUntil([&] { return sim.State(camera).ntpServers.size() == 1 &&
                                    sim.State(camera).ntpServers[0].type == "DNS"; }));
  EXPECT_EQ(sim.State(camera).ntpServers[0].address, "ntp.example.org");
  EXPECT_FALSE(sim.State(camera).ntpFromDhcp);
  EXPECT_EQ(device.CameraNtpServer(), "ntp.example.org");

  // The template values a context reports carry what the camera answered.
  ASSERT_EQ(device.GetTemplateMode(), onvif::kNetworkConfigTemplate);
  const auto state = sim.State(camera);
  EXPECT_EQ(device.GetNetworkSettings(),
            (onvif::NetworkConfigInfo{state.address, state.gateway, state.prefixLength, state.dhcp}));
  TiXmlElement input("Input");
  onvif::BuildTemplateValues(input, device.GetNetworkSettings(), device.GetTemplateMode());

  // The host edits the address and the gateway and sends the element back.
  for (TiXmlElement* p = input.FirstChildElement("Template")->FirstChildElement("Property"); p != nullptr;
       p = p->NextSiblingElement("Property")) {
    const std::string name = p->Attribute("Name");
    if (name == "IPV4") p->SetAttribute("Value", "127.0.0.2");
    if (name == "Gateway") p->SetAttribute("Value", "127.0.0.254");
  }
  const auto values = onvif::ParseTemplateValues(input, device.GetTemplateMode(), device.GetNetworkSettings());
  ASSERT_TRUE(std::holds_alternative<onvif::NetworkConfigInfo>(values));
  device.ApplyNetworkConfig(std::get<onvif::NetworkConfigInfo>(values));

  ASSERT_TRUE(RunUntil([&] { return device.GetNetworkSettings().address == "127.0.0.2" &&
                                    device.GetNetworkSettings().gateway == "127.0.0.254"; }));
  EXPECT_EQ(Received(camera, "SetNetworkInterfaces"), 1u);
  EXPECT_EQ(Received(camera, "SetNetworkDefaultGateway"), 1u);
  const auto changed = sim.State(camera);
  EXPECT_EQ(changed.address, "127.0.0.2");
  EXPECT_EQ(changed.prefixLength, state.prefixLength);
  EXPECT_FALSE(changed.dhcp);
  EXPECT_EQ(changed.gateway, "127.0.0.254");
  for (const auto& request : sim.Requests(camera)) {
    if (request.operation.rfind("Set", 0) == 0) {
      EXPECT_EQ(request.status, 200) << request.operation;
    }
  }
}

}  // namespace
