#include "util/xml_file_tinyxml2.h"

#include <string_view>

#include "util/xml_file_registry.h"

namespace tessera::util {

tinyxml2::XMLError LoadXmlWithRecovery(tinyxml2::XMLDocument& document, const char* fileName,
                                       const XmlFileLog& log) {
  if (fileName == nullptr) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  XmlFileGuard guard(TinyXml2FileRegistry(), fileName);
  // As with TinyXML: a side file cut off after its declaration parses, but holds no root element.
  if (document.LoadFile(PendingName(fileName).c_str()) == tinyxml2::XML_SUCCESS &&
      document.RootElement() != nullptr) {
    const std::string message = MovePendingIntoPlace(fileName);
    if (!message.empty() && log) log(message);
    return tinyxml2::XML_SUCCESS;
  }
  return document.LoadFile(fileName);
}

tinyxml2::XMLError SaveXmlSafely(tinyxml2::XMLDocument& document, const char* fileName, const XmlFileLog& log) {
  if (fileName == nullptr) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  tinyxml2::XMLPrinter printer(nullptr, false);
  document.Print(&printer);
  // The printed size counts the terminating zero.
  const std::string_view text(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
  std::string message;
  {
    XmlFileGuard guard(TinyXml2FileRegistry(), fileName);
    message = WriteFileSafely(fileName, text);
  }
  if (message.empty()) return tinyxml2::XML_SUCCESS;
  if (log) log(message);
  return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
}

}  // namespace tessera::util
