// The audio input of a camera input, over Media1 or Media2: the primary context makes sure that its
// profile holds an audio source and an encoder whose encoding the host can take, adding or switching
// what is missing, and keeps whether audio-in is ready. Every request of these chains goes to the front of
// the context's queue, so a chain runs to its end before the requests queued before it.
#include <fmt/format.h>
#include <stdsoap2.h>

#include "context/audio_configuration.h"
#include "context/multicast_copy.h"
#include "context/primary_context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;

constexpr const char* kTypeParam = "ConfigurationType";
constexpr const char* kTokenParam = "ConfigurationToken";
constexpr const char* kNameParam = "Name";
constexpr const char* kEncodingParam = "Encoding";
constexpr const char* kEncodingStringParam = "EncodingString";
constexpr const char* kSampleRateParam = "SampleRate";
constexpr const char* kBitRateParam = "BitRate";
constexpr const char* kAcceptedMedia2Encoding = "G711-0";
constexpr uint32_t kFallbackBitrate = 64000;
constexpr uint32_t kFallbackSampleRate = 8000;

}  // namespace

uint32_t PrimaryContext::GetAudioChannelId() const {
  // The audio track of input n is addressed as the channel of input 16 + n.
  return ChannelId(static_cast<uint32_t>(GetDeviceNumber()), (GetInputNumber() + kAudioChannelOffset) % 256,
                   GetStreamNumber());
}

void PrimaryContext::LogCamera(int level, const std::string& text) const {
  host::LogText(level, device.CameraAddress() + " " + text);
}

void PrimaryContext::StartAudioIn1(const tt__Profile& profile) {
  const tt__AudioEncoderConfiguration* encoder = profile.AudioEncoderConfiguration;
  StartAudioIn(encoder != nullptr && encoder->Encoding == tt__AudioEncoding::G711,
               "Found an acceptable audio encoder configuration in the profile.",
               K::TrtGetCompatibleAudioSourceConfigurations, K::TrtGetCompatibleAudioEncoderConfigurations);
}

void PrimaryContext::StartAudioIn2() {
  StartAudioIn(audioEncoding == kAcceptedMedia2Encoding,
               "Found an acceptable audio encoder configuration in profile-T.", K::Tr2GetAudioSourceConfigurations,
               K::Tr2GetAudioEncoderConfigurations);
}

void PrimaryContext::StartAudioIn(bool accepted, const char* acceptedLine, SoapCallKind sources,
                                  SoapCallKind encoders) {
  if (device.AudioSources() <= 0) return;
  if (accepted) {
    audioInReady = true;
    LogCamera(host::kLog25, acceptedLine);
  } else if (audioEncoding.empty()) {
    LogCamera(host::kLog25,
              "Did not find an audio source configuration in profile-T. Enumerating audio source configurations on "
              "the camera...");
    QueueSoapCallFront(MakeAudioRequest(sources));
  } else {
    LogCamera(host::kLog25,
              "Did not find an acceptable audio encoder configuration in profile-T. Enumerating audio configurations "
              "on the camera...");
    QueueSoapCallFront(MakeAudioRequest(encoders));
  }
}

bool PrimaryContext::AudioFaulted(soap* context, ResCode& rc, const SoapCall& call, AudioFaultRule rule) {
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError == SOAP_OK) return false;
  if (rule.beforeFault) rule.beforeFault();
  bool authentication = false;
  if (UpdateAuthState(fault, rc, call.lastResult)) {
    if (authState == kAuthChallenged) {
      rc.RetryNow();
      authentication = true;
    } else if (authState == kAuthDenied) {
      ReportSoapFault(SessionContext(), rc.message.c_str());
      audioInReady = false;
      rc.RetryLater();
      authentication = true;
    }
  } else if (rule.handled) {
    if (rule.reportWhenHandled) ReportSoapFault(SessionContext(), rc.message.c_str());
    SetSucceeded(rc);
  }
  if (!(rule.statusOnlyWithoutAuthentication && authentication))
    SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
  return true;
}

