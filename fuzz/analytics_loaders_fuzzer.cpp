// The analytics model's loaders over camera text: the input's lines are, in turn, a supported rule
// description, a supported module description, rule options, an engine entry and rule entries (each the
// content of its element). Nothing crashes, every rule kept is of a type the model builds and has a
// description, a motion-region rule holds at most one region, and what the model shows the host and
// writes back is made without a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "analytics/cell_motion.h"
#include "analytics/motion_region.h"
#include "soapH.h"

namespace {

// Aborting, unlike assert, still works when NDEBUG is defined, and the fuzzer records it as a
// crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Starts with a space because it is pasted straight after the element name; it binds the prefixes
// the input lines may use.
constexpr const char* kNamespaces =
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:axt=\"http://www.onvif.org/ver20/analytics\""
    " xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";

// The text lands inside the start tag, so a line supplies its own attributes and the closing '>':
// for tt:Config, `Name="a"><tt:Parameters/>` becomes one complete element. Returns null when the
// reader reports an error; the record still belongs to the context either way.
template <typename T>
T* Parse(soap* context, T* record, const std::string& root, const std::string& text, int (*read)(soap*, T*)) {
  std::istringstream in("<" + root + kNamespaces + " " + text + "</" + root + ">");
  context->is = &in;
  const int result = read(context, record);
  // The stream is local, so the context must not keep its address after this call.
  context->is = nullptr;
  return result == SOAP_OK ? record : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string text(reinterpret_cast<const char*>(data), size);
  // With `<=`, empty input still gives one empty line, and "a\n" gives "a" and then an empty line.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  soap* context = soap_new1(SOAP_C_UTFSTRING | SOAP_XML_TREE);
  // Bounds element nesting, so deeply nested input ends in a parse error instead of ever deeper
  // recursion.
  context->maxlevel = 32;
  {
    ov::StreamPictureSize picture{1920, 1080};
    ov::AnalyticsConfiguration model(nullptr, &picture, "A", "A", {1920, 1080});
    std::size_t i = 0;
    // Null once the lines run out, so short input skips the remaining steps.
    const auto next = [&]() -> const std::string* { return i < lines.size() ? &lines[i++] : nullptr; };
    if (const std::string* line = next()) {
      // A line that fails to parse reaches the loader as null, so this also exercises the loader's
      // null path.
      model.LoadSupportedRules(Parse(context, soap_new_tt__ConfigDescription(context), "tt:ConfigDescription", *line,
                                     soap_read_tt__ConfigDescription));
    }
    if (const std::string* line = next()) {
      model.LoadSupportedModules(Parse(context, soap_new_tt__ConfigDescription(context), "tt:ConfigDescription", *line,
                                       soap_read_tt__ConfigDescription));
    }
    if (const std::string* line = next()) {
      model.LoadRuleOptions(Parse(context, soap_new_tan__ConfigOptions(context), "tan:ConfigOptions", *line,
                                  soap_read_tan__ConfigOptions));
    }
    tt__AnalyticsEngineConfiguration engines;
    if (const std::string* line = next()) {
      // Here a failed parse is dropped, so the list holds no null entries.
      if (tt__Config* config = Parse(context, soap_new_tt__Config(context), "tt:Config", *line, soap_read_tt__Config)) {
        engines.AnalyticsModule.push_back(config);
      }
    }
    model.LoadModules(nullptr, &engines);
    tt__RuleEngineConfiguration rules;
    while (const std::string* line = next()) {
      if (tt__Config* config = Parse(context, soap_new_tt__Config(context), "tt:Config", *line, soap_read_tt__Config)) {
        rules.Rule.push_back(config);
      }
    }
    model.LoadRules(nullptr, &rules);
    // The second pass loads the same entries into a model that has already taken them; the checks
    // below see the result of both.
    model.LoadRules(nullptr, &rules);

    TiXmlElement channel("Channel");
    ov::OwnerList owners;
    for (ov::Rule* rule : model.AllRules()) {
      Check(rule->type == ov::kRuleCellMotionDetector || rule->type == ov::kRuleMotionRegionDetector);
      Check(model.FindRuleDescription(rule->type) != nullptr);
      if (rule->type == ov::kRuleMotionRegionDetector) Check(rule->items.size() <= 1);
      for (const auto& item : rule->items) item->WriteHostXml(model, nullptr, channel);
      tt__Config built;
      rule->Build(context, owners, built);
    }
    for (ov::Module* module : model.ModulesOfTypeOrAll(ov::kModuleAll)) {
      tt__Config built;
      module->Build(context, owners, built);
    }
  }
  // Runs after the block above has destroyed the model and lists, whose pointers lead to records
  // the context owns. Managed objects go first, then the remaining context data, then the context
  // itself.
  soap_destroy(context);
  soap_end(context);
  soap_free(context);
  return 0;
}
