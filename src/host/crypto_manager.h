#pragma once
// The encryption service that camera credentials use. The plug-in has no cipher of its own: the one
// implementation hands both directions to functions that ask the host.

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace ipcam {

// Encrypts and decrypts texts; nothing when the service failed. Owners hold it through a shared pointer
// made for the concrete class, so the destructor is protected rather than virtual.
class CryptoManager {
 public:
  virtual std::optional<std::string> Encrypt(const std::string& text) = 0;
  virtual std::optional<std::string> Decrypt(const std::string& text) = 0;

 protected:
  CryptoManager() = default;
  CryptoManager(const CryptoManager&) = default;
  CryptoManager& operator=(const CryptoManager&) = default;
  ~CryptoManager() = default;
};

// A CryptoManager over two given functions. Calling a direction whose function is empty throws
// std::bad_function_call.
class Cryptographer final : public CryptoManager {
 public:
  using Function = std::function<std::optional<std::string>(const std::string&)>;

  Cryptographer(Function encrypt, Function decrypt) : encrypt_(std::move(encrypt)), decrypt_(std::move(decrypt)) {}

  std::optional<std::string> Encrypt(const std::string& text) override { return encrypt_(text); }
  std::optional<std::string> Decrypt(const std::string& text) override { return decrypt_(text); }

 private:
  Function encrypt_;
  Function decrypt_;
};

}  // namespace ipcam
