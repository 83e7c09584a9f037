/*
 * Builds the XML event documents and sends them to the host. Device events start from
 * DeviceElement, gain attributes or nested elements, and end in SendDeviceEvent, which adds the
 * envelope and passes the document to SendDocument. Rule alarms without metadata take a parallel
 * path through RuleElement and SendAnalyticsEvent, while those with metadata are built with
 * TinyXML-2 on the caller's document and go straight to CallHost. An element has to be complete
 * before it enters an envelope, because the envelope receives a copy.
 */
#include "host/event_documents.h"

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <tinyxml.h>
#include <tinyxml2.h>

#include "host/host_message.h"
#include "host/host_send.h"
#include "platform/clock.h"
#include "util/wkt.h"

namespace tessera::host {
namespace {

constexpr int kMillisecondsPerSecond = 1000;

// Integers of every width as decimal text; TinyXML's own integer setter stops at int.
template <typename Integer>
void SetNumber(TiXmlElement& element, const char* name, Integer value) {
  element.SetAttribute(name, std::to_string(value));
}

// LinkEndChild takes ownership of the new element, so the returned pointer is borrowed and stays
// valid only as long as the parent does.
TiXmlElement* AddChild(TiXmlElement& parent, const char* name) {
  return parent.LinkEndChild(new TiXmlElement(name))->ToElement();
}

TiXmlElement* AddNumbered(TiXmlElement& parent, const char* name, uint32_t number) {
  TiXmlElement* child = AddChild(parent, name);
  SetNumber(*child, "Number", number);
  return child;
}

// The element lives in the caller, which hangs children on it and lets them be freed with it once
// the event is sent.
TiXmlElement DeviceElement(uint32_t device) {
  TiXmlElement element("Device");
  SetNumber(element, "Number", device);
  return element;
}

void SetTime(TiXmlElement& element, int64_t seconds, int32_t milliseconds) {
  SetNumber(element, "Time", seconds);
  SetNumber(element, "Milliseconds", milliseconds);
}

// Integer division drops the millisecond part: 1700000000999 ms gives 1700000000.
int64_t NowSeconds() { return platform::WallMs() / kMillisecondsPerSecond; }

// The element that carries a status event's attributes, built under device.
TiXmlElement* StatusTarget(TiXmlElement& device, const EventAddress& address) {
  // For the device itself, channel and context of the address are ignored.
  if (address.kind == EventAddress::kDevice) return &device;
  TiXmlElement* parent = &device;
  // A kChannel address ignores its context, and context 0 adds no "Context" level. Kind
  // kContextChannel with context 3 and channel 2 gives Context 3 / Codec / Encoder 0 / Channel 2
  // below the device; with context 0 the path starts at Codec.
  if (address.kind != EventAddress::kChannel && address.context != 0) {
    parent = AddNumbered(device, "Context", address.context);
  }
  TiXmlElement* encoder = AddNumbered(*AddChild(*parent, "Codec"), "Encoder", 0);
  return AddNumbered(*encoder, "Channel", address.channel);
}

void SendAnalyticsEvent(uint32_t device, uint32_t input, const TiXmlElement& rule) {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("", "", ""));
  TiXmlElement* analytics = document.LinkEndChild(new TiXmlElement("Nexo"))->LinkEndChild(new TiXmlElement("Analytics"))->ToElement();
  SetNumber(*analytics, "ID", kPluginId);
  TiXmlElement* inputElement = AddNumbered(*AddNumbered(*analytics, "Device", device), "Input", input);
  // InsertEndChild clones the rule. LinkEndChild would take ownership and later delete an object
  // that belongs to the caller.
  inputElement->InsertEndChild(rule);
  SendDocument(document, kClassEvent);
}

TiXmlElement RuleElement(uint32_t rule, bool alarm, int64_t seconds, int32_t milliseconds) {
  TiXmlElement element("Rule");
  SetNumber(element, "ID", rule);
  SetNumber(element, "Alarm", alarm ? 1 : 0);
  SetTime(element, seconds, milliseconds);
  return element;
}

// 17 significant digits let a double be read back to the same value, so 0.1 becomes
// 0.10000000000000001. The longest finite result has 24 characters, which fits the buffer with its
// zero.
std::string FormatDouble(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The item's value as the host reads it; nothing for a value without a type.
std::optional<std::string> ValueText(const ipcam::MetadataValue& value) {
  // The branch is picked at compile time for each alternative of the variant. A type added to the
  // variant without a branch here still compiles, but falls to the last one and yields no text.
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, int32_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return FormatDouble(v);
        } else if constexpr (std::is_same_v<T, ipcam::SGenericRectangle<int>>) {
          return ipcam::FormatWktPolygon(v);
        } else if constexpr (std::is_same_v<T, ipcam::SPointBase<int>>) {
          return ipcam::FormatWktPoint(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

}  // namespace

void SendDeviceEvent(const TiXmlElement& element) {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("", "", ""));
  TiXmlElement* devices = document.LinkEndChild(new TiXmlElement("Nexo"))->LinkEndChild(new TiXmlElement("Devices"))->ToElement();
  SetNumber(*devices, "ID", kPluginId);
  devices->InsertEndChild(element);
  SendDocument(document, kClassEvent);
}

// The context appears in one of two places: a nonzero one becomes a "Context" element around
// "Video", while 0 leaves "Video" directly under the device and is written as an attribute of
// "Input".
void SendMotionEvent(uint32_t device, uint32_t input, uint32_t context, bool motion, int64_t seconds,
                     int32_t milliseconds) {
  TiXmlElement element = DeviceElement(device);
  TiXmlElement* parent = context == 0 ? &element : AddNumbered(element, "Context", context);
  TiXmlElement* inputElement = AddNumbered(*AddChild(*parent, "Video"), "Input", input);
  SetNumber(*inputElement, "Motion", motion ? 1 : 0);
  SetTime(*inputElement, seconds, milliseconds);
  if (context == 0) SetNumber(*inputElement, "Context", 0);
  SendDeviceEvent(element);
}

void SendHttpStatusEvent(uint32_t device, int32_t status) {
  TiXmlElement element = DeviceElement(device);
  SetNumber(element, "HttpStatus", status);
  SetNumber(element, "Status", 0);
  SendDeviceEvent(element);
}

void SendTransportStatusEvent(uint32_t device, int32_t status) {
  TiXmlElement element = DeviceElement(device);
  SetNumber(element, "TransportStatus", status);
  SetNumber(element, "Status", 0);
  SendDeviceEvent(element);
}

void SendConnectionEvent(const EventAddress& address, int32_t status, int32_t connected) {
  TiXmlElement element = DeviceElement(address.device);
  // The target points into element, so its attributes must be set before SendDeviceEvent copies
  // the tree.
  TiXmlElement* target = StatusTarget(element, address);
  SetNumber(*target, "Connected", connected);
  SetTime(*target, NowSeconds(), 0);
  SetNumber(*target, "Status", status);
  SendDeviceEvent(element);
}

void SendStatusEvent(const EventAddress& address, int32_t status) {
  TiXmlElement element = DeviceElement(address.device);
  SetNumber(*StatusTarget(element, address), "Status", status);
  SendDeviceEvent(element);
}

// The input flag picks the element name: false with number 2 gives Trigger / Output with "Number"
// 2.
void SendTriggerEvent(uint32_t device, uint32_t number, bool input, bool alarm, int64_t seconds,
                      int32_t milliseconds) {
  TiXmlElement element = DeviceElement(device);
  TiXmlElement* trigger = AddNumbered(*AddChild(element, "Trigger"), input ? "Input" : "Output", number);
  SetNumber(*trigger, "Alarm", alarm ? 1 : 0);
  SetTime(*trigger, seconds, milliseconds);
  SendDeviceEvent(element);
}

void SendInputTriggerEvent(uint32_t device, uint32_t number, bool alarm, int64_t seconds, int32_t milliseconds) {
  SendTriggerEvent(device, number, true, alarm, seconds, milliseconds);
}

void SendRuleAlarmEvent(uint32_t device, uint32_t input, uint32_t rule, bool alarm, int64_t seconds,
                        int32_t milliseconds) {
  SendAnalyticsEvent(device, input, RuleElement(rule, alarm, seconds, milliseconds));
}

void SendRuleMetadataEvent(const MetadataEventSink& sink, uint32_t device, uint32_t input, uint32_t rule,
                           bool alarm, const ipcam::MetadataGroups& groups, int64_t seconds, int32_t milliseconds) {
  // This path leaves the sink alone: its document is not cleared, and onClose is not called
  // whatever the host answers, since SendDocument discards the answer.
  if (groups.empty()) {
    SendRuleAlarmEvent(device, input, rule, alarm, seconds, milliseconds);
    return;
  }
  tinyxml2::XMLDocument& document = sink.document;
  // The scratch document still holds the previous event, and without clearing it the new one would
  // be appended to that. Clearing also invalidates every element pointer taken from it earlier, so
  // one sink can serve only one event at a time.
  document.Clear();
  document.InsertEndChild(document.NewDeclaration());
  tinyxml2::XMLElement* analytics = document.InsertEndChild(document.NewElement("Nexo"))->InsertEndChild(document.NewElement("Analytics"))->ToElement();
  analytics->SetAttribute("ID", kPluginId);
  tinyxml2::XMLElement* deviceElement = analytics->InsertNewChildElement("Device");
  deviceElement->SetAttribute("Number", device);
  tinyxml2::XMLElement* inputElement = deviceElement->InsertNewChildElement("Input");
  inputElement->SetAttribute("Number", input);

  // Each group repeats the same ID, alarm state and time, so two groups give two "Rule" elements
  // that differ only in their metadata.
  for (const ipcam::MetadataGroup& group : groups) {
    tinyxml2::XMLElement* ruleElement = inputElement->InsertNewChildElement("Rule");
    ruleElement->SetAttribute("ID", rule);
    ruleElement->SetAttribute("Alarm", alarm ? 1 : 0);
    ruleElement->SetAttribute("Time", seconds);
    ruleElement->SetAttribute("Milliseconds", milliseconds);
    for (const ipcam::SMetadataKeyValue& item : group) {
      tinyxml2::XMLElement* metadata = ruleElement->InsertNewChildElement("EventMetadata");
      metadata->SetAttribute("Key", item.key.c_str());
      // An item without a value text is still sent, with its "Key" and no "Value".
      if (auto text = ValueText(item.value)) metadata->SetAttribute("Value", text->c_str());
      // A missing confidence and one of exactly 0 look the same to the host: both leave the
      // attribute out.
      if (item.confidence && *item.confidence != 0.0) {
        metadata->SetAttribute("Confidence", FormatDouble(*item.confidence).c_str());
      }
    }
  }

  // The printer owns the text that message.data points to, so it has to outlive the call to the
  // host.
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  HostMessage message = MakeHostMessage(kClassAnalyticsMetadata, kSubtypeDocument);
  SetPayloadHeader(message);
  message.data = printer.CStr();
  // The host reads this document up to and including its terminating zero.
  message.dataLength = static_cast<uint32_t>(printer.CStrSize());
  // Without a stored callback CallHost answers 0, so the hook stays uncalled. An empty onClose
  // must be skipped because calling an empty std::function throws.
  if (CallHost(message) == 1 && sink.onClose) sink.onClose();
}

// An empty list still sends the event, with an "AuxCommands" element that has no children.
void SendAuxCommandsEvent(uint32_t device, uint32_t input, const std::vector<AuxCommand>& commands) {
  TiXmlElement element = DeviceElement(device);
  TiXmlElement* aux = AddChild(*AddChild(element, "PTZ"), "AuxCommands");
  SetNumber(*aux, "Input", input);
  for (const auto& [name, value] : commands) {
    TiXmlElement* command = AddChild(*aux, "AuxCommand");
    command->SetAttribute("Name", name);
    command->SetAttribute("Value", value);
  }
  SendDeviceEvent(element);
}

}  // namespace tessera::host
