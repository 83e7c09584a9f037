/*
 * Builds a UsernameToken whose password field carries a digest, so the password itself is not
 * sent. AddUsernameTokenDigestWithOffset draws a nonce, formats the time, hashes both with the
 * password, and has gSOAP add a text token that it then turns into the digest form. Failures are
 * left in the context's error field as well as returned.
 */
#include "net/wsse_token.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/clock.h"
#include "wsseapi-lite.h"
#include "soapH.h"
#include "util/base64.h"
#include "util/sha1.h"

namespace {

constexpr const char* kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* kBase64EncodingType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
constexpr int64_t kMsPerSecond = 1000;

}  // namespace

std::string WssePasswordDigest(const std::array<uint8_t, kWsseNonceSize>& nonce, const std::string& created,
                               const std::string& password) {
  tessera::util::Sha1Context context;
  tessera::util::Sha1Init(&context);
  // The raw nonce bytes are hashed, not their Base64 text, and the order is fixed: the receiver
  // repeats the same sum to compare.
  tessera::util::Sha1Update(nonce.data(), nonce.size(), &context);
  tessera::util::Sha1Update(created.data(), created.size(), &context);
  tessera::util::Sha1Update(password.data(), password.size(), &context);
  uint8_t digest[tessera::util::kSha1DigestSize];
  tessera::util::Sha1Final(digest, &context);
  return tessera::util::Base64EncodeToString(digest, sizeof digest);
}

bool MakeWsseNonce(std::array<uint8_t, kWsseNonceSize>& nonce) {
  std::size_t filled = 0;
  while (filled < nonce.size()) {
    // getrandom may deliver less than asked, so the loop goes on from there: after 12 of 20 bytes
    // it asks for 8.
    const ssize_t got = getrandom(nonce.data() + filled, nonce.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

int AddUsernameTokenDigestWithOffset(soap* context, const char* id, const std::string& user,
                                     const std::string& password, int64_t offsetSeconds) {
  std::array<uint8_t, kWsseNonceSize> nonce{};
  // Drawn before the header is touched, so a failed random source adds nothing to the message.
  if (!MakeWsseNonce(nonce)) return context->error = SOAP_EOM;
  if (!soap_wsse_add_Security(context)) return context->error;

  // Milliseconds are cut to whole seconds before the offset is added: 1,700,000,000,900 with
  // offset -30 gives 1,699,999,970.
  const time_t now = static_cast<time_t>(tessera::platform::WallMs() / kMsPerSecond + offsetSeconds);
  // soap_dateTime2s writes into the context's scratch buffer: keep a copy before the next call.
  const std::string created = soap_dateTime2s(context, now);
  // The digest must cover exactly the text sent as Created, hence one string for both.
  const std::string digest = WssePasswordDigest(nonce, created, password);
  const std::string nonceText = tessera::util::Base64EncodeToString(nonce.data(), nonce.size());

  if (soap_wsse_add_UsernameTokenText(context, id, user.c_str(), digest.c_str()) != SOAP_OK) return context->error;
  _wsse__UsernameToken* token = soap_wsse_UsernameToken(context, id);
  if (!token || !token->Password) return context->error = SOAP_EOM;
  token->Password->Type = soap_strdup(context, kPasswordDigestType);
  token->Nonce = soap_new_wsse__EncodedString(context);
  if (!token->Nonce) return context->error = SOAP_EOM;
  // The local strings end with this function, while the message is serialised later, so the token
  // needs copies owned by the context.
  token->Nonce->__item = soap_strdup(context, nonceText.c_str());
  token->Nonce->EncodingType = soap_strdup(context, kBase64EncodingType);
  token->wsu__Created = soap_strdup(context, created.c_str());
  return SOAP_OK;
}

int AddUsernameTokenDigest(soap* context, const char* id, const std::string& user, const std::string& password) {
  return AddUsernameTokenDigestWithOffset(context, id, user, password, 0);
}
