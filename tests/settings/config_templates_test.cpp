// The configuration templates as the host sees them: the definitions, the values a context writes, and
// what is read back from the host's element.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <tinyxml.h>

#include "settings/config_templates.h"

namespace onvif {
namespace {

std::string Print(const TiXmlElement& element) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  element.Accept(&printer);
  return printer.CStr();
}

TiXmlElement Parse(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  return document.RootElement() != nullptr ? *document.RootElement() : TiXmlElement("unparsed");
}

TEST(ConfigTemplates, DefinitionsAreWrittenOnceUnderTheParent) {
  TiXmlElement devices("Devices");
  TiXmlElement* templates = BuildConfigTemplates(devices);
  ASSERT_NE(templates, nullptr);
  const std::string expected =
      "<Devices><Templates>"
      "<Template ID=\"1\" Name=\"AbsolutePTZ\">"
      "<Group ID=\"1\" Label=\"Pan/Tilt\" /><Group ID=\"2\" Label=\"Zoom\" />"
      "<Property Name=\"Space\" Type=\"2\" />"
      "<Property Name=\"X\" Type=\"2\" Group=\"1\" />"
      "<Property Name=\"Y\" Type=\"2\" Group=\"1\" />"
      "<Property Name=\"Z\" Type=\"2\" Group=\"2\" />"
      "</Template>"
      "<Template ID=\"2\" Name=\"NetworkConfig\">"
      "<Group ID=\"1\" Label=\"Set Network Interface (Warning: Network Interface Configuration May Disrupt Device "
      "Connection)\" />"
      "<Group ID=\"2\" Label=\"Set Default Network Gateway (Warning: Network Gateway Configuration May Disrupt "
      "Device Connection)\" />"
      "<Property Name=\"DHCP\" Type=\"2\" Caption=\"Enable or Disable DHCP\" Group=\"1\" />"
      "<Property Name=\"IPV4\" Type=\"2\" Caption=\"IPV4 Address\" Group=\"1\" />"
      "<Property Name=\"Prefix\" Type=\"2\" Caption=\"Prefix Length\" Group=\"1\" />"
      "<Property Name=\"Gateway\" Type=\"2\" Caption=\"Network Gateway\" Group=\"2\" />"
      "</Template>"
      "</Templates></Devices>";
  EXPECT_EQ(Print(devices), expected);

  // A second device writing into the same parent finds the element and adds nothing.
  EXPECT_EQ(BuildConfigTemplates(devices), templates);
  EXPECT_EQ(Print(devices), expected);
}

TEST(ConfigTemplates, ValuesOfTheModesTemplate) {
  const NetworkConfigInfo settings{"192.0.2.10", "192.0.2.1", 24, false};
  const struct {
    uint32_t mode;
    NetworkConfigInfo settings;
    std::string written;
  } cases[] = {
      {kNetworkConfigTemplate, settings,
       "<Input><Template ID=\"2\"><Property Name=\"DHCP\" Value=\"OFF\"><Option Value=\"ON\" /><Option Value=\"OFF\" />"
       "</Property><Property Name=\"IPV4\" Value=\"192.0.2.10\" /><Property Name=\"Prefix\" Value=\"24\" />"
       "<Property Name=\"Gateway\" Value=\"192.0.2.1\" /></Template></Input>"},
      {kNetworkConfigTemplate, {"", "", 0, true},
       "<Input><Template ID=\"2\"><Property Name=\"DHCP\" Value=\"ON\"><Option Value=\"ON\" /><Option Value=\"OFF\" />"
       "</Property><Property Name=\"IPV4\" Value=\"\" /><Property Name=\"Prefix\" Value=\"0\" />"
       "<Property Name=\"Gateway\" Value=\"\" /></Template></Input>"},
      {kAbsolutePtzTemplate, settings,
       "<Input><Template ID=\"1\"><Property Name=\"Space\" Default=\"PositionGenericSpace\" "
       "Value=\"PositionGenericSpace\"><Option Value=\"PositionGenericSpace\" /><Option "
       "Value=\"SphericalPositionSpace\" /></Property><Property Name=\"X\" Value=\"default\" /><Property Name=\"Y\" "
       "Value=\"default\" /><Property Name=\"Z\" Value=\"default\" /></Template></Input>"},
      {kNoTemplate, settings, "<Input />"},
      {3, settings, "<Input />"},
  };
  for (const auto& c : cases) {
    TiXmlElement input("Input");
    BuildTemplateValues(input, c.settings, c.mode);
    EXPECT_EQ(Print(input), c.written) << c.mode;
  }
}

TEST(ConfigTemplates, NetworkValuesStartFromTheCamerasSettings) {
  const NetworkConfigInfo camera{"192.0.2.10", "192.0.2.1", 24, true};
  const auto element = [](const std::string& properties, const std::string& id = "2") {
    return "<Input><Template ID=\"" + id + "\">" + properties + "</Template></Input>";
  };
  const auto property = [](const std::string& name, const std::string& value) {
    return "<Property Name=\"" + name + "\" Value=\"" + value + "\"/>";
  };
  const struct {
    const char* name;
    std::string element;
    NetworkConfigInfo read;
  } cases[] = {
      {"every property", element(property("DHCP", "OFF") + property("IPV4", "192.0.2.20") + property("Prefix", "16") +
                                 property("Gateway", "192.0.2.254")),
       {"192.0.2.20", "192.0.2.254", 16, false}},
      // The host left DHCP and the gateway out: the camera keeps both.
      {"omitted", element(property("IPV4", "192.0.2.20")), {"192.0.2.20", "192.0.2.1", 24, true}},
      {"DHCP in other letters", element(property("DHCP", "on") + property("DHCP", "Off")), camera},
      {"DHCP ON", element(property("DHCP", "ON")), camera},
      {"prefix digits then letters", element(property("Prefix", " 20bits")), {"192.0.2.10", "192.0.2.1", 20, true}},
      {"prefix with sign", element(property("Prefix", "+8")), {"192.0.2.10", "192.0.2.1", 8, true}},
      {"prefix letters", element(property("Prefix", "abc")), camera},
      {"prefix beyond int", element(property("Prefix", "99999999999")), camera},
      {"names are exact", element(property("ipv4", "192.0.2.99") + property("Gateway ", "x")), camera},
      {"property without value", element("<Property Name=\"IPV4\"/>"), camera},
      {"explicit empty gateway", element(property("Gateway", "")), {"192.0.2.10", "", 24, true}},
  };
  for (const auto& c : cases) {
    const TemplateValues values = ParseTemplateValues(Parse(c.element), kNetworkConfigTemplate, camera);
    ASSERT_TRUE(std::holds_alternative<NetworkConfigInfo>(values)) << c.name;
    EXPECT_EQ(std::get<NetworkConfigInfo>(values), c.read) << c.name;
  }

  // What a context writes and the host sends back unchanged reads as the camera's own settings.
  TiXmlElement written("Input");
  BuildTemplateValues(written, camera, kNetworkConfigTemplate);
  EXPECT_EQ(std::get<NetworkConfigInfo>(ParseTemplateValues(written, kNetworkConfigTemplate, camera)), camera);
}

TEST(ConfigTemplates, TemplateOfAnotherModeOrWithoutIdReadsAsNothing) {
  const struct {
    std::string element;
    uint32_t mode;
  } cases[] = {
      {"<Input><Template ID=\"2\"/></Input>", kAbsolutePtzTemplate},
      {"<Input><Template ID=\"1\"/></Input>", kNetworkConfigTemplate},
      {"<Input><Template ID=\"2\"/></Input>", kNoTemplate},
      {"<Input><Template/></Input>", kNetworkConfigTemplate},
      {"<Input><Template ID=\"2x\"/></Input>", kNetworkConfigTemplate},
      {"<Input><Template ID=\"\"/></Input>", kNetworkConfigTemplate},
      {"<Input/>", kNetworkConfigTemplate},
      // Only the first template counts.
      {"<Input><Template ID=\"1\"/><Template ID=\"2\"/></Input>", kNetworkConfigTemplate},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseTemplateValues(Parse(c.element), c.mode, {})))
        << c.element << " " << c.mode;
  }
}

