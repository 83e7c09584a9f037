#pragma once
// A SOAP 1.2 request as the camera understands it: the operation (the body's first element, by namespace
// and local name), the WS-Security UsernameToken of the header if any, and the body element for the
// operations that read their parameters.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace tessera::camera {

inline constexpr std::string_view kSoapEnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";

struct UsernameToken {
  std::string username;
  std::string password;
  std::string passwordType;  // the Type attribute of Password
  std::string nonce;         // Base64 text
  std::string created;
};

enum class SoapParseError {
  kNotXml,
  kNotSoap12,  // well-formed, but not a SOAP 1.2 envelope with a body element
};

class SoapRequest {
 public:
  static std::optional<SoapRequest> Parse(std::string_view body, SoapParseError* error);

  SoapRequest(SoapRequest&&) noexcept;
  SoapRequest& operator=(SoapRequest&&) noexcept;
  ~SoapRequest();

  const std::string& Operation() const { return operation_; }
  const std::string& Namespace() const { return namespace_; }
  const std::optional<UsernameToken>& Token() const { return token_; }
  // The body's first element; valid as long as this object.
  const tinyxml2::XMLElement* Element() const { return element_; }
  // The envelope's Header element, null when it has none; valid as long as this object.
  const tinyxml2::XMLElement* Header() const { return header_; }

 private:
  SoapRequest();

  std::unique_ptr<tinyxml2::XMLDocument> document_;
  const tinyxml2::XMLElement* element_ = nullptr;
  const tinyxml2::XMLElement* header_ = nullptr;
  std::string operation_;
  std::string namespace_;
  std::optional<UsernameToken> token_;
};

// Reading request parameters, by local name whatever the prefix.
std::string_view LocalName(const tinyxml2::XMLElement& element);
const tinyxml2::XMLElement* FirstChild(const tinyxml2::XMLElement* parent, std::string_view localName);
std::vector<const tinyxml2::XMLElement*> Children(const tinyxml2::XMLElement* parent, std::string_view localName);
// The trimmed text of the first child of that name; empty when there is none.
std::string ChildText(const tinyxml2::XMLElement* parent, std::string_view localName);
// The namespace URI that the element's prefix is bound to, searched up its ancestors.
std::string NamespaceOf(const tinyxml2::XMLElement& element);

}  // namespace tessera::camera
