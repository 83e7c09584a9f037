// tessera-fleet-bench: one Devices document naming N cameras, lent to the built library as a host lends it,
// against cameras that already listen on 127.0.0.1 ports PORT to PORT+N-1 (tessera-camera --cameras N).
// It measures the time from the document to the capabilities document in which every device is connected
// (identity and video inputs reported), the CPU time the plug-in's thread took for it, and then that
// thread's CPU over an idle window with every camera connected and its connection sequence over; last the
// seconds from the last camera connected to the start of that window. The plug-in runs in a new, empty
// folder under TMPDIR, removed afterwards: it saves its configuration in its working directory and restores
// it at Open, and a file an earlier run left would make the run a restart of devices whose identity and
// inputs the file already holds, not the first start measured here.
//
//   tessera-fleet-bench --library PATH --port PORT [--cameras N] [--idle-seconds S] [--limit-seconds L]
//
// Prints one result line; exits 1 when not every device connected within the limit.

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "bench_measures.h"
#include "cipher.h"
#include "message_kinds.h"
#include "plugin_library.h"

namespace {

using namespace tessera::standin;
using Clock = std::chrono::steady_clock;

constexpr int kMaxCameras = 255;
// The idle window waits for a quiet slice after the last camera connected, for at most the limit.
constexpr auto kQuietSlice = std::chrono::seconds(1);
constexpr double kQuietShare = 0.05;
constexpr auto kSettleLimit = std::chrono::seconds(30);

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A capabilities document as it arrived: its text, when, and the plug-in thread's CPU clock at that moment.
struct Arrival {
  std::string text;
  Clock::time_point when;
  double cpu = 0;
};

// What the host's side keeps; the callback has no argument of its own for it. Documents are copied out on
// the plug-in's thread and read on the bench's, so that reading them costs the plug-in nothing.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Arrival> documents;
  uint64_t documentCount = 0;
  uint64_t documentBytes = 0;
  uint64_t logLines = 0;
};
Inbox inbox;

int32_t Callback(HostMessage* message, void*) {
  if (message == nullptr) return 0;
  switch (message->messageClass) {
    case kLog:
      // Only errors are asked for: the host's own log costs the host, not the plug-in.
      if (message->subtype == kThresholdQuery) return 75;
      {
        const std::lock_guard lock(inbox.mutex);
        ++inbox.logLines;
      }
      return 0;
    case kDocument: {
      Arrival arrival{std::string(static_cast<const char*>(message->data), message->dataLength), Clock::now(),
                      ThreadCpuSeconds()};
      const std::lock_guard lock(inbox.mutex);
      ++inbox.documentCount;
      inbox.documentBytes += message->dataLength;
      inbox.documents.push_back(std::move(arrival));
      inbox.arrived.notify_all();
      return 0;
    }
    case kCrypto:
      // No cipher: passwords are kept as the plug-in keeps them without one.
      return AnswerCryptoRequest(nullptr, *message);
    default:
      return 0;
  }
}

// Devices of the document that show an identity and at least one video input.
int ConnectedDevices(const std::string& text) {
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return 0;
  const tinyxml2::XMLElement* root = document.RootElement();
  const tinyxml2::XMLElement* devices = root ? root->FirstChildElement("Devices") : nullptr;
  int connected = 0;
  for (const auto* device = devices ? devices->FirstChildElement("Device") : nullptr; device != nullptr;
       device = device->NextSiblingElement("Device")) {
    const char* serial = device->Attribute("Serial");
    const auto* video = device->FirstChildElement("Video");
    if (serial != nullptr && *serial != '\0' && video != nullptr && video->IntAttribute("Inputs") > 0) ++connected;
  }
  return connected;
}

std::string DevicesDocument(int port, int cameras) {
  std::string text = "<Nexo Delta=\"1\"><Devices ID=\"1703936\">";
  for (int i = 0; i < cameras; ++i) {
    text += "<Device Number=\"" + std::to_string(i + 1) + "\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
            std::to_string(port + i) + "\" HttpConfig=\"1\" username=\"admin\" password=\"\"/>";
  }
  return text + "</Devices></Nexo>";
}

