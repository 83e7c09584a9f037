// The saved configuration seen from outside: "tessera.xml" holds what the host was told last, with each
// camera password in the host's ciphertext; a later host run in the same folder gets the same devices
// back; and the clear password goes to the host in its documents and nowhere else.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "document_host.h"

namespace tessera::system_test {
namespace {

constexpr const char* kPassword3 = "Kq8zTw3vLp";
constexpr const char* kPassword7 = "Rm5yHn2cXd";
constexpr const char* kStoredTag = "CED2203";

constexpr const char* kDevices =
    "<Nexo Delta=\"1\"><Devices ID=\"1703936\">"
    "<Device Number=\"3\" Enabled=\"1\" ipAddress=\"127.3.0.3#profile=main\" Port=\"80\" HttpConfig=\"2\" "
    "username=\"admin\" password=\"Kq8zTw3vLp\" OEM=\"Acme\" Name=\"Caf\xc3\xa9 dock\" Serial=\"S-3\" Firmware=\"1.2\"/>"
    "<Device Number=\"7\" Enabled=\"0\" ipAddress=\"127.3.0.7\" Port=\"8443\" HttpConfig=\"4\" "
    "username=\"operator\" password=\"Rm5yHn2cXd\"/>"
    "</Devices></Nexo>";

// Where the first host run leaves what it saw for the second.
constexpr const char* kFirstRunDocument = "first-run-capabilities.xml";
constexpr const char* kFirstRunLog = "first-run-log.txt";

bool Holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void ExpectNoPasswordIn(std::string_view text, const std::string& where) {
  EXPECT_FALSE(Holds(text, kPassword3)) << where << ": " << text;
  EXPECT_FALSE(Holds(text, kPassword7)) << where << ": " << text;
}

TEST_F(DocumentHostTest, SavedFileHoldsTheHostsCiphertextNeverTheClearPassword) {
  Start();
  const std::size_t mark = Mark();
  Configure(kDevices);
  Fence();
  Stop();
  const auto sent = Since(mark);

  const auto documents = CapabilitiesDocuments(sent);
  ASSERT_EQ(documents.size(), 1u);
  const DeviceTable told = *DevicesOf(documents[0]);
  EXPECT_EQ(told.at("3").at("password"), kPassword3) << "the host is given the password it configured";
  EXPECT_EQ(told.at("7").at("password"), kPassword7);
  EXPECT_EQ(told.at("3").count("encrypt"), 0u) << documents[0];

  const std::string file = ReadFile("tessera.xml");
  ExpectNoPasswordIn(file, "tessera.xml");
  const auto saved = DevicesOf(file);
  ASSERT_TRUE(saved) << file;
  const std::vector<std::string> ciphertexts = Ciphertexts(sent);
  ASSERT_EQ(ciphertexts.size(), 2u) << "one encryption for each new password";
  for (const auto& [number, password] : {std::pair{"3", kPassword3}, std::pair{"7", kPassword7}}) {
    const Attributes& device = saved->at(number);
    EXPECT_EQ(device.at("encrypt"), kStoredTag) << number;
    EXPECT_EQ(device.at("username"), told.at(number).at("username")) << number;
    // The stored form is the host's own ciphertext in Base64, and the host can read the password out of it.
    const std::string& stored = device.at("password");
    EXPECT_TRUE(stored == Base64(ciphertexts[0]) || stored == Base64(ciphertexts[1])) << number << ": " << stored;
    const std::string& ciphertext = stored == Base64(ciphertexts[0]) ? ciphertexts[0] : ciphertexts[1];
    const auto plain = Cipher().Decrypt(
        std::span(reinterpret_cast<const uint8_t*>(ciphertext.data()), ciphertext.size()));
    ASSERT_TRUE(plain) << number;
    const std::string text(plain->begin(), plain->end());
    EXPECT_TRUE(text.ends_with(password)) << number;
    // Apart from the credentials the saved element is the one the host was told.
    Attributes rest = device;
    Attributes toldRest = told.at(number);
    for (auto* attributes : {&rest, &toldRest}) {
      attributes->erase("password");
      attributes->erase("encrypt");
    }
    EXPECT_EQ(rest, toldRest) << number;
  }
}

// Ends the first host run's process, leaving its last capabilities document and every log line in the
// working folder for the second run to compare.
[[noreturn]] void LeaveFirstRun() {
  const Record record = RecordingHost::Get().Snapshot();
  const auto documents = CapabilitiesDocuments(record.messages);
  std::ofstream(kFirstRunDocument) << (documents.empty() ? std::string() : documents.back());
  std::ofstream log(kFirstRunLog);
  for (const Received& line : DocumentLogLines(record.messages)) log << line.text << '\n';
  log.close();
  std::fflush(nullptr);
  _exit(::testing::Test::HasFailure() || documents.empty() ? 1 : 0);
}

TEST_F(DocumentHostTest, ALaterHostRunRestoresTheSameDevicesWithoutShowingThePassword) {
  // The library keeps process-wide state, so the first run needs a process of its own; the library is
  // mapped here but nothing in it has run yet.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Start();
    Configure(kDevices);
    Fence();
    Stop();
    LeaveFirstRun();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first host run failed";
  const std::string firstDocument = ReadFile(kFirstRunDocument);
  ASSERT_FALSE(firstDocument.empty());
  ExpectNoPasswordIn(ReadFile(kFirstRunLog), "a log line of the first run");
  ExpectNoPasswordIn(ReadFile("tessera.xml"), "tessera.xml after the first run");

  // Open restores from the saved file and sends what the first run sent last.
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  const auto opened = CapabilitiesDocuments(Since(0));
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), firstDocument);
  const auto decryptions = [this] {
    std::size_t count = 0;
    for (const Received& message : Since(0))
      count += message.messageClass == standin::kCrypto && !message.IsEncryption() && message.answer == 0;
    return count;
  }();
  EXPECT_EQ(decryptions, 2u) << "each stored password is read back through the host";
  ExpectNoPasswordIn(ReadFile("tessera.xml"), "tessera.xml after the restore");

  StartRead();
  const std::size_t mark = Mark();
  Configure("<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"7\" ipAddress=\"\"/></Devices></Nexo>");
  Fence();
  const auto afterDelete = CapabilitiesDocuments(Since(mark));
  ASSERT_EQ(afterDelete.size(), 1u);
  const DeviceTable left = *DevicesOf(afterDelete[0]);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.at("3").at("password"), kPassword3);
  Stop();

  const std::string file = ReadFile("tessera.xml");
  ExpectNoPasswordIn(file, "tessera.xml after the delete");
  const auto saved = DevicesOf(file);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 1u);
  for (const Received& line : DocumentLogLines(Since(0))) ExpectNoPasswordIn(line.text, "a log line");
}

}  // namespace
}  // namespace tessera::system_test
