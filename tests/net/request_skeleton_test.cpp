#include "net/request_skeleton.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/fake_host.h"
#include "host/host_log.h"

namespace {

using tessera::net::RequestHalf;
using tessera::net::RequestOwner;
using tessera::net::RequestSkeleton;
using tessera::net::SoapRequest;

// A session whose only use here is the gSOAP context of its current call, which the skeleton hands on
// without reading it.
class ContextOnlySession : public onvif::ISoapSession {
 public:
  void QueueBack(std::shared_ptr<SoapCall>) override {}
  void QueueFront(std::shared_ptr<SoapCall>) override {}
  void ClearQueue() override {}
  bool IsRequestInFlight() const override { return false; }
  bool IsKickPending() const override { return false; }
  bool HasWork() const override { return false; }
  SoapCallKind CurrentRequestKind() const override { return SoapCallKind::Undefined; }
  void Kick() override {}
  void SetStandalone() override {}
  void SetClockOffset(int64_t) override {}
  void SetNetworkErrorHandler(SoapCall::NetworkErrorFunction) override {}
  std::string LocalAddress() override { return {}; }
  bool UsesWsSecurity() const override { return false; }
  soap* Context() override { return context; }

  soap* context = nullptr;
};

struct Notice {
  int level;
  std::string text;
};

class RequestSkeletonTest : public ::testing::Test {
 protected:
  RequestSkeletonTest() {
    auto made = std::make_unique<ContextOnlySession>();
    made->context = reinterpret_cast<soap*>(&contextStandIn);
    fakeSession = made.get();
    session = std::move(made);
  }

  // A request whose halves record the context they ran on.
  SoapRequest Recorded(const char* name, const char* sendName = nullptr) {
    return {SoapCallKind::TdsGetNTP, name,
            [this](soap* context, const SoapCall&) {
              sentOn.push_back(context);
              return 0;
            },
            sendName};
  }
  tessera::net::ReceiveBody RecordedReceive() {
    return [this](soap* context, ResCode&, const SoapCall&) { receivedOn.push_back(context); };
  }

  tessera::testing::FakeHost host;
  std::string address = "192.0.2.10";
  std::unique_ptr<onvif::ISoapSession> session;
  ContextOnlySession* fakeSession = nullptr;
  int contextStandIn = 0;
  std::vector<Notice> notices;
  std::vector<std::pair<SoapCallKind, ResCode>> answered;
  RequestSkeleton requests{{address, session,
                            [this](int level, const std::string& text) {
                              notices.push_back({level, text});
                            },
                            [this](const SoapCall& call, const ResCode& rc) { answered.emplace_back(call.kind, rc); }}};
  std::vector<soap*> sentOn;
  std::vector<soap*> receivedOn;
};

TEST_F(RequestSkeletonTest, EachHalfOpensWithItsLineAndNameAndRunsOnTheSessionContext) {
  const struct {
    const char* name;
    const char* sendName;
    std::string sendLine;
    std::string receiveLine;
  } cases[] = {
      {"tdsGetNTP", nullptr, "192.0.2.10: Preparing request tdsGetNTP", "192.0.2.10: Processing response tdsGetNTP"},
      {"GetNTP", "tdsGetNTP", "192.0.2.10: Preparing request tdsGetNTP", "192.0.2.10: Processing response GetNTP"},
  };
  for (const auto& c : cases) {
    host.Clear();
    sentOn.clear();
    receivedOn.clear();
    auto call = requests.Make(Recorded(c.name, c.sendName), RecordedReceive());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->kind, SoapCallKind::TdsGetNTP);
    call->send(*call);
    const ResCode rc = call->receive(*call);
    EXPECT_EQ(host.LogLines(), (std::vector<std::string>{c.sendLine, c.receiveLine})) << c.name;
    EXPECT_EQ(sentOn, std::vector<soap*>{fakeSession->context}) << c.name;
    EXPECT_EQ(receivedOn, std::vector<soap*>{fakeSession->context}) << c.name;
    // An answer its receive half did not settle stays failed, under the request's name.
    EXPECT_EQ(rc.status, ResCode::kFailure) << c.name;
    EXPECT_EQ(rc.message, c.name);
  }
}

TEST_F(RequestSkeletonTest, TheOwnersLineOpensEachHalf) {
  auto call = requests.Make(
      Recorded("tr2GetProfiles", "tr2GetPofiles"),
      [](RequestHalf half, const char* name) {
        return std::string(half == RequestHalf::kSend ? "out " : "in ") + name;
      },
      RecordedReceive());
  call->send(*call);
  call->receive(*call);
  EXPECT_EQ(host.LogLines(), (std::vector<std::string>{"out tr2GetPofiles", "in tr2GetProfiles"}));
}