// A new, empty folder under TMPDIR made the working directory while it lives, and removed with what was
// saved in it at the end.
class FreshFolder {
 public:
  FreshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-fleet-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    if (chdir(path_.c_str()) != 0) Remove();
  }
  ~FreshFolder() { Remove(); }
  FreshFolder(const FreshFolder&) = delete;
  FreshFolder& operator=(const FreshFolder&) = delete;

  bool Ok() const { return !path_.empty(); }

 private:
  void Remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(path_.parent_path(), ignored);
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

  std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string library;
  int port = 0;
  int cameras = kMaxCameras;
  int idleSeconds = 10;
  int limitSeconds = 60;
  bool usable = argc % 2 == 1;
  for (int i = 1; usable && i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string_view value = argv[i + 1];
    if (name == "--library") library = value;
    else if (name == "--port") usable = ReadNumber(value, 1, 65535, port);
    else if (name == "--cameras") usable = ReadNumber(value, 1, kMaxCameras, cameras);
    else if (name == "--idle-seconds") usable = ReadNumber(value, 1, 3600, idleSeconds);
    else if (name == "--limit-seconds") usable = ReadNumber(value, 1, 3600, limitSeconds);
    else usable = false;
  }
  if (!usable || library.empty() || port == 0 || port + cameras - 1 > 65535) {
    std::fprintf(stderr,
                 "usage: tessera-fleet-bench --library PATH --port PORT [--cameras 1..%d] [--idle-seconds S] "
                 "[--limit-seconds L]\n",
                 kMaxCameras);
    return 2;
  }

  // The library is named before the working directory changes.
  std::error_code unresolved;
  const std::filesystem::path libraryPath = std::filesystem::absolute(library, unresolved);
  FreshFolder folder;
  if (unresolved || !folder.Ok()) {
    std::perror("tessera-fleet-bench: no folder of its own to run in");
    return 1;
  }
  PluginLibrary plugin(libraryPath.string());
  if (!plugin.Ok()) {
    std::fprintf(stderr, "tessera-fleet-bench: %s\n", plugin.Error().c_str());
    return 1;
  }
  const EntryPoints& entry = plugin.Entry();
  HostLoadInfo in{};
  in.callback = &Callback;
  PluginLoadInfo out{};
  if (entry.load(&in, &out) != 0) {
    std::fprintf(stderr, "tessera-fleet-bench: Load refused\n");
    return 1;
  }
  entry.open();
  std::thread reader([&entry] { entry.read(); });
  // Start-up is not what is measured: the loop settles before the document goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string text = DevicesDocument(port, cameras);
  HostIoctlBlock block{};
  block.kind = kConfigurationKind;
  block.length = static_cast<uint32_t>(text.size());
  block.data = text.data();
  HostIoctlStatus status{};
  const double cpuBefore = ThreadCpuSeconds(reader.native_handle());
  const auto sent = Clock::now();
  entry.ioctl(&block, &status);

  const auto limit = sent + std::chrono::seconds(limitSeconds);
  int best = 0;
  bool all = false;
  Arrival complete;
  while (!all) {
    std::unique_lock lock(inbox.mutex);
    if (!inbox.arrived.wait_until(lock, limit, [] { return !inbox.documents.empty(); })) break;
    Arrival arrival = std::move(inbox.documents.front());
    inbox.documents.pop_front();
    lock.unlock();
    const int connected = ConnectedDevices(arrival.text);
    if (connected > best) best = connected;
    if (connected == cameras) {
      all = true;
      complete = std::move(arrival);
    }
  }

  double idleCpu = 0;
  uint64_t idleDocuments = 0;
  double settledSeconds = 0;
  if (all) {
    // A camera counts as connected long before its sequence ends: its streams still confirm their
    // profiles and ask for their addresses. The idle window starts once that is over, when a whole second
    // has brought no document and cost the plug-in's thread little; a fleet that never gets there is
    // measured as it is after the limit.
    const auto settleLimit = Clock::now() + kSettleLimit;
    uint64_t documentsSeen = 0;
    double cpuSeen = ThreadCpuSeconds(reader.native_handle());
    for (;;) {
      std::this_thread::sleep_for(kQuietSlice);
      const double cpuNow = ThreadCpuSeconds(reader.native_handle());
      uint64_t documentsNow = 0;
      {
        const std::lock_guard lock(inbox.mutex);
        documentsNow = inbox.documentCount;
        inbox.documents.clear();
      }
      const double sliceSeconds = std::chrono::duration<double>(kQuietSlice).count();
      const bool quiet = documentsNow == documentsSeen && cpuNow - cpuSeen < kQuietShare * sliceSeconds;
      documentsSeen = documentsNow;
      cpuSeen = cpuNow;
      if (quiet || Clock::now() >= settleLimit) break;
    }
    settledSeconds = std::chrono::duration<double>(Clock::now() - complete.when).count();
    const double idleStart = ThreadCpuSeconds(reader.native_handle());
    uint64_t documentsBefore = 0;
    {
      const std::lock_guard lock(inbox.mutex);
      documentsBefore = inbox.documentCount;
      inbox.documents.clear();
    }
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    idleCpu = ThreadCpuSeconds(reader.native_handle()) - idleStart;
    const std::lock_guard lock(inbox.mutex);
    idleDocuments = inbox.documentCount - documentsBefore;
    inbox.documents.clear();
  }

  entry.close();
  reader.join();
  entry.unload();

  uint64_t documents = 0, bytes = 0;
  {
    const std::lock_guard lock(inbox.mutex);
    documents = inbox.documentCount;
    bytes = inbox.documentBytes;
  }
  if (!all) {
    std::printf("%-36s %d of %d connected within %d s (%llu documents, %llu bytes)\n", "connect", best, cameras,
                limitSeconds, static_cast<unsigned long long>(documents), static_cast<unsigned long long>(bytes));
    return 1;
  }
  const double seconds = std::chrono::duration<double>(complete.when - sent).count();
  const double cpu = complete.cpu - cpuBefore;
  std::printf("%-36s %8.3f s %9.3f s %8llu %12llu %10.3f %% %8llu %8.1f s\n",
              ("connect " + std::to_string(cameras) + " cameras").c_str(), seconds, cpu,
              static_cast<unsigned long long>(documents), static_cast<unsigned long long>(bytes),
              100.0 * idleCpu / idleSeconds, static_cast<unsigned long long>(idleDocuments), settledSeconds);
  return 0;
}
