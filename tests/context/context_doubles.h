/*
 * Answers a context's questions from plain fields and notes its orders in vectors and counters, so
 * a test sets fields, drives the context and then reads what arrived. Requests run through the
 * scripted session that CreateContextSession hands out: the caller owns it, while the device keeps
 * a raw pointer through which the test answers and inspects. For metadata, the time stored by
 * SetEventTime is stamped on the frames that ProcessMetadataFrame records afterwards. The input
 * double notes encoder reservations, releases and motion in the same way.
 */
#pragma once
// A device and an input for stream contexts to run against: plain fields a test sets, sessions that are
// the scripted sessions of the device tests, and counters of what the context asked for.

#include <memory>
#include <string>
#include <vector>

#include "context/context_device.h"
#include "device/device_doubles.h"
#include "settings/camera_config.h"

namespace tessera::testing {

class FakeContextDevice : public context::ContextDevice {
 public:
  const std::string& CameraAddress() const override { return address; }
  std::string CameraUser() override { return user; }
  std::string CameraPassword() override { return password; }
  int64_t CameraClockOffset() const override { return 0; }
  uint32_t DeviceNumber() const override { return number; }
  // The record's maker and name share their fields with Manufacturer and Model, so a test cannot
  // make the record differ from what the camera reports.
  const std::string& RecordOem() const override { return oem; }
  const std::string& RecordName() const override { return model; }
  const std::string& Manufacturer() const override { return oem; }
  const std::string& Model() const override { return model; }
  const std::string& Media1Address() const override { return media1; }
  const std::string& Media2Address() const override { return media2; }
  const std::string& PtzAddress() const override { return ptz; }
  const std::string& EventsAddress() const override { return events; }
  const std::string& AnalyticsAddress() const override { return analytics; }
  const std::string& ImagingAddress() const override { return imaging; }
  bool IsEnabled() const override {
    // The count rises inside a const method, which is why enabledQuestions is mutable.
    ++enabledQuestions;
    return enabled;
  }
  bool IsReconnectScheduled() const override { return reconnectScheduled; }
  bool UsesMedia1() const override { return useMedia1; }
  bool StreamingMetadata() const override { return streamingMetadata; }
  int VideoInputCount() const override { return inputCount; }
  int AudioSources() const override { return 0; }
  int AudioOutputs() const override { return 0; }
  // With a negative mappedSource, the default, there is no mapping and source keeps the caller's
  // value. Otherwise the same source is given whichever input asks.
  bool MapInputToVideoSource(int input, int& source) const override {
    if (mappedSource < 0) return false;
    source = mappedSource;
    return true;
  }
  bool HasProtocolForTransport(int) const override { return rtspListed; }
  settings::CameraConfig& Config() override { return config; }
  const std::string& TransportOption() const override { return transportOption; }
  bool NatEnabled() const override { return nat; }
  // Built from address at the call, so it follows a changed address; media1 and media2 hold their
  // own host text and do not.
  std::string DeviceServiceUrl() const override { return "http://" + address + "/onvif/device_service"; }
  uint32_t HttpMode() const override { return httpMode; }
  bool Http10() const override { return false; }
  bool ServerTimestamps() const override { return false; }
  int32_t KeepAliveMode() const override { return 1; }
  // The input is noted before the range check: 40 appears in ptzCleared but leaves the mask alone.
  // The check is needed because shifting a 32-bit value by 32 or more is undefined. With mask 5,
  // clearing input 2 leaves 1.
  void ClearPtzInput(int input) override {
    ptzCleared.push_back(input);
    if (input >= 0 && input < 32) ptzMask &= ~(1u << input);
  }
  void SetPtzInput(int input) override {
    if (input >= 0 && input < 32) ptzMask |= 1u << input;
  }
  uint32_t PtzInputMask() const override { return ptzMask; }
  bool PtzEnabled() const override { return ptzEnabled; }
  void SetPtzEnabled(bool on) override { ptzEnabled = on; }
  // The raw pointer is noted before ownership leaves with the return. It stays valid just as long
  // as the caller keeps the session.
  std::unique_ptr<onvif::ISoapSession> CreateContextSession(SoapCall::NetworkErrorFunction onError) override {
    auto made = std::make_unique<ScriptedSession>();
    made->onNetworkError = std::move(onError);
    sessions.push_back(made.get());
    return made;
  }
  ResCode OnNetworkError(NetworkErrorInfo, const std::string&) override {
    ++networkErrors;
    return {};
  }
  void RequestRestart() override { ++restartRequests; }
  void SetErrorStatus(ipcam::TransportStatus status) override { errorStatus = status.Code(); }
  bool TryAcquire(uint32_t) override { return true; }
  void Release(uint32_t) override {}
  void NotifyConnectionStatus(uint8_t status) override { connectionReports.push_back(status); }
  void ResolveEventSource(bool metadataTrackReady) override { eventSourceFlags.push_back(metadataTrackReady); }
  void MarkEventSource(bool) override {}
  bool PullPointPulling() const override { return pulling; }
  void ClearStreamingMetadata() override { streamingMetadata = false; }
  void SetEventTime(int64_t seconds, int64_t microseconds) override { eventTime = {seconds, microseconds}; }
  std::string GetInputName(int input) const override { return "Source_" + std::to_string(input); }
  // The element is copied because a string_view does not keep its text alive after the call. The
  // time is that of the last SetEventTime, or {0, 0} before the first.
  void ProcessMetadataFrame(std::string_view element, const std::string& sourceName, bool flush) override {
    frames.push_back({std::string(element), sourceName, flush, eventTime});
  }
  uint32_t GetTemplateMode() const override { return templateMode; }
  const onvif::NetworkConfigInfo& GetNetworkSettings() const override { return networkSettings; }
  // Notes the values without touching networkSettings, so a later GetNetworkSettings still gives
  // what the test set.
  void ApplyNetworkConfig(const onvif::NetworkConfigInfo& values) override { networkConfigs.push_back(values); }

