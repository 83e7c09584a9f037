// The camera's video analytics configuration and the operations that read and write it.
#include "analytics_operations.h"

#include <algorithm>

#include <tinyxml2.h>

#include "xml_text.h"

namespace tessera::camera {
namespace {

// Requests are matched against this token and ConfigurationXml writes the same constant out, so a
// client can send back what it read. A change here alters both sides together.
constexpr const char* kConfigurationToken = "VideoAnalyticsConfig_0";
// Declared on the element that needs the axt prefix instead of being left to the envelope. A
// stored region fragment then carries its own declaration wherever it is later inserted.
constexpr const char* kAxt = "xmlns:axt=\"http://www.onvif.org/ver20/analytics\"";

// Only the column and row counts come from the settings; the translation and scale are fixed text.
// The result is finished XML, which is why EntryXml can insert it as an element item without
// escaping it.
std::string CellLayoutXml(const CameraSettings& s) {
  return "<tt:CellLayout Columns=\"" + EscapeXml(s.cellColumns) + "\" Rows=\"" + EscapeXml(s.cellRows) +
         "\"><tt:Transformation><tt:Translate x=\"-1.0\" y=\"-1.0\"/><tt:Scale x=\"0.25\" y=\"0.333333\"/>"
         "</tt:Transformation></tt:CellLayout>";
}

// The polygon starts at left/top and goes through left/bottom and right/bottom to right/top. With
// 100, 100, 500, 400 the points are (100,100), (100,400), (500,400) and (500,100). The outline is
// not closed by repeating the first point.
std::string RegionXml(int left, int top, int right, int bottom) {
  const std::string points[] = {std::to_string(left), std::to_string(top), std::to_string(right),
                                std::to_string(bottom)};
  return std::string("<axt:MotionRegionConfig ") + kAxt + " Sensitivity=\"0.5\" Armed=\"true\"><tt:Polygon>" +
         "<tt:Point x=\"" + points[0] + "\" y=\"" + points[1] + "\"/><tt:Point x=\"" + points[0] + "\" y=\"" +
         points[3] + "\"/><tt:Point x=\"" + points[2] + "\" y=\"" + points[3] + "\"/><tt:Point x=\"" + points[2] +
         "\" y=\"" + points[1] + "\"/></tt:Polygon></axt:MotionRegionConfig>";
}

// The element name is given without its prefix, because tt: is added here to both the opening and
// the closing tag. The same writer therefore serves modules and rules.
std::string EntryXml(const AnalyticsEntry& entry, std::string_view element) {
  std::string xml = "<tt:" + std::string(element) + " Name=\"" + EscapeXml(entry.name) + "\" Type=\"" +
                    EscapeXml(entry.type) + "\"><tt:Parameters>";
  // Simple items are held as plain text, since ReadEntry takes them from parsed attributes, so
  // they must be escaped again on the way out.
  for (const auto& [name, value] : entry.simpleItems) {
    xml += "<tt:SimpleItem Name=\"" + EscapeXml(name) + "\" Value=\"" + EscapeXml(value) + "\"/>";
  }
  // The content is already XML, built by CellLayoutXml or RegionXml or kept by InnerXml. Escaping
  // it would turn the nested elements into text, so only the name is escaped.
  for (const auto& [name, content] : entry.elementItems) {
    xml += "<tt:ElementItem Name=\"" + EscapeXml(name) + "\">" + content + "</tt:ElementItem>";
  }
  return xml + "</tt:Parameters></tt:" + std::string(element) + ">";
}

// Unlike in EntryXml, the element name comes with its prefix, as in "trt:Configurations" or
// "tr2:Configurations". That lets the media services share one body and differ only in the outer
// tag. Entries appear in the order the state holds them.
std::string ConfigurationXml(const CameraState& state, std::string_view element) {
  std::string xml = "<" + std::string(element) + " token=\"" + kConfigurationToken +
                    "\"><tt:Name>VideoAnalytics</tt:Name><tt:UseCount>1</tt:UseCount><tt:AnalyticsEngineConfiguration>";
  for (const AnalyticsEntry& module : state.analytics.modules) xml += EntryXml(module, "AnalyticsModule");
  xml += "</tt:AnalyticsEngineConfiguration><tt:RuleEngineConfiguration>";
  for (const AnalyticsEntry& rule : state.analytics.rules) xml += EntryXml(rule, "Rule");
  return xml + "</tt:RuleEngineConfiguration></" + std::string(element) + ">";
}

// The children of an element as the XML text they came in.
std::string InnerXml(const tinyxml2::XMLElement& element) {
  // The second argument selects compact output, so no indentation or line breaks are added to the
  // stored fragment. With no file given, the printer collects the text in memory.
  tinyxml2::XMLPrinter printer(nullptr, true);
  // The walk takes child elements only, so text or comments placed directly under the parent are
  // not kept. Each child is printed with its whole subtree, and several children end up one after
  // another in the same string.
  for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    child->Accept(&printer);
  }
  // The returned pointer belongs to the printer, and the conversion to std::string copies the text
  // before the printer is destroyed.
  return printer.CStr();
}

// Turns a request's module or rule element into the form the state holds, the reverse of EntryXml.
// A missing attribute becomes an empty string, because building a std::string from a null pointer
// is undefined. Nothing is rejected here; callers that care about names check them themselves.
AnalyticsEntry ReadEntry(const tinyxml2::XMLElement& config) {
  AnalyticsEntry entry;
  entry.name = config.Attribute("Name") != nullptr ? config.Attribute("Name") : "";
  entry.type = config.Attribute("Type") != nullptr ? config.Attribute("Type") : "";
  const tinyxml2::XMLElement* parameters = FirstChild(&config, "Parameters");
  for (const tinyxml2::XMLElement* item : Children(parameters, "SimpleItem")) {
    entry.simpleItems.emplace_back(item->Attribute("Name") != nullptr ? item->Attribute("Name") : "",
                                   item->Attribute("Value") != nullptr ? item->Attribute("Value") : "");
  }
  for (const tinyxml2::XMLElement* item : Children(parameters, "ElementItem")) {
    // The element item's content is stored as XML text, so a layout or region a client sends can
    // be returned without this code understanding it.
    entry.elementItems.emplace_back(item->Attribute("Name") != nullptr ? item->Attribute("Name") : "", InnerXml(*item));
  }
  return entry;
}

// Matches the exact name, with case, and returns the first hit or end(). The iterator points into
// the caller's vector, so it must not be used after a push_back or erase on that vector.
std::vector<AnalyticsEntry>::iterator FindEntry(std::vector<AnalyticsEntry>& entries, std::string_view name) {
  return std::find_if(entries.begin(), entries.end(), [&](const AnalyticsEntry& e) { return e.name == name; });
}

// A write names the configuration it changes; another token is refused.
bool NamesTheConfiguration(const OperationContext& c) {
  // Also guards the queries for supported modules, supported rules and rule options, not just the
  // writes. A request whose token differs in any character gets the NoConfig fault.
  return ChildText(c.request.Element(), "ConfigurationToken") == kConfigurationToken;
}

Answer NoConfig() { return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such configuration")); }

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<tan:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kAnalytics) +
                "</tan:GetServiceCapabilitiesResponse>");
}

