// SOAP sessions made as a device makes them, over libcurl to the loopback server: authentication,
// retries, large requests and answers, the device's turn-taking and the end of an owner.
#include "net/soap_session.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/curl_request_executor.h"
#include "net/http_test_server.h"
#include "net/onvif_gsoap_helper.h"
#include "net/queue_mgr.h"
#include "net/soap_session_factory.h"
#include "net/test_loop.h"
#include "platform/clock.h"
#include "soapDeviceBindingProxy.h"
#include "support/loopback.h"
#include "util/delayed_executor.h"

namespace onvif {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::testing::RecordedRequest;
using tessera::testing::ClosedPort;
using tessera::testing::ServerResponse;
using tessera::testing::TestHttpServer;
using tessera::testing::TestLoop;

std::string DeviceInformationAnswer(const std::string& model) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><SOAP-ENV:Body><tds:GetDeviceInformationResponse>"
         "<tds:Manufacturer>Acme</tds:Manufacturer><tds:Model>" +
         model +
         "</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>42</tds:SerialNumber>"
         "<tds:HardwareId>7</tds:HardwareId></tds:GetDeviceInformationResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

ServerResponse Answering(const std::string& model = "M1", milliseconds hold = milliseconds(0)) {
  ServerResponse response;
  response.headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}};
  response.body = DeviceInformationAnswer(model);
  response.hold = hold;
  return response;
}

// A small owner as the device is one: it arbitrates its sessions' turn, keeps AUTHSTATE and requeues a
// call whose answer was an authentication failure.
class TestCamera : public OnvifGsoapHelper, public QueueMgr {
 public:
  explicit TestCamera(std::vector<std::string>& log)
      : OnvifGsoapHelper(1, "camera", [&log](int, const char* text) { log.emplace_back(text); }), log_(log) {}

  std::string GetUser() override { return "admin"; }
  std::string GetPassword() override { return password; }
  std::string GetName() override { return "127.0.0.1"; }
  int64_t GetClockOffset() override { return 0; }
  bool TryAcquire(uint32_t) override { return true; }
  void Release(uint32_t) override {}
  ipcam::TransportStatus ReportSoapFault(soap*, const char*) override { return ipcam::TransportStatus::None(); }
  void SetErrorStatus(ipcam::TransportStatus) override {}

  bool IsIdle() override { return NoSessionHoldsTurn(Arbitrated()); }
  void StartNext() override { KickFirstWaiting(Arbitrated()); }

  std::unique_ptr<SoapSession> MakeSession(bool standalone = false) {
    SoapSessionSetup setup;
    setup.credentials = {GetUser(), password};
    setup.queueMgr = this;
    setup.log = [this](int, const char* text) { log_.emplace_back(text); };
    setup.onNetworkError = [this](NetworkErrorInfo info, const std::string& name) {
      networkErrors.emplace_back(info, name);
      return ResCode{};
    };
    auto session = CreateSoapSession(setup);
    if (standalone) session->SetStandalone();
    return session;
  }

  // A GetDeviceInformation call to the URL; its answer is read through the owner's prologue.
  std::shared_ptr<SoapCall> DeviceInformation(SoapSession& session, const std::string& url,
                                              SoapCallKind kind = SoapCallKind::TdsGetDeviceInformation) {
    auto send = [this, &session, url](const SoapCall&) {
      ++sends;
      DeviceBindingProxy proxy(session.Context());
      _tds__GetDeviceInformation request;
      proxy.send_GetDeviceInformation(url.c_str(), nullptr, &request);
      if (onSend) onSend(session);
    };
    auto receive = [this, &session](const SoapCall& call) {
      ++receives;
      if (onReceive) onReceive(session);
      DeviceBindingProxy proxy(session.Context());
      _tds__GetDeviceInformationResponse response;
      ResCode rc;
      if (proxy.recv_GetDeviceInformation(response) != SOAP_OK || call.lastResult.httpStatus != 200) {
        if (UpdateAuthState(ClassifySoapFault(session.Context()), rc, call.lastResult)) rc.Requeue();
        return rc;
      }
      NoteSuccess();
      models.push_back(response.Model);
      SetSucceeded(rc);
      return rc;
    };
    return std::make_shared<SoapCall>(kind, send, receive);
  }

