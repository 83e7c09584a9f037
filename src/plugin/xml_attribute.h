#pragma once
// Numbers read from the attributes of host documents. The whole text must be the number, so that a
// foreign or damaged attribute never passes for a valid one.

#include <cstdint>
#include <optional>

class TiXmlElement;

std::optional<int64_t> IntAttribute(const TiXmlElement& element, const char* name);
std::optional<uint32_t> UnsignedAttribute(const TiXmlElement& element, const char* name);

// The "Number" of a "Device" element when it names a device, 1 to 255.
std::optional<uint32_t> DeviceNumber(const TiXmlElement& element);
// True when the element's "ID" is this plug-in's id.
bool NamesPlugin(const TiXmlElement& element, uint32_t pluginId);
