/*
 * Checks the username token of WS-Security from its parts up to the finished message. The digest
 * is compared with one computed directly through OpenSSL, and two nonces are compared with each
 * other. The last test puts a token into a gSOAP context under a manual clock, sends a request
 * through the plugin with no server running, and parses the request body the plugin holds.
 */
#include "net/wsse_token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <tinyxml2.h>

#include <memory>
#include <string>

#include "net/curl_http_plugin.h"
#include "platform/clock.h"
#include "soapDeviceBindingProxy.h"
#include "util/base64.h"

namespace {

// The first two calls release what gSOAP allocated within the context, so they must come before
// the context itself is freed.
struct SoapDeleter {
  void operator()(soap* context) const {
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
};

// Searches depth first through the element, its later siblings and all they contain, and answers
// null when nothing matches or the start is null. Starting from a token's first child therefore
// keeps the search inside that token.
const tinyxml2::XMLElement* Find(const tinyxml2::XMLElement* element, const std::string& localName) {
  for (; element; element = element->NextSiblingElement()) {
    const std::string name = element->Name();
    const auto colon = name.find(':');
    // The prefix is cut off because it is the serializer's choice: "wsse:Nonce" matches "Nonce".
    // The rest must be equal, so "Username" does not match "UsernameToken".
    if ((colon == std::string::npos ? name : name.substr(colon + 1)) == localName) return element;
    if (const auto* inner = Find(element->FirstChildElement(), localName)) return inner;
  }
  return nullptr;
}

TEST(WssePasswordDigest, IsSha1OfNonceCreatedAndPassword) {
  std::array<uint8_t, kWsseNonceSize> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::string created = "2026-01-01T00:00:00Z", password = "s3cret";
  // The hash takes the raw nonce bytes, not their Base64 text, followed by the creation time and
  // the password with no separators.
  std::string input(nonce.begin(), nonce.end());
  input += created + password;
  unsigned char expected[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected);
  unsigned char text[64] = {};
  // The 20 digest bytes become 28 characters and a terminating zero, well within the buffer.
  EVP_EncodeBlock(text, expected, SHA_DIGEST_LENGTH);
  EXPECT_EQ(WssePasswordDigest(nonce, created, password), reinterpret_cast<const char*>(text));
}

TEST(MakeWsseNonce, GivesDifferentBytesEachTime) {
  std::array<uint8_t, kWsseNonceSize> a{}, b{};
  ASSERT_TRUE(MakeWsseNonce(a));
  ASSERT_TRUE(MakeWsseNonce(b));
  EXPECT_NE(a, b);
}

TEST(AddUsernameTokenDigest, TokenCarriesDigestNonceAndCameraTime) {
  tessera::platform::ManualClock clock(tessera::platform::SteadyTime(std::chrono::hours(1)), 1'767'225'600'000);
  tessera::platform::ScopedClock scoped(clock);
  CurlHttpPlugin plugin;
  std::unique_ptr<soap, SoapDeleter> context(soap_new1(SOAP_C_UTFSTRING));
  soap_set_omode(context.get(), SOAP_IO_BUFFER | SOAP_ENC_PLAIN);
  plugin.Install(context.get());
  // The token has to be in the context before the send, which writes the header out. The last
  // argument is the camera's offset in seconds, 3600 being one hour ahead of the manual clock.
  ASSERT_EQ(AddUsernameTokenDigestWithOffset(context.get(), "Id", "admin", "pw", 3600), SOAP_OK);
  DeviceBindingProxy proxy(context.get());
  _tds__GetSystemDateAndTime request;
  ASSERT_EQ(proxy.send_GetSystemDateAndTime("http://127.0.0.1/onvif/device_service", nullptr, &request), SOAP_OK);

  tinyxml2::XMLDocument document;
  const std::string body(plugin.GetRequest().body);
  ASSERT_EQ(document.Parse(body.c_str()), tinyxml2::XML_SUCCESS);
  const auto* token = Find(document.RootElement(), "UsernameToken");
  ASSERT_NE(token, nullptr);
  const auto* user = Find(token->FirstChildElement(), "Username");
  const auto* password = Find(token->FirstChildElement(), "Password");
  const auto* nonce = Find(token->FirstChildElement(), "Nonce");
  const auto* created = Find(token->FirstChildElement(), "Created");
  ASSERT_TRUE(user && password && nonce && created);
  EXPECT_STREQ(user->GetText(), "admin");
  EXPECT_STREQ(password->Attribute("Type"),
               "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
  EXPECT_STREQ(nonce->Attribute("EncodingType"),
               "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary");
  // 2026-01-01T00:00:00Z plus one hour.
  EXPECT_STREQ(created->GetText(), "2026-01-01T01:00:00Z");
  const std::string rawNonce = tessera::util::Base64DecodeToString(nonce->GetText());
  // Must hold before the copy below, which would run past the array if the decoded nonce were
  // longer.
  ASSERT_EQ(rawNonce.size(), kWsseNonceSize);
  std::array<uint8_t, kWsseNonceSize> bytes{};
  std::copy(rawNonce.begin(), rawNonce.end(), bytes.begin());
  // The nonce differs on every run, so the expected digest is rebuilt from the nonce and time that
  // the message itself carries.
  EXPECT_EQ(password->GetText(), WssePasswordDigest(bytes, created->GetText(), "pw"));
}

}  // namespace
