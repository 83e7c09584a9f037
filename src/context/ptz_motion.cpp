// The host's PTZ, lens and auxiliary-device commands: an element's action record, auxiliary command and
// opcode; the requested speeds and directions that the per-pass ticks turn into one continuous move, one
// focus request and one iris command; the stop, move and auxiliary requests; and the automatic
// positioning of the periodic check (alarm presets and the preset tour).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <stdsoap2.h>
#include <tinyxml.h>

#include "context/context.h"
#include "context/encoder_settings.h"
#include "host/host_log.h"
#include "net/soap_fault.h"
#include "platform/clock.h"
#include "soapH.h"
#include "soapImagingBindingProxy.h"
#include "soapPTZBindingProxy.h"

namespace tessera::context {
namespace {

using K = SoapCallKind;
constexpr int64_t kMsPerSecond = 1000;
// Times further from the epoch than this (about 3,000 years) are no times the host meant.
constexpr int64_t kMaxTimeMagnitude = 100'000'000'000LL;
constexpr double kPanTiltStep = 1.0 / 64;
constexpr double kZoomStep = 0.25;

std::optional<int64_t> Integer(const TiXmlElement& element, const char* name) {
  const char* text = element.Attribute(name);
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  int64_t value = 0;
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || stop == text) return std::nullopt;
  return value;
}

bool InIntRange(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

bool IsTime(int64_t value) { return value <= kMaxTimeMagnitude && value >= -kMaxTimeMagnitude; }

// A requested speed step as a velocity component, held to the ONVIF generic range.
float Velocity(int32_t speed, double step) {
  return static_cast<float>(std::clamp(static_cast<double>(speed) * step, -1.0, 1.0));
}

// p + 1 and -(p + 1) without leaving 32 bits.
int32_t Faster(int32_t p) { return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(p) + 1, INT32_MAX)); }
int32_t Reverse(int32_t p) {
  return static_cast<int32_t>(std::max<int64_t>(-(static_cast<int64_t>(p) + 1), INT32_MIN));
}

}  // namespace

// ---- The host's element ----

void Context::OnAuxCommand(const TiXmlElement& element) {
  const auto time = Integer(element, "Time");
  const auto milliseconds = Integer(element, "Milliseconds");
  const auto action = Integer(element, "Action");
  const auto record = Integer(element, "Record");
  if (time && milliseconds && action && record && InIntRange(*action) && IsTime(*time) && IsTime(*milliseconds)) {
    const int32_t key = static_cast<int32_t>(*action);
    if (actionRecords.size() < kMaxActionRecords || actionRecords.contains(key)) {
      actionRecords[key] = *record != 0 ? kOpenAction : *time * kMsPerSecond + *milliseconds;
      // The flag leaves the frames at the action's end, whether or not anything else gives a pass then.
      ArmTimeouts();
    }
  }
  if (element.ValueStr() == "AuxCommand") {
    const char* nameText = element.Attribute("Name");
    const char* valueText = element.Attribute("Value");
    const std::string name = nameText != nullptr ? nameText : "";
    const std::string value = valueText != nullptr ? valueText : "";
    if (auto entry = auxCommands.find(name); entry != auxCommands.end()) {
      for (const auto& [command, state] : entry->second.auxOptions) {
        if (state != value) continue;
        entry->second.currentValue = state;
        auto call = MakeRequest(K::TptzSendAuxiliaryCommand);
        if (call) {
          call->Set("AuxCommand", command);
          call->skipNetworkError = true;
        }
        QueueSoapCall(std::move(call));
      }
    }
  }
  const int inputNumber = input.GetInputNumber();
  if (inputNumber < 0 || inputNumber >= 32 || (device.PtzInputMask() & (1u << inputNumber)) == 0 ||
      !device.PtzEnabled())
    return;
  const auto opcode = Integer(element, "Opcode");
  double parm = 0.0;
  // A parameter that is no finite number counts as missing.
  if (!opcode || !InIntRange(*opcode) || element.QueryDoubleAttribute("Parm", &parm) != TIXML_SUCCESS ||
      !std::isfinite(parm))
    return;
  const int32_t p = TruncatedToInt(parm);
  const auto alarm = Integer(element, "Alarm");
  if (time && action && alarm && *opcode == 60 && InIntRange(*action)) {
    const int32_t key = static_cast<int32_t>(*action);
    if (alarmPresets.size() < kMaxActionRecords || alarmPresets.contains(key)) {
      alarmPresets[key] = AlarmPreset{*alarm == 0 ? *time : 0, p};
    }
    ArmTimeouts();
    return;
  }
  DispatchPtzOpcode(static_cast<int32_t>(*opcode), p);
  currentPreset = *opcode == 60 ? p : 0;
}

