#pragma once
// A cell-motion camera's answers as a model reads them: the supported engine and rule descriptions and
// the configured engine and rule.

#include <string>

#include "analytics/configuration.h"
#include "soap_fixture.h"

namespace analytics_test {

inline std::string CellLayoutElement(const std::string& columns, const std::string& rows) {
  return "<tt:ElementItem Name=\"Layout\"><tt:CellLayout Columns=\"" + columns + "\" Rows=\"" + rows +
         "\"><tt:Transformation><tt:Translate x=\"-1.0\" y=\"-1.0\"/><tt:Scale x=\"0.25\" y=\"0.333333\"/>"
         "</tt:Transformation></tt:CellLayout></tt:ElementItem>";
}

inline std::string Simple(const std::string& name, const std::string& value) {
  return "<tt:SimpleItem Name=\"" + name + "\" Value=\"" + value + "\"/>";
}

inline void DescribeCellMotion(SoapFixture& soap, ov::AnalyticsConfiguration& model) {
  model.LoadSupportedModules(
      soap.Description("tt:CellMotionEngine", "",
                       "<tt:Parameters><tt:SimpleItemDescription Name=\"Sensitivity\" Type=\"xs:integer\"/>"
                       "<tt:ElementItemDescription Name=\"Layout\" Type=\"tt:CellLayout\"/></tt:Parameters>"));
  model.LoadSupportedRules(
      soap.Description("tt:CellMotionDetector", "maxInstances=\"3\"",
                       "<tt:Parameters><tt:SimpleItemDescription Name=\"MinCount\" Type=\"xs:integer\"/>"
                       "<tt:SimpleItemDescription Name=\"AlarmOnDelay\" Type=\"xs:integer\"/>"
                       "<tt:SimpleItemDescription Name=\"AlarmOffDelay\" Type=\"xs:integer\"/>"
                       "<tt:SimpleItemDescription Name=\"ActiveCells\" Type=\"xs:base64Binary\"/></tt:Parameters>"));
}

}  // namespace analytics_test
