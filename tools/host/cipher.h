#pragma once
// The stand-in host's cipher for the texts the plug-in asks it to keep secret (camera passwords): AES-256 in
// counter mode under a key kept in a file of its own, each text with a fresh random counter block in front.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessera/host_abi.h"

namespace tessera::standin {

class PasswordCipher {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kCounterSize = 16;

  // Reads the key from the file, first creating it (owner-only) with a new random key when it does not exist.
  static std::optional<PasswordCipher> FromKeyFile(const std::string& path, std::string& error);

  std::optional<std::vector<uint8_t>> Encrypt(std::span<const uint8_t> text) const;
  // Nothing when the input is too short to hold the counter block.
  std::optional<std::vector<uint8_t>> Decrypt(std::span<const uint8_t> sealed) const;

 private:
  explicit PasswordCipher(const std::array<uint8_t, kKeySize>& key) : key_(key) {}
  std::optional<std::vector<uint8_t>> Apply(std::span<const uint8_t, kCounterSize> counter,
                                            std::span<const uint8_t> input) const;

  std::array<uint8_t, kKeySize> key_;
};

// Answers what the host must answer to an encryption or decryption request; null cipher answers errors.
enum CryptoAnswer : int32_t {
  kCryptoDone = 0,
  kCryptoUnavailable = -1,
  kCryptoBadRequest = -2,
  kCryptoFailed = -3,
};

// Carries out one request in place: the input is the first payloadWord bytes of the buffer at data, whose size
// is dataLength. On success the result replaces them, payloadWord holds its length and the answer is
// kCryptoDone; when the buffer is too small for the result the answer is the size needed and nothing is written.
int32_t AnswerCryptoRequest(const PasswordCipher* cipher, HostMessage& message);

}  // namespace tessera::standin
