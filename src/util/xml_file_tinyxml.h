#pragma once
// Crash-safe load and save of a TinyXML document (the saved configuration file). A save goes through a
// side file that replaces the file only once it is complete and on disk; a load prefers a complete side
// file left by an interrupted save. Loads and saves of one name are serialised across threads.

#include <sys/types.h>

#include <ctime>
#include <string>

#include "util/safe_file.h"

class TiXmlDocument;

namespace tessera::util {

// Loads the side file when it holds a whole document (it then replaces the file), else the file itself.
// Answers whether a document was loaded; a failed load leaves the document holding the error of the file.
bool LoadXmlWithRecovery(TiXmlDocument& document, const char* fileName, const XmlFileLog& log = {});

// Answers whether the document was saved. On failure the file is unchanged, the document records error 2
// (a file that cannot be opened) and the log receives the failure's text.
bool SaveXmlSafely(TiXmlDocument& document, const char* fileName, const XmlFileLog& log = {});

// What SaveXmlUnlessUnchanged last wrote: the file, its text, and the file's identity and time of change
// right after the write.
struct SavedXmlFile {
  std::string fileName;
  std::string text;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec changed{};
};

// As SaveXmlSafely, but a document whose text is the one last written to the same name, onto a file that
// is still that write's (same inode, size and change time), is not written again: the save answers true
// and the file stays as it is. Each write goes through a side file and a sync, which a document that is
// printed the same as the last one does not need.
bool SaveXmlUnlessUnchanged(TiXmlDocument& document, const char* fileName, SavedXmlFile& last,
                            const XmlFileLog& log = {});

}  // namespace tessera::util
