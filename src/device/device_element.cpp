// The device's host elements: the "Device" element of configuration documents, the device's part of the
// capabilities document, the write document, and the analytics elements.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include <tinyxml.h>

#include "camvault/camvault_scheduler.h"
#include "device/device_backfill.h"
#include "device/tessera_device.h"
#include "host/event_documents.h"
#include "host/host_message.h"
#include "net/http_config_xml.h"
#include "platform/clock.h"
#include "plugin/address_banks.h"
#include "plugin/ip_plugin_instance.h"
#include "util/param_map.h"

using tessera::context::StreamCapabilities;
using tessera::device::VideoInput;
using tessera::util::ParamMap;

namespace {

constexpr uint32_t kHttpsUnverified = 2;
constexpr uint32_t kHttpsUnverifiedReported = 3;
constexpr const char* kBankOption = "bank";
constexpr int kChannelsPerEncoder = 16;

bool HasBankOption(const tessera::net::HttpConfig& endpoint, std::string& value) {
  return endpoint.options.Get(kBankOption, value) == ParamMap::kValueFound;
}

// The bank a "bank" value names, 0 for anything but 1 to 4.
int32_t BankOf(const std::string& value) {
  try {
    return tessera::device::ParseBank(value).value_or(0);
  } catch (const std::logic_error&) {
    return 0;
  }
}

bool IntAttribute(const TiXmlElement& element, const char* name, int& value) {
  return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

template <typename F>
void ForEachChild(const TiXmlElement& parent, const char* name, F&& f) {
  for (const TiXmlElement* child = parent.FirstChildElement(name); child != nullptr;
       child = child->NextSiblingElement(name)) {
    f(*child);
  }
}

}  // namespace

void TesseraDevice::UpdateBankRegistration(bool hadBankOption, const std::string& oldAddress, int32_t oldBank) {
  std::string bankValue;
  const bool hasBankOption = HasBankOption(endpoint, bankValue);
  if (!hadBankOption && !hasBankOption) return;
  const int32_t newBank = hasBankOption ? BankOf(bankValue) : 0;
  if (hadBankOption && hasBankOption && newBank == oldBank && oldAddress == GetAddress()) return;
  AddressBanks* banks = Banks();
  // Removed under the address it was registered with, even when the address changed too.
  if (hadBankOption && banks != nullptr && oldBank != 0) {
    banks->RemoveAddressBank(oldAddress, static_cast<uint8_t>(oldBank));
  }
  bank = newBank;
  if (!hasBankOption || bank == 0) return;
  if (banks != nullptr) banks->AddAddressBank(GetAddress(), static_cast<uint8_t>(bank));
  if (!hadBankOption && mode != ConfigMode::kFromHost && banks != nullptr) RearrangeInputsByBank();
}

bool TesseraDevice::ApplyDeviceXml(const TiXmlElement& device, bool newOrRestored) {
  MarkForPass();
  std::string oldBankValue;
  const bool hadBankOption = HasBankOption(endpoint, oldBankValue);
  const int32_t oldBank = bank;
  const std::string oldAddress = GetAddress();

  const auto changes =
      tessera::device::ParseDeviceRecord(endpoint, credentials, enabled, identity, device, newOrRestored);
  if (changes.endpointDifference != 0) UpdateBankRegistration(hadBankOption, oldAddress, oldBank);

  bool changed = changes.endpointChanged;
  if (changes.endpointDifference != 0 || changes.enabledChanged || changes.credentialsChanged) {
    if (changes.enabledChanged && !enabled) OnDisabled();
    Close(enabled);
    changed = true;
  }
  if (const TiXmlElement* video = device.FirstChildElement("Video")) changed |= ApplyVideoXml(*video, newOrRestored);
  if (const TiXmlElement* audio = device.FirstChildElement("Audio")) changed |= ApplyAudioXml(*audio, newOrRestored);
  if (const TiXmlElement* codec = device.FirstChildElement("Codec")) {
    inputs.ForEach([&](VideoInput& input) { changed |= input.ApplyHostXml(*codec, newOrRestored ? 1 : 0, 0) != 0; });
  }
  if (const TiXmlElement* trigger = device.FirstChildElement("Trigger")) {
    changed |= ApplyTriggerXml(*trigger, newOrRestored);
  }
  if (const TiXmlElement* ptz = device.FirstChildElement("PTZ")) changed |= ApplyPtzXml(*ptz, newOrRestored);
  ForEachChild(device, "Context", [&](const TiXmlElement& context) {
    int stream = 0;
    if (!IntAttribute(context, "Number", stream) || stream < 0 || stream >= tessera::device::kMaxStreams) return;
    inputs.ForEach(
        [&](VideoInput& input) { changed |= input.ApplyHostXml(context, newOrRestored ? 1 : 0, stream) != 0; });
  });
  return changed;
}

bool TesseraDevice::ApplyVideoXml(const TiXmlElement& video, bool restored) {
  bool changed = false;
  int count = 0;
  if (IntAttribute(video, "Inputs", count)) SetInputCount(count);
  ForEachChild(video, "Input", [&](const TiXmlElement& element) {
    int number = 0;
    if (!IntAttribute(element, "Number", number) || number < 0 || number >= inputs.Count()) return;
    if (VideoInput* input = inputs.At(number)) changed |= input->ApplyHostXml(element, restored ? 1 : 0, 0) != 0;
  });
  return changed;
}

bool TesseraDevice::ApplyAudioXml(const TiXmlElement& audio, bool newOrRestored) {
  // The counts are the camera's once it has answered; the host's settings of each channel always apply.
  int count = 0;
  if (newOrRestored && IntAttribute(audio, "Inputs", count)) SetAudioCounts(count, audioOutputCount);
  if (newOrRestored && IntAttribute(audio, "Outputs", count)) SetAudioCounts(audioSourceCount, count);
  ForEachChild(audio, "Input", [&](const TiXmlElement& element) {
    int number = 0;
    if (!IntAttribute(element, "Number", number) || number < 0) return;
    if (number < audioSourceCount) {
      if (VideoInput* input = inputs.At(number)) input->ApplyAudioInputXml(element);
    } else if (number == audioSourceCount) {
      if (VideoInput* first = inputs.At(0)) first->ApplyAudioOutputXml(element);
    }
  });
  return true;
}

bool TesseraDevice::ApplyTriggerXml(const TiXmlElement& trigger, bool newOrRestored) {
  using tessera::device::OnvifInputTrigger;
  int count = 0;
  if (IntAttribute(trigger, "Inputs", count)) {
    digitalInputs.resize(tessera::device::ClampCount(count, tessera::device::kMaxTriggers));
  }
  bool idleStateChanged = false;
  ForEachChild(trigger, "Input", [&](const TiXmlElement& element) {
    int number = 0;
    int normallyClosed = 0;
    const char* name = element.Attribute("Name");
    if (name == nullptr || !IntAttribute(element, "Number", number) || number < 0 ||
        number >= static_cast<int>(digitalInputs.size()) || !IntAttribute(element, "NormallyClosed", normallyClosed))
      return;
    OnvifInputTrigger& input = digitalInputs[number];
    input.idleLevel = normallyClosed != 0 ? OnvifInputTrigger::kNormallyClosed : OnvifInputTrigger::kNormallyOpen;
    const int wanted = normallyClosed != 0 ? tessera::device::RelaySettings::kClosed : tessera::device::RelaySettings::kOpen;
    if (input.onvifIdleState != wanted) idleStateChanged = true;
    input.name = name;
    input.onvifIdleState = wanted;
    const bool active = digitalInputOptions ? input.currentLevel != OnvifInputTrigger::kNoLevel &&
                                                  input.currentLevel != input.idleLevel
                                            : input.currentLevel == OnvifInputTrigger::kNormallyClosed;
    tessera::host::SendInputTriggerEvent(Number(), static_cast<uint32_t>(number), active,
                                         tessera::platform::WallMs() / 1000, 0);
  });
  const bool cameraNamedInputs = std::any_of(digitalInputs.begin(), digitalInputs.end(),
                                             [](const OnvifInputTrigger& input) { return !input.token.empty(); });
  if (idleStateChanged && digitalInputOptions && cameraNamedInputs) {
    if (auto call = MakeRequest(SoapCallKind::TmdSetDigitalInputConfig)) {
      call->Set("DigitalInputs", digitalInputs);
      QueueSoapCall(std::move(call));
    }
  }
  if (IntAttribute(trigger, "Outputs", count)) relays.resize(tessera::device::ClampCount(count, tessera::device::kMaxTriggers));
  ForEachChild(trigger, "Output", [&](const TiXmlElement& element) {
    int number = 0;
    if (!IntAttribute(element, "Number", number) || number < 0 || number >= static_cast<int>(relays.size())) return;
    auto& relay = relays[number];
    const int idleState = relay.settings.idleState;
    // Only the host's change on a running device is news to the camera: the saved file and an unchanged
    // value repeat what it has, and a relay it has not named cannot be set.
    if (!relay.ApplyConfigXml(&element) || newOrRestored || relay.settings.idleState == idleState ||
        relay.token.empty())
      return;
    if (auto call = MakeRequest(SoapCallKind::TdsSetRelayOutputSettings)) {
      call->Set("RelayOutputToken", relay.token);
      call->Set("Settings", relay.settings);
      QueueSoapCall(std::move(call));
    }
  });
  return true;
}

bool TesseraDevice::ApplyPtzXml(const TiXmlElement& ptz, bool restored) {
  bool changed = false;
  const auto toInput = [&](const TiXmlElement& child) {
    int number = 0;
    if (!IntAttribute(child, "Input", number)) number = 0;
    if (VideoInput* input = inputs.At(number)) changed |= input->ApplyHostXml(ptz, restored ? 1 : 0, 0) != 0;
  };
  ForEachChild(ptz, "Presets", toInput);
  ForEachChild(ptz, "AuxCommands", [&](const TiXmlElement& child) {
    int number = 0;
    if (IntAttribute(child, "Input", number)) toInput(child);
  });
  return changed;
}

void TesseraDevice::OnDisabled() {
  // A disabled device serves no bank, whether or not recordings are scheduled.
  if (AddressBanks* banks = Banks(); banks != nullptr && bank != 0) {
    banks->RemoveAddressBank(GetAddress(), static_cast<uint8_t>(bank));
  }
  if (backfill && backfill->Driver() != nullptr) backfill->Driver()->CancelDownload();
  if (scheduler != nullptr) {
    const ipcam::SCamVaultDeviceKey key{0, Number(), tessera::host::kPluginId};
    const std::chrono::system_clock::time_point now{std::chrono::milliseconds(tessera::platform::WallMs())};
    scheduler->OnConnectionStatus(key, ipcam::ECamVaultConnection::kDisconnected, now);
  }
  if (backfill) backfill->OnConnectionLost();
}

TiXmlElement* TesseraDevice::WriteDeviceXml(TiXmlElement& devices) {
  onvif::BuildConfigTemplates(devices);
  // A device without a bank on a camera that other devices share takes the first bank once the host
  // sends its element back with this option.
  std::string bankValue;
  if (bank == 0 && !HasBankOption(endpoint, bankValue) && IsAddressShared()) endpoint.options.Set(kBankOption, "1");

  auto* element = devices.LinkEndChild(new TiXmlElement("Device"))->ToElement();
  element->SetAttribute("Number", std::to_string(Number()));
  element->SetAttribute("Enabled", enabled ? 1 : 0);
  if (endpoint.mode == kHttpsUnverified) endpoint.mode = kHttpsUnverifiedReported;
  tessera::net::WriteHttpConfigXml(endpoint, *element);
  // The host is given the clear password; AddPrivateXml replaces it in the copy that is saved.
  tessera::net::WriteCredentialsXml(credentials.User(), credentials.Password(), *element);
  element->SetAttribute("OEM", identity.oem);
  element->SetAttribute("Name", identity.name);
  element->SetAttribute("Serial", identity.serial);
  element->SetAttribute("Firmware", identity.firmware);
  if (scheduler != nullptr) camVaultRecording = scheduler->IsDeviceRecording(Number());
  element->SetAttribute("CamVaultSupported", camVaultRecording ? "1" : "0");

  std::map<int, StreamCapabilities> table;
  for (int i = 0; i < inputs.Count(); ++i) {
    if (VideoInput* input = inputs.At(i)) input->CollectEncoderCapabilities(table);
  }
  WriteVideoXml(*element, 0);
  WriteAudioXml(*element);
  WriteCodecXml(*element, 0, table[0]);
  WritePtzXml(*element);
  WriteTriggerXml(*element);
  // Every stream number that some input has gets its element, also where the numbers leave gaps.
  for (auto& [stream, capabilities] : table) {
    if (stream == 0) continue;
    auto* context = element->LinkEndChild(new TiXmlElement("Context"))->ToElement();
    context->SetAttribute("Number", stream);
    WriteVideoXml(*context, stream);
    WriteCodecXml(*context, stream, capabilities);
  }
  return element;
}

void TesseraDevice::WriteVideoXml(TiXmlElement& parent, int stream) {
  auto* video = parent.LinkEndChild(new TiXmlElement("Video"))->ToElement();
  video->SetAttribute("Inputs", inputs.Count());
  for (int i = 0; i < inputs.Count(); ++i) {
    if (VideoInput* input = inputs.At(i)) input->AddStreamInputXml(*video, stream);
  }
}

void TesseraDevice::WriteAudioXml(TiXmlElement& parent) {
  auto* audio = parent.LinkEndChild(new TiXmlElement("Audio"))->ToElement();
  audio->SetAttribute("Inputs", audioSourceCount);
  if (audioOutputCount > 0) audio->SetAttribute("Outputs", audioOutputCount);
  for (int i = 0; i < audioSourceCount; ++i) {
    VideoInput* input = inputs.At(i);
    if (input == nullptr) continue;
    if (auto child = input->WriteAudioInputXml(i)) {
      child->SetAttribute("Number", i);
      audio->LinkEndChild(child.release());
    }
  }
  for (int i = 0; i < audioOutputCount; ++i) {
    VideoInput* input = inputs.At(i);
    if (input == nullptr) continue;
    if (auto child = input->WriteAudioOutputXml(i)) {
      child->SetAttribute("Number", audioSourceCount + i);
      audio->LinkEndChild(child.release());
    }
  }
}

void TesseraDevice::WriteCodecXml(TiXmlElement& parent, int stream, StreamCapabilities& capabilities) {
  using tessera::context::JoinIntList;
  using tessera::context::JoinIntSet;
  auto* codec = parent.LinkEndChild(new TiXmlElement("Codec"))->ToElement();
  if (capabilities.encoderTypes.empty()) {
    codec->SetAttribute("MinStandard", 0);
    codec->SetAttribute("MaxStandard", 0);
  } else {
    codec->SetAttribute("MinStandard", *capabilities.encoderTypes.begin());
    codec->SetAttribute("MaxStandard", *capabilities.encoderTypes.rbegin());
    codec->SetAttribute("Steps", JoinIntSet(capabilities.encoderTypes));
  }
  auto* framerate = codec->LinkEndChild(new TiXmlElement("Framerate"))->ToElement();
  if (capabilities.frameRates.empty()) {
    framerate->SetAttribute("Min", capabilities.frameRateMin);
    framerate->SetAttribute("Max", capabilities.frameRateMax);
  } else {
    framerate->SetAttribute("Steps", JoinIntList(capabilities.frameRates));
    framerate->SetAttribute("Min", *capabilities.frameRates.begin());
    framerate->SetAttribute("Max", *capabilities.frameRates.rbegin());
  }
  for (const auto& entry : capabilities.resolutions) tessera::context::WriteResolutionXml(*codec, entry);

  bool reported = false;
  bool running = true;
  const auto note = [&](bool found, bool streamRunning) {
    if (!found) return;
    reported = true;
    running = running && streamRunning;
  };
  const auto writeEncoder = [&](int encoderNumber, bool video, bool audio, bool outputs) {
    auto* encoder = codec->LinkEndChild(new TiXmlElement("Encoder"))->ToElement();
    encoder->SetAttribute("Number", encoderNumber);
    for (int slot = 0; slot < tessera::device::kMaxInputs; ++slot) {
      VideoInput* input = inputs.At(slot);
      if (input == nullptr || input->GetInputNumber() / kChannelsPerEncoder != encoderNumber) continue;
      tessera::context::IContext* context = input->GetContext(stream);
      if (context == nullptr) continue;
      bool found = false;
      bool streamRunning = false;
      if (video) {
        context->WriteChannelXml(*encoder, encoderNumber, *input, capabilities, found, streamRunning);
        note(found, streamRunning);
      }
      if (audio) {
        found = streamRunning = false;
        context->WriteAudioChannelXml(*encoder, encoderNumber, *input, found, streamRunning);
        note(found, streamRunning);
      }
    }
    VideoInput* first = inputs.At(0);
    tessera::context::IContext* firstContext = first != nullptr && outputs ? first->GetContext(stream) : nullptr;
    for (int i = 0; firstContext != nullptr && i < audioOutputCount; ++i) {
      const int hostNumber = audioSourceCount + i;
      if (hostNumber / kChannelsPerEncoder == encoderNumber) {
        firstContext->WriteAudioOutputChannelXml(*encoder, hostNumber, audioSourceCount);
      }
    }
    return encoder;
  };
  std::vector<TiXmlElement*> encoders{writeEncoder(0, true, true, true)};
  if (inputs.Count() == kChannelsPerEncoder || audioSourceCount + audioOutputCount >= kChannelsPerEncoder) {
    encoders.push_back(writeEncoder(1, true, inputs.Count() > kChannelsPerEncoder,
                                    inputs.Count() + audioOutputCount > kChannelsPerEncoder));
  }
  for (TiXmlElement* encoder : encoders) encoder->SetAttribute("Running", reported && running ? 1 : 0);
}

void TesseraDevice::WritePtzXml(TiXmlElement& parent) {
  inputs.ForEach([&](VideoInput& input) {
    if (tessera::context::IContext* primary = input.GetContext(0)) {
      primary->WritePtzConfigXml(parent, input);
      primary->ReportAuxCommands();
    }
  });
}

void TesseraDevice::WriteTriggerXml(TiXmlElement& parent) {
  // Only the first bank's device reports the camera's relays and inputs.
  if (bank > 1) return;
  auto* trigger = parent.LinkEndChild(new TiXmlElement("Trigger"))->ToElement();
  trigger->SetAttribute("Outputs", static_cast<int>(relays.size()));
  for (std::size_t i = 0; i < relays.size(); ++i) {
    TiXmlElement* output = relays[i].WriteConfigXml();
    output->SetAttribute("Number", static_cast<int>(i));
    trigger->LinkEndChild(output);
  }
  trigger->SetAttribute("Inputs", static_cast<int>(digitalInputs.size()));
  for (std::size_t i = 0; i < digitalInputs.size(); ++i) {
    auto* input = trigger->LinkEndChild(new TiXmlElement("Input"))->ToElement();
    input->SetAttribute("Number", static_cast<int>(i));
    input->SetAttribute("Name", digitalInputs[i].name);
    input->SetAttribute("NormallyClosed",
                        digitalInputs[i].idleLevel == tessera::device::OnvifInputTrigger::kNormallyClosed ? 1 : 0);
  }
}

void TesseraDevice::OnWriteXml(const TiXmlElement& device) {
  MarkForPass();
  if (const TiXmlElement* video = device.FirstChildElement("Video")) {
    ForEachChild(*video, "Input", [&](const TiXmlElement& element) {
      int number = 0;
      if (!IntAttribute(element, "Number", number) || number < 0 || number >= inputs.Count()) return;
      if (VideoInput* input = inputs.At(number)) input->OnPtzXml(element);
    });
  }
  ForEachChild(device, "Context", [&](const TiXmlElement& element) {
    if (VideoInput* first = inputs.At(0)) first->OnPtzXml(element);
  });
  if (const TiXmlElement* trigger = device.FirstChildElement("Trigger")) {
    ForEachChild(*trigger, "Output", [&](const TiXmlElement& element) {
      int number = 0;
      if (!IntAttribute(element, "Number", number) || number < 0 || number >= static_cast<int>(relays.size())) return;
      relays[number].ApplyAlarmAction(element);
    });
  }
  if (const TiXmlElement* aux = device.FirstChildElement("AuxCommands")) {
    ForEachChild(*aux, "AuxCommand", [&](const TiXmlElement& element) {
      if (VideoInput* first = inputs.At(0)) first->OnPtzXml(element);
    });
  }
}

void TesseraDevice::WriteAnalyticsXml(TiXmlElement& analytics) {
  auto* device = analytics.LinkEndChild(new TiXmlElement("Device"))->ToElement();
  device->SetAttribute("Number", std::to_string(Number()));
  for (int i = 0; i < inputs.Count(); ++i) {
    if (inputs.At(i) == nullptr) continue;
    auto* input = device->LinkEndChild(new TiXmlElement("Input"))->ToElement();
    input->SetAttribute("Number", i);
    input->SetAttribute("DevicesID", std::to_string(tessera::host::kPluginId));
    input->SetAttribute("DeviceNumber", std::to_string(Number()));
    input->SetAttribute("InputNumber", i);
    if (analyticRules != nullptr) analyticRules->Report(*input);
  }
}

bool TesseraDevice::ApplyAnalyticsXml(const TiXmlElement& device, bool newOrRestored) {
  MarkForPass();
  bool changed = false;
  if (analyticRules == nullptr) return false;
  ForEachChild(device, "Input",
               [&](const TiXmlElement& input) { changed = analyticRules->Apply(input, newOrRestored) || changed; });
  return changed;
}