TEST_F(RequestSkeletonTest, AThrowInEitherHalfBecomesAnErrorLineAndTheAnswerStillComesBack) {
  auto call = requests.Make({SoapCallKind::TdsSetNTP, "SetNTP",
                             [](soap*, const SoapCall& call) { return call.Get<int>("absent"); }, "tdsSetNTP"},
                            [](soap*, ResCode& rc, const SoapCall&) {
                              rc.changed = true;
                              throw std::runtime_error("unreadable");
                            });
  EXPECT_NO_THROW(call->send(*call));
  ResCode rc;
  EXPECT_NO_THROW(rc = call->receive(*call));
  EXPECT_TRUE(host.Logged("192.0.2.10: ERROR Preparing request tdsSetNTP (No value)"));
  EXPECT_TRUE(host.Logged("192.0.2.10: ERROR Processing response SetNTP (unreadable)"));
  EXPECT_EQ(rc.status, ResCode::kFailure);
  EXPECT_FALSE(rc.requeue);
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].first, SoapCallKind::TdsSetNTP);
  EXPECT_TRUE(answered[0].second.changed);
}

TEST_F(RequestSkeletonTest, WithoutAContextNeitherBodyRunsButTheOwnerHearsOfTheAnswer) {
  const std::function<void()> takeAway[] = {
      [this] { fakeSession->context = nullptr; },  // the session between calls
      [this] { session.reset(); },                 // no session at all
  };
  for (const auto& take : takeAway) {
    answered.clear();
    auto call = requests.Make(Recorded("tdsGetNTP"), [this](soap*, ResCode& rc, const SoapCall&) {
      rc.status = ResCode::kSuccess;
      receivedOn.push_back(nullptr);
    });
    take();
    call->send(*call);
    const ResCode rc = call->receive(*call);
    EXPECT_EQ(rc.status, ResCode::kFailure);
    EXPECT_EQ(answered.size(), 1u);
  }
  EXPECT_TRUE(sentOn.empty());
  EXPECT_TRUE(receivedOn.empty());
}

TEST_F(RequestSkeletonTest, AServiceWithoutAddressGetsNoRequest) {
  std::string service;
  const auto line = [this](RequestHalf half, const char* name) { return requests.PlainLine(half, name); };
  EXPECT_EQ(requests.MakeTo(service, Recorded("trtGetStreamUri"), line, RecordedReceive()), nullptr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].level, tessera::host::kLog50);
  EXPECT_EQ(notices[0].text, "No service address for trtGetStreamUri");

  // The address is read when the call goes out: one that went meanwhile sends nothing.
  service = "http://192.0.2.10/onvif/media";
  auto call = requests.MakeTo(service, Recorded("trtGetStreamUri"), line, RecordedReceive());
  ASSERT_NE(call, nullptr);
  service.clear();
  call->send(*call);
  EXPECT_TRUE(sentOn.empty());
  service = "http://192.0.2.10/onvif/media";
  call->send(*call);
  EXPECT_EQ(sentOn.size(), 1u);
  EXPECT_EQ(notices.size(), 1u);
}

// A proxy of the binding as SendTo drives it: made on the call's context, sending through a generated
// send function.
struct EchoRequest {
  std::string token;
  int count = 0;
};
struct EchoProxy {
  explicit EchoProxy(soap* context) : context(context) {}
  int send_Echo(const char* url, const char* action, EchoRequest* request) {
    sends.push_back({context, url, action == nullptr, *request});
    return 7;
  }
  struct Send {
    soap* context;
    std::string url;
    bool noAction;
    EchoRequest request;
  };
  static inline std::vector<Send> sends;
  soap* context;
};

TEST(SendTo, FillsAFreshRequestAndSendsItToTheAddressAsItIsWhenTheCallGoesOut) {
  EchoProxy::sends.clear();
  std::string address = "http://192.0.2.10/a";
  const auto plain = tessera::net::SendTo(&EchoProxy::send_Echo, address);
  const auto filled = tessera::net::SendTo(&EchoProxy::send_Echo, address, [](EchoRequest& request) {
    request.token = "profile_1";
    ++request.count;
  });
  const auto fromCall = tessera::net::SendTo(
      &EchoProxy::send_Echo, address,
      [](EchoRequest& request, const SoapCall& call) { request.token = call.Get<std::string>("token"); });
  SoapCall call(SoapCallKind::TdsGetNTP, {}, {});
  call.Set("token", std::string("profile_2"));
  int standIn = 0;
  soap* context = reinterpret_cast<soap*>(&standIn);
  address = "http://192.0.2.10/b";
  EXPECT_EQ(plain(context, call), 7);
  filled(context, call);
  filled(context, call);
  fromCall(context, call);
  ASSERT_EQ(EchoProxy::sends.size(), 4u);
  for (const auto& sent : EchoProxy::sends) {
    EXPECT_EQ(sent.context, context);
    EXPECT_EQ(sent.url, "http://192.0.2.10/b");
    EXPECT_TRUE(sent.noAction);
  }
  EXPECT_EQ(EchoProxy::sends[0].request.token, "");
  // Each send fills its own request, so nothing of the one before carries over.
  EXPECT_EQ(EchoProxy::sends[2].request.count, 1);
  EXPECT_EQ(EchoProxy::sends[2].request.token, "profile_1");
  EXPECT_EQ(EchoProxy::sends[3].request.token, "profile_2");
}

}  // namespace
