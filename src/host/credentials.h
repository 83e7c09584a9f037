#pragma once
// Camera credentials: the plain pair that SOAP requests and endpoints pass around, and the per-device record
// that also keeps the password's stored form (Base64 of the host's ciphertext) for the saved configuration.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/crypto_manager.h"

class TiXmlElement;

namespace tessera::host {

struct Credentials {
  Credentials() = default;
  Credentials(std::string user, std::string password) : user(std::move(user)), password(std::move(password)) {}

  friend bool operator==(const Credentials&, const Credentials&) = default;
  void swap(Credentials& other) noexcept {
    user.swap(other.user);
    password.swap(other.password);
  }

  std::string user;
  std::string password;
};

inline void swap(Credentials& a, Credentials& b) noexcept { a.swap(b); }

// The value a device writes as attribute "encrypt" beside a stored password.
inline constexpr const char* kStoredPasswordTag = "CED2203";

// A camera's user name and password with the password's stored form. The clear password is what logs in
// to the camera and what the host is told; only the stored form is ever written to the saved file. When
// the host cannot encrypt a new password, the encryption is tried again at every save until it succeeds.
class DeviceCredentials {
 public:
  using ErrorLog = std::function<void(std::string_view)>;

  DeviceCredentials(std::shared_ptr<ipcam::CryptoManager> crypto, std::string tag);

  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& Stored() const { return stored_; }
  const std::string& Tag() const { return tag_; }
  Credentials AsCredentials() const { return {user_, password_}; }
  // True while a clear password waits for its stored form.
  bool EncryptionPending() const { return encryptionPending_; }

  void SetUser(std::string user) { user_ = std::move(user); }
  // Keeps the password and asks for its stored form; a failed encryption keeps the previous stored form.
  void SetPassword(const std::string& password);
  // Keeps the stored form and recovers the password from it; a failed decryption keeps the password.
  void SetStoredPassword(const std::string& stored);

  // "username", and "password" in the clear, or in stored form when "encrypt" is present.
  void ReadXml(const TiXmlElement& element);
  // "username", "password" (the stored form) and "encrypt" for the saved file. Without any stored form
  // the element keeps no "password" at all: the clear text is never written here.
  void WriteXml(TiXmlElement& element);

  // Where the one line about a password that could not be stored goes (default: the host log).
  void SetErrorLog(ErrorLog log) { errorLog_ = std::move(log); }

 private:
  bool Encrypt();

  std::string user_;
  std::string password_;
  std::string stored_;
  std::string tag_;
  std::shared_ptr<ipcam::CryptoManager> crypto_;
  bool encryptionPending_ = false;
  bool failureLogged_ = false;
  ErrorLog errorLog_;
};

}  // namespace tessera::host
