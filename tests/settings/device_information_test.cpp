#include "settings/device_information.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::settings {
namespace {

TEST(NormalizeDeviceInformation, CorrectsTheMakerOfOneCameraFamily) {
  const struct {
    const char* manufacturer;
    const char* model;
    const char* expected;
  } cases[] = {
      {"Arecont Vision", "AV5756DNIR", "AVCostar-Contera"},
      {"Arecont Vision", "av08cpd-118", "AVCostar-Contera"},
      {"Arecont Vision", "AV32576RSIR", "AVCostar-Contera"},  // the last of the list
      {"Arecont Vision", "AV5756DNIR2", "Arecont Vision"},
      {"Arecont Vision", "AV5756", "Arecont Vision"},
      {"arecont vision", "AV5756DNIR", "arecont vision"},
      {"Arecont Vision ", "AV5756DNIR", "Arecont Vision "},
      {"Arecont Vision", "", "Arecont Vision"},
      {"Arecont Vision", "\x7f\x01", "Arecont Vision"},  // empty once cleaned
      {"Arecont Vision", "AV5756\x7f" "DNIR", "AVCostar-Contera"},
  };
  for (const auto& c : cases) {
    const DeviceInformation info = NormalizeDeviceInformation({c.manufacturer, c.model, "SN1", "FW2"});
    EXPECT_EQ(info.manufacturer, c.expected) << c.manufacturer << " " << c.model;
    EXPECT_EQ(info.serialNumber, "SN1");
    EXPECT_EQ(info.firmwareVersion, "FW2");
  }
}

TEST(NormalizeDeviceInformation, KeepsOnlyPrintableAndBlankCharactersOfTheModel) {
  using namespace std::string_literals;
  const struct {
    std::string model;
    std::string cleaned;
  } cases[] = {
      {"AV5756DNIR", "AV5756DNIR"},  // the letter case stays
      {"Dome\t 2\r\n", "Dome\t 2\r\n"},
      {"A\x7f" "B\x01" "C\x1b" "D", "ABCD"},
      {"Caf\xc3\xa9 \xff", "Caf "},
      {"Bullet\0Garbage"s, "Bullet"},
      {"\v\f", "\v\f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeDeviceInformation({"Maker", c.model, "", ""}).model, c.cleaned);
  }
}

}  // namespace
}  // namespace tessera::settings
