#pragma once
// The crash-safe load and save of xml_file_tinyxml.h for TinyXML-2 documents, with that library's error
// codes as results.

#include <tinyxml2.h>

#include "util/safe_file.h"

namespace tessera::util {

// XML_SUCCESS, or the error of loading the file itself (XML_ERROR_FILE_NOT_FOUND when neither exists).
tinyxml2::XMLError LoadXmlWithRecovery(tinyxml2::XMLDocument& document, const char* fileName,
                                       const XmlFileLog& log = {});

// XML_SUCCESS, or XML_ERROR_FILE_COULD_NOT_BE_OPENED with the failure's text given to the log.
tinyxml2::XMLError SaveXmlSafely(tinyxml2::XMLDocument& document, const char* fileName, const XmlFileLog& log = {});

}  // namespace tessera::util