  std::vector<SoapSession*> Arbitrated() {
    std::vector<SoapSession*> sessions{device.get()};
    for (auto& context : contexts) sessions.push_back(context.get());
    return sessions;
  }

  std::string password = "secret";
  std::unique_ptr<SoapSession> device;
  std::vector<std::unique_ptr<SoapSession>> contexts;
  std::function<void(SoapSession&)> onSend, onReceive;
  std::vector<std::pair<NetworkErrorInfo, std::string>> networkErrors;
  std::vector<std::string> models;
  int sends = 0;
  int receives = 0;

 private:
  std::vector<std::string>& log_;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ipcam::GetDelayedExecutor().Reset(); }
  void TearDown() override {
    camera.device.reset();
    camera.contexts.clear();
    ipcam::GetDelayedExecutor().Reset();
  }

  std::size_t Count(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& line : log)
      if (line == text) ++count;
    return count;
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  ipcam::CCurlHttpRequestExe executor;
  TestHttpServer server;
  TestLoop loop{executor, {&server}, &clock};
  std::vector<std::string> log;
  TestCamera camera{log};
};

TEST_F(SessionTest, DigestThenAnswer) {
  server.RequireDigest("admin", "secret");
  server.SetHandler([](const RecordedRequest&) { return Answering("Digest model"); });
  camera.device = camera.MakeSession();
  camera.device->QueueBack(camera.DeviceInformation(*camera.device, server.Url("/onvif/device_service")));
  ASSERT_TRUE(loop.RunUntil([&] { return camera.receives == 1; }));
  EXPECT_EQ(camera.models, std::vector<std::string>{"Digest model"});
  ASSERT_EQ(server.Requests().size(), 2u) << "libcurl answers the challenge within one transfer";
  EXPECT_EQ(server.Requests()[1].Header("Authorization").value_or("").rfind("Digest ", 0), 0u);
  EXPECT_EQ(server.Requests()[1].Header("Connection"), "close");
  EXPECT_EQ(Count("401 unauth, quick retry with new handle"), 0u);
  EXPECT_EQ(camera.AuthStateValue(), OnvifGsoapHelper::kAuthNone);
  EXPECT_FALSE(camera.device->IsRequestInFlight());
}

TEST_F(SessionTest, CameraThatAlwaysRefusesIsAskedAgainEveryThirtySeconds) {
  server.RequireDigest("admin", "secret");
  camera.password = "wrong";
  camera.device = camera.MakeSession();
  camera.device->QueueBack(camera.DeviceInformation(*camera.device, server.Url("/onvif/device_service"),
                                                     SoapCallKind::TdsGetCapabilities));
  // The queue's own quick retry, then the owner's: Challenged sends again at once, Denied waits.
  ASSERT_TRUE(loop.RunUntil([&] { return camera.receives == 2; }));
  EXPECT_EQ(Count("401 unauth, quick retry with new handle"), 1u);
  EXPECT_EQ(Count("AUTHSTATE -> Challenged"), 1u);
  EXPECT_EQ(Count("AUTHSTATE -> Denied"), 1u);
  EXPECT_EQ(camera.AuthStateValue(), OnvifGsoapHelper::kAuthDenied);
  EXPECT_TRUE(camera.device->IsRequestInFlight()) << "the queue keeps the turn while it waits";

  const std::size_t requests = server.Requests().size();
  const auto denied = clock.Steady();
  loop.RunPasses(200);
  clock.Advance(seconds(30) - milliseconds(400));
  loop.RunPasses(100);
  EXPECT_EQ(server.Requests().size(), requests) << "nothing before 30 s";
  ASSERT_TRUE(loop.RunUntil([&] { return camera.receives == 3; }));
  ASSERT_GT(server.Requests().size(), requests);
  const RecordedRequest& again = server.Requests()[requests];
  EXPECT_GE(again.time - denied, seconds(30));
  EXPECT_GT(again.connection, server.Requests()[requests - 1].connection) << "on a new transfer handle";
  EXPECT_EQ(Count("AUTHSTATE -> Denied"), 1u) << "Denied stays without another line";
}

