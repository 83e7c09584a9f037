#pragma once
// Crash-safe load and save of a TinyXML document (the saved configuration file). A save goes through a
// side file that replaces the file only once it is complete and on disk; a load prefers a complete side
// file left by an interrupted save. Loads and saves of one name are serialised across threads.

#include "util/safe_file.h"

class TiXmlDocument;

namespace tessera::util {

// Loads the side file when it holds a whole document (it then replaces the file), else the file itself.
// Answers whether a document was loaded; a failed load leaves the document holding the error of the file.
bool LoadXmlWithRecovery(TiXmlDocument& document, const char* fileName, const XmlFileLog& log = {});

// Answers whether the document was saved. On failure the file is unchanged, the document records error 2
// (a file that cannot be opened) and the log receives the failure's text.
bool SaveXmlSafely(TiXmlDocument& document, const char* fileName, const XmlFileLog& log = {});

}  // namespace tessera::util