std::shared_ptr<SoapCall> PrimaryContext::MakeAudioRequest(SoapCallKind kind) {
  using Media = MediaBindingProxy;
  using Media2 = Media2BindingProxy;
  using net::SendTo;
  const std::string& media1 = device.Media1Address();
  const std::string& media2 = device.Media2Address();
  const auto lines = Lines(Wording::kDot, Wording::kDot);
  switch (kind) {
    case K::TrtGetCompatibleAudioSourceConfigurations:
      return requests.MakeTo(
          media1,
          {kind, "trtGetCompatibleAudioSourceConfigurations",
           SendTo(&Media::send_GetCompatibleAudioSourceConfigurations, media1,
                  [this](_trt__GetCompatibleAudioSourceConfigurations& r) { r.ProfileToken = profileToken; })},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            ProcessTrtGetCompatibleAudioSourceConfigurations(context, rc, call);
          });
    case K::TrtAddAudioSourceConfiguration:
      return requests.MakeTo(
          media1,
          {kind, "trtAddAudioSourceConfiguration",
           SendTo(&Media::send_AddAudioSourceConfiguration, media1,
                  [this](_trt__AddAudioSourceConfiguration& r) {
                    r.ProfileToken = profileToken;
                    r.ConfigurationToken = audioSourceToken.value_or("");
                  })},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__AddAudioSourceConfigurationResponse response;
            MediaBindingProxy(context).recv_AddAudioSourceConfiguration(response);
            if (AudioFaulted(context, rc, call, {.handled = true, .statusOnlyWithoutAuthentication = true})) return;
            LogCamera(host::kLog25, "Successfully added audio source configuration to profile");
            QueueSoapCallFront(MakeAudioRequest(K::TrtGetCompatibleAudioEncoderConfigurations));
          });
    case K::TrtGetCompatibleAudioEncoderConfigurations:
      return requests.MakeTo(
          media1,
          {kind, "trtGetCompatibleAudioEncoderConfigurations",
           SendTo(&Media::send_GetCompatibleAudioEncoderConfigurations, media1,
                  [this](_trt__GetCompatibleAudioEncoderConfigurations& r) { r.ProfileToken = profileToken; })},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            ProcessTrtGetCompatibleAudioEncoderConfigurations(context, rc, call);
          });
    case K::TrtAddAudioEncoderConfiguration:
      return requests.MakeTo(media1,
                             {kind, "trtAddAudioEncoderConfiguration",
                              SendTo(&Media::send_AddAudioEncoderConfiguration, media1,
                                     [this](_trt__AddAudioEncoderConfiguration& r) {
                                       r.ProfileToken = profileToken;
                                       if (audioEncoderRecord) r.ConfigurationToken = audioEncoderRecord->token;
                                     })},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _trt__AddAudioEncoderConfigurationResponse response;
                               MediaBindingProxy(context).recv_AddAudioEncoderConfiguration(response);
                               if (AudioFaulted(context, rc, call, {})) return;
                               SetSucceeded(rc);
                               audioInReady = true;
                               LogCamera(host::kLog25, "Successfully added audio encoder configuration to profile");
                             });
    case K::TrtGetAudioEncoderConfigurationOptions:
      return requests.MakeTo(media1,
                             {kind, "trtGetAudioEncoderConfigurationOptions",
                              SendTo(&Media::send_GetAudioEncoderConfigurationOptions, media1,
                                     [this](_trt__GetAudioEncoderConfigurationOptions& r) {
                                       if (audioEncoderRecord) r.ConfigurationToken = &audioEncoderRecord->token;
                                     })},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               ProcessTrtGetAudioEncoderConfigurationOptions(context, rc, call);
                             });
    case K::TrtSetAudioEncoderConfiguration:
      return requests.MakeTo(media1,
                             {kind, "trtSetAudioEncoderConfiguration",
                              [this, &media1](soap* context, const SoapCall&) {
                                _trt__SetAudioEncoderConfiguration request;
                                if (audioEncoderRecord)
                                  request.Configuration = BuildAudioEncoderConfiguration(*audioEncoderRecord, context);
                                request.ForcePersistence = true;
                                return MediaBindingProxy(context).send_SetAudioEncoderConfiguration(media1.c_str(),
                                                                                                    nullptr, &request);
                              }},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _trt__SetAudioEncoderConfigurationResponse response;
                               MediaBindingProxy(context).recv_SetAudioEncoderConfiguration(response);
                               if (AudioFaulted(context, rc, call, {.handled = true})) return;
                               LogCamera(host::kLog25,
                                         "Successfully set audio encoder configuration. Will now attempt to add it to "
                                         "profile");
                               QueueSoapCallFront(MakeAudioRequest(K::TrtAddAudioEncoderConfiguration));
                               SetSucceeded(rc);
                             });
    case K::Tr2GetAudioSourceConfigurations:
      return requests.MakeTo(media2,
                             {kind, "Tr2GetAudioSourceConfigurations",
                              SendTo(&Media2::send_GetAudioSourceConfigurations, media2,
                                     [this](tr2__GetConfiguration& r) { r.ProfileToken = &profileToken; })},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               ProcessTr2GetAudioSourceConfigurations(context, rc, call);
                             });
    case K::Tr2AddConfiguration:
      return requests.MakeTo(
          media2,
          {kind, "tr2AddConfiguration",
           [this, &media2](soap* context, const SoapCall& call) {
             auto* reference = soap_new_tr2__ConfigurationRef(context);
             reference->Type =
                 soap_tr2__ConfigurationEnumeration2s(context, call.Get<tr2__ConfigurationEnumeration>(kTypeParam));
             reference->Token = SoapText(context, call.Get<std::string>(kTokenParam));
             _tr2__AddConfiguration request;
             request.ProfileToken = profileToken;
             request.Configuration.push_back(reference);
             return Media2BindingProxy(context).send_AddConfiguration(media2.c_str(), nullptr, &request);
           }},
          Lines(Wording::kPlain, Wording::kDot),
          [this](soap* context, ResCode& rc, const SoapCall& call) { ProcessTr2AddConfiguration(context, rc, call); });
    case K::Tr2GetAudioEncoderConfigurations:
      return requests.MakeTo(media2,
                             {kind, "Tr2GetAudioEncoderConfigurations",
                              SendTo(&Media2::send_GetAudioEncoderConfigurations, media2,
                                     [this](tr2__GetConfiguration& r) { r.ProfileToken = &profileToken; })},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               ProcessTr2GetAudioEncoderConfigurations(context, rc, call);
                             });
    case K::Tr2GetAudioEncoderConfigurationOptions:
      return requests.MakeTo(media2,
                             {kind, "Tr2GetAudioEncoderConfigurationOptions",
                              SendTo(&Media2::send_GetAudioEncoderConfigurationOptions, media2,
                                     [this](tr2__GetConfiguration& r) { r.ProfileToken = &profileToken; })},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               ProcessTr2GetAudioEncoderConfigurationOptions(context, rc, call);
                             });
    case K::Tr2SetAudioEncoderConfiguration:
      return requests.MakeTo(media2,
                             {kind, "Tr2SetAudioEncoderConfiguration",
                              [this, &media2](soap* context, const SoapCall&) {
                                _tr2__SetAudioEncoderConfiguration request;
                                if (audioEncoder) {
                                  auto* configuration = soap_new_tt__AudioEncoder2Configuration(context);
                                  configuration->token = audioEncoder->GetToken();
                                  configuration->Name = audioEncoder->GetName();
                                  // The camera's own text for the encoding it offered: a code names nothing a camera
                                  // can apply.
                                  configuration->Encoding = audioEncoder->EncodingText();
                                  configuration->Bitrate = static_cast<int>(audioEncoder->GetBitrate());
                                  configuration->SampleRate = static_cast<int>(audioEncoder->GetSampleRate());
                                  request.Configuration = configuration;
                                }
                                return Media2BindingProxy(context).send_SetAudioEncoderConfiguration(media2.c_str(),
                                                                                                     nullptr, &request);
                              }},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               tr2__SetConfigurationResponse response;
                               Media2BindingProxy(context).recv_SetAudioEncoderConfiguration(response);
                               if (AudioFaulted(context, rc, call, {.handled = true})) return;
                               SetSucceeded(rc);
                             });
    default:
      return nullptr;
  }
}

