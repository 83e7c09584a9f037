// Cameras that answer the connection sequence in ways nobody here wrote: another element than the one
// asked for, an answer past the size cap, an empty HTTP 400, options a host joins with '&'. Each costs
// that camera only what it must, is said once in the log and reaches the host as a status, and the
// device goes on or connects again later; none is left silent.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camera_sim.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

using tessera::camera::CameraSettings;
using tessera::camera::OddAnswer;
using Clock = std::chrono::system_clock;

constexpr int kSecondsPerConnect = 5;

std::size_t LinesContaining(const Record& record, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(record.messages.begin(), record.messages.end(), [&](const Received& m) {
    return m.IsLogLine() && m.text.find(text) != std::string::npos;
  }));
}

// The statuses the host was sent for the device, in order.
std::vector<std::string> StatusesOf(const Record& record, int device) {
  const std::string element = "<Device Number=\"" + std::to_string(device) + "\"";
  constexpr std::string_view kStatus = " Status=\"";
  std::vector<std::string> out;
  for (const Received& m : record.messages) {
    if (m.messageClass != standin::kEventDocument || m.text.find(element) == std::string::npos) continue;
    const auto begin = m.text.find(kStatus);
    if (begin == std::string::npos) continue;
    const auto value = begin + kStatus.size();
    out.push_back(m.text.substr(value, m.text.find('"', value) - value));
  }
  return out;
}

// The audio inputs that the host's last capabilities document gives the device, or -1 without one.
int ReportedAudioInputs(const Record& record, int device) {
  for (auto m = record.messages.rbegin(); m != record.messages.rend(); ++m) {
    if (m->messageClass != standin::kDocument) continue;
    tinyxml2::XMLDocument document;
    if (document.Parse(m->text.c_str()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr) continue;
    const tinyxml2::XMLElement* devices = document.RootElement()->FirstChildElement("Devices");
    for (const tinyxml2::XMLElement* d = devices ? devices->FirstChildElement("Device") : nullptr; d != nullptr;
         d = d->NextSiblingElement("Device")) {
      if (d->IntAttribute("Number") != device) continue;
      if (const tinyxml2::XMLElement* audio = d->FirstChildElement("Audio")) return audio->IntAttribute("Inputs", -1);
    }
  }
  return -1;
}

class DeviceFaultTest : public StreamingCameraTest {
 protected:
  // The library started with the shortest wait before a device connects again.
  void StartQuickReconnect() {
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    ASSERT_NO_FATAL_FAILURE(Send("<Nexo Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"" +
                                 std::to_string(kSecondsPerConnect) + "\"/></Server></Servers></Nexo>"));
  }
  std::vector<std::string> Operations(int camera) const {
    std::vector<std::string> out;
    for (const auto& request : sim.Requests(camera)) out.push_back(request.operation);
    return out;
  }
  // The requests of the operation: "GetProfiles" on any service, "tr2:GetProfiles" on Media2 alone.
  int Count(int camera, std::string_view key) const {
    static const std::map<std::string_view, std::string_view> kPaths = {{"tds", "/onvif/device_service"},
                                                                        {"trt", "/onvif/media_service"},
                                                                        {"tr2", "/onvif/media2_service"},
                                                                        {"tev", "/onvif/events_service"},
                                                                        {"tmd", "/onvif/deviceio_service"}};
    const std::size_t colon = key.find(':');
    const std::string_view operation = colon == std::string_view::npos ? key : key.substr(colon + 1);
    const std::string_view path = colon == std::string_view::npos ? "" : kPaths.at(key.substr(0, colon));
    const auto requests = sim.Requests(camera);
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
      return request.operation == operation && (path.empty() || request.target == path);
    }));
  }
  bool WaitForCameraCount(int camera, std::string_view operation, int count) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, kWaitLimit, [&] {
      lock.unlock();
      const bool done = Count(camera, operation) >= count;
      lock.lock();
      return done;
    });
  }
};

