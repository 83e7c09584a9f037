#pragma once
// The device as the event parser's sink: motion, digital-input and analytics-rule events, decoded.

#include <cstdint>
#include <string>

#include "util/metadata_value.h"

class IMessageAction {
 public:
  // sourceToken: the video source, or one of its profiles or configurations; may be empty.
  virtual void OnMotionEvent(bool active, const std::string& sourceToken) = 0;
  // index: the digital input, -1 when the event matched none; level: 0 none, 1 false, 2 true.
  virtual void OnDigitalInput(int index, int level) = 0;
  // metadata: one list of items per object the event reports.
  virtual void OnAnalyticsEvent(uint32_t ruleId, bool alarm, const std::string& sourceToken,
                                const ipcam::MetadataGroups& metadata) = 0;

 protected:
  ~IMessageAction() = default;
};
