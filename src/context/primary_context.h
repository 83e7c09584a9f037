#pragma once
// The context of stream 0 of an input. Besides what every context does it counts as configured by the
// host from the start, lets the device settle its event source once the stream runs, and reports a
// grown audio frame size. It keeps the input's image adjustments in step with the camera's imaging
// service (primary_context_imaging.cpp). Its audio requests come with their own work.

#include "context/context.h"
#include "context/imaging_settings.h"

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

  // ---- Imaging (primary_context_imaging.cpp) ----
  std::shared_ptr<SoapCall> MakeRequest(SoapCallKind kind) override;
  // Besides the stream's Input: the four image adjustments as rounded percentages, -1 before any is known.
  void WriteInputConfigXml(TiXmlElement& element, ContextInput& input) override;
  // Besides the stream's Input: a live change of the adjustments goes to the camera, which is read back.
  bool ApplyInputConfigXml(const TiXmlElement& element, bool restored, ContextInput& input) override;
  void MoveIris(int32_t speed) override;
  const ImagingPercentages& ImageAdjustments() const { return imaging; }
  const ImagingOptionRanges& ImagingRanges() const { return imagingRanges; }
  int32_t FocusMovable() const { return focusMovable; }
  int32_t FocusSpeedMax() const { return focusSpeedMax; }
  int32_t FocusSpeedMin() const { return focusSpeedMin; }
  int32_t IrisMovable() const { return irisMovable; }
  int32_t IrisMax() const { return irisMax; }
  int32_t IrisMin() const { return irisMin; }

  // Raised by the live stream when it delivers a longer audio frame than before.
  void NoteAudioSampleSize(int32_t length);
  int32_t AudioSampleSize() const { return audioSampleSize; }

 protected:
  void InitMedia1(const tt__Profile& profile) override;
  void InitMedia2(const tr2__MediaProfile& profile) override;

 private:
  bool EventSourceUnresolved() const;

  // ---- Imaging ----
  std::shared_ptr<SoapCall> MakeImagingRequest(SoapCallKind kind);
  void StartImagingChain();
  void ProcessTimgGetOptions(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTimgGetImagingSettings(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTimgGetMoveOptions(soap* context, ResCode& rc, const SoapCall& call);
  // The imaging prologue: the common one, and a change for the host when the credentials were refused.
  void ImagingFault(const SoapFault& fault, ResCode& rc, const NetworkErrorInfo& info);
  // After an answer outside a host change: the lens limits of the settings read.
  void AdoptLens(const _timg__GetImagingSettingsResponse& answer);
  // The camera's values after an answer read outside a host change; true when the host's differ.
  bool AdoptCameraValues(const ImagingValues& values);

  ImagingPercentages imaging;
  ImagingOptionRanges imagingRanges;
  ImagingValues cameraImaging;
  bool irisUnsupportedLogged = false;

  int32_t audioSampleSize = 0;
  bool audioSampleSizeChanged = false;
};

}  // namespace tessera::context