// A host that writes the options of a device joined by a bare '&' (not "&amp;") means the character:
// both options act, as they do when joined by '#' or by "&amp;".
TEST_F(DeviceFaultTest, OptionsJoinedByAnAmpersandAllApply) {
  const std::string joins[] = {"#", "&amp;", "&"};
  for (int i = 0; i < 3; ++i) sim.AddCamera(CameraSettings{});
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  std::string devices;
  for (int i = 0; i < 3; ++i)
    devices += DeviceElement(i + 1, sim.Port(i), "127.0.0.1#use_caps=on" + joins[i] + "wstoken=on");
  ASSERT_NO_FATAL_FAILURE(Configure(devices));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WaitForCameraCount(i, "GetProfiles", 1)) << joins[i];
  CloseAndJoin();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(joins[i]);
    EXPECT_EQ(Count(i, "GetServices"), 0) << "use_caps=on asks GetCapabilities";
    EXPECT_GE(Count(i, "GetCapabilities"), 1);
    const auto requests = sim.Requests(i);
    const auto information = std::find_if(requests.begin(), requests.end(),
                                          [](const auto& r) { return r.operation == "GetDeviceInformation"; });
    ASSERT_NE(information, requests.end());
    EXPECT_EQ(information->auth, tessera::camera::AuthKind::kWsSecurity) << "wstoken=on sends the token at once";
  }
}

// An answer past the 16 MiB cap is a failed transfer: one line says it was too large, the host hears a
// status, and the device connects again after "SecondsPerConnect" rather than fetching it every 30 s. No
// SOAP fault that the camera never sent is reported.
TEST_F(DeviceFaultTest, AnswerOverTheCapFailsTheConnectionLikeANetworkError) {
  CameraSettings settings;
  settings.oddAnswers["GetDeviceInformation"] = OddAnswer::kOversized;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartQuickReconnect());
  ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(0), "127.0.0.1")));
  ASSERT_TRUE(WaitForCameraCount(0, "GetDeviceInformation", 2)) << ::testing::PrintToString(Operations(0));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  const std::string log = LogText(record);

  const std::vector<std::string> start = {"GetSystemDateAndTime", "GetDeviceInformation", "GetSystemDateAndTime",
                                          "GetDeviceInformation"};
  const auto ops = Operations(0);
  ASSERT_GE(ops.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 4), start) << "connected again from the start";
  const auto requests = sim.Requests(0);
  const auto gap = requests[2].arrival - requests[1].arrival;
  EXPECT_GE(gap, std::chrono::seconds(kSecondsPerConnect) - std::chrono::milliseconds(500));
  EXPECT_LT(gap, std::chrono::seconds(kSecondsPerConnect * 3)) << "not after the 30 s of a requeued call";

  EXPECT_GE(LinesContaining(record, "TdsGetDeviceInformation: the answer from http://127.0.0.1:"), 1u) << log;
  EXPECT_EQ(
      LinesContaining(record, "is larger than 16777216 bytes and was dropped"),
      LinesContaining(record, "Request: TdsGetDeviceInformation  - Network Error : 4 - Write Error on Connection"))
      << log;
  EXPECT_GE(record.LinesStartingWith("127.0.0.1: Retrying device connection in 5 seconds"), 1u) << log;
  EXPECT_EQ(LinesContaining(record, " fault: "), 0u) << log;
  EXPECT_EQ(LinesContaining(record, "End of file"), 0u) << log;
  EXPECT_EQ(LinesContaining(record, "libcurl code"), 0u) << log;
  const auto statuses = StatusesOf(record, 1);
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "12000"), statuses.end()) << log;
}

