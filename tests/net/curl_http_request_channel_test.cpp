/*
 * Runs curl transfers against an in-process HTTP server and checks what a channel's response
 * handler is given for each outcome. A test sets options on a channel and calls Execute; the loop
 * then drives the executor and the server until the handler has stored a copy of the response in
 * `records`. Assertions compare those copies with the requests the server saw. Channels are not
 * told which executor to use, and posted work goes through one delayed executor for the whole
 * process, so every fixture test resets the latter before and after it runs.
 */
#include "net/curl_http_request_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/curl_request_executor.h"
#include "net/http_test_server.h"
#include "net/io_service.h"
#include "net/transport_status.h"
#include "net/test_loop.h"
#include "util/delayed_executor.h"

namespace ipcam {
namespace {

using tessera::testing::RecordedRequest;
using tessera::testing::ServerResponse;
using tessera::testing::TestHttpServer;
using tessera::testing::TestLoop;

// One channel, one executor and one server, with the records the handler received.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { GetDelayedExecutor().Reset(); }
  // googletest calls this before the fixture's members are destroyed, so the executor, server and
  // loop still exist when the shared delayed executor is reset.
  void TearDown() override { GetDelayedExecutor().Reset(); }

  // The recorder goes in before the caller can start a transfer, so no response is missed. A
  // failed assertion inside InstallRecorder returns only from that function; the channel is still
  // handed back.
  std::shared_ptr<CurlHttpRequestChannel> MakeChannel(std::size_t bodyLimit = CurlHttpRequestChannel::kDefaultBodyLimit) {
    auto channel = std::make_shared<CurlHttpRequestChannel>(onvif::GetIoService(), false, bodyLimit);
    InstallRecorder(*channel);
    return channel;
  }

  // Separate from MakeChannel because some tests first run a channel without a recorder or put one
  // back after Reset. The lambda holds `this`, so the fixture must outlive any transfer that can
  // still complete.
  void InstallRecorder(CurlHttpRequestChannel& channel) {
    HttpResponseHandler handler = [this](const HttpResponseData& r) {
      // Positional initialisation: the values must stay in the order of Record's fields. The body
      // is copied by pointer and length, since a copy that stopped at the first NUL would lose the
      // terminator the tests check for: "hello" is stored as six bytes.
      Record record{r.result, r.httpStatus, r.transportStatus, r.connectionStatus, r.effectiveUrl, r.url, r.headers,
                    std::string(r.body, r.bodyLength), r.curlCode, r.errorText, r.tooLarge};
      records.push_back(record);
      // True tells the pass that something changed, and the loop counts it in Changes().
      return true;
    };
    ASSERT_EQ(channel.SetOption(EChannelOption::ResponseHandler, handler), kOptionApplied);
  }

  // Waits for at least `count` records in total, not for `count` new ones. A surplus record also
  // ends the wait, so a test that must rule one out compares records.size() itself.
  bool RunUntilRecords(std::size_t count) {
    return loop.RunUntil([&] { return records.size() >= count; });
  }

  // An owning copy of a response, so that tests can look at it after the handler has returned.
  struct Record {
    int32_t result, httpStatus, transportStatus, connectionStatus;
    std::string effectiveUrl, url;
    std::vector<HttpHeaderField> headers;
    std::string body;
    int32_t curlCode;
    std::string errorText;
    bool tooLarge;
  };