void Context::DispatchPtzOpcode(int32_t opcode, int32_t p) {
  switch (opcode) {
    case 9:
    case 14:
    case 15:
    case 16:
    case 30:
    case 39:
    case 46:
      return;
    case 10:
      irisDirection = 1;
      return;
    case 11:
      irisDirection = -1;
      return;
    case 12:
      focusDirection = -1;
      return;
    case 13:
      focusDirection = 1;
      return;
    case 17:
      zoomSpeed = Faster(p);
      return;
    case 18:
      zoomSpeed = Reverse(p);
      return;
    case 31:
      zoomSpeed = 0;
      StopPtz(false, true);
      return;
    case 32:
      panSpeed = 0;
      StopPtz(true, false);
      return;
    case 33:
      panSpeed = Reverse(p);
      return;
    case 34:
      panSpeed = Faster(p);
      return;
    case 52:
      tiltSpeed = Reverse(p);
      return;
    case 53:
      tiltSpeed = Faster(p);
      return;
    case 54:
      tiltSpeed = 0;
      StopPtz(true, false);
      return;
    case 58:
      SetPresetByNumber(p);
      return;
    case 59:
      RemovePresetByNumber(p);
      return;
    case 60:
      lastPtzActivity = platform::WallMs() / kMsPerSecond;
      GotoPresetByNumber(p);
      return;
    case 62:
      irisDirection = 0;
      return;
    case 63:
      focusDirection = 0;
      return;
    default:
      host::LogText(host::kLog50,
                    fmt::format("{} unsupported PTZ opcode {} parm {}", device.CameraAddress(), opcode, p));
      return;
  }
}

void Context::StopPtz(bool panTilt, bool zoom) {
  auto call = MakeRequest(K::TptzStop);
  if (call) {
    call->Set("PanTilt", panTilt);
    call->Set("Zoom", zoom);
    call->skipNetworkError = true;
  }
  QueueSoapCall(std::move(call));
}

void Context::ContinuousMove(const PtzVelocity& velocity) {
  auto call = MakeRequest(K::TptzContinuousMove);
  if (!call) return;
  call->Set("PanTilt", velocity.panTilt.has_value());
  call->Set("Zoom", velocity.zoom.has_value());
  if (velocity.panTilt) call->Set("PT", *velocity.panTilt);
  if (velocity.zoom) call->Set("Z", *velocity.zoom);
  call->skipNetworkError = true;
  QueueSoapCall(std::move(call));
}

// ---- The ticks ----

void Context::RunPtzTicks() {
  if (!hostWanted) return;
  if (panSpeed != sentPanSpeed || tiltSpeed != sentTiltSpeed || zoomSpeed != sentZoomSpeed) UpdatePtzMotion();
  if (focusDirection != sentFocusDirection || irisDirection != sentIrisDirection) UpdateFocusIris();
}

