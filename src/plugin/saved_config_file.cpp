#include "plugin/saved_config_file.h"

#include <tinyxml.h>

#include "util/xml_file_tinyxml.h"

bool LoadConfigFile(TiXmlDocument& document, const std::string& fileName) {
  return tessera::util::LoadXmlWithRecovery(document, fileName.c_str());
}

bool SaveConfigFile(TiXmlDocument& document, const std::string& fileName, tessera::util::SavedXmlFile& last) {
  return tessera::util::SaveXmlUnlessUnchanged(document, fileName.c_str(), last);
}
