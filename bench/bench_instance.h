#pragma once
// The identity a manager asks of its instance in the benches that run a manager of their own; it makes
// no devices of its own and waits as the base class does.

#include <cstdint>
#include <string>

#include "plugin/ip_plugin_instance.h"

class BenchInstance : public ipPluginInstance {
 public:
  uint32_t GetPluginId() override { return 0x1a0000; }
  std::string GetModuleName() override { return "tessera"; }
  std::string GetDescription() override { return "ONVIF"; }
  std::string GetConfigFileName() override { return "tessera.xml"; }
  uint32_t GetLoadWord1() override { return 0; }
  uint32_t GetLoadWord2() override { return 0; }
  uint32_t GetLoadWord3() override { return 0; }
  ipDevice* CreateDevice(uint32_t) override { return nullptr; }
  uint16_t GetDefaultPort() override { return 0; }
  std::string GetDefaultUsername() override { return {}; }
  std::string GetDefaultPassword() override { return {}; }
};
