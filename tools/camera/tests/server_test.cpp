// The server side: held answers that hold up no one else, many cameras on many ports with descriptors
// past 1024, the request record, Connection: close, and the HTTP framing itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "camera_sim.h"
#include "http_message.h"
#include "soap_client.h"

namespace tessera::camera {
namespace {

using namespace std::chrono_literals;
using testing::Envelope;
using testing::SoapClient;

const std::string kDeviceInformation = Envelope(testing::kDeviceNs, "GetDeviceInformation");

// Waits (on the real clock, briefly) until the camera has recorded that many requests.
bool AwaitRequests(const CameraSim& sim, int camera, std::size_t count) {
  // Sleeps at least five seconds in all before giving up. Real sleeps are needed because the
  // manual clock that a test installs moves only when the test advances it.
  for (int i = 0; i < 5000; ++i) {
    if (sim.Requests(camera).size() >= count) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Delays run on the manual clock, so the test decides when the answer is due. The simulator is
// declared after the installed clock and is therefore destroyed before that clock is removed.
TEST(Server, AHeldAnswerOnOneCameraDoesNotDelayAnother) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  CameraSim sim;
  CameraSettings slow;
  slow.delayMs["GetDeviceInformation"] = 5000;
  const int a = sim.AddCamera(slow);
  const int b = sim.AddCamera({});

  // The thread has its own SoapClient, since a curl handle must not be used by two threads at
  // once. Post gives up after 30 seconds of real time, so the release has to come before that.
  auto held = std::async(std::launch::async, [&] {
    SoapClient client;
    return client.Post(sim.DeviceServiceUrl(a), kDeviceInformation).status;
  });
  // A request is recorded while its answer is still held. Waiting for the record makes sure that
  // camera A is holding before camera B is asked.
  ASSERT_TRUE(AwaitRequests(sim, a, 1));
  SoapClient client;
  EXPECT_EQ(client.Post(sim.DeviceServiceUrl(b), kDeviceInformation).status, 200);
  // Camera A's own other operations are not held either.
  EXPECT_EQ(client.Post(sim.DeviceServiceUrl(a), Envelope(testing::kDeviceNs, "GetNTP")).status, 200);
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << "held although no time has passed";

  clock.Advance(4999ms);
  sim.Wake();
  // Advancing the clock takes no real time, so these 50 real milliseconds give an answer released
  // too early the chance to arrive. 4999 ms is one short of the 5000 ms delay.
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout) << "released a millisecond early";
  clock.Advance(1ms);
  sim.Wake();
  // Blocks until the answer is in, and rethrows here if Post threw in the other thread.
  EXPECT_EQ(held.get(), 200);
}

TEST(Server, ThreeHundredCamerasOnThreeHundredPortsAnswer) {
  // Taking the low descriptors first puts every socket of the cameras above 1024.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // The process holds about 1100 filler descriptors, a listening socket per camera and both ends
  // of the connections. That needs a limit well above 1100, and the hard limit is as far as the
  // soft one can be raised without privilege.
  if (limit.rlim_max < 2048) GTEST_SKIP() << "the descriptor limit is below 2048";
  const rlimit saved = limit;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> filler;
  // open returns the lowest free descriptor, so reaching 1100 means that every lower number is
  // taken and later sockets get higher ones. A failed open ends the loop as well.
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = open("/dev/null", O_RDONLY))
    filler.push_back(fd);

  {
    // The inner scope destroys the client and all cameras before the fillers are closed and the
    // old limit returns.
    CameraSim sim;
    std::vector<int> cameras;
    // All cameras are added before the first is asked, so the 300 ports are open at the same time.
    for (int i = 0; i < 300; ++i) cameras.push_back(sim.AddCamera({}));
    std::set<uint16_t> ports;
    SoapClient client;
    for (const int camera : cameras) {
      // The set drops duplicates, so its final size of 300 shows that no two cameras share a port.
      ports.insert(sim.Port(camera));
      const auto result = client.Post(sim.DeviceServiceUrl(camera), kDeviceInformation);
      ASSERT_EQ(result.status, 200) << "camera " << camera;
      // The port in the serial text shows that the answer came from the camera addressed, and the
      // single recorded request shows that no other camera's request was booked to it.
      EXPECT_NE(result.body.find("SIM-" + std::to_string(sim.Port(camera))), std::string::npos);
      ASSERT_EQ(sim.Requests(camera).size(), 1u);
    }
    EXPECT_EQ(ports.size(), 300u);
  }
  for (const int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// Time passes only through the two advances of 250 ms, so the arrivals can be compared exactly.
// The first client sends before and after the second, which tells a reused connection from a new
// one.
TEST(Server, RecordShowsOrderConnectionTimeAndWhatWasSent) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  CameraSim sim;
  const int camera = sim.AddCamera({});
  SoapClient first;
  SoapClient second;
  testing::PostOptions action;
  action.headers = {"SOAPAction: \"http://www.onvif.org/ver10/device/wsdl/GetNTP\""};
  const auto start = platform::SteadyNow();
  first.Post(sim.DeviceServiceUrl(camera), kDeviceInformation);
  clock.Advance(250ms);
  second.Post(sim.DeviceServiceUrl(camera), Envelope(testing::kDeviceNs, "GetNTP"), action);
  clock.Advance(250ms);
  first.Post(sim.DeviceServiceUrl(camera), Envelope(testing::kMediaNs, "GetProfiles"));

  const auto requests = sim.Requests(camera);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].operation, "GetDeviceInformation");
  EXPECT_EQ(requests[1].operation, "GetNTP");
  EXPECT_EQ(requests[2].operation, "GetProfiles");
  // Sent in quotes, recorded without them.
  EXPECT_EQ(requests[1].action, "http://www.onvif.org/ver10/device/wsdl/GetNTP");
  EXPECT_EQ(requests[0].connection, requests[2].connection) << "one client keeps its connection";
  EXPECT_GT(requests[1].connection, requests[0].connection) << "ids follow the accept order";
  EXPECT_EQ(requests[0].arrival - start, 0ms);
  EXPECT_EQ(requests[1].arrival - start, 250ms);
  EXPECT_EQ(requests[2].arrival - start, 500ms);
  // GetProfiles goes to the device service address with the media namespace, and the record still
  // names the operation and keeps the body byte for byte.
  EXPECT_EQ(requests[2].body, Envelope(testing::kMediaNs, "GetProfiles"));
  EXPECT_EQ(requests[2].target, "/onvif/device_service");
  bool sawType = false;
  for (const auto& [name, value] : requests[0].headers)
    sawType = sawType || (name == "Content-Type" && value == "application/soap+xml; charset=utf-8");
  EXPECT_TRUE(sawType);
  // The line starts with the arrival in seconds: the manual clock stood at 3600 when the test
  // began and had advanced 250 ms by this request.
  EXPECT_EQ(FormatRequestLine(requests[1]),
            "3600.250 port " + std::to_string(sim.Port(camera)) + " conn " +
                std::to_string(requests[1].connection) + " GetNTP none 200");
}

