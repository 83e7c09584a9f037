#include "net/http_endpoint.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <optional>
#include <string>

#include "net/http_config_xml.h"

namespace tessera::net {
namespace {

const char* kSchema[] = {"transport:http,udp,rtsp", "profile:*", "bank:*", "events:pull,stream"};

// A device's record as the device makes it: HTTP mode 1, port 80, the device's option schema.
HttpConfig DeviceRecord() { return HttpConfig(kHttpPlain, "", 80, kSchema, std::size(kSchema)); }

struct Attributes {
  const char* ipAddress = nullptr;
  const char* port = nullptr;
  const char* httpConfig = nullptr;
};

TiXmlElement DeviceElement(const Attributes& a) {
  TiXmlElement element("Device");
  if (a.ipAddress) element.SetAttribute("ipAddress", a.ipAddress);
  if (a.port) element.SetAttribute("Port", a.port);
  if (a.httpConfig) element.SetAttribute("HttpConfig", a.httpConfig);
  return element;
}

TEST(ReadHttpConfigXml, ReadsTheHostsAttributes) {
  const struct {
    Attributes attributes;
    std::string host;
    uint16_t port;
    uint32_t mode;
    std::string options;
  } cases[] = {
      // The record before each read: host "10.0.0.1", port 554, mode 3, options "#profile=main".
      {{"10.0.0.5#transport=udp#color=red", "8080", "4"}, "10.0.0.5", 8080, 4, "#transport=udp"},
      {{"10.0.0.5#Transport=UDP&bank=2", nullptr, nullptr}, "10.0.0.5", 554, 3, "#bank=2#transport=udp"},
      {{"cam.local", nullptr, nullptr}, "cam.local", 554, 3, ""},  // no '#': the options are cleared
      {{"#profile=sub", nullptr, nullptr}, "", 554, 3, "#profile=sub"},
      {{nullptr, "70000", nullptr}, "10.0.0.1", 554, 3, "#profile=main"},
      {{nullptr, "http", nullptr}, "10.0.0.1", 554, 3, "#profile=main"},
      {{nullptr, "-1", nullptr}, "10.0.0.1", 554, 3, "#profile=main"},
      {{nullptr, "", nullptr}, "10.0.0.1", 554, 3, "#profile=main"},
      {{nullptr, "8080x", nullptr}, "10.0.0.1", 8080, 3, "#profile=main"},
      {{nullptr, " 65535", nullptr}, "10.0.0.1", 65535, 3, "#profile=main"},
      {{nullptr, "0", nullptr}, "10.0.0.1", 0, 3, "#profile=main"},
      {{nullptr, nullptr, "7"}, "10.0.0.1", 554, 7, "#profile=main"},  // no range check
      {{nullptr, nullptr, "-1"}, "10.0.0.1", 554, 0xffffffff, "#profile=main"},
      {{nullptr, nullptr, "https"}, "10.0.0.1", 554, 3, "#profile=main"},
      {{nullptr, nullptr, "99999999999"}, "10.0.0.1", 554, 3, "#profile=main"},
  };
  for (const auto& c : cases) {
    HttpConfig record = DeviceRecord();
    record.host = "10.0.0.1";
    record.port = 554;
    record.mode = kHttpsUnverifiedService;
    record.ParseOptions("profile=main");
    ReadHttpConfigXml(record, DeviceElement(c.attributes));
    const std::string what = std::string(c.attributes.ipAddress ? c.attributes.ipAddress : "-") + " / " +
                             (c.attributes.port ? c.attributes.port : "-") + " / " +
                             (c.attributes.httpConfig ? c.attributes.httpConfig : "-");
    EXPECT_EQ(record.host, c.host) << what;
    EXPECT_EQ(record.port, c.port) << what;
    EXPECT_EQ(record.mode, c.mode) << what;
    EXPECT_EQ(record.OptionsText(), c.options) << what;
  }
}

TEST(WriteHttpConfigXml, WritesWhatTheReaderTakesBack) {
  HttpConfig record(kHttpsVerified, "10.0.0.9", 443, kSchema, std::size(kSchema));
  TiXmlElement plain("Device");
  WriteHttpConfigXml(record, plain);
  EXPECT_STREQ(plain.Attribute("ipAddress"), "10.0.0.9");
  EXPECT_STREQ(plain.Attribute("Port"), "443");
  EXPECT_STREQ(plain.Attribute("HttpConfig"), "4");

  record.ParseOptions("Profile=Main&transport=rtsp#events=stream");
  TiXmlElement withOptions("Device");
  WriteHttpConfigXml(record, withOptions);
  EXPECT_STREQ(withOptions.Attribute("ipAddress"), "10.0.0.9#events=stream#profile=main#transport=rtsp");

  HttpConfig back = DeviceRecord();
  ReadHttpConfigXml(back, withOptions);
  EXPECT_EQ(back.Compare(record), 0u);
  EXPECT_TRUE(back == record);
}

TEST(WriteCredentialsXml, SetsUserAndPassword) {
  TiXmlElement element("Device");
  element.SetAttribute("username", "old");
  WriteCredentialsXml("admin", "p&ss\"word", element);
  EXPECT_STREQ(element.Attribute("username"), "admin");
  EXPECT_STREQ(element.Attribute("password"), "p&ss\"word");
}

TEST(HttpConfig, CompareNamesEachDifference) {
  const struct {
    void (*change)(HttpConfig&);
    uint32_t mask;
  } cases[] = {
      {[](HttpConfig&) {}, 0},
      {[](HttpConfig& r) { r.portMode = kSchemeDefaultPort; }, 0},
      {[](HttpConfig& r) { r.mode = kHttpsVerified; }, kModeDiffers},
      {[](HttpConfig& r) { r.host = "10.0.0.2"; }, kHostDiffers},
      {[](HttpConfig& r) { r.host = "10.0.0.1 "; }, kHostDiffers},
      {[](HttpConfig& r) { r.port = 8080; }, kPortDiffers},
      {[](HttpConfig& r) { r.ParseOptions("transport=http"); }, kOptionsDiffer},
      {[](HttpConfig& r) { r.ParseOptions("transport=tcp"); }, kOptionsDiffer},  // rejected: no options left
      // The same options in another order are the same options.
      {[](HttpConfig& r) { r.ParseOptions("profile=2&transport=udp"); }, 0},
      {[](HttpConfig& r) {
         r.host = "cam";
         r.ParseOptions("bank=1");
       },
       kHostDiffers | kOptionsDiffer},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    HttpConfig base = DeviceRecord();
    base.host = "10.0.0.1";
    base.ParseOptions("transport=udp#profile=2");
    HttpConfig other = base;
    cases[i].change(other);
    EXPECT_EQ(base.Compare(other), cases[i].mask) << "case " << i;
    EXPECT_EQ(other.Compare(base), cases[i].mask) << "case " << i;
  }
}

TEST(HttpEndpoint, TextForm) {
  const struct {
    HttpEndpoint endpoint;
    uint32_t portMode;
    const char* text;
  } cases[] = {
      {{"10.0.0.1", 0, 80}, kExplicitPort, "http://10.0.0.1:80/"},
      {{"10.0.0.1", 1, 8443}, kExplicitPort, "https://10.0.0.1:8443/"},
      {{"cam", 1, 443}, kSchemeDefaultPort, "https://cam/"},
      {{"cam", 0, 0}, kExplicitPort, "http://cam/"},
  };
  for (const auto& c : cases) {
    HttpEndpoint endpoint = c.endpoint;
    endpoint.portMode = c.portMode;
    EXPECT_EQ(endpoint.ToString(), c.text);
  }
  EXPECT_EQ(HttpEndpoint("cam", 1, 443), HttpEndpoint("cam", 1, 443));
  EXPECT_FALSE(HttpEndpoint("cam", 1, 443) == HttpEndpoint("cam", 0, 443));
}

}  // namespace
}  // namespace tessera::net
