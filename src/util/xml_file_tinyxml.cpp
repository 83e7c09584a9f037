#include "util/xml_file_tinyxml.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include <tinyxml.h>

#include "util/tinyxml_print.h"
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

// The file as it stands now, when it is still the one that the last save wrote.
bool StillTheSavedFile(const SavedXmlFile& last) {
  struct stat now {};
  if (last.size < 0 || ::stat(last.fileName.c_str(), &now) != 0) return false;
  return now.st_dev == last.device && now.st_ino == last.inode && now.st_size == last.size &&
         now.st_ctim.tv_sec == last.changed.tv_sec && now.st_ctim.tv_nsec == last.changed.tv_nsec;
}

void Remember(SavedXmlFile& last, const char* fileName, std::string& text) {
  struct stat now {};
  last.fileName = fileName;
  if (::stat(fileName, &now) != 0) {
    last.size = -1;
    last.text.clear();
    return;
  }
  last.text.swap(text);
  last.device = now.st_dev;
  last.inode = now.st_ino;
  last.size = now.st_size;
  last.changed = now.st_ctim;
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
  SavedXmlFile none;
  return SaveXmlUnlessUnchanged(document, fileName, none, log);
}

bool SaveXmlUnlessUnchanged(TiXmlDocument& document, const char* fileName, SavedXmlFile& last, const XmlFileLog& log) {
  if (fileName == nullptr) {
    RecordFailure(document);
    return false;
  }
  std::string text;
  text.reserve(last.text.size());
  PrintTinyXml(document, XmlLayout::kIndented, text);
  std::string message;
  {
    XmlFileGuard guard(TinyXmlFileRegistry(), fileName);
    if (last.fileName == fileName && last.text == text && StillTheSavedFile(last)) return true;
    message = WriteFileSafely(fileName, text);
    if (message.empty())
      Remember(last, fileName, text);
    else
      last.size = -1;
  }
  if (message.empty()) return true;
  RecordFailure(document);
  if (log) log(message);
  return false;
}

}  // namespace tessera::util
