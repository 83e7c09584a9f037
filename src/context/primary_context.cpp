#include "context/primary_context.h"

#include <fmt/format.h>

#include "host/host_log.h"
#include "settings/camera_config.h"

namespace tessera::context {

PrimaryContext::PrimaryContext(ContextDevice& device, ContextInput& input, const LiveStreamFactory& streams)
    : Context(device, input, 0, streams) {
  hostEnabled = true;
  MakeAudioSchedules();
}

int PrimaryContext::FdSet(platform::DescriptorSet& read, platform::DescriptorSet& write,
                          platform::DescriptorSet& error) {
  const int highest = Context::FdSet(read, write, error);
  if (ConnectionStatus() != 0 && EventSourceUnresolved() && device.IsEnabled()) {
    device.ResolveEventSource(Stream() != nullptr && Stream()->MetadataTrackReady() && device.StreamingMetadata());
  }
  return highest;
}

// The device has still to choose between its pull point and the stream's metadata for its events.
// After the profile's own set-up: the imaging chain, then the audio in and out set-ups.
void PrimaryContext::InitMedia1(const tt__Profile& profile) {
  Context::InitMedia1(profile);
  StartImagingChain();
  StartAudioIn1(profile);
  StartAudioOut1();
}

void PrimaryContext::InitMedia2(const tr2__MediaProfile& profile) {
  Context::InitMedia2(profile);
  StartImagingChain();
  StartAudioIn2();
  StartAudioOut2();
}

bool PrimaryContext::EventSourceUnresolved() const {
  using settings::EventType;
  const EventType type = device.Config().GetMotionEventType().value;
  return type == EventType::kUnset || type == EventType::kAll;
}

bool PrimaryContext::HasMotionSource() const {
  using settings::EventType;
  bool fromStream = Context::HasMotionSource();
  // The motion of a pull-point camera comes through its pull point; without one that pulls, and with
  // the device switched off, the stream's metadata does not count.
  if (fromStream && device.Config().GetMotionEventType().value == EventType::kPull && !device.IsEnabled() &&
      !device.PullPointPulling()) {
    fromStream = false;
  }
  return fromStream || device.Config().HasMotionTopics();
}

int PrimaryContext::Perform(const platform::DescriptorSet& read, const platform::DescriptorSet& write,
                            const platform::DescriptorSet& error) {
  const int result = Context::Perform(read, write, error);
  if (audioSampleSizeChanged) {
    audioSampleSizeChanged = false;
    return 1;
  }
  return result;
}

void PrimaryContext::BeginMediaPlayback() {
  audioSampleSize = 0;
  Context::BeginMediaPlayback();
}

void PrimaryContext::NoteAudioSampleSize(int32_t length) {
  if (length <= audioSampleSize) return;
  LogLine(host::kLog25, fmt::format("Audio sample size change. Old {}. New {}", audioSampleSize, length));
  audioSampleSizeChanged = true;
  audioSampleSize = length;
  MarkDevice();
}

}  // namespace tessera::context
