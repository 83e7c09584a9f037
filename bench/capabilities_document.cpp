// tessera-capabilities-bench: what one capabilities document costs the processing loop with all 255
// devices configured: building it, sending it to the host, writing each device's stored credentials into
// the copy and saving that copy crash-safe as the configuration file. The loop counts a pass above 32 ms
// as slow, so the row compares the mean and the worst document with that mark; the processor time per
// document stands beside them, since the save waits for the disk.
//
// With --streams every device has two inputs of two streams each, whose Channel and Input elements (with
// the encoder settings a host restores) and merged Codec elements the document then carries.
//
// usage: tessera-capabilities-bench [--documents N] [--streams]   (default 200; saves in a new folder under TMPDIR)

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <tinyxml.h>

#include "device/tessera_device.h"
#include "host/host_message.h"
#include "platform/clock.h"
#include "plugin/ip_manager.h"
#include "plugin/ip_plugin_instance.h"
#include "plugin/loop_statistics.h"
#include "util/delayed_executor.h"

namespace {

constexpr uint32_t kDefaultDocuments = 200;
constexpr uint8_t kCipherKey = 0x5a;

std::string g_folder;
bool g_streams = false;

// The identity a manager asks of its instance, making real devices.
class BenchInstance final : public ipPluginInstance {
 public:
  uint32_t GetPluginId() override { return tessera::host::kPluginId; }
  std::string GetModuleName() override { return "tessera"; }
  std::string GetDescription() override { return "ONVIF"; }
  std::string GetConfigFileName() override { return (std::filesystem::path(g_folder) / "tessera.xml").string(); }
  uint32_t GetLoadWord1() override { return 0x1000068; }
  uint32_t GetLoadWord2() override { return 0x3000080; }
  uint32_t GetLoadWord3() override { return 0x2000010; }
  ipDevice* CreateDevice(uint32_t number) override {
    auto* device = new TesseraDevice(number, nullptr, this);
    if (g_streams) device->UseStreamContexts({});
    return device;
  }
  uint16_t GetDefaultPort() override { return 443; }
  std::string GetDefaultUsername() override { return {}; }
  std::string GetDefaultPassword() override { return {}; }
  bool SupportsAnalytics() override { return true; }
  bool SupportsMetadata() override { return true; }
  uint32_t GetOemCount() override { return 2; }
  ipManager* GetManager() override { return manager; }

