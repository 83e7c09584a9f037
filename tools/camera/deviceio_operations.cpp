// The device IO service: relays with their state, digital inputs, and the token lists of the sources.
#include <tinyxml2.h>

#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

std::string TokenList(std::string_view element, std::string_view prefix, int count) {
  std::string rows;
  for (int i = 0; i < count; ++i)
    rows += "<tmd:Token>" + EscapeXml(std::string(prefix) + std::to_string(i)) + "</tmd:Token>\n";
  return "<tmd:" + std::string(element) + ">\n" + rows + "</tmd:" + std::string(element) + ">";
}

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<tmd:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kDeviceIo) +
                "</tmd:GetServiceCapabilitiesResponse>");
}

Answer GetRelayOutputs(OperationContext& c) {
  return SoapOk("<tmd:GetRelayOutputsResponse>\n" + RelayOutputsXml(c.state, "tmd:RelayOutputs") +
                "</tmd:GetRelayOutputsResponse>");
}

Answer SetRelayOutputState(OperationContext& c) { return SetRelayState(c, "tmd:SetRelayOutputStateResponse"); }

Answer SetRelayOutputSettings(OperationContext& c) {
  const auto* relay = FirstChild(c.request.Element(), "RelayOutput");
  const char* token = relay != nullptr ? relay->Attribute("token") : nullptr;
  return SetRelaySettings(c, FirstChild(relay, "Properties"), token != nullptr ? token : "",
                          "tmd:SetRelayOutputSettingsResponse");
}

Answer GetDigitalInputs(OperationContext& c) {
  std::string rows;
  for (const auto& input : c.state.inputs)
    rows += FillTemplate(R"(<tmd:DigitalInputs token="{token}" IdleState="{idle}"/>
)",
                         {{"token", input.token}, {"idle", input.idleState}});
  return SoapOk("<tmd:GetDigitalInputsResponse>\n" + rows + "</tmd:GetDigitalInputsResponse>");
}

Answer SetDigitalInputConfigurations(OperationContext& c) {
  // All or nothing: a request naming one unknown input changes none.
  std::vector<std::pair<DigitalInputState*, std::string>> changes;
  for (const auto* entry : Children(c.request.Element(), "DigitalInputs")) {
    const char* token = entry->Attribute("token");
    const char* idle = entry->Attribute("IdleState");
    DigitalInputState* input = nullptr;
    for (auto& candidate : c.state.inputs)
      if (token != nullptr && candidate.token == token) input = &candidate;
    if (input == nullptr) return SoapFault(InvalidArgument("ter:InvalidArgVal", "Unknown digital input token"));
    const std::string state = idle != nullptr ? idle : input->idleState;
    if (state != "open" && state != "closed")
      return SoapFault(InvalidArgument("ter:InvalidArgVal", "Invalid digital input idle state"));
    changes.emplace_back(input, state);
  }
  for (auto& [input, state] : changes) input->idleState = state;
  return SoapOk("<tmd:SetDigitalInputConfigurationsResponse/>");
}

Answer GetVideoSources(OperationContext& c) {
  std::string rows;
  for (int source = 0; source < c.settings.videoSources; ++source)
    rows += "<tmd:Token>" + EscapeXml(VideoSourceToken(source)) + "</tmd:Token>\n";
  return SoapOk("<tmd:GetVideoSourcesResponse>\n" + rows + "</tmd:GetVideoSourcesResponse>");
}

Answer GetAudioSources(OperationContext& c) {
  return SoapOk(TokenList("GetAudioSourcesResponse", "AudioSource_", c.settings.audioSources));
}

Answer GetAudioOutputs(OperationContext& c) {
  return SoapOk(TokenList("GetAudioOutputsResponse", "AudioOutput_", c.settings.audioOutputs));
}

constexpr OperationEntry kOperations[] = {
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetRelayOutputs", GetRelayOutputs},
    {"SetRelayOutputState", SetRelayOutputState},
    {"SetRelayOutputSettings", SetRelayOutputSettings},
    {"GetDigitalInputs", GetDigitalInputs},
    {"SetDigitalInputConfigurations", SetDigitalInputConfigurations},
    {"GetVideoSources", GetVideoSources},
    {"GetAudioSources", GetAudioSources},
    {"GetAudioOutputs", GetAudioOutputs},
};

}  // namespace

std::span<const OperationEntry> DeviceIoOperations() { return kOperations; }

}  // namespace tessera::camera