void Context::UpdatePtzMotion() {
  PtzVelocity velocity;
  bool moving = false;
  if (zoomSupported != 0) {
    velocity.zoom = 0.0f;
    if (zoomSpeed != 0) {
      velocity.zoom = Velocity(zoomSpeed, kZoomStep);
      moving = true;
    }
  }
  if (panTiltSupported != 0) {
    velocity.panTilt = std::make_pair(0.0f, 0.0f);
    if (panSpeed != 0) {
      velocity.panTilt->first = Velocity(panSpeed, kPanTiltStep);
      moving = true;
    }
    if (tiltSpeed != 0) {
      velocity.panTilt->second = Velocity(tiltSpeed, kPanTiltStep);
      moving = true;
    }
  }
  sentPanSpeed = panSpeed;
  sentTiltSpeed = tiltSpeed;
  sentZoomSpeed = zoomSpeed;
  if (velocity.panTilt || velocity.zoom) ContinuousMove(velocity);
  NoteManualMotion(moving);
}

void Context::UpdateFocusIris() {
  bool moving = false;
  if (focusDirection != sentFocusDirection) {
    sentFocusDirection = focusDirection;
    MoveFocus(focusDirection);
    moving = sentFocusDirection != 0;
  }
  if (irisDirection != sentIrisDirection) {
    sentIrisDirection = irisDirection;
    MoveIris(irisDirection);
    moving = moving || sentIrisDirection != 0;
  }
  NoteManualMotion(moving);
}

void Context::NoteManualMotion(bool moving) {
  // Once every requested speed and direction is 0 again the host's hand is off the camera: the tour and the
  // alarm return wait their idle time from this last move.
  const bool anyRequested =
      panSpeed != 0 || tiltSpeed != 0 || zoomSpeed != 0 || focusDirection != 0 || irisDirection != 0;
  const bool wasManual = manualMotion;
  manualMotion = (manualMotion || moving) && anyRequested;
  if (manualMotion || wasManual) lastPtzActivity = platform::WallMs() / kMsPerSecond;
}

void Context::MoveFocus(int32_t direction) {
  if (focusMovable == 0 || focusSpeedMax == 0 || focusSpeedMin == 0) return;
  if (direction == 0) {
    QueueSoapCall(MakeRequest(K::TimgStop));
    return;
  }
  auto call = MakeRequest(K::TimgMove);
  if (call) call->Set("Focus", static_cast<float>(direction > 0 ? focusSpeedMax : focusSpeedMin));
  QueueSoapCall(std::move(call));
}

bool Context::ActionsRunning() const { return !actionRecords.empty(); }

std::optional<int64_t> Context::NextActionEnd() const {
  std::optional<int64_t> first;
  for (const auto& [action, end] : actionRecords) {
    if (end != kOpenAction && (!first || end < *first)) first = end;
  }
  return first;
}

void Context::PruneActions(uint64_t unixSeconds, uint16_t milliseconds) {
  if (actionRecords.empty()) return;
  const int64_t now =
      static_cast<int64_t>(std::min<uint64_t>(unixSeconds, kMaxTimeMagnitude)) * kMsPerSecond + milliseconds;
  std::erase_if(actionRecords, [now](const auto& entry) { return entry.second != kOpenAction && entry.second <= now; });
}

void Context::MoveToPosition(const TiXmlElement& element, const onvif::AbsolutePtzCoordinates& position) {
  const int inputNumber = input.GetInputNumber();
  if (inputNumber < 0 || inputNumber >= 32 || (device.PtzInputMask() & (1u << inputNumber)) == 0) return;
  if (!onvif::HasPtzPosition(element)) return;
  auto call = MakeRequest(K::TptzAbsoluteMove);
  if (call) call->Set("Coordinates", position);
  QueueSoapCall(std::move(call));
}

// ---- Automatic positioning ----

bool Context::ReturnToAlarmPreset(int64_t now) {
  if (manualMotion || alarmPresets.empty()) return false;
  if (alarmPresetActive && now - lastPtzActivity < tourIdle) return false;
  const int32_t p = alarmPresets.begin()->second.presetNumber;
  if (p == currentPreset) return false;
  currentPreset = p;
  GotoPresetByNumber(p);
  alarmPresetActive = true;
  lastPtzActivity = now;
  return true;
}

