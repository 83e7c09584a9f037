/*
 * Gives the code under test an ipPluginInstance whose answers are constants or public fields that
 * a test can change at any time. Calls that only notify are counted or listed, so the test checks
 * them afterwards.
 */
#pragma once
// A plug-in instance for the manager's tests: fixed answers, devices made by the test, and a record of
// what the manager told it.

#include <functional>
#include <string>
#include <vector>

#include "plugin/ip_device.h"
#include "plugin/ip_plugin_instance.h"

namespace tessera::testing {

class TestInstance : public ipPluginInstance {
 public:
  uint32_t GetPluginId() override { return 0x1a0000; }
  std::string GetModuleName() override { return "tessera"; }
  std::string GetDescription() override { return "ONVIF"; }
  std::string GetConfigFileName() override { return configFile; }
  uint32_t GetLoadWord1() override { return 0x1000068; }
  uint32_t GetLoadWord2() override { return 0x3000080; }
  uint32_t GetLoadWord3() override { return loadWord3; }
  // Without a factory the result is null, which lets a test play an instance that makes no device.
  // The pointer is passed on and not kept, so this class never deletes it.
  ipDevice* CreateDevice(uint32_t number) override { return createDevice ? createDevice(number) : nullptr; }
  uint16_t GetDefaultPort() override { return 443; }
  std::string GetDefaultUsername() override { return {}; }
  std::string GetDefaultPassword() override { return {}; }
  void OnClose() override { ++closes; }
  void Start() override { ++starts; }
  void OnDeviceDeleted(uint32_t number) override { deleted.push_back(number); }

  std::string configFile;
  uint32_t loadWord3 = 0x2000010;
  std::function<ipDevice*(uint32_t)> createDevice;
  int closes = 0;
  int starts = 0;
  // In call order; a number reported twice appears twice.
  std::vector<uint32_t> deleted;
};

}  // namespace tessera::testing
