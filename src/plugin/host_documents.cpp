// The documents the manager sends to the host and the ones it applies: Modules, capabilities (also saved
// as the configuration file), configuration and write documents.

#include <vector>

#include <tinyxml.h>

#include "host/host_log.h"
#include "host/host_message.h"
#include "host/host_send.h"
#include "net/http_request_executor.h"
#include "plugin/ip_device.h"
#include "plugin/ip_manager.h"
#include "plugin/ip_plugin_instance.h"
#include "plugin/saved_config_file.h"
#include "plugin/storage_reservation.h"
#include "plugin/xml_attribute.h"

namespace {

constexpr int kMaxDevicesAnnounced = 255;
constexpr std::size_t kExecutorMaxTransfers = 4096;

// TinyXML's integer attributes are of type int, so a value above 2147483647 comes out negative.
int AsInt(uint32_t value) { return static_cast<int>(value); }

// Every document starts with a declaration that carries no attributes.
TiXmlElement* StartDocument(TiXmlDocument& document) {
  // LinkEndChild hands the node to the document, which deletes it; the returned element is valid
  // only as long as the document.
  document.LinkEndChild(new TiXmlDeclaration("", "", ""));
  return static_cast<TiXmlElement*>(document.LinkEndChild(new TiXmlElement("Nexo")));
}

TiXmlElement* AddChild(TiXmlElement& parent, const char* name) {
  return static_cast<TiXmlElement*>(parent.LinkEndChild(new TiXmlElement(name)));
}

template <typename F>
void ForEachChild(const TiXmlElement& parent, const char* name, F&& f) {
  // The next sibling is looked up from the child after f returns, so f must not remove the child
  // it was given.
  for (const TiXmlElement* child = parent.FirstChildElement(name); child != nullptr;
       child = child->NextSiblingElement(name)) {
    f(*child);
  }
}

}  // namespace

void ipManager::SendModules() {
  TiXmlDocument document;
  TiXmlElement* nexo = StartDocument(document);
  nexo->SetAttribute("Delta", 0);
  TiXmlElement* module = AddChild(*AddChild(*nexo, "Modules"), "Module");
  module->SetAttribute("Name", instance.GetModuleName().c_str());
  module->SetAttribute("ID", AsInt(instance.GetPluginId()));
  module->SetAttribute("Version", TESSERA_MODULE_VERSION);
  tessera::host::SendDocument(document, tessera::host::kClassDocument);
}

// Builds the full present state once and uses the same document twice: first for the host, then,
// with the credentials rewritten, as the saved configuration that OnOpen reads back.
void ipManager::SendCapabilities() {
  // Ends the hold kept by SendCapabilitiesAfterPass, since this document covers every change held
  // so far.
  documentHeldSince.reset();
  TiXmlDocument document;
  TiXmlElement* nexo = StartDocument(document);
  nexo->SetAttribute("Delta", 0);

  TiXmlElement* list = AddChild(*nexo, "Devices");
  list->SetAttribute("ID", AsInt(instance.GetPluginId()));
  list->SetAttribute("Description", instance.GetDescription().c_str());
  list->SetAttribute("MaxDevices", kMaxDevicesAnnounced);
  list->SetAttribute("DefaultUsername", instance.GetDefaultUsername().c_str());
  list->SetAttribute("DefaultPassword", instance.GetDefaultPassword().c_str());
  list->SetAttribute("SupportsInitialInfo", instance.GetSupportsInitialInfo().c_str());
  list->SetAttribute("SupportsSerialPTZ", instance.GetSupportsSerialPtz().c_str());
  list->SetAttribute("SupportsCertValidation", instance.SupportsCertValidation() ? 1 : 0);
  instance.AddHttpConfigOptions(*list);
  // Left out when unsupported, unlike the flag above, which is written as 0. A default port of 0
  // is left out in the same way.
  if (instance.SupportsMetadata()) list->SetAttribute("SupportsMetadata", 1);
  if (instance.PublishesSecondsPerConnect()) list->SetAttribute("SecondsPerConnect", AsInt(instance.secondsPerConnect));
  if (const uint16_t port = instance.GetDefaultPort(); port != 0) list->SetAttribute("DefaultPort", port);
  for (uint32_t index = 0; index < instance.GetOemCount(); ++index) {
    TiXmlElement* oem = AddChild(*list, "OEM");
    oem->SetAttribute("Description", instance.GetOemDescription(index).c_str());
    oem->SetAttribute("DefaultUsername", instance.GetOemDefaultUsername(index).c_str());
    oem->SetAttribute("DefaultPassword", instance.GetOemDefaultPassword(index).c_str());
    oem->SetAttribute("SupportsInitialInfo", instance.GetOemSupportsInitialInfo(index).c_str());
  }

  // Remembers which element belongs to which device for the rewriting below. Both pointers are
  // borrowed, so no device may be deleted and no element removed before then.
  std::vector<std::pair<ipDevice*, TiXmlElement*>> written;
  for (auto& device : devices) {
    if (!device) continue;
    if (TiXmlElement* element = device->WriteDeviceXml(*list)) written.emplace_back(device.get(), element);
  }
  if (instance.SupportsAnalytics()) {
    TiXmlElement* analytics = AddChild(*nexo, "Analytics");
    analytics->SetAttribute("ID", AsInt(instance.GetPluginId()));
    for (auto& device : devices) {
      if (device) device->WriteAnalyticsXml(*analytics);
    }
  }

  // Must come before AddPrivateXml, which changes these same elements; in the other order the host
  // would get the stored credentials.
  tessera::host::SendDocument(document, tessera::host::kClassDocument);

  // The saved copy carries each camera's stored credentials in place of the clear ones.
  for (auto& [device, element] : written) device->AddPrivateXml(*element);
  SaveConfigFile(document, instance.GetConfigFileName(), savedConfig);
}

