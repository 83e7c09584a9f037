#include "camvault/camvault_state_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <tinyxml2.h>

#include "camvault/camvault_plugin.h"
#include "platform/clock.h"
#include "util/xml_file_tinyxml2.h"

namespace ipcam {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The last second a replay's time stamps can name (Unix seconds in 32 bits, 2106-02-07): a gap beyond it
// cannot be fetched, and below it the nanosecond sums of the scheduler and the driver stay far from the
// end of 64 bits.
constexpr int64_t kLatestSecond = UINT32_MAX;

std::optional<int64_t> ReadInteger(const tinyxml2::XMLElement& element, const char* name) {
  int64_t value = 0;
  if (element.QueryInt64Attribute(name, &value) != tinyxml2::XML_SUCCESS) return std::nullopt;
  return value;
}

}  // namespace

bool ParseStateGuid(const char* text, boost::uuids::uuid& guid) {
  if (text == nullptr || std::strlen(text) != 36) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != '-') return false;
    }
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return false;
    guid.data[i] = static_cast<uint8_t>(high << 4 | low);
    at += 2;
  }
  return true;
}

CCamVaultStateFile::CCamVaultStateFile(ICamVaultPlugIn& plugIn) : plugIn_(plugIn) {}

std::string CCamVaultStateFile::FileName() const { return "camvault_" + plugIn_.GetFileName(); }

int64_t CCamVaultStateFile::Now() { return tessera::platform::WallMs() * 1'000'000; }

void BuildCamVaultState(const DisconnectRecords& records, const RetrieveQueue& queue, uint32_t pluginId,
                        tinyxml2::XMLDocument& document) {
  document.InsertEndChild(document.NewDeclaration());
  tinyxml2::XMLElement* root = document.NewElement("Nexo");
  document.InsertEndChild(root);
  tinyxml2::XMLElement* devices = nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SDisconnectRecord& record = records[i];
    if (i == 0 || record.key.pluginId != records[i - 1].key.pluginId) {
      devices = root->InsertNewChildElement("Devices");
      devices->SetAttribute("ID", static_cast<unsigned>(record.key.pluginId));
    }
    tinyxml2::XMLElement* device = devices->InsertNewChildElement("Device");
    device->SetAttribute("Number", static_cast<unsigned>(record.key.device));
    device->SetAttribute("DisconnectTime", static_cast<int64_t>(record.time / kNanosecondsPerSecond));
  }
  if (!queue.empty()) {
    tinyxml2::XMLElement* operations = root->InsertNewChildElement("Operations");
    for (const auto& operation : queue) {
      tinyxml2::XMLElement* element = operations->InsertNewChildElement("Operation");
      element->SetAttribute("Devices", pluginId);
      element->SetAttribute("Device", operation->device);
      element->SetAttribute("GUID", GuidText(operation->guid).c_str());
      element->SetAttribute("StartTime", static_cast<int64_t>(operation->gapStart / kNanosecondsPerSecond));
      element->SetAttribute("EndTime", static_cast<int64_t>(operation->gapEnd / kNanosecondsPerSecond));
      element->SetAttribute("Attempts", operation->attempts);
    }
  }
}

void CCamVaultStateFile::Save(DisconnectRecords& records, const RetrieveQueue& queue) {
  std::stable_sort(records.begin(), records.end(), [](const SDisconnectRecord& a, const SDisconnectRecord& b) {
    if (a.key.pluginId != b.key.pluginId) return a.key.pluginId < b.key.pluginId;
    return a.key.device < b.key.device;
  });
  tinyxml2::XMLDocument document;
  BuildCamVaultState(records, queue, plugIn_.GetPluginId(), document);
  std::string failure;
  const std::string name = FileName();
  if (tessera::util::SaveXmlSafely(document, name.c_str(), [&](const std::string& text) { failure = text; }) !=
      tinyxml2::XML_SUCCESS) {
    throw std::runtime_error(failure.empty() ? "cannot write " + name : failure);
  }
}

void CCamVaultStateFile::Load(DisconnectRecords& records, RetrieveQueue& queue) {
  const std::string name = FileName();
  tinyxml2::XMLDocument document;
  if (tessera::util::LoadXmlWithRecovery(document, name.c_str()) != tinyxml2::XML_SUCCESS) {
    throw std::invalid_argument("error opening or parsing " + name);
  }
  ReadCamVaultState(document, records, queue);
}

void ReadCamVaultState(const tinyxml2::XMLDocument& document, DisconnectRecords& records, RetrieveQueue& queue) {
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr || std::strcmp(root->Name(), "Nexo") != 0) return;

  for (const auto* devices = root->FirstChildElement("Devices"); devices != nullptr;
       devices = devices->NextSiblingElement("Devices")) {
    const auto pluginId = ReadInteger(*devices, "ID");
    if (!pluginId || *pluginId < 1 || *pluginId > UINT32_MAX)
      throw std::invalid_argument("invalid or missing plug-in id");
    for (const auto* device = devices->FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement()) {
      const auto number = ReadInteger(*device, "Number");
      if (!number || *number < 1 || *number > UINT32_MAX)
        throw std::invalid_argument("invalid or missing device number");
      const auto time = ReadInteger(*device, "DisconnectTime");
      if (!time || *time < 1 || *time > kLatestSecond) {
        throw std::invalid_argument("invalid or missing disconnect time");
      }
      SDisconnectRecord record;
      record.time = *time * kNanosecondsPerSecond;
      record.key.device = static_cast<uint32_t>(*number);
      record.key.pluginId = static_cast<uint32_t>(*pluginId);
      records.push_back(record);
    }
  }

  const auto* operations = root->FirstChildElement("Operations");
  if (operations == nullptr) return;
  for (const auto* element = operations->FirstChildElement("Operation"); element != nullptr;
       element = element->NextSiblingElement("Operation")) {
    const char* names[] = {"Devices", "Device", "StartTime", "EndTime", "Attempts"};
    std::optional<int64_t> values[5];
    bool any = false;
    for (int i = 0; i < 5; ++i) {
      values[i] = ReadInteger(*element, names[i]);
      any = any || values[i].has_value();
    }
    const char* guidText = element->Attribute("GUID");
    if (guidText == nullptr && !any) continue;
    // Without its GUID, device or gap an operation cannot be fetched nor matched to the host's answer.
    auto operation = std::make_shared<SRetrieveOperation>();
    if (!ParseStateGuid(guidText, operation->guid)) throw std::invalid_argument("invalid or missing operation GUID");
    const auto& device = values[1];
    if (!device || *device < 1 || *device > UINT32_MAX)
      throw std::invalid_argument("invalid or missing operation device");
    const auto& start = values[2];
    const auto& end = values[3];
    if (!start || !end || *start < 0 || *end < *start || *end > kLatestSecond) {
      throw std::invalid_argument("invalid or missing operation gap");
    }
    operation->device = static_cast<uint32_t>(*device);
    operation->gapStart = *start * kNanosecondsPerSecond;
    operation->gapEnd = *end * kNanosecondsPerSecond;
    operation->attempts = values[4] ? static_cast<int32_t>(std::clamp<int64_t>(*values[4], INT32_MIN, INT32_MAX)) : -1;
    queue.push_back(std::move(operation));
  }
}

}  // namespace ipcam
