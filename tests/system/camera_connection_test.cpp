// The built library connecting a configured device to a simulated camera on 127.0.0.1: the camera's
// request log shows the connection sequence, and an unreachable camera is reported and retried later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camera_host_test.h"
#include "camera_sim.h"
#include "host_fixture.h"
#include "support/loopback.h"
#include "tls_front.h"

namespace tessera::system_test {
namespace {

using tessera::testing::ClosedPort;

std::optional<std::string_view> HeaderOf(const tessera::camera::RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); }))
      return value;
  }
  return std::nullopt;
}

std::size_t LinesContaining(const Record& record, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(record.messages.begin(), record.messages.end(), [&](const Received& m) {
    return m.IsLogLine() && m.text.find(text) != std::string::npos;
  }));
}

class CameraConnectionTest : public CameraHostTest {
 protected:
  // `extra` goes into the Device element as it stands: attributes a host sends back once it knows them.
  void Configure(uint16_t port, int httpConfig = 1, const std::string& extra = "") {
    const std::string text =
        "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"" +
        std::to_string(port) + "\" HttpConfig=\"" + std::to_string(httpConfig) +
        "\" username=\"admin\" password=\"pw\" " + extra + "/></Devices></Nexo>";
    Send(text);
  }
  // The library loaded and opened with the Read thread lent, then the device configured.
  void Start(uint16_t port, int httpConfig = 1, const std::string& extra = "") {
    ASSERT_NO_FATAL_FAILURE(StartLibrary());
    Configure(port, httpConfig, extra);
  }
  std::vector<std::string> Operations() const {
    std::vector<std::string> out;
    for (const auto& request : sim.Requests(0)) out.push_back(request.operation);
    return out;
  }
};

TEST_F(CameraConnectionTest, ConfiguredDeviceRunsTheSequenceAgainstTheCamera) {
  sim.AddCamera(tessera::camera::CameraSettings{});
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0)));
  ASSERT_TRUE(WaitForOperation("GetNTP")) << ::testing::PrintToString(Operations());
  const auto ops = Operations();
  const std::vector<std::string> start = {"GetSystemDateAndTime", "GetDeviceInformation", "GetNetworkInterfaces",
                                          "GetNetworkProtocols",  "GetNetworkDefaultGateway", "GetServices",
                                          "SetSystemDateAndTime"};
  ASSERT_GE(ops.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + start.size()), start);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetCapabilities"), 0);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "GetProfiles"), ops.end());
  for (const auto& request : sim.Requests(0)) EXPECT_EQ(request.status, 200) << request.operation;
  CloseAndJoin();
}

// What every request of the sequence carries on the wire: a SOAP 1.2 POST whose Content-Type and SOAPAction
// name the same action, and over plain HTTP a connection closed after its answer.
void ExpectSoapPosts(const std::vector<tessera::camera::RecordedRequest>& requests, bool closes) {
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    SCOPED_TRACE(request.operation);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.version, "HTTP/1.1");
    ASSERT_FALSE(request.action.empty());
    EXPECT_NE(request.action.find(request.operation), std::string::npos);
    EXPECT_EQ(HeaderOf(request, "Content-Type"), "application/soap+xml; charset=utf-8; action=\"" + request.action + "\"");
    EXPECT_EQ(HeaderOf(request, "SOAPAction"), "\"" + request.action + "\"");
    if (closes) {
      EXPECT_EQ(HeaderOf(request, "Connection"), "close");
    } else {
      EXPECT_EQ(HeaderOf(request, "Connection"), std::nullopt);
    }
  }
}

TEST_F(CameraConnectionTest, PlainHttpRequestsArePostsThatCloseTheirConnection) {
  sim.AddCamera(tessera::camera::CameraSettings{});
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0)));
  ASSERT_TRUE(WaitForOperation("GetNTP")) << ::testing::PrintToString(Operations());
  ExpectSoapPosts(sim.Requests(0), true);
  auto requests = sim.Requests(0);
  const auto connections = std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
    return request.connection == requests.front().connection;
  });
  EXPECT_EQ(connections, 1) << "a closed connection carries one request";
  // The pull point's own session logs no line per request.
  std::erase_if(requests, [](const auto& request) {
    return request.operation == "CreatePullPointSubscription" || request.target.rfind("/onvif/subscription/", 0) == 0;
  });
  const Record record = Host().Snapshot();
  EXPECT_GE(record.LinesStartingWith("127.0.0.1: req url http://127.0.0.1:"), requests.size());
  EXPECT_GE(LinesContaining(record, ", close:yes"), requests.size());
  EXPECT_EQ(LinesContaining(record, ", close:no"), 0u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Setting curl FORBID_REUSE option"), 0u);
  CloseAndJoin();
}

