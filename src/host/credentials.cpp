#include "host/credentials.h"

#include <tinyxml.h>

#include "host/host_log.h"
#include "util/base64.h"

namespace tessera::host {

DeviceCredentials::DeviceCredentials(std::shared_ptr<ipcam::CryptoManager> crypto, std::string tag)
    : tag_(std::move(tag)), crypto_(std::move(crypto)) {}

bool DeviceCredentials::Encrypt() {
  const auto cipher = crypto_ ? crypto_->Encrypt(password_) : std::nullopt;
  if (!cipher) {
    encryptionPending_ = true;
    return false;
  }
  stored_ = util::Base64EncodeToString(*cipher);
  encryptionPending_ = false;
  failureLogged_ = false;
  return true;
}

void DeviceCredentials::SetPassword(const std::string& password) {
  if (password == password_ && !password_.empty() && !stored_.empty() && !encryptionPending_) return;
  if (password != password_) failureLogged_ = false;
  password_ = password;
  Encrypt();
}

void DeviceCredentials::SetStoredPassword(const std::string& stored) {
  stored_ = stored;
  // The stored form now is what was given, readable or not; it is kept until a new password replaces it.
  encryptionPending_ = false;
  if (!crypto_) return;
  if (auto plain = crypto_->Decrypt(util::Base64DecodeToString(stored_))) password_ = std::move(*plain);
}

void DeviceCredentials::ReadXml(const TiXmlElement& element) {
  if (const char* user = element.Attribute("username")) user_ = user;
  const char* password = element.Attribute("password");
  if (password == nullptr) return;
  if (element.Attribute("encrypt") != nullptr) {
    SetStoredPassword(password);
  } else {
    SetPassword(password);
  }
}

void DeviceCredentials::WriteXml(TiXmlElement& element) {
  if (encryptionPending_ && !Encrypt() && !failureLogged_) {
    failureLogged_ = true;
    const char* text = stored_.empty()
                           ? "The camera password could not be encrypted and is not saved; trying again at the next save"
                           : "The camera password could not be encrypted; the saved file keeps the previous one "
                             "until the next save succeeds";
    if (errorLog_) {
      errorLog_(text);
    } else {
      LogText(kLogError, text);
    }
  }
  element.SetAttribute("username", user_);
  if (stored_.empty()) {
    element.RemoveAttribute("password");
  } else {
    element.SetAttribute("password", stored_);
  }
  element.SetAttribute("encrypt", tag_);
}

}  // namespace tessera::host
