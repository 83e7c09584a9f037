#include "plugin/ip_plugin_instance.h"

#include <chrono>
#include <string>

#include <tinyxml.h>

#include "plugin/ip_manager.h"

namespace {

constexpr int kFirstHttpConfig = 1;
constexpr int kLastHttpConfig = 4;

}  // namespace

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
