// Configuration documents as the host sends them: device slots come, change and go, and the host hears of
// every change in the next capabilities document.

#include "document_host.h"

namespace tessera::system_test {
namespace {

// The two slots differ in every attribute they share, so a value read into the wrong slot shows
// up. Slot 3 has a Name, which the next document leaves out; slot 7 is disabled and carries a '#'
// option inside its address.
constexpr const char* kTwoDevices =
    "<Nexo Delta=\"1\"><Devices ID=\"1703936\">"
    "<Device Number=\"3\" Enabled=\"1\" ipAddress=\"127.1.0.3\" Port=\"80\" HttpConfig=\"1\" username=\"admin\" "
    "password=\"first\" Name=\"Hall\"/>"
    "<Device Number=\"7\" Enabled=\"0\" ipAddress=\"127.1.0.7#bank=2\" Port=\"8080\" HttpConfig=\"4\" "
    "username=\"viewer\" password=\"second\"/>"
    "</Devices></Nexo>";

// Device 3 moves to another address, device 7 goes, and device 9, which never existed, is deleted too.
constexpr const char* kMoveAndDelete =
    "<Nexo Delta=\"1\"><Devices ID=\"1703936\">"
    "<Device Number=\"3\" Enabled=\"1\" ipAddress=\"127.1.0.33\" Port=\"80\" HttpConfig=\"1\" username=\"admin\" "
    "password=\"first\"/>"
    "<Device Number=\"7\" ipAddress=\"\"/>"
    "<Device Number=\"9\" ipAddress=\"\"/>"
    "</Devices></Nexo>";

// The stages build on one another: each document is applied to the table the previous one left.
// Every stage takes a new mark before it configures, so its checks see only the messages sent
// since then.
TEST_F(DocumentHostTest, DevicesDocumentsCreateChangeAndDeleteSlots) {
  Start();

  std::size_t mark = Mark();
  const void* created = Configure(kTwoDevices);
  Fence();
  auto sent = Since(mark);
  auto documents = CapabilitiesDocuments(sent);
  ASSERT_EQ(documents.size(), 1u) << "one capabilities document for one configuration document";
  DeviceTable table = *DevicesOf(documents[0]);
  ASSERT_EQ(table.size(), 2u) << documents[0];
  EXPECT_EQ(table["3"]["ipAddress"], "127.1.0.3");
  EXPECT_EQ(table["3"]["Enabled"], "1");
  EXPECT_EQ(table["3"]["username"], "admin");
  EXPECT_EQ(table["3"]["Name"], "Hall");
  EXPECT_EQ(table["7"]["ipAddress"], "127.1.0.7#bank=2");
  EXPECT_EQ(table["7"]["Port"], "8080");
  EXPECT_EQ(table["7"]["HttpConfig"], "4");
  EXPECT_EQ(table["7"]["Enabled"], "0");
  // The pointer from Configure identifies that one document among the host's release records;
  // exactly one release rules out both a leak and a double release.
  EXPECT_EQ(Host().Snapshot().ReleasesOf(created), 1);

  mark = Mark();
  const void* moved = Configure(kMoveAndDelete);
  Fence();
  sent = Since(mark);
  documents = CapabilitiesDocuments(sent);
  ASSERT_EQ(documents.size(), 1u);
  table = *DevicesOf(documents[0]);
  // Of slots 3 and 7 only 3 remains, and deleting the empty slot 9 adds no entry.
  ASSERT_EQ(table.size(), 1u) << documents[0];
  EXPECT_EQ(table["3"]["ipAddress"], "127.1.0.33");
  // The second document has no Name for device 3, so "Hall" can only have been kept from the first
  // one.
  EXPECT_EQ(table["3"]["Name"], "Hall") << "a running device keeps its identity";
  EXPECT_EQ(Host().Snapshot().ReleasesOf(moved), 1);

  // Nothing differs any more: the same document again, or deleting a slot that is empty, tells nothing.
  mark = Mark();
  Configure(kMoveAndDelete);
  // Both documents go out before the one fence, so the single check below covers the pair.
  Configure("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"7\" ipAddress=\"\"/></Devices></Nexo>");
  Fence();
  EXPECT_TRUE(CapabilitiesDocuments(Since(mark)).empty());

  Stop();
  const auto saved = DevicesOf(ReadFile("tessera.xml"));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 1u) << "the saved file holds what the host was told last";
  EXPECT_EQ(saved->at("3").at("ipAddress"), "127.1.0.33");
}

// A device that was ignored leaves nothing to observe directly, so a second document with Delta 1
// forces a capabilities document that shows the table.
TEST_F(DocumentHostTest, DeltaZeroSetsGlobalsAndReadsNoDevice) {
  Start();

  std::size_t mark = Mark();
  const void* globals = Configure(
      "<Nexo Delta=\"0\"><Servers><Server><Globals IPCameraNTPAddress=\"127.1.0.250\" SecondsPerConnect=\"45\"/>"
      "</Server></Servers>"
      "<Devices ID=\"1703936\"><Device Number=\"5\" Enabled=\"1\" ipAddress=\"127.1.0.5\"/></Devices>"
      "<Analytics ID=\"1703936\"><Device Number=\"5\"/></Analytics></Nexo>");
  Fence();
  const auto sent = Since(mark);
  EXPECT_TRUE(CapabilitiesDocuments(sent).empty()) << "global settings are no change to announce";
  // The skipped Devices and Analytics sections must not produce document log lines either.
  EXPECT_TRUE(DocumentLogLines(sent).empty());
  EXPECT_EQ(Host().Snapshot().ReleasesOf(globals), 1);

  // The next change shows the table: device 5 of that document was never made.
  mark = Mark();
  Configure("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"6\" ipAddress=\"127.1.0.6\"/></Devices></Nexo>");
  Fence();
  const auto documents = CapabilitiesDocuments(Since(mark));
  ASSERT_EQ(documents.size(), 1u);
  const DeviceTable table = *DevicesOf(documents[0]);
  // One entry, and that entry being 6, together exclude device 5.
  ASSERT_EQ(table.size(), 1u) << documents[0];
  EXPECT_EQ(table.count("6"), 1u);
  // The search covers the document's whole text, so the name may not appear under any element.
  EXPECT_EQ(documents[0].find("SecondsPerConnect"), std::string::npos) << "the interval is not published";
}

}  // namespace
}  // namespace tessera::system_test
