// The PTZ service: one node for every video source, with continuous pan/tilt (and zoom when set), a
// presets limit, auxiliary commands, and presets that SetPreset, GotoPreset and RemovePreset keep up.
// Moves and auxiliary commands are answered and left in the request record for tests to read.
#include <algorithm>

#include "operations.h"
#include "xml_text.h"

namespace tessera::camera {
namespace {

// Both tokens also stand inside literals, in kConfiguration and in GetNode's answer. Changing one
// only here would make the camera refuse the token it has just handed out.
constexpr std::string_view kConfigurationToken = "PTZConfig_0";
constexpr std::string_view kNodeToken = "PTZNode_0";

constexpr std::string_view kConfiguration =
    R"(<tptz:PTZConfiguration token="PTZConfig_0"><tt:Name>PTZConfig_0</tt:Name><tt:UseCount>1</tt:UseCount><tt:NodeToken>PTZNode_0</tt:NodeToken></tptz:PTZConfiguration>)";

constexpr std::string_view kPanTiltSpace =
    "<tt:ContinuousPanTiltVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
    "VelocityGenericSpace</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange><tt:YRange>"
    "<tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange></tt:ContinuousPanTiltVelocitySpace>";
// Kept apart from the pan/tilt space because a camera without continuous zoom leaves it out of its
// node.
constexpr std::string_view kZoomSpace =
    "<tt:ContinuousZoomVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace"
    "</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange></tt:ContinuousZoomVelocitySpace>";

// Shared guard of the operations that act on a profile. An empty ProfileToken is refused too, as
// every profile's token starts with "Profile_".
bool KnownProfile(const OperationContext& c) {
  return IsProfileToken(c.settings, ChildText(c.request.Element(), "ProfileToken"));
}

Answer NoProfile() { return SoapFault(InvalidArgument("ter:NoProfile", "No such profile")); }

Answer GetServiceCapabilities(OperationContext& c) {
  return SoapOk("<tptz:GetServiceCapabilitiesResponse>" + ServiceCapabilities(c.settings, Service::kPtz) +
                "</tptz:GetServiceCapabilitiesResponse>");
}

// Every known profile gets the same single configuration, whether or not it has been added to that
// profile.
Answer GetCompatibleConfigurations(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  return SoapOk("<tptz:GetCompatibleConfigurationsResponse>" + std::string(kConfiguration) +
                "</tptz:GetCompatibleConfigurationsResponse>");
}

// Describes the node from the settings, and takes the node's token instead of a profile's.
// Commands are escaped because they are free text from the settings.
Answer GetNode(OperationContext& c) {
  if (ChildText(c.request.Element(), "NodeToken") != kNodeToken) {
    return SoapFault(InvalidArgument("ter:NoEntity", "No such node"));
  }
  std::string commands;
  for (const std::string& command : c.settings.auxiliaryCommands) {
    commands += "<tt:AuxiliaryCommands>" + EscapeXml(command) + "</tt:AuxiliaryCommands>";
  }
  const std::string spaces =
      std::string(kPanTiltSpace) + (c.settings.continuousZoom ? std::string(kZoomSpace) : std::string());
  // The ONVIF schema fixes the order of these children, so the auxiliary commands are gathered
  // first but placed after HomeSupported.
  return SoapOk(
      "<tptz:GetNodeResponse><tptz:PTZNode token=\"PTZNode_0\" FixedHomePosition=\"false\">"
      "<tt:Name>PTZNode_0</tt:Name><tt:SupportedPTZSpaces>" +
      spaces + "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>" + std::to_string(c.settings.maxPresets) +
      "</tt:MaximumNumberOfPresets><tt:HomeSupported>false</tt:HomeSupported>" + commands +
      "</tptz:PTZNode></tptz:GetNodeResponse>");
}

// The profile is only checked, not used to filter: presets belong to the camera, so one made
// through any profile is listed for all. They come in the order in which they were made.
Answer GetPresets(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  std::string rows;
  for (const auto& [token, name] : c.state.presets) {
    rows += "<tptz:Preset token=\"" + EscapeXml(token) + "\"><tt:Name>" + EscapeXml(name) + "</tt:Name></tptz:Preset>";
  }
  return SoapOk("<tptz:GetPresetsResponse>" + rows + "</tptz:GetPresetsResponse>");
}

// Works in two ways: with a token it updates that preset, without one it makes a new preset. The
// new list is what GetPresets, GotoPreset and RemovePreset then see.
Answer SetPreset(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  const std::string name = ChildText(c.request.Element(), "PresetName");
  const std::string token = ChildText(c.request.Element(), "PresetToken");
  auto& presets = c.state.presets;
  // An update does not pass the limit check below, so a camera that is full can still rename its
  // presets.
  if (!token.empty()) {
    const auto found = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.first == token; });
    if (found == presets.end()) return SoapFault(InvalidArgument("ter:NoToken", "No such preset"));
    // An empty name keeps the old one. The answer is a success either way, with the token
    // unchanged.
    if (!name.empty()) found->second = name;
    return SoapOk("<tptz:SetPresetResponse><tptz:PresetToken>" + EscapeXml(token) +
                  "</tptz:PresetToken></tptz:SetPresetResponse>");
  }
  // Tested before the counter moves, so a refused request uses up no token. With a limit of 8 the
  // eighth preset is still made and the ninth is refused; a limit of 0 refuses each new one.
  if (static_cast<int>(presets.size()) >= c.settings.maxPresets) {
    return SoapFault(FaultSpec{"env:Receiver", "ter:TooManyPresets", "No room for another preset", 500});
  }
  // The counter only goes up here and RemovePreset does not turn it back, so a token is not handed
  // out again: if Preset_5 is the newest and is removed, the next is Preset_6.
  const std::string made = "Preset_" + std::to_string(c.state.nextPresetToken++);
  // A preset made without a name takes its token as its name.
  presets.emplace_back(made, name.empty() ? made : name);
  return SoapOk("<tptz:SetPresetResponse><tptz:PresetToken>" + EscapeXml(made) +
                "</tptz:PresetToken></tptz:SetPresetResponse>");
}