// The token is checked first, then a fixed list is returned. Both module types are described
// whatever analyticsKind says, so the list tells what is supported and not what the state
// currently holds.
Answer GetSupportedAnalyticsModules(OperationContext& c) {
  if (!NamesTheConfiguration(c)) return NoConfig();
  return SoapOk(
      "<tan:GetSupportedAnalyticsModulesResponse><tan:SupportedAnalyticsModules>"
      "<tt:AnalyticsModuleDescription Name=\"tt:CellMotionEngine\" fixed=\"true\" maxInstances=\"1\"><tt:Parameters>"
      "<tt:SimpleItemDescription Name=\"Sensitivity\" Type=\"xs:integer\"/>"
      "<tt:ElementItemDescription Name=\"Layout\" Type=\"tt:CellLayout\"/></tt:Parameters>"
      "</tt:AnalyticsModuleDescription>"
      "<tt:AnalyticsModuleDescription Name=\"tt:MotionRegionEngine\" fixed=\"true\" maxInstances=\"1\"><tt:Parameters>"
      "<tt:SimpleItemDescription Name=\"Sensitivity\" Type=\"xs:integer\"/></tt:Parameters>"
      "</tt:AnalyticsModuleDescription>"
      "</tan:SupportedAnalyticsModules></tan:GetSupportedAnalyticsModulesResponse>");
}

