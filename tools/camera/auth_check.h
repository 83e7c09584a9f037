#pragma once
// How a simulated camera checks credentials: HTTP Basic, HTTP Digest (RFC 7616 with MD5, the nonces
// its own challenges gave out), or a WS-Security UsernameToken whose password digest and creation time
// are checked against the camera's clock.

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "camera_settings.h"
#include "http_message.h"
#include "soap_envelope.h"
#include "soap_request.h"

namespace tessera::camera {

inline constexpr std::string_view kRealm = "tessera-camera";

// What a request carried, whether or not it was right.
enum class AuthKind { kNone, kBasic, kDigest, kWsSecurity };

std::string_view AuthKindName(AuthKind kind);
AuthKind PresentedAuth(const HttpRequest& request, const std::optional<UsernameToken>& token);

std::string Md5Hex(std::string_view data);

// Base64(SHA-1(nonce bytes ‖ created ‖ password)), as the UsernameToken profile defines the digest.
std::string PasswordDigest(std::string_view nonceBytes, std::string_view created, std::string_view password);

bool VerifyBasic(std::string_view authorization, std::string_view user, std::string_view password);
bool VerifyUsernameToken(const UsernameToken& token, std::string_view user, std::string_view password,
                         int64_t cameraTime, int toleranceSeconds);

class Authenticator {
 public:
  Authenticator();

  // Nothing when the request may be answered; otherwise the refusal to send in its place.
  std::optional<Answer> Check(const CameraSettings& settings, const HttpRequest& request,
                              const std::optional<UsernameToken>& token, int64_t cameraTime);

 private:
  bool VerifyDigest(std::string_view authorization, std::string_view method, std::string_view target,
                    std::string_view user, std::string_view password) const;
  Answer Challenge(bool basic, bool digest);

  static constexpr std::size_t kNoncesKept = 64;
  std::deque<std::string> nonces_;
  std::mt19937_64 random_;
};

}  // namespace tessera::camera
