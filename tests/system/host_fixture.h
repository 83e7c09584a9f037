#pragma once
// A recording host for the system tests. It loads the built library through dlopen, as a host does, answers
// log-threshold queries and keeps every message the library sends. The library holds process-wide state that
// a host loads once, so every case runs in a process of its own, as CTest runs them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cipher.h"
#include "message_kinds.h"
#include "plugin_library.h"
#include "tessera/host_abi.h"

namespace tessera::system_test {

using standin::EntryPoints;

inline constexpr uint64_t kPluginId = 0x1a0000;
inline constexpr uint8_t kPattern = 0xA5;  // what the host leaves in every byte it does not mean to be written
inline constexpr std::chrono::seconds kWaitLimit{60};

// One message as the host saw it during the call.
struct Received {
  uint64_t messageClass = 0;
  uint64_t subtype = 0;
  uint64_t source = 0;
  uint64_t payloadWord = 0;
  const void* data = nullptr;
  uint32_t length = 0;
  std::string text;  // the data of log lines and documents; for a crypto request, the host's result
  std::vector<uint8_t> frame;  // a video frame's bytes, which are the library's only during the call
  uint64_t frameSeconds = 0;
  uint16_t frameMilliseconds = 0;
  uint8_t frameType = 0;
  std::chrono::system_clock::time_point arrival;  // the host's wall clock when the message came
  int32_t answer = 0;  // what the host answered
  std::thread::id thread;

  bool IsLogLine() const { return messageClass == standin::kLog && subtype == standin::kLogLine; }
  bool IsThresholdQuery() const { return messageClass == standin::kLog && subtype == standin::kThresholdQuery; }
  bool IsEncryption() const { return messageClass == standin::kCrypto && subtype == standin::kEncrypt; }
};

// Everything received so far.
struct Record {
  std::vector<Received> messages;
  std::unordered_map<const void*, int> releases;  // release messages per lent pointer
  std::size_t releaseCount = 0;

  int ReleasesOf(const void* data) const;
  // Log lines whose text starts with the prefix.
  std::size_t LinesStartingWith(std::string_view prefix) const;
};

// The host's side of the callback. The callback takes no context of its own, so there is one per process.
class RecordingHost {
 public:
  static RecordingHost& Get();
  static int32_t Callback(HostMessage* message, void* reserved);

  void SetThreshold(int level) { threshold_ = level; }
  // Encryption and decryption requests are answered with the cipher, or refused while there is none.
  void SetCipher(const standin::PasswordCipher* cipher) { cipher_ = cipher; }
  // Waits until the condition holds for what was received, at most the limit; answers whether it holds.
  bool WaitFor(const std::function<bool(const Record&)>& condition, std::chrono::seconds limit = kWaitLimit);
  bool WaitForReleases(std::size_t count) {
    return WaitFor([count](const Record& record) { return record.releaseCount >= count; });
  }
  Record Snapshot() const;
  std::size_t MessageCount() const;
  // Drops everything received so far, with the memory that held it.
  void Forget();

 private:
  int32_t Receive(HostMessage& message);

  mutable std::mutex mutex_;
  std::condition_variable received_;
  Record record_;
  std::atomic<int> threshold_{0};
  std::atomic<const standin::PasswordCipher*> cipher_{nullptr};
};

// Bytes that end where an unreadable page begins, so that reading one byte past them faults at once. Blocks
// lent to the library carry no terminating zero.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::string_view content);
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  const uint8_t* data() const { return begin_; }
  uint32_t size() const { return size_; }
  const uint8_t* at(std::size_t index) const { return begin_ + index; }

 private:
  uint8_t* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  uint8_t* begin_ = nullptr;
  uint32_t size_ = 0;
};

// A Write call's records, as the host fills them; the status record starts as the pattern.
struct WriteCall {
  HostDataBlock block{};
  HostWriteStatus status{};
  WriteCall(const void* data, uint32_t length, uint64_t target);
  bool Queued() const;     // the status word is 1 and every other byte is as the host left it
  bool Untouched() const;  // every byte of the status record is as the host left it
};

struct IoctlCall {
  HostIoctlBlock block{};
  HostIoctlStatus status{};
  IoctlCall(const void* data, uint32_t length, uint32_t kind = standin::kConfigurationKind);
  bool Queued() const;
  bool Untouched() const;
};

// Loads the library into a fresh working directory (the library saves its configuration file there) and
// makes sure that Read has returned and Unload has run when the case ends. The host's password cipher keeps
// its key in that directory too, so a second host run there can read what the first one encrypted.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const EntryPoints& Entry() const { return library_->Entry(); }
  // Load with the recording callback, or with the host's own records.
  uint32_t Load();
  uint32_t Load(HostLoadInfo* in, PluginLoadInfo* out);
  void Unload();
  void StartRead();
  // Calls Close and waits for Read to return; answers how long that took.
  std::chrono::milliseconds CloseAndJoin();
  bool ReadReturned() const { return readReturned_; }
  void Write(WriteCall& call) { Entry().write(&call.block, &call.status); }
  void Ioctl(IoctlCall& call) { Entry().ioctl(&call.block, &call.status); }

  RecordingHost& Host() { return RecordingHost::Get(); }
  const standin::PasswordCipher& Cipher() const { return *cipher_; }
  const std::string& WorkDirectory() const { return workDirectory_; }

 private:
  std::unique_ptr<standin::PluginLibrary> library_;
  std::string workDirectory_;
  std::string previousDirectory_;
  std::optional<standin::PasswordCipher> cipher_;
  bool loaded_ = false;
  std::thread reader_;
  std::atomic<bool> readReturned_{false};
};

}  // namespace tessera::system_test
