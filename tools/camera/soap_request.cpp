/*
 * Turns the bytes of a request body into a SoapRequest: it parses the XML, checks the envelope,
 * then picks out the operation element, the header and the username token. Elements are matched by
 * local name, so a client may use whatever prefixes it likes. The lookups that take a parent
 * accept null and then find nothing, which lets them be nested without a check at each level. The
 * element pointers kept in a request point into the document it owns.
 */
#include "soap_request.h"

#include <tinyxml2.h>

#include "util/strings.h"

namespace tessera::camera {

std::string_view LocalName(const tinyxml2::XMLElement& element) {
  const std::string_view name = element.Name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A name such as tds:GetNTP makes this look for "xmlns:tds", an unprefixed one for "xmlns". The
// walk starts at the element itself, so the nearest declaration wins.
std::string NamespaceOf(const tinyxml2::XMLElement& element) {
  const std::string_view name = element.Name();
  const std::size_t colon = name.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  for (const tinyxml2::XMLNode* node = &element; node != nullptr; node = node->Parent()) {
    const tinyxml2::XMLElement* ancestor = node->ToElement();
    // Above the root stands the document node, which is no element, so the walk ends there and an
    // undeclared prefix gives an empty string.
    if (ancestor == nullptr) break;
    if (const char* value = ancestor->Attribute(attribute.c_str())) return value;
  }
  return {};
}

const tinyxml2::XMLElement* FirstChild(const tinyxml2::XMLElement* parent, std::string_view localName) {
  if (parent == nullptr) return nullptr;
  for (const auto* child = parent->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
    if (LocalName(*child) == localName) return child;
  return nullptr;
}

std::vector<const tinyxml2::XMLElement*> Children(const tinyxml2::XMLElement* parent, std::string_view localName) {
  std::vector<const tinyxml2::XMLElement*> found;
  if (parent == nullptr) return found;
  for (const auto* child = parent->FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
    if (LocalName(*child) == localName) found.push_back(child);
  return found;
}

std::string ChildText(const tinyxml2::XMLElement* parent, std::string_view localName) {
  const auto* child = FirstChild(parent, localName);
  // GetText is null for an element without leading text, so callers cannot tell an empty element
  // from an absent one.
  if (child == nullptr || child->GetText() == nullptr) return {};
  return util::Trim(child->GetText());
}

namespace {

std::optional<UsernameToken> ReadToken(const tinyxml2::XMLElement* header) {
  const auto* token = FirstChild(FirstChild(header, "Security"), "UsernameToken");
  if (token == nullptr) return std::nullopt;
  UsernameToken result;
  result.username = ChildText(token, "Username");
  result.password = ChildText(token, "Password");
  if (const auto* password = FirstChild(token, "Password"))
    if (const char* type = password->Attribute("Type")) result.passwordType = type;
  result.nonce = ChildText(token, "Nonce");
  result.created = ChildText(token, "Created");
  return result;
}

}  // namespace

// The document lives on the heap, so a move hands over its address and the element pointers stay
// valid. The special members are defined here because the header only forward-declares
// XMLDocument.
SoapRequest::SoapRequest() : document_(std::make_unique<tinyxml2::XMLDocument>()) {}
SoapRequest::SoapRequest(SoapRequest&&) noexcept = default;
SoapRequest& SoapRequest::operator=(SoapRequest&&) noexcept = default;
SoapRequest::~SoapRequest() = default;

std::optional<SoapRequest> SoapRequest::Parse(std::string_view body, SoapParseError* error) {
  SoapRequest request;
  if (request.document_->Parse(body.data(), body.size()) != tinyxml2::XML_SUCCESS) {
    if (error != nullptr) *error = SoapParseError::kNotXml;
    return std::nullopt;
  }
  const auto* envelope = request.document_->RootElement();
  const auto fail = [error] {
    if (error != nullptr) *error = SoapParseError::kNotSoap12;
    return std::nullopt;
  };
  // SOAP 1.1 names its root Envelope too; only the namespace tells the versions apart.
  if (envelope == nullptr || LocalName(*envelope) != "Envelope" || NamespaceOf(*envelope) != kSoapEnvelopeNamespace)
    return fail();
  const auto* soapBody = FirstChild(envelope, "Body");
  if (soapBody == nullptr || soapBody->FirstChildElement() == nullptr) return fail();
  request.element_ = soapBody->FirstChildElement();
  request.operation_ = std::string(LocalName(*request.element_));
  request.namespace_ = NamespaceOf(*request.element_);
  request.header_ = FirstChild(envelope, "Header");
  request.token_ = ReadToken(request.header_);
  return request;
}

}  // namespace tessera::camera