// Three rule types are described for every kind of camera; the instance limit of the region
// detector is the one value taken from the settings. That number splits the text into two runs of
// literals, and the std::string from to_string is what makes the joins with + possible.
Answer GetSupportedRules(OperationContext& c) {
  if (!NamesTheConfiguration(c)) return NoConfig();
  return SoapOk(
      "<tan:GetSupportedRulesResponse><tan:SupportedRules>"
      "<tt:RuleDescription Name=\"tt:CellMotionDetector\" maxInstances=\"1\"><tt:Parameters>"
      "<tt:SimpleItemDescription Name=\"MinCount\" Type=\"xs:integer\"/>"
      "<tt:SimpleItemDescription Name=\"AlarmOnDelay\" Type=\"xs:integer\"/>"
      "<tt:SimpleItemDescription Name=\"AlarmOffDelay\" Type=\"xs:integer\"/>"
      "<tt:SimpleItemDescription Name=\"ActiveCells\" Type=\"xs:base64Binary\"/></tt:Parameters>"
      "<tt:Messages IsProperty=\"true\"><tt:Source>"
      "<tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
      "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
      "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xs:string\"/></tt:Source>"
      "<tt:Data><tt:SimpleItemDescription Name=\"IsMotion\" Type=\"xs:boolean\"/></tt:Data>"
      "<tt:ParentTopic>tns1:RuleEngine/CellMotionDetector/Motion</tt:ParentTopic></tt:Messages>"
      "</tt:RuleDescription>"
      "<tt:RuleDescription Name=\"tt:MotionRegionDetector\" maxInstances=\"" +
      std::to_string(c.settings.regionMaxInstances) +
      "\"><tt:Parameters><tt:ElementItemDescription Name=\"MotionRegion\" Type=\"axt:MotionRegionConfig\" " + kAxt +
      "/></tt:Parameters>"
      "<tt:Messages IsProperty=\"true\"><tt:Source>"
      "<tt:SimpleItemDescription Name=\"VideoSource\" Type=\"tt:ReferenceToken\"/>"
      "<tt:SimpleItemDescription Name=\"RuleName\" Type=\"xs:string\"/></tt:Source>"
      "<tt:Data><tt:SimpleItemDescription Name=\"State\" Type=\"xs:boolean\"/></tt:Data>"
      "<tt:ParentTopic>tns1:RuleEngine/MotionRegionDetector/Motion</tt:ParentTopic></tt:Messages>"
      "</tt:RuleDescription>"
      "<tt:RuleDescription Name=\"tt:LineDetector\" maxInstances=\"2\"><tt:Parameters>"
      "<tt:SimpleItemDescription Name=\"Direction\" Type=\"tt:Direction\"/></tt:Parameters></tt:RuleDescription>"
      "</tan:SupportedRules></tan:GetSupportedRulesResponse>");
}

