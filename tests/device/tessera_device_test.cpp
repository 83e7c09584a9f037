#include "device/tessera_device.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camvault/camvault_scheduler.h"
#include "host/fake_host.h"
#include "host/host_crypto.h"
#include "platform/clock.h"
#include "plugin/ip_manager.h"
#include "plugin/manager_fixture.h"
#include "util/base64.h"

namespace {

using tessera::testing::FakeHost;
using Attributes = std::vector<std::pair<std::string, std::string>>;

Attributes AttributesOf(const TiXmlElement& element) {
  Attributes out;
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
    out.emplace_back(a->Name(), a->Value());
  }
  return out;
}

TiXmlElement Element(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  return document.RootElement() != nullptr ? *document.RootElement() : TiXmlElement("missing");
}

std::string StoredFormOf(const std::string& password) {
  return tessera::util::Base64EncodeToString(
      FakeHost::Cipher(std::string(tessera::host::kEncryptionMarker) + password));
}

class RecordingScheduler : public ipcam::ICamVaultScheduler {
 public:
  struct Status {
    ipcam::SCamVaultDeviceKey key;
    ipcam::ECamVaultConnection status;
    std::chrono::system_clock::time_point when;
  };
  void OnSpaceReserved(const boost::uuids::uuid&, const std::string&, const std::string&) override {}
  void OnReservationFailed(const boost::uuids::uuid&) override {}
  void OnDeviceDeleted(uint32_t, uint32_t) override {}
  void OnConnectionStatus(const ipcam::SCamVaultDeviceKey& key, ipcam::ECamVaultConnection status,
                          std::chrono::system_clock::time_point when) override {
    statuses.push_back({key, status, when});
  }
  bool IsDeviceRecording(uint32_t device) override { return recording; }

  bool recording = false;
  std::vector<Status> statuses;
};

class TesseraDeviceTest : public ::testing::Test {
 protected:
  std::vector<std::string> LinesWith(const std::string& fragment) const {
    std::vector<std::string> found;
    for (const auto& line : host.LogLines())
      if (line.find(fragment) != std::string::npos) found.push_back(line);
    return found;
  }

  tessera::platform::ManualClock clock{tessera::platform::SteadyTime(std::chrono::hours(1)), 1'700'000'000'000};
  tessera::platform::ScopedClock scopedClock{clock};
  FakeHost host;
  RecordingScheduler scheduler;
};

TEST_F(TesseraDeviceTest, OwnerNameCarriesTheDeviceNumberInThePluginId) {
  EXPECT_EQ(TesseraDevice(1, nullptr, nullptr).OwnerName(), "Device_1a0100");
  EXPECT_EQ(TesseraDevice(255, nullptr, nullptr).OwnerName(), "Device_1aff00");
}

TEST_F(TesseraDeviceTest, ElementIsReportedBackWithWhatTheHostGave) {
  TesseraDevice device(3, &scheduler, nullptr);
  scheduler.recording = true;
  EXPECT_TRUE(device.ApplyDeviceXml(
      Element("<Device Number=\"3\" Enabled=\"1\" ipAddress=\"10.0.0.5#Transport=UDP#color=red\" Port=\"8080\" "
              "HttpConfig=\"2\" username=\"admin\" password=\"s3cret\" OEM=\"Acme\" Name=\"Lobby&#x7;Cam\" "
              "Serial=\"SN1\" Firmware=\"1.2\"/>"),
      true));

  TiXmlElement devices("Devices");
  TiXmlElement* written = device.WriteDeviceXml(devices);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->Parent(), &devices);
  EXPECT_EQ(AttributesOf(*written), (Attributes{{"Number", "3"},
                                                {"Enabled", "1"},
                                                {"ipAddress", "10.0.0.5#transport=udp"},
                                                {"Port", "8080"},
                                                {"HttpConfig", "3"},
                                                {"username", "admin"},
                                                {"password", "s3cret"},
                                                {"OEM", "Acme"},
                                                {"Name", "LobbyCam"},
                                                {"Serial", "SN1"},
                                                {"Firmware", "1.2"},
                                                {"CamVaultSupported", "1"}}));
  EXPECT_EQ(device.Endpoint().mode, 3u) << "mode 2 is kept as 3 once reported";

  device.AddPrivateXml(*written);
  EXPECT_STREQ(written->Attribute("password"), StoredFormOf("s3cret").c_str());
  EXPECT_STREQ(written->Attribute("encrypt"), "CED2203");
}

