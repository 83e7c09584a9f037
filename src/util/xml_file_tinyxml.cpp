#include "util/xml_file_tinyxml.h"

#include <fstream>
#include <iterator>
#include <string>

#include <tinyxml.h>

#include "util/xml_file_registry.h"
#include "util/xml_text_check.h"

namespace tessera::util {
namespace {

void RecordFailure(TiXmlDocument& document) {
  document.ClearError();
  document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
}

// A saved configuration of 255 cameras is some tens of kilobytes.
constexpr std::streamsize kMaxFileBytes = 64 << 20;

// Loads the file as the library's own loader would, but only a text that the parser can read safely: a file
// cut inside a multi-byte character, or nested past all reason, is refused with the reason in the log.
bool LoadCheckedFile(TiXmlDocument& document, const std::string& fileName, const XmlFileLog& log) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    RecordFailure(document);
    return false;
  }
  std::string text;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  std::string refusal = static_cast<std::streamsize>(text.size()) > kMaxFileBytes
                            ? "larger than " + std::to_string(kMaxFileBytes) + " bytes"
                            : XmlTextRefusal(text);
  if (!refusal.empty()) {
    document.ClearError();
    document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    if (log) log(fileName + ": " + refusal);
    return false;
  }
  document.Clear();
  document.ClearError();
  document.SetValue(fileName);
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return !document.Error();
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
  if (LoadCheckedFile(document, PendingName(fileName), log) && document.RootElement() != nullptr) {
    document.SetValue(fileName);
    const std::string message = MovePendingIntoPlace(fileName);
    if (!message.empty() && log) log(message);
    return true;
  }
  return LoadCheckedFile(document, fileName, log);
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