bool Context::StepPresetTour(int64_t now) {
  if (alarmPresetActive) tourLastStep = now;
  if (manualMotion || !tourEnabled) return false;
  // A dwell of no time would send a go-to every pass: a position is held at least a second.
  const int64_t dwell = std::max<int64_t>(tourDwell, 1);
  if (now - tourLastStep < dwell || now - lastPtzActivity < tourIdle) return false;
  int k = tourIndex + 1;
  while (k < kTourSlots && tourPresets[static_cast<std::size_t>(k)] == 0) ++k;
  k %= kTourSlots;
  tourIndex = k;
  const uint32_t slot = tourPresets[static_cast<std::size_t>(k)];
  if (slot == 0) return false;
  const int32_t p = static_cast<int32_t>(std::min<uint32_t>(slot, INT32_MAX));
  currentPreset = p;
  GotoPresetByNumber(p);
  tourLastStep = now;
  return true;
}

void Context::PruneAlarmPresets(int64_t now) {
  for (auto it = alarmPresets.begin(); it != alarmPresets.end();) {
    if (it->second.expiry != 0 && it->second.expiry <= now) {
      if (currentPreset == it->second.presetNumber) currentPreset = -1;
      alarmPresetActive = false;
      it = alarmPresets.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Requests ----

std::shared_ptr<SoapCall> Context::MakePtzMotionRequest(SoapCallKind kind) {
  using Ptz = PTZBindingProxy;
  const std::string& service = device.PtzAddress();
  const std::string& imaging = device.ImagingAddress();
  const auto dot = Lines(Wording::kDot, Wording::kDot);
  // Moves are acknowledged and never retried: a failure is reported, the queue goes on.
  auto acknowledge = [this](soap* context, ResCode& rc, const SoapCall& call) {
    Faulted(context, rc, call, &Context::CheckSoapResult);
    rc.requeue = false;
    SetSucceeded(rc);
  };
  switch (kind) {
    case K::TptzContinuousMove:
      return requests.MakeTo(service,
                             {kind, "tptzContinuousMove",
                              [this, &service](soap* context, const SoapCall& call) {
                                auto* velocity = soap_new_tt__PTZSpeed(context);
                                if (call.Get<bool>("PanTilt")) {
                                  const auto pt = call.Get<std::pair<float, float>>("PT");
                                  velocity->PanTilt = soap_new_tt__Vector2D(context);
                                  velocity->PanTilt->x = pt.first;
                                  velocity->PanTilt->y = pt.second;
                                }
                                if (call.Get<bool>("Zoom")) {
                                  velocity->Zoom = soap_new_tt__Vector1D(context);
                                  velocity->Zoom->x = call.Get<float>("Z");
                                }
                                _tptz2__ContinuousMove request;
                                request.ProfileToken = profileToken;
                                request.Velocity = velocity;
                                return Ptz(context).send_ContinuousMove(service.c_str(), nullptr, &request);
                              }},
                             dot, [acknowledge](soap* context, ResCode& rc, const SoapCall& call) {
                               _tptz2__ContinuousMoveResponse response;
                               Ptz(context).recv_ContinuousMove(response);
                               acknowledge(context, rc, call);
                             });
    case K::TptzStop:
      return requests.MakeTo(service,
                             {kind, "tptzStop",
                              [this, &service](soap* context, const SoapCall& call) {
                                _tptz2__Stop request;
                                request.ProfileToken = profileToken;
                                request.PanTilt = soap_new_bool(context);
                                *request.PanTilt = call.Get<bool>("PanTilt");
                                request.Zoom = soap_new_bool(context);
                                *request.Zoom = call.Get<bool>("Zoom");
                                return Ptz(context).send_Stop(service.c_str(), nullptr, &request);
                              }},
                             dot, [acknowledge](soap* context, ResCode& rc, const SoapCall& call) {
                               _tptz2__StopResponse response;
                               Ptz(context).recv_Stop(response);
                               acknowledge(context, rc, call);
                             });
    case K::TptzSendAuxiliaryCommand:
      return requests.MakeTo(service,
                             {kind, "tptzSendAuxiliaryCommand",
                              net::SendTo(&Ptz::send_SendAuxiliaryCommand, service,
                                          [this](_tptz2__SendAuxiliaryCommand& r, const SoapCall& call) {
                                            r.ProfileToken = profileToken;
                                            r.AuxiliaryData = call.Get<std::string>("AuxCommand");
                                          })},
                             dot, [this](soap* context, ResCode& rc, const SoapCall& call) {
                               _tptz2__SendAuxiliaryCommandResponse response;
                               Ptz(context).recv_SendAuxiliaryCommand(response);
                               if (Faulted(context, rc, call, &Context::CheckSoapResult)) return;
                               SetSucceeded(rc);
                               ReportAuxCommands();
                             });
    case K::TimgMove:
      return requests.MakeTo(
          imaging,
          {kind, "timgMove",
           [this, &imaging](soap* context, const SoapCall& call) {
             const float f = call.Get<float>("Focus");
             auto* move = soap_new_tt__FocusMove(context);
             move->Continuous = soap_new_tt__ContinuousFocus(context);
             move->Continuous->Speed = f == 0.0f ? 0.0f : static_cast<float>(f < 0.0f ? focusSpeedMax : focusSpeedMin);
             _timg__Move request;
             request.VideoSourceToken = sourceSummary.sourceToken;
             request.Focus = move;
             return ImagingBindingProxy(context).send_Move(imaging.c_str(), nullptr, &request);
           }},
          Lines(Wording::kPlain, Wording::kDot), [acknowledge](soap* context, ResCode& rc, const SoapCall& call) {
            _timg__MoveResponse response;
            ImagingBindingProxy(context).recv_Move(response);
            acknowledge(context, rc, call);
          });
    case K::TimgStop:
      return requests.MakeTo(imaging,
                             {kind, "timgStop",
                              net::SendTo(&ImagingBindingProxy::send_Stop, imaging,
                                          [this](_timg__Stop& r) { r.VideoSourceToken = sourceSummary.sourceToken; })},
                             Lines(Wording::kPlain, Wording::kDot),
                             [acknowledge](soap* context, ResCode& rc, const SoapCall& call) {
                               _timg__StopResponse response;
                               ImagingBindingProxy(context).recv_Stop(response);
                               acknowledge(context, rc, call);
                             });
    case K::TptzAbsoluteMove:
      return requests.MakeTo(service,
                             {kind, "tptzAbsoluteMove",
                              [this, &service](soap* context, const SoapCall& call) {
                                const auto coordinates = call.Get<onvif::AbsolutePtzCoordinates>("Coordinates");
                                auto* position = soap_new_tt__PTZVector(context);
                                position->PanTilt = soap_new_tt__Vector2D(context);
                                position->PanTilt->x = coordinates.x;
                                position->PanTilt->y = coordinates.y;
                                position->PanTilt->space = soap_new_std__string(context);
                                *position->PanTilt->space = coordinates.panTiltSpace;
                                position->Zoom = soap_new_tt__Vector1D(context);
                                position->Zoom->x = coordinates.z;
                                position->Zoom->space = soap_new_std__string(context);
                                *position->Zoom->space = coordinates.zoomSpace;
                                _tptz2__AbsoluteMove request;
                                request.ProfileToken = profileToken;
                                request.Position = position;
                                return Ptz(context).send_AbsoluteMove(service.c_str(), nullptr, &request);
                              },
                              nullptr, "TptzAbsoluteMove"},
                             Lines(Wording::kNone, Wording::kDot),
                             [acknowledge](soap* context, ResCode& rc, const SoapCall& call) {
                               _tptz2__AbsoluteMoveResponse response;
                               Ptz(context).recv_AbsoluteMove(response);
                               acknowledge(context, rc, call);
                             });
    default:
      return nullptr;
  }
}

}  // namespace tessera::context