TEST_F(TesseraDeviceTest, WhatChangesDecidesWhetherTheCameraIsClosed) {
  const TiXmlElement base = Element(
      "<Device Number=\"2\" Enabled=\"1\" ipAddress=\"10.0.0.7\" Port=\"80\" HttpConfig=\"1\" username=\"u\" "
      "password=\"p\" Name=\"Cam\"/>");
  const struct {
    const char* name;
    Attributes changes;  // set on a copy of the base element
    bool changed;
  } cases[] = {
      {"the same element again", {}, false},
      {"a name on a running device", {{"Name", "Other"}}, false},
      {"an option the schema drops", {{"ipAddress", "10.0.0.7#color=red"}}, false},
      {"the user name", {{"username", "v"}}, true},
      {"the password", {{"password", "q"}}, true},
      {"the port", {{"Port", "81"}}, true},
      {"the HTTP mode", {{"HttpConfig", "4"}}, true},
      {"the host", {{"ipAddress", "10.0.0.70"}}, true},
      {"an option", {{"ipAddress", "10.0.0.7#nat=1"}}, true},
      {"enabled", {{"Enabled", "0"}}, true},
  };
  for (const auto& c : cases) {
    TesseraDevice device(2, nullptr, nullptr);
    ASSERT_TRUE(device.ApplyDeviceXml(base, true));
    TiXmlElement element = base;
    for (const auto& [name, value] : c.changes) element.SetAttribute(name, value);
    EXPECT_EQ(device.ApplyDeviceXml(element, false), c.changed) << c.name;
    EXPECT_EQ(device.Identity().name, "Cam") << c.name;
  }
  // An element without attributes leaves the record as it is.
  TesseraDevice device(2, nullptr, nullptr);
  device.ApplyDeviceXml(base, true);
  EXPECT_FALSE(device.ApplyDeviceXml(Element("<Device Number=\"2\"/>"), false));
  EXPECT_TRUE(device.IsEnabled());
  EXPECT_EQ(device.Credentials().Password(), "p");
}

TEST_F(TesseraDeviceTest, PortWrittenInTheAddressWinsAndDoesNotReconnectAgain) {
  TesseraDevice device(4, nullptr, nullptr);
  const TiXmlElement element =
      Element("<Device Number=\"4\" Enabled=\"1\" ipAddress=\"10.0.0.8:8899\" Port=\"80\" HttpConfig=\"1\"/>");
  EXPECT_TRUE(device.ApplyDeviceXml(element, true));
  EXPECT_EQ(device.Endpoint().port, 8899);
  EXPECT_FALSE(device.ApplyDeviceXml(element, false));

  TesseraDevice zeroPort(5, nullptr, nullptr);
  EXPECT_TRUE(zeroPort.ApplyDeviceXml(Element("<Device ipAddress=\"cam.local\" Port=\"0\"/>"), true));
  EXPECT_EQ(zeroPort.Endpoint().port, 80);
}

TEST_F(TesseraDeviceTest, DisablingTellsTheSchedulerAndClosesWithoutReconnect) {
  TesseraDevice device(6, &scheduler, nullptr);
  device.ApplyDeviceXml(Element("<Device Enabled=\"1\" ipAddress=\"10.0.0.9\"/>"), true);
  EXPECT_TRUE(LinesWith("Closing").empty()) << "an enabled device is not closed for good";

  EXPECT_TRUE(device.ApplyDeviceXml(Element("<Device Enabled=\"0\" ipAddress=\"10.0.0.9\"/>"), false));
  EXPECT_FALSE(device.IsEnabled());
  ASSERT_EQ(scheduler.statuses.size(), 1u);
  EXPECT_EQ(scheduler.statuses[0].key.device, 6u);
  EXPECT_EQ(scheduler.statuses[0].key.pluginId, 0x1a0000u);
  EXPECT_EQ(scheduler.statuses[0].key.reserved, 0u);
  EXPECT_EQ(scheduler.statuses[0].status, ipcam::ECamVaultConnection::kDisconnected);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.statuses[0].when.time_since_epoch()).count(),
            1'700'000'000'000);
  EXPECT_EQ(LinesWith("Closing"), std::vector<std::string>{"10.0.0.9: Closing"});
}

