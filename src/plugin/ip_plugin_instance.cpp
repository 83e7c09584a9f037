#include "plugin/ip_plugin_instance.h"

#include <chrono>
#include <string>

#include <tinyxml.h>

#include "platform/clock.h"
#include "platform/readiness.h"
#include "plugin/ip_manager.h"

namespace {

constexpr auto kDefaultSelectPause = std::chrono::milliseconds(10);
constexpr auto kDefaultSelectTimeout = std::chrono::milliseconds(1000);
constexpr int kFirstHttpConfig = 1;
constexpr int kLastHttpConfig = 4;

}  // namespace

int ipPluginInstance::Select(int count, DescriptorSet& read, DescriptorSet& write, DescriptorSet& error) {
  tessera::platform::Sleep(kDefaultSelectPause);
  return tessera::platform::GetReadiness().Wait(read, write, error, kDefaultSelectTimeout);
}

AddressBanks* ipPluginInstance::Banks() { return GetManager(); }

void ipPluginInstance::AddHttpConfigOptions(TiXmlElement& element) {
  const int preferred = GetDefaultHttpConfigOption();
  if (preferred < kFirstHttpConfig) return;
  std::string options = std::to_string(preferred);
  for (int option = kFirstHttpConfig; option <= kLastHttpConfig; ++option) {
    if (option != preferred) options += "," + std::to_string(option);
  }
  element.SetAttribute("HttpConfigOptions", options.c_str());
}
