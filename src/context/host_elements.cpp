// A stream's part of the host documents: its "Channel" in the capabilities document and its "Input" in
// the configuration, and the host's changes of both, which reach the camera as an encoder write or a
// network configuration.
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <tinyxml.h>

#include "context/context.h"
#include "host/host_log.h"
#include "settings/camera_config.h"

namespace tessera::context {
namespace {

constexpr int kHostStandardJpeg = 0;
constexpr int kHostStandardMpeg4 = 4;
constexpr int kHostStandardH264 = 5;
constexpr int kHostStandardH265 = 6;

bool IntAttribute(const TiXmlElement& element, const char* name, int& value) {
  return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

// The nearest integer, a half to the even one.
int NearestInt(float value) { return TruncatedToInt(std::nearbyint(static_cast<double>(value))); }

void StoreElementCopy(std::unique_ptr<TiXmlElement>& stored, const TiXmlElement* element) {
  if (element == nullptr) return;
  stored.reset(element->Clone()->ToElement());
}

void AppendCopy(TiXmlElement& parent, const std::unique_ptr<TiXmlElement>& stored) {
  if (stored) parent.LinkEndChild(stored->Clone());
}

}  // namespace

int HostQualityNumber(float quality) {
  // NaN and everything below 1 give 1.
  const int rounded = NearestInt(quality);
  return rounded >= 1 ? rounded : 1;
}

int EncoderTypeOfStandard(int standard) {
  switch (standard) {
    case kHostStandardJpeg:
      return kEncoderJpeg;
    case kHostStandardMpeg4:
      return kEncoderMpeg4;
    case kHostStandardH264:
      return kEncoderH264;
    case kHostStandardH265:
      return kEncoderH265;
    default:
      return kEncoderNone;
  }
}

bool Context::HasMotionSource() const {
  if (metadataConfigured) return true;
  if (!metadataConfiguration) return false;
  using settings::EventType;
  const EventType type = device.Config().GetMotionEventType().value;
  return type == EventType::kMetadata || type == EventType::kAll;
}

// ---- Writers ----

void Context::WriteChannelXml(TiXmlElement& parent, int, ContextInput& input, StreamCapabilities& capabilities,
                              bool& active, bool& connected) {
  const int number = input.GetInputNumber();
  auto* channel = parent.LinkEndChild(new TiXmlElement("Channel"))->ToElement();
  channel->SetAttribute("Enabled", hostWanted ? 1 : 0);
  channel->SetAttribute("Number", number);
  channel->SetAttribute("Standard", encoder.encoderType);
  channel->SetAttribute("Width", encoder.width);
  channel->SetAttribute("Height", encoder.height);
  channel->SetAttribute("Quality", HostQualityNumber(encoder.quality));
  channel->SetAttribute("Framerate", encoder.frameRate);
  const auto own = capabilities.frameRatesByInput.find(number);
  if (own != capabilities.frameRatesByInput.end() && own->second != capabilities.frameRates) {
    channel->SetAttribute("FramerateSteps", JoinIntList(own->second));
  }
  // The id is unsigned: streams from 8 on set its top bit.
  channel->SetAttribute("ID", std::to_string(GetChannelId()));
  // What this document shows of the model, so that a re-read reports only what differs from it.
  if (m_analyticsModel) analyticsShown = MotionSettingsText();
  // Without the analytics model's windows or masks the primary stream offers one window over the whole
  // picture.
  if (!WriteHostMotionSettings(*channel) && HasMotionSource() && IsPrimary()) {
    channel->SetAttribute("Mask", "@   ");
    channel->SetAttribute("MaskWidth", encoder.width);
    channel->SetAttribute("MaskHeight", encoder.height);
  }
  active = hostEnabled && hostWanted;
  connected = active && connectionStatus != 0;
}

void Context::WriteInputConfigXml(TiXmlElement& element, ContextInput& input) {
  element.SetAttribute("Number", input.GetInputNumber());
  element.SetAttribute("Name", displayName);
  AppendCopy(element, scheduleElement);
  AppendCopy(element, osdElement);
  if (digPtzElement) {
    auto* digPtz = element.LinkEndChild(digPtzElement->Clone())->ToElement();
    if (stream && !stream->Mode().empty() && !stream->Params().empty()) {
      digPtz->SetAttribute("Mode", stream->Mode());
      digPtz->SetAttribute("Params", stream->Params());
    }
  }
  if (HasMotionSource()) {
    auto* motion = element.LinkEndChild(new TiXmlElement("Motion"))->ToElement();
    motion->SetAttribute("PreMotion", preMotion);
    motion->SetAttribute("PostMotion", postMotion);
  }
  if (IsPrimary()) onvif::BuildTemplateValues(element, device.GetNetworkSettings(), device.GetTemplateMode());
}

void Context::AddInputConfigXml(TiXmlElement& parent, ContextInput& input) {
  if (parent.ValueStr() != "Video") return;
  auto* element = parent.LinkEndChild(new TiXmlElement("Input"))->ToElement();
  WriteInputConfigXml(*element, input);
  element->SetAttribute("Number", input.GetInputNumber());
}

void Context::MergeCapabilities(ContextInput& input, StreamCapabilities& capabilities) {
  capabilities.Merge(input.GetInputNumber(), encoder.resolutions, encoder.frameRateMin, encoder.frameRateMax,
                     encoder.frameRateSteps, encoder.encoderTypes);
}

// ---- The host's elements ----

int Context::OnHostMessage(const TiXmlElement& element, int restoredFlag, ContextInput& input) {
  const bool restored = restoredFlag != 0;
  const std::string& name = element.ValueStr();
  if (name == "Input") {
    int number = 0;
    if (!IntAttribute(element, "Number", number) || number != input.GetInputNumber()) return 0;
    int deleted = 0;
    if (IntAttribute(element, "Delete", deleted)) {
      Close(true);
      hostEnabled = false;
      return 1;
    }
    hostEnabled = true;
    return ApplyInputConfigXml(element, restored, input) ? 1 : 0;
  }
  if (name == "PTZ") return ApplyHostPtzConfig(element, restored, input) ? 1 : 0;
  if (name != "Codec") return 0;
  bool changed = false;
  for (const TiXmlElement* encoderElement = element.FirstChildElement("Encoder"); encoderElement != nullptr;
       encoderElement = encoderElement->NextSiblingElement("Encoder")) {
    int encoderNumber = 0;
    if (!IntAttribute(*encoderElement, "Number", encoderNumber) || encoderNumber < 0) continue;
    for (const TiXmlElement* audio = encoderElement->FirstChildElement("AudioChannel"); audio != nullptr;
         audio = audio->NextSiblingElement("AudioChannel")) {
      changed = SetAudioChannelEnabled(*audio, encoderNumber, restored, input) || changed;
    }
    for (const TiXmlElement* channel = encoderElement->FirstChildElement("Channel"); channel != nullptr;
         channel = channel->NextSiblingElement("Channel")) {
      int number = 0;
      if (!IntAttribute(*channel, "Number", number) || number != input.GetInputNumber()) continue;
      changed = ApplyChannelXml(*channel, restored, input) || changed;
    }
  }
  return changed ? 1 : 0;
}

bool Context::ApplyInputConfigXml(const TiXmlElement& element, bool restored, ContextInput&) {
  bool changed = false;
  if (const char* name = element.Attribute("Name"); name != nullptr && displayName != name) {
    displayName = name;
    changed = true;
  }
  const TiXmlElement* schedule = element.FirstChildElement("Schedule");
  const TiXmlElement* osd = element.FirstChildElement("OSD");
  const TiXmlElement* digPtz = element.FirstChildElement("DigPTZ");
  StoreElementCopy(scheduleElement, schedule);
  StoreElementCopy(osdElement, osd);
  StoreElementCopy(digPtzElement, digPtz);
  changed = changed || schedule != nullptr || osd != nullptr || digPtz != nullptr;
  if (restored && stream && digPtzElement) {
    const char* mode = digPtzElement->Attribute("Mode");
    const char* params = digPtzElement->Attribute("Params");
    if (mode != nullptr && params != nullptr) {
      stream->SetMode(mode);
      stream->SetParams(params);
    }
  }
  if (const TiXmlElement* motion = element.FirstChildElement("Motion")) {
    int value = 0;
    if (IntAttribute(*motion, "PreMotion", value) && value != preMotion) {
      preMotion = value;
      changed = true;
    }
    if (IntAttribute(*motion, "PostMotion", value) && value != postMotion) {
      postMotion = value;
      changed = true;
    }
  }
  if (!restored) {
    // A network configuration goes to the device, which sends what differs from the camera's settings; an
    // absolute PTZ position moves the camera.
    const onvif::TemplateValues values =
        onvif::ParseTemplateValues(element, device.GetTemplateMode(), device.GetNetworkSettings());
    if (const auto* network = std::get_if<onvif::NetworkConfigInfo>(&values)) device.ApplyNetworkConfig(*network);
    if (const auto* position = std::get_if<onvif::AbsolutePtzCoordinates>(&values)) MoveToPosition(element, *position);
  }
  return changed && !restored;
}

bool Context::ApplyChannelXml(const TiXmlElement& element, bool restored, ContextInput&) {
  bool changed = false;
  int value = 0;
  if (IntAttribute(element, "Enabled", value)) {
    if (value == 0 && hostWanted) Close(false);
    hostWanted = value != 0;
    changed = true;
  }
  int frameRate = encoder.frameRate;
  int quality = NearestInt(encoder.quality);
  int width = encoder.width;
  int height = encoder.height;
  int standard = encoder.encoderType;
  IntAttribute(element, "Framerate", frameRate);
  IntAttribute(element, "Quality", quality);
  IntAttribute(element, "Width", width);
  IntAttribute(element, "Height", height);
  IntAttribute(element, "Standard", standard);
  const int type = EncoderTypeOfStandard(standard);
  LogLine(host::kLog25, fmt::format("added flag is {}, old codec {}, new codec {}", hostEnabled ? 1 : 0,
                                    EncoderLogName(encoder.encoderType), EncoderLogName(type)));
  const bool same = frameRate == encoder.frameRate && quality == NearestInt(encoder.quality) &&
                    width == encoder.width && height == encoder.height && type == encoder.encoderType;
  if (restored || !device.IsEnabled() || same) {
    encoder.frameRate = frameRate;
    encoder.encoderType = type;
    encoder.width = width;
    encoder.height = height;
    encoder.quality = static_cast<float>(quality);
    const bool motion = ApplyHostMotionSettings(element, restored);
    return (changed || !same || motion) && !restored;
  }
  LogLine(host::kLog25, "Processing video encoder change");
  Close(false);
  SoapCallKind kind = SoapCallKind::TrtGetVideoEncoderConfigurationOptions;
  if (!device.Media2Address().empty() && !device.UsesMedia1()) {
    kind = SoapCallKind::Tr2GetVideoEncoderConfigurationOptions;
  } else if (device.Media1Address().empty()) {
    ApplyHostMotionSettings(element, restored);
    return true;
  }
  // The stored values stay until the chain has written the camera and read it back.
  if (auto call = MakeRequest(kind)) {
    call->mode = kChangeRequested;
    call->Set("Framerate", frameRate);
    call->Set("Quality", static_cast<float>(quality));
    call->Set("Width", width);
    call->Set("Height", height);
    call->Set("Standard", standard);
    QueueSoapCall(std::move(call));
  }
  ApplyHostMotionSettings(element, restored);
  return true;
}

}  // namespace tessera::context
