#pragma once
// The analytic rules of a device as the host sees them: an id, the topic that raises the rule's events,
// the metadata keys those events may carry and how the host shows them.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/event_metadata_descriptor.h"

namespace tessera::events {

struct AnalyticRuleOsd {
  bool operator==(const AnalyticRuleOsd&) const = default;

  uint32_t id = 1;
  uint32_t backgroundOpacity = 50;
  uint32_t backgroundColor = 0x8000;
  uint32_t borderOpacity = 50;
  uint32_t borderColor = 0x4d00;
};

struct AnalyticRuleInfo {
  bool operator==(const AnalyticRuleInfo&) const = default;

  uint32_t id = 0;
  std::string name;  // the topic text, or "AnalyticsMetadata" for rule 0
  bool enableEventMeta = false;
  std::vector<settings::EventMetadataDescriptor> eventMetadata;
  std::vector<AnalyticRuleOsd> osd;
  bool metadataOnly = false;
  std::string deviceUniqueName;
};

// The name of rule 0, whose events carry the object metadata of the metadata stream.
inline constexpr const char* kAnalyticsMetadataRule = "AnalyticsMetadata";

}  // namespace tessera::events