  CCurlHttpRequestExe executor;
  TestHttpServer server;
  // Takes the executor and the server, so it has to be declared after both; members are destroyed
  // in reverse order, which also ends the loop before them.
  TestLoop loop{executor, {&server}};
  std::vector<Record> records;
};

// Returns the first field whose name matches exactly, including case. With repeated names the
// earliest one wins, and the digest test relies on that to read the challenge's Content-Length.
std::optional<std::string> FindHeader(const std::vector<HttpHeaderField>& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

// The proxy variables libcurl reads, set for one test and put back as they were afterwards.
class ProxyEnvironment {
 public:
  // HTTP_PROXY in capitals is absent from the list: libcurl reads only the lower-case form of that
  // one variable.
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  ProxyEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. An
      // empty optional means the variable was not set, which differs from being set to an empty
      // string.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  // Variables that were absent are removed again, so a value set during the test does not leak
  // into later ones.
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A literal address never needs a fresh lookup, so its entry may stay for ever (-1), while a host
// name expires after 60 seconds. Any proxy brings the 60 back, even for a literal address.
TEST(NameCacheTimeout, ForEverOnlyWhereLibcurlConnectsToTheAddressTheUrlWritesOut) {
  // Must come first: a proxy set on the machine running the test would turn both expected -1
  // values into 60.
  const ProxyEnvironment environment;
  EXPECT_EQ(NameCacheTimeout("http://10.0.0.9/onvif/device_service"), -1);
  EXPECT_EQ(NameCacheTimeout("https://[::1]:8443/"), -1);
  EXPECT_EQ(NameCacheTimeout("http://camera.local/onvif/device_service"), 60);
  // A proxy from the environment is reached by its name: its entry must go stale like any other name's.
  const struct {
    const char* variable;
    const char* value;
    long timeout;
  } cases[] = {
      {"http_proxy", "http://proxy.example:3128", 60},
      {"HTTPS_PROXY", "proxy.example:3128", 60},
      {"https_proxy", "proxy.example:3128", 60},
      {"all_proxy", "socks5://proxy.example", 60},
      {"ALL_PROXY", "proxy.example", 60},
      {"http_proxy", "", -1},
  };
  // The https variables also give 60 for an http address, so the proxy is not matched to the
  // scheme of the URL. The last row shows that an empty variable counts as no proxy: the literal
  // address stays at -1.
  for (const auto& c : cases) {
    setenv(c.variable, c.value, 1);
    EXPECT_EQ(NameCacheTimeout("http://10.0.0.9/onvif/device_service"), c.timeout) << c.variable << "=" << c.value;
    EXPECT_EQ(NameCacheTimeout("http://camera.local/"), 60) << c.variable;
    // Each row must be seen alone; a proxy left set would make the final -1 row fail.
    unsetenv(c.variable);
  }
}

// Follows one plain GET from the option to the record, and checks both what the handler received
// and what went over the wire.
TEST_F(ChannelTest, GetDeliversStatusHeadersAndBodyWithTrailingNul) {
  server.SetHandler([](const RecordedRequest&) {
    ServerResponse response;
    response.headers = {{"X-First", "1"}, {"X-Second", "2"}};
    response.body = "hello";
    return response;
  });
  auto channel = MakeChannel();
  channel->SetOption(EChannelOption::Get, {});
  channel->Execute(server.Url("/device"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));

  const Record& r = records[0];
  EXPECT_EQ(r.result, 200);
  EXPECT_EQ(r.httpStatus, 200);
  EXPECT_EQ(r.transportStatus, 0);
  EXPECT_EQ(r.connectionStatus, 0);
  EXPECT_EQ(r.curlCode, 0);
  EXPECT_EQ(r.url, server.Url("/device"));
  EXPECT_EQ(r.effectiveUrl, server.Url("/device"));
  // The length is passed because a string built from the literal alone would stop at the NUL. The
  // reported length includes the terminator: five characters plus one make 6.
  EXPECT_EQ(r.body, std::string("hello\0", 6));
  ASSERT_GE(r.headers.size(), 2u);
  // The search allows for fields the server adds itself. The neighbour check that follows then
  // proves the order is kept as sent.
  const auto first = std::find(r.headers.begin(), r.headers.end(), HttpHeaderField{"X-First", "1"});
  ASSERT_NE(first, r.headers.end());
  EXPECT_EQ(*(first + 1), (HttpHeaderField{"X-Second", "2"}));
  // The status line passes through the same libcurl header callback as the fields, and must not be
  // listed as one of them.
  for (const auto& [name, value] : r.headers) EXPECT_EQ(name.find("HTTP/"), std::string::npos);

  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "GET");
  EXPECT_EQ(server.Requests()[0].version, "HTTP/1.1");
  EXPECT_EQ(server.Requests()[0].target, "/device");
}

// `result` repeats the status for the 200 answer and is 1 for the 500. An HTTP error is still a
// working connection, so connectionStatus stays 0 there.
TEST_F(ChannelTest, EmptyBodyArrivesAsOneNulAndFailuresGiveResultOne) {
  server.SetHandler([](const RecordedRequest& request) {
    ServerResponse response;
    if (request.target == "/missing") {
      response.status = 500;
      response.reason = "Internal Server Error";
      response.body = "x";
    }
    return response;
  });
  auto channel = MakeChannel();
  channel->Execute(server.Url("/empty"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  // Even an empty answer has a body length of 1, because the terminator is counted.
  EXPECT_EQ(records[0].body, std::string(1, '\0'));
  EXPECT_EQ(records[0].result, 200);

  channel->Execute(server.Url("/missing"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(2));
  EXPECT_EQ(records[1].httpStatus, 500);
  EXPECT_EQ(records[1].result, 1);
  EXPECT_EQ(records[1].connectionStatus, 0);
  // The same channel ran both transfers, so this also shows that nothing of the first body is left
  // in the second.
  EXPECT_EQ(records[1].body, std::string("x\0", 2));
}

TEST_F(ChannelTest, RefusedConnectionIsReportedNotRetried) {
  auto channel = MakeChannel();
  // A port nobody listens on: bind one, note it, close it.
  std::string url;
  {
    // Lives only for this block. Its port was free a moment ago, and once it is gone a connection
    // there is refused.
    TestHttpServer gone;
    url = gone.Url("/");
  }
  channel->Execute(url, {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  EXPECT_EQ(records[0].curlCode, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(records[0].connectionStatus, kConnectionFailed);
  EXPECT_EQ(records[0].transportStatus, 2);
  // No answer arrived, so there is no HTTP status, and `result` falls to the general failure value
  // 1.
  EXPECT_EQ(records[0].httpStatus, 0);
  EXPECT_EQ(records[0].result, 1);
  EXPECT_FALSE(records[0].errorText.empty());
  // The extra passes give a retry time to show itself; the count must still be one afterwards.
  loop.RunPasses(20);
  EXPECT_EQ(records.size(), 1u);
}

// One Execute leads to two requests at the server but a single completion. The fields of both
// answers end up in one list.
TEST_F(ChannelTest, DigestChallengeThenSuccessKeepsBothHeaderBlocks) {
  server.RequireDigest("admin", "s3cret");
  auto channel = MakeChannel();
  // With any method allowed, libcurl first asks without credentials and picks a scheme from the
  // challenge. That is why the first request below carries no Authorization field.
  channel->SetOption(EChannelOption::AuthMethod, AuthenticationMethod::Any);
  channel->SetOption(EChannelOption::UserName, std::string("admin"));
  channel->SetOption(EChannelOption::Password, std::string("s3cret"));
  channel->Execute(server.Url("/onvif/device_service"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));

  EXPECT_EQ(records[0].httpStatus, 200);
  EXPECT_EQ(records[0].result, 200);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_FALSE(server.Requests()[0].Header("Authorization"));
  // A search limited to position 0 is a prefix test. A missing field becomes an empty string,
  // gives npos and fails the check instead of throwing.
  EXPECT_EQ(server.Requests()[1].Header("Authorization").value_or("").rfind("Digest ", 0), 0u);
  // The challenge's fields come first, then those of the final answer.
  const auto& headers = records[0].headers;
  const auto challenge = std::find_if(headers.begin(), headers.end(),
                                      [](const auto& h) { return h.first == "WWW-Authenticate"; });
  ASSERT_NE(challenge, headers.end());
  const auto lengths = std::count_if(headers.begin(), headers.end(),
                                     [](const auto& h) { return h.first == "Content-Length"; });
  EXPECT_EQ(lengths, 2);
  EXPECT_EQ(FindHeader(headers, "Content-Length"), "6");  // "denied", the challenge's body length
}

// After Basic succeeds, the same channel gets method numbers that select no authentication. User
// name and password remain set, yet each request goes out once without them and ends in 401.
TEST_F(ChannelTest, BasicAuthenticationAndAuthMethodsWithoutAuthentication) {
  server.RequireBasic("user", "pw");
  auto channel = MakeChannel();
  channel->SetOption(EChannelOption::UserName, std::string("user"));
  channel->SetOption(EChannelOption::Password, std::string("pw"));
  channel->SetOption(EChannelOption::AuthMethod, AuthenticationMethod::Basic);
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  EXPECT_EQ(records[0].httpStatus, 200);
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic " + tessera::testing::Base64("user:pw"));

  for (uint32_t method : {3u, 0u, 5u}) {
    const std::size_t before = server.Requests().size();
    channel->SetOption(EChannelOption::AuthMethod, static_cast<AuthenticationMethod>(method));
    channel->Execute(server.Url("/"), {}, {}, {});
    // The target is worked out after Execute has returned, so this relies on the handler not being
    // called from inside Execute.
    ASSERT_TRUE(RunUntilRecords(records.size() + 1));
    EXPECT_EQ(records.back().httpStatus, 401) << method;
    ASSERT_EQ(server.Requests().size(), before + 1) << method;
    EXPECT_FALSE(server.Requests().back().Header("Authorization")) << method;
  }
}

// Both sizes are far above a single network read, so the bodies have to be put together from many
// pieces on either side.
TEST_F(ChannelTest, LargeAnswerAndLargePostBodyArriveWhole) {
  std::string big(200 * 1024, '\0');
  // The repeat lengths 26 and 17 do not divide 1024 (remainders 10 and 4), so a lost or swapped 1
  // KiB block shifts the pattern and the comparison fails.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string upload(70 * 1024, '\0');
  for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>('A' + i % 17);
  server.SetHandler([&](const RecordedRequest&) {
    ServerResponse response;
    response.body = big;
    return response;
  });
  auto channel = MakeChannel();
  // The option takes a view of the bytes, so `upload` must stay alive and unchanged until the
  // transfer is done.
  ASSERT_EQ(channel->SetOption(EChannelOption::PostBodyView, std::string_view(upload)), kOptionApplied);
  channel->Execute(server.Url("/big"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "POST");
  EXPECT_EQ(server.Requests()[0].body, upload);
  EXPECT_EQ(records[0].body, big + std::string(1, '\0'));
}

// 5000 bytes meet a limit of 4096. The write callback refuses the excess, which libcurl reports as
// CURLE_WRITE_ERROR, and tooLarge tells this apart from other write failures.
TEST_F(ChannelTest, AnswerBeyondTheBodyLimitIsCutOffAndMarked) {
  server.SetHandler([](const RecordedRequest&) {
    ServerResponse response;
    response.body = std::string(5000, 'z');
    return response;
  });
  auto channel = MakeChannel(4096);
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  EXPECT_TRUE(records[0].tooLarge);
  EXPECT_EQ(records[0].curlCode, CURLE_WRITE_ERROR);
  EXPECT_EQ(records[0].result, 1);
  // 4097 is the limit plus the terminator. It is an upper bound because the cut may fall earlier,
  // depending on how the data arrives in pieces.
  EXPECT_LE(records[0].body.size(), 4097u);

  // An empty handler brings back the server's standard answer "ok". The second transfer shows that
  // the mark and the partial body do not stay with the channel.
  server.SetHandler({});
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(2));
  EXPECT_FALSE(records[1].tooLarge);
  EXPECT_EQ(records[1].body, std::string("ok\0", 3));
}

// libcurl can read local files by URL. The error code shows the scheme is turned down, and the
// lone NUL shows that no file content came through.
TEST_F(ChannelTest, OnlyHttpAndHttpsAddressesAreFetched) {
  auto channel = MakeChannel();
  channel->Execute("file:///etc/passwd", {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  EXPECT_EQ(records[0].curlCode, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(records[0].body, std::string(1, '\0'));
}

// Checks only the return codes of SetOption; no transfer is started. A known option with the wrong
// value type and an unknown number give different answers.
TEST_F(ChannelTest, OptionAnswers) {
  auto channel = MakeChannel();
  // Wrong value types.
  EXPECT_EQ(channel->SetOption(EChannelOption::UserName, 5), kOptionWrongType);
  // Types have to match exactly, with no conversion. A long is refused here, while the similar
  // ConnectTimeout is given std::chrono::seconds further down and accepts it.
  EXPECT_EQ(channel->SetOption(EChannelOption::Timeout, 30L), kOptionWrongType);
  EXPECT_EQ(channel->SetOption(EChannelOption::PostBodyView, std::string("not a view")), kOptionWrongType);
  // An int is refused although the same value as a long, 1L, is accepted below.
  EXPECT_EQ(channel->SetOption(EChannelOption::ForbidReuse, 1), kOptionWrongType);
  // Numbers this channel gives no meaning.
  for (uint32_t number : {7u, 12u, 17u, 20u, 26u, 34u, 99u})
    EXPECT_EQ(channel->SetOption(static_cast<EChannelOption>(number), std::string("x")), kOptionNotSupported) << number;
  // Options that apply their setting answer success.
  EXPECT_EQ(channel->SetOption(EChannelOption::ResponseHandler, HttpResponseHandler([](const auto&) { return false; })),
            kOptionApplied);
  EXPECT_EQ(channel->SetOption(EChannelOption::FollowLocation, 0L), kOptionApplied);
  // An empty handler is a valid value for this option, as is the empty multipart below.
  EXPECT_EQ(channel->SetOption(EChannelOption::CustomWrite, CustomWriteHandler{}), kOptionApplied);
  EXPECT_EQ(channel->SetOption(EChannelOption::ForbidReuse, 1L), kOptionApplied);
  EXPECT_EQ(channel->SetOption(EChannelOption::MultiPart, HttpMultiPart{}), kOptionApplied);
  EXPECT_EQ(channel->SetOption(EChannelOption::FreshConnect, EChannelOptionState::Fresh), kOptionApplied);
  EXPECT_EQ(channel->SetOption(EChannelOption::ConnectTimeout, std::chrono::seconds(10)), kOptionApplied);
  EXPECT_EQ(channel->SetOption(EChannelOption::Delete, {}), kOptionApplied);
}

// The server demands credentials, so the 401 shows they are gone after Reset, and GET instead of
// POST shows the same for the body. The added header line must survive.
TEST_F(ChannelTest, ResetKeepsOnlyBaseOptionsAndTheHeaderList) {
  server.RequireBasic("u", "p");
  auto channel = MakeChannel();
  channel->SetOption(EChannelOption::UserName, std::string("u"));
  channel->SetOption(EChannelOption::Password, std::string("p"));
  channel->SetOption(EChannelOption::AuthMethod, AuthenticationMethod::Basic);
  channel->SetOption(EChannelOption::PostBody, std::string("<x/>"));
  channel->SetOption(EChannelOption::AddHeader, std::string("X-Kept: yes"));
  channel->Reset();
  // The wait below counts records, so the recorder has to be in place again after Reset.
  InstallRecorder(*channel);
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  ASSERT_EQ(server.Requests().size(), 1u);
  const RecordedRequest& request = server.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_FALSE(request.Header("Authorization"));
  EXPECT_EQ(request.Header("X-Kept"), "yes");
  EXPECT_EQ(records[0].httpStatus, 401);

  // An empty line frees the list: the next transfer carries none.
  channel->SetOption(EChannelOption::AddHeader, std::string());
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(2));
  EXPECT_FALSE(server.Requests().back().Header("X-Kept"));
}

// A list the channel already holds stays in place; any other one, a longer, a shorter or a changed one,
// replaces it whole.
TEST_F(ChannelTest, HeaderListSentAgainOrChangedGoesOutAsGiven) {
  using Lines = std::vector<std::string>;
  // a, b and c are the values the server must see for X-A, X-B and X-C; an empty optional means
  // the field must be missing. The steps run on one channel, so each list meets the one before it:
  // repeated, longer, shorter, changed, shorter again, empty.
  const struct {
    Lines lines;
    std::optional<std::string> a, b, c;
  } steps[] = {
      {{"X-A: 1", "X-B: 2"}, "1", "2", std::nullopt},  {{"X-A: 1", "X-B: 2"}, "1", "2", std::nullopt},
      {{"X-A: 1", "X-B: 2", "X-C: 3"}, "1", "2", "3"}, {{"X-A: 1", "X-B: 2"}, "1", "2", std::nullopt},
      {{"X-A: 1", "X-B: 9"}, "1", "9", std::nullopt},  {{"X-A: 1"}, "1", std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  auto channel = MakeChannel();
  std::size_t sent = 0;
  for (const auto& step : steps) {
    ASSERT_EQ(channel->SetOption(EChannelOption::HeaderList, step.lines), kOptionApplied);
    channel->SetOption(EChannelOption::PostBody, std::string("<x/>"));
    channel->Execute(server.Url("/"), {}, {}, {});
    // `sent` is both the number of records to wait for and the step number, from 1, printed when a
    // check below fails.
    ASSERT_TRUE(RunUntilRecords(++sent));
    const RecordedRequest& request = server.Requests().back();
    EXPECT_EQ(request.Header("X-A"), step.a) << sent;
    EXPECT_EQ(request.Header("X-B"), step.b) << sent;
    EXPECT_EQ(request.Header("X-C"), step.c) << sent;
  }
}

TEST_F(ChannelTest, WithoutHandlerTheCompletionReportsNoChangeAndClearsTheTransfer) {
  // Built directly, not through MakeChannel, so that it has no handler at all.
  auto channel = std::make_shared<CurlHttpRequestChannel>(onvif::GetIoService(), false);
  server.SetHandler([](const RecordedRequest& request) {
    ServerResponse response;
    response.body = request.target == "/first" ? "first-body" : "second";
    return response;
  });
  channel->Execute(server.Url("/first"), {}, {}, {});
  // No record can arrive without a handler, so the end of the transfer is read from the executor's
  // count.
  ASSERT_TRUE(loop.RunUntil([&] { return executor.GetStats().active == 0; }));
  EXPECT_EQ(loop.Changes(), 0);

  InstallRecorder(*channel);
  channel->Execute(server.Url("/second"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  // "first-body" is longer than "second", so bytes left from the unrecorded transfer would show up
  // in this comparison.
  EXPECT_EQ(records[0].body, std::string("second\0", 7));
  EXPECT_EQ(records[0].url, server.Url("/second"));
  EXPECT_GE(loop.Changes(), 1);  // the recorder answers true
}

// The handler starts the next transfer on its own channel. Whatever the channel clears once the
// handler returns must not wipe the address or body of the transfer just begun.
TEST_F(ChannelTest, TransferStartedInsideTheHandlerKeepsItsUrlAndStartsEmpty) {
  auto channel = std::make_shared<CurlHttpRequestChannel>(onvif::GetIoService(), false);
  std::vector<std::pair<std::string, std::string>> seen;  // url, body
  // The channel is captured by reference. A copied shared_ptr inside the channel's own handler
  // would make the channel keep itself alive.
  HttpResponseHandler handler = [&](const HttpResponseData& r) {
    seen.emplace_back(r.url, std::string(r.body, r.bodyLength));
    // Only the first call starts another transfer; without the condition each completion would
    // start one more.
    if (seen.size() == 1) channel->Execute(server.Url("/next"), {}, {}, {});
    return false;
  };
  channel->SetOption(EChannelOption::ResponseHandler, handler);
  channel->Execute(server.Url("/first"), {}, {}, {});
  ASSERT_TRUE(loop.RunUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[0].first, server.Url("/first"));
  EXPECT_EQ(seen[1].first, server.Url("/next"));
  EXPECT_EQ(seen[1].second, std::string("ok\0", 3));
}

// An exception from a handler must not escape the loop or keep the slot. It becomes one log line,
// and the channel remains usable.
TEST_F(ChannelTest, ThrowingHandlerIsLoggedAndTheNextTransferStartsClean) {
  std::vector<std::string> logged;
  executor.logCallback = [&](const std::string& text) { logged.push_back(text); };
  auto channel = std::make_shared<CurlHttpRequestChannel>(onvif::GetIoService(), false);
  // The return type is spelled out because a lambda that only throws would otherwise return void.
  channel->SetOption(EChannelOption::ResponseHandler,
                     HttpResponseHandler([](const HttpResponseData&) -> bool { throw std::runtime_error("boom"); }));
  channel->Execute(server.Url("/"), {}, {}, {});
  // The throwing handler leaves no record, so the log line marks the completion.
  ASSERT_TRUE(loop.RunUntil([&] { return !logged.empty(); }));
  EXPECT_EQ(logged, std::vector<std::string>{"Error 'boom' processing HTTP response."});
  EXPECT_EQ(executor.GetStats().inUse, 0u);

  InstallRecorder(*channel);
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  EXPECT_EQ(records[0].body, std::string("ok\0", 3));
}

// Even a transfer that never reaches libcurl ends in a normal call of the handler, so callers need
// no second error path for Execute.
TEST_F(ChannelTest, RefusedRegistrationCompletesAsTransportFailure) {
  executor.SetLimits(16, 0);  // a table that takes nothing
  auto channel = MakeChannel();
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(RunUntilRecords(1));
  EXPECT_EQ(records[0].curlCode, CURLE_FAILED_INIT);
  EXPECT_NE(records[0].connectionStatus, kConnectionOk);
  EXPECT_EQ(records[0].result, 1);
  EXPECT_EQ(records[0].errorText, "the request executor refused the transfer");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ChannelTest, CancelWithdrawsTheTransferWithoutCompletion) {
  server.SetHandler([](const RecordedRequest&) {
    ServerResponse response;
    // Keeps the answer back long enough for Cancel to find the transfer under way, after the
    // request has arrived.
    response.hold = std::chrono::milliseconds(50);
    return response;
  });
  auto channel = MakeChannel();
  channel->Execute(server.Url("/"), {}, {}, {});
  ASSERT_TRUE(loop.RunUntil([&] { return !server.Requests().empty(); }));
  channel->Cancel();
  // Checked before any further pass: Cancel withdraws the transfer at once, not at the next drive.
  EXPECT_EQ(executor.GetStats().active, 0u);
  loop.RunPasses(100);
  EXPECT_TRUE(records.empty());
}

// A finished transfer's slot is taken by the next one: cancelling the finished channel afterwards must
// not withdraw the other channel's transfer under the reused id.
TEST_F(ChannelTest, CancelAfterCompletionLeavesTheTransferThatReusedTheSlot) {
  server.SetHandler([](const RecordedRequest& request) {
    ServerResponse response;
    // Keeps the second transfer running while the first channel is cancelled.
    if (request.target == "/second") response.hold = std::chrono::milliseconds(20);
    return response;
  });
  auto first = MakeChannel();
  auto second = MakeChannel();
  first->Execute(server.Url("/first"), {}, {}, {});
  // The first transfer has to be finished before the second registers, otherwise its slot would
  // not be free for reuse.
  ASSERT_TRUE(RunUntilRecords(1));
  second->Execute(server.Url("/second"), {}, {}, {});
  ASSERT_TRUE(loop.RunUntil([&] { return server.Requests().size() == 2u; }));
  first->Cancel();
  // Still one active transfer, so the finished channel no longer acted on its old id.
  EXPECT_EQ(executor.GetStats().active, 1u);
  ASSERT_TRUE(RunUntilRecords(2));
  EXPECT_EQ(records[1].url, server.Url("/second"));
}

}  // namespace
}  // namespace ipcam
