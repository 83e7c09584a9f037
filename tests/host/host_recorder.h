#pragma once
// Stands in for the host's callback: keeps a copy of every record and of the data it points to (valid
// only during the call), answers log-level queries with a threshold and everything else with a fixed
// result. Installed for the lifetime of the object.

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_message.h"
#include "tessera/host_abi.h"

namespace tessera::testing {

struct SentMessage {
  HostMessage record{};
  std::string data;  // the bytes at record.data, when it pointed at any

  uint64_t Class() const { return record.messageClass; }
  bool IsLogLine() const { return Class() == host::kClassLog && record.subtype == host::kSubtypeLogLine; }
  bool IsLogQuery() const { return Class() == host::kClassLog && record.subtype == host::kSubtypeLogQuery; }
  int Level() const { return static_cast<int>(record.payloadWord); }
};

class HostRecorder {
 public:
  HostRecorder() {
    Current() = this;
    host::SetHostCallback(&HostRecorder::Callback);
  }
  ~HostRecorder() {
    host::SetHostCallback(nullptr);
    Current() = nullptr;
  }
  HostRecorder(const HostRecorder&) = delete;
  HostRecorder& operator=(const HostRecorder&) = delete;

  // The function to hand to Load in place of the host's.
  static HostCallback Function() { return &HostRecorder::Callback; }

  std::atomic<int32_t> threshold{0};
  std::atomic<int32_t> result{0};

  std::vector<SentMessage> All() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<SentMessage> OfClass(uint64_t messageClass) const {
    std::vector<SentMessage> found;
    for (const auto& message : All()) {
      if (message.Class() == messageClass && !message.IsLogQuery()) found.push_back(message);
    }
    return found;
  }
  std::vector<SentMessage> LogLines() const {
    std::vector<SentMessage> found;
    for (const auto& message : All()) {
      if (message.IsLogLine()) found.push_back(message);
    }
    return found;
  }
  // The texts of the log lines that contain the fragment.
  std::vector<std::string> LinesWith(const std::string& fragment) const {
    std::vector<std::string> found;
    for (const auto& line : LogLines()) {
      if (line.data.find(fragment) != std::string::npos) found.push_back(line.data);
    }
    return found;
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  static HostRecorder*& Current() {
    static HostRecorder* current = nullptr;
    return current;
  }

  static int32_t Callback(HostMessage* message, void*) {
    HostRecorder* self = Current();
    if (self == nullptr) return 0;
    SentMessage copy;
    copy.record = *message;
    if (message->data != nullptr && message->dataLength != 0) {
      copy.data.assign(static_cast<const char*>(message->data), message->dataLength);
    }
    const bool query = copy.IsLogQuery();
    std::lock_guard lock(self->mutex_);
    self->sent_.push_back(std::move(copy));
    return query ? self->threshold : self->result;
  }

  mutable std::mutex mutex_;
  std::vector<SentMessage> sent_;
};

// The bytes of a record, for checks by offset.
inline std::vector<uint8_t> Bytes(const HostMessage& record) {
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

}  // namespace tessera::testing
