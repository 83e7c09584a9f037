// Sequences of host documents through the manager as the processing loop hands them over, against real
// devices. The input is a list of pieces separated by zero bytes; the first byte of a piece picks its road
// (even: a configuration document lent through IOCTL, odd: a write document lent through Write) and the
// rest is the document. When the first byte of the first piece has bit 1 set, that piece is the saved
// configuration file instead, which Open reads back (when it is a file the plug-in could have written). The seeds write these bytes as 'd' (configuration),
// 'w' (write) and 'f' (saved file).
//
// Invariants beyond "no crash": every lent block goes back to the host exactly once, whatever the document
// did; a write document never causes a capabilities document and a configuration document at most one;
// each capabilities document lists exactly the devices of the table, in number order, with the clear
// password the device holds; the saved file lists the same devices, never with a clear password.

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <tinyxml.h>

#include "device/tessera_device.h"
#include "host/host_message.h"
#include "plugin/ip_device.h"
#include "plugin/ip_manager.h"
#include "plugin/ip_plugin_instance.h"
#include "plugin/storage_reservation.h"
#include "util/delayed_executor.h"
#include "util/utf8.h"
#include "util/xml_depth.h"

namespace {

constexpr char kPieceEnd = '\0';
constexpr uint8_t kWriteRoad = 0x01;
constexpr uint8_t kSavedFileRoad = 0x02;
constexpr uint8_t kCipherKey = 0x5a;
constexpr int32_t kCryptoRefused = -3;
constexpr const char* kStoredTag = "CED2203";
constexpr std::size_t kMaxDepth = 256;

// Names the broken invariant's line before stopping, so that a finding says what it broke.
void Check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken at line %d of the fuzz target\n", line);
  std::abort();
}

