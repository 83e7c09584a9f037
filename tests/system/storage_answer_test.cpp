// The host's answer to a storage reservation arrives in a write document: it is logged, and a GUID the
// plug-in cannot read costs that document and nothing after it.

#include "document_host.h"

namespace tessera::system_test {
namespace {

constexpr std::string_view kReservationLine = "CamVault - Storage reservation GUID ";
constexpr std::string_view kLoopError = "Error 'invalid uuid string' in the I/O service loop";

std::string Reservation(const std::string& guid, const std::string& space, const std::string& more = {}) {
  return "<Nexo><Storage><Reservation GUID=\"" + guid + "\" ReserveGB=\"" + space + "\"" + more +
         "/></Storage></Nexo>";
}

TEST_F(DocumentHostTest, StorageAnswersAreLoggedWithTheirTexts) {
  struct Row {
    std::string guid;
    std::string space;
    std::string more;
  };
  const Row rows[] = {
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "5", " TmpDir=\"/srv/tmp\" OutDir=\"/srv/out\""},
      {"0F8FAD5BD9CB469FA16570867728950E", "0", ""},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "4294967296", " TmpDir=\"/srv/tmp\" OutDir=\"/srv/out\""},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "5", " TmpDir=\"/srv/tmp\""},
  };
  Start();
  for (const Row& row : rows) {
    const std::size_t mark = Mark();
    const void* block = WriteDocument(Reservation(row.guid, row.space, row.more));
    Fence();
    const auto sent = Since(mark);
    const auto lines = DocumentLogLines(sent);
    ASSERT_EQ(lines.size(), 1u) << row.guid;
    EXPECT_EQ(lines[0].text, std::string(kReservationLine) + row.guid + " space " + row.space);
    EXPECT_EQ(lines[0].payloadWord, 0u) << "level";
    EXPECT_TRUE(CapabilitiesDocuments(sent).empty()) << "a write document announces nothing";
    EXPECT_EQ(Host().Snapshot().ReleasesOf(block), 1) << row.guid;
  }

  // Without "GUID" or "ReserveGB" there is no answer to log.
  const std::size_t mark = Mark();
  WriteDocument("<Nexo><Storage><Reservation ReserveGB=\"5\" TmpDir=\"/t\" OutDir=\"/o\"/></Storage></Nexo>");
  WriteDocument("<Nexo><Storage><Reservation GUID=\"0f8fad5b-d9cb-469f-a165-70867728950e\"/></Storage></Nexo>");
  Fence();
  EXPECT_TRUE(DocumentLogLines(Since(mark)).empty());
}

TEST_F(DocumentHostTest, AnUnreadableGuidCostsItsDocumentAndTheNextBlockIsHandled) {
  const char* const guids[] = {
      "not-a-guid",
      "0f8fad5b-d9cb-469f-a165-70867728950",      // a digit short
      "0f8fad5bd9cb-469f-a165-70867728950e",      // hyphens in some places only
      "{0f8fad5b-d9cb-469f-a165-70867728950e",    // no closing brace
      "0f8fad5b-d9cb-469f-a165-70867728950g",     // not hexadecimal
      "",
  };
  Start();
  for (const char* guid : guids) {
    const std::size_t mark = Mark();
    const void* block = WriteDocument(Reservation(guid, "5", " TmpDir=\"/t\" OutDir=\"/o\""));
    // Lent right behind it: a configuration that adds device 2, and a write that the loop must still read.
    Configure("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"2\" Enabled=\"1\" ipAddress=\"127.4.0.2\"/></Devices>"
              "</Nexo>");
    const void* after = WriteDocument(Reservation("0f8fad5b-d9cb-469f-a165-70867728950e", "1"));
    Configure("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"2\" ipAddress=\"\"/></Devices></Nexo>");
    Fence();
    const auto sent = Since(mark);

    const auto lines = DocumentLogLines(sent);
    std::vector<std::string> texts;
    // Device 2 connects while it exists; its own lines begin with its camera address.
    std::vector<Received> documentLines;
    for (const Received& line : lines) {
      if (line.text.rfind("127.4.0.2", 0) != 0) documentLines.push_back(line);
    }
    for (const Received& line : documentLines) texts.push_back(line.text);
    ASSERT_EQ(texts.size(), 3u) << guid;
    EXPECT_EQ(texts[0], std::string(kReservationLine) + guid + " space 5");
    EXPECT_EQ(texts[1].rfind(kLoopError, 0), 0u) << texts[1];
    EXPECT_EQ(documentLines[1].payloadWord, 75u) << "level";
    EXPECT_EQ(texts[2], std::string(kReservationLine) + "0f8fad5b-d9cb-469f-a165-70867728950e space 1");

    const auto documents = CapabilitiesDocuments(sent);
    ASSERT_EQ(documents.size(), 2u) << guid << ": the blocks behind it were not all handled";
    EXPECT_EQ(DevicesOf(documents[0])->count("2"), 1u);
    EXPECT_TRUE(DevicesOf(documents[1])->empty());
    const Record record = Host().Snapshot();
    EXPECT_EQ(record.ReleasesOf(block), 1) << guid;
    EXPECT_EQ(record.ReleasesOf(after), 1) << guid;
  }
}

}  // namespace
}  // namespace tessera::system_test