void PrimaryContext::ProcessTrtGetCompatibleAudioSourceConfigurations(soap* context, ResCode& rc,
                                                                      const SoapCall& call) {
  _trt__GetCompatibleAudioSourceConfigurationsResponse response;
  MediaBindingProxy(context).recv_GetCompatibleAudioSourceConfigurations(response);
  if (AudioFaulted(context, rc, call, {})) return;
  if (response.Configurations.empty()) {
    LogCamera(host::kLog50, "no AudioSourceConfigurations");
    audioInReady = false;
  } else {
    LogCamera(host::kLog25, "Found an audio source configuration. Time to add it to profile.");
    const tt__AudioSourceConfiguration* first = response.Configurations.front();
    audioSourceToken = first != nullptr ? std::optional<std::string>(first->token) : std::nullopt;
    if (audioSourceToken) QueueSoapCallFront(MakeAudioRequest(K::TrtAddAudioSourceConfiguration));
  }
  SetSucceeded(rc);
}

void PrimaryContext::ProcessTrtGetCompatibleAudioEncoderConfigurations(soap* context, ResCode& rc,
                                                                       const SoapCall& call) {
  _trt__GetCompatibleAudioEncoderConfigurationsResponse response;
  MediaBindingProxy(context).recv_GetCompatibleAudioEncoderConfigurations(response);
  if (AudioFaulted(context, rc, call, {.handled = true})) return;
  SetSucceeded(rc);
  if (response.Configurations.empty()) {
    LogCamera(host::kLog50, "no AudioEncoderConfigurations");
    audioInReady = false;
    return;
  }
  LogCamera(host::kLog25, "Looking for audio encoder configurations with tt__AudioEncoding__G711...");
  bool found = false;
  audioEncoderRecord = FillAudioEncoderRecord(response, found);
  if (!audioEncoderRecord) {
    LogCamera(host::kLog50, "no AudioEncoderConfigurations");
    audioInReady = false;
  } else if (found) {
    LogCamera(host::kLog25, "Search found an audio encoder configuration with tt__AudioEncoding__G711");
    QueueSoapCallFront(MakeAudioRequest(K::TrtAddAudioEncoderConfiguration));
  } else {
    LogCamera(host::kLog25, "Search did not find an encoder configurations with tt__AudioEncoding__G711");
    QueueSoapCallFront(MakeAudioRequest(K::TrtGetAudioEncoderConfigurationOptions));
  }
}

