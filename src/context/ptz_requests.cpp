// A stream's PTZ over the camera's PTZ service: the configuration that serves the profile (added to it
// when the profile has none), the node's capabilities and auxiliary commands, and the numbered presets,
// reconciled with the camera's and set, removed and gone to by number.
#include <fmt/format.h>
#include <stdsoap2.h>

#include "context/context.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "soapH.h"
#include "soapMediaBindingProxy.h"
#include "soapPTZBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
constexpr const char* kPresetParam = "Preset";
constexpr const char* kPresetTokenParam = "PresetToken";

std::string* NewText(soap* context, const std::string& text) {
  auto* made = soap_new_std__string(context);
  if (made != nullptr) *made = text;
  return made;
}

}  // namespace

void Context::StartPtzRequests() {
  if (device.PtzAddress().empty()) {
    device.ClearPtzInput(input.GetInputNumber());
    panTiltSupported = 0;
    zoomSupported = 0;
    return;
  }
  if (ptzNodeToken.empty()) {
    QueueSoapCall(MakeRequest(K::TptzGetCompatibleConfigurations));
  } else {
    QueueNodeAndPresets();
  }
}

void Context::QueueNodeAndPresets() {
  QueueSoapCall(MakeRequest(K::TptzGetNode));
  QueueSoapCall(MakeRequest(K::TptzGetPresets));
}

std::shared_ptr<SoapCall> Context::MakeAddPtzConfiguration() {
  if (!device.Media1Address().empty()) return MakeRequest(K::TrtAddPTZConfiguration);
  // A camera with Media2 alone takes the configuration through Media2's AddConfiguration.
  auto call = MakeRequest(K::Tr2AddConfiguration);
  if (call) {
    call->Set("ConfigurationType", tr2__ConfigurationEnumeration::PTZ);
    call->Set("ConfigurationToken", ptzConfigurationToken);
  }
  return call;
}

void Context::SetPresetByNumber(int32_t number) {
  auto call = MakeRequest(K::TptzSetPreset);
  if (call) call->Set(kPresetParam, number);
  QueueSoapCall(std::move(call));
}

void Context::GotoPresetByNumber(int32_t number) {
  const auto found = presets.find(number);
  if (found == presets.end()) {
    host::LogText(host::kLog50, fmt::format("{}: Unable to go to preset. No preset token found for preset number {}",
                                            device.CameraAddress(), number));
    return;
  }
  auto call = MakeRequest(K::TptzGotoPreset);
  if (call) {
    call->Set(kPresetTokenParam, found->second.token);
    call->skipNetworkError = true;
  }
  QueueSoapCall(std::move(call));
}

void Context::RemovePresetByNumber(int32_t number) {
  const auto found = presets.find(number);
  if (found == presets.end()) {
    host::LogText(host::kLog50, fmt::format("{}: Unable to remove preset. No preset token found for preset number {}",
                                            device.CameraAddress(), number));
    return;
  }
  auto call = MakeRequest(K::TptzRemovePreset);
  if (call) call->Set(kPresetTokenParam, found->second.token);
  QueueSoapCall(std::move(call));
}

