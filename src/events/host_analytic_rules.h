#pragma once
// The host's view of a device's analytic rules: the "Rule" elements (with their "EventMetadata" and "OSD"
// children) written under every input of the device in the "Analytics" part of the capabilities
// document, and read back either whole, when the saved configuration is restored, or as the host's edits
// of event metadata and display settings.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "events/analytic_rule.h"
#include "events/analytic_rules.h"
#include "host/host_log.h"
#include "settings/event_metadata_descriptor.h"

namespace tessera::events {

// "EventMetadata" with "Key", "Friendly", "Type" and "Confidence".
void WriteEventMetadataXml(const settings::EventMetadataDescriptor& descriptor, TiXmlElement& parent);
// Nothing without "Key", or without a "Type" from 1 to 8; "Confidence" is not read.
std::optional<settings::EventMetadataDescriptor> ReadEventMetadataXml(const TiXmlElement& element);

void WriteRuleXml(const AnalyticRuleInfo& rule, TiXmlElement& input);
// Throws std::invalid_argument for a rule without "ID" or "Name", or an incomplete "OSD".
AnalyticRuleInfo ParseRuleXml(const TiXmlElement& rule);
// The host's edits: event metadata on or off, OSD fields. Throws std::invalid_argument for an OSD that
// names a rule or an OSD entry the list lacks; the edits before it stay.
void UpdateRules(std::vector<AnalyticRuleInfo>& rules, const TiXmlElement& input);

class HostAnalyticRules final : public AnalyticRules {
 public:
  using Log = std::function<void(host::LogLevel level, const std::string& text)>;
  HostAnalyticRules(std::vector<AnalyticRuleInfo>& rules, Log log) : rules(rules), log(std::move(log)) {}

  void Report(TiXmlElement& input) override;
  // Restored: the input's rules replace the list; otherwise the host's edits apply. True in every case.
  bool Apply(const TiXmlElement& input, bool newOrRestored) override;

 private:
  std::vector<AnalyticRuleInfo>& rules;
  Log log;
};

}  // namespace tessera::events