// Every request of the connection sequence answered with a well-formed answer of another kind: another
// element in the Body, or the right element with a child it must understand and cannot. Each answer
// either lets the sequence go on to the streams, or is a logged failure with a status for the host and
// the request asked again (or the device connected again): no device is left with nothing to run.
TEST_F(DeviceFaultTest, EveryWrongAnswerOfTheSequenceLeadsSomewhere) {
  struct Step {
    const char* key;      // the operation, with its service where two services share the name
    const char* options;  // of the device's address, for the steps of the GetCapabilities path
  };
  const Step steps[] = {
      {"GetSystemDateAndTime", ""},
      {"GetDeviceInformation", ""},
      {"GetNetworkInterfaces", ""},
      {"GetNetworkProtocols", ""},
      {"GetNetworkDefaultGateway", ""},
      {"GetServices", ""},
      {"SetSystemDateAndTime", ""},
      {"tr2:GetServiceCapabilities", ""},
      {"tev:GetServiceCapabilities", ""},
      {"tmd:GetServiceCapabilities", ""},
      {"GetEventProperties", ""},
      {"GetDigitalInputs", ""},
      {"tmd:GetRelayOutputs", ""},
      {"tmd:GetAudioSources", ""},
      {"tmd:GetAudioOutputs", ""},
      {"GetVideoSources", ""},
      {"tr2:GetProfiles", ""},
      {"trt:GetAudioSources", ""},
      {"GetNTP", ""},
      {"GetCapabilities", "#use_caps=on"},
      {"trt:GetProfiles", "#use_caps=on"},
  };
  struct Case {
    Step step;
    OddAnswer odd;
  };
  std::vector<Case> cases;
  for (const Step& step : steps)
    for (OddAnswer odd : {OddAnswer::kOtherElement, OddAnswer::kUnexpectedChild}) cases.push_back({step, odd});
  std::string devices;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CameraSettings settings;
    settings.oddAnswers[cases[i].step.key] = cases[i].odd;
    const int camera = sim.AddCamera(settings);
    devices += DeviceElement(camera + 1, sim.Port(camera), std::string("127.0.0.1") + cases[i].step.options);
  }
  ASSERT_NO_FATAL_FAILURE(StartQuickReconnect());
  ASSERT_NO_FATAL_FAILURE(Configure(devices));
  // Each step goes on at once, or asks again within the 30 s of a requeued call.
  const auto settled = [&](int camera) {
    return Count(camera, "GetStreamUri") > 0 || Count(camera, "GetSystemDateAndTime") >= 2 ||
           Count(camera, cases[static_cast<std::size_t>(camera)].step.key) >= 2;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(45);
  for (int camera = 0; camera < static_cast<int>(cases.size()); ++camera) {
    while (!settled(camera) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  CloseAndJoin();
  const Record record = Host().Snapshot();
  for (int camera = 0; camera < static_cast<int>(cases.size()); ++camera) {
    const Case& c = cases[static_cast<std::size_t>(camera)];
    SCOPED_TRACE(std::string(c.step.key) + (c.odd == OddAnswer::kOtherElement ? ", another element" : ", a child"));
    if (Count(camera, "GetStreamUri") > 0) continue;
    EXPECT_TRUE(settled(camera)) << "asked nothing more: " << ::testing::PrintToString(Operations(camera));
    const auto statuses = StatusesOf(record, camera + 1);
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const std::string& s) { return s != "0"; }))
        << "the host was told of the failure: " << ::testing::PrintToString(statuses);
  }
}

// A camera that lists no media service (an I/O module, say) has no profiles to configure: its sequence
// ends once its services are read, and the device stays connected, without a failure for the host and
// without connecting again every "SecondsPerConnect".
TEST_F(DeviceFaultTest, CameraWithoutMediaServiceStaysConnected) {
  CameraSettings settings;
  settings.media = settings.media2 = settings.deviceIo = false;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartQuickReconnect());
  ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(0), "127.0.0.1")));
  ASSERT_TRUE(WaitForCameraCount(0, "GetServices", 1)) << ::testing::PrintToString(Operations(0));
  std::this_thread::sleep_for(std::chrono::seconds(kSecondsPerConnect + 2));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  EXPECT_EQ(Count(0, "GetProfiles"), 0);
  EXPECT_EQ(Count(0, "GetSystemDateAndTime"), 1) << ::testing::PrintToString(Operations(0));
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: The connection sequence has nothing to run after "), 0u)
      << LogText(record);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Retrying device connection in "), 0u) << LogText(record);
  const auto statuses = StatusesOf(record, 1);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "0") << ::testing::PrintToString(statuses);
  EXPECT_EQ(std::find(statuses.begin(), statuses.end(), "2"), statuses.end()) << ::testing::PrintToString(statuses);
}

