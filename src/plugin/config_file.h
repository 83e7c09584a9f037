#pragma once
// The saved configuration: the last capabilities document with each camera's stored credentials, read
// back at start-up.

#include <string>

class TiXmlDocument;

// True when the file was read and parsed; otherwise the document holds the error.
bool LoadConfigFile(TiXmlDocument& document, const std::string& fileName);
// True when the file was written.
bool SaveConfigFile(const TiXmlDocument& document, const std::string& fileName);
