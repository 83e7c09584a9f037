#pragma once
// The one plug-in instance of the process: what the host documents say of the plug-in, device creation,
// the manager's life, and the plug-in as the recording retrieval sees it. It owns the manager and the
// retrieval objects.

#include <cstdint>
#include <memory>
#include <string>

#include "camvault/camvault_plugin.h"
#include "host/host_message.h"
#include "plugin/ip_plugin_instance.h"
#include "plugin/storage_reservation.h"

namespace ipcam {
class ICamVaultScheduler;
class ICamVaultServer;
class IPersistentStore;
}

class TesseraInstance : public ipPluginInstance, public ipcam::ICamVaultPlugIn, public IStorageReservationAnswer {
 public:
  static constexpr uint32_t kPluginId = tessera::host::kPluginId;

  static TesseraInstance& GetInstance();

  uint32_t GetPluginId() override { return kPluginId; }
  std::string GetModuleName() override { return "tessera"; }
  std::string GetDescription() override { return "ONVIF"; }
  std::string GetConfigFileName() override { return GetFileName(); }
  uint32_t GetLoadWord1() override { return 0x1000068; }
  uint32_t GetLoadWord2() override { return 0x3000080; }
  uint32_t GetLoadWord3() override { return 0x2000010; }
  ipDevice* CreateDevice(uint32_t number) override;
  uint16_t GetDefaultPort() override { return 443; }
  std::string GetDefaultUsername() override { return {}; }
  std::string GetDefaultPassword() override { return {}; }
  std::string GetSupportsInitialInfo() override { return "-1"; }
  std::string GetSupportsSerialPtz() override { return "1"; }
  int GetDefaultHttpConfigOption() override { return 3; }
  bool SupportsAnalytics() override { return true; }
  bool SupportsMetadata() override { return true; }
  uint32_t GetOemCount() override { return 2; }
  std::string GetOemDescription(uint32_t index) override;
  std::string GetOemDefaultUsername(uint32_t index) override;
  std::string GetOemDefaultPassword(uint32_t index) override;
  std::string GetOemSupportsInitialInfo(uint32_t index) override { return "-1"; }
  bool PublishesSecondsPerConnect() override { return false; }
  bool SupportsCertValidation() override { return true; }
  // Creates the retrieval's server, state file and scheduler, in this order, replacing earlier ones.
  void Start() override;
  void Shutdown() override;
  ipManager* CreateManager() override;
  void DeleteManager() override;
  ipManager* GetManager() override { return manager; }
  void OnDeviceDeleted(uint32_t number) override;
  void AddHttpConfigOptions(TiXmlElement& element) override;

  ~TesseraInstance() override;

  ipcam::ICamVaultDevice* FindDevice(uint32_t number) override;
  void OnReservationGranted(const boost::uuids::uuid& guid, const std::string& tmpDir,
                            const std::string& outDir) override;
  std::string GetFileName() override { return "tessera.xml"; }
  void OnReservationFailed(const boost::uuids::uuid& guid) override;

  // The default credentials offered with OEM entry 0, as user name and password alike; empty unless the
  // deployment sets them.
  void SetOemDefaultCredentials(std::string credentials) { oemDefaultCredentials = std::move(credentials); }

 private:
  TesseraInstance();

  ipManager* manager = nullptr;  // owned, but not deleted by the destructor
  // Destroyed in reverse order of creation: the scheduler saves and logs through the other two.
  std::unique_ptr<ipcam::ICamVaultServer> camVaultServer;
  std::unique_ptr<ipcam::IPersistentStore> camVaultStateFile;
  std::unique_ptr<ipcam::ICamVaultScheduler> camVaultScheduler;
  std::string oemDefaultCredentials;
};
