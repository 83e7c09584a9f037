#pragma once
// ONVIF records read from and written as XML text on a gSOAP context that lives as long as the fixture.

#include <sstream>
#include <string>

#include "soapH.h"

namespace analytics_test {

inline constexpr const char* kNamespaces =
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:axt=\"http://www.onvif.org/ver20/analytics\" "
    "xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";

class SoapFixture {
 public:
  SoapFixture() : context(soap_new1(SOAP_C_UTFSTRING | SOAP_XML_TREE)) {}
  ~SoapFixture() {
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
  SoapFixture(const SoapFixture&) = delete;
  SoapFixture& operator=(const SoapFixture&) = delete;

  // The record that the root element of the text (its namespaces added) holds; null when it does not parse.
  template <typename T>
  T* Read(T* record, const std::string& root, const std::string& attributes, const std::string& content,
          int (*read)(soap*, T*)) {
    const std::string text = "<" + root + " " + kNamespaces + " " + attributes + ">" + content + "</" + root + ">";
    std::istringstream in(text);
    context->is = &in;
    const int result = read(context, record);
    context->is = nullptr;
    return result == SOAP_OK ? record : nullptr;
  }
  tt__Config* Config(const std::string& name, const std::string& type, const std::string& parameters) {
    return Read(soap_new_tt__Config(context), "tt:Config", "Name=\"" + name + "\" Type=\"" + type + "\"",
                "<tt:Parameters>" + parameters + "</tt:Parameters>", soap_read_tt__Config);
  }
  tt__ConfigDescription* Description(const std::string& name, const std::string& attributes,
                                     const std::string& content) {
    return Read(soap_new_tt__ConfigDescription(context), "tt:ConfigDescription", "Name=\"" + name + "\" " + attributes,
                content, soap_read_tt__ConfigDescription);
  }
  tan__ConfigOptions* Options(const std::string& name, const std::string& content) {
    return Read(soap_new_tan__ConfigOptions(context), "tan:ConfigOptions", "Name=\"" + name + "\"", content,
                soap_read_tan__ConfigOptions);
  }
  // The record written as XML.
  std::string Write(tt__Config& config) {
    std::ostringstream out;
    context->os = &out;
    soap_write_tt__Config(context, &config);
    context->os = nullptr;
    return out.str();
  }

  soap* context;
};

}  // namespace analytics_test
