// Documents the plug-in cannot use: one that does not parse costs one error line, one that is not meant for
// it or lacks what it needs is passed over without a word. None of them changes anything, and each block
// goes back to the host once.

#include "document_host.h"

namespace tessera::system_test {
namespace {

constexpr const char* kDevice3 =
    "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\" Enabled=\"1\" ipAddress=\"127.2.0.3\" "
    "Port=\"80\" HttpConfig=\"1\" username=\"admin\" password=\"kept\" Name=\"Gate\"/></Devices></Nexo>";

struct UnusableDocument {
  const char* name;
  bool configuration;  // else a write document
  std::string text;
  const char* errorLine;  // the level-75 line it costs, or null
};

// A document whose elements nest so deeply that parsing it recursively would overflow the stack.
std::string NestedDeeply(const char* root) {
  constexpr std::size_t kLevels = 200'000;
  std::string text = root;
  for (std::size_t i = 0; i < kLevels; ++i) text += "<a>";
  return text;
}

// Device 4 in the documents below would appear, and device 3 would move, if any of them were applied.
const UnusableDocument kUnusable[] = {
    {"configuration that does not parse", true, "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"4\"",
     "config xml document error "},
    {"configuration that is not XML", true, "Nexo Delta=1", "config xml document error "},
    {"write document that does not parse", false, "<Nexo><Devices ID=\"1703936\"><Device Number=\"3\"></Nexo>",
     "write xml document error "},
    {"configuration without Nexo", true,
     "<Nexus Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"4\" ipAddress=\"127.2.0.4\"/></Devices></Nexus>",
     nullptr},
    {"configuration without Delta", true,
     "<Nexo><Devices ID=\"1703936\"><Device Number=\"4\" ipAddress=\"127.2.0.4\"/></Devices></Nexo>", nullptr},
    {"configuration with a fractional Delta", true,
     "<Nexo Delta=\"1.5\"><Devices ID=\"1703936\"><Device Number=\"4\" ipAddress=\"127.2.0.4\"/></Devices></Nexo>",
     nullptr},
    {"configuration with a word for Delta", true,
     "<Nexo Delta=\"yes\"><Devices ID=\"1703936\"><Device Number=\"4\" ipAddress=\"127.2.0.4\"/></Devices></Nexo>",
     nullptr},
    {"configuration for the next plug-in id", true,
     "<Nexo Delta=\"1\"><Devices ID=\"1703937\"><Device Number=\"4\" ipAddress=\"127.2.0.4\"/>"
     "<Device Number=\"3\" ipAddress=\"\"/></Devices></Nexo>",
     nullptr},
    {"configuration with the id in hexadecimal", true,
     "<Nexo Delta=\"1\"><Devices ID=\"0x1a0000\"><Device Number=\"3\" ipAddress=\"127.2.0.30\"/></Devices></Nexo>",
     nullptr},
    {"configuration with bad device numbers", true,
     "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"0\" ipAddress=\"127.2.0.4\"/>"
     "<Device Number=\"256\" ipAddress=\"127.2.0.4\"/><Device Number=\"4x\" ipAddress=\"127.2.0.4\"/>"
     "<Device Number=\"\" ipAddress=\"127.2.0.4\"/><Device ipAddress=\"127.2.0.4\"/>"
     "<Device Number=\"3.0\" ipAddress=\"\"/><Device Number=\"-3\" ipAddress=\"\"/></Devices></Nexo>",
     nullptr},
    {"write document without Nexo", false,
     "<Storage><Reservation GUID=\"0f8fad5b-d9cb-469f-a165-70867728950e\" ReserveGB=\"5\"/></Storage>", nullptr},
    {"write document for a device that does not exist", false,
     "<Nexo><Devices ID=\"1703936\"><Device Number=\"4\"/></Devices></Nexo>", nullptr},
    {"configuration nested 200000 levels deep", true,
     NestedDeeply("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"4\" ipAddress=\"127.2.0.4\">"),
     "config xml document error "},
    {"write document nested 200000 levels deep", false, NestedDeeply("<Nexo>"), "write xml document error "},
    // The saved copy would carry the byte and no longer load: every device would be lost at the next start.
    {"configuration with a Latin-1 name", true,
     "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"4\" ipAddress=\"127.2.0.4\" Name=\"Caf\xe9\"/>"
     "</Devices></Nexo>",
     "config xml document error Not UTF-8 at byte "},
    {"write document with a Latin-1 byte", false, "<Nexo><Devices ID=\"1703936\"><Device Number=\"3\" x=\"\xe9\"/>"
     "</Devices></Nexo>", "write xml document error Not UTF-8 at byte "},
};

TEST_F(DocumentHostTest, UnusableDocumentsCostOneLineAtMostAndChangeNothing) {
  Start();
  std::size_t mark = Mark();
  Configure(kDevice3);
  Fence();
  const auto before = CapabilitiesDocuments(Since(mark));
  ASSERT_EQ(before.size(), 1u);

  for (const UnusableDocument& row : kUnusable) {
    mark = Mark();
    const void* block = row.configuration ? Configure(row.text) : WriteDocument(row.text);
    Fence();
    const auto sent = Since(mark);
    EXPECT_TRUE(CapabilitiesDocuments(sent).empty()) << row.name;
    // Device 3 connects meanwhile; its own lines begin with its camera address.
    std::vector<Received> lines;
    for (const Received& line : DocumentLogLines(sent)) {
      if (line.text.rfind("127.2.0.3", 0) != 0) lines.push_back(line);
    }
    if (row.errorLine == nullptr) {
      EXPECT_TRUE(lines.empty()) << row.name << ": " << lines.front().text;
    } else {
      ASSERT_EQ(lines.size(), 1u) << row.name;
      const std::string& line = lines.front().text;
      EXPECT_EQ(line.rfind(row.errorLine, 0), 0u) << row.name << ": " << line;
      EXPECT_GT(line.size(), std::string_view(row.errorLine).size()) << "the parser's text is missing: " << line;
      EXPECT_EQ(lines.front().payloadWord, 75u) << row.name;
    }
    EXPECT_EQ(Host().Snapshot().ReleasesOf(block), 1) << row.name;
  }

  // Disabling device 3 shows the table as it stands: only device 3, where it was.
  mark = Mark();
  Configure("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\" Enabled=\"0\"/></Devices></Nexo>");
  Fence();
  const auto after = CapabilitiesDocuments(Since(mark));
  ASSERT_EQ(after.size(), 1u);
  DeviceTable expected = *DevicesOf(before[0]);
  expected["3"]["Enabled"] = "0";
  EXPECT_EQ(*DevicesOf(after[0]), expected) << after[0];
}

}  // namespace
}  // namespace tessera::system_test
