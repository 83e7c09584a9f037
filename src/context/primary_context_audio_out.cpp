// The audio output of a camera input: whether the camera has an audio decoder that takes G.711 or PCMU at
// 8 kHz, which decides whether the host is offered the input's audio output (the back-channel). Nothing
// here changes the camera.
#include <fmt/format.h>
#include <stdsoap2.h>

#include <algorithm>

#include "context/audio_configuration.h"
#include "context/primary_context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapMedia2BindingProxy.h"
#include "soapMediaBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;

constexpr const char* kDecoderTokenParam = "ConfigurationToken";
constexpr const char* kDecoderNameParam = "ConfigurationName";

// Cameras state the rate in kHz or in Hz.
bool Offers8k(const tt__IntItems* list) {
  if (list == nullptr) return false;
  return std::any_of(list->Items.begin(), list->Items.end(), [](int rate) { return rate == 8 || rate == 8000; });
}

std::string TextOr(const SoapCall& call, const char* key, const char* fallback) {
  const auto it = call.params.find(key);
  if (it == call.params.end()) return fallback;
  const auto* text = std::any_cast<std::string>(&it->second);
  return text != nullptr ? *text : fallback;
}

}  // namespace

void PrimaryContext::StartAudioOut1() {
  if (device.AudioOutputs() <= 0) return;
  LogCamera(host::kLog25, "audio-out supported query for supported audio encoder.");
  QueueSoapCallFront(MakeAudioOutRequest(K::TrtGetAudioDecoderConfigurationOptions));
}

void PrimaryContext::StartAudioOut2() {
  if (device.AudioOutputs() <= 0) return;
  LogCamera(host::kLog25, "audio-out supported query for supported audio decoder.");
  QueueSoapCallFront(MakeAudioOutRequest(K::Tr2GetAudioDecoderConfigurations));
}

// The decoder steps' own fault handling: authentication retries, else the chain ends where it is.
bool PrimaryContext::AudioOutFaulted(soap* context, ResCode& rc, const SoapCall& call) {
  const SoapFault fault = ClassifySoapFault(context);
  if (fault.soapError == SOAP_OK) return false;
  if (UpdateAuthState(fault, rc, call.lastResult)) {
    if (authState == kAuthChallenged) {
      rc.RetryNow();
    } else if (authState == kAuthDenied) {
      ReportSoapFault(SessionContext(), rc.message.c_str());
      audioOutReady = false;
      rc.RetryLater();
    }
  }
  SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
  return true;
}

