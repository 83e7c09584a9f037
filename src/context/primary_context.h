#pragma once
// The context of stream 0 of an input. Besides what every context does it counts as configured by the
// host from the start, lets the device settle its event source once the stream runs, and reports a
// grown audio frame size. It keeps the input's image adjustments in step with the camera's imaging
// service (primary_context_imaging.cpp); its audio requests are in primary_context_audio.cpp.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/audio_configuration.h"
#include "context/audio_encoder_record.h"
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

  // ---- Audio (primary_context_audio.cpp) ----
  // The input's audio track is addressed as the channel of input 16 + n.
  static constexpr int kAudioChannelOffset = 16;
  // The profile holds an encoder the host can take: its audio frames reach the host.
  bool IsAudioInEnabled() const { return audioInReady || audioEncoder != nullptr; }
  uint32_t GetAudioChannelId() const;

  // ---- Audio channels in the host documents (primary_context_channels.cpp) ----
  void WriteAudioChannelXml(TiXmlElement& encoder, int encoderNumber, ContextInput& input, bool& found,
                            bool& running) override;
  void WriteAudioOutputChannelXml(TiXmlElement& encoder, int channel, int audioSourceCount) override;
  bool SetAudioChannelEnabled(const TiXmlElement& element, int group, bool restored, ContextInput& input) override;
  std::unique_ptr<TiXmlElement> WriteAudioInputXml(int inputNumber) override;
  std::unique_ptr<TiXmlElement> WriteAudioOutputXml(int outputNumber) override;
  void ApplyAudioInputXml(const TiXmlElement& element) override;
  void ApplyAudioOutputXml(const TiXmlElement& element) override;
  // Closes the context so that the next SETUP follows the stream's audio flags.
  void CloseForAudioChange();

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

  // ---- Audio ----
  // How an audio step treats a fault that is not an authentication matter.
  struct AudioFaultRule {
    bool handled = false;            // the chain ends there, without a retry
    bool reportWhenHandled = false;  // and the fault is reported first
    bool statusOnlyWithoutAuthentication = false;
    std::function<void()> beforeFault = nullptr;
  };
  void MakeAudioSchedules();
  // The host's address of audio channel n: low byte 16 + n mod 16 + 32 × (n div 16).
  uint32_t AudioChannelIdOf(int channel) const;
  void WriteAudioChannel(TiXmlElement& parent, int channel, bool enabled, int sampleRate);
  // "<camera address> " and the text.
  void LogCamera(int level, const std::string& text) const;
  void StartAudioIn1(const tt__Profile& profile);
  void StartAudioIn2();
  // The audio-in start of either service: the profile's encoder is taken, or the camera's sources or
  // encoders are asked for.
  void StartAudioIn(bool accepted, const char* acceptedLine, SoapCallKind sources, SoapCallKind encoders);
  std::shared_ptr<SoapCall> MakeAudioRequest(SoapCallKind kind);
  // The audio output's decoder query (primary_context_audio_out.cpp).
  void StartAudioOut1();
  void StartAudioOut2();
  std::shared_ptr<SoapCall> MakeAudioOutRequest(SoapCallKind kind);
  bool AudioOutFaulted(soap* context, ResCode& rc, const SoapCall& call);
  bool AudioFaulted(soap* context, ResCode& rc, const SoapCall& call, AudioFaultRule rule);
  void ProcessTrtGetCompatibleAudioSourceConfigurations(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTrtGetCompatibleAudioEncoderConfigurations(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTrtGetAudioEncoderConfigurationOptions(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTr2GetAudioSourceConfigurations(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTr2AddConfiguration(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTr2GetAudioEncoderConfigurations(soap* context, ResCode& rc, const SoapCall& call);
  void ProcessTr2GetAudioEncoderConfigurationOptions(soap* context, ResCode& rc, const SoapCall& call);

  std::optional<AudioEncoderRecord> audioEncoderRecord;
  // The audio source configuration chosen for the profile.
  std::optional<std::string> audioSourceToken;
  int32_t audioSampleSize = 0;
  bool audioSampleSizeChanged = false;
  std::unique_ptr<TiXmlElement> audioInputSchedule;
  std::unique_ptr<TiXmlElement> audioOutputSchedule;
  std::string audioInputName;
  std::string audioOutputName;
  bool audioInReady = false;
  // The back-channel's decoder is usable; set by the audio output set-up.
  bool audioOutReady = false;
  std::unique_ptr<AECInterface> audioEncoder;
  std::unique_ptr<AECInterface> audioDecoder;
};

}  // namespace tessera::context