TEST_F(TesseraDeviceTest, NewDisabledDeviceLogsClosing) {
  TesseraDevice device(7, &scheduler, nullptr);
  EXPECT_TRUE(device.ApplyDeviceXml(Element("<Device Enabled=\"0\" ipAddress=\"10.0.0.10\"/>"), true));
  EXPECT_EQ(LinesWith("Closing"), std::vector<std::string>{"10.0.0.10: Closing"});
  EXPECT_TRUE(scheduler.statuses.empty()) << "it was never enabled";
}

TEST_F(TesseraDeviceTest, IdentityFromTheHostOnlyWhenNewOrRestored) {
  TesseraDevice device(8, nullptr, nullptr);
  device.ApplyDeviceXml(Element("<Device ipAddress=\"h\" OEM=\"A\" Name=\"N1\" Serial=\"S1\" Firmware=\"F1\"/>"), true);
  device.ApplyDeviceXml(Element("<Device ipAddress=\"h\" OEM=\"B\" Name=\"N2\" Serial=\"S2\" Firmware=\"F2\"/>"), false);
  EXPECT_EQ(device.Identity().oem, "B");
  EXPECT_EQ(device.Identity().name, "N1");
  EXPECT_EQ(device.Identity().serial, "S1");
  EXPECT_EQ(device.Identity().firmware, "F1");
}

// Through the manager: the host configures a device, the capabilities document reports it with the clear
// password, the saved file holds only the stored form, and a fresh manager restores the device from it.
class DeviceConfigurationTest : public TesseraDeviceTest {
 protected:
  DeviceConfigurationTest() {
    instance.configFile = scratch.File("tessera.xml");
    instance.createDevice = [this](uint32_t number) { return new TesseraDevice(number, nullptr, &instance); };
  }

