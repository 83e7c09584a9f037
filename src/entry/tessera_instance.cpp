#include "entry/tessera_instance.h"

#include <chrono>
#include <utility>

#include <tinyxml.h>

#include "camvault/camvault.h"
#include "camvault/camvault_device.h"
#include "camvault/camvault_scheduler.h"
#include "camvault/camvault_server_direct.h"
#include "camvault/camvault_state_file.h"
#include "context/rtsp_stream.h"
#include "device/tessera_device.h"
#include "host/host_log.h"
#include "host/host_send.h"
#include "net/http_request_executor.h"
#include "plugin/ip_device.h"
#include "plugin/ip_manager.h"

TesseraInstance& TesseraInstance::GetInstance() {
  static TesseraInstance instance;
  return instance;
}

TesseraInstance::TesseraInstance() = default;

// The manager is left alone at process exit: a host that ends without Unload may still have its Read
// thread inside the loop.
TesseraInstance::~TesseraInstance() { Shutdown(); }

ipDevice* TesseraInstance::CreateDevice(uint32_t number) {
  auto* device = new TesseraDevice(number, camVaultScheduler.get(), this);
  device->SetSessionFactory(onvif::CreateSessionLink);
  device->UseOwnEvents();
  device->UseStreamContexts([](uint32_t deviceNumber, int input, int stream) {
    return std::make_unique<tessera::context::CRtspStream>(deviceNumber, input, stream);
  });
  return device;
}

std::string TesseraInstance::GetOemDescription(uint32_t index) {
  switch (index) {
    case 0:
      return "BOSCH";
    case 1:
      return "AVCostar-Contera";
    default:
      return {};
  }
}

std::string TesseraInstance::GetOemDefaultUsername(uint32_t index) {
  return index == 0 ? oemDefaultCredentials : std::string();
}

std::string TesseraInstance::GetOemDefaultPassword(uint32_t index) {
  return index == 0 ? oemDefaultCredentials : std::string();
}

void TesseraInstance::Start() {
  Shutdown();
  camVaultServer = std::make_unique<ipcam::CCamVaultServerDirectImpl>(
      [](const TiXmlDocument& document, int messageClass) {
        tessera::host::SendDocument(document, static_cast<uint64_t>(messageClass));
      },
      [](int level, const std::string& text) { tessera::host::LogText(level, text); });
  camVaultStateFile = std::make_unique<ipcam::CCamVaultStateFile>(*this);
  camVaultScheduler =
      std::make_unique<ipcam::CCamVault>(*camVaultServer, *camVaultStateFile, *this, ipcam::GetDelayedExecutor());
}

void TesseraInstance::Shutdown() {
  camVaultScheduler.reset();
  camVaultStateFile.reset();
  camVaultServer.reset();
}

ipManager* TesseraInstance::CreateManager() {
  DeleteManager();
  manager = new ipManager(*this, this, [] { return ipcam::CreateHttpRequestExecutor("curl"); });
  return manager;
}

void TesseraInstance::DeleteManager() {
  if (manager == nullptr) return;
  // The host lent the blocks still queued; it gets each of them back before the queue goes.
  manager->ReleaseQueued();
  delete std::exchange(manager, nullptr);
}

void TesseraInstance::OnDeviceDeleted(uint32_t number) {
  if (camVaultScheduler) camVaultScheduler->OnDeviceDeleted(kPluginId, number);
}

void TesseraInstance::AddHttpConfigOptions(TiXmlElement& element) { element.SetAttribute("HttpConfigOptions", "3,1,4"); }

ipcam::ICamVaultDevice* TesseraInstance::FindDevice(uint32_t number) {
  ipDevice* device = manager ? manager->GetDevice(number) : nullptr;
  auto* onvif = dynamic_cast<TesseraDevice*>(device);
  return onvif != nullptr ? onvif->CamVaultDevice() : nullptr;
}

void TesseraInstance::OnReservationGranted(const boost::uuids::uuid& guid, const std::string& tmpDir,
                                           const std::string& outDir) {
  if (camVaultScheduler) camVaultScheduler->OnSpaceReserved(guid, tmpDir, outDir);
}

void TesseraInstance::OnReservationFailed(const boost::uuids::uuid& guid) {
  if (camVaultScheduler) camVaultScheduler->OnReservationFailed(guid);
}