  ipManager* manager = nullptr;
};

// A host that reads every document it is sent once, as a host parsing it would, and encrypts by turning
// each byte with a key.
std::size_t g_documentBytes = 0;
std::size_t g_checksum = 0;
int32_t Host(HostMessage* message, void*) {
  if (message->messageClass == tessera::host::kClassDocument) {
    const auto* bytes = static_cast<const unsigned char*>(message->data);
    for (uint32_t i = 0; i < message->dataLength; ++i) g_checksum += bytes[i];
    g_documentBytes = message->dataLength;
  } else if (message->messageClass == tessera::host::kClassCrypto) {
    auto* bytes = static_cast<uint8_t*>(const_cast<void*>(message->data));
    for (uint64_t i = 0; i < message->payloadWord && i < message->dataLength; ++i) bytes[i] ^= kCipherKey;
  }
  return 0;
}

// Two inputs of two streams each, with the encoder settings a host restores.
std::string StreamElements() {
  std::string channels;
  for (int input = 0; input < 2; ++input) {
    channels += fmt::format(
        "<Channel Number=\"{}\" Enabled=\"1\" Standard=\"5\" Width=\"1920\" Height=\"1080\" Quality=\"6\" "
        "Framerate=\"25\"/>",
        input);
  }
  std::string inputs;
  for (int input = 0; input < 2; ++input) {
    inputs += fmt::format(
        "<Input Number=\"{}\" Name=\"Stream\"><Motion PreMotion=\"1000\" PostMotion=\"1000\"/></Input>", input);
  }
  return "<Video Inputs=\"2\">" + inputs + "</Video><Codec><Encoder Number=\"0\">" + channels +
         "</Encoder></Codec><Context Number=\"1\"><Video>" + inputs + "</Video><Codec><Encoder Number=\"0\">" +
         channels + "</Encoder></Codec></Context>";
}

// All 255 devices, as a host that fills the plug-in would configure them.
std::string FullConfiguration() {
  std::string text = "<Nexo Delta=\"1\"><Devices ID=\"1703936\">";
  for (uint32_t number = 1; number <= ipManager::kMaxDevices; ++number) {
    text += fmt::format(
        "<Device Number=\"{0}\" Enabled=\"1\" ipAddress=\"10.{1}.{2}.{3}#transport=tcp#events=pull\" Port=\"80\" "
        "HttpConfig=\"1\" username=\"operator{0}\" password=\"pw-{0}-Xq7vT2\" OEM=\"Vendor\" Name=\"Camera {0}\" "
        "Serial=\"SN{0:08}\" Firmware=\"5.4.{0}\">{4}</Device>",
        number, number / 64, number % 64, 100 + number % 100, g_streams ? StreamElements() : std::string());
  }
  return text + "</Devices></Nexo>";
}

// The processor time of the process: what a document costs apart from waiting for the disk.
double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::optional<uint32_t> ParseCount(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t documents = kDefaultDocuments;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--streams") {
      g_streams = true;
    } else if (argument == "--documents" && i + 1 < argc) {
      documents = ParseCount(argv[++i]).value_or(0);
    } else {
      usage = true;
    }
  }
  if (usage || documents == 0) {
    std::fprintf(stderr, "usage: tessera-capabilities-bench [--documents N] [--streams]   (default %u)\n",
                 kDefaultDocuments);
    return 2;
  }

  std::string pattern = (std::filesystem::temp_directory_path() / "tessera-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("tessera-capabilities-bench: no folder to save in");
    return 1;
  }
  g_folder = pattern;

  tessera::host::SetHostCallback(&Host);
  int status = 0;
  {
    BenchInstance instance;
    ipManager manager(instance);
    instance.manager = &manager;
    TiXmlDocument configuration;
    configuration.Parse(FullConfiguration().c_str());
    manager.ApplyConfig(configuration, false);
    uint32_t count = 0;
    for (uint32_t number = 1; number <= ipManager::kMaxDevices; ++number) count += manager.GetDevice(number) != nullptr;
    if (count != ipManager::kMaxDevices) {
      std::fprintf(stderr, "tessera-capabilities-bench: %u devices configured, not %u\n", count, ipManager::kMaxDevices);
      status = 1;
    }

    using Milliseconds = std::chrono::duration<double, std::milli>;
    std::vector<double> times;
    times.reserve(documents);
    const double cpuStart = CpuMs();
    for (uint32_t i = 0; i < documents && status == 0; ++i) {
      const auto start = tessera::platform::SteadyNow();
      manager.SendCapabilities();
      times.push_back(Milliseconds(tessera::platform::SteadyNow() - start).count());
    }
    const double cpu = (CpuMs() - cpuStart) / static_cast<double>(documents);
    if (status == 0) {
      double total = 0;
      for (double t : times) total += t;
      const double mean = total / static_cast<double>(times.size());
      const double worst = *std::max_element(times.begin(), times.end());
      const double mark = Milliseconds(LoopStatistics::kSlowPass).count();
      const auto slow = std::count_if(times.begin(), times.end(), [mark](double t) { return t > mark; });
      std::printf(
          "%-44s %9u %9zu %9.3f ms %9.3f ms %9.3f ms %6ld %7s ms %s\n",
          g_streams ? "capabilities document, 255 x 2 x 2 streams" : "capabilities document, 255 devices, saved",
          documents, g_documentBytes, mean, worst, cpu, static_cast<long>(slow), fmt::format("< {:.0f}", mark).c_str(),
          mean < mark ? "ok" : "OVER");
      status = mean < mark ? 0 : 1;
    }
  }
  ipcam::GetDelayedExecutor().Reset();
  tessera::host::SetHostCallback(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
  return status;
}