// Applies a configuration from the host or the saved file. A host document with Delta 0 changes
// only the globals, even if it lists devices; one with another number, such as 1, changes devices
// and analytics; one whose Delta can't be read changes nothing. The saved file is taken as a delta
// whatever its attribute says, because SendCapabilities writes it with Delta 0.
void ipManager::ApplyConfig(const TiXmlDocument& document, bool fromFile) {
  if (document.Error()) {
    tessera::host::Log(tessera::host::kLogError, "config xml document error %s", document.ErrorDesc());
    return;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr || root->ValueStr() != "Nexo") return;

  bool delta = fromFile;
  if (!fromFile) {
    const auto value = IntAttribute(*root, "Delta");
    if (!value) return;
    delta = *value != 0;
  }
  if (!delta) {
    ApplyGlobals(document);
    return;
  }

  bool changed = false;
  const uint32_t pluginId = instance.GetPluginId();
  ForEachChild(*root, "Devices", [&](const TiXmlElement& list) {
    // The call stands left of the || so that it runs even when an earlier list has already set
    // changed.
    if (NamesPlugin(list, pluginId)) changed = ApplyDevicesElement(list, fromFile) || changed;
  });
  // Runs after the device lists, so analytics settings also reach a device that this same document
  // has just created.
  ForEachChild(*root, "Analytics", [&](const TiXmlElement& list) {
    if (!NamesPlugin(list, pluginId)) return;
    ForEachChild(list, "Device", [&](const TiXmlElement& element) {
      const auto number = DeviceNumber(element);
      ipDevice* device = number ? GetDevice(*number) : nullptr;
      if (device != nullptr) changed = device->ApplyAnalyticsXml(element, fromFile) || changed;
    });
  });
  // Sent once after all lists, so one document covers every change and the saved file is rewritten
  // with it.
  if (changed) SendCapabilities();
}

// Creates, updates or deletes one device per element and answers whether the capabilities changed.
bool ipManager::ApplyDevicesElement(const TiXmlElement& list, bool fromFile) {
  // Taken from the device list only at restore, where SendCapabilities saved it; the host changes
  // it through ApplyGlobals.
  if (fromFile && instance.PublishesSecondsPerConnect()) {
    if (const auto seconds = UnsignedAttribute(list, "SecondsPerConnect")) instance.secondsPerConnect = *seconds;
  }
  bool changed = false;
  ForEachChild(list, "Device", [&](const TiXmlElement& element) {
    const auto number = DeviceNumber(element);
    if (!number) return;
    const char* address = element.Attribute("ipAddress");
    // An empty address deletes the device, while a missing attribute is an ordinary update that
    // leaves the address unmentioned.
    if (address != nullptr && *address == '\0') {
      ipDevice* device = GetDevice(*number);
      if (device == nullptr) return;
      // Address and bank must be read while the device still exists. Without the removal, devices
      // sharing the camera would go on counting this bank.
      if (const std::string cameraAddress = device->GetAddress(); !cameraAddress.empty()) {
        RemoveAddressBank(cameraAddress, device->GetBank());
      }
      instance.OnDeviceDeleted(*number);
      DeleteDevice(*number);
      changed = true;
      return;
    }
    ipDevice* device = GetDevice(*number);
    const bool created = device == nullptr;
    if (created) {
      std::unique_ptr<ipDevice> made(instance.CreateDevice(*number));
      if (!made) return;
      made->mode = fromFile ? ConfigMode::kRestored : ConfigMode::kFromHost;
      // Taken before the move, which leaves made empty. The device sits in its slot before its
      // settings are applied, so GetDevice already finds it during ApplyDeviceXml.
      device = made.get();
      SetDevice(*number, std::move(made));
    }
    // A device created by a host document gets the same flag as a restored one.
    changed = device->ApplyDeviceXml(element, fromFile || created) || changed;
  });
  return changed;
}

