/*
 * Holds the life and state of one stream: it builds the host elements, reports connection and
 * motion changes to the host, and closes and restarts the stream. SetConnectionStatus and
 * SetMotionState send their events only when the state really changes. Waiting calls and deadlines
 * run on two event-loop timers, one for delayed requests and one for the earliest time-out. A
 * stream that ended or fell silent is closed first and then noted in mediaMonitor, which keeps the
 * back-off for the next try.
 */
#include "context/context.h"

#include <fmt/format.h>
#include <tinyxml.h>

#include "host/host_log.h"
#include "host/host_message.h"
#include "media/stream_uri.h"
#include "net/soap_fault.h"
#include "settings/camera_config.h"
#include "util/delayed_executor.h"

namespace tessera::context {
namespace {

constexpr uint32_t kPluginIdByte = 0xff0000;
constexpr int kStreamShift = 28;
constexpr int kDeviceShift = 8;
constexpr uint32_t kByte = 0xff;
constexpr uint8_t kDisconnected = 0;
constexpr int kLastHourOfWeek = 167;
constexpr int kDefaultRecord = 2;
constexpr int kDigitalPtzPresets = 16;

std::string BuildDisplayName(const ContextDevice& device, int input, int stream) {
  std::string text = device.RecordOem() + " " + device.RecordName();
  if (device.VideoInputCount() > 1) {
    int source = 0;
    // The mapped source counts from 0 and is shown from 1, so source 1 reads "ch 2"; an input that
    // maps to none shows its own number as it is.
    const int channel = device.MapInputToVideoSource(input, source) ? source + 1 : input;
    text += " ch " + std::to_string(channel);
  }
  if (stream != 0) text += " (" + std::to_string(stream) + ")";
  return text;
}

}  // namespace

// Device 3, input 2, stream 1 give 0x10000302 plus the plug-in's byte. Only the low byte of device
// and input is kept, so device 256 gets the same id as device 0, and the shift leaves four bits
// for the stream.
uint32_t ChannelId(uint32_t device, int input, int stream) {
  return (host::kPluginId & kPluginIdByte) | static_cast<uint32_t>(stream) << kStreamShift |
         (device & kByte) << kDeviceShift | (static_cast<uint32_t>(input) & kByte);
}

std::string ContextPartName(uint32_t channelId) { return fmt::format("Context_{:x}", channelId); }

// The base is built before the members, so its name is worked out from the parameters, and the log
// function it gets must not run until the device reference and displayName exist.
Context::Context(ContextDevice& device, ContextInput& input, int streamNumber, const LiveStreamFactory& streams)
    : OnvifGsoapHelper(device.DeviceNumber(),
                       ContextPartName(ChannelId(device.DeviceNumber(), input.GetInputNumber(), streamNumber)),
                       [this](int level, const char* text) {
                         if (text != nullptr) LogLine(level, text);
                       }),
      device(device),
      input(input),
      streamNumber(streamNumber),
      channelId(ChannelId(device.DeviceNumber(), input.GetInputNumber(), streamNumber)),
      mediaMonitor(zkServerShared::BackOffRetry::Create(), "Media") {
  eventAddress.kind = host::EventAddress::kContextChannel;
  eventAddress.device = device.DeviceNumber();
  eventAddress.channel = static_cast<uint32_t>(input.GetInputNumber());
  eventAddress.context = static_cast<uint32_t>(streamNumber);
  mediaMonitor.Reset();
  displayName = BuildDisplayName(device, input.GetInputNumber(), streamNumber);
  scheduleElement = std::make_unique<TiXmlElement>("Schedule");
  auto* entry = new TiXmlElement("Entry");
  entry->SetAttribute("FirstHour", 0);
  entry->SetAttribute("LastHour", kLastHourOfWeek);
  entry->SetAttribute("Record", kDefaultRecord);
  // TinyXML's LinkEndChild takes ownership of the node, hence the bare new without a delete.
  scheduleElement->LinkEndChild(entry);
  digPtzElement = std::make_unique<TiXmlElement>("DigPTZ");
  auto* presets = new TiXmlElement("Presets");
  presets->SetAttribute("MaxPresets", kDigitalPtzPresets);
  digPtzElement->LinkEndChild(presets);
  // Without a factory the stream stays null, which the methods below test for before they use it.
  if (streams) stream = streams(device.DeviceNumber(), input.GetInputNumber(), streamNumber);
  delayedCallTimer.SetOwner(device.DeviceNumber());
  timeoutTimer.SetOwner(device.DeviceNumber());
}

Context::~Context() {
  // Left to member order, the session would go first and the stream after it; here the stream goes
  // while the session still exists.
  stream.reset();
  while (!delayedCalls.empty()) delayedCalls.pop();
  soapSession.reset();
}

int Context::GetDeviceNumber() const { return static_cast<int>(device.DeviceNumber()); }

void Context::InputNumberChanged() {
  channelId = ChannelId(device.DeviceNumber(), input.GetInputNumber(), streamNumber);
}

bool Context::HasAudioSource() const {
  const int sources = device.AudioSources();
  // Inputs count from 0: one audio source serves input 0 but not input 1.
  return sources > 0 && sources > input.GetInputNumber();
}

void Context::LogLine(int level, const std::string& text) const {
  host::LogText(level, device.CameraAddress() + ": Context " + displayName + ". " + text);
}

// ---- Listener ----

void Context::OnError(int code, const std::string& text) {
  const bool ok = code == ipcam::TransportStatus::Ok().Code();
  host::LogText(ok ? host::kLog25 : host::kLogError,
                fmt::format("{}: {} Context {} Transport {} ({}) {}", device.CameraAddress(), displayName,
                            streamNumber, ok ? "info" : "error", code, text));
  host::SendStatusEvent(eventAddress, code);
}

void Context::OnTransportSelected(uint32_t number, uint32_t transportType) {
  if (transportType < 1) {
    host::LogText(host::kLog25, displayName + ": Invalid Transport ");
  } else {
    const transport::ZkContentStreamUri names;
    host::LogText(host::kLog25,
                  fmt::format("{}: Using Transport ({}).", displayName,
                              names.TransportName(static_cast<transport::ETransportType>(transportType))));
  }
  host::SendTransportStatusEvent(number, static_cast<int32_t>(transportType));
}

// ---- Connection and motion ----

void Context::SetConnectionStatus(uint8_t status) {
  // A repeated status stops here, so the host gets one event for each change and a second close
  // sends none.
  if (status == connectionStatus) return;
  if (IsPrimary()) device.NotifyConnectionStatus(status);
  host::LogText(host::kLog25, fmt::format("{}: {} Context {} Connection status changed to {}", device.CameraAddress(),
                                          displayName, streamNumber, status));
  connectionStatus = status;
  MarkDevice();
  // Losing a stream the host wants is reported as ConnectFailed; for one it no longer wants, the
  // same status goes out with the Ok code.
  if (hostWanted && status == kDisconnected) {
    host::SendConnectionEvent(eventAddress, ipcam::TransportStatus::ConnectFailed().Code(), 0);
    return;
  }
  host::SendConnectionEvent(eventAddress, ipcam::TransportStatus::Ok().Code(), status);
  if (status != kDisconnected) mediaMonitor.OnData();
}

// Each active report moves the end, even when motion is already on: with a timeout of 30, reports
// at 1000 and 1020 give 1030 and then 1050, but only the first sends an event.
void Context::SetMotionState(bool active, int64_t unixSeconds, int64_t microseconds) {
  if (active) {
    if (const auto timeout = device.Config().GetMotionOnTimeout()) {
      motionEndTime = unixSeconds + *timeout;
      ArmTimeouts();
    }
  }
  if (active == motionState) return;
  motionState = active;
  host::SendMotionEvent(device.DeviceNumber(), static_cast<uint32_t>(input.GetInputNumber()),
                        static_cast<uint32_t>(streamNumber), active, unixSeconds,
                        static_cast<int32_t>(microseconds / 1000));
}

void Context::SetScheduleRecord(int32_t record) {
  if (TiXmlElement* entry = scheduleElement->FirstChildElement("Entry")) entry->SetAttribute("Record", record);
}

void Context::SendBackchannelAudio(const void* data, uint32_t length) {
  if (stream) stream->SendBackchannelAudio(data, length);
}

bool Context::NeedsRtspForBackchannel() const {
  return device.Config().BackChannelAudioTcp() && backchannelEnabled;
}

// ---- Closing ----

void Context::CloseStream() {
  SetConnectionStatus(kDisconnected);
  if (stream) {
    stream->Close([this](int code, const std::string& text) {
      host::LogText(host::kLog50, fmt::format("{}: Context {}. Stream closed ({} : {})", device.CameraAddress(),
                                              displayName, code, text));
    });
  }
  if (streamOpen) {
    streamOpen = false;
    LogLine(host::kLog50, "Stream closing");
  }
  MarkDevice();
}

void Context::Close(bool resetMetadata) {
  ResCode rc;
  rc.message = "Close";
  // The qualified call runs only the base's part; this class's own StartOver would ask the device
  // for another restart.
  OnvifGsoapHelper::StartOver(rc);
  streamUri.clear();
  streamUriForTunnel = false;
  pendingEncoderConfiguration.reset();
  encoderOptions.reset();
  pendingEncoder2Configuration.reset();
  metadataConfigured = false;
  metadataConfiguration.reset();
  mediaMonitor.OnClose();
  // Must come before CloseStream, which clears streamOpen; the other way round the encoder would
  // not be released.
  if (streamOpen) input.ReleaseEncoder(streamNumber);
  CloseStream();
  authState = kAuthNone;
  profileRetryTimer.Cancel();
  profileRequestsStarted = false;
  // A waiting call belongs to the chain the close has cut; released later it would reach the next
  // connection's session ahead of that connection's own set-up.
  delayedCalls = {};
  delayedCallTimer.Cancel();
  soapSession.reset();
  if (resetMetadata) ResetMetadataParser();
  if (hostEnabled && hostWanted) LogLine(host::kLog25, "Context closed");
}

// The restart is only requested here, so the queue is emptied at once to keep the remaining calls
// from going out before the close.
void Context::StartOver(ResCode& rc) {
  // The close destroys every session of the device, this one among them, so it runs after the answer
  // has been handled; the device keeps one pending restart for all its contexts.
  device.RequestRestart();
  ClearSoapQueue();
  OnvifGsoapHelper::StartOver(rc);
}

// ---- Passes ----

int Context::FdSet(platform::DescriptorSet&, platform::DescriptorSet&, platform::DescriptorSet&) {
  // The descriptor sets are left untouched; the call serves only as a regular moment for the PTZ
  // ticks.
  RunPtzTicks();
  return -1;
}

int Context::Perform(const platform::DescriptorSet&, const platform::DescriptorSet&, const platform::DescriptorSet&) {
  if (!stream) return 0;
  const bool changed = stream->CollectChanges();
  if (const auto end = stream->TakeEnd(); end && streamOpen) {
    // Known at once, so the host hears of it and the back-off starts now, not when the watchdog fires.
    LogLine(host::kLog25, "Media stream ended: " + *end + ". Close and retry");
    CloseStream();
    mediaMonitor.OnClose();
    ArmTimeouts();
  }
  return changed ? 1 : 0;
}

void Context::MarkDevice() const { platform::GetEventLoop().Mark(device.DeviceNumber()); }

void Context::QueueDelayed(std::shared_ptr<SoapCall> call, platform::SteadyTime deadline) {
  if (!call) return;
  // The queue's top is the earliest deadline. The timer moves only for an earlier one: with 5 s
  // pending, a call at 8 s leaves it alone and one at 2 s brings it forward.
  delayedCalls.push({deadline, std::move(call)});
  // A deadline counts as passed once the clock is beyond it.
  const auto due = delayedCalls.top().deadline + platform::Nanoseconds(1);
  if (!delayedCallTimer.Pending() || due < delayedCallTimer.Due()) {
    delayedCallTimer.At(due, [this] { ReleaseDelayedCall(); });
  }
}

void Context::ReleaseDelayedCall() {
  const auto now = platform::SteadyNow();
  if (!delayedCalls.empty() && delayedCalls.top().deadline < now) {
    // Copied, since top() gives a reference into the queue that pop ends.
    auto call = delayedCalls.top().call;
    delayedCalls.pop();
    QueueSoapCall(std::move(call));
  }
  if (delayedCalls.empty()) return;
  // Set again from its own task, the timer runs in the next pass even when the call is due already.
  delayedCallTimer.At(std::max(delayedCalls.top().deadline + platform::Nanoseconds(1), now),
                      [this] { ReleaseDelayedCall(); });
}

// Motion, actions, presets and media are checked in one go. Only a motion end or a media time-out
// arms the timer here; otherwise the timer's own task does it. The tour takes no step in a check
// where ReturnToAlarmPreset returns true.
void Context::CheckTimeouts(uint64_t unixSeconds, uint16_t milliseconds) {
  bool fired = false;
  if (motionEndTime != 0 && motionEndTime <= static_cast<int64_t>(unixSeconds)) {
    LogLine(host::kLogInfo, "Motion timeout expired. Set no motion");
    // Cleared before the dispatch: 0 means no end is set, so the same expiry cannot fire again.
    motionEndTime = 0;
    input.DispatchMotion(false, static_cast<int64_t>(unixSeconds), static_cast<int64_t>(milliseconds) * 1000);
    fired = true;
  }
  PruneActions(unixSeconds, milliseconds);
  const auto now = static_cast<int64_t>(std::min<uint64_t>(unixSeconds, INT64_MAX));
  // A go-to queued here waits for the device's pass to hand out the turn: ask for it.
  if (ReturnToAlarmPreset(now) || StepPresetTour(now)) MarkDevice();
  PruneAlarmPresets(now);
  if (streamOpen && !mediaMonitor.CheckInactivity(kMediaInactivitySeconds)) {
    LogLine(host::kLog25, "Media open but data timed out. Close and retry");
    CloseStream();
    mediaMonitor.OnClose();
    fired = true;
  }
  if (fired) ArmTimeouts();
}

// Picks the earliest of all deadlines for one timer. It has to run again whenever a deadline
// appears or moves closer, as the timer does not follow later changes.
void Context::ArmTimeouts() {
  constexpr int64_t kMsPerSecond = 1000;
  const auto now = platform::SteadyNow();
  std::optional<platform::SteadyTime> due;
  const int64_t wallMs = platform::WallMs();
  const auto fromWall = [&](int64_t unixMs) {
    // Wall-clock ends become steady time: with the wall clock at 1000000 ms, an end at 1005000 is
    // 5 s from now, and one at 999000 is due at once.
    return now + std::chrono::milliseconds(unixMs > wallMs ? unixMs - wallMs : 0);
  };
  if (motionEndTime != 0) due = fromWall(motionEndTime * kMsPerSecond);
  if (const auto end = NextActionEnd()) {
    const auto actionEnd = fromWall(*end);
    if (!due || actionEnd < *due) due = actionEnd;
  }
  if (streamOpen) {
    const auto silent = now + std::chrono::milliseconds(mediaMonitor.MsUntilInactive(kMediaInactivitySeconds));
    if (!due || silent < *due) due = silent;
  }
  // The tour and the alarm presets are looked at once a second while there is something to look at.
  if (tourEnabled || !alarmPresets.empty()) {
    const auto second = now + std::chrono::seconds(1);
    if (!due || second < *due) due = second;
  }
  if (!due) {
    timeoutTimer.Cancel();
    return;
  }
  timeoutTimer.At(*due, [this] {
    // Read again, since the outer value dates from when the timer was set; 1700000123456 ms splits
    // into 1700000123 s and 456 ms.
    const int64_t wallMs = platform::WallMs();
    CheckTimeouts(static_cast<uint64_t>(wallMs / kMsPerSecond), static_cast<uint16_t>(wallMs % kMsPerSecond));
    // Data that came since the timer was set moves the watchdog on.
    if (!timeoutTimer.Pending()) ArmTimeouts();
  });
}

}  // namespace tessera::context
