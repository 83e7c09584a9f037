// The host's view of the entry points: what Load fills in, what Open sends, and how Read ends.

#include <tinyxml2.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "host_fixture.h"

namespace tessera::system_test {
namespace {

// The element at the end of the path of element names from the document, or null.
const tinyxml2::XMLElement* Find(const tinyxml2::XMLDocument& document, std::initializer_list<const char*> path) {
  const tinyxml2::XMLNode* node = &document;
  for (const char* name : path) {
    node = node->FirstChildElement(name);
    if (node == nullptr) return nullptr;
  }
  return node->ToElement();
}

TEST_F(HostTest, LoadWritesOnlyTheWordsOfItsRecord) {
  // Larger than the record, so that a write past its end shows too.
  alignas(8) std::array<uint8_t, 256> out;
  out.fill(kPattern);
  HostLoadInfo in;
  std::memset(static_cast<void*>(&in), kPattern, sizeof in);
  in.callback = &RecordingHost::Callback;
  const HostLoadInfo inBefore = in;

  ASSERT_EQ(Load(&in, reinterpret_cast<PluginLoadInfo*>(out.data())), 0u);

  std::array<uint8_t, 256> expected;
  expected.fill(kPattern);
  const auto put = [&expected](std::size_t offset, uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) expected[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x08, 0x1a0000, 8);
  put(0x10, 0x1000068, 8);
  put(0x18, 0x3000080, 8);
  put(0x20, 0x2000010, 8);
  put(0x28, 0x2000010, 8);
  put(0x62, 0x0101, 2);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], expected[i]) << "byte " << i;
  EXPECT_EQ(std::memcmp(&in, &inBefore, sizeof in), 0) << "Load wrote into the host's own record";
}

TEST_F(HostTest, OpenSendsTheModulesDocumentThenTheCapabilities) {
  ASSERT_EQ(Load(), 0u);
  Entry().open();

  std::vector<Received> documents;
  for (const Received& message : Host().Snapshot().messages)
    if (message.messageClass == standin::kDocument) documents.push_back(message);
  ASSERT_EQ(documents.size(), 2u) << "with no saved file, Open sends two documents";
  for (const Received& document : documents) {
    EXPECT_EQ(document.subtype, 0x1000010u);
    EXPECT_EQ(document.source, kPluginId);
    ASSERT_FALSE(document.text.empty());
    EXPECT_NE(document.text.back(), '\0') << "a document's length leaves out the terminating zero";
  }

  tinyxml2::XMLDocument modules;
  ASSERT_EQ(modules.Parse(documents[0].text.c_str()), tinyxml2::XML_SUCCESS) << documents[0].text;
  const auto* module = Find(modules, {"Nexo", "Modules", "Module"});
  ASSERT_NE(module, nullptr) << documents[0].text;
  EXPECT_STREQ(module->Attribute("Name"), "tessera");
  EXPECT_STREQ(module->Attribute("ID"), "1703936");
  EXPECT_STREQ(module->Attribute("Version"), "26.1.7.3");

  tinyxml2::XMLDocument capabilities;
  ASSERT_EQ(capabilities.Parse(documents[1].text.c_str()), tinyxml2::XML_SUCCESS) << documents[1].text;
  const auto* root = Find(capabilities, {"Nexo"});
  ASSERT_NE(root, nullptr) << documents[1].text;
  EXPECT_STREQ(root->Attribute("Delta"), "0");
  const auto* devices = Find(capabilities, {"Nexo", "Devices"});
  ASSERT_NE(devices, nullptr) << documents[1].text;
  EXPECT_STREQ(devices->Attribute("ID"), "1703936");
  EXPECT_STREQ(devices->Attribute("Description"), "ONVIF");
  EXPECT_STREQ(devices->Attribute("MaxDevices"), "255");
  EXPECT_EQ(devices->FirstChildElement("Device"), nullptr) << "no device exists yet";

  EXPECT_TRUE(std::filesystem::exists("tessera.xml")) << "the capabilities are saved in the working directory";
}

TEST_F(HostTest, ReadRunsUntilCloseThenSaysItIsExiting) {
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();

  // A block released by the loop shows that Read is running it.
  const GuardedBytes document("<Nexo Delta=\"0\"/>");
  IoctlCall call(document.data(), document.size());
  Ioctl(call);
  ASSERT_TRUE(call.Queued());
  ASSERT_TRUE(Host().WaitForReleases(1));
  EXPECT_FALSE(ReadReturned()) << "Read returned before Close";

  const std::size_t beforeClose = Host().MessageCount();
  const auto closing = CloseAndJoin();
  // No device exists, so the pass under way ends after at most its 1000 ms idle sleep; a second pass would
  // take as long again.
  EXPECT_LT(closing.count(), 1500) << "Read went on after the pass under way";

  const Record record = Host().Snapshot();
  std::size_t exitLines = 0;
  for (std::size_t i = 0; i < record.messages.size(); ++i) {
    const Received& message = record.messages[i];
    if (!message.IsLogLine() || message.text != "Plug-in Read thread exiting.") continue;
    ++exitLines;
    EXPECT_GE(i, beforeClose) << "the line came before Close";
    EXPECT_EQ(message.payloadWord, 0u) << "level";
  }
  EXPECT_EQ(exitLines, 1u);
}

}  // namespace
}  // namespace tessera::system_test
