// The request queue's rules against a channel that records what it is told and answers when the test
// says so: retries, requeues, the options of every attempt, the turn, and the failures on the way.
#include "net/soap_request_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/curl_http_plugin.h"
#include "net/soap_session.h"
#include "net/test_arbiter.h"
#include "net/transport_status.h"
#include "platform/clock.h"
#include "soapDeviceBindingProxy.h"
#include "util/delayed_executor.h"

namespace onvif {
namespace {

using ipcam::AuthenticationMethod;
using ipcam::EChannelOption;
using ipcam::HttpResponseData;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::testing::TestArbiter;

constexpr const char* kDeviceUrl = "http://127.0.0.1:8080/onvif/device_service";

// One Execute with the options set since the one before.
struct Attempt {
  // An attempt holds only what was set for that one transfer, so a missing option means that the
  // queue did not set it again, not that it had its default.
  std::string url;
  std::vector<std::pair<EChannelOption, std::any>> options;
  std::string body;

  // Options are kept in the order they were set, and the last one wins. The template type must be
  // exactly the stored one, because any_cast throws otherwise: ForbidReuse is asked for as long
  // and Timeout as seconds. An option that was not set gives an empty optional.
  template <typename T>
  std::optional<T> Last(EChannelOption option) const {
    std::optional<T> found;
    for (const auto& [key, value] : options)
      if (key == option) found = std::any_cast<T>(value);
    return found;
  }
  // Looks for the WS-Security element in the serialised XML, so it tells what would really have
  // been sent and not what a flag says.
  bool HasToken() const { return body.find("UsernameToken") != std::string::npos; }
};

// Stands in for the network. SetOption collects values, Execute packs them into an Attempt, and
// the test later ends the transfer with Answer or Fail, which call the handler directly. Whatever
// the queue does in response, such as sending its next call, has therefore often happened by the
// time they return.
class FakeChannel : public ipcam::INetworkChannel {
 public:
  // Alternates between two addresses, so the handle differs after every Reset, as a really new one
  // would.
  std::any GetHandle() override { return static_cast<void*>(&handles[resets % 2]); }
  int Kind() override { return 1; }
  bool OnComplete(std::any) override { return true; }
  int SetOption(EChannelOption option, std::any value) override {
    // The handler is kept apart from the recorded options, because it is the way back into the
    // queue and not a setting the tests compare.
    if (option == EChannelOption::ResponseHandler) {
      handler = std::any_cast<ipcam::HttpResponseHandler>(value);
      return ipcam::kOptionApplied;
    }
    // The option carries a view into memory that the channel does not own, so the text is copied
    // here, before value is moved away. Tests read it after the request's context is gone.
    if (option == EChannelOption::PostBodyView) body = std::string(std::any_cast<std::string_view>(value));
    options.emplace_back(option, std::move(value));
    return ipcam::kOptionApplied;
  }
  // The three callbacks are ignored; results travel through the ResponseHandler option alone.
  void Execute(const std::string& url, ipcam::ChannelCallback, ipcam::ChannelCallback,
               ipcam::ChannelCallback) override {
    // The options are handed over and start empty for the next attempt, but body is copied and
    // stays. An Execute without a new PostBodyView would thus show the previous request again.
    attempts.push_back({url, std::move(options), body});
    options.clear();
    inFlight = true;
  }
  void Cancel() override {
    ++cancels;
    inFlight = false;
    handler = nullptr;
  }
  // A new handle loses its handler, so the queue has to set ResponseHandler again before the next
  // transfer, or its answer goes nowhere. The entry is the number of attempts so far: 1 means a
  // new handle between the first and the second attempt.
  void Reset() override {
    ++resets;
    handler = nullptr;
    resetBeforeAttempt.push_back(attempts.size());
  }
  std::string LocalIp() override { return "127.0.0.1"; }

  // Completes the transfer in flight as the executor's posted completion would.
  bool Answer(int32_t connectionStatus, int32_t httpStatus, std::vector<ipcam::HttpHeaderField> headers = {},
              bool tooLarge = false) {
    EXPECT_TRUE(inFlight) << "no transfer in flight";
    // Cleared before the handler runs, because the handler may start the next transfer within this
    // call and set the flag again. Clearing it afterwards would hide that transfer.
    inFlight = false;
    HttpResponseData response;
    response.connectionStatus = connectionStatus;
    response.httpStatus = httpStatus;
    // The result is 200 only for an HTTP 200 over a working connection, and 1 otherwise: Answer(0,
    // 500) and Answer(1, 0) both give 1.
    response.result = httpStatus == 200 && connectionStatus == 0 ? 200 : 1;
    response.headers = std::move(headers);
    response.url = attempts.empty() ? std::string() : attempts.back().url;
    response.body = answer.c_str();
    // The length includes the closing zero byte, as in the plug-in's SetResponse.
    response.bodyLength = answer.size() + 1;
    response.tooLarge = tooLarge;
    return handler ? handler(response) : false;
  }

  // Completes the transfer in flight as libcurl reports a failed one: its code, its words and whatever part
  // of an answer had come in.
  bool Fail(int32_t curlCode, int32_t connectionStatus, const std::string& errorText, int32_t httpStatus = 0,
            const std::string& partial = "") {
    EXPECT_TRUE(inFlight) << "no transfer in flight";
    inFlight = false;
    // Kept in a member of its own, so that a failure with nothing received really has an empty
    // body and not the usual "<x/>".
    failedBody = partial;
    HttpResponseData response;
    response.curlCode = curlCode;
    response.connectionStatus = connectionStatus;
    // The status is derived from the libcurl code by the library's own conversion, so a row has to
    // give only the code.
    response.transportStatus = ipcam::TransportStatusFromCurl(static_cast<uint16_t>(curlCode), nullptr, 0).Code();
    response.errorText = errorText;
    response.httpStatus = httpStatus;
    response.url = attempts.empty() ? std::string() : attempts.back().url;
    response.body = failedBody.c_str();
    response.bodyLength = failedBody.size() + 1;
    return handler ? handler(response) : false;
  }

