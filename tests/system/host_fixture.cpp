#include "host_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

namespace tessera::system_test {

namespace {

template <typename Record>
bool AllPattern(const Record& record, std::size_t skipOffset, std::size_t skipSize) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (std::size_t i = 0; i < sizeof(Record); ++i) {
    if (i >= skipOffset && i < skipOffset + skipSize) continue;
    if (bytes[i] != kPattern) return false;
  }
  return true;
}

template <typename Record>
void FillPattern(Record& record) {
  std::memset(static_cast<void*>(&record), kPattern, sizeof(Record));
}

// A call's records as the host fills them before the call: the pattern, then the block it lends.
template <typename Block, typename Status>
void Lend(Block& block, Status& status, const void* data, uint32_t length) {
  FillPattern(block);
  block.data = data;
  block.length = length;
  FillPattern(status);
}

// The library answered that it queued the call, and wrote nothing else.
template <typename Status>
bool OnlyQueuedWritten(const Status& status) {
  return status.queued == 1 && AllPattern(status, offsetof(Status, queued), sizeof status.queued);
}

// A case that finds the library already loaded by an earlier case of this process would test that case's
// leftovers instead of its own.
std::atomic<bool> libraryUsed{false};

}  // namespace

int Record::ReleasesOf(const void* data) const {
  const auto found = releases.find(data);
  return found == releases.end() ? 0 : found->second;
}

std::size_t Record::LinesStartingWith(std::string_view prefix) const {
  return std::count_if(messages.begin(), messages.end(), [prefix](const Received& message) {
    return message.IsLogLine() && std::string_view(message.text).substr(0, prefix.size()) == prefix;
  });
}

RecordingHost& RecordingHost::Get() {
  static RecordingHost host;
  return host;
}

int32_t RecordingHost::Callback(HostMessage* message, void* reserved) {
  if (message == nullptr) {
    ADD_FAILURE() << "the library called the host with no message";
    return 0;
  }
  if (reserved != nullptr) ADD_FAILURE() << "the second argument of the callback must be null";
  return Get().Receive(*message);
}

int32_t RecordingHost::Receive(HostMessage& message) {
  Received received;
  received.arrival = std::chrono::system_clock::now();
  if (message.messageClass == standin::kCrypto) {
    received.answer = standin::AnswerCryptoRequest(cipher_.load(), message);
    if (received.answer == standin::kCryptoDone && message.data != nullptr)
      received.text.assign(static_cast<const char*>(message.data), message.payloadWord);
  }
  received.messageClass = message.messageClass;
  received.subtype = message.subtype;
  received.source = message.source;
  received.payloadWord = message.payloadWord;
  received.data = message.data;
  received.length = message.dataLength;
  received.thread = std::this_thread::get_id();
  received.frameSeconds = message.frameSeconds;
  received.frameMilliseconds = message.frameMilliseconds;
  received.frameType = message.frameType;
  const bool frame = message.messageClass == standin::kVideoFrame || message.messageClass == standin::kAudioFrame;
  if (frame && message.data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(message.data);
    received.frame.assign(bytes, bytes + message.dataLength);
  }
  const bool carriesText = message.messageClass == standin::kLog || message.messageClass == standin::kDocument ||
                           message.messageClass == standin::kEventDocument ||
                           message.messageClass == standin::kMetadataEvent;
  if (carriesText && message.data != nullptr)
    received.text.assign(static_cast<const char*>(message.data), message.dataLength);
  const bool query = received.IsThresholdQuery();
  const int32_t answer = message.messageClass == standin::kCrypto ? received.answer : 0;
  {
    std::lock_guard lock(mutex_);
    if (received.messageClass == standin::kRelease) {
      ++record_.releases[received.data];
      ++record_.releaseCount;
    }
    record_.messages.push_back(std::move(received));
  }
  received_.notify_all();
  return query ? threshold_.load() : answer;
}

bool RecordingHost::WaitFor(const std::function<bool(const Record&)>& condition, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return received_.wait_for(lock, limit, [&] { return condition(record_); });
}

Record RecordingHost::Snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void RecordingHost::Forget() {
  Record empty;
  std::lock_guard lock(mutex_);
  std::swap(record_, empty);
}

std::size_t RecordingHost::MessageCount() const {
  std::lock_guard lock(mutex_);
  return record_.messages.size();
}

GuardedBytes::GuardedBytes(std::string_view content) : size_(static_cast<uint32_t>(content.size())) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t readable = std::max<std::size_t>(1, (content.size() + page - 1) / page) * page;
  mappingSize_ = readable + page;
  void* mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  mapping_ = static_cast<uint8_t*>(mapping);
  if (mprotect(mapping_ + readable, page, PROT_NONE) != 0) {
    munmap(mapping_, mappingSize_);
    throw std::runtime_error("cannot make the guard page unreadable");
  }
  begin_ = mapping_ + readable - content.size();
  std::memcpy(begin_, content.data(), content.size());
}

GuardedBytes::~GuardedBytes() { munmap(mapping_, mappingSize_); }

WriteCall::WriteCall(const void* data, uint32_t length, uint64_t target) {
  Lend(block, status, data, length);
  block.target = target;
}

bool WriteCall::Queued() const { return OnlyQueuedWritten(status); }
bool WriteCall::Untouched() const { return AllPattern(status, 0, 0); }

IoctlCall::IoctlCall(const void* data, uint32_t length, uint32_t kind) {
  Lend(block, status, data, length);
  block.kind = kind;
}

bool IoctlCall::Queued() const { return OnlyQueuedWritten(status); }
bool IoctlCall::Untouched() const { return AllPattern(status, 0, 0); }

void HostTest::SetUp() {
  ASSERT_FALSE(libraryUsed.exchange(true)) << "each case needs a process of its own: run one case at a time "
                                              "(ctest does, or pass --gtest_filter)";
  std::string pattern = (std::filesystem::temp_directory_path() / "tessera-system-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  workDirectory_ = pattern;
  previousDirectory_ = std::filesystem::current_path().string();
  std::filesystem::current_path(workDirectory_);
  std::string cipherError;
  cipher_ = standin::PasswordCipher::FromKeyFile("tessera-host.key", cipherError);
  ASSERT_TRUE(cipher_) << cipherError;
  Host().SetCipher(&*cipher_);

  library_ = std::make_unique<standin::PluginLibrary>(TESSERA_LIBRARY_PATH);
  ASSERT_TRUE(library_->Ok()) << library_->Error();
}

void HostTest::TearDown() {
  if (reader_.joinable()) CloseAndJoin();
  if (loaded_) Unload();
  Host().SetCipher(nullptr);
  if (!previousDirectory_.empty()) std::filesystem::current_path(previousDirectory_);
  if (!workDirectory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(workDirectory_, ignored);
  }
}

uint32_t HostTest::Load() {
  HostLoadInfo in{};
  in.callback = &RecordingHost::Callback;
  PluginLoadInfo out{};
  return Load(&in, &out);
}

uint32_t HostTest::Load(HostLoadInfo* in, PluginLoadInfo* out) {
  const uint32_t answer = Entry().load(in, out);
  loaded_ = answer == 0;
  return answer;
}

void HostTest::Unload() {
  Entry().unload();
  loaded_ = false;
}

void HostTest::StartRead() {
  reader_ = std::thread([this] {
    Entry().read();
    readReturned_ = true;
  });
}

std::chrono::milliseconds HostTest::CloseAndJoin() {
  const auto start = std::chrono::steady_clock::now();
  Entry().close();
  if (reader_.joinable()) reader_.join();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace tessera::system_test