// A camera that lists its device-IO service but answers the service's capabilities with an empty HTTP
// 400: its stream still reads the video encoder its profile names, and the audio input it has reaches the
// host as soon as the media service names it, as for the same camera without the device-IO service. One
// camera alone, so that no other device's change carries the count to the host.
class DeviceIoCapabilitiesTest : public DeviceFaultTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceIoCapabilitiesTest, RefusedOrAbsentLosesNeitherEncoderNorAudio) {
  CameraSettings settings;
  settings.deviceIo = GetParam();
  settings.profilesPerSource = 1;
  settings.codecs = {tessera::camera::Codec::kH264};
  settings.oddAnswers["tmd:GetServiceCapabilities"] = OddAnswer::kEmptyHttp400;
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(DeviceElement(1, sim.Port(0), "127.0.0.1")));
  ASSERT_TRUE(WaitForCameraCount(0, "GetStreamUri", 1)) << ::testing::PrintToString(Operations(0));
  CloseAndJoin();
  const Record record = Host().Snapshot();
  EXPECT_EQ(Count(0, "tr2:GetVideoEncoderConfigurationOptions"), 1) << ::testing::PrintToString(Operations(0));
  EXPECT_EQ(Count(0, "tr2:GetVideoEncoderConfigurations"), 1);
  EXPECT_EQ(
      record.LinesStartingWith("127.0.0.1: Attempt to reserve encoder of type 5 for input 0 context 0 successful"), 1u);
  // The stream's own requests come once the device's are done: the audio count went out before them,
  // not with some later change of the stream.
  const std::string streamRequest =
      "127.0.0.1: req url http://127.0.0.1:" + std::to_string(sim.Port(0)) +
      "/onvif/media2_service, http://www.onvif.org/ver20/media/wsdl/GetVideoEncoderConfigurationOptions";
  Record before;
  for (const Received& m : record.messages) {
    if (m.IsLogLine() && m.text.starts_with(streamRequest)) break;
    before.messages.push_back(m);
  }
  ASSERT_LT(before.messages.size(), record.messages.size()) << "no encoder request: " << LogText(record);
  EXPECT_EQ(ReportedAudioInputs(before, 1), 1);
  EXPECT_EQ(ReportedAudioInputs(record, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(ListedOrNot, DeviceIoCapabilitiesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "DeviceIoListed" : "NoDeviceIo";
                         });

// The optional requests of the sequence answered with an empty HTTP 400, one camera each: every camera
// goes on to its streams, the host hears no status for a request the sequence went past, and the two
// requests whose failure is reported say what came ("HTTP 400 without a SOAP fault") rather than a fault
// of gSOAP's making.
TEST_F(DeviceFaultTest, EmptyHttp400FromAnOptionalRequestIsSaidAsItIsAndGonePast) {
  const char* const optional[] = {
      "GetNetworkInterfaces",
      "GetNetworkProtocols",
      "GetNetworkDefaultGateway",
      "SetSystemDateAndTime",
      "GetServices",
      "tev:GetServiceCapabilities",
      "tmd:GetServiceCapabilities",
      "GetEventProperties",
      "GetDigitalInputs",
      "tmd:GetRelayOutputs",
      "tmd:GetAudioSources",
      "tmd:GetAudioOutputs",
      "GetVideoSources",
      "trt:GetAudioSources",
      "GetNTP",
  };
  const int count = static_cast<int>(std::size(optional));
  std::string devices;
  for (int camera = 0; camera < count; ++camera) {
    CameraSettings settings;
    settings.oddAnswers[optional[camera]] = OddAnswer::kEmptyHttp400;
    sim.AddCamera(settings);
    devices += DeviceElement(camera + 1, sim.Port(camera), "127.0.0.1");
  }
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  ASSERT_NO_FATAL_FAILURE(Configure(devices));
  for (int camera = 0; camera < count; ++camera) {
    ASSERT_TRUE(WaitForCameraCount(camera, "GetStreamUri", 1))
        << optional[camera] << ": " << ::testing::PrintToString(Operations(camera));
  }
  CloseAndJoin();
  const Record record = Host().Snapshot();
  const std::string log = LogText(record);
  for (int camera = 0; camera < count; ++camera) {
    SCOPED_TRACE(optional[camera]);
    EXPECT_EQ(Count(camera, optional[camera]), 1) << "not asked again";
    for (const std::string& status : StatusesOf(record, camera + 1)) EXPECT_EQ(status, "0");
  }
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: tdsGetNetworkDefaultGateway - HTTP 400 without a SOAP fault"), 1u)
      << log;
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: tmdGetServiceCapabilities - HTTP 400 without a SOAP fault"), 1u)
      << log;
  EXPECT_EQ(LinesContaining(record, "without a SOAP fault"), 2u) << log;
  EXPECT_EQ(LinesContaining(record, "End of file"), 0u) << log;
  EXPECT_EQ(LinesContaining(record, " fault: "), 0u) << log;
}

}  // namespace
}  // namespace tessera::system_test