TEST(Server, ConnectionCloseIsHonouredOnlyWhenTheCameraDoes) {
  CameraSim sim;
  const int honours = sim.AddCamera({});
  CameraSettings ignoring;
  ignoring.honourConnectionClose = false;
  const int ignores = sim.AddCamera(ignoring);
  testing::PostOptions close;
  close.headers = {"Connection: close"};
  // Both checks compare with "camera == honours", so one loop expects opposite results from the
  // two cameras.
  for (const int camera : {honours, ignores}) {
    SoapClient client;
    const auto answer = client.Post(sim.DeviceServiceUrl(camera), kDeviceInformation, close);
    bool saidClose = false;
    for (const auto& header : answer.headers) saidClose = saidClose || header == "Connection: close";
    EXPECT_EQ(saidClose, camera == honours);
    // Sent without the header on the same curl handle, which reuses its connection if that is
    // still open. The connection ids of the two records show whether it was.
    client.Post(sim.DeviceServiceUrl(camera), kDeviceInformation);
    const auto requests = sim.Requests(camera);
    ASSERT_EQ(requests.size(), 2u);
    // A camera that ignores the request keeps the connection open, and the client reuses it.
    EXPECT_EQ(requests[0].connection != requests[1].connection, camera == honours);
  }
}

TEST(Server, AClientWaitingForContinueGetsIt) {
  CameraSim sim;
  const int camera = sim.AddCamera({});
  SoapClient client;
  testing::PostOptions options;
  options.headers = {"Expect: 100-continue"};
  options.expectTimeoutMs = 60'000;  // without the interim answer the request would wait a minute
  const auto started = std::chrono::steady_clock::now();
  // Post limits the whole transfer to 30 seconds, less than the wait set above, so without the
  // interim answer it would throw before the time check below.
  EXPECT_EQ(client.Post(sim.DeviceServiceUrl(camera), kDeviceInformation, options).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HttpParser, FramesRequestsByTheirLength) {
  const std::string post = "POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  // In these cases consumed is the length of the first request when it is complete, and 0
  // otherwise. The second case shows why it matters: the start of a following request must stay in
  // the buffer. A length over the limit is refused from the header alone, before any body arrives,
  // and an overlong header without waiting for its end.
  const struct {
    std::string bytes;
    HttpParseStatus status;
    std::size_t consumed;
  } cases[] = {
      {post, HttpParseStatus::kComplete, post.size()},
      {post + "POST / HTTP/1.1\r\n", HttpParseStatus::kComplete, post.size()},
      {post.substr(0, post.size() - 1), HttpParseStatus::kIncomplete, 0},
      {"POST / HTTP/1.1\r\nHost: x", HttpParseStatus::kIncomplete, 0},
      {"GET / HTTP/1.1\r\n\r\n", HttpParseStatus::kComplete, 18},
      {"POST / HTTP/1.1\r\n\r\n", HttpParseStatus::kNoLength, 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", HttpParseStatus::kNoLength, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", HttpParseStatus::kBadRequest, 0},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpParseStatus::kBadRequest, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", HttpParseStatus::kTooLarge, 0},
      {"POST / HTTP/2\r\nContent-Length: 0\r\n\r\n", HttpParseStatus::kBadRequest, 0},
      {"POST / HTTP/1.1\r\nNo colon here\r\n\r\n", HttpParseStatus::kBadRequest, 0},
      {"POST / HTTP/1.1\r\nX: " + std::string(kMaxHeaderBytes, 'a'), HttpParseStatus::kTooLarge, 0},
  };
  for (const auto& c : cases) {
    const auto result = ParseHttpRequest(c.bytes);
    // Cut to 60 characters because the last case is longer than kMaxHeaderBytes.
    EXPECT_EQ(result.status, c.status) << c.bytes.substr(0, 60);
    EXPECT_EQ(result.consumed, c.consumed) << c.bytes.substr(0, 60);
  }
  const auto parsed = ParseHttpRequest(post);
  EXPECT_EQ(parsed.request.body, "hello");
  // The request spells it "Content-Length", so the lookup must ignore case.
  EXPECT_EQ(parsed.request.Header("content-length"), "5");
  // The flag has to be set while the 3 body bytes are still missing, since the client holds them
  // back until it gets the interim answer.
  EXPECT_TRUE(ParseHttpRequest("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n").expectsContinue);
}

}  // namespace
}  // namespace tessera::camera