void PrimaryContext::ProcessTrtGetAudioEncoderConfigurationOptions(soap* context, ResCode& rc, const SoapCall& call) {
  _trt__GetAudioEncoderConfigurationOptionsResponse response;
  MediaBindingProxy(context).recv_GetAudioEncoderConfigurationOptions(response);
  if (AudioFaulted(context, rc, call, {})) return;
  SetSucceeded(rc);
  if (response.Options == nullptr || response.Options->Options.empty()) {
    audioInReady = false;
    LogCamera(host::kLog50, "no AudioEncoderConfigurationsOptions");
    return;
  }
  LogCamera(host::kLog25, "Browsing audio encoder configuration OPTIONS looking for tt__AudioEncoding__G711");
  if (!audioEncoderRecord) return;
  if (!ScanAudioEncoderOptions(*audioEncoderRecord, response)) {
    audioInReady = false;
    return;
  }
  LogCamera(host::kLog25, "Found a G711 audio encoding is part of the options");
  QueueSoapCallFront(MakeAudioRequest(K::TrtSetAudioEncoderConfiguration));
}

void PrimaryContext::ProcessTr2GetAudioSourceConfigurations(soap* context, ResCode& rc, const SoapCall& call) {
  _tr2__GetAudioSourceConfigurationsResponse response;
  Media2BindingProxy(context).recv_GetAudioSourceConfigurations(response);
  if (AudioFaulted(context, rc, call, {})) return;
  if (response.Configurations.empty()) {
    LogCamera(host::kLog50, "no AudioSourceConfigurations");
    audioInReady = false;
    SetSucceeded(rc);
    return;
  }
  LogCamera(host::kLog25, "Found an audio source configuration. Time to add it to profile.");
  const tt__AudioSourceConfiguration* first = response.Configurations.front();
  audioSourceToken = first != nullptr ? std::optional<std::string>(first->token) : std::nullopt;
  if (audioSourceToken) {
    auto add = MakeAudioRequest(K::Tr2AddConfiguration);
    if (add) {
      add->Set(kTypeParam, tr2__ConfigurationEnumeration::AudioSource);
      add->Set(kTokenParam, *audioSourceToken);
    }
    QueueSoapCallFront(std::move(add));
  }
  SetSucceeded(rc);
}