TEST_F(CameraConnectionTest, HttpsRequestsKeepTheirConnection) {
  const uint16_t frontPort = ClosedPort();
  tessera::camera::CameraSettings settings;
  settings.advertisedPort = frontPort;
  sim.AddCamera(settings);
  TlsFront front(frontPort, sim.Port(0));
  ASSERT_TRUE(front.Listening()) << "socat and openssl make the TLS front (scripts/setup installs them)";
  ASSERT_NO_FATAL_FAILURE(Start(frontPort, 3));
  ASSERT_TRUE(WaitForOperation("GetNTP")) << ::testing::PrintToString(Operations());
  auto requests = sim.Requests(0);
  ExpectSoapPosts(requests, false);
  // The pull point's own session logs no line per request.
  std::erase_if(requests, [](const auto& request) {
    return request.operation == "CreatePullPointSubscription" || request.target.rfind("/onvif/subscription/", 0) == 0;
  });
  ASSERT_FALSE(requests.empty());
  // Sessions have their own connections, so the last request may well open one; some connection carries more.
  std::map<uint64_t, int> perConnection;
  for (const auto& request : requests) ++perConnection[request.connection];
  const auto busiest = std::max_element(perConnection.begin(), perConnection.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_GT(busiest->second, 1) << "a kept connection carries the next request";
  const Record record = Host().Snapshot();
  EXPECT_GE(record.LinesStartingWith("127.0.0.1: req url https://127.0.0.1:" + std::to_string(frontPort) + "/"), requests.size());
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: req url http://"), 0u);
  EXPECT_GE(LinesContaining(record, ", close:no"), requests.size());
  EXPECT_EQ(LinesContaining(record, ", close:yes"), 0u);
  CloseAndJoin();
}

TEST_F(CameraConnectionTest, BoschCameraIsAskedOnAFreshConnectionEachTime) {
  tessera::camera::CameraSettings settings;
  settings.identity.manufacturer = "Bosch";
  sim.AddCamera(settings);
  // A host that knows the camera sends its element back with the manufacturer it was told.
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0), 1, "OEM=\"Bosch\""));
  ASSERT_TRUE(WaitForOperation("GetNTP")) << ::testing::PrintToString(Operations());
  EXPECT_GE(Host().Snapshot().LinesStartingWith("127.0.0.1: Setting curl FORBID_REUSE option"), 1u);
  CloseAndJoin();
}

TEST_F(CameraConnectionTest, JsonFileCanPreferGetCapabilities) {
  std::ofstream(std::string(WorkDirectory()) + "/tessera.json")
      << R"({"owner": "cams", "cams": {"items": [)"
         R"({"manufacturer": "Tessera", "options": {"prefer_get_capabilities": "true"}}]}})";
  sim.AddCamera(tessera::camera::CameraSettings{});
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0)));
  ASSERT_TRUE(WaitForOperation("GetNTP")) << ::testing::PrintToString(Operations());
  const auto ops = Operations();
  const std::vector<std::string> start = {"GetSystemDateAndTime", "GetDeviceInformation", "GetNetworkInterfaces",
                                          "GetNetworkProtocols", "GetNetworkDefaultGateway", "GetCapabilities"};
  ASSERT_GE(ops.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + start.size()), start) << ::testing::PrintToString(ops);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetServices"), 0);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "GetProfiles"), ops.end());
  CloseAndJoin();
}

