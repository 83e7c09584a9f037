// An "Input" element of the host's analytics part, applied as restored and as the host's edits. Nothing
// crashes, every call reports a change, and a restored list written out and restored again is the same list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "events/host_analytic_rules.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument document;
  document.Parse(text.c_str());
  const TiXmlElement* input = document.RootElement();
  if (input == nullptr) return 0;
  const auto quiet = [](tessera::host::LogLevel, const std::string&) {};
  std::vector<tessera::events::AnalyticRuleInfo> rules = {{0, "AnalyticsMetadata", true, {}, {{}}, true, {}}};
  tessera::events::HostAnalyticRules store(rules, quiet);
  Check(store.Apply(*input, false));
  Check(store.Apply(*input, true));

  TiXmlElement written("Input");
  store.Report(written);
  std::vector<tessera::events::AnalyticRuleInfo> again;
  tessera::events::HostAnalyticRules copy(again, quiet);
  Check(copy.Apply(written, true));
  for (auto& rule : rules) {
    for (auto& descriptor : rule.eventMetadata) descriptor.confidence = false;
    if (rule.eventMetadata.empty()) rule.enableEventMeta = rule.metadataOnly = false;
  }
  Check(again == rules);
  return 0;
}
