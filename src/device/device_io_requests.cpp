// Relay outputs, digital inputs and the audio sources and outputs: the device-IO capabilities and the
// requests that read and set them.
#include <algorithm>

#include "device/tessera_device.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapDeviceBindingProxy.h"
#include "soapDeviceIOBindingProxy.h"
#include "soapH.h"
#include "soapMediaBindingProxy.h"

namespace host = tessera::host;
using tessera::device::OnvifInputTrigger;
using tessera::device::OnvifRelayOutput;
using tessera::device::RelayLogicalState;
using tessera::device::RelaySettings;

namespace {

constexpr int32_t kFaultNamespace = 3;
// Audio tokens serve the inputs, so no more are kept than there can be inputs.
constexpr std::size_t kMaxAudioTokens = tessera::device::kMaxInputs;

// Keeps the token's place in its list while dropping a token the device could not send back.
std::string UsableOrEmpty(const std::string& token) {
  return tessera::device::IsUsableToken(token) ? token : std::string();
}

void ApplyRelayOutputs(std::vector<OnvifRelayOutput>& relays, const std::vector<tt__RelayOutput*>& answer) {
  relays.resize(tessera::device::ClampCount(static_cast<long long>(answer.size()), tessera::device::kMaxTriggers));
  for (std::size_t i = 0; i < relays.size(); ++i) {
    const tt__RelayOutput* output = answer[i];
    if (output == nullptr) continue;
    // A relay whose token cannot be sent back is never commanded.
    relays[i].token = UsableOrEmpty(output->token);
    if (const tt__RelayOutputSettings* p = output->Properties) {
      relays[i].settings.mode = static_cast<int>(p->Mode);
      relays[i].settings.delayTime = p->DelayTime;
      relays[i].settings.idleState = static_cast<int>(p->IdleState);
    }
  }
}

}  // namespace

void TesseraDevice::QueueProfilesRequest() {
  const bool media2 = !useMedia1 && !services.media2.empty() &&
                      (videoSourceCount > 0 || audioSourceCount > 0 || audioOutputCount > 0);
  QueueSoapCall(MakeRequest(media2 ? SoapCallKind::Tr2GetProfiles : SoapCallKind::TrtGetProfiles));
}