TEST_F(SessionTest, RefusedConnectionIsRetriedOnceWithATokenThenReported) {
  camera.device = camera.MakeSession();
  std::vector<bool> tokens;  // per attempt: the request carries a Security header
  camera.onSend = [&](SoapSession& session) {
    const soap* context = session.Context();
    tokens.push_back(context->header && context->header->wsse__Security);
  };
  auto call = camera.DeviceInformation(*camera.device,
                                       "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/onvif/device_service");
  camera.device->QueueBack(call);
  ASSERT_TRUE(loop.RunUntil([&] { return !camera.networkErrors.empty(); }));
  EXPECT_EQ(tokens, (std::vector<bool>{false, true}));
  EXPECT_EQ(camera.receives, 0);
  EXPECT_EQ(camera.networkErrors[0].second, "TdsGetDeviceInformation");
  EXPECT_EQ(camera.networkErrors[0].first.connectionStatus, ipcam::kConnectionFailed);
  EXPECT_TRUE(call->retried);
  EXPECT_TRUE(call->useWsSecurity);
  EXPECT_TRUE(camera.device->UsesWsSecurity());
  loop.RunPasses(20);
  EXPECT_EQ(camera.networkErrors.size(), 1u);
  EXPECT_FALSE(camera.device->IsRequestInFlight());
}

// A camera that cannot be reached, whatever the reason, ends in the owner's network-error function with
// libcurl's code and words; a name that does not resolve anywhere is one such camera.
TEST_F(SessionTest, CameraOutOfReachEndsInTheNetworkErrorFunctionWithLibcurlsCode) {
  server.SetHandler([](const RecordedRequest&) {
    ServerResponse response = Answering();
    response.dropConnection = true;
    return response;
  });
  const struct {
    const char* name;
    std::string url;
    int32_t curlCode;
    std::string words;  // part of libcurl's error text
  } cases[] = {
      {"name not resolved", "http://nosuchhost.invalid/onvif/device_service", CURLE_COULDNT_RESOLVE_HOST,
       "nosuchhost.invalid"},
      {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/onvif/device_service", CURLE_COULDNT_CONNECT,
       "127.0.0.1"},
      {"nothing answered", server.Url("/onvif/device_service"), CURLE_GOT_NOTHING, "Empty reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera.networkErrors.clear();
    camera.receives = 0;
    camera.device = camera.MakeSession();
    camera.device->QueueBack(camera.DeviceInformation(*camera.device, c.url));
    // libcurl resolves a name on a thread of its own, in real time, while the passes move the manual
    // clock: each pass leaves it a little of that time, or a loaded machine runs out of passes first.
    ASSERT_TRUE(loop.RunUntil([&] {
      if (camera.networkErrors.empty()) std::this_thread::sleep_for(std::chrono::microseconds(500));
      return !camera.networkErrors.empty();
    }));
    EXPECT_EQ(camera.receives, 0) << "the receive function never reads an answer that did not come";
    const NetworkErrorInfo& info = camera.networkErrors[0].first;
    EXPECT_EQ(info.curlCode, c.curlCode);
    EXPECT_NE(info.errorText.find(c.words), std::string::npos) << info.errorText;
    EXPECT_EQ(info.httpStatus, 0u);
    loop.RunPasses(20);
    EXPECT_EQ(camera.networkErrors.size(), 1u);
  }
}

// One dropped connection switches the queue to a UsernameToken; a camera that takes only HTTP Digest
// answers that with a challenge, and the next attempt authenticates over HTTP again.
TEST_F(SessionTest, DroppedConnectionRetriesWithTokenAndDigestCameraGetsHttpAuthenticationBack) {
  server.RequireDigest("admin", "secret");
  int answered = 0;
  server.SetHandler([&](const RecordedRequest&) {
    ServerResponse response = Answering("after the drop");
    response.dropConnection = answered++ == 0;
    return response;
  });
  camera.device = camera.MakeSession();
  camera.device->QueueBack(camera.DeviceInformation(*camera.device, server.Url("/onvif/device_service")));
  ASSERT_TRUE(loop.RunUntil([&] { return !camera.models.empty(); }));
  EXPECT_EQ(camera.models[0], "after the drop");

  const auto& requests = server.Requests();
  std::size_t tokenRequests = 0;
  for (const auto& request : requests) {
    if (request.body.find("UsernameToken") == std::string::npos) continue;
    ++tokenRequests;
    EXPECT_FALSE(request.Header("Authorization")) << "a token attempt carries no HTTP authentication";
  }
  EXPECT_EQ(tokenRequests, 1u);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Header("Authorization").value_or("").rfind("Digest ", 0), 0u);
  EXPECT_EQ(requests.back().body.find("UsernameToken"), std::string::npos);
  EXPECT_EQ(Count("AUTHSTATE -> Challenged"), 1u);
  EXPECT_FALSE(camera.device->UsesWsSecurity());
}