void PrimaryContext::ProcessTr2AddConfiguration(soap* context, ResCode& rc, const SoapCall& call) {
  _tr2__AddConfigurationResponse response;
  Media2BindingProxy(context).recv_AddConfiguration(response);
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError != SOAP_OK) return CheckSoapResult(fault, rc, call.lastResult);
  SetSucceeded(rc);
  try {
    const auto type = call.Get<tr2__ConfigurationEnumeration>(kTypeParam);
    if (type == tr2__ConfigurationEnumeration::AudioEncoder) {
      auto added = std::make_unique<AudioEncoder2Configuration>(call.Get<std::string>(kTokenParam),
                                                                call.Get<std::string>(kNameParam));
      audioEncoder = std::move(added);
      audioEncoder->SetEncoding(call.Get<AudioEncoding>(kEncodingParam));
      audioEncoder->SetSampleRate(static_cast<uint32_t>(call.Get<int32_t>(kSampleRateParam)));
      audioEncoder->SetBitrate(static_cast<uint32_t>(call.Get<int32_t>(kBitRateParam)));
      audioInReady = true;
      // The camera's encoding text, which the next profile set-up reads back as the profile's own.
      const std::string text = call.Get<std::string>(kEncodingStringParam);
      audioEncoder->SetEncodingText(text);
      audioEncoding = text;
    } else if (type == tr2__ConfigurationEnumeration::AudioSource) {
      LogCamera(host::kLog25, "AudioSource added to Profile, Get configuration");
      QueueSoapCallFront(MakeAudioRequest(K::Tr2GetAudioEncoderConfigurations));
    }
  } catch (const std::exception& e) {
    host::LogText(host::kLogError, fmt::format("{}: ERROR Processing response tr2AddConfiguration ({})",
                                               device.CameraAddress(), e.what()));
  }
  SetErrorStatus(ipcam::TransportStatus::Ok());
  rc.changed = true;
}

