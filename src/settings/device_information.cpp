#include "settings/device_information.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tessera::settings {
namespace {

constexpr std::string_view kReportedMaker = "Arecont Vision";
constexpr std::string_view kActualMaker = "AVCostar-Contera";

// Lower case; the camera's model is lower-cased before the lookup.
constexpr std::array<std::string_view, 43> kActualMakerModels{
    "av08cpd-118", "av20cpd-118", "av02cmb-100",  "av05cmb-100",  "av02clb-100", "av05clb-100", "av02cid-100",
    "av02cid-200", "av02cid-201", "av05cid-100",  "av05cid-200",  "av05cid-201", "av08cid-200", "av02cld-100",
    "av02cld-200", "av05cld-100", "av05cld-200",  "av08cld-200",  "av5426pmir-s", "av5456pmir-s", "av2756dn",
    "av2756dnir",  "av2856dnir",  "av5756dn",     "av5756dnir",   "av5856dnir",  "av8856dnir",  "av8476dn",
    "av8476rs",    "av20476dn",   "av20476rs",    "av20576dn",    "av20576rs",   "av4856dn",    "av4956dn",
    "av10856dn",   "av10956dn",   "av16856dn",    "av16956dn",    "av8576dn",    "av8576rs",    "av20576rsir",
    "av32576rsir",
};

// Printable ASCII or one of the white-space controls tab, line feed, vertical tab, form feed, return.
bool Keeps(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || (c >= '\t' && c <= '\r'); }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

DeviceInformation NormalizeDeviceInformation(const DeviceInformation& answer) {
  DeviceInformation info{answer.manufacturer, {}, answer.serialNumber, answer.firmwareVersion};
  const std::string_view model(answer.model.data(), std::min(answer.model.find('\0'), answer.model.size()));
  for (const char c : model) {
    if (Keeps(static_cast<unsigned char>(c))) info.model += c;
  }

  if (info.manufacturer == kReportedMaker && !info.model.empty()) {
    std::string lower(info.model);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    if (std::find(kActualMakerModels.begin(), kActualMakerModels.end(), lower) != kActualMakerModels.end()) {
      info.manufacturer = kActualMaker;
    }
  }
  return info;
}

}  // namespace tessera::settings
