#pragma once
// Encryption and decryption of short texts (camera passwords) by the host, one class-32768 request each.
// Every plain text handed to the host starts with a fixed marker, and a decrypted text must start with
// it again: that proves it is one this plug-in encrypted. The marker never appears in a result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessera/host_abi.h"

namespace tessera::host {

inline constexpr std::string_view kEncryptionMarker = "TSRPW";
// The working buffer starts at this size, or at twice the input when that is larger.
inline constexpr std::size_t kCryptoBufferMinimum = 512;
// A host may ask for a larger buffer once; more than this is not believed, and neither is less than the
// input it has to hold.
inline constexpr std::size_t kCryptoBufferLimit = 1 << 20;
inline constexpr int kCryptoAttempts = 2;

// Receives each failure as a finished text.
using CryptoErrorReporter = std::function<void(std::string_view)>;

// The host's ciphertext of the marker followed by text.
std::optional<std::string> HostEncrypt(std::string_view text, uint32_t pluginId, HostCallback callback,
                                       const CryptoErrorReporter& report);
// The plain text of bytes the host encrypted for this plug-in, without the marker.
std::optional<std::string> HostDecrypt(std::string_view bytes, uint32_t pluginId, HostCallback callback,
                                       const CryptoErrorReporter& report);

}  // namespace tessera::host

// The plug-in's own crypto functions: the stored host callback, failures logged at level 75.
namespace ipPlugin {
std::optional<std::string> Encrypt(const std::string& text);
std::optional<std::string> Decrypt(const std::string& text);
}  // namespace ipPlugin
