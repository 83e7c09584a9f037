#pragma once
// One host device number: one ONVIF camera, or one bank of a camera's video sources. The device keeps the
// record of its host "Device" element, reports it back in the capabilities document, and writes its
// credentials in stored form into the saved copy. The camera connection joins it later; until then the
// device has no sockets and nothing to do in a pass.

#include <cstdint>
#include <string>

#include "device/device_record.h"
#include "host/credentials.h"
#include "net/http_endpoint.h"
#include "plugin/ip_device.h"

class ipManager;
class ipPluginInstance;

namespace ipcam {
class ICamVaultScheduler;
}

class TesseraDevice : public ipDevice {
 public:
  // The scheduler and the instance may be null (no recording retrieval, no manager to share banks with).
  TesseraDevice(uint32_t number, ipcam::ICamVaultScheduler* scheduler, ipPluginInstance* instance);

  int FillFdSets(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error) override { return -1; }
  bool ProcessFdSets(const DescriptorSet& read, const DescriptorSet& write, const DescriptorSet& error) override {
    return false;
  }
  void OnTick(uint64_t unixSeconds, uint16_t milliseconds) override {}
  TiXmlElement* WriteDeviceXml(TiXmlElement& devices) override;
  bool ApplyDeviceXml(const TiXmlElement& device, bool newOrRestored) override;
  void OnWriteXml(const TiXmlElement& device) override {}
  void OnNtpServerChanged() override {}
  void AddPrivateXml(TiXmlElement& element) override;
  // The camera address as the host configured it, without the options.
  std::string GetAddress() const override { return endpoint.host; }
  uint8_t GetBank() const override { return static_cast<uint8_t>(bank); }

  bool IsEnabled() const { return enabled; }
  const tessera::net::HttpConfig& Endpoint() const { return endpoint; }
  const tessera::host::DeviceCredentials& Credentials() const { return credentials; }
  const tessera::device::DeviceIdentity& Identity() const { return identity; }
  bool IsCamVaultRecording() const { return camVaultRecording; }
  // "Device_" and the hexadecimal of the plug-in id with the device number in its second byte.
  const std::string& OwnerName() const { return ownerName; }

  // Another host device serves the same camera address with a bank of its own.
  bool IsAddressShared() const;

 private:
  // "%s: %s." with the camera address.
  void Log(int level, const std::string& text) const;
  void Close(bool reconnect);
  // Keeps the manager's address-to-banks map in step with a "bank" option that came or went.
  void UpdateBankRegistration(bool hadBankOption, int32_t oldBank);
  void OnDisabled();
  ipManager* Manager() const;

  ipcam::ICamVaultScheduler* scheduler;
  ipPluginInstance* instance;
  std::string ownerName;

  // The record of the host's "Device" element.
  tessera::net::HttpConfig endpoint;
  tessera::host::DeviceCredentials credentials;
  bool enabled = false;
  tessera::device::DeviceIdentity identity;
  int32_t bank = 0;
  bool camVaultRecording = false;
};