TEST_F(SessionTest, LargeAnswerIsParsedWhole) {
  const std::string model(200 * 1024, 'm');
  server.SetHandler([&](const RecordedRequest&) { return Answering(model); });
  camera.device = camera.MakeSession();
  camera.device->QueueBack(camera.DeviceInformation(*camera.device, server.Url("/onvif/device_service")));
  ASSERT_TRUE(loop.RunUntil([&] { return camera.receives == 1; }));
  ASSERT_EQ(camera.models.size(), 1u);
  EXPECT_EQ(camera.models[0].size(), model.size());
}

TEST_F(SessionTest, LargeRequestArrivesWellFormed) {
  camera.device = camera.MakeSession();
  SoapSession& session = *camera.device;
  const std::string name(100 * 1024, 'h');
  const std::string url = server.Url("/onvif/device_service");
  int received = 0;
  auto send = [&](const SoapCall&) {
    DeviceBindingProxy proxy(session.Context());
    _tds__SetHostname request;
    request.Name = name;
    proxy.send_SetHostname(url.c_str(), nullptr, &request);
  };
  session.QueueBack(std::make_shared<SoapCall>(SoapCallKind::Undefined, send, [&](const SoapCall&) {
    ++received;
    return ResCode{};
  }));
  ASSERT_TRUE(loop.RunUntil([&] { return received == 1; }));
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string& body = server.Requests()[0].body;
  EXPECT_EQ(server.Requests()[0].Header("Content-Length"), std::to_string(body.size()));
  tinyxml2::XMLDocument document;
  ASSERT_EQ(document.Parse(body.c_str(), body.size()), tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* envelope = document.RootElement();
  const tinyxml2::XMLElement* element = envelope->FirstChildElement("SOAP-ENV:Body");
  ASSERT_NE(element, nullptr);
  element = element->FirstChildElement("tds:SetHostname");
  ASSERT_NE(element, nullptr);
  element = element->FirstChildElement("tds:Name");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(std::string(element->GetText()), name);
}

// The device and its contexts send one request at a time between them, the device's backlog first;
// the pull point's requests go beside them, and its answers do not start a second one.
TEST_F(SessionTest, DeviceAndContextRequestsNeverOverlapOnTheWire) {
  server.SetHandler([](const RecordedRequest& request) {
    return Answering("M", request.target == "/events" ? milliseconds(0) : milliseconds(4));
  });
  camera.device = camera.MakeSession();
  camera.contexts.push_back(camera.MakeSession());
  camera.contexts.push_back(camera.MakeSession());
  auto pull = camera.MakeSession(true);

  std::vector<std::pair<SoapSession*, bool>> events;  // session, sent (true) or answered
  camera.onSend = [&](SoapSession& session) { events.emplace_back(&session, true); };
  camera.onReceive = [&](SoapSession& session) { events.emplace_back(&session, false); };

  const std::vector<std::pair<SoapSession*, std::string>> queues = {
      {camera.device.get(), "/device"}, {camera.contexts[0].get(), "/context1"}, {camera.contexts[1].get(), "/context2"}};
  for (const auto& [session, path] : queues)
    for (int i = 0; i < 3; ++i) session->QueueBack(camera.DeviceInformation(*session, server.Url(path)));
  // The pull point keeps one request going, as its pull loop does.
  int pulls = 0;
  std::function<void()> pullAgain = [&] {
    auto call = camera.DeviceInformation(*pull, server.Url("/events"));
    auto receive = call->receive;
    call->receive = [&, receive](const SoapCall& c) {
      ResCode rc = receive(c);
      if (++pulls < 40) pullAgain();
      return rc;
    };
    pull->QueueBack(call);
  };
  pullAgain();

  ASSERT_TRUE(loop.RunUntil([&] { return camera.models.size() == 9u + 40u; }));
  SoapSession* onWire = nullptr;
  std::vector<SoapSession*> order;
  int pullsBeside = 0;
  for (const auto& [session, sent] : events) {
    if (session == pull.get()) {
      if (sent && onWire) ++pullsBeside;
      continue;
    }
    if (sent) {
      EXPECT_EQ(onWire, nullptr) << "a second request of the device went on the wire";
      onWire = session;
      order.push_back(session);
    } else {
      EXPECT_EQ(onWire, session);
      onWire = nullptr;
    }
  }
  const std::vector<SoapSession*> expected = {queues[0].first, queues[0].first, queues[0].first,
                                              queues[1].first, queues[1].first, queues[1].first,
                                              queues[2].first, queues[2].first, queues[2].first};
  EXPECT_EQ(order, expected);
  EXPECT_GT(pullsBeside, 0) << "the pull point runs beside the device";
  for (auto* session : camera.Arbitrated()) EXPECT_FALSE(session->IsRequestInFlight());
  pull.reset();
}

TEST_F(SessionTest, TransferTheExecutorRefusesEndsTheCallAndFreesTheTurn) {
  executor.SetLimits(16, 0);  // a table that takes nothing
  camera.device = camera.MakeSession();
  camera.contexts.push_back(camera.MakeSession());
  camera.device->QueueBack(camera.DeviceInformation(*camera.device, server.Url("/device")));
  camera.contexts[0]->QueueBack(camera.DeviceInformation(*camera.contexts[0], server.Url("/context")));
  EXPECT_TRUE(camera.contexts[0]->IsKickPending());
  ASSERT_TRUE(loop.RunUntil([&] { return camera.receives == 2; }));
  // Each call was tried twice and its receive function heard of the failure.
  EXPECT_EQ(camera.sends, 4);
  EXPECT_TRUE(server.Requests().empty());
  for (auto* session : camera.Arbitrated()) EXPECT_FALSE(session->IsRequestInFlight());
}

TEST_F(SessionTest, OwnerDeletedWithRequestInFlightHearsNothing) {
  server.SetHandler([](const RecordedRequest&) { return Answering("late", milliseconds(50)); });
  camera.device = camera.MakeSession();
  camera.device->QueueBack(camera.DeviceInformation(*camera.device, server.Url("/onvif/device_service")));
  ASSERT_TRUE(loop.RunUntil([&] { return server.Requests().size() == 1u; }));
  camera.device.reset();
  loop.RunPasses(200);
  EXPECT_EQ(camera.receives, 0);
  EXPECT_TRUE(camera.networkErrors.empty());
  EXPECT_EQ(executor.GetStats().active, 0u) << "the transfer left the executor";
}

// Some cameras fail on a reused connection: their plain-HTTP sessions ask libcurl for a new one each time.
TEST_F(SessionTest, ConnectionReuseIsForbiddenOnlyForThoseCameras) {
  const struct {
    std::string manufacturer;
    uint32_t httpMode;
    bool forbidden;
  } cases[] = {
      {"Bosch", 1, true},     {"BOSCH", 1, true},         {"bosch", 1, false},
      {"BOSCH Security", 1, false}, {"Acme", 1, false}, {"Bosch", 2, false},
  };
  for (const auto& c : cases) {
    log.clear();
    SoapSessionSetup setup;
    setup.manufacturer = c.manufacturer;
    setup.httpMode = c.httpMode;
    setup.log = [&](int, const char* text) { log.emplace_back(text); };
    auto session = CreateSoapSession(setup);
    EXPECT_EQ(Count("Setting curl FORBID_REUSE option"), c.forbidden ? 1u : 0u) << c.manufacturer << c.httpMode;
  }
}

}  // namespace
}  // namespace onvif