// Reads the first Globals under Servers and Server. The root is used unchecked, as ApplyConfig has
// already made sure that it exists.
void ipManager::ApplyGlobals(const TiXmlDocument& document) {
  const TiXmlElement* root = document.RootElement();
  const TiXmlElement* servers = root->FirstChildElement("Servers");
  const TiXmlElement* server = servers != nullptr ? servers->FirstChildElement("Server") : nullptr;
  const TiXmlElement* globals = server != nullptr ? server->FirstChildElement("Globals") : nullptr;
  if (globals == nullptr) return;
  // Devices are told only when the address differs, and after it is stored, so they can read the
  // new value from the instance.
  if (const char* ntp = globals->Attribute("IPCameraNTPAddress"); ntp != nullptr && instance.ntpServerAddress != ntp) {
    instance.ntpServerAddress = ntp;
    for (auto& device : devices) {
      if (device) device->OnNtpServerChanged();
    }
  }
  if (const auto seconds = UnsignedAttribute(*globals, "SecondsPerConnect")) instance.secondsPerConnect = *seconds;
}

// Hands write elements to existing devices; numbers with no device are skipped, and none is
// created here.
void ipManager::OnWriteDocument(const TiXmlDocument& document) {
  if (document.Error()) {
    tessera::host::Log(tessera::host::kLogError, "write xml document error %s", document.ErrorDesc());
    return;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr || root->ValueStr() != "Nexo") return;
  const uint32_t pluginId = instance.GetPluginId();

  const auto forEachDevice = [&](const TiXmlElement& list, auto&& apply) {
    ForEachChild(list, "Device", [&](const TiXmlElement& element) {
      const auto number = DeviceNumber(element);
      if (ipDevice* device = number ? GetDevice(*number) : nullptr) apply(*device, element);
    });
  };
  const auto writeXml = [](ipDevice& device, const TiXmlElement& element) { device.OnWriteXml(element); };

  // PTZ lists are nested one level deeper, and both the PTZ element and its Devices list must name
  // this plug-in.
  if (instance.GetLoadWord3() != 0) {
    ForEachChild(*root, "PTZ", [&](const TiXmlElement& ptz) {
      if (!NamesPlugin(ptz, pluginId)) return;
      ForEachChild(ptz, "Devices", [&](const TiXmlElement& list) {
        if (NamesPlugin(list, pluginId)) forEachDevice(list, writeXml);
      });
    });
  }
  ForEachChild(*root, "Devices", [&](const TiXmlElement& list) {
    if (NamesPlugin(list, pluginId)) forEachDevice(list, writeXml);
  });
  // These lists are matched by device number alone, without the plug-in ID.
  ForEachChild(*root, "WebServices", [&](const TiXmlElement& list) {
    forEachDevice(list, [](ipDevice& device, const TiXmlElement& element) { device.OnWebServicesXml(element); });
  });

  const TiXmlElement* storageElement = root->FirstChildElement("Storage");
  const TiXmlElement* reservation = storageElement != nullptr ? storageElement->FirstChildElement("Reservation") : nullptr;
  if (reservation != nullptr) ApplyStorageAnswer(*reservation, storage);
}

// Announces the module, starts the instance, restores the saved devices and then announces the
// capabilities. Without a readable file, the capabilities go out at once.
void ipManager::OnOpen() {
  SendModules();
  instance.Start();
  if (requestExecutor != nullptr) {
    requestExecutor->logCallback = [](const std::string& text) {
      tessera::host::LogText(tessera::host::kLogError, text);
    };
  }

  TiXmlDocument saved;
  if (!LoadConfigFile(saved, instance.GetConfigFileName())) {
    SendCapabilities();
    return;
  }
  const TiXmlElement* root = saved.RootElement();
  if (root != nullptr && root->ValueStr() == "Nexo") {
    // Counted before ApplyConfig creates the devices, so the executor has its limits before they
    // can make requests. Three saved devices give a first limit of 6; with none, the limits stay
    // as they were.
    std::size_t count = 0;
    ForEachChild(*root, "Devices", [&](const TiXmlElement& list) {
      ForEachChild(list, "Device", [&](const TiXmlElement&) { ++count; });
    });
    if (count != 0 && requestExecutor != nullptr) requestExecutor->SetLimits(2 * count, kExecutorMaxTransfers);
    ApplyConfig(saved, true);
  }
  // A file without "Nexo" restores nothing, but the host still learns what the plug-in offers.
  SendCapabilities();
}
