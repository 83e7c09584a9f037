#include "util/xml_file_tinyxml.h"

#include <tinyxml.h>

#include "util/xml_file_registry.h"

namespace tessera::util {
namespace {

void RecordFailure(TiXmlDocument& document) {
  document.ClearError();
  document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
}

}  // namespace

bool LoadXmlWithRecovery(TiXmlDocument& document, const char* fileName, const XmlFileLog& log) {
  if (fileName == nullptr) {
    RecordFailure(document);
    return false;
  }
  XmlFileGuard guard(TinyXmlFileRegistry(), fileName);
  // The library also accepts a side file cut off within its XML declaration, as an empty document: only
  // a side file with its root element in full may replace the file.
  if (document.LoadFile(PendingName(fileName).c_str()) && document.RootElement() != nullptr) {
    document.SetValue(fileName);
    const std::string message = MovePendingIntoPlace(fileName);
    if (!message.empty() && log) log(message);
    return true;
  }
  return document.LoadFile(fileName);
}

bool SaveXmlSafely(TiXmlDocument& document, const char* fileName, const XmlFileLog& log) {
  if (fileName == nullptr) {
    RecordFailure(document);
    return false;
  }
  TiXmlPrinter printer;
  document.Accept(&printer);
  std::string message;
  {
    XmlFileGuard guard(TinyXmlFileRegistry(), fileName);
    message = WriteFileSafely(fileName, printer.Str());
  }
  if (message.empty()) return true;
  RecordFailure(document);
  if (log) log(message);
  return false;
}

}  // namespace tessera::util
