#include "device/tessera_device.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <tinyxml.h>

#include "camvault/camvault_scheduler.h"
#include "device/device_options.h"
#include "host/crypto_manager.h"
#include "net/http_config_xml.h"
#include "host/host_crypto.h"
#include "host/host_log.h"
#include "host/host_message.h"
#include "platform/clock.h"
#include "plugin/ip_manager.h"
#include "plugin/ip_plugin_instance.h"
#include "util/param_map.h"

using tessera::util::ParamMap;

namespace {

constexpr uint32_t kPlainHttp = 1;
constexpr uint32_t kHttpsUnverified = 2;
constexpr uint32_t kHttpsUnverifiedReported = 3;
constexpr uint16_t kDefaultPort = 80;
constexpr int32_t kFirstBank = 1;
constexpr int32_t kLastBank = 4;
constexpr const char* kBankOption = "bank";

// The number a "bank" option names, when it is one of the banks 1 to 4; otherwise 0.
int32_t BankFromOption(const std::string& value) {
  const long number = std::strtol(value.c_str(), nullptr, 10);
  return number >= kFirstBank && number <= kLastBank ? static_cast<int32_t>(number) : 0;
}

bool HasBankOption(const tessera::net::HttpConfig& endpoint, std::string& value) {
  return endpoint.options.Get(kBankOption, value) == ParamMap::kValueFound;
}

}  // namespace

TesseraDevice::TesseraDevice(uint32_t number, ipcam::ICamVaultScheduler* scheduler, ipPluginInstance* instance)
    : ipDevice(number),
      scheduler(scheduler),
      instance(instance),
      ownerName(fmt::format("Device_{:x}", tessera::host::kPluginId | (number & 0xff) << 8)),
      endpoint(kPlainHttp, "", kDefaultPort, tessera::device::kDeviceOptionsSchema.data(),
               tessera::device::kDeviceOptionsSchema.size()),
      credentials(std::make_shared<ipcam::Cryptographer>(ipPlugin::Encrypt, ipPlugin::Decrypt),
                  tessera::host::kStoredPasswordTag) {
  credentials.SetErrorLog([this](std::string_view text) { Log(tessera::host::kLogError, std::string(text)); });
}

void TesseraDevice::Log(int level, const std::string& text) const {
  tessera::host::Log(level, "%s: %s.", endpoint.host.c_str(), text.c_str());
}

ipManager* TesseraDevice::Manager() const { return instance != nullptr ? instance->GetManager() : nullptr; }

bool TesseraDevice::IsAddressShared() const {
  const ipManager* manager = Manager();
  return manager != nullptr && !manager->GetAddressBanks(GetAddress()).empty();
}

bool TesseraDevice::ApplyDeviceXml(const TiXmlElement& device, bool newOrRestored) {
  std::string oldBankValue;
  const bool hadBankOption = HasBankOption(endpoint, oldBankValue);
  const int32_t oldBank = bank;
  const std::string oldAddress = GetAddress();

  const auto changes = tessera::device::ParseDeviceRecord(endpoint, credentials, enabled, identity, device,
                                                          newOrRestored);
  if (changes.endpointDifference != 0) {
    std::string bankValue;
    const bool hasBankOption = HasBankOption(endpoint, bankValue);
    ipManager* manager = Manager();
    if (!hadBankOption && hasBankOption) {
      bank = BankFromOption(bankValue);
      if (manager != nullptr && bank != 0) manager->AddAddressBank(GetAddress(), static_cast<uint8_t>(bank));
    } else if (hadBankOption && !hasBankOption) {
      // Removed under the address it was registered with, even when the address changed too.
      if (manager != nullptr && oldBank != 0) manager->RemoveAddressBank(oldAddress, static_cast<uint8_t>(oldBank));
      bank = 0;
    }
  }

  bool changed = changes.endpointChanged;
  if (changes.endpointDifference != 0 || changes.enabledChanged || changes.credentialsChanged) {
    if (changes.enabledChanged && !enabled) OnDisabled();
    Close(enabled);
    changed = true;
  }
  return changed;
}

void TesseraDevice::OnDisabled() {
  if (scheduler == nullptr) return;
  if (ipManager* manager = Manager(); manager != nullptr && bank != 0) {
    manager->RemoveAddressBank(GetAddress(), static_cast<uint8_t>(bank));
  }
  const ipcam::SCamVaultDeviceKey key{0, Number(), tessera::host::kPluginId};
  const std::chrono::system_clock::time_point now{std::chrono::milliseconds(tessera::platform::WallMs())};
  scheduler->OnConnectionStatus(key, ipcam::ECamVaultConnection::kDisconnected, now);
}

void TesseraDevice::Close(bool reconnect) {
  // Nothing is connected yet, so closing has nothing to tear down and reconnecting nothing to start.
  if (!reconnect) tessera::host::Log(tessera::host::kLog25, "%s: Closing", endpoint.host.c_str());
}

TiXmlElement* TesseraDevice::WriteDeviceXml(TiXmlElement& devices) {
  // A device without a bank on a camera that other devices share takes the first bank once the host
  // sends its element back with this option.
  std::string bankValue;
  if (bank == 0 && !HasBankOption(endpoint, bankValue) && IsAddressShared()) endpoint.options.Set(kBankOption, "1");

  auto* element = devices.LinkEndChild(new TiXmlElement("Device"))->ToElement();
  element->SetAttribute("Number", std::to_string(Number()));
  element->SetAttribute("Enabled", enabled ? 1 : 0);
  if (endpoint.mode == kHttpsUnverified) endpoint.mode = kHttpsUnverifiedReported;
  tessera::net::WriteHttpConfigXml(endpoint, *element);
  // The host is given the clear password; AddPrivateXml replaces it in the copy that is saved.
  tessera::net::WriteCredentialsXml(credentials.User(), credentials.Password(), *element);
  element->SetAttribute("OEM", identity.oem);
  element->SetAttribute("Name", identity.name);
  element->SetAttribute("Serial", identity.serial);
  element->SetAttribute("Firmware", identity.firmware);
  if (scheduler != nullptr) camVaultRecording = scheduler->IsDeviceRecording(Number());
  element->SetAttribute("CamVaultSupported", camVaultRecording ? "1" : "0");
  return element;
}

void TesseraDevice::AddPrivateXml(TiXmlElement& element) { credentials.WriteXml(element); }
