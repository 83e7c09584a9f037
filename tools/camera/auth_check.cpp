/*
 * Checks a request's credentials against the one user and password in the camera settings, and
 * builds the SOAP fault sent when they fail. Check picks the scheme from settings.auth and returns
 * nothing on success, so an empty optional means "go on and answer". Digest depends on state kept
 * between requests: Challenge stores each nonce it hands out, and VerifyDigest accepts only a
 * nonce still stored, so a client has to be refused once before it can succeed. Basic and
 * UsernameToken checks keep no state and are plain functions.
 */
#include "auth_check.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "util/base64.h"
#include "util/iso_time.h"
#include "util/sha1.h"
#include "util/strings.h"

namespace tessera::camera {
namespace {

// Compared as a suffix of the token's password type, so whatever URI stands before the '#' does
// not matter.
constexpr std::string_view kPasswordDigestType = "#PasswordDigest";

// The scheme word of an Authorization header and the rest after it.
std::pair<std::string_view, std::string_view> SplitScheme(std::string_view authorization) {
  // Only the first space splits, so "Digest a=b, c=d" gives "Digest" and "a=b, c=d". Without a
  // space the whole text is the scheme and the rest is empty.
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos) return {authorization, {}};
  return {authorization.substr(0, space), authorization.substr(space + 1)};
}

// The value of one parameter of a Digest Authorization header: quoted (with backslash escapes) or a token.
std::optional<std::string> DigestParameter(std::string_view params, std::string_view wanted) {
  // Walks the list from left to right and returns the first match. Looking for qop in
  // `username="a,b", qop=auth` reads username as `a,b`, skips the comma and space, then returns
  // `auth`. A plain search for the name could match text inside another parameter's quoted value.
  std::size_t at = 0;
  while (at < params.size()) {
    while (at < params.size() && (params[at] == ' ' || params[at] == ',' || params[at] == '\t')) ++at;
    const std::size_t equals = params.find('=', at);
    // Text with no further '=' cannot hold a parameter, so the search ends as not found.
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string key = util::Trim(params.substr(at, equals - at));
    at = equals + 1;
    std::string value;
    if (at < params.size() && params[at] == '"') {
      ++at;
      while (at < params.size() && params[at] != '"') {
        // Steps over the backslash so that the next character is taken literally; an escaped quote
        // therefore does not end the value.
        if (params[at] == '\\' && at + 1 < params.size()) ++at;
        value += params[at++];
      }
      if (at >= params.size()) return std::nullopt;  // unterminated quote
      ++at;
    } else {
      const std::size_t comma = params.find(',', at);
      const std::size_t end = comma == std::string_view::npos ? params.size() : comma;
      value = util::Trim(params.substr(at, end - at));
      at = end;
    }
    if (util::EqualsIgnoreCase(key, wanted)) return value;
  }
  return std::nullopt;
}

// Gathers the differences of all bytes before deciding, so for equal lengths the loop does not
// stop at the first mismatch. Different lengths return at once.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

std::string_view AuthKindName(AuthKind kind) {
  switch (kind) {
    case AuthKind::kNone: return "none";
    case AuthKind::kBasic: return "basic";
    case AuthKind::kDigest: return "digest";
    case AuthKind::kWsSecurity: return "wsse";
  }
  return "none";
}

// The HTTP header takes precedence over a UsernameToken. A header with some other scheme is passed
// over, and the token then decides.
AuthKind PresentedAuth(const HttpRequest& request, const std::optional<UsernameToken>& token) {
  if (const auto authorization = request.Header("Authorization")) {
    const auto scheme = SplitScheme(*authorization).first;
    if (util::EqualsIgnoreCase(scheme, "Basic")) return AuthKind::kBasic;
    if (util::EqualsIgnoreCase(scheme, "Digest")) return AuthKind::kDigest;
  }
  return token ? AuthKind::kWsSecurity : AuthKind::kNone;
}

// Gives 32 lowercase hex digits, high nibble first: byte 0xaf becomes "af". The case matters,
// because VerifyDigest compares this text with the client's response byte for byte.
std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string PasswordDigest(std::string_view nonceBytes, std::string_view created, std::string_view password) {
  util::Sha1Context context;
  util::Sha1Init(&context);
  // The order nonce, created, password is part of the digest's definition. The nonce goes in as
  // decoded bytes, while created goes in as the text the client sent.
  util::Sha1Update(nonceBytes.data(), nonceBytes.size(), &context);
  util::Sha1Update(created.data(), created.size(), &context);
  util::Sha1Update(password.data(), password.size(), &context);
  uint8_t digest[util::kSha1DigestSize];
  util::Sha1Final(digest, &context);
  return util::Base64EncodeToString(digest, sizeof digest);
}

bool VerifyBasic(std::string_view authorization, std::string_view user, std::string_view password) {
  const auto [scheme, rest] = SplitScheme(authorization);
  if (!util::EqualsIgnoreCase(scheme, "Basic")) return false;
  // Compares the joined pair instead of splitting the decoded text, so a colon within the password
  // needs no special handling.
  const std::string expected = std::string(user) + ":" + std::string(password);
  return ConstantTimeEquals(util::Base64DecodeToString(util::Trim(rest)), expected);
}

bool VerifyUsernameToken(const UsernameToken& token, std::string_view user, std::string_view password,
                         int64_t cameraTime, int toleranceSeconds) {
  if (token.username != user) return false;
  if (token.passwordType.size() < kPasswordDigestType.size() ||
      token.passwordType.compare(token.passwordType.size() - kPasswordDigestType.size(), kPasswordDigestType.size(),
                                 kPasswordDigestType) != 0)
    return false;
  // The creation time is parsed only for the clock check; the digest below uses the original text,
  // since another spelling of the same instant would hash differently.
  const auto created = util::ParseIsoTime(token.created);
  if (!created) return false;
  const int64_t createdSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(created->time_since_epoch()).count();
  // The window reaches both ways and includes its ends: with a tolerance of 5, a token 5 seconds
  // early or late passes and one 6 seconds off fails.
  if (std::llabs(createdSeconds - cameraTime) > toleranceSeconds) return false;
  const std::string nonce = util::Base64DecodeToString(token.nonce);
  if (nonce.empty()) return false;
  return ConstantTimeEquals(PasswordDigest(nonce, token.created, password), token.password);
}

Authenticator::Authenticator() : random_(std::random_device{}()) {}

bool Authenticator::VerifyDigest(std::string_view authorization, std::string_view method, std::string_view target,
                                 std::string_view user, std::string_view password) const {
  const auto [scheme, params] = SplitScheme(authorization);
  if (!util::EqualsIgnoreCase(scheme, "Digest")) return false;
  const auto username = DigestParameter(params, "username");
  const auto realm = DigestParameter(params, "realm");
  const auto nonce = DigestParameter(params, "nonce");
  const auto uri = DigestParameter(params, "uri");
  const auto response = DigestParameter(params, "response");
  if (!username || !realm || !nonce || !uri || !response) return false;
  // The uri must equal the request target exactly, which ties the response to the resource being
  // asked for. It also goes into ha2 below.
  if (*username != user || *realm != kRealm || *uri != target) return false;
  // A missing algorithm counts as MD5, the only one computed here.
  if (const auto algorithm = DigestParameter(params, "algorithm"); algorithm && !util::EqualsIgnoreCase(*algorithm, "MD5"))
    return false;
  bool issued = false;
  // A match leaves the nonce in the queue, so a client can go on using it until newer challenges
  // push it out.
  for (const auto& known : nonces_) issued = issued || known == *nonce;
  if (!issued) return false;

  const std::string ha1 = Md5Hex(std::string(user) + ":" + std::string(kRealm) + ":" + std::string(password));
  const std::string ha2 = Md5Hex(std::string(method) + ":" + *uri);
  const auto qop = DigestParameter(params, "qop");
  std::string expected;
  // With qop the hash also covers nc and cnonce, so both must be present. Without it the shorter,
  // older form of the digest applies.
  if (qop) {
    const auto nc = DigestParameter(params, "nc");
    const auto cnonce = DigestParameter(params, "cnonce");
    if (*qop != "auth" || !nc || !cnonce) return false;
    expected = Md5Hex(ha1 + ":" + *nonce + ":" + *nc + ":" + *cnonce + ":" + *qop + ":" + ha2);
  } else {
    expected = Md5Hex(ha1 + ":" + *nonce + ":" + ha2);
  }
  return ConstantTimeEquals(expected, *response);
}

Answer Authenticator::Challenge(bool basic, bool digest) {
  Answer answer = SoapFault(FaultSpec{"env:Sender", "ter:NotAuthorized", "Sender not Authorized", 401});
  if (digest) {
    // Two 64-bit values of 16 hex digits each make 32 characters, plus the terminating null.
    char nonce[33];
    std::snprintf(nonce, sizeof nonce, "%016llx%016llx", static_cast<unsigned long long>(random_()),
                  static_cast<unsigned long long>(random_()));
    nonces_.emplace_back(nonce);
    // Drops the oldest nonce once more than kNoncesKept are held: the 65th challenge ends the
    // first one's nonce, and a client still using that one is challenged again.
    if (nonces_.size() > kNoncesKept) nonces_.pop_front();
    answer.extraHeaders.push_back("WWW-Authenticate: Digest realm=\"" + std::string(kRealm) +
                                  "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce + "\"");
  }
  if (basic) answer.extraHeaders.push_back("WWW-Authenticate: Basic realm=\"" + std::string(kRealm) + "\"");
  return answer;
}

std::optional<Answer> Authenticator::Check(const CameraSettings& settings, const HttpRequest& request,
                                           const std::optional<UsernameToken>& token, int64_t cameraTime) {
  // A missing header becomes an empty view, whose empty scheme fails both HTTP checks and so leads
  // to a challenge.
  const std::string_view authorization = request.Header("Authorization").value_or(std::string_view());
  switch (settings.auth) {
    case AuthMode::kNone:
      return std::nullopt;
    case AuthMode::kBasic:
      if (VerifyBasic(authorization, settings.user, settings.password)) return std::nullopt;
      return Challenge(true, false);
    case AuthMode::kDigest:
      if (VerifyDigest(authorization, request.method, request.target, settings.user, settings.password))
        return std::nullopt;
      return Challenge(false, true);
    case AuthMode::kWsSecurity:
      if (token && VerifyUsernameToken(*token, settings.user, settings.password, cameraTime,
                                       settings.wsSecurityToleranceSeconds))
        return std::nullopt;
      // This refusal is a 400 with no WWW-Authenticate header, because the credentials belong in
      // the SOAP envelope and not in an HTTP header.
      return SoapFault(FaultSpec{"env:Sender", "ter:NotAuthorized", "Sender not Authorized", 400});
    // Credentials are not looked at here, so even a correct response gets a new challenge.
    case AuthMode::kDenyAlways:
      return Challenge(false, true);
  }
  return Challenge(false, true);
}

}  // namespace tessera::camera