Answer GetRuleOptions(OperationContext& c) {
  if (!NamesTheConfiguration(c)) return NoConfig();
  std::string options;
  // A setting of -1 means the limit is not announced and leaves the element out. Other values are
  // written as they are, so 0 announces a limit of 0.
  if (c.settings.regionMaxRegions != -1) {
    options += "<axt:MaxRegions>" + std::to_string(c.settings.regionMaxRegions) + "</axt:MaxRegions>";
  }
  options += "<axt:DisarmSupport>" + XmlBool(c.settings.disarmSupport) + "</axt:DisarmSupport>";
  return SoapOk(std::string("<tan:GetRuleOptionsResponse><tan:RuleOptions Name=\"MotionRegion\" "
                            "RuleType=\"tt:MotionRegionDetector\" Type=\"axt:MotionRegionConfigOptions\" ") +
                kAxt + "><axt:MotionRegionConfigOptions>" + options +
                "</axt:MotionRegionConfigOptions></tan:RuleOptions></tan:GetRuleOptionsResponse>");
}

// Repeats one identical module entry as many times as the setting says: 2 gives two entries, while
// zero or a negative number gives an empty response. No configuration token is asked for.
Answer GetSupportedMetadata(OperationContext& c) {
  std::string modules;
  for (int i = 0; i < c.settings.analyticsModulesOfMetadata; ++i) {
    modules += "<tan:AnalyticsModule Type=\"tt:CellMotionEngine\"><tan:SampleFrame/></tan:AnalyticsModule>";
  }
  return SoapOk("<tan:GetSupportedMetadataResponse>" + modules + "</tan:GetSupportedMetadataResponse>");
}

// ModifyAnalyticsModules and ModifyRules: each named entry takes the items the request gives.
Answer Modify(OperationContext& c, std::vector<AnalyticsEntry>& entries, std::string_view element,
              std::string_view response) {
  if (!NamesTheConfiguration(c)) return NoConfig();
  const auto configs = Children(c.request.Element(), element);
  // All names are checked before anything is changed, so a request with one unknown name among
  // several leaves the entries as they were. Merging this loop with the next would allow
  // half-applied writes.
  for (const tinyxml2::XMLElement* config : configs) {
    if (FindEntry(entries, config->Attribute("Name") != nullptr ? config->Attribute("Name") : "") == entries.end()) {
      return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such rule or module"));
    }
  }
  for (const tinyxml2::XMLElement* config : configs) {
    const AnalyticsEntry changed = ReadEntry(*config);
    // The dereference relies on the loop above: ReadEntry reads the name the same way, and entries
    // is neither grown nor shrunk in this loop. The lookup therefore cannot return end(), and the
    // reference stays valid while items are merged.
    AnalyticsEntry& held = *FindEntry(entries, changed.name);
    // Items are merged by name, not replaced as a set. If the rule holds MinCount 5 and
    // AlarmOnDelay 1000 and the request gives only MinCount 8, the result is MinCount 8 with
    // AlarmOnDelay still 1000. The entry's type is left alone, even if the request names another.
    for (const auto& item : changed.simpleItems) {
      auto found = std::find_if(held.simpleItems.begin(), held.simpleItems.end(),
                                [&](const auto& h) { return h.first == item.first; });
      if (found != held.simpleItems.end()) {
        found->second = item.second;
      } else {
        held.simpleItems.push_back(item);
      }
    }
    // The same merge for nested XML. An item that exists has its whole content replaced, so a new
    // region polygon does not mix with the old points.
    for (const auto& item : changed.elementItems) {
      auto found = std::find_if(held.elementItems.begin(), held.elementItems.end(),
                                [&](const auto& h) { return h.first == item.first; });
      if (found != held.elementItems.end()) {
        found->second = item.second;
      } else {
        held.elementItems.push_back(item);
      }
    }
  }
  return SoapOk("<tan:" + std::string(response) + "/>");
}

Answer ModifyAnalyticsModules(OperationContext& c) {
  return Modify(c, c.state.analytics.modules, "AnalyticsModule", "ModifyAnalyticsModulesResponse");
}

Answer ModifyRules(OperationContext& c) { return Modify(c, c.state.analytics.rules, "Rule", "ModifyRulesResponse"); }

