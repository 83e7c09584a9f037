// The primary context's audio channels in the host documents: the "AudioChannel" elements of the input's
// audio input and of the camera's audio outputs, the host's naming elements of both, and the audio switch
// that applies the host's Enabled values to the stream's audio flags, closing the context when a live
// change means another SETUP.
#include <fmt/format.h>
#include <tinyxml.h>

#include <algorithm>
#include <limits>

#include "context/primary_context.h"
#include "host/host_log.h"

namespace tessera::context {
namespace {

constexpr int kChannelsPerGroup = 16;
constexpr int kOutputSampleRate = 8000;
constexpr int kReadySampleRate = 8000;
constexpr uint32_t kHzPerKhz = 1000;
constexpr int kHoursPerWeek = 167;

std::unique_ptr<TiXmlElement> WeekSchedule() {
  auto schedule = std::make_unique<TiXmlElement>("Schedule");
  auto* entry = new TiXmlElement("Entry");
  entry->SetAttribute("FirstHour", 0);
  entry->SetAttribute("LastHour", kHoursPerWeek);
  entry->SetAttribute("Record", 0);
  schedule->LinkEndChild(entry);
  return schedule;
}

bool IntAttribute(const TiXmlElement& element, const char* name, int& value) {
  return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

void ApplyNaming(const TiXmlElement& element, std::string& name, std::unique_ptr<TiXmlElement>& schedule) {
  if (const char* text = element.Attribute("Name")) name = text;
  if (const TiXmlElement* child = element.FirstChildElement("Schedule")) schedule.reset(child->Clone()->ToElement());
}

}  // namespace

void PrimaryContext::MakeAudioSchedules() {
  audioInputSchedule = WeekSchedule();
  audioOutputSchedule = WeekSchedule();
}

uint32_t PrimaryContext::AudioChannelIdOf(int channel) const {
  const int low =
      kAudioChannelOffset + channel % kChannelsPerGroup + 2 * kChannelsPerGroup * (channel / kChannelsPerGroup);
  return ChannelId(static_cast<uint32_t>(GetDeviceNumber()), low % 256, GetStreamNumber());
}

void PrimaryContext::WriteAudioChannel(TiXmlElement& parent, int channel, bool enabled, int sampleRate) {
  auto* element = new TiXmlElement("AudioChannel");
  parent.LinkEndChild(element);
  element->SetAttribute("Number", channel % kChannelsPerGroup);
  element->SetAttribute("Enabled", enabled ? 1 : 0);
  element->SetAttribute("Standard", 0);
  element->SetAttribute("SampleRate", sampleRate);
  element->SetAttribute("BufSizeSamples", audioSampleSize);
  element->SetAttribute("ID", std::to_string(AudioChannelIdOf(channel)));
}

void PrimaryContext::WriteAudioChannelXml(TiXmlElement& encoder, int, ContextInput& input, bool& found, bool&) {
  const int channel = input.GetInputNumber();
  if (channel + 1 > device.AudioSources() || !IsAudioInEnabled()) return;
  // The camera's kilohertz, scaled wide: a rate past what the document's integer holds is written as its
  // largest value, not wrapped onto some small or negative one.
  const uint64_t hertz = uint64_t{audioEncoder ? audioEncoder->GetSampleRate() : 0} * kHzPerKhz;
  const int sampleRate =
      audioInReady ? kReadySampleRate : static_cast<int>(std::min<uint64_t>(hertz, std::numeric_limits<int>::max()));
  WriteAudioChannel(encoder, channel, StreamAcceptsAudio(), sampleRate);
  found = true;
}

void PrimaryContext::WriteAudioOutputChannelXml(TiXmlElement& encoder, int channel, int) {
  if (channel + 1 > device.AudioSources() + device.AudioOutputs()) return;
  if (!audioOutReady && !audioDecoder) return;
  WriteAudioChannel(encoder, channel, IsBackchannelAudioEnabled(), kOutputSampleRate);
}

bool PrimaryContext::SetAudioChannelEnabled(const TiXmlElement& element, int group, bool restored,
                                            ContextInput& input) {
  int number = 0;
  int enabledValue = 0;
  if (!IntAttribute(element, "Number", number) || !IntAttribute(element, "Enabled", enabledValue)) return false;
  // Both are the host's integers: the channel is computed wide, so that no value wraps onto a real one.
  const int64_t channel = int64_t{group} * kChannelsPerGroup + number;
  const bool enabled = enabledValue != 0;
  const int inputNumber = input.GetInputNumber();
  const int sources = device.AudioSources();
  if (channel == inputNumber) {
    if (IsAudioInEnabled()) {
      if (inputNumber >= sources) {
        SetStreamAcceptsAudio(false);
      } else {
        if (!restored && enabled != StreamAcceptsAudio()) {
          LogLine(host::kLog25, fmt::format("Audio-in state has changed to {}. Closing.", enabled ? 1 : 0));
          CloseForAudioChange();
        }
        SetStreamAcceptsAudio(enabled);
      }
    } else {
      SetStreamAcceptsAudio(restored && inputNumber < sources && enabled);
    }
    return true;
  }
  if (channel == int64_t{sources} + inputNumber) {
    if (!restored && enabled != IsBackchannelAudioEnabled()) {
      LogLine(host::kLog25, fmt::format("Audio-out state has changed to {}. Closing.", enabled ? 1 : 0));
      CloseForAudioChange();
    }
    SetBackchannelAudioEnabled(enabled);
    return true;
  }
  return false;
}

void PrimaryContext::CloseForAudioChange() {
  Close(true);
  // The imaging state is marked not valid here once the imaging chain exists.
  audioEncoderRecord.reset();
  audioSourceToken.reset();
  audioSampleSize = 0;
}

std::unique_ptr<TiXmlElement> PrimaryContext::WriteAudioInputXml(int) {
  auto element = std::make_unique<TiXmlElement>("Input");
  if (audioInputName.empty()) {
    int source = 0;
    audioInputName = device.MapInputToVideoSource(GetInputNumber(), source)
                         ? "Audio Ch " + std::to_string(source)
                         : "Audio Input " + std::to_string(GetInputNumber());
  }
  element->SetAttribute("Name", audioInputName);
  if (audioInputSchedule) element->LinkEndChild(audioInputSchedule->Clone());
  return element;
}

std::unique_ptr<TiXmlElement> PrimaryContext::WriteAudioOutputXml(int outputNumber) {
  auto element = std::make_unique<TiXmlElement>("Input");
  if (audioOutputName.empty()) audioOutputName = "Audio Output " + std::to_string(outputNumber);
  element->SetAttribute("Name", audioOutputName);
  element->SetAttribute("Output", 1);
  if (audioOutputSchedule) element->LinkEndChild(audioOutputSchedule->Clone());
  return element;
}

void PrimaryContext::ApplyAudioInputXml(const TiXmlElement& element) {
  ApplyNaming(element, audioInputName, audioInputSchedule);
}

void PrimaryContext::ApplyAudioOutputXml(const TiXmlElement& element) {
  ApplyNaming(element, audioOutputName, audioOutputSchedule);
}

}  // namespace tessera::context