bool HasPreset(const OperationContext& c, const std::string& token) {
  return std::any_of(c.state.presets.begin(), c.state.presets.end(), [&](const auto& p) { return p.first == token; });
}

// Changes no state: the presets hold a token and a name but no position, so the answer only
// confirms that the preset exists.
Answer GotoPreset(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  if (!HasPreset(c, ChildText(c.request.Element(), "PresetToken"))) {
    return SoapFault(InvalidArgument("ter:NoToken", "No such preset"));
  }
  return SoapOk("<tptz:GotoPresetResponse/>");
}

Answer RemovePreset(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  const std::string token = ChildText(c.request.Element(), "PresetToken");
  // Tested first because erase_if accepts a token that matches nothing, and the client would get a
  // success for a preset that was never there.
  if (!HasPreset(c, token)) return SoapFault(InvalidArgument("ter:NoToken", "No such preset"));
  std::erase_if(c.state.presets, [&](const auto& p) { return p.first == token; });
  return SoapOk("<tptz:RemovePresetResponse/>");
}

// The velocity is not read, so a value outside the ranges that GetNode announces is accepted as
// well.
Answer ContinuousMove(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  return SoapOk("<tptz:ContinuousMoveResponse/>");
}

Answer AbsoluteMove(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  return SoapOk("<tptz:AbsoluteMoveResponse/>");
}

Answer Stop(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  return SoapOk("<tptz:StopResponse/>");
}

// The command must equal one of the configured texts exactly, the same ones that GetNode lists,
// and it is echoed in the answer.
Answer SendAuxiliaryCommand(OperationContext& c) {
  if (!KnownProfile(c)) return NoProfile();
  const std::string command = ChildText(c.request.Element(), "AuxiliaryData");
  const auto& known = c.settings.auxiliaryCommands;
  if (std::find(known.begin(), known.end(), command) == known.end()) {
    return SoapFault(InvalidArgument("ter:InvalidArgVal", "No such auxiliary command"));
  }
  return SoapOk("<tptz:SendAuxiliaryCommandResponse><tptz:AuxiliaryResponse>" + EscapeXml(command) +
                "</tptz:AuxiliaryResponse></tptz:SendAuxiliaryCommandResponse>");
}

// The names are the request elements' local names that AnswerOperation searches for. A new
// operation can be reached only once it has a row here.
constexpr OperationEntry kOperations[] = {
    {"GetServiceCapabilities", GetServiceCapabilities},
    {"GetCompatibleConfigurations", GetCompatibleConfigurations},
    {"GetNode", GetNode},
    {"GetPresets", GetPresets},
    {"SetPreset", SetPreset},
    {"GotoPreset", GotoPreset},
    {"RemovePreset", RemovePreset},
    {"ContinuousMove", ContinuousMove},
    {"AbsoluteMove", AbsoluteMove},
    {"Stop", Stop},
    {"SendAuxiliaryCommand", SendAuxiliaryCommand},
};

}  // namespace

// Adds the configuration for both media services, so the caller names the response element, with
// its prefix. The service switch is tested here because such a request arrives through a media
// service, whose own switch says nothing about PTZ.
Answer AddPtzConfiguration(OperationContext& c, std::string_view profile, std::string_view token,
                           std::string_view responseElement) {
  if (!c.settings.ptzService) return SoapFault(ActionNotSupported(c.settings));
  if (!IsProfileToken(c.settings, profile)) return NoProfile();
  if (token != kConfigurationToken) return SoapFault(InvalidArgument("ter:NoConfig", "No such configuration"));
  // Stores its own copy of the token, as the view may not outlive the request. Adding the
  // configuration to the same profile again is answered as a success too.
  c.state.ptzProfiles.insert(std::string(profile));
  return SoapOk("<" + std::string(responseElement) + "/>");
}

// The span points at a table with static storage, so it stays valid after the return.
std::span<const OperationEntry> PtzOperations() { return kOperations; }

}  // namespace tessera::camera
