#pragma once
// Answers a camera's 401 with Basic or Digest (MD5) credentials. The client asks for an Authorization
// value for every request; it has one only after a challenge was adopted, so credentials never go to a
// camera that did not ask for them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rtsp/rtsp_response.h"

namespace tessera::rtsp {

enum class AuthScheme { kBasic, kDigest };

struct AuthChallenge {
  AuthScheme scheme = AuthScheme::kBasic;
  std::string realm;
  std::string nonce;
  std::string opaque;
  bool qopAuth = false;  // the server offered qop "auth"
  bool stale = false;
};

// One WWW-Authenticate value. Nothing for another scheme, a Digest algorithm other than MD5, a qop
// list without "auth", or a Digest challenge without nonce.
std::optional<AuthChallenge> ParseWwwAuthenticate(std::string_view value);

// The MD5 digest of the text in lower-case hexadecimal.
std::string Md5Hex(std::string_view text);

class Authenticator {
 public:
  // Makes the client nonce of a Digest answer with qop; by default 16 random hexadecimal digits.
  using CnonceSource = std::function<std::string()>;

  Authenticator();
  explicit Authenticator(CnonceSource cnonce);

  // Credentials with a CR, LF or NUL are refused (HasCredentials stays false): they would break the
  // header they travel in.
  void SetUsernameAndPassword(std::string_view username, std::string_view password);
  bool HasCredentials() const { return !username_.empty(); }

  // Adopts the strongest usable challenge of a 401 (Digest before Basic). True when the request is to
  // be sent again: once per round, so wrong credentials cost one more request and not a loop.
  bool OnUnauthorized(const RtspResponse& response);
  // Any answer other than 401 ends the round.
  void OnAnswered() { answered_ = false; }

  // The Authorization header value for a request, or nothing before a challenge.
  std::optional<std::string> Authorization(std::string_view method, std::string_view uri);

 private:
  CnonceSource cnonce_;
  std::string username_;
  std::string password_;
  std::optional<AuthChallenge> challenge_;
  uint32_t nonceCount_ = 0;
  bool answered_ = false;
};

}  // namespace tessera::rtsp