  std::vector<Attempt> attempts;
  std::vector<std::pair<EChannelOption, std::any>> options;
  std::string body;
  std::string answer = "<x/>";
  std::string failedBody;
  ipcam::HttpResponseHandler handler;
  // Attempt counts at which a new handle was made.
  std::vector<std::size_t> resetBeforeAttempt;
  int resets = 0;
  int cancels = 0;
  bool inFlight = false;

 private:
  int handles[2] = {};
};

const ipcam::HttpHeaderField kDigestChallenge{"WWW-Authenticate", "Digest realm=\"cam\", nonce=\"1\", qop=\"auth\""};

struct SessionOptions {
  bool wsSecurity = false;
  uint32_t allowReuse = 1;
  uint32_t httpsMode = kSessionPlainHttp;
};

class QueueTest : public ::testing::Test {
 protected:
  // The executor is shared by all tests here, so tasks or timers left by one test would run in the
  // next.
  void SetUp() override { ipcam::GetDelayedExecutor().Reset(); }
  // The sessions go before the executor is reset, since they were built on it. Table tests also
  // call TearDown and SetUp between rows; this replaces the session but does not empty log,
  // received, results or networkErrors, so a row that checks those clears them itself.
  void TearDown() override {
    sessions.clear();
    ipcam::GetDelayedExecutor().Reset();
  }

  // The pointer given back through channelOut is not owned by the test: the session shares
  // ownership of the channel, so the pointer is valid until the sessions are cleared.
  SoapSession& MakeSession(FakeChannel*& channelOut, SessionOptions options = {}, QueueMgr* arbiter = nullptr) {
    auto channel = std::make_shared<FakeChannel>();
    channelOut = channel.get();
    sessions.push_back(std::make_unique<SoapSession>(
        channel, std::make_shared<CurlHttpPlugin>(), tessera::host::Credentials("admin", "secret"),
        ipcam::GetDelayedExecutor(), arbiter, [this](int, const char* text) { log.emplace_back(text); },
        options.wsSecurity, options.allowReuse, options.httpsMode, 0));
    return *sessions.back();
  }

  // A call whose send function serialises GetSystemDateAndTime (or the given kind's request) to the URL
  // and whose receive function records what it saw and answers the next scripted result.
  std::shared_ptr<SoapCall> MakeCall(SoapSession& session, SoapCallKind kind = SoapCallKind::TdsGetSystemDateAndTime,
                                     std::string url = kDeviceUrl) {
    // The context is asked for inside the function, at each attempt, because the session does not
    // keep one between attempts. A context fetched once out here would be null or stale.
    auto send = [&session, kind, url](const SoapCall&) {
      DeviceBindingProxy proxy(session.Context());
      if (kind == SoapCallKind::TdsGetDeviceInformation) {
        _tds__GetDeviceInformation request;
        proxy.send_GetDeviceInformation(url.c_str(), nullptr, &request);
      } else {
        _tds__GetSystemDateAndTime request;
        proxy.send_GetSystemDateAndTime(url.c_str(), nullptr, &request);
      }
    };
    // Takes one scripted result per answer from the front of the list. Once the list is empty it
    // returns a default ResCode, which ends the call.
    auto receive = [this](const SoapCall& call) {
      received.push_back(call.lastResult);
      if (results.empty()) return ResCode{};
      ResCode rc = results.front();
      results.erase(results.begin());
      return rc;
    };
    auto call = std::make_shared<SoapCall>(kind, send, receive);
    // Records the failure and returns a default ResCode, so the queue drops the call and goes on.
    call->onNetworkError = [this](NetworkErrorInfo info, const std::string& name) {
      networkErrors.emplace_back(info, name);
      return ResCode{};
    };
    return call;
  }

  // Runs the posted tasks and the due timers as passes of the loop would.
  void Settle() {
    // Several passes are made because a posted task may set a timer and a timer may post a task.
    // The clock does not move here: quick retries are due at once, while a delayed requeue needs
    // clock.Advance first.
    for (int i = 0; i < 10; ++i) {
      ipcam::GetDelayedExecutor().RunPosted();
      ipcam::GetDelayedExecutor().RunDue();
    }
  }