std::shared_ptr<SoapCall> Context::MakePtzRequest(SoapCallKind kind) {
  using Ptz = PTZBindingProxy;
  using net::SendTo;
  const std::string& service = device.PtzAddress();
  const auto dot = Lines(Wording::kDot, Wording::kDot);
  // An answer's authentication is settled: a context still challenging takes the camera's word as accepted.
  auto settle = [this] {
    if (authState != kAuthNone) authState = kAuthAccepted;
  };
  switch (kind) {
    case K::TptzGetCompatibleConfigurations:
      return requests.MakeTo(
          service,
          {kind, "tptzGetCompatibleConfigurations",
           SendTo(&Ptz::send_GetCompatibleConfigurations, service,
                  [this](_tptz2__GetCompatibleConfigurations& r) { r.ProfileToken = profileToken; })},
          dot, [this, settle](soap* context, ResCode& rc, const SoapCall& call) {
            _tptz2__GetCompatibleConfigurationsResponse response;
            Ptz(context).recv_GetCompatibleConfigurations(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              // A camera that refuses only means the stream has no PTZ, unless the refusal is about the
              // credentials.
              if (!UpdateAuthState(fault, rc, call.lastResult)) {
                SetSucceeded(rc);
              } else if (authState == kAuthChallenged) {
                rc.RetryNow();
              } else if (authState == kAuthDenied) {
                SetSucceeded(rc);
                ReportSoapFault(context, "tptzGetCompatibleConfigurations");
              }
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              return;
            }
            const tt__PTZConfiguration* first =
                response.PTZConfiguration.empty() ? nullptr : response.PTZConfiguration.front();
            if (first == nullptr) {
              Handled(rc);
              return;
            }
            settle();
            ptzConfigurationToken = first->token;
            ptzNodeToken = first->NodeToken;
            QueueSoapCallFront(MakeAddPtzConfiguration());
            Handled(rc);
          });
    case K::TrtAddPTZConfiguration:
      return requests.MakeTo(device.Media1Address(),
                             {kind, "trtAddPTZConfiguration",
                              SendTo(&MediaBindingProxy::send_AddPTZConfiguration, device.Media1Address(),
                                     [this](_trt__AddPTZConfiguration& r) {
                                       r.ProfileToken = profileToken;
                                       r.ConfigurationToken = ptzConfigurationToken;
                                     })},
                             dot, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _trt__AddPTZConfigurationResponse response;
                               MediaBindingProxy(context).recv_AddPTZConfiguration(response);
                               if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
                               OnPtzConfigurationAdded();
                               Handled(rc);
                             });
    case K::TptzGetNode:
      return requests.MakeTo(
          service,
          {kind, "tptzGetNode",
           SendTo(&Ptz::send_GetNode, service, [this](_tptz2__GetNode& r) { r.NodeToken = ptzNodeToken; })},
          dot, [this, settle](soap* context, ResCode& rc, const SoapCall& call) {
            _tptz2__GetNodeResponse response;
            Ptz(context).recv_GetNode(response);
            if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
            const tt__PTZNode* node = response.PTZNode;
            if (node == nullptr) return;
            settle();
            if (const tt__PTZSpaces* spaces = node->SupportedPTZSpaces) {
              if (!spaces->ContinuousPanTiltVelocitySpace.empty()) panTiltSupported = 1;
              if (!spaces->ContinuousZoomVelocitySpace.empty()) zoomSupported = 1;
            }
            device.SetPtzInput(input.GetInputNumber());
            maxPresets = node->MaximumNumberOfPresets;
            if (streamNumber == 0) {
              const std::size_t passed = ParseAuxCommands(node->AuxiliaryCommands, auxCommands);
              if (passed > 0) {
                LogLine(host::kLog50,
                        fmt::format("{} of the node's {} auxiliary commands are not used (at most {} "
                                    "of at most {} characters each)",
                                    passed, node->AuxiliaryCommands.size(), kMaxAuxOptions, kMaxAuxCommandLength));
              }
            }
            Handled(rc);
            rc.changed = true;
          });
    case K::TptzGetPresets:
      return requests.MakeTo(
          service,
          {kind, "tptzGetPresets",
           SendTo(&Ptz::send_GetPresets, service, [this](_tptz2__GetPresets& r) { r.ProfileToken = profileToken; })},
          dot, [this, settle](soap* context, ResCode& rc, const SoapCall& call) {
            _tptz2__GetPresetsResponse response;
            Ptz(context).recv_GetPresets(response);
            const SoapFault fault = ClassifySoapFault(context);
            if (fault.soapError != SOAP_OK) {
              const bool taken = UpdateAuthState(fault, rc, call.lastResult);
              if (!taken && fault.faultClass == FaultClassOfLocalName("ActionNotSupported")) {
                SetSucceeded(rc);
                return;
              }
              // UpdateAuthState has run; the rest of the common prologue follows.
              if (taken && authState == kAuthChallenged) {
                rc.RetryNow();
              } else if (taken && authState == kAuthDenied) {
                rc.RetryLater();
                ReportSoapFault(context, rc.message.c_str());
              }
              SetErrorStatus(ipcam::TransportStatus(FaultToHttpStatus(fault)));
              return;
            }
            settle();
            std::vector<std::pair<const std::string*, const std::string*>> answer;
            answer.reserve(std::min(response.Preset.size(), kMaxCameraPresets + 1));
            for (const tt__PTZPreset* preset : response.Preset) {
              if (preset != nullptr) answer.emplace_back(preset->Name, preset->token);
            }
            const std::size_t left = MergeCameraPresets(presets, answer);
            if (left > 0) {
              LogLine(host::kLog50, fmt::format("{} of the camera's {} presets are not kept (at most {})", left,
                                                response.Preset.size(), kMaxCameraPresets));
            }
            Handled(rc);
            rc.changed = true;
          });
    case K::TptzSetPreset:
      return requests.MakeTo(service,
                             {kind, "tptzSetPreset",
                              [this, &service](soap* context, const SoapCall& call) {
                                const int32_t number = call.Get<int32_t>(kPresetParam);
                                const PtzPreset& entry = presets[number];
                                _tptz2__SetPreset request;
                                request.ProfileToken = profileToken;
                                request.PresetName = NewText(context, entry.name);
                                if (!entry.token.empty()) request.PresetToken = NewText(context, entry.token);
                                return Ptz(context).send_SetPreset(service.c_str(), nullptr, &request);
                              }},
                             dot, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tptz2__SetPresetResponse response;
                               Ptz(context).recv_SetPreset(response);
                               if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
                               QueueSoapCall(MakeRequest(K::TptzGetPresets));
                               Handled(rc);
                             });
    case K::TptzGotoPreset:
      return requests.MakeTo(service,
                             {kind, "tptzGotoPreset",
                              SendTo(&Ptz::send_GotoPreset, service,
                                     [this](_tptz2__GotoPreset& r, const SoapCall& call) {
                                       r.ProfileToken = profileToken;
                                       r.PresetToken = call.Get<std::string>(kPresetTokenParam);
                                     }),
                              "GotoPreset", "tptzGotoPreset",
                              [](const SoapCall& call) {
                                const auto found = call.params.find(kPresetTokenParam);
                                const auto* token =
                                    found != call.params.end() ? std::any_cast<std::string>(&found->second) : nullptr;
                                return token != nullptr ? " with preset token " + *token : std::string();
                              }},
                             dot, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tptz2__GotoPresetResponse response;
                               Ptz(context).recv_GotoPreset(response);
                               // A refused move is reported and never retried.
                               Faulted(context, rc, call, &Context::CheckSoapResult);
                               rc.requeue = false;
                               SetSucceeded(rc);
                             });
    case K::TptzRemovePreset:
      return requests.MakeTo(
          service,
          {kind, "tptzRemovePreset",
           SendTo(&Ptz::send_RemovePreset, service,
                  [this](_tptz2__RemovePreset& r, const SoapCall& call) {
                    r.ProfileToken = profileToken;
                    r.PresetToken = call.Get<std::string>(kPresetTokenParam);
                  }),
           "RemovePreset", "tptzRemovePreset"},
          dot, [this](soap* context, ResCode& rc, const SoapCall& call) {
            _tptz2__RemovePresetResponse response;
            Ptz(context).recv_RemovePreset(response);
            if (!Faulted(context, rc, call, &Context::CheckSoapResult)) {
              try {
                const auto token = call.Get<std::string>(kPresetTokenParam);
                const auto found = std::find_if(presets.begin(), presets.end(),
                                                [&](const auto& entry) { return entry.second.token == token; });
                if (found != presets.end()) presets.erase(found);
                rc.changed = true;
              } catch (const std::exception& e) {
                host::LogText(host::kLogError, fmt::format("{}: ERROR removing preset tptzRemovePreset ({})",
                                                           device.CameraAddress(), e.what()));
              }
            }
            rc.requeue = false;
            SetSucceeded(rc);
          });
    default:
      return nullptr;
  }
}

void Context::OnPtzConfigurationAdded() {
  host::LogText(host::kLog25, fmt::format("{} add PTZ configuration succeeded", device.CameraAddress()));
  QueueNodeAndPresets();
}

}  // namespace tessera::context