std::shared_ptr<SoapCall> PrimaryContext::MakeAudioOutRequest(SoapCallKind kind) {
  using Media = MediaBindingProxy;
  using Media2 = Media2BindingProxy;
  using net::SendTo;
  const std::string& media1 = device.Media1Address();
  const std::string& media2 = device.Media2Address();
  const auto lines = Lines(Wording::kDot, Wording::kDot);
  switch (kind) {
    case K::TrtGetAudioDecoderConfigurationOptions:
      return requests.MakeTo(media1,
                             {kind, "trtGetAudioDecoderConfigurationOptions",
                              SendTo(&Media::send_GetAudioDecoderConfigurationOptions, media1,
                                     [](_trt__GetAudioDecoderConfigurationOptions&) {})},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _trt__GetAudioDecoderConfigurationOptionsResponse response;
                               MediaBindingProxy(context).recv_GetAudioDecoderConfigurationOptions(response);
                               if (AudioOutFaulted(context, rc, call)) return;
                               audioOutReady = false;
                               const tt__G711DecOptions* g711 =
                                   response.Options != nullptr ? response.Options->G711DecOptions : nullptr;
                               if (g711 != nullptr && g711->SampleRateRange != nullptr) {
                                 // One call per accepted value, 8 and 8000: a list repeating one of them
                                 // must not queue a call per item ahead of the stream.
                                 bool asked8 = false;
                                 bool asked8000 = false;
                                 for (const int rate : g711->SampleRateRange->Items) {
                                   bool& asked = rate == 8 ? asked8 : asked8000;
                                   if ((rate != 8 && rate != 8000) || asked) continue;
                                   asked = true;
                                   QueueSoapCallFront(MakeAudioOutRequest(K::TrtGetAudioDecoderConfigurations));
                                 }
                               }
                               SetSucceeded(rc);
                             });
    case K::TrtGetAudioDecoderConfigurations:
      return requests.MakeTo(
          media1,
          {kind, "trtGetAudioDecoderConfigurations",
           SendTo(&Media::send_GetAudioDecoderConfigurations, media1, [](_trt__GetAudioDecoderConfigurations&) {})},
          lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _trt__GetAudioDecoderConfigurationsResponse response;
            MediaBindingProxy(context).recv_GetAudioDecoderConfigurations(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) return CheckSoapResult(fault, rc, call.lastResult);
            for (const tt__AudioDecoderConfiguration* configuration : response.Configurations) {
              if (configuration != nullptr && !configuration->token.empty()) {
                audioOutReady = true;
                break;
              }
            }
            SetSucceeded(rc);
          });
    case K::Tr2GetAudioDecoderConfigurations:
      return requests.MakeTo(media2,
                             {kind, "Tr2GetAudioDecoderConfigurations",
                              SendTo(&Media2::send_GetAudioDecoderConfigurations, media2,
                                     [this](tr2__GetConfiguration& r) { r.ProfileToken = &profileToken; })},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tr2__GetAudioDecoderConfigurationsResponse response;
                               Media2BindingProxy(context).recv_GetAudioDecoderConfigurations(response);
                               const SoapFault fault = ClassifySoapFault(context);
                               if (fault.soapError != SOAP_OK) return CheckSoapResult(fault, rc, call.lastResult);
                               SetSucceeded(rc);
                               if (response.Configurations.empty()) {
                                 LogCamera(host::kLog50, "no AudioDecoderConfigurations");
                                 audioOutReady = false;
                                 return;
                               }
                               // Each goes to the front: they run in the reverse order of the list.
                               for (const tt__AudioDecoderConfiguration* configuration : response.Configurations) {
                                 if (configuration == nullptr) continue;
                                 auto options = MakeAudioOutRequest(K::Tr2GetAudioDecoderConfigurationOptions);
                                 if (options) {
                                   options->Set(kDecoderTokenParam, configuration->token);
                                   options->Set(kDecoderNameParam, configuration->Name);
                                 }
                                 QueueSoapCallFront(std::move(options));
                               }
                             });
    case K::Tr2GetAudioDecoderConfigurationOptions:
      return requests.MakeTo(media2,
                             {kind, "Tr2GetAudioDecoderConfigurationOptions",
                              [this, &media2](soap* context, const SoapCall& call) {
                                tr2__GetConfiguration request;
                                std::string token =
                                    call.Get<std::string>(kDecoderTokenParam);  // a missing one is logged, nothing sent
                                request.ConfigurationToken = &token;
                                request.ProfileToken = &profileToken;
                                return Media2BindingProxy(context).send_GetAudioDecoderConfigurationOptions(
                                    media2.c_str(), nullptr, &request);
                              }},
                             lines, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tr2__GetAudioDecoderConfigurationOptionsResponse response;
                               Media2BindingProxy(context).recv_GetAudioDecoderConfigurationOptions(response);
                               if (AudioOutFaulted(context, rc, call)) return;
                               const std::string token = TextOr(call, kDecoderTokenParam, "NoToken");
                               const std::string name = TextOr(call, kDecoderNameParam, "NoName");
                               if (audioDecoder) {
                                 host::LogText(host::kLog25, fmt::format("{}: Current Audio Decoder already set {}",
                                                                         device.CameraAddress(),
                                                                         "Tr2GetAudioDecoderConfigurationOptions"));
                                 SetSucceeded(rc);
                                 return;
                               }
                               for (const tt__AudioEncoder2ConfigurationOptions* option : response.Options) {
                                 if (option == nullptr || !IsSupportedAudioEncodingName(option->Encoding) ||
                                     !Offers8k(option->SampleRateList))
                                   continue;
                                 audioDecoder = std::make_unique<AudioDecoder2Configuuration>(token, name, option);
                               }
                               SetSucceeded(rc);
                             });
    default:
      return nullptr;
  }
}

}  // namespace tessera::context