  bool Logged(const std::string& text) const {
    for (const auto& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared ahead of the sessions and therefore destroyed after them. Time moves only when a test
  // advances it, which lets a delay be checked to the millisecond.
  ManualClock clock;
  ScopedClock scoped{clock};
  std::vector<std::unique_ptr<SoapSession>> sessions;
  std::vector<std::string> log;
  std::vector<ResCode> results;
  // Results that reached a receive function; failures handed to a network-error function go to
  // networkErrors. Comparing the two shows where a call ended.
  std::vector<NetworkErrorInfo> received;
  std::vector<std::pair<NetworkErrorInfo, std::string>> networkErrors;
};

// The answer of an owner that wants its call sent again: kSuccess means at once, kFailure after
// the thirty-second wait.
ResCode Requeued(uint32_t status, bool useWsSecurity = false) {
  ResCode rc;
  rc.requeue = true;
  rc.status = status;
  rc.useWsSecurity = useWsSecurity;
  return rc;
}

TEST_F(QueueTest, QuickRetriesAndWhereAFailureEnds) {
  enum Ends { kReceive, kNetworkError };
  const struct {
    const char* name;
    SoapCallKind kind;
    bool skipNetworkError;
    std::vector<std::pair<int32_t, int32_t>> answers;  // connection status, HTTP status
    Ends ends;
    int32_t lastConnectionStatus;
    uint32_t lastHttpStatus;
  } cases[] = {
      {"refused twice", SoapCallKind::TdsGetDeviceInformation, false, {{1, 0}, {1, 0}}, kNetworkError, 1, 0},
      {"read error twice", SoapCallKind::TdsGetDeviceInformation, false, {{3, 0}, {3, 0}}, kReceive, 3, 0},
      {"refused, then answered", SoapCallKind::TdsGetDeviceInformation, false, {{1, 0}, {0, 200}}, kReceive, 0, 200},
      {"time-out with skipNetworkError", SoapCallKind::TdsGetDeviceInformation, true, {{2, 0}}, kReceive, 2, 0},
      {"401 on GetSystemDateAndTime", SoapCallKind::TdsGetSystemDateAndTime, false, {{0, 401}, {0, 401}}, kReceive, 0,
       401},
      {"401 on GetDeviceInformation", SoapCallKind::TdsGetDeviceInformation, false, {{0, 401}}, kReceive, 0, 401},
  };
  // One quick retry is allowed, so {1, 0} twice makes two attempts and then ends in the
  // network-error function. A 401 is retried only for GetSystemDateAndTime; for
  // GetDeviceInformation the first one goes straight to the receive function. The read error of
  // status 3 ends there too, as Answer supplies no libcurl code with it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    received.clear();
    networkErrors.clear();
    FakeChannel* channel = nullptr;
    SoapSession& session = MakeSession(channel);
    auto call = MakeCall(session, c.kind);
    call->skipNetworkError = c.skipNetworkError;
    session.QueueBack(call);
    for (const auto& [connection, http] : c.answers) {
      // The number of answers in a row is also the expected number of attempts: this fails if a
      // retry did not go out, and the check after the loop fails if one too many did.
      ASSERT_TRUE(channel->inFlight);
      channel->Answer(connection, http);
      Settle();
    }
    EXPECT_FALSE(channel->inFlight);
    ASSERT_EQ(channel->attempts.size(), c.answers.size());
    if (c.answers.size() == 2) {
      // The retry goes on a new handle; after a transport failure with a token and no HTTP authentication.
      EXPECT_EQ(channel->resetBeforeAttempt, std::vector<std::size_t>{1});
      // For "refused twice" the first answer is {1, 0}: a transport failure, so the retry has a
      // token and AuthMethod None. For {0, 401} the connection worked, so the retry has no token
      // and keeps Any.
      const bool transport = c.answers[0].first != 0;
      EXPECT_EQ(channel->attempts[1].HasToken(), transport);
      EXPECT_EQ(channel->attempts[1].Last<AuthenticationMethod>(EChannelOption::AuthMethod),
                transport ? AuthenticationMethod::None : AuthenticationMethod::Any);
    }
    EXPECT_FALSE(channel->attempts[0].HasToken());
    if (c.ends == kNetworkError) {
      ASSERT_EQ(networkErrors.size(), 1u);
      EXPECT_TRUE(received.empty());
      EXPECT_EQ(networkErrors[0].second, "TdsGetDeviceInformation");
      EXPECT_EQ(networkErrors[0].first.connectionStatus, c.lastConnectionStatus);
    } else {
      ASSERT_EQ(received.size(), 1u);
      EXPECT_TRUE(networkErrors.empty());
      EXPECT_EQ(received[0].connectionStatus, c.lastConnectionStatus);
      EXPECT_EQ(received[0].httpStatus, c.lastHttpStatus);
    }
    // However the call ended, it must leave the queue and give up the turn; otherwise later calls
    // would wait for ever.
    EXPECT_FALSE(session.HasWork());
    EXPECT_FALSE(session.IsRequestInFlight());
  }
}

// A transfer that libcurl gave up before any of the answer came would reach the receive stub as an end of
// input; it is a network error, and the owner hears libcurl's code and words.
TEST_F(QueueTest, LibcurlFailureWithoutAnAnswerIsANetworkError) {
  // Two conditions decide: libcurl failed, and nothing of an answer arrived. Code 18 with part of
  // an envelope has something to read and goes to the receive function. Code 2 goes there as well,
  // although it brought no answer.
  const struct {
    const char* name;
    int32_t curlCode;
    int32_t connectionStatus;
    int32_t httpStatus;
    std::string partial;
    bool networkError;
  } cases[] = {
      {"name not resolved", 6, ipcam::kConnectionUnknown, 0, "", true},
      {"empty reply", 52, ipcam::kConnectionUnknown, 0, "", true},
      {"reset before the answer", 56, ipcam::kConnectionReadError, 0, "", true},
      {"refused", 7, ipcam::kConnectionFailed, 0, "", true},
      {"cut off inside the answer", 18, ipcam::kConnectionUnknown, 200, "<SOAP-ENV:Envelope", false},
      {"no room in the executor", 2, ipcam::kConnectionUnknown, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    received.clear();
    networkErrors.clear();
    FakeChannel* channel = nullptr;
    SoapSession& session = MakeSession(channel);
    session.QueueBack(MakeCall(session, SoapCallKind::TdsGetDeviceInformation));
    const std::string words = std::string("libcurl words for ") + c.name;
    // The first failure uses up the quick retry and the second one reaches the owner, so both
    // functions stay silent after the first pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(channel->inFlight);
      channel->Fail(c.curlCode, c.connectionStatus, words, c.httpStatus, c.partial);
      Settle();
    }
    EXPECT_EQ(channel->attempts.size(), 2u) << "one quick retry, then the owner decides";
    ASSERT_EQ(networkErrors.size(), c.networkError ? 1u : 0u);
    ASSERT_EQ(received.size(), c.networkError ? 0u : 1u);
    // Whichever function was called, the details must be the same: the libcurl code, the
    // connection status and this row's own words.
    const NetworkErrorInfo& heard = c.networkError ? networkErrors[0].first : received[0];
    EXPECT_EQ(heard.curlCode, c.curlCode);
    EXPECT_EQ(heard.errorText, words);
    EXPECT_EQ(heard.connectionStatus, c.connectionStatus);
    EXPECT_FALSE(session.HasWork());
  }
}

TEST_F(QueueTest, AnAwaitedAnswerHoldsNoContextAndItsHandlersFindOne) {
  // A long poll waits on its answer for most of its life: the context that built the request is gone by
  // then, and the receive and network-error functions each find one of their own.
  const struct {
    const char* name;
    int32_t connectionStatus;
    int32_t httpStatus;
    bool networkError;
  } cases[] = {
      {"answered", 0, 200, false},
      {"refused twice", ipcam::kConnectionFailed, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FakeChannel* channel = nullptr;
    SoapSession& session = MakeSession(channel);
    auto call = MakeCall(session, SoapCallKind::TdsGetDeviceInformation);
    std::vector<bool> contextInHandler;
    // The original function is copied before it is replaced, so that the wrapper can pass the call
    // on. The wrappers refer to locals of this loop pass, which means the call must be finished
    // before the pass ends.
    auto receive = call->receive;
    call->receive = [&](const SoapCall& current) {
      contextInHandler.push_back(session.Context() != nullptr);
      return receive(current);
    };
    auto onNetworkError = call->onNetworkError;
    call->onNetworkError = [&](NetworkErrorInfo info, const std::string& name) {
      contextInHandler.push_back(session.Context() != nullptr);
      return onNetworkError(info, name);
    };
    session.QueueBack(call);
    for (int attempt = 0; attempt < (c.networkError ? 2 : 1); ++attempt) {
      ASSERT_TRUE(channel->inFlight);
      // Checked while the answer is still awaited: the session has let go of its context, and the
      // body recorded by the channel is all that remains of the request.
      EXPECT_EQ(session.Context(), nullptr) << "attempt " << attempt;
      EXPECT_FALSE(channel->attempts.back().body.empty()) << "the captured request outlives its context";
      channel->Answer(c.connectionStatus, c.httpStatus);
      Settle();
    }
    // Exactly one entry, and it is true: a single handler ran, with a context at hand. In the
    // refused row the quick retry came between the two failures without any handler being called.
    EXPECT_EQ(contextInHandler, std::vector<bool>{true});
    EXPECT_EQ(networkErrors.size(), c.networkError ? 1u : 0u);
    EXPECT_EQ(session.Context(), nullptr) << "an idle session holds none";
  }
}

TEST_F(QueueTest, OwnersRequeueGoesAtOnceOrAfterThirtySeconds) {
  const struct {
    const char* name;
    int32_t httpStatus;
    uint32_t status;
    milliseconds delay;
    bool newHandle;
  } cases[] = {
      {"failed after a 401", 401, ResCode::kFailure, milliseconds(30000), true},
      {"failed after a 500", 500, ResCode::kFailure, milliseconds(30000), false},
      {"at once", 500, ResCode::kSuccess, milliseconds(0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FakeChannel* channel = nullptr;
    SoapSession& session = MakeSession(channel);
    auto call = MakeCall(session, SoapCallKind::TdsGetDeviceInformation);
    // The owner asks for one requeue; the second attempt is left unanswered, so one scripted
    // result is enough.
    results = {Requeued(c.status)};
    session.QueueBack(call);
    channel->Answer(0, c.httpStatus);
    if (c.delay.count() > 0) {
      // Stops one millisecond short: at 29999 ms there is still one attempt, at 30000 ms the
      // second goes out. This pins the delay from both sides.
      clock.Advance(c.delay - milliseconds(1));
      Settle();
      EXPECT_EQ(channel->attempts.size(), 1u);
      EXPECT_TRUE(session.IsRequestInFlight()) << "the queue keeps the turn while it waits";
      clock.Advance(milliseconds(1));
    }
    Settle();
    ASSERT_EQ(channel->attempts.size(), 2u);
    // The requeue after a 401 starts on a new handle, while the one after a 500 keeps the old
    // handle, whether it waited or not.
    EXPECT_EQ(channel->resets, c.newHandle ? 1 : 0);
  }
}

TEST_F(QueueTest, EveryAttemptSetsItsTimeOut) {
  FakeChannel* channel = nullptr;
  SoapSession& session = MakeSession(channel);
  auto quick = MakeCall(session);
  // The call behind this one leaves its time-out at 0, which stands for the default of 30 seconds.
  // The queue must set that default explicitly, because options stay on a handle and the 5 seconds
  // would otherwise apply to the next request too.
  quick->timeoutSeconds = 5;
  session.QueueBack(quick);
  session.QueueBack(MakeCall(session));
  channel->Answer(0, 200);
  ASSERT_EQ(channel->attempts.size(), 2u);
  EXPECT_EQ(channel->attempts[0].Last<seconds>(EChannelOption::Timeout), seconds(5));
  EXPECT_EQ(channel->attempts[1].Last<seconds>(EChannelOption::Timeout), seconds(30));
}

TEST_F(QueueTest, RequestLineHttpsAndConnectionReuse) {
  const struct {
    uint32_t httpsMode;
    uint32_t allowReuse;
    std::string url, line;
    bool closeHeader, forbidReuse;
  } cases[] = {
      {kSessionPlainHttp, 1, kDeviceUrl, "close:yes", true, false},
      {kSessionPlainHttp, 0, kDeviceUrl, "close:yes", true, true},
      {kSessionHttps, 0, "https://127.0.0.1:8080/onvif/device_service", "close:no", false, false},
      {kSessionHttpsVerified, 1, "https://127.0.0.1:8080/onvif/device_service", "close:no", false, false},
  };
  // The call is always built with the plain http address; for the two HTTPS modes the queue
  // changes the scheme and keeps host, port and path. Plain HTTP asks the server to close the
  // connection. ForbidReuse is set only when plain HTTP meets allowReuse 0, so the HTTPS row with
  // 0 goes without it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " reuse " + std::to_string(c.allowReuse));
    TearDown();
    SetUp();
    log.clear();
    FakeChannel* channel = nullptr;
    SoapSession& session = MakeSession(channel, {false, c.allowReuse, c.httpsMode});
    session.QueueBack(MakeCall(session));
    ASSERT_EQ(channel->attempts.size(), 1u);
    const Attempt& sent = channel->attempts[0];
    EXPECT_EQ(sent.url, c.url);
    EXPECT_TRUE(Logged("req url " + c.url + ", http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime, " + c.line));
    const auto headers = sent.Last<std::vector<std::string>>(EChannelOption::HeaderList);
    ASSERT_TRUE(headers);
    // The close header is expected last in the list, so a header added behind it would break this
    // check.
    EXPECT_EQ(headers->back() == "Connection: close", c.closeHeader);
    // The value is asked for as long, the type libcurl takes for this option; another integer type
    // would make any_cast throw.
    EXPECT_EQ(sent.Last<long>(EChannelOption::ForbidReuse).has_value(), c.forbidReuse);
    EXPECT_EQ(Logged("Setting curl FORBID_REUSE option"), c.forbidReuse);
    EXPECT_EQ(sent.Last<seconds>(EChannelOption::ConnectTimeout), seconds(10));
  }
}

// The previous request must never go out again in place of one that was not built.
TEST_F(QueueTest, SendThatBuildsNothingFailsWithoutTransferAndTheQueueMovesOn) {
  const struct {
    const char* name;
    SoapCall::SendFunction send;
  } cases[] = {
      {"throws", [](const SoapCall&) { throw std::runtime_error("No value"); }},
      {"builds nothing", [](const SoapCall&) {}},
      {"leaves a gSOAP error", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    received.clear();
    log.clear();
    FakeChannel* channel = nullptr;
    SoapSession& session = MakeSession(channel);
    // A good request goes first, so that there is an earlier one which could be sent again by
    // mistake when the broken call builds nothing.
    session.QueueBack(MakeCall(session, SoapCallKind::TdsGetDeviceInformation));
    ASSERT_EQ(channel->attempts.size(), 1u);

    auto broken = MakeCall(session, SoapCallKind::TdsGetDeviceInformation);
    if (c.send) {
      broken->send = c.send;
    } else {
      // Here a request is really serialised, and the error is set afterwards. The queue must
      // therefore look at the context's error and not merely at whether there is a request. This
      // row is made in the loop because it needs the session.
      broken->send = [&session, original = broken->send](const SoapCall& call) {
        original(call);
        session.Context()->error = SOAP_EOM;
      };
    }
    session.QueueBack(broken);
    session.QueueBack(MakeCall(session, SoapCallKind::TdsGetSystemDateAndTime, "http://127.0.0.1:8080/third"));
    // Ends the first call, after which the broken one fails and the third goes out. The third has
    // its own URL, which shows that attempt two is really its request and not a repeat.
    channel->Answer(0, 200);
    Settle();

    // The broken call was tried twice without a transfer and reached its receive function as a failure.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].connectionStatus, ipcam::kConnectionUnknown);
    EXPECT_EQ(received[1].result, 1u);
    EXPECT_TRUE(Logged("TdsGetDeviceInformation: ")) << "the failure is logged";
    ASSERT_EQ(channel->attempts.size(), 2u);
    EXPECT_EQ(channel->attempts[1].url, "http://127.0.0.1:8080/third");
    channel->Answer(0, 200);
    EXPECT_FALSE(session.IsRequestInFlight());
  }
}

TEST_F(QueueTest, ReceiveThatThrowsGivesTheCallUp) {
  FakeChannel* channel = nullptr;
  TestArbiter arbiter;
  SoapSession& session = MakeSession(channel, {}, &arbiter);
  arbiter.sessions = {&session};
  auto call = MakeCall(session);
  // The exception must not leave the queue stuck with a current call. No result comes back, so the
  // call is dropped without a retry, and received later counts the second call alone.
  call->receive = [](const SoapCall&) -> ResCode { throw std::runtime_error("bad answer"); };
  session.QueueBack(call);
  session.QueueBack(MakeCall(session));
  channel->Answer(0, 200);
  EXPECT_TRUE(Logged("the receive function failed (bad answer)"));
  ASSERT_EQ(channel->attempts.size(), 2u) << "the next call goes out";
  channel->Answer(0, 200);
  EXPECT_FALSE(session.IsRequestInFlight());
  EXPECT_EQ(received.size(), 1u);
}

// With the timer queue full, a retry or requeue cannot wait; the attempt fails, nothing is lost and the
// turn is handed on.
TEST_F(QueueTest, RefusedTimerFailsTheAttemptInsteadOfHoldingTheTurn) {
  FakeChannel* channel = nullptr;
  TestArbiter arbiter;
  SoapSession& session = MakeSession(channel, {}, &arbiter);
  arbiter.sessions = {&session};
  // With no room for timers the path is: the 500 reaches the receive function, its requeue is
  // refused, the quick retry of that failure is refused, and the receive function is called a
  // second time. The script is empty by then, so the call ends.
  ipcam::GetDelayedExecutor().SetLimit(0, 0);
  results = {Requeued(ResCode::kFailure)};
  session.QueueBack(MakeCall(session, SoapCallKind::TdsGetDeviceInformation));
  channel->Answer(0, 500);
  Settle();
  // The refused requeue failed the attempt; its quick retry was refused too, so the failure reached
  // the receive function.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].connectionStatus, ipcam::kConnectionUnknown);
  EXPECT_TRUE(Logged("the timer queue refused the retry timer"));
  EXPECT_EQ(channel->attempts.size(), 1u);
  EXPECT_FALSE(session.HasWork());
  EXPECT_FALSE(session.IsRequestInFlight());
  // The exact number of hand-overs is left open; what counts is that the arbiter was asked at all,
  // since other queues of the device depend on it.
  EXPECT_GE(arbiter.startNextCalls, 1);
}

TEST_F(QueueTest, ClearQueueDropsThePendingRequeueAndHandsOnTheTurn) {
  TestArbiter arbiter;
  FakeChannel* deviceChannel = nullptr;
  FakeChannel* contextChannel = nullptr;
  SoapSession& device = MakeSession(deviceChannel, {}, &arbiter);
  SoapSession& context = MakeSession(contextChannel, {}, &arbiter);
  // The arbiter can pass the turn only to sessions listed here, so they are entered before the
  // first call is queued.
  arbiter.sessions = {&device, &context};

  results = {Requeued(ResCode::kFailure)};
  device.QueueBack(MakeCall(device));
  context.QueueBack(MakeCall(context));
  EXPECT_TRUE(context.IsKickPending());
  // The 500 makes the device's queue wait for its requeue timer. It holds the turn meanwhile, so
  // the context's call stays behind it.
  deviceChannel->Answer(0, 500);
  EXPECT_TRUE(device.IsRequestInFlight());

  device.ClearQueue();
  EXPECT_FALSE(ipcam::GetDelayedExecutor().HasTimers()) << "the requeue timer is gone";
  Settle();
  EXPECT_FALSE(device.IsRequestInFlight());
  EXPECT_EQ(contextChannel->attempts.size(), 1u) << "the waiting context queue got the turn";
  // One second more than the requeue delay, so a timer that had survived would fire in the Settle
  // below.
  clock.Advance(seconds(31));
  Settle();
  EXPECT_EQ(deviceChannel->attempts.size(), 1u) << "the dropped requeue must not fire";
  device.Kick();
  EXPECT_EQ(deviceChannel->attempts.size(), 1u) << "an empty queue sends nothing";
}

TEST_F(QueueTest, OneQueueOfTheDeviceHoldsTheTurnAndThePullPointRunsBeside) {
  TestArbiter arbiter;
  FakeChannel *deviceChannel = nullptr, *contextChannel = nullptr, *pullChannel = nullptr;
  SoapSession& device = MakeSession(deviceChannel, {}, &arbiter);
  SoapSession& context = MakeSession(contextChannel, {}, &arbiter);
  SoapSession& pull = MakeSession(pullChannel, {}, &arbiter);
  // Standalone takes this session out of the turn-taking, which is why it is also left out of the
  // arbiter's list.
  pull.SetStandalone();
  arbiter.sessions = {&device, &context};

  // The device's receive function queues its next call on its own session: it goes right after.
  auto first = MakeCall(device);
  first->receive = [&](const SoapCall&) {
    device.QueueBack(MakeCall(device));
    return ResCode{};
  };
  device.QueueBack(first);
  context.QueueBack(MakeCall(context));
  pull.QueueBack(MakeCall(pull));
  EXPECT_EQ(deviceChannel->attempts.size(), 1u);
  EXPECT_EQ(contextChannel->attempts.size(), 0u);
  EXPECT_TRUE(context.IsKickPending());
  EXPECT_EQ(pullChannel->attempts.size(), 1u) << "the pull point does not wait";

  // The pull point's answer asks for the next queue, but the device still holds the turn.
  pullChannel->Answer(0, 200);
  EXPECT_EQ(contextChannel->attempts.size(), 0u);
  // The receive function queues the follow-up while its own call is still current. The device
  // keeps the turn for it, even though the context's call has waited longer.
  deviceChannel->Answer(0, 200);
  EXPECT_EQ(deviceChannel->attempts.size(), 2u);
  EXPECT_EQ(contextChannel->attempts.size(), 0u);
  EXPECT_TRUE(device.IsRequestInFlight());

  deviceChannel->Answer(0, 200);
  EXPECT_FALSE(device.IsRequestInFlight());
  EXPECT_EQ(contextChannel->attempts.size(), 1u);
  EXPECT_TRUE(context.IsRequestInFlight());
  // The roles are now reversed: the device has work but the context holds the turn, so the count
  // stays at 2 until the context is answered and then rises to 3.
  device.QueueBack(MakeCall(device));
  EXPECT_EQ(deviceChannel->attempts.size(), 2u) << "the device's call waits for the context's turn";
  contextChannel->Answer(0, 200);
  EXPECT_EQ(deviceChannel->attempts.size(), 3u);
}

TEST_F(QueueTest, KickWhileACallIsCurrentSendsNothing) {
  FakeChannel* channel = nullptr;
  SoapSession& session = MakeSession(channel);
  session.QueueBack(MakeCall(session));
  session.QueueBack(MakeCall(session));
  // Both calls share one channel, so a second transfer started here would overwrite the options
  // and handler of the first. The waiting call goes out when the current one is answered.
  session.Kick();
  EXPECT_EQ(channel->attempts.size(), 1u);
  channel->Answer(0, 200);
  EXPECT_EQ(channel->attempts.size(), 2u);
}

// A camera that takes only HTTP Digest must get it back after one dropped connection switched the
// queue to a UsernameToken, unless the device asked for the token itself.
TEST_F(QueueTest, DigestChallengeToATokenBringsHttpAuthenticationBack) {
  for (const bool sessionWants : {false, true}) {
    SCOPED_TRACE(sessionWants ? "wstoken:on" : "no wstoken option");
    TearDown();
    SetUp();
    FakeChannel* channel = nullptr;
    SoapSession& session = MakeSession(channel, {sessionWants});
    // With the token asked for, every attempt carries it: the owner's receive function sees each failure.
    results = std::vector<ResCode>(sessionWants ? 2 : 1, Requeued(ResCode::kSuccess));
    session.QueueBack(MakeCall(session, SoapCallKind::TdsGetDeviceInformation));
    // Without the session option this failure is retried by the queue itself, with a token, and
    // the owner hears nothing. With the option the owner's function gets it and uses the first of
    // its two scripted requeues.
    channel->Answer(5, 0);  // the connection was closed
    Settle();
    ASSERT_EQ(channel->attempts.size(), 2u);
    EXPECT_TRUE(channel->attempts[1].HasToken());
    channel->Answer(0, 401, {kDigestChallenge});
    // No Settle is needed here: a requeue with kSuccess is sent before Answer returns.
    ASSERT_EQ(channel->attempts.size(), 3u);
    EXPECT_EQ(channel->attempts[2].HasToken(), sessionWants);
    EXPECT_EQ(channel->attempts[2].Last<AuthenticationMethod>(EChannelOption::AuthMethod),
              sessionWants ? AuthenticationMethod::None : AuthenticationMethod::Any);
    // A handle that went without HTTP authentication does not take it up again.
    const auto& resets = channel->resetBeforeAttempt;
    // An entry of 2 means a new handle just before the third attempt. It is expected when HTTP
    // authentication comes back, and must be missing when the session stays with its token.
    EXPECT_EQ(std::find(resets.begin(), resets.end(), 2u) != resets.end(), !sessionWants);
    channel->Answer(0, 200);
    // The switch to the token after the dropped connection was temporary; the session ends up with
    // the setting it was made with.
    EXPECT_EQ(session.UsesWsSecurity(), sessionWants);
  }
}

TEST_F(QueueTest, SystemDateAndTimeGoesWithoutTokenUntilTheQueueUsedOne) {
  FakeChannel* channel = nullptr;
  // The session asks for tokens from the start. Even so, the first date request goes without one,
  // while the same request sent after GetDeviceInformation carries one: what differs is that the
  // queue has used a token in between.
  SoapSession& session = MakeSession(channel, {true});
  session.QueueBack(MakeCall(session, SoapCallKind::TdsGetSystemDateAndTime));
  session.QueueBack(MakeCall(session, SoapCallKind::TdsGetDeviceInformation));
  session.QueueBack(MakeCall(session, SoapCallKind::TdsGetSystemDateAndTime));
  channel->Answer(0, 200);
  channel->Answer(0, 200);
  ASSERT_EQ(channel->attempts.size(), 3u);
  EXPECT_FALSE(channel->attempts[0].HasToken());
  EXPECT_TRUE(channel->attempts[1].HasToken());
  EXPECT_TRUE(channel->attempts[2].HasToken());
  // Without its token the first request still offers no HTTP authentication: the session asked for
  // the token alone.
  for (const auto& attempt : channel->attempts)
    EXPECT_EQ(attempt.Last<AuthenticationMethod>(EChannelOption::AuthMethod), AuthenticationMethod::None);
}

// A dropped answer is a failure on the way in: the network-error function hears of it, once, as the
// write error that the refused write is, and without libcurl's words for it.
TEST_F(QueueTest, AnswerOverTheLimitIsDroppedAsANetworkError) {
  FakeChannel* channel = nullptr;
  SoapSession& session = MakeSession(channel);
  session.QueueBack(MakeCall(session, SoapCallKind::TdsGetDeviceInformation));
  session.QueueBack(MakeCall(session, SoapCallKind::TdsGetSystemDateAndTime));
  // Built by hand because Answer sets no libcurl code and Fail cannot mark a response as too
  // large. The flag inFlight is cleared here for the same reason that Answer clears it first: the
  // handler starts the next call.
  HttpResponseData response;
  channel->inFlight = false;
  response.connectionStatus = ipcam::kConnectionWriteError;
  // The server did answer 200, but the connection status decides: the write error takes precedence
  // over a status line that looks like success.
  response.httpStatus = 200;
  response.curlCode = 23;
  response.errorText = "Failure writing output to destination";
  response.tooLarge = true;
  response.url = channel->attempts.back().url;
  channel->handler(response);
  Settle();
  EXPECT_TRUE(Logged("TdsGetDeviceInformation: the answer from " + std::string(kDeviceUrl) +
                     " is larger than 16777216 bytes and was dropped"));
  EXPECT_TRUE(received.empty()) << "no answer to read";
  ASSERT_EQ(networkErrors.size(), 1u);
  EXPECT_EQ(networkErrors[0].second, "TdsGetDeviceInformation");
  EXPECT_EQ(networkErrors[0].first.connectionStatus, ipcam::kConnectionWriteError);
  // The owner's report has its libcurl code set back to 0 and its text emptied, so it is not told
  // of an output problem that the size limit itself caused.
  EXPECT_TRUE(networkErrors[0].first.errorText.empty());
  EXPECT_EQ(networkErrors[0].first.curlCode, 0);
  ASSERT_EQ(channel->attempts.size(), 2u) << "no retry for an answer that would come as large again";
  EXPECT_NE(channel->attempts[1].body.find("GetSystemDateAndTime"), std::string::npos)
      << "the queue goes on as the network-error function's result says";
}

// The pull point's session runs beside the turn-taking and gives its calls no function of their own: the
// session's network-error function hears of an oversized answer, and its receive function never does.
TEST_F(QueueTest, StandaloneSessionHandsAnOversizedAnswerToItsNetworkErrorFunction) {
  FakeChannel* channel = nullptr;
  SoapSession& session = MakeSession(channel);
  session.SetStandalone();
  std::vector<std::string> sessionErrors;
  // Returns a default ResCode, which asks for no requeue; one attempt is therefore all that the
  // channel may see.
  session.SetNetworkErrorHandler([&](NetworkErrorInfo info, const std::string& name) {
    sessionErrors.push_back(name + " " + std::to_string(info.connectionStatus));
    return ResCode{};
  });
  auto call = MakeCall(session, SoapCallKind::PullMessage);
  // With no function on the call itself, the queue has to fall back to the one set on the session.
  call->onNetworkError = nullptr;
  session.QueueBack(call);
  HttpResponseData response;
  channel->inFlight = false;
  response.connectionStatus = ipcam::kConnectionWriteError;
  response.httpStatus = 200;
  response.curlCode = 23;
  response.tooLarge = true;
  response.url = channel->attempts.back().url;
  channel->handler(response);
  Settle();
  EXPECT_EQ(sessionErrors, std::vector<std::string>{"PullMessage " + std::to_string(ipcam::kConnectionWriteError)});
  EXPECT_TRUE(received.empty()) << "no end-of-input fault for the receive function";
  EXPECT_EQ(channel->attempts.size(), 1u);
}

TEST_F(QueueTest, AnswerWithoutCurrentCallIsIgnored) {
  FakeChannel* channel = nullptr;
  MakeSession(channel);
  // Set by hand so that Answer does not complain about a missing transfer. Nothing was ever sent,
  // so there is no attempt and the response has an empty URL.
  channel->inFlight = true;
  EXPECT_FALSE(channel->Answer(0, 200));
  EXPECT_TRUE(received.empty());
}

// Nothing of a destroyed session runs afterwards, whatever it was waiting for.
TEST_F(QueueTest, DestroyedSessionRunsNothingAfterwards) {
  const struct {
    const char* name;
    bool buildsNothing;   // the attempt fails without a transfer, its failure posted
    bool refusedOnce;     // a quick retry waits for its timer
    std::size_t attempts;
  } cases[] = {
      {"transfer in flight", false, false, 1},
      {"quick retry pending", false, true, 1},
      {"failure posted", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    received.clear();
    networkErrors.clear();
    // Made here and not through MakeSession, because the test needs its own share of the channel
    // to look at it after the session is gone.
    auto channel = std::make_shared<FakeChannel>();
    auto session = std::make_unique<SoapSession>(channel, std::make_shared<CurlHttpPlugin>(),
                                                 tessera::host::Credentials("admin", "secret"),
                                                 ipcam::GetDelayedExecutor(), nullptr, nullptr, false, 1, 0, 0);
    auto call = MakeCall(*session);
    if (c.buildsNothing) call->send = [](const SoapCall&) {};
    session->QueueBack(call);
    // Settle is deliberately not called, so the quick retry is still waiting when the session is
    // destroyed. The same holds for the posted failure of the row that builds nothing.
    if (c.refusedOnce) channel->Answer(1, 0);
    const int cancelsBefore = channel->cancels;
    session.reset();
    // One cancel comes with the destruction in all three rows, even where no transfer is running.
    EXPECT_EQ(channel->cancels, cancelsBefore + 1);
    EXPECT_FALSE(channel->handler) << "the channel no longer reaches the queue";
    // Far beyond the quick retry and the thirty-second requeue, so whatever was left behind in the
    // executor would run now. The send function refers to the destroyed session, so running it
    // would touch freed memory.
    clock.Advance(seconds(60));
    Settle();
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(networkErrors.empty());
    EXPECT_EQ(channel->attempts.size(), c.attempts);
    // The test holds the one remaining reference. A higher count would mean that a timer, a posted
    // task or the channel still kept the call alive.
    EXPECT_EQ(call.use_count(), 1) << "the session let go of the call";
  }
}

}  // namespace
}  // namespace onvif
