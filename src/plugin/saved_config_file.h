#pragma once
// The saved configuration: the last capabilities document with each camera's stored credentials, read
// back at start-up. Loads and saves are crash-safe: an interrupted save leaves the old file or the new.

#include <string>

#include "util/xml_file_tinyxml.h"

class TiXmlDocument;

// True when a document was read and parsed; otherwise the document holds the error.
bool LoadConfigFile(TiXmlDocument& document, const std::string& fileName);
// True when the file was written, or already held the document as the last save left it; on failure the
// file keeps its old content.
bool SaveConfigFile(TiXmlDocument& document, const std::string& fileName, tessera::util::SavedXmlFile& last);
