/*
 * Sends SOAP requests through libcurl and takes the XML answers apart for the tests. Envelope
 * builds the message, with the output of UsernameTokenHeader as its optional header, and Post
 * sends it and returns status, headers and body. ParseAnswer turns that body into a document, in
 * which FindAll and FindText search by local name. The elements they work with belong to the
 * document, so the ParsedAnswer has to outlive every pointer taken from it.
 */
#include "soap_client.h"

#include <stdexcept>

#include "auth_check.h"
#include "soap_request.h"
#include "util/base64.h"

namespace tessera::camera::testing {
namespace {

// libcurl hands over the body in pieces of any size, so each is appended. Returning less than size
// * count would make it abort the transfer.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called once per header line, the status line included; the blank line that ends a head becomes
// empty and is dropped. Lines of interim answers and of earlier authentication rounds end up in
// the same list.
std::size_t AppendHeader(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) static_cast<std::vector<std::string>*>(out)->push_back(line);
  return size * count;
}

// Adds a match before descending into it, so results come in document order and nested matches are
// found too. The root itself is not tested.
void Collect(const tinyxml2::XMLElement* root, std::string_view name, std::vector<const tinyxml2::XMLElement*>& out) {
  for (const auto* child = root->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    if (LocalName(*child) == name) out.push_back(child);
    Collect(child, name, out);
  }
}

}  // namespace

// The handle lives as long as the client and keeps its connection open between calls, which the
// connection tests rely on.
SoapClient::SoapClient() : curl_(curl_easy_init()) {
  if (curl_ == nullptr) throw std::runtime_error("curl_easy_init");
}

SoapClient::~SoapClient() { curl_easy_cleanup(curl_); }

// Options stay on the handle from one call to the next, so method and credentials are set on each
// call, even to "none".
HttpResult SoapClient::Post(const std::string& url, const std::string& body, const PostOptions& options) {
  HttpResult result;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
  for (const auto& line : options.headers) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer, so body has to live until the transfer is over. The explicit
  // size allows zero bytes in it.
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &result.headers);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for timeouts, which matters because tests also post from a
  // second thread.
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  if (options.expectTimeoutMs > 0) curl_easy_setopt(curl_, CURLOPT_EXPECT_100_TIMEOUT_MS, options.expectTimeoutMs);
  long method = CURLAUTH_NONE;
  switch (options.auth) {
    case ClientAuth::kNone: break;
    case ClientAuth::kBasic: method = CURLAUTH_BASIC; break;
    case ClientAuth::kDigest: method = CURLAUTH_DIGEST; break;
    case ClientAuth::kAny: method = CURLAUTH_ANY; break;
  }
  curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, method);
  // A null pointer clears the credentials that an earlier call left on the handle.
  curl_easy_setopt(curl_, CURLOPT_USERNAME, options.auth == ClientAuth::kNone ? nullptr : options.user.c_str());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, options.auth == ClientAuth::kNone ? nullptr : options.password.c_str());
  const CURLcode code = curl_easy_perform(curl_);
  // The list must outlive the transfer. It is freed before the check below can throw, and the
  // option is cleared so that the handle keeps no pointer to freed memory.
  curl_slist_free_all(headers);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  // Only a failed transfer throws. An HTTP error such as 401 is a normal result with its status.
  if (code != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(code));
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

// Binds the operation's namespace to the prefix x. The arguments go in unescaped, so inner and
// header must already be well-formed XML.
std::string Envelope(std::string_view ns, std::string_view operation, std::string_view inner, std::string_view header) {
  std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:tt="http://www.onvif.org/ver10/schema">)";
  if (!header.empty()) text += "<s:Header>" + std::string(header) + "</s:Header>";
  text += "<s:Body><x:" + std::string(operation) + " xmlns:x=\"" + std::string(ns) + "\">" + std::string(inner) +
          "</x:" + std::string(operation) + "></s:Body></s:Envelope>";
  return text;
}

std::string UsernameTokenHeader(std::string_view user, std::string_view password, std::string_view nonce,
                                std::string_view created) {
  // The digest is made from the raw nonce, while the element below carries that nonce in Base64.
  const std::string digest = PasswordDigest(nonce, created, password);
  return R"(<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"><wsse:UsernameToken><wsse:Username>)" +
         std::string(user) +
         R"(</wsse:Username><wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">)" +
         digest + R"(</wsse:Password><wsse:Nonce EncodingType="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary">)" +
         util::Base64EncodeToString(nonce) + "</wsse:Nonce><wsu:Created>" + std::string(created) +
         "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

// Text that does not parse, another root element or a wrong namespace all return early without
// setting body. Otherwise body is the first element inside the SOAP Body: the response or the
// fault.
ParsedAnswer ParseAnswer(const std::string& text) {
  ParsedAnswer answer;
  // On the heap, the document stays where it is when the answer is moved, so body remains valid.
  answer.document = std::make_unique<tinyxml2::XMLDocument>();
  if (answer.document->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return answer;
  const auto* envelope = answer.document->RootElement();
  if (envelope == nullptr || LocalName(*envelope) != "Envelope" || NamespaceOf(*envelope) != kSoapEnvelopeNamespace)
    return answer;
  const auto* body = FirstChild(envelope, "Body");
  if (body != nullptr && NamespaceOf(*body) == kSoapEnvelopeNamespace) answer.body = body->FirstChildElement();
  return answer;
}

// A null root gives an empty list, so the result of a failed parse can be passed in unchecked.
std::vector<const tinyxml2::XMLElement*> FindAll(const tinyxml2::XMLElement* root, std::string_view localName) {
  std::vector<const tinyxml2::XMLElement*> found;
  if (root != nullptr) Collect(root, localName, found);
  return found;
}

// Looks at the first match only. A missing element and one without text both give an empty string.
std::string FindText(const tinyxml2::XMLElement* root, std::string_view localName) {
  const auto found = FindAll(root, localName);
  if (found.empty() || found.front()->GetText() == nullptr) return {};
  return found.front()->GetText();
}

}  // namespace tessera::camera::testing
