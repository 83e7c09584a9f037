#include "rtsp/authenticator.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <random>

#include "rtsp/text_scan.h"
#include "util/base64.h"
#include "util/strings.h"

namespace tessera::rtsp {
namespace {

constexpr int kCnonceDigits = 16;

// Reads `name=value` or `name="quoted value"` from the front of the text; false at its end.
bool NextParam(std::string_view& text, std::string& name, std::string& value) {
  text = TrimBlanks(text);
  while (!text.empty() && text.front() == ',') text = TrimBlanks(text.substr(1));
  if (text.empty()) return false;
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  name = ToLowerAscii(TrimBlanks(text.substr(0, eq)));
  text = TrimBlanks(text.substr(eq + 1));
  value.clear();
  if (!text.empty() && text.front() == '"') {
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
    }
    text = i < text.size() ? text.substr(i + 1) : std::string_view();
  } else {
    const std::size_t comma = text.find(',');
    value = std::string(TrimBlanks(text.substr(0, comma)));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma);
  }
  return true;
}

bool ListsToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::string_view rest;
    const std::string_view item = TrimBlanks(SplitFirst(list, ',', rest));
    if (util::EqualsIgnoreCase(item, token)) return true;
    list = rest;
  }
  return false;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string RandomCnonce() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string out;
  for (int i = 0; i < kCnonceDigits; ++i) out += "0123456789abcdef"[digit(device)];
  return out;
}

}  // namespace

std::string Md5Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += "0123456789abcdef"[digest[i] >> 4];
    out += "0123456789abcdef"[digest[i] & 15];
  }
  return out;
}

std::optional<AuthChallenge> ParseWwwAuthenticate(std::string_view value) {
  value = TrimBlanks(value);
  std::string_view params;
  const std::string_view scheme = SplitFirst(value, ' ', params);
  AuthChallenge challenge;
  if (util::EqualsIgnoreCase(scheme, "Basic")) {
    challenge.scheme = AuthScheme::kBasic;
  } else if (util::EqualsIgnoreCase(scheme, "Digest")) {
    challenge.scheme = AuthScheme::kDigest;
  } else {
    return std::nullopt;
  }
  std::string name;
  std::string v;
  bool qopOffered = false;
  while (NextParam(params, name, v)) {
    if (name == "realm") {
      challenge.realm = v;
    } else if (name == "nonce") {
      challenge.nonce = v;
    } else if (name == "opaque") {
      challenge.opaque = v;
    } else if (name == "stale") {
      challenge.stale = util::EqualsIgnoreCase(v, "true");
    } else if (name == "algorithm") {
      if (!util::EqualsIgnoreCase(v, "MD5")) return std::nullopt;
    } else if (name == "qop") {
      qopOffered = true;
      challenge.qopAuth = ListsToken(v, "auth");
    }
  }
  if (challenge.scheme == AuthScheme::kDigest) {
    if (challenge.nonce.empty() || (qopOffered && !challenge.qopAuth)) return std::nullopt;
    if (HasLineBreak(challenge.realm) || HasLineBreak(challenge.nonce) || HasLineBreak(challenge.opaque))
      return std::nullopt;
  }
  return challenge;
}

Authenticator::Authenticator() : cnonce_(RandomCnonce) {}
Authenticator::Authenticator(CnonceSource cnonce) : cnonce_(std::move(cnonce)) {}

void Authenticator::SetUsernameAndPassword(std::string_view username, std::string_view password) {
  challenge_.reset();
  answered_ = false;
  if (HasLineBreak(username) || HasLineBreak(password)) {
    username_.clear();
    password_.clear();
    return;
  }
  username_ = username;
  password_ = password;
}

bool Authenticator::OnUnauthorized(const RtspResponse& response) {
  if (!HasCredentials() || answered_) return false;
  std::optional<AuthChallenge> best;
  for (const auto value : response.FindAll("WWW-Authenticate")) {
    auto challenge = ParseWwwAuthenticate(value);
    if (!challenge) continue;
    if (!best || (challenge->scheme == AuthScheme::kDigest && best->scheme == AuthScheme::kBasic))
      best = std::move(challenge);
  }
  if (!best) return false;
  if (!challenge_ || challenge_->nonce != best->nonce) nonceCount_ = 0;
  challenge_ = std::move(best);
  answered_ = true;
  return true;
}

std::optional<std::string> Authenticator::Authorization(std::string_view method, std::string_view uri) {
  if (!challenge_ || !HasCredentials()) return std::nullopt;
  if (challenge_->scheme == AuthScheme::kBasic)
    return "Basic " + util::Base64EncodeToString(username_ + ":" + password_);

  const AuthChallenge& c = *challenge_;
  const std::string ha1 = Md5Hex(username_ + ":" + c.realm + ":" + password_);
  const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(uri));
  std::string out = "Digest username=" + Quoted(username_) + ", realm=" + Quoted(c.realm) +
                    ", nonce=" + Quoted(c.nonce) + ", uri=" + Quoted(uri);
  if (c.qopAuth) {
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
    const std::string cnonce = cnonce_();
    out += ", response=" + Quoted(Md5Hex(ha1 + ":" + c.nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2));
    out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + Quoted(cnonce);
  } else {
    out += ", response=" + Quoted(Md5Hex(ha1 + ":" + c.nonce + ":" + ha2));
  }
  if (!c.opaque.empty()) out += ", opaque=" + Quoted(c.opaque);
  return out;
}

}  // namespace tessera::rtsp
