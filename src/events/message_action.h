#pragma once
// The device as the event parser's sink: motion, digital-input and analytics-rule events, decoded.

#include <cstdint>
#include <string>
#include <vector>

#include "util/metadata_value.h"

class IMessageAction {
 public:
  virtual void OnMotionEvent(bool active, const std::string& sourceToken) = 0;
  // index: the digital input, -1 when the event matched none; level: 0 none, 1 false, 2 true.
  virtual void OnDigitalInput(int index, int level) = 0;
  virtual void OnAnalyticsEvent(uint32_t ruleId, bool alarm, const std::string& sourceToken,
                                const std::vector<ipcam::SMetadataKeyValue>& metadata) = 0;

 protected:
  ~IMessageAction() = default;
};