TEST(ConfigTemplates, PtzValuesNameTheSpacesAndKeepUnreadableCoordinates) {
  const auto read = [](const std::string& properties) {
    const TemplateValues values =
        ParseTemplateValues(Parse("<Input><Template ID=\"1\">" + properties + "</Template></Input>"),
                            kAbsolutePtzTemplate, {});
    return std::get<AbsolutePtzCoordinates>(values);
  };
  const struct {
    const char* name;
    std::string properties;
    AbsolutePtzCoordinates read;
  } cases[] = {
      {"spherical",
       "<Property Name=\"Space\" Value=\"SphericalPositionSpace\"/><Property Name=\"X\" Value=\"default\"/>"
       "<Property Name=\"Y\" Value=\"-12.5deg\"/><Property Name=\"Z\" Value=\" 0.25\"/>",
       {0, -12.5f, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/SphericalPositionSpaceDegrees", 0.25f,
        "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"}},
      {"generic", "<Property Name=\"Space\" Value=\"PositionGenericSpace\"/><Property Name=\"X\" Value=\"0.5\"/>",
       {0.5f, 0, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace", 0,
        "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"}},
      {"unknown space", "<Property Name=\"Space\" Value=\"Elsewhere\"/>", {}},
      // Numbers a camera cannot be sent stay at their defaults.
      {"not finite",
       "<Property Name=\"X\" Value=\"nan\"/><Property Name=\"Y\" Value=\"inf\"/><Property Name=\"Z\" Value=\"1e300\"/>",
       {}},
      {"later property wins", "<Property Name=\"X\" Value=\"1\"/><Property Name=\"X\" Value=\"2\"/>", {2, 0, "", 0, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.properties), c.read) << c.name;
}

}  // namespace
}  // namespace onvif
