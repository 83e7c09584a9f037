/*
 * Passes each call to TinyXML's own file loading or saving and returns its result.
 */
#include "plugin/config_file.h"

#include <tinyxml.h>

bool LoadConfigFile(TiXmlDocument& document, const std::string& fileName) { return document.LoadFile(fileName.c_str()); }

bool SaveConfigFile(const TiXmlDocument& document, const std::string& fileName) {
  return document.SaveFile(fileName.c_str());
}
