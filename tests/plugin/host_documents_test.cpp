/*
 * Feeds XML documents to the plug-in manager and checks what becomes of them: devices created,
 * changed or deleted, calls on mock devices, documents sent to the host and the copy saved in the
 * configuration file. Configure passes a document as the host's, or as the saved file's when its
 * second argument is true, and the two follow different rules. The onCreate hook prepares mock
 * devices that the manager has made, and the made map records them. OpenTest covers start-up,
 * where the configuration file has to be written before OnOpen reads it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "manager_fixture.h"
#include "plugin/storage_reservation.h"
#include "recording_storage_answer.h"
#include "test_executor.h"

namespace tessera::testing {
namespace {

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// Leaves the element open, so text built on it has to add the closing tag. The number is the ID
// the manager announces for itself in its modules document.
const std::string kDevices = "<Devices ID=\"1703936\">";

// Wraps device elements in a complete host document; the default Delta of 1 lets them be applied,
// where 0 would touch only the globals.
std::string ConfigWith(const std::string& devices, const std::string& delta = "1") {
  return "<Nexo Delta=\"" + delta + "\">" + kDevices + devices + "</Devices></Nexo>";
}

// A file that cannot be opened gives an empty string, not a failure.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A device element as a device would write it, with its clear credentials; the saved copy gets the
// stored form.
void WritesCredentials(NiceDevice& device) {
  // The action keeps a reference to the device, which must therefore outlive its use.
  ON_CALL(device, WriteDeviceXml(_)).WillByDefault(Invoke([&device](TiXmlElement& devices) {
    auto* element = new TiXmlElement("Device");
    element->SetAttribute("Number", static_cast<int>(device.Number()));
    element->SetAttribute("username", "admin");
    element->SetAttribute("password", "secret");
    // The parent element owns the new one from here on, so the returned pointer must not be
    // deleted.
    devices.LinkEndChild(element);
    return element;
  }));
  ON_CALL(device, AddPrivateXml(_)).WillByDefault(Invoke([](TiXmlElement& element) {
    // Overwrites the clear password, as SetAttribute replaces an attribute of the same name.
    element.SetAttribute("password", "c3RvcmVk");
    element.SetAttribute("encrypt", "1");
  }));
}

TEST_F(ManagerTest, TheModulesDocumentNamesThePlugin) {
  manager.SendModules();
  const auto sent = host.OfClass(256);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data,
            "<?xml ?><Nexo Delta=\"0\"><Modules><Module Name=\"tessera\" ID=\"1703936\" Version=\"26.1.7.3\" />"
            "</Modules></Nexo>");
}

TEST_F(ManagerTest, TheCapabilitiesDocumentListsDevicesInNumberOrderAndTheSavedCopyHidesPasswords) {
  // Added as 7 and then 2, so the order 2, 7 in the document comes from the numbers and not from
  // the order of adding.
  WritesCredentials(AddDevice(7));
  WritesCredentials(AddDevice(2));
  manager.SendCapabilities();

  const auto sent = host.OfClass(256);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data,
            "<?xml ?><Nexo Delta=\"0\"><Devices ID=\"1703936\" Description=\"ONVIF\" MaxDevices=\"255\" "
            "DefaultUsername=\"\" DefaultPassword=\"\" SupportsInitialInfo=\"-1\" SupportsSerialPTZ=\"-1\" "
            "SupportsCertValidation=\"0\" DefaultPort=\"443\">"
            "<Device Number=\"2\" username=\"admin\" password=\"secret\" />"
            "<Device Number=\"7\" username=\"admin\" password=\"secret\" /></Devices></Nexo>");

  TiXmlDocument saved;
  ASSERT_TRUE(saved.LoadFile(instance.configFile.c_str()));
  const TiXmlElement* device = saved.RootElement()->FirstChildElement("Devices")->FirstChildElement("Device");
  ASSERT_NE(device, nullptr);
  EXPECT_STREQ(device->Attribute("password"), "c3RvcmVk");
  EXPECT_STREQ(device->Attribute("encrypt"), "1");
  // Searches the raw text, so a clear password left anywhere in the file is found, not just one in
  // the first device. The successful load above shows that the file is there.
  EXPECT_EQ(ReadFile(instance.configFile).find("secret"), std::string::npos);
}

TEST_F(ManagerTest, NewDevicesAreCreatedFromTheHostAndLaterDocumentsApplyThemAsKnown) {
  std::vector<std::pair<uint32_t, bool>> applied;
  onCreate = [&](NiceDevice& device) {
    ON_CALL(device, ApplyDeviceXml(_, _)).WillByDefault(Invoke([&applied, &device](const TiXmlElement&, bool fresh) {
      applied.emplace_back(device.Number(), fresh);
      // Reports a change, which is what makes the manager send its capabilities.
      return true;
    }));
  };
  Configure(ConfigWith("<Device Number=\"3\" ipAddress=\"10.0.0.3\"/><Device Number=\"4\" ipAddress=\"10.0.0.4\"/>"));
  EXPECT_EQ(applied, (std::vector<std::pair<uint32_t, bool>>{{3, true}, {4, true}}));
  EXPECT_EQ(made.at(3)->mode, ConfigMode::kFromHost);
  EXPECT_EQ(made.at(4)->mode, ConfigMode::kFromHost);
  // Two devices changed, yet the whole document leads to a single send.
  EXPECT_EQ(DocumentsSent(), 1u);

  applied.clear();
  // Device 3 exists by now, so the same element arrives with fresh false and no second device is
  // made.
  Configure(ConfigWith("<Device Number=\"3\" ipAddress=\"10.0.0.3\"/>"));
  EXPECT_EQ(applied, (std::vector<std::pair<uint32_t, bool>>{{3, false}}));
}

TEST_F(ManagerTest, TheSavedFileRestoresDevicesWithoutDelta) {
  std::vector<bool> restored;
  onCreate = [&](NiceDevice& device) {
    ON_CALL(device, ApplyDeviceXml(_, _)).WillByDefault(Invoke([&restored](const TiXmlElement&, bool fresh) {
      restored.push_back(fresh);
      // Reports no change, so restoring three devices sends nothing.
      return false;
    }));
  };
  // Without Delta this text would be ignored if it came from the host; the true argument marks it
  // as the saved file.
  Configure("<Nexo>" + kDevices + "<Device Number=\"1\" ipAddress=\"a\"/><Device Number=\"2\" ipAddress=\"b\"/>"
            "<Device Number=\"3\" ipAddress=\"c\"/></Devices></Nexo>", true);
  EXPECT_EQ(restored, (std::vector<bool>{true, true, true}));
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(made.at(n)->mode, ConfigMode::kRestored);
  EXPECT_EQ(DocumentsSent(), 0u);
}

TEST_F(ManagerTest, AnEmptyAddressDeletesTheDeviceAndItsBank) {
  NiceDevice& device = AddDevice(3);
  ON_CALL(device, GetAddress()).WillByDefault(Return("10.0.0.3"));
  ON_CALL(device, GetBank()).WillByDefault(Return(2));
  // Two banks share the address and the device holds bank 2, so deleting it must leave bank 1
  // registered.
  manager.AddAddressBank("10.0.0.3", 1);
  manager.AddAddressBank("10.0.0.3", 2);

  Configure(ConfigWith("<Device Number=\"3\" ipAddress=\"\"/>"));
  EXPECT_EQ(manager.GetDevice(3), nullptr);
  EXPECT_EQ(manager.GetAddressBanks("10.0.0.3"), std::set<uint8_t>{1});
  EXPECT_EQ(instance.deleted, std::vector<uint32_t>{3});
  EXPECT_EQ(DocumentsSent(), 1u);

  // The device is already gone, so the repeat neither deletes nor sends anything: both counts stay
  // at 1.
  Configure(ConfigWith("<Device Number=\"3\" ipAddress=\"\"/>"));
  EXPECT_EQ(instance.deleted.size(), 1u);
  EXPECT_EQ(DocumentsSent(), 1u);
}

TEST_F(ManagerTest, ElementsForOtherPluginsOrInvalidNumbersAreSkipped) {
  // The first three lists carry a different ID, an ID with trailing text, and none. The fourth has
  // the right ID but device numbers just outside 1 to 255, a fraction and a missing number. The
  // last has the wrong root element.
  const std::string documents[] = {
      "<Nexo Delta=\"1\"><Devices ID=\"1703937\"><Device Number=\"3\" ipAddress=\"a\"/></Devices></Nexo>",
      "<Nexo Delta=\"1\"><Devices ID=\"1703936x\"><Device Number=\"3\" ipAddress=\"a\"/></Devices></Nexo>",
      "<Nexo Delta=\"1\"><Devices><Device Number=\"3\" ipAddress=\"a\"/></Devices></Nexo>",
      ConfigWith("<Device Number=\"0\" ipAddress=\"a\"/><Device Number=\"256\" ipAddress=\"a\"/>"
                 "<Device Number=\"3.5\" ipAddress=\"a\"/><Device ipAddress=\"a\"/>"),
      // From the host a document needs an integer Delta.
      ConfigWith("<Device Number=\"3\" ipAddress=\"a\"/>", "x"),
      "<Nexo>" + kDevices + "<Device Number=\"3\" ipAddress=\"a\"/></Devices></Nexo>",
      "<Other Delta=\"1\">" + kDevices + "<Device Number=\"3\" ipAddress=\"a\"/></Devices></Other>",
  };
  for (const auto& document : documents) {
    Configure(document);
    EXPECT_TRUE(made.empty()) << document;
  }
  EXPECT_EQ(DocumentsSent(), 0u);
}

TEST_F(ManagerTest, ADeviceThatCannotBeCreatedIsSkipped) {
  // A factory that answers null must leave no entry behind under number 3.
  instance.createDevice = [](uint32_t) -> ipDevice* { return nullptr; };
  Configure(ConfigWith("<Device Number=\"3\" ipAddress=\"a\"/>"));
  EXPECT_EQ(manager.GetDevice(3), nullptr);
  EXPECT_EQ(DocumentsSent(), 0u);
}

TEST_F(ManagerTest, DeltaZeroSetsOnlyTheGlobals) {
  NiceDevice& first = AddDevice(1);
  NiceDevice& second = AddDevice(2);
  // The document is applied twice with the same address, so one call means that devices are told
  // of a change and not of each document.
  EXPECT_CALL(first, OnNtpServerChanged()).Times(1);
  EXPECT_CALL(second, OnNtpServerChanged()).Times(1);
  EXPECT_CALL(first, ApplyDeviceXml(_, _)).Times(0);
  // With a Delta of 1 the empty address would delete device 1; here the device list is passed
  // over.
  const std::string document =
      "<Nexo Delta=\"0\">" + kDevices + "<Device Number=\"1\" ipAddress=\"\"/></Devices>"
      "<Servers><Server><Globals IPCameraNTPAddress=\"ntp.example\" SecondsPerConnect=\"45\"/></Server></Servers></Nexo>";
  Configure(document);
  Configure(document);
  EXPECT_EQ(instance.ntpServerAddress, "ntp.example");
  EXPECT_EQ(instance.secondsPerConnect, 45u);
  EXPECT_NE(manager.GetDevice(1), nullptr);
  EXPECT_EQ(DocumentsSent(), 0u);

  // A negative value is rejected and the earlier 45 stays.
  Configure("<Nexo Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"-5\"/></Server></Servers></Nexo>");
  EXPECT_EQ(instance.secondsPerConnect, 45u);
}

TEST_F(ManagerTest, AnalyticsElementsReachExistingDevicesWithTheFileFlag) {
  NiceDevice& device = AddDevice(2);
  // One call is expected although three elements are given: device 5 does not exist and the second
  // list has a foreign ID. The true is the file flag passed on from Configure.
  EXPECT_CALL(device, ApplyAnalyticsXml(_, true)).WillOnce(Return(true));
  Configure("<Nexo><Analytics ID=\"1703936\"><Device Number=\"2\"/><Device Number=\"5\"/></Analytics>"
            "<Analytics ID=\"1\"><Device Number=\"2\"/></Analytics></Nexo>", true);
  EXPECT_EQ(DocumentsSent(), 1u);
}

TEST_F(ManagerTest, WriteDocumentsReachTheirDevicesAndNeverSendCapabilities) {
  NiceDevice& device = AddDevice(4);
  // One call comes from the PTZ element with the plug-in's ID and one from the plain device list.
  // The PTZ element with ID 7 and the unknown device 5 add none.
  EXPECT_CALL(device, OnWriteXml(_)).Times(2);
  EXPECT_CALL(device, OnWebServicesXml(_)).Times(1);
  const std::string document =
      "<Nexo><PTZ ID=\"1703936\">" + kDevices + "<Device Number=\"4\"/></Devices></PTZ>"
      "<PTZ ID=\"7\">" + kDevices + "<Device Number=\"4\"/></Devices></PTZ>" + kDevices +
      "<Device Number=\"4\"/><Device Number=\"5\"/></Devices><WebServices><Device Number=\"4\"/></WebServices></Nexo>";
  TiXmlDocument parsed;
  parsed.Parse(document.c_str());
  manager.OnWriteDocument(parsed);

  // Without the third load word, PTZ commands are not applied.
  instance.loadWord3 = 0;
  EXPECT_CALL(device, OnWriteXml(_)).Times(0);
  TiXmlDocument ptzOnly;
  // The same PTZ element reached device 4 above, so only the load word makes the difference.
  ptzOnly.Parse(("<Nexo><PTZ ID=\"1703936\">" + kDevices + "<Device Number=\"4\"/></Devices></PTZ></Nexo>").c_str());
  manager.OnWriteDocument(ptzOnly);
  EXPECT_EQ(DocumentsSent(), 0u);
}

TEST_F(ManagerTest, OnlyTheFirstStorageReservationOfAWriteDocumentIsAnswered) {
  RecordingStorageAnswer answers;
  ipManager withStorage(instance, &answers);
  TiXmlDocument document;
  document.Parse(
      "<Nexo><Storage>"
      "<Reservation GUID=\"{0000000A-0000-0000-0000-00000000002A}\" ReserveGB=\"5\" TmpDir=\"/t\" OutDir=\"/o\"/>"
      "<Reservation GUID=\"0000000b-0000-0000-0000-00000000002b\" ReserveGB=\"0\"/></Storage>"
      "<Storage><Reservation GUID=\"0000000c-0000-0000-0000-00000000002c\" ReserveGB=\"0\"/></Storage></Nexo>");
  withStorage.OnWriteDocument(document);
  // The answer carries the GUID in lower case and without its braces. Neither the second
  // reservation in the same Storage element nor the one in the next Storage element gets an
  // answer.
  EXPECT_EQ(answers.calls, std::vector<std::string>{"granted 0000000a-0000-0000-0000-00000000002a /t /o"});
  EXPECT_EQ(DocumentsSent(), 0u);
}

class OpenTest : public ManagerTest {
 protected:
  std::vector<std::string> DocumentKinds() const {
    std::vector<std::string> kinds;
    for (const auto& document : host.OfClass(256)) {
      // Tells the two kinds apart by the Modules element alone; a document without it counts as
      // capabilities.
      kinds.push_back(document.data.find("<Modules>") != std::string::npos ? "modules" : "capabilities");
    }
    return kinds;
  }
};

TEST_F(OpenTest, WithoutASavedFileSendsModulesThenCapabilitiesAndSavesThem) {
  manager.OnOpen();
  EXPECT_EQ(DocumentKinds(), (std::vector<std::string>{"modules", "capabilities"}));
  // A missing file does not keep the plug-in from starting, and no device is made.
  EXPECT_EQ(instance.starts, 1);
  EXPECT_TRUE(made.empty());
  TiXmlDocument saved;
  EXPECT_TRUE(saved.LoadFile(instance.configFile.c_str()));
}

TEST_F(OpenTest, RestoresTheSavedDevicesAndRaisesTheTimerLimit) {
  {
    // The enclosing block closes the stream, so the text is on disk before OnOpen reads it.
    std::ofstream file(instance.configFile);
    file << "<?xml ?><Nexo Delta=\"0\">" << kDevices << "<Device Number=\"1\" ipAddress=\"a\"/>"
         << "<Device Number=\"2\" ipAddress=\"b\"/><Device Number=\"9\" ipAddress=\"c\"/></Devices></Nexo>";
  }
  manager.OnOpen();
  ASSERT_EQ(made.size(), 3u);
  // Restored mode shows that the devices came from the file and were not taken as new from the
  // host.
  for (const auto& [number, device] : made) EXPECT_EQ(device->mode, ConfigMode::kRestored) << number;
  EXPECT_EQ(ipcam::GetDelayedExecutor().GetStats().limit, 4096u);
  EXPECT_EQ(DocumentKinds(), (std::vector<std::string>{"modules", "capabilities"}));
}

TEST_F(OpenTest, SizesTheNetworkQueueForTheSavedDevicesAndLogsItsTextsVerbatim) {
  {
    std::ofstream file(instance.configFile);
    file << "<Nexo>" << kDevices << "<Device Number=\"1\" ipAddress=\"a\"/><Device Number=\"2\" ipAddress=\"b\"/>"
         << "</Devices><Devices ID=\"7\"><Device Number=\"3\" ipAddress=\"c\"/></Devices></Nexo>";
  }
  FakeExecutor* network = nullptr;
  ipManager opened(instance, nullptr, [&network] {
    auto executor = std::make_unique<FakeExecutor>();
    // Ownership goes to the manager with the return; the raw pointer stays usable while that
    // manager lives.
    network = executor.get();
    return executor;
  });
  opened.OnOpen();
  ASSERT_NE(network, nullptr);
  // Every saved "Device" counts, whatever plug-in its list names.
  EXPECT_EQ(network->limits, (std::pair<std::size_t, std::size_t>{6, 4096}));

  ASSERT_TRUE(network->logCallback);
  // The percent signs would be read as conversions if the text were used as a format string, so it
  // has to arrive unchanged.
  network->logCallback("100% of %s sent");
  const auto lines = host.LinesWith("100%");
  ASSERT_EQ(lines, std::vector<std::string>{"100% of %s sent"});
  EXPECT_EQ(host.LogLines().back().Level(), 75);
}

TEST_F(OpenTest, AFileWithoutNexoRestoresNothingButStillAnnouncesThePlugin) {
  {
    std::ofstream file(instance.configFile);
    // The list and its ID are valid, so the root name alone keeps device 1 from being restored.
    file << "<Other>" << kDevices << "<Device Number=\"1\" ipAddress=\"a\"/></Devices></Other>";
  }
  manager.OnOpen();
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(DocumentKinds(), (std::vector<std::string>{"modules", "capabilities"}));
}

}  // namespace
}  // namespace tessera::testing