// A folder of its own for the saved file, removed when the process ends. Every save syncs the file, so
// the folder is in memory where the system offers one.
struct WorkFolder {
  WorkFolder() {
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tessera-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    path = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

const std::string& SavedFile() {
  static const WorkFolder folder;
  static const std::string path = (std::filesystem::path(folder.path) / "tessera.xml").string();
  return path;
}

// The host: counts the releases of every lent block, keeps the capabilities documents, and encrypts by
// turning every byte with a fixed key, which its decryption undoes.
struct FuzzHost {
  std::map<const void*, int> releases;
  std::vector<std::string> capabilities;

  static FuzzHost*& Current() {
    static FuzzHost* current = nullptr;
    return current;
  }

  static int32_t Callback(HostMessage* message, void*) {
    FuzzHost* host = Current();
    Check(message != nullptr && host != nullptr);
    switch (message->messageClass) {
      case tessera::host::kClassRelease:
        ++host->releases[message->data];
        return 0;
      case tessera::host::kClassDocument: {
        const std::string text(static_cast<const char*>(message->data), message->dataLength);
        if (text.find("<Devices") != std::string::npos) host->capabilities.push_back(text);
        return 0;
      }
      case tessera::host::kClassCrypto: {
        Check(message->payloadWord <= message->dataLength);
        auto* bytes = static_cast<uint8_t*>(const_cast<void*>(message->data));
        for (uint64_t i = 0; i < message->payloadWord; ++i) bytes[i] ^= kCipherKey;
        // Turning bytes lets any stored form in a saved file decrypt, even to bytes no password typed into
        // a document can hold; a real cipher refuses a form it did not make, and so does this host.
        const std::string_view result(reinterpret_cast<const char*>(bytes), message->payloadWord);
        const bool typed = result.find('\0') == std::string_view::npos && !tessera::util::FirstInvalidUtf8(result);
        return message->subtype == tessera::host::kSubtypeDecrypt && !typed ? kCryptoRefused : 0;
      }
      default:
        return 0;
    }
  }
};

class NoStorage final : public IStorageReservationAnswer {
 public:
  void OnReservationGranted(const boost::uuids::uuid&, const std::string&, const std::string&) override {}
  void OnReservationFailed(const boost::uuids::uuid&) override {}
};

// The plug-in instance as the manager sees it, making real devices that share banks through the manager.
class FuzzInstance final : public ipPluginInstance {
 public:
  uint32_t GetPluginId() override { return tessera::host::kPluginId; }
  std::string GetModuleName() override { return "tessera"; }
  std::string GetDescription() override { return "ONVIF"; }
  std::string GetConfigFileName() override { return SavedFile(); }
  uint32_t GetLoadWord1() override { return 0x1000068; }
  uint32_t GetLoadWord2() override { return 0x3000080; }
  uint32_t GetLoadWord3() override { return 0x2000010; }
  ipDevice* CreateDevice(uint32_t number) override { return new TesseraDevice(number, nullptr, this); }
  uint16_t GetDefaultPort() override { return 443; }
  std::string GetDefaultUsername() override { return {}; }
  std::string GetDefaultPassword() override { return {}; }
  bool SupportsAnalytics() override { return true; }
  bool SupportsMetadata() override { return true; }
  ipManager* GetManager() override { return manager; }

  ipManager* manager = nullptr;
};

// The loop's own guard: a failure in one document is logged and the loop goes on.
template <typename F>
void AsTheLoopDoes(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

std::vector<std::string_view> Pieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t end = input.find(kPieceEnd);
    pieces.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    input.remove_prefix(end + 1);
  }
}

// The "Device" elements of a document by number, in document order.
std::vector<std::pair<uint32_t, const TiXmlElement*>> DeviceElements(const TiXmlDocument& document) {
  std::vector<std::pair<uint32_t, const TiXmlElement*>> found;
  const TiXmlElement* root = document.RootElement();
  Check(root != nullptr && root->ValueStr() == "Nexo");
  const TiXmlElement* list = root->FirstChildElement("Devices");
  Check(list != nullptr);
  for (const TiXmlElement* device = list->FirstChildElement("Device"); device != nullptr;
       device = device->NextSiblingElement("Device")) {
    int number = 0;
    Check(device->QueryIntAttribute("Number", &number) == TIXML_SUCCESS);
    found.emplace_back(static_cast<uint32_t>(number), device);
  }
  return found;
}

std::vector<TesseraDevice*> Table(const ipManager& manager) {
  std::vector<TesseraDevice*> table;
  for (uint32_t number = 1; number <= ipManager::kMaxDevices; ++number) {
    ipDevice* device = manager.GetDevice(number);
    if (device == nullptr) continue;
    Check(device->Number() == number);
    auto* camera = dynamic_cast<TesseraDevice*>(device);
    Check(camera != nullptr);
    table.push_back(camera);
  }
  Check(manager.GetDevice(0) == nullptr && manager.GetDevice(ipManager::kMaxDevices + 1) == nullptr);
  return table;
}

// The last capabilities document and the saved file agree with the table.
void CheckAnnounced(const ipManager& manager, const std::string& sent) {
  const std::vector<TesseraDevice*> table = Table(manager);

  TiXmlDocument document;
  document.Parse(sent.c_str());
  if (document.Error()) std::fprintf(stderr, "%s\n%s\n", document.ErrorDesc(), sent.c_str());
  Check(!document.Error());
  const auto told = DeviceElements(document);
  Check(told.size() == table.size());
  for (std::size_t i = 0; i < told.size(); ++i) {
    const auto& [number, element] = told[i];
    Check(number == table[i]->Number());
    Check(element->Attribute("encrypt") == nullptr);
    const char* password = element->Attribute("password");
    Check(password != nullptr && table[i]->Credentials().Password() == password);
  }

  TiXmlDocument saved;
  Check(saved.LoadFile(SavedFile().c_str()));
  const auto kept = DeviceElements(saved);
  Check(kept.size() == table.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& [number, element] = kept[i];
    Check(number == table[i]->Number());
    const char* tag = element->Attribute("encrypt");
    Check(tag != nullptr && std::strcmp(tag, kStoredTag) == 0);
    const std::string& clear = table[i]->Credentials().Password();
    const char* stored = element->Attribute("password");
    Check(clear.empty() || stored == nullptr || clear != stored);
  }
}

struct CurlOnce {
  CurlOnce() { curl_global_init(CURL_GLOBAL_ALL); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Held for the process, so that each manager's own initialisation costs only a count.
  static CurlOnce curl;
  const std::vector<std::string_view> pieces =
      Pieces(std::string_view(reinterpret_cast<const char*>(data), size));

  ipcam::GetDelayedExecutor().Reset();
  FuzzHost host;
  FuzzHost::Current() = &host;
  tessera::host::SetHostCallback(&FuzzHost::Callback);
  {
    NoStorage storage;
    FuzzInstance instance;
    ipManager manager(instance, &storage);
    instance.manager = &manager;

    std::size_t first = 0;
    std::error_code ignored;
    std::filesystem::remove(SavedFile(), ignored);
    if (!pieces[0].empty() && (static_cast<uint8_t>(pieces[0][0]) & kSavedFileRoad) != 0) {
      first = 1;
      // Only a file as the plug-in writes one: UTF-8, and nested no deeper than a host document may be.
      // The XML library reads past the end of a file that ends inside a multi-byte sequence.
      const std::string_view file = pieces[0].substr(1);
      if (!tessera::util::FirstInvalidUtf8(file) && tessera::util::XmlNestingDepth(file, kMaxDepth) <= kMaxDepth)
        std::ofstream(SavedFile(), std::ios::binary) << file;
    }
    AsTheLoopDoes([&] { manager.OnOpen(); });
    Check(!host.capabilities.empty());
    CheckAnnounced(manager, host.capabilities.back());

    // Each lent block is an allocation of its own and exactly its size, so a read past it shows.
    std::vector<std::unique_ptr<uint8_t[]>> lent;
    for (std::size_t i = first; i < pieces.size(); ++i) {
      const std::string_view piece = pieces[i];
      if (piece.size() < 2) continue;  // the host never lends an empty block
      const bool write = (static_cast<uint8_t>(piece[0]) & kWriteRoad) != 0;
      const std::string_view text = piece.substr(1);
      auto& block = lent.emplace_back(std::make_unique<uint8_t[]>(text.size()));
      std::memcpy(block.get(), text.data(), text.size());

      const std::size_t before = host.capabilities.size();
      const Msg message{write ? kMsgWrite : kMsgConfig, block.get(), static_cast<uint32_t>(text.size()), 0};
      AsTheLoopDoes([&] { manager.HandleMessage(message); });
      Check(host.releases[block.get()] == 1);
      const std::size_t sent = host.capabilities.size() - before;
      Check(sent <= (write ? 0u : 1u));
      if (sent != 0) CheckAnnounced(manager, host.capabilities.back());
    }
    std::size_t released = 0;
    for (const auto& [pointer, count] : host.releases) released += static_cast<std::size_t>(count);
    Check(released == lent.size());
  }
  tessera::host::SetHostCallback(nullptr);
  FuzzHost::Current() = nullptr;
  ipcam::GetDelayedExecutor().Reset();
  return 0;
}
