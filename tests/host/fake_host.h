#pragma once
// A host for unit tests: records every message the plug-in sends, answers log-level queries with a
// threshold, and encrypts and decrypts with a reversible cipher (each byte XOR 0x5A, order reversed).
// The cipher lengthens its output by kCipherGrowth bytes, so a test can make it ask for a bigger buffer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host_message.h"
#include "tessera/host_abi.h"

namespace tessera::testing {

struct HostCall {
  uint64_t messageClass = 0;
  uint64_t subtype = 0;
  uint64_t source = 0;
  uint32_t dataLength = 0;
  uint32_t payloadSize = 0;
  uint32_t payloadVersion = 0;
  uint64_t payloadWord = 0;
  std::string data;  // the bytes the record pointed at, dataLength of them
};

class FakeHost {
 public:
  static constexpr std::size_t kCipherGrowth = 3;

  FakeHost() {
    current = this;
    host::SetHostCallback(&FakeHost::Callback);
  }
  ~FakeHost() {
    host::SetHostCallback(nullptr);
    current = nullptr;
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  static std::string Cipher(std::string text) {
    std::string out(text.rbegin(), text.rend());
    for (char& c : out) c = static_cast<char>(c ^ 0x5A);
    return out + std::string(kCipherGrowth, '#');
  }
  static std::string Decipher(std::string cipher) {
    if (cipher.size() < kCipherGrowth) return {};
    cipher.resize(cipher.size() - kCipherGrowth);
    std::string out(cipher.rbegin(), cipher.rend());
    for (char& c : out) c = static_cast<char>(c ^ 0x5A);
    return out;
  }

  // Answers to crypto requests. By default the cipher above; a test may answer a fixed code instead.
  std::function<int32_t(HostMessage&)> onCrypto = [](HostMessage& m) { return Transform(m); };
  // The answer to documents of class 65536.
  int32_t metadataAnswer = 0;
  int32_t logThreshold = 0;

  std::vector<HostCall> messages;

  std::vector<HostCall> OfClass(uint64_t messageClass) const {
    std::vector<HostCall> out;
    for (const auto& m : messages)
      if (m.messageClass == messageClass) out.push_back(m);
    return out;
  }
  // The text of every log line (class 64, subtype 0x1000002).
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (m.messageClass == host::kClassLog && m.subtype == host::kSubtypeLogLine) out.push_back(m.data);
    return out;
  }
  // A log line of exactly this text was sent.
  bool Logged(const std::string& line) const {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void Clear() { messages.clear(); }

  // The cipher in place: needs room for the result, otherwise asks for exactly that much.
  static int32_t Transform(HostMessage& m) {
    auto* buffer = static_cast<char*>(const_cast<void*>(m.data));
    const std::string input(buffer, m.payloadWord);
    const std::string output = m.subtype == host::kSubtypeEncrypt ? Cipher(input) : Decipher(input);
    if (output.size() > m.dataLength) return static_cast<int32_t>(output.size());
    std::memcpy(buffer, output.data(), output.size());
    m.payloadWord = output.size();
    return 0;
  }

  // The callback the fake installs; also usable where a test passes a callback itself.
  static int32_t Callback(HostMessage* m, void*) { return current->Handle(*m); }

 private:

  int32_t Handle(HostMessage& m) {
    HostCall sent{m.messageClass, m.subtype, m.source, m.dataLength, m.payloadSize, m.payloadVersion,
                     m.payloadWord, {}};
    if (m.data != nullptr && m.dataLength > 0) sent.data.assign(static_cast<const char*>(m.data), m.dataLength);
    messages.push_back(sent);
    if (m.messageClass == host::kClassLog) return m.subtype == host::kSubtypeLogQuery ? logThreshold : 0;
    if (m.messageClass == host::kClassCrypto) return onCrypto(m);
    if (m.messageClass == host::kClassAnalyticsMetadata) return metadataAnswer;
    return 0;
  }

  static inline FakeHost* current = nullptr;
};

}  // namespace tessera::testing
