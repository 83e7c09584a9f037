/*
 * Encrypts and decrypts short texts in the caller's buffer with a key loaded from a file.
 * FromKeyFile creates the file if needed and then reads it; the cipher it returns is passed to
 * AnswerCryptoRequest, which checks the request, runs Encrypt or Decrypt and writes the result
 * back. Both directions go through Apply, and the sealed form is the 16-byte counter block
 * followed by the encrypted text.
 */
#include "cipher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "message_kinds.h"

namespace tessera::standin {

namespace {

bool RandomBytes(std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those already
    // there.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes the descriptor when it goes out of scope.
struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

bool ReadKey(const std::string& path, std::array<uint8_t, PasswordCipher::kKeySize>& key, std::string& error) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    error = "cannot open the key file " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t extra = 0;
  const ssize_t n = read(file.fd, key.data(), key.size());
  // The second read must hit the end of the file: a longer file is refused and not cut to its
  // first 32 bytes.
  if (n != static_cast<ssize_t>(key.size()) || read(file.fd, &extra, 1) != 0) {
    error = "the key file " + path + " must hold exactly " + std::to_string(key.size()) + " bytes";
    return false;
  }
  return true;
}

bool CreateKey(const std::string& path, std::string& error) {
  std::array<uint8_t, PasswordCipher::kKeySize> key{};
  // Drawn before the file is opened, so a lack of random bytes leaves no empty key file behind.
  if (!RandomBytes(key)) {
    error = "no random bytes for a new key";
    return false;
  }
  const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.fd < 0) {
    if (errno == EEXIST) return true;  // another host made it first; it is read next
    error = "cannot create the key file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (write(file.fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    error = "cannot write the key file " + path;
    return false;
  }
  return true;
}

}  // namespace

std::optional<PasswordCipher> PasswordCipher::FromKeyFile(const std::string& path, std::string& error) {
  if (access(path.c_str(), F_OK) != 0 && !CreateKey(path, error)) return std::nullopt;
  std::array<uint8_t, kKeySize> key{};
  // The key is read back even after creating it, so the one in use is the one on disk, whichever
  // host wrote it.
  if (!ReadKey(path, key, error)) return std::nullopt;
  return PasswordCipher(key);
}

// Counter mode combines the input with a key stream, so the same call encrypts and decrypts. The
// output is as long as the input, with no padding and hence no final step.
std::optional<std::vector<uint8_t>> PasswordCipher::Apply(std::span<const uint8_t, kCounterSize> counter,
                                                          std::span<const uint8_t> input) const {
  // OpenSSL takes the length as an int; the check keeps the cast below from overflowing.
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  std::vector<uint8_t> output(input.size());
  int length = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key_.data(), counter.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), output.data(), &length, input.data(), static_cast<int>(input.size())) != 1)
    return std::nullopt;
  return output;
}

std::optional<std::vector<uint8_t>> PasswordCipher::Encrypt(std::span<const uint8_t> text) const {
  std::array<uint8_t, kCounterSize> counter{};
  // Each text needs its own counter block: two texts under the same key and block would share one
  // key stream.
  if (!RandomBytes(counter)) return std::nullopt;
  auto body = Apply(counter, text);
  if (!body) return std::nullopt;
  std::vector<uint8_t> sealed(counter.begin(), counter.end());
  sealed.insert(sealed.end(), body->begin(), body->end());
  return sealed;
}

std::optional<std::vector<uint8_t>> PasswordCipher::Decrypt(std::span<const uint8_t> sealed) const {
  // Exactly 16 bytes are accepted and give an empty text.
  if (sealed.size() < kCounterSize) return std::nullopt;
  return Apply(sealed.first<kCounterSize>(), sealed.subspan(kCounterSize));
}

int32_t AnswerCryptoRequest(const PasswordCipher* cipher, HostMessage& message) {
  if (cipher == nullptr) return kCryptoUnavailable;
  // The buffer is the plug-in's own working buffer, lent writable for the length of the call.
  auto* buffer = static_cast<uint8_t*>(const_cast<void*>(message.data));
  // The payload length comes with the request, so it is held against the buffer's size before
  // anything is read.
  if (buffer == nullptr || message.payloadWord > message.dataLength) return kCryptoBadRequest;
  const std::span<const uint8_t> input(buffer, message.payloadWord);

  std::optional<std::vector<uint8_t>> result;
  if (message.subtype == kEncrypt)
    result = cipher->Encrypt(input);
  else if (message.subtype == kDecrypt)
    result = cipher->Decrypt(input);
  else
    return kCryptoBadRequest;
  if (!result) return kCryptoFailed;
  // Sizes are positive and errors negative, so one number carries both. Encrypting 20 bytes in a
  // 32-byte buffer answers 36 and leaves data and payloadWord untouched, so the caller can ask
  // again with more room.
  if (result->size() > message.dataLength) {
    if (result->size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return kCryptoFailed;
    return static_cast<int32_t>(result->size());
  }
  // The input is a view of this same buffer, so it may be overwritten only now, with the result
  // complete in its own vector.
  std::copy(result->begin(), result->end(), buffer);
  message.payloadWord = result->size();
  return kCryptoDone;
}

}  // namespace tessera::standin