Answer CreateRules(OperationContext& c) {
  if (!NamesTheConfiguration(c)) return NoConfig();
  auto& rules = c.state.analytics.rules;
  for (const tinyxml2::XMLElement* config : Children(c.request.Element(), "Rule")) {
    AnalyticsEntry entry = ReadEntry(*config);
    // The lookup runs against the list as it grows, so a name that appears twice within one
    // request is refused just like one that was there before.
    if (FindEntry(rules, entry.name) != rules.end()) {
      return SoapFault(InvalidArgument("ter:InvalidArgVal", "The rule exists"));
    }
    rules.push_back(std::move(entry));
  }
  return SoapOk("<tan:CreateRulesResponse/>");
}

// A name that matches no rule is passed over and the answer is still a success, so repeating a
// delete does no harm. Each name removes at most one rule, and the lookup is made afresh each time
// because erase invalidates iterators.
Answer DeleteRules(OperationContext& c) {
  if (!NamesTheConfiguration(c)) return NoConfig();
  auto& rules = c.state.analytics.rules;
  for (const tinyxml2::XMLElement* name : Children(c.request.Element(), "RuleName")) {
    const std::string text = name->GetText() != nullptr ? name->GetText() : "";
    if (auto found = FindEntry(rules, text); found != rules.end()) rules.erase(found);
  }
  return SoapOk("<tan:DeleteRulesResponse/>");
}

// Pairs each operation name with its handler. The array has static storage, so the span that
// AnalyticsOperations returns stays valid for the whole run. A new handler is reachable through
// that span only once it is listed here.
constexpr OperationEntry kOperations[] = {
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetSupportedAnalyticsModules", GetSupportedAnalyticsModules},
    {"GetSupportedRules", GetSupportedRules},
    {"GetRuleOptions", GetRuleOptions},
    {"GetSupportedMetadata", GetSupportedMetadata},
    {"ModifyAnalyticsModules", ModifyAnalyticsModules},
    {"CreateRules", CreateRules},
    {"DeleteRules", DeleteRules},
    {"ModifyRules", ModifyRules},
};

// Decides whether the media operations list a configuration at all. It tests only for a non-empty
// kind, so a kind other than "cell" or "region" still counts, with the empty module and rule lists
// that InitialAnalyticsState gives it.
bool HasConfiguration(const CameraSettings& s) { return !s.analyticsKind.empty(); }

}  // namespace

std::span<const OperationEntry> AnalyticsOperations() { return kOperations; }

AnalyticsConfigurationState InitialAnalyticsState(const CameraSettings& s) {
  AnalyticsConfigurationState state;
  if (s.analyticsKind == "cell") {
    state.modules.push_back({"MyCellMotionModule", "tt:CellMotionEngine", {{"Sensitivity", s.cellSensitivity}}, {}});
    // Must follow the push_back above, since back() refers to the module just added. Without the
    // setting, the module keeps Sensitivity as its only parameter.
    if (s.cellLayout) state.modules.back().elementItems.emplace_back("Layout", CellLayoutXml(s));
    state.rules.push_back(
        {"MyMotionDetectorRule",
         "tt:CellMotionDetector",
         {{"MinCount", "5"}, {"AlarmOnDelay", "1000"}, {"AlarmOffDelay", "1000"}, {"ActiveCells", s.activeCells}},
         {}});
  } else if (s.analyticsKind == "region") {
    state.modules.push_back({"MyRegionModule", "tt:MotionRegionEngine", {{"Sensitivity", "50"}}, {}});
    // Names count from 1, and each region is 400 wide and 300 high, shifted by 100 in both
    // directions. Region_1 spans (100,100) to (500,400) and Region_2 spans (200,200) to (600,500),
    // so neighbours overlap. A count of 0 leaves the module without region rules.
    for (int i = 1; i <= s.regionRules; ++i) {
      state.rules.push_back({"Region_" + std::to_string(i),
                             "tt:MotionRegionDetector",
                             {},
                             {{"MotionRegion", RegionXml(100 * i, 100 * i, 100 * i + 400, 100 * i + 300)}}});
    }
  } else {
    // Returns before the line detector is added, so that rule appears only beside the cell or
    // region set.
    return state;
  }
  state.rules.push_back({"MyLineDetector", "tt:LineDetector", {{"Direction", "Any"}}, {}});
  return state;
}