  // Null until a context has asked for its first session.
  ScriptedSession* LastSession() const { return sessions.empty() ? nullptr : sessions.back(); }

  std::string address = "192.0.2.10";
  std::string user = "admin";
  std::string password = "s3cret";
  uint32_t number = 1;
  std::string oem = "Acme";
  std::string model = "Cam";
  std::string media1 = "http://192.0.2.10/onvif/media";
  std::string media2 = "http://192.0.2.10/onvif/media2";
  std::string ptz;
  std::string events;
  std::string analytics;
  std::string imaging;
  bool enabled = true;
  mutable int enabledQuestions = 0;
  bool reconnectScheduled = false;
  bool useMedia1 = false;
  bool streamingMetadata = false;
  int inputCount = 1;
  int mappedSource = -1;
  bool rtspListed = true;
  std::string transportOption;
  bool nat = false;
  uint32_t httpMode = 1;
  bool pulling = false;
  uint32_t templateMode = 0;
  onvif::NetworkConfigInfo networkSettings;
  std::vector<onvif::NetworkConfigInfo> networkConfigs;
  struct HandedFrame {
    std::string element;
    std::string source;
    bool flush = false;
    std::pair<int64_t, int64_t> time;
  };
  std::vector<HandedFrame> frames;
  std::pair<int64_t, int64_t> eventTime{0, 0};
  // The log function given here drops its lines, so the configuration's messages do not reach a
  // test's log.
  settings::CameraConfig config{[](host::LogLevel, const char*) {}};

  // Not owned; the entries point into sessions held by the contexts.
  std::vector<ScriptedSession*> sessions;
  std::vector<int> ptzCleared;
  uint32_t ptzMask = 0;
  bool ptzEnabled = true;
  std::vector<uint8_t> connectionReports;
  int networkErrors = 0;
  int restartRequests = 0;
  std::vector<bool> eventSourceFlags;
  int32_t errorStatus = -1;
};

class FakeInput : public context::ContextInput {
 public:
  int GetInputNumber() const override { return number; }
  uint32_t GetDeviceNumber() const override { return 1; }
  // Refused reservations are noted too. Codec -1 is refused even while reserveAnswer is true.
  bool ReserveEncoder(int codec, int stream) override {
    reserved.emplace_back(codec, stream);
    return reserveAnswer && codec != -1;
  }
  void ReleaseEncoder(int stream) override { released.push_back(stream); }
  void DispatchMotion(bool active, int64_t, int64_t) override { motion.push_back(active); }

  int number = 0;
  bool reserveAnswer = true;
  std::vector<std::pair<int, int>> reserved;
  std::vector<int> released;
  std::vector<bool> motion;
};

}  // namespace tessera::testing
