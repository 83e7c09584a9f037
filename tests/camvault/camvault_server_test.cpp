/*
 * Runs the storage server against two lambdas, one recording the documents it sends and one its
 * log lines, then checks both recordings at the end. Each document is reduced to plain strings
 * inside the callback, so the test never touches XML after the call returns.
 */
#include "camvault/camvault_server_direct.h"

#include <tinyxml.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

struct Sent {
  std::string root, storageId, storageElement;
  std::vector<std::pair<std::string, std::string>> attributes;
  int messageClass;
};

Sent Capture(const TiXmlDocument& document, int messageClass) {
  Sent sent{};
  sent.messageClass = messageClass;
  const TiXmlElement* root = document.RootElement();
  sent.root = root->Value();
  const TiXmlElement* storage = root->FirstChildElement();
  sent.storageElement = storage->Value();
  // Attribute returns null for a name that is absent, so the storage element must carry an ID.
  sent.storageId = storage->Attribute("ID");
  for (const TiXmlAttribute* a = storage->FirstChildElement("Reservation")->FirstAttribute(); a != nullptr;
       a = a->Next()) {
    sent.attributes.emplace_back(a->Name(), a->Value());
  }
  return sent;
}

TEST(StorageServer, ReservesAndReleasesWithClassFourDocuments) {
  std::vector<Sent> sent;
  std::vector<std::pair<int, std::string>> lines;
  ipcam::CCamVaultServerDirectImpl server([&](const TiXmlDocument& d, int c) { sent.push_back(Capture(d, c)); },
                                          [&](int level, const std::string& text) { lines.emplace_back(level, text); });
  boost::uuids::uuid guid{};
  // Only the outer bytes are set: 0x12 must open the GUID text and 0xEF close it as lower-case ef,
  // which fixes the byte order.
  guid.data[0] = 0x12;
  guid.data[15] = 0xEF;
  server.ReserveSpace(guid, 7);
  server.ReleaseSpace(guid);
  ASSERT_EQ(sent.size(), 2u);
  const std::string text = "12000000-0000-0000-0000-0000000000ef";
  for (const Sent& s : sent) {
    EXPECT_EQ(s.root, "Nexo");
    EXPECT_EQ(s.storageElement, "Storage");
    EXPECT_EQ(s.storageId, "327680");
    EXPECT_EQ(s.messageClass, 4);
  }
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent[0].attributes, (Attributes{{"GUID", text}, {"Command", "4"}, {"ReserveGB", "7"}}));
  EXPECT_EQ(sent[1].attributes, (Attributes{{"GUID", text}, {"Command", "3"}}));

  // The %d must reach the log unchanged, so the text is not used as a format string.
  server.LogInfo("CamVault - 100%d done");
  server.LogError("CamVault - bad");
  EXPECT_EQ(lines, (std::vector<std::pair<int, std::string>>{{25, "CamVault - 100%d done"}, {75, "CamVault - bad"}}));
}

}  // namespace