// An unknown profile is a fault, but a known profile on a camera without analytics gets a
// successful answer with an empty list.
Answer GetCompatibleVideoAnalyticsConfigurations(OperationContext& c) {
  if (!IsProfileToken(c.settings, ChildText(c.request.Element(), "ProfileToken"))) {
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such profile"));
  }
  const std::string configuration = HasConfiguration(c.settings) ? ConfigurationXml(c.state, "trt:Configurations") : "";
  return SoapOk("<trt:GetCompatibleVideoAnalyticsConfigurationsResponse>" + configuration +
                "</trt:GetCompatibleVideoAnalyticsConfigurationsResponse>");
}

Answer GetVideoAnalyticsConfigurations(OperationContext& c) {
  const std::string configuration = HasConfiguration(c.settings) ? ConfigurationXml(c.state, "trt:Configurations") : "";
  return SoapOk("<trt:GetVideoAnalyticsConfigurationsResponse>" + configuration +
                "</trt:GetVideoAnalyticsConfigurationsResponse>");
}

// The whole configuration is replaced by the one the request carries.
Answer SetVideoAnalyticsConfiguration(OperationContext& c) {
  const tinyxml2::XMLElement* configuration = FirstChild(c.request.Element(), "Configuration");
  // The order of the tests matters: the element and its token attribute must be known to exist
  // before the string_view is built, as building one from a null pointer is undefined. A missing
  // element, missing token and wrong token all end in the same fault.
  if (!HasConfiguration(c.settings) || configuration == nullptr || configuration->Attribute("token") == nullptr ||
      std::string_view(configuration->Attribute("token")) != kConfigurationToken) {
    return NoConfig();
  }
  // The new state is built on the side and moved in at the end. Modules and rules the request
  // leaves out are gone afterwards, in contrast to Modify, which keeps what is not mentioned.
  AnalyticsConfigurationState replaced;
  for (const auto* module : Children(FirstChild(configuration, "AnalyticsEngineConfiguration"), "AnalyticsModule")) {
    replaced.modules.push_back(ReadEntry(*module));
  }
  for (const auto* rule : Children(FirstChild(configuration, "RuleEngineConfiguration"), "Rule")) {
    replaced.rules.push_back(ReadEntry(*rule));
  }
  // Only the exact text "true" sets the flag; anything else stores false, whatever an earlier
  // write had set.
  replaced.persisted = ChildText(c.request.Element(), "ForcePersistence") == "true";
  c.state.analytics = std::move(replaced);
  return SoapOk("<trt:SetVideoAnalyticsConfigurationResponse/>");
}

Answer GetAnalyticsConfigurations(OperationContext& c) {
  const tinyxml2::XMLElement* request = c.request.Element();
  const std::string profile = ChildText(request, "ProfileToken");
  const std::string token = ChildText(request, "ConfigurationToken");
  // Both filters are optional, and an empty one matches. A profile or token that does not match
  // gives an empty list here and not a fault, unlike the compatible-configurations query above.
  const bool listed = HasConfiguration(c.settings) && (profile.empty() || IsProfileToken(c.settings, profile)) &&
                      (token.empty() || token == kConfigurationToken);
  return SoapOk("<tr2:GetAnalyticsConfigurationsResponse>" +
                (listed ? ConfigurationXml(c.state, "tr2:Configurations") : std::string()) +
                "</tr2:GetAnalyticsConfigurationsResponse>");
}

}  // namespace tessera::camera
