#pragma once
// The camera's manufacturer, model, serial number and firmware version as the device keeps them, cleaned
// before the manufacturer and model select the camera's entry of the JSON file.

#include <string>

namespace tessera::settings {

struct DeviceInformation {
  bool operator==(const DeviceInformation&) const = default;

  std::string manufacturer;
  std::string model;
  std::string serialNumber;
  std::string firmwareVersion;
};

// The model loses everything after a NUL and every byte that is neither printable ASCII nor white space.
// Cameras of one family that report "Arecont Vision" with a model of the listed family (ignoring case)
// are taken as made by "AVCostar-Contera", whose JSON entry applies to them.
DeviceInformation NormalizeDeviceInformation(const DeviceInformation& answer);

}  // namespace tessera::settings