void PrimaryContext::ProcessTr2GetAudioEncoderConfigurations(soap* context, ResCode& rc, const SoapCall& call) {
  _tr2__GetAudioEncoderConfigurationsResponse response;
  Media2BindingProxy(context).recv_GetAudioEncoderConfigurations(response);
  if (AudioFaulted(context, rc, call, {.handled = true})) return;
  SetSucceeded(rc);
  if (response.Configurations.empty()) {
    LogCamera(host::kLog50, "no AudioEncoderConfigurations");
    audioInReady = false;
    return;
  }
  LogCamera(host::kLog25, "Looking for audio encoder configurations with audio/G711-0...");
  std::unique_ptr<AECInterface> alternate;
  for (const tt__AudioEncoder2Configuration* configuration : response.Configurations) {
    if (configuration == nullptr) continue;
    if (configuration->token == audioEncoderToken) {
      audioEncoder = std::make_unique<AudioEncoder2Configuration>(configuration);
      if (audioEncoder->IsSupported()) break;
    } else if (IsSupportedAudioEncodingName(configuration->Encoding)) {
      alternate = std::make_unique<AudioEncoder2Configuration>(configuration);
      LogCamera(host::kLog25, "Alternate Audio Encoder configuration is supported " + alternate->ToString());
    }
  }
  if (audioEncoder && audioEncoder->IsSupported()) {
    LogCamera(host::kLog25, "Current Audio Encoder configuration is supported " + audioEncoder->ToString());
  } else if (alternate) {
    LogCamera(host::kLog25, "Compatible Audio Encoder configuration found " + alternate->ToString());
    auto add = MakeAudioRequest(K::Tr2AddConfiguration);
    if (add) {
      add->Set(kTypeParam, tr2__ConfigurationEnumeration::AudioEncoder);
      add->Set(kTokenParam, alternate->GetToken());
      add->Set(kNameParam, alternate->GetName());
      add->Set(kEncodingParam, alternate->GetEncoding());
      add->Set(kEncodingStringParam, alternate->EncodingText());
      add->Set(kSampleRateParam, static_cast<int32_t>(alternate->GetSampleRate()));
      add->Set(kBitRateParam, static_cast<int32_t>(alternate->GetBitrate()));
    }
    QueueSoapCallFront(std::move(add));
  } else if (audioEncoder) {
    LogCamera(host::kLog25, "Search did not find an compatible encoder configuration attempting to configure one");
    QueueSoapCallFront(MakeAudioRequest(K::Tr2GetAudioEncoderConfigurationOptions));
  } else {
    LogCamera(host::kLog25,
              "Search did not find a compatible audio encoder configuration adjust in camera and reconnect");
  }
}

void PrimaryContext::ProcessTr2GetAudioEncoderConfigurationOptions(soap* context, ResCode& rc, const SoapCall& call) {
  _tr2__GetAudioEncoderConfigurationOptionsResponse response;
  Media2BindingProxy(context).recv_GetAudioEncoderConfigurationOptions(response);
  const AudioFaultRule rule{.handled = true, .reportWhenHandled = true, .beforeFault = [this] {
                              audioInReady = false;
                              audioEncoder.reset();
                            }};
  if (AudioFaulted(context, rc, call, rule)) return;
  SetSucceeded(rc);
  if (response.Options.empty()) {
    audioInReady = false;
    audioEncoder.reset();
    LogCamera(host::kLog50, "no AudioEncoderConfigurationsOptions");
    return;
  }
  LogCamera(host::kLog25, "Browsing audio encoder configuration OPTIONS looking for supported encoding");
  if (!audioEncoder) return;
  audioEncoder->SetEncoding(kAudioG711);
  audioEncoder->SetBitrate(kFallbackBitrate);
  audioEncoder->SetSampleRate(kFallbackSampleRate);
  for (const tt__AudioEncoder2ConfigurationOptions* option : response.Options) {
    if (option == nullptr || !IsSupportedAudioEncodingName(option->Encoding)) continue;
    LogCamera(host::kLog25, "Found supported audio encoding in the options");
    audioEncoder->SetEncoding(Media2AudioEncoding(option->Encoding));
    audioEncoder->SetEncodingText(option->Encoding);
    if (option->BitrateList != nullptr && !option->BitrateList->Items.empty())
      audioEncoder->SetBitrate(static_cast<uint32_t>(option->BitrateList->Items.back()));
    if (option->SampleRateList != nullptr && !option->SampleRateList->Items.empty())
      audioEncoder->SetSampleRate(static_cast<uint32_t>(option->SampleRateList->Items.back()));
    QueueSoapCallFront(MakeAudioRequest(K::Tr2SetAudioEncoderConfiguration));
    return;
  }
  audioInReady = false;
  audioEncoder.reset();
}

}  // namespace tessera::context
