// The built library keeping a simulated camera's settings in step with the host's: the host's NTP server
// reaches the camera, and the capabilities document announces the configuration templates the host edits
// the camera's network settings with.
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_host_test.h"
#include "camera_sim.h"
#include "host_fixture.h"

namespace tessera::system_test {
namespace {

using CameraSettingsTest = CameraHostTest;

// The "Templates" element of a capabilities document: the names of its templates, in order.
std::vector<std::string> TemplateNames(const std::string& document) {
  tinyxml2::XMLDocument parsed;
  if (parsed.Parse(document.c_str()) != tinyxml2::XML_SUCCESS) return {};
  const tinyxml2::XMLElement* root = parsed.RootElement();
  const tinyxml2::XMLElement* devices = root != nullptr ? root->FirstChildElement("Devices") : nullptr;
  const tinyxml2::XMLElement* templates = devices != nullptr ? devices->FirstChildElement("Templates") : nullptr;
  std::vector<std::string> names;
  for (const tinyxml2::XMLElement* t = templates != nullptr ? templates->FirstChildElement("Template") : nullptr;
       t != nullptr; t = t->NextSiblingElement("Template")) {
    names.push_back(std::string(t->Attribute("ID")) + " " + t->Attribute("Name"));
  }
  return names;
}

TEST_F(CameraSettingsTest, HostsNtpServerReachesTheCameraAndTheTemplatesAreAnnounced) {
  sim.AddCamera(tessera::camera::CameraSettings{});
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  Send("<Nexo Delta=\"0\"><Servers><Server><Globals IPCameraNTPAddress=\"ntp.example.org\"/></Server></Servers></Nexo>");
  Send("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" "
       "ipAddress=\"127.0.0.1#netconfig=on\" Port=\"" +
       std::to_string(sim.Port(0)) + "\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>");
  ASSERT_TRUE(WaitForOperation("SetNTP"));

  const auto requests = sim.Requests(0);
  const auto setNtp = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.operation == "SetNTP"; });
  ASSERT_NE(setNtp, requests.end());
  EXPECT_EQ(setNtp->status, 200);
  ASSERT_EQ(sim.State(0).ntpServers.size(), 1u);
  EXPECT_EQ(sim.State(0).ntpServers[0].type, "DNS");
  EXPECT_EQ(sim.State(0).ntpServers[0].address, "ntp.example.org");
  EXPECT_FALSE(sim.State(0).ntpFromDhcp);

  const Record record = Host().Snapshot();
  std::vector<std::string> announced;
  for (const Received& m : record.messages) {
    if (m.messageClass == 256 && m.text.find("<Devices") != std::string::npos) announced = TemplateNames(m.text);
  }
  EXPECT_EQ(announced, (std::vector<std::string>{"1 AbsolutePTZ", "2 NetworkConfig"}));
  CloseAndJoin();
}

}  // namespace
}  // namespace tessera::system_test
