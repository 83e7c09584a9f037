#pragma once
// A blocking libcurl client for the tests: posts one SOAP request to a simulated camera and returns what
// came back, parsed.

#include <curl/curl.h>
#include <tinyxml2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::camera::testing {

struct HttpResult {
  long status = 0;
  std::string body;
  std::vector<std::string> headers;
};

enum class ClientAuth { kNone, kBasic, kDigest, kAny };

struct PostOptions {
  ClientAuth auth = ClientAuth::kNone;
  std::string user;
  std::string password;
  std::vector<std::string> headers;
  long expectTimeoutMs = 0;  // 0: libcurl's default
};

inline PostOptions Credentials(ClientAuth auth, std::string user, std::string password) {
  PostOptions options;
  options.auth = auth;
  options.user = std::move(user);
  options.password = std::move(password);
  return options;
}

// One easy handle; its connection is kept between posts, as a SOAP client's would be.
class SoapClient {
 public:
  SoapClient();
  ~SoapClient();
  HttpResult Post(const std::string& url, const std::string& body, const PostOptions& options = {});

 private:
  CURL* curl_;
};

inline constexpr std::string_view kDeviceNs = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view kMediaNs = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view kMedia2Ns = "http://www.onvif.org/ver20/media/wsdl";
inline constexpr std::string_view kEventsNs = "http://www.onvif.org/ver10/events/wsdl";
inline constexpr std::string_view kDeviceIoNs = "http://www.onvif.org/ver10/deviceIO/wsdl";

// A SOAP 1.2 request whose body element is x:<operation> in the namespace, holding `inner` (which may use
// the prefixes x and tt), with an optional header block.
std::string Envelope(std::string_view ns, std::string_view operation, std::string_view inner = {},
                     std::string_view header = {});

// A WS-Security header with a UsernameToken for the password digest of the given nonce and time.
std::string UsernameTokenHeader(std::string_view user, std::string_view password, std::string_view nonce,
                                std::string_view created);

// A parsed answer: the document, and its body's first element when it is a SOAP 1.2 envelope.
struct ParsedAnswer {
  std::unique_ptr<tinyxml2::XMLDocument> document;
  const tinyxml2::XMLElement* body = nullptr;  // first child of env:Body
};
ParsedAnswer ParseAnswer(const std::string& text);

// The text of the first descendant element with that local name, depth first; empty when none.
std::string FindText(const tinyxml2::XMLElement* root, std::string_view localName);
std::vector<const tinyxml2::XMLElement*> FindAll(const tinyxml2::XMLElement* root, std::string_view localName);

}  // namespace tessera::camera::testing
