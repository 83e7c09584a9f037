#include "document_host.h"

#include <openssl/evp.h>
#include <tinyxml2.h>

#include <fstream>
#include <iterator>

namespace tessera::system_test {

namespace {

// The loop reports its queues and passes once a minute whatever the host does.
constexpr std::string_view kPeriodicLines[] = {"Schedule queue - ", "Network request queue - ",
                                               "The processing loop "};

bool IsPeriodic(std::string_view line) {
  for (std::string_view prefix : kPeriodicLines)
    if (line.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace

std::optional<DeviceTable> DevicesOf(std::string_view document) {
  tinyxml2::XMLDocument parsed;
  if (parsed.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS) return std::nullopt;
  const tinyxml2::XMLElement* root = parsed.FirstChildElement("Nexo");
  const tinyxml2::XMLElement* devices = root != nullptr ? root->FirstChildElement("Devices") : nullptr;
  if (devices == nullptr) return std::nullopt;
  DeviceTable table;
  for (const auto* device = devices->FirstChildElement("Device"); device != nullptr;
       device = device->NextSiblingElement("Device")) {
    Attributes attributes;
    for (const auto* a = device->FirstAttribute(); a != nullptr; a = a->Next()) attributes[a->Name()] = a->Value();
    table[attributes["Number"]] = attributes;
  }
  return table;
}

std::vector<std::string> CapabilitiesDocuments(const std::vector<Received>& messages) {
  std::vector<std::string> found;
  for (const Received& message : messages) {
    if (message.messageClass == standin::kDocument && DevicesOf(message.text)) found.push_back(message.text);
  }
  return found;
}

std::vector<Received> DocumentLogLines(const std::vector<Received>& messages) {
  std::vector<Received> found;
  for (const Received& message : messages) {
    if (message.IsLogLine() && !IsPeriodic(message.text)) found.push_back(message);
  }
  return found;
}

std::vector<std::string> Ciphertexts(const std::vector<Received>& messages) {
  std::vector<std::string> found;
  for (const Received& message : messages) {
    if (message.IsEncryption() && message.answer == standin::kCryptoDone) found.push_back(message.text);
  }
  return found;
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void DocumentHostTest::Start() {
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
}

void DocumentHostTest::Stop() {
  CloseAndJoin();
  Unload();
}

const void* DocumentHostTest::Configure(std::string_view document) {
  Lent& lent = lent_.emplace_back(document);
  lent.ioctl.emplace(lent.bytes.data(), lent.bytes.size());
  Ioctl(*lent.ioctl);
  EXPECT_TRUE(lent.ioctl->Queued()) << document;
  return lent.bytes.data();
}

const void* DocumentHostTest::WriteDocument(std::string_view document) {
  Lent& lent = lent_.emplace_back(document);
  lent.write.emplace(lent.bytes.data(), lent.bytes.size(), 0);
  Write(*lent.write);
  EXPECT_TRUE(lent.write->Queued()) << document;
  return lent.bytes.data();
}

void DocumentHostTest::Fence() {
  const void* fence = WriteDocument("<Nexo/>");
  ASSERT_TRUE(Host().WaitFor([fence](const Record& record) { return record.ReleasesOf(fence) > 0; }))
      << "the loop did not come to the fence";
}

std::vector<Received> DocumentHostTest::Since(std::size_t mark) const {
  Record record = RecordingHost::Get().Snapshot();
  if (mark >= record.messages.size()) return {};
  return {std::make_move_iterator(record.messages.begin() + static_cast<std::ptrdiff_t>(mark)),
          std::make_move_iterator(record.messages.end())};
}

}  // namespace tessera::system_test
