#pragma once
// The event documents the plug-in sends to the host. Device events travel as "Nexo" / "Devices" / the
// event's element with class 4; analytics rule events as "Nexo" / "Analytics" / "Device" / "Input" / the
// rules. "Time" is Unix seconds and "Milliseconds" their millisecond part.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/metadata_value.h"

class TiXmlElement;

namespace tinyxml2 {
class XMLDocument;
}

namespace tessera::host {

// Where a status or connection event belongs: the device itself, one of its channels, or a channel of
// one of its stream contexts.
struct EventAddress {
  enum Kind : uint32_t { kDevice = 0, kChannel = 1, kContextChannel = 2 };
  uint32_t kind = kDevice;
  uint32_t device = 0;
  uint32_t channel = 0;
  uint32_t context = 0;
};

// Wraps a copy of the element in "Nexo" / "Devices" and sends it with class 4.
void SendDeviceEvent(const TiXmlElement& element);

void SendMotionEvent(uint32_t device, uint32_t input, uint32_t context, bool motion, int64_t seconds,
                     int32_t milliseconds);
void SendHttpStatusEvent(uint32_t device, int32_t status);
void SendTransportStatusEvent(uint32_t device, int32_t status);
// "Connected", "Time" (now), "Milliseconds" 0 and "Status" on the addressed element.
void SendConnectionEvent(const EventAddress& address, int32_t status, int32_t connected);
void SendStatusEvent(const EventAddress& address, int32_t status);
void SendTriggerEvent(uint32_t device, uint32_t number, bool input, bool alarm, int64_t seconds,
                      int32_t milliseconds);
void SendInputTriggerEvent(uint32_t device, uint32_t number, bool alarm, int64_t seconds, int32_t milliseconds);
void SendRuleAlarmEvent(uint32_t device, uint32_t input, uint32_t rule, bool alarm, int64_t seconds,
                        int32_t milliseconds);

// What the rule-metadata event needs of the plug-in instance: its scratch document, and the hook to call
// when the host answers 1.
struct MetadataEventSink {
  tinyxml2::XMLDocument& document;
  std::function<void()> onClose;
};
// With no group, the same as SendRuleAlarmEvent. Otherwise a TinyXML-2 document of class 65536 built on
// the sink's document, one "Rule" per group and one "EventMetadata" per item.
void SendRuleMetadataEvent(const MetadataEventSink& sink, uint32_t device, uint32_t input, uint32_t rule,
                           bool alarm, const ipcam::MetadataGroups& groups, int64_t seconds, int32_t milliseconds);

using AuxCommand = std::pair<std::string, std::string>;  // name, value
void SendAuxCommandsEvent(uint32_t device, uint32_t input, const std::vector<AuxCommand>& commands);

}  // namespace tessera::host