// The capabilities document once the profiles are in: the camera's identity and one input per source.
// The profile answer changes what the host is told, so the document goes out again after it.
TEST_F(CameraConnectionTest, ConnectedCameraIsReportedWithItsIdentityAndInputs) {
  tessera::camera::CameraSettings settings;
  settings.videoSources = 2;
  settings.identity = {"Maker", "Model 7", "4.2.1", "SN-77", "hw"};
  sim.AddCamera(settings);
  ASSERT_NO_FATAL_FAILURE(Start(sim.Port(0)));
  const auto reported = [](const Received& m) {
    return m.messageClass == standin::kDocument && m.text.find("<Video Inputs=\"2\"") != std::string::npos;
  };
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) {
    return std::any_of(record.messages.begin(), record.messages.end(), reported);
  })) << ::testing::PrintToString(Operations());
  const Record record = Host().Snapshot();
  const auto document = std::find_if(record.messages.rbegin(), record.messages.rend(), reported);
  // The serial reported is the first network interface's hardware address.
  const std::string identity = "OEM=\"Maker\" Name=\"Model 7\" Serial=\"" + sim.State(0).hwAddress + "\" Firmware=\"4.2.1\"";
  EXPECT_NE(document->text.find(identity), std::string::npos) << document->text;
  CloseAndJoin();
}

TEST_F(CameraConnectionTest, UnreachableCameraIsReportedAndRetriedLater) {
  ASSERT_NO_FATAL_FAILURE(Start(ClosedPort()));
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    return record.LinesStartingWith("127.0.0.1: Retrying device connection in 300 seconds") > 0;
  }));
  const Record record = Host().Snapshot();
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Request: TdsGetSystemDateAndTime  - Network Error : 1 - "), 1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1: Closing"), 1u);
  const bool statusEvent = std::any_of(record.messages.begin(), record.messages.end(), [](const Received& m) {
    return m.messageClass == 4 && m.text.find("Status=\"2\"") != std::string::npos;
  });
  EXPECT_TRUE(statusEvent) << "the status event of a refused connection";
  CloseAndJoin();
}

// A camera whose name resolves nowhere fails as a refused one does: the host hears status 2 and never a
// SOAP fault, a line names the host, and the device tries again after "SecondsPerConnect".
TEST_F(CameraConnectionTest, UnresolvableCameraIsReportedAndRetriedAfterSecondsPerConnect) {
  constexpr auto kSecondsPerConnect = std::chrono::seconds(5);
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  Send("<Nexo Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/></Server></Servers></Nexo>");
  Send(
      "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"1\" Enabled=\"1\" ipAddress=\"nosuchhost.invalid\" "
      "Port=\"80\" HttpConfig=\"1\" username=\"admin\" password=\"pw\"/></Devices></Nexo>");
  const std::string failed = "nosuchhost.invalid: Request: TdsGetSystemDateAndTime  - Network Error : ";
  ASSERT_TRUE(Host().WaitFor([&](const Record& record) { return record.LinesStartingWith(failed) >= 2; }));
  CloseAndJoin();
  const Record record = Host().Snapshot();

  std::vector<std::chrono::system_clock::time_point> attempts;
  std::vector<std::string> statuses;
  for (const Received& m : record.messages) {
    if (m.IsLogLine() && m.text.starts_with(failed)) attempts.push_back(m.arrival);
    if (m.messageClass == standin::kEventDocument) {
      constexpr std::string_view kStatus = " Status=\"";
      const auto begin = m.text.find(kStatus);
      if (begin == std::string::npos) continue;
      const auto value = begin + kStatus.size();
      statuses.push_back(m.text.substr(value, m.text.find('"', value) - value));
    }
    EXPECT_FALSE(m.IsLogLine() && m.text.find("End of file or no input") != std::string::npos) << m.text;
  }
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_GE(attempts[1] - attempts[0], kSecondsPerConnect - std::chrono::milliseconds(500));
  EXPECT_LT(attempts[1] - attempts[0], kSecondsPerConnect * 3) << "not after the 30 s of a requeued call";
  ASSERT_FALSE(statuses.empty());
  for (const std::string& status : statuses) EXPECT_EQ(status, "2");
  EXPECT_GE(record.LinesStartingWith("nosuchhost.invalid: Could not resolve host: nosuchhost.invalid (libcurl code 6)"),
            1u);
  EXPECT_GE(record.LinesStartingWith("nosuchhost.invalid: Retrying device connection in 5 seconds"), 1u);
}

}  // namespace
}  // namespace tessera::system_test
