#pragma once
// The context of stream 0 of an input. Besides what every context does it counts as configured by the
// host from the start, lets the device settle its event source once the stream runs, and reports a
// grown audio frame size. Its audio and imaging requests come with their own work.

#include "context/context.h"

namespace tessera::context {

class PrimaryContext : public Context {
 public:
  PrimaryContext(ContextDevice& device, ContextInput& input, const LiveStreamFactory& streams);

  bool IsPrimary() const override { return true; }
  bool AcceptsAudio() const override { return true; }
  int FdSet(platform::DescriptorSet& read, platform::DescriptorSet& write, platform::DescriptorSet& error) override;
  int Perform(const platform::DescriptorSet& read, const platform::DescriptorSet& write,
              const platform::DescriptorSet& error) override;
  void BeginMediaPlayback() override;
  // Besides the stream's metadata: a camera whose configuration names motion topics.
  bool HasMotionSource() const override;

  // Raised by the live stream when it delivers a longer audio frame than before.
  void NoteAudioSampleSize(int32_t length);
  int32_t AudioSampleSize() const { return audioSampleSize; }

 private:
  bool EventSourceUnresolved() const;

  int32_t audioSampleSize = 0;
  bool audioSampleSizeChanged = false;
};

}  // namespace tessera::context