std::shared_ptr<SoapCall> TesseraDevice::MakeIoRequest(SoapCallKind kind) {
  using K = SoapCallKind;
  using DeviceIo = DeviceIOBindingProxy;
  using tessera::net::SendTo;
  // The answer handling of the requests whose answers change nothing of their own.
  const auto common = [this](const SoapFault& fault, ResCode& rc, const SoapCall& call) {
    if (fault.soapError == SOAP_OK) {
      AnswerSucceeded(rc);
      return true;
    }
    if (UpdateAuthState(fault, rc, call.lastResult)) rc.Requeue();
    if (fault.faultClass == kFaultNamespace) SetSucceeded(rc);
    SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
    return false;
  };
  switch (kind) {
    case K::TmdGetServiceCapabilities:
      return requests.Make(
          {kind, "tmdGetServiceCapabilities", SendTo(&DeviceIo::send_GetServiceCapabilities, services.deviceIo)},
          [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tmd__GetServiceCapabilitiesResponse response;
            DeviceIOBindingProxy(context).recv_GetServiceCapabilities(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              if (UpdateAuthState(fault, rc, call.lastResult)) {
                rc.Requeue();
                SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
                return;
              }
              ReportSoapFault(context, "tmdGetServiceCapabilities");
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
            } else if (const tmd__Capabilities* c = response.Capabilities) {
              // The counts come from the camera: negative ones count as none, and each is held to
              // what the device can serve.
              const long long sum = std::max(c->VideoSources, 0) + std::max(c->AudioSources, 0) +
                                    std::max(c->AudioOutputs, 0) + std::max(c->RelayOutputs, 0) +
                                    std::max(c->DigitalInputs, 0);
              if (sum > 0) {
                digitalInputs.resize(tessera::device::ClampCount(c->DigitalInputs, tessera::device::kMaxTriggers));
                if (SetAudioCounts(c->AudioSources, c->AudioOutputs)) rc.changed = true;
                digitalInputOptions = c->DigitalInputOptions;
                videoSourceCount = tessera::device::ClampCount(c->VideoSources, tessera::device::kMaxInputs);
                if (c->RelayOutputs > 0) QueueSoapCall(MakeRequest(K::TmdGetRelayOutputs));
                if (audioSourceCount > 0) QueueSoapCall(MakeRequest(K::TmdGetAudioSources));
                if (audioOutputCount > 0) QueueSoapCall(MakeRequest(K::TmdGetAudioOutputs));
                if (videoSourceCount > 0) QueueSoapCall(MakeRequest(K::TmdGetVideoSources));
              }
            }
            SettleAuthState();
            SetErrorStatus(ipcam::TransportStatus::Ok());
            SetSucceeded(rc);
            QueueProfilesRequest();
            // Without a media service address the camera is asked nothing over it: the request would fail
            // as a network error and close the device.
            if (!services.media.empty()) QueueSoapCall(MakeRequest(K::TrtGetAudioSources));
          });
    case K::TmdGetRelayOutputs:
    case K::TdsGetRelayOutputs: {
      const bool deviceIo = kind == K::TmdGetRelayOutputs;
      const char* tag = deviceIo ? "tmdGetRelayOutputs" : "tdsGetRelayOutputs";
      return requests.Make({kind, tag,
                            deviceIo ? SendTo(&DeviceIo::send_GetRelayOutputs, services.deviceIo)
                                     : SendTo(&DeviceBindingProxy::send_GetRelayOutputs, services.device)},
                           [this, deviceIo, common](soap* context, ResCode& rc, const SoapCall& call) {
                             _tds__GetRelayOutputsResponse response;
                             if (deviceIo) {
                               DeviceIOBindingProxy(context).recv_GetRelayOutputs(response);
                             } else {
                               DeviceBindingProxy(context).recv_GetRelayOutputs(response);
                             }
                             if (common(ClassifySoapFault(context), rc, call))
                               ApplyRelayOutputs(relays, response.RelayOutputs);
                           });
    }
    case K::TmdGetDigitalInputs:
      return requests.Make(
          {kind, "tmdGetDigitalInputs", SendTo(&DeviceIo::send_GetDigitalInputs, services.deviceIo)},
          [this, common](soap* context, ResCode& rc, const SoapCall& call) {
            _tmd__GetDigitalInputsResponse response;
            DeviceIOBindingProxy(context).recv_GetDigitalInputs(response);
            if (!common(ClassifySoapFault(context), rc, call)) return;
            rc.changed = true;
            digitalInputs.resize(
                tessera::device::ClampCount(static_cast<long long>(response.DigitalInputs.size()), tessera::device::kMaxTriggers));
            // One source per input, in list order: an input event's place among the sources is the
            // input it reports, so an input without a token keeps its place with an empty one.
            std::vector<std::string> tokens;
            for (std::size_t i = 0; i < digitalInputs.size(); ++i) {
              const tt__DigitalInput* answer = response.DigitalInputs[i];
              if (answer == nullptr) {
                tokens.emplace_back();
                continue;
              }
              OnvifInputTrigger& input = digitalInputs[i];
              const std::string token = UsableOrEmpty(answer->token);
              if (input.name.empty()) input.name = token;
              tokens.push_back(token);
              if (answer->IdleState != nullptr) {
                input.onvifIdleState = static_cast<int>(*answer->IdleState);
                input.idleLevel = input.onvifIdleState == RelaySettings::kOpen ? OnvifInputTrigger::kNormallyOpen
                                                                               : OnvifInputTrigger::kNormallyClosed;
              }
              input.token = token;
            }
            config.SetInputTriggerSources(tokens);
          });
    case K::TmdSetDigitalInputConfig:
      return requests.Make({kind, "TmdSetDigitalInputConfigurationRecv",
                            [this](soap* context, const SoapCall& call) {
                              const auto inputs = call.Get<std::vector<OnvifInputTrigger>>("DigitalInputs");
                              _tmd__SetDigitalInputConfigurations request;
                              // Inputs the camera has not named are not the camera's to configure.
                              std::vector<tt__DigitalInput> elements(inputs.size());
                              for (std::size_t i = 0; i < inputs.size(); ++i) {
                                if (inputs[i].token.empty()) continue;
                                elements[i].token = inputs[i].token;
                                elements[i].IdleState = soap_new_tt__DigitalIdleState(context);
                                *elements[i].IdleState = static_cast<tt__DigitalIdleState>(inputs[i].onvifIdleState);
                                request.DigitalInputs.push_back(&elements[i]);
                              }
                              return DeviceIOBindingProxy(context).send_SetDigitalInputConfigurations(
                                  services.deviceIo.c_str(), nullptr, &request);
                            },
                            "TmdSetDigitalInputConfigurationSend"},
                           [this, common](soap* context, ResCode& rc, const SoapCall& call) {
                             _tmd__SetDigitalInputConfigurationsResponse response;
                             DeviceIOBindingProxy(context).recv_SetDigitalInputConfigurations(response);
                             const bool set = common(ClassifySoapFault(context), rc, call);
                             if (!set && rc.requeue) return;
                             // Read back after a refusal too, so that the records and the host show what the camera kept.
                             QueueSoapCall(MakeRequest(K::TmdGetDigitalInputs));
                             // The subscription was made for the old idle states.
                             if (set && pullPoint && pullPoint->GetState() == PullPoint::kPulling) pullPoint->Close();
                           });
    case K::TdsSetRelayOutputState:
      return requests.Make({kind, "tdsSetRelayOutputState",
                            SendTo(&DeviceBindingProxy::send_SetRelayOutputState, services.device,
                                   [](_tds__SetRelayOutputState& request, const SoapCall& call) {
                                     request.RelayOutputToken = call.Get<std::string>("RelayOutputToken");
                                     request.LogicalState =
                                         static_cast<tt__RelayLogicalState>(call.Get<RelayLogicalState>("State"));
                                   })},
                           [common](soap* context, ResCode& rc, const SoapCall& call) {
                             _tds__SetRelayOutputStateResponse response;
                             DeviceBindingProxy(context).recv_SetRelayOutputState(response);
                             common(::ClassifySoapFault(context), rc, call);
                           });
    case K::TdsSetRelayOutputSettings:
      return requests.Make({kind, "tdsSetRelayOutputSettings",
                            [this](soap* context, const SoapCall& call) {
                              const auto settings = call.Get<RelaySettings>("Settings");
                              _tds__SetRelayOutputSettings request;
                              request.RelayOutputToken = call.Get<std::string>("RelayOutputToken");
                              tt__RelayOutputSettings properties;
                              properties.Mode = static_cast<tt__RelayMode>(settings.mode);
                              properties.DelayTime = settings.delayTime;
                              properties.IdleState = static_cast<tt__RelayIdleState>(settings.idleState);
                              request.Properties = &properties;
                              return DeviceBindingProxy(context).send_SetRelayOutputSettings(services.device.c_str(),
                                                                                             nullptr, &request);
                            }},
                           [common](soap* context, ResCode& rc, const SoapCall& call) {
                             _tds__SetRelayOutputSettingsResponse response;
                             DeviceBindingProxy(context).recv_SetRelayOutputSettings(response);
                             common(::ClassifySoapFault(context), rc, call);
                           });
    case K::TmdGetAudioSources:
    case K::TmdGetAudioOutputs: {
      const bool sources = kind == K::TmdGetAudioSources;
      const char* tag = sources ? "tmdGetAudioSources" : "tmdGetAudioOutputs";
      return requests.Make(
          {kind, tag,
           SendTo(sources ? &DeviceIo::send_GetAudioSources : &DeviceIo::send_GetAudioOutputs, services.deviceIo)},
          [this, sources](soap* context, ResCode& rc, const SoapCall& call) {
            tmd__GetResponse response;
            DeviceIOBindingProxy proxy(context);
            if (sources) {
              proxy.recv_GetAudioSources(response);
            } else {
              proxy.recv_GetAudioOutputs(response);
            }
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError == SOAP_OK) {
              AnswerSucceeded(rc);
              return;
            }
            UpdateAuthState(fault, rc, call.lastResult);
            // These only probe the device-IO service; a camera without it is asked over the media service.
            const bool unsupported = call.lastResult.httpStatus == 400 || tessera::device::IsSoapFaultAnswer(fault.soapError) ||
                                     (sources && fault.faultClass == kFaultNamespace);
            SetSucceeded(rc);
            if (unsupported) {
              if (!services.media.empty())
                QueueSoapCallFront(
                    MakeRequest(sources ? SoapCallKind::TrtGetAudioSources : SoapCallKind::TrtGetAudioOutputs));
              return;
            }
            if (SetAudioCounts(sources ? 0 : audioSourceCount, sources ? audioOutputCount : 0)) rc.changed = true;
            SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
          });
    }
    case K::TrtGetAudioSources:
    case K::TrtGetAudioOutputs: {
      const bool sources = kind == K::TrtGetAudioSources;
      const char* tag = sources ? "trtGetAudioSources" : "trtGetAudioOutputs";
      return requests.Make(
          {kind, tag,
           sources ? SendTo(&MediaBindingProxy::send_GetAudioSources, services.media)
                   : SendTo(&MediaBindingProxy::send_GetAudioOutputs, services.media),
           sources ? "GetAudioSources" : nullptr},
          [this, sources](soap* context, ResCode& rc, const SoapCall& call) {
            MediaBindingProxy proxy(context);
            std::vector<std::string> tokens;
            if (sources) {
              _trt__GetAudioSourcesResponse response;
              proxy.recv_GetAudioSources(response);
              for (const auto* source : response.AudioSources)
                if (source != nullptr && tokens.size() < kMaxAudioTokens)
                  tokens.push_back(UsableOrEmpty(source->token));
            } else {
              _trt__GetAudioOutputsResponse response;
              proxy.recv_GetAudioOutputs(response);
              for (const auto* output : response.AudioOutputs)
                if (output != nullptr && tokens.size() < kMaxAudioTokens)
                  tokens.push_back(UsableOrEmpty(output->token));
            }
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError == SOAP_OK) {
              const long long count = static_cast<long long>(tokens.size());
              if (SetAudioCounts(sources ? count : audioSourceCount, sources ? audioOutputCount : count))
                rc.changed = true;
              if (!tokens.empty()) (sources ? audioSourceTokens : audioOutputTokens) = std::move(tokens);
              AnswerSucceeded(rc);
              return;
            }
            const bool requeue = UpdateAuthState(fault, rc, call.lastResult);
            if (requeue) {
              rc.Requeue();
            } else if (!sources || tessera::device::IsSoapFaultAnswer(fault.soapError)) {
              SetSucceeded(rc);
            }
            if (SetAudioCounts(sources ? 0 : audioSourceCount, sources ? audioOutputCount : 0)) rc.changed = true;
            SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
          });
    }
    default:
      return nullptr;
  }
}

void TesseraDevice::TickRelays(uint64_t unixSeconds, uint16_t milliseconds) {
  for (std::size_t i = 0; i < relays.size(); ++i) {
    OnvifRelayOutput& relay = relays[i];
    const int released = relay.ReleaseExpired(unixSeconds, milliseconds) ? 1 : 0;
    // Without a token or a session the command could not reach the camera; the relay keeps its last
    // state so that a later tick sends it.
    if (released == relay.lastReleased || relay.token.empty() || !session) continue;
    auto call = MakeRequest(SoapCallKind::TdsSetRelayOutputState);
    call->Set("RelayOutputToken", relay.token);
    call->Set("State", released != 0 ? RelayLogicalState::kInactive : RelayLogicalState::kActive);
    QueueSoapCall(std::move(call));
    host::SendTriggerEvent(Number(), static_cast<uint32_t>(i), false, released == 0, static_cast<int64_t>(unixSeconds),
                           milliseconds);
    relay.lastReleased = released;
  }
}
