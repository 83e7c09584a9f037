#pragma once
// The plug-in instance as the core sees it: identity and capability answers for the host documents,
// device creation and the manager's life. TesseraInstance implements it.

#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "platform/descriptor_set.h"

class AddressBanks;
class ipDevice;
class ipManager;
class TiXmlElement;

using tessera::platform::DescriptorSet;

class ipPluginInstance {
 public:
  virtual uint32_t GetPluginId() = 0;
  virtual std::string GetModuleName() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetConfigFileName() = 0;
  virtual uint32_t GetLoadWord1() = 0;
  virtual uint32_t GetLoadWord2() = 0;
  virtual uint32_t GetLoadWord3() = 0;
  virtual ipDevice* CreateDevice(uint32_t number) = 0;
  virtual uint16_t GetDefaultPort() = 0;
  virtual std::string GetDefaultUsername() = 0;
  virtual std::string GetDefaultPassword() = 0;
  virtual std::string GetSupportsInitialInfo() { return "-1"; }
  virtual std::string GetSupportsSerialPtz() { return "-1"; }
  virtual int GetDefaultHttpConfigOption() { return -1; }
  virtual bool SupportsAnalytics() { return false; }
  virtual bool SupportsMetadata() { return false; }
  virtual uint32_t GetOemCount() { return 0; }
  virtual std::string GetOemDescription(uint32_t index) { return {}; }
  virtual std::string GetOemDefaultUsername(uint32_t index) { return {}; }
  virtual std::string GetOemDefaultPassword(uint32_t index) { return {}; }
  virtual std::string GetOemSupportsInitialInfo(uint32_t index) { return "-1"; }
  virtual bool PublishesSecondsPerConnect() { return false; }
  virtual bool SupportsCertValidation() { return false; }
  virtual void Start() {}
  virtual void OnClose() {}
  virtual void Shutdown() {}
  virtual ipManager* CreateManager() { return nullptr; }
  virtual void DeleteManager() {}
  virtual ipManager* GetManager() { return nullptr; }
  virtual void OnDeviceDeleted(uint32_t number) {}
  virtual void AddHttpConfigOptions(TiXmlElement& element);

  // What the devices read: the host's settings for every camera, the manager's banks per camera address
  // (none while there is no manager) and the scratch document of the analytics metadata event.
  const std::string& NtpServerAddress() const { return ntpServerAddress; }
  uint32_t SecondsPerConnect() const { return secondsPerConnect; }
  AddressBanks* Banks();
  tinyxml2::XMLDocument& MetadataDocument() { return metadataDocument; }

  // Written by the host's documents.
  std::string ntpServerAddress;
  uint32_t secondsPerConnect = 300;
  // Scratch document on which the analytics metadata event is built.
  tinyxml2::XMLDocument metadataDocument{true, tinyxml2::PRESERVE_WHITESPACE};

 protected:
  ~ipPluginInstance() = default;
};
