#pragma once
// A manager over a test instance, on a manual clock, with the host recorded and a fresh timer queue.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tinyxml.h>

#include "host/host_recorder.h"
#include "platform/clock.h"
#include "plugin/ip_manager.h"
#include "test_device.h"
#include "test_instance.h"
#include "util/delayed_executor.h"

namespace tessera::testing {

// A directory of its own for the saved configuration, removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

struct FreshTimerQueue {
  FreshTimerQueue() { ipcam::GetDelayedExecutor().Reset(); }
  ~FreshTimerQueue() { ipcam::GetDelayedExecutor().Reset(); }
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    instance.configFile = scratch.File("tessera.xml");
    instance.createDevice = [this](uint32_t number) -> ipDevice* {
      auto* device = new NiceDevice(number);
      made[number] = device;
      if (onCreate) onCreate(*device);
      return device;
    };
  }

  // Puts a device into the table directly, as if a document had created it.
  NiceDevice& AddDevice(uint32_t number) {
    auto device = std::make_unique<NiceDevice>(number);
    NiceDevice& kept = *device;
    manager.SetDevice(number, std::move(device));
    return kept;
  }

  // Hands the manager a block as the exports queue it; the caller keeps the bytes alive.
  void Deliver(int id, const std::string& bytes, uint32_t target = 0) {
    manager.HandleMessage(Msg{id, bytes.data(), static_cast<uint32_t>(bytes.size()), target});
  }

  // Applies a configuration document text.
  void Configure(const std::string& text, bool fromFile = false) {
    TiXmlDocument document;
    document.Parse(text.c_str());
    manager.ApplyConfig(document, fromFile);
  }

  std::size_t DocumentsSent() const { return host.OfClass(256).size(); }

  platform::ManualClock clock;
  platform::ScopedClock scopedClock{clock};
  HostRecorder host;
  ScratchDirectory scratch;
  FreshTimerQueue timers;
  TestInstance instance;
  std::map<uint32_t, NiceDevice*> made;
  std::function<void(NiceDevice&)> onCreate;
  ipManager manager{instance};
};

}  // namespace tessera::testing
