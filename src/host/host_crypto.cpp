/*
 * Has the host encrypt and decrypt short texts through one shared request loop, Exchange, which a
 * Direction record sets up for either way. HostEncrypt puts the marker in front of the text before
 * the exchange, and HostDecrypt demands and strips it afterwards. Failures come back as an empty
 * optional, and the ipPlugin functions at the end bind the stored callback and the log to this.
 */
#include "host/host_crypto.h"

#include <string>

#include "host/host_log.h"
#include "host/host_message.h"

namespace tessera::host {
namespace {

// What differs between the two directions of the exchange.
struct Direction {
  uint64_t subtype;
  const char* errorText;
  const char* resizeText;
  const char* attemptsText;
  const char* failureText;
  const char* name;
};

constexpr Direction kEncrypt{kSubtypeEncrypt, "encryption error: ", "Resizing encryption buffer: ",
                             "Encryption Failure, reached max attempts", "encryption failure", "encryption"};
constexpr Direction kDecrypt{kSubtypeDecrypt, "decyrption error: ", "Resizing decryption buffer: ",
                             "Decryption Failure, reached max attempts", "decryption failure", "decryption"};

// Sends the input to the host, growing the buffer once when the host asks for more room. Answers the
// first L bytes of the buffer as the host left them.
std::optional<std::string> Exchange(const Direction& direction, const std::string& input, uint32_t pluginId,
                                    HostCallback callback, const CryptoErrorReporter& report) {
  // A missing callback is the one failure here that returns without a report.
  if (callback == nullptr) return std::nullopt;
  const std::size_t inputLength = input.size();
  // An input of 15 bytes gets 512 bytes, one of 600 gets 1200. With the limit of 1048576, inputs
  // above 524288 bytes are refused before the host is asked.
  const std::size_t initialSize =
      inputLength < kCryptoBufferMinimum ? kCryptoBufferMinimum : 2 * inputLength;
  if (initialSize > kCryptoBufferLimit) {
    report(std::string(direction.name) + " input of " + std::to_string(inputLength) + " bytes is too long");
    return std::nullopt;
  }
  std::string buffer(initialSize, '\0');
  buffer.replace(0, inputLength, input);

  // The message is rebuilt for each attempt because resizing can move the buffer, and because
  // payloadWord carries the input length in and the result length out.
  for (int attempt = 1; attempt <= kCryptoAttempts; ++attempt) {
    HostMessage message = MakeHostMessage(kClassCrypto, direction.subtype);
    SetPayloadHeader(message);
    message.source = pluginId;
    message.data = buffer.data();
    message.dataLength = static_cast<uint32_t>(buffer.size());
    message.payloadWord = inputLength;

    // The answer has three meanings: 0 is success, a negative number an error code, and a positive
    // number the buffer size the host wants.
    const int32_t answer = callback(&message, nullptr);
    if (answer == 0) {
      const uint64_t resultLength = message.payloadWord;
      // A length beyond the buffer cannot describe bytes the host wrote there; resizing to it
      // would merely append zeros and pass them off as a result.
      if (resultLength > buffer.size()) {
        report(direction.failureText);
        return std::nullopt;
      }
      buffer.resize(resultLength);
      return buffer;
    }
    if (answer < 0) {
      report(direction.errorText + std::to_string(answer));
      return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(answer);
    if (wanted < inputLength || wanted > kCryptoBufferLimit) {
      report(std::string(direction.name) + " buffer of " + std::to_string(wanted) + " bytes refused (input " +
             std::to_string(inputLength) + " bytes, limit " + std::to_string(kCryptoBufferLimit) + ")");
      return std::nullopt;
    }
    // If the first answer is 2000, the buffer becomes 2000 bytes and the host is asked again. A
    // second positive answer is reported as a resize too, followed by the attempts text, and the
    // loop ends without a result.
    buffer.resize(wanted, '\0');
    report(direction.resizeText + std::to_string(answer));
    if (attempt == kCryptoAttempts) report(direction.attemptsText);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> HostEncrypt(std::string_view text, uint32_t pluginId, HostCallback callback,
                                       const CryptoErrorReporter& report) {
  std::string input(kEncryptionMarker);
  input.append(text);
  auto cipher = Exchange(kEncrypt, input, pluginId, callback, report);
  // An empty ciphertext cannot stand for the marker and a password; keeping it would lose the password.
  if (cipher && cipher->empty()) {
    report(kEncrypt.failureText);
    return std::nullopt;
  }
  return cipher;
}

std::optional<std::string> HostDecrypt(std::string_view bytes, uint32_t pluginId, HostCallback callback,
                                       const CryptoErrorReporter& report) {
  auto plain = Exchange(kDecrypt, std::string(bytes), pluginId, callback, report);
  if (!plain) return std::nullopt;
  // A plain text that is just the marker passes and returns an empty string, so callers must tell
  // an empty text from an empty optional.
  if (plain->size() < kEncryptionMarker.size() || std::string_view(*plain).substr(0, kEncryptionMarker.size()) !=
                                                      kEncryptionMarker) {
    report(kDecrypt.failureText);
    return std::nullopt;
  }
  return plain->substr(kEncryptionMarker.size());
}

}  // namespace tessera::host

namespace ipPlugin {
namespace {
void ReportCryptoError(std::string_view text) { tessera::host::LogText(tessera::host::kLogError, text); }
}  // namespace

// The callback is fetched on every call, so before one is stored the result is an empty optional.
std::optional<std::string> Encrypt(const std::string& text) {
  return tessera::host::HostEncrypt(text, tessera::host::kPluginId, tessera::host::GetHostCallback(),
                                    ReportCryptoError);
}

std::optional<std::string> Decrypt(const std::string& text) {
  return tessera::host::HostDecrypt(text, tessera::host::kPluginId, tessera::host::GetHostCallback(),
                                    ReportCryptoError);
}

}  // namespace ipPlugin