  void Configure(ipManager& manager, const std::string& text, bool fromFile = false) {
    TiXmlDocument document;
    document.Parse(text.c_str());
    manager.ApplyConfig(document, fromFile);
  }
  // The "Device" elements of the last capabilities document the host received.
  std::vector<Attributes> ReportedDevices() const {
    const auto documents = host.OfClass(256);
    std::vector<Attributes> out;
    if (documents.empty()) return out;
    TiXmlDocument document;
    document.Parse(documents.back().data.c_str());
    const TiXmlElement* devices = document.RootElement()->FirstChildElement("Devices");
    for (const TiXmlElement* d = devices->FirstChildElement("Device"); d; d = d->NextSiblingElement("Device")) {
      out.push_back(AttributesOf(*d));
    }
    return out;
  }
  std::string SavedFile() const {
    std::ifstream in(instance.configFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tessera::testing::ScratchDirectory scratch;
  tessera::testing::FreshTimerQueue timers;
  // An instance that knows its manager, as the devices ask it for the address-to-banks map.
  struct ManagedInstance : tessera::testing::TestInstance {
    ipManager* GetManager() override { return manager; }
    ipManager* manager = nullptr;
  };
  ManagedInstance instance;
};

TEST_F(DeviceConfigurationTest, ConfiguredDeviceIsReportedSavedAndRestored) {
  const Attributes reported = {{"Number", "3"},       {"Enabled", "1"},       {"ipAddress", "10.0.0.5"},
                               {"Port", "80"},        {"HttpConfig", "1"},    {"username", "admin"},
                               {"password", "Zq9!kL"}, {"OEM", "Acme"},        {"Name", "Lobby"},
                               {"Serial", "SN1"},     {"Firmware", "1.2"},    {"CamVaultSupported", "0"}};
  {
    ipManager manager(instance);
    Configure(manager,
              "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\" Enabled=\"1\" ipAddress=\"10.0.0.5\" "
              "Port=\"80\" HttpConfig=\"1\" username=\"admin\" password=\"Zq9!kL\" OEM=\"Acme\" Name=\"Lobby\" "
              "Serial=\"SN1\" Firmware=\"1.2\"/></Devices></Nexo>");
    ASSERT_NE(manager.GetDevice(3), nullptr);
    EXPECT_EQ(ReportedDevices(), std::vector<Attributes>{reported});
    EXPECT_EQ(host.OfClass(256).back().data.find("encrypt"), std::string::npos);
  }

  const std::string saved = SavedFile();
  EXPECT_EQ(saved.find("Zq9!kL"), std::string::npos) << saved;
  TiXmlDocument savedDocument;
  savedDocument.Parse(saved.c_str());
  const TiXmlElement* savedDevice =
      savedDocument.RootElement()->FirstChildElement("Devices")->FirstChildElement("Device");
  ASSERT_NE(savedDevice, nullptr);
  EXPECT_STREQ(savedDevice->Attribute("password"), StoredFormOf("Zq9!kL").c_str());
  EXPECT_STREQ(savedDevice->Attribute("encrypt"), "CED2203");

  host.Clear();
  ipManager restored(instance);
  TiXmlDocument document;
  ASSERT_TRUE(document.LoadFile(instance.configFile));
  restored.ApplyConfig(document, true);
  auto* device = dynamic_cast<TesseraDevice*>(restored.GetDevice(3));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->mode, ConfigMode::kRestored);
  EXPECT_EQ(device->Credentials().Password(), "Zq9!kL");
  EXPECT_EQ(ReportedDevices(), std::vector<Attributes>{reported});
}

TEST_F(DeviceConfigurationTest, BankOptionIsRegisteredForTheAddressAndSharedAddressesTakeBankOne) {
  ipManager manager(instance);
  instance.manager = &manager;
  Configure(manager,
            "<Nexo Delta=\"1\"><Devices ID=\"1703936\">"
            "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"10.0.0.6#bank=2\"/>"
            "<Device Number=\"2\" Enabled=\"1\" ipAddress=\"10.0.0.6\"/>"
            "</Devices></Nexo>");
  EXPECT_EQ(manager.GetAddressBanks("10.0.0.6"), (std::set<uint8_t>{2}));
  EXPECT_EQ(manager.GetDevice(1)->GetBank(), 2);
  const auto devices = ReportedDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0][2], (std::pair<std::string, std::string>{"ipAddress", "10.0.0.6#bank=2"}));
  EXPECT_EQ(devices[1][2], (std::pair<std::string, std::string>{"ipAddress", "10.0.0.6#bank=1"}));

  // Device 1 drops its option, which takes its bank off the map. Device 2's record already holds the
  // option it reported, so the host's echo of it is no change; the bank itself is taken when it connects.
  Configure(manager,
            "<Nexo Delta=\"1\"><Devices ID=\"1703936\">"
            "<Device Number=\"1\" Enabled=\"1\" ipAddress=\"10.0.0.6\"/>"
            "<Device Number=\"2\" Enabled=\"1\" ipAddress=\"10.0.0.6#bank=1\"/>"
            "</Devices></Nexo>");
  EXPECT_TRUE(manager.GetAddressBanks("10.0.0.6").empty());
  EXPECT_EQ(manager.GetDevice(1)->GetBank(), 0);
  auto* second = dynamic_cast<TesseraDevice*>(manager.GetDevice(2));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Endpoint().OptionsText(), "#bank=1");
  EXPECT_FALSE(second->ApplyDeviceXml(Element("<Device Enabled=\"1\" ipAddress=\"10.0.0.6#bank=1\"/>"), false));
}

}  // namespace
