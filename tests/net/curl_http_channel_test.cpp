/*
 * Drives the HTTP channels made by CreateHttpChannel against a loopback server, with a manual
 * clock in place of real time. A test sets the server's handler, calls Start, and then runs the
 * loop, which is built over the executor, the server and the clock, until a predicate holds. What
 * the channel reports reaches the collecting handlers, which append to vectors in the fixture, and
 * the predicates and checks read those vectors. Nothing is reported unless the loop runs, so each
 * wait has to come between a Start and the checks on its outcome.
 */
#include "net/curl_http_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/http_channel_data.h"
#include "net/http_test_server.h"
#include "net/test_loop.h"
#include "platform/clock.h"
#include "util/delayed_executor.h"

namespace ipcam {
namespace {

using namespace std::chrono_literals;
using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::testing::RecordedRequest;
using tessera::testing::ServerResponse;
using tessera::testing::TestHttpServer;
using tessera::testing::TestLoop;

// One call of the error handler. The text is copied by pointer and length, so NUL bytes inside it
// survive and can be checked.
struct Failure {
  uint16_t code;
  std::string text;
};

class StreamingChannelTest : public ::testing::Test {
 protected:
  // The delayed executor is reached through a global accessor, not owned by the fixture. Resetting
  // it before and after keeps a timer left by one test from firing in the next.
  void SetUp() override { GetDelayedExecutor().Reset(); }
  void TearDown() override { GetDelayedExecutor().Reset(); }

  // The returned handler holds the fixture's address, so it may not be called once the fixture is
  // gone. Chunks are built from pointer and length, which makes the closing call with a lone NUL
  // show up as a string of size 1. Times come from the manual clock, so they compare directly with
  // the server's piece delays.
  HttpDataHandler CollectData() {
    return [this](const char* data, std::size_t length) {
      chunks.emplace_back(data, length);
      chunkTimes.push_back(clock.Steady());
      return true;
    };
  }
  // The server takes every request and answers none within the test.
  void HoldEveryAnswer() {
    server.SetHandler([](const RecordedRequest&) {
      ServerResponse response;
      // Longer than the ten-second wait on a busy channel, so the first transfer is still
      // unanswered when the report falls due.
      response.hold = 60s;
      return response;
    });
  }
  HttpErrorHandler CollectFailure() {
    return [this](uint16_t code, const char* text, std::size_t length) {
      failures.push_back({code, std::string(text, length)});
      return false;
    };
  }

  // The order of these members matters: scoped refers to clock, and loop refers to executor,
  // server and clock. Destruction runs in reverse, so loop goes before what it points to.
  ManualClock clock;
  ScopedClock scoped{clock};
  CCurlHttpRequestExe executor;
  TestHttpServer server;
  TestLoop loop{executor, {&server}, &clock};
  std::vector<std::string> chunks;
  std::vector<tessera::platform::SteadyTime> chunkTimes;
  std::vector<Failure> failures;
};

TEST(CreateHttpChannel, NamesAreExactAndCaseSensitive) {
  EXPECT_NE(dynamic_cast<CCurlContinuousChannelEx*>(CreateHttpChannel("CurlContinuousEx", "", "", 0, false, "").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CCurlContinuousChannel*>(CreateHttpChannel("CurlContinuous", "", "", 0, false, "").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<CCurlHttpChannel*>(CreateHttpChannel("cURL", "", "", 0, false, "").get()), nullptr);
  // A name that differs only in case must throw, not fall back to some default channel, and the
  // message must repeat the name as given. FAIL leaves the test without throwing invalid_argument,
  // so the catch below can't hide it.
  try {
    CreateHttpChannel("curlcontinuousex", "", "", 0, false, "");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "curlcontinuousex is an unknown channel type.");
  }
}

TEST(ParseAcceptedStatuses, TakesOnly100To599) {
  // 99 and 600 lie just outside the range on either side and are dropped without affecting 401.
  EXPECT_EQ(ParseAcceptedStatuses("AcceptHttpCode=401&AcceptHttpCode=99&AcceptHttpCode=600"),
            std::vector<uint16_t>{401});
  // '#' separates entries as '&' does. The foreign key x and the value that is no number are
  // skipped, which leaves 302.
  EXPECT_EQ(ParseAcceptedStatuses("x=1#AcceptHttpCode=302#AcceptHttpCode=abc"), std::vector<uint16_t>{302});
  EXPECT_TRUE(ParseAcceptedStatuses("").empty());
}

TEST(CCurlHttpChannel, TransientErrorsAreConnectTimeoutAndTlsConnect) {
  auto channel = CreateHttpChannel("cURL", "", "", 0, false, "");
  // libcurl's codes for a failed connect, a timeout and a failed TLS handshake.
  for (uint16_t code : {7, 28, 35}) EXPECT_TRUE(channel->IsTransientError(code)) << code;
  // Success and other transfer errors don't count, nor does 103, the channel's own code for a
  // Start while busy.
  for (uint16_t code : {0, 6, 56, 52, 103}) EXPECT_FALSE(channel->IsTransientError(code)) << code;
}

TEST(CCurlPostData, ReadAndSeekKeepTheirOwnUserData) {
  CCurlPostData data;
  // Two variables only for their distinct addresses: if both setters wrote one slot, the later
  // seek call would replace the reader's pointer and the first check would fail.
  int reader = 0, seeker = 0;
  data.SetReadFunction([](char*, size_t, size_t, void*) -> size_t { return 0; }, &reader);
  data.SetSeekFunction([](void*, curl_off_t, int) -> int { return CURL_SEEKFUNC_OK; }, &seeker);
  EXPECT_EQ(data.ReadData(), &reader);
  EXPECT_EQ(data.SeekData(), &seeker);
}

TEST_F(StreamingChannelTest, ContinuousChannelHandsOverChunksAsTheyArrive) {
  server.SetHandler([](const RecordedRequest&) {
    ServerResponse response;
    // The gaps of 200 ms let the arrival times below tell streaming from buffering: a channel that
    // held data back would deliver "first;" too late or join it to the next piece.
    response.pieces = {{0ms, "first;"}, {200ms, "second;"}, {400ms, "third"}};
    return response;
  });
  std::vector<std::string> headerLines;
  auto channel = CreateHttpChannel("CurlContinuousEx", "", "", 0, false, "");
  const auto start = clock.Steady();
  channel->Start(server.Url("/stream"), 10, 0, [](CURL* easy) { ApplyGet(easy); },
                 [&](const char* line, std::size_t length) { headerLines.emplace_back(line, length); }, CollectData(),
                 CollectFailure());
  // The pieces are 5 to 7 bytes long, so a last chunk of size 1 can only be the final call.
  ASSERT_TRUE(loop.RunUntil([&] { return !chunks.empty() && chunks.back().size() == 1; }));
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0], "first;");
  EXPECT_EQ(chunks[1], "second;");
  EXPECT_EQ(chunks[2], "third");
  EXPECT_EQ(chunks[3], std::string(1, '\0'));  // the final call
  // Each piece reached the handler before the next one was sent.
  EXPECT_LT(chunkTimes[0] - start, 200ms);
  EXPECT_GE(chunkTimes[1] - start, 200ms);
  EXPECT_LT(chunkTimes[1] - start, 400ms);
  EXPECT_TRUE(failures.empty());
  ASSERT_FALSE(headerLines.empty());
  // Header lines arrive with their line ending still attached.
  EXPECT_EQ(headerLines[0], "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(server.Requests()[0].version, "HTTP/1.1");
}

// The upload's source has nothing at first: its read callback pauses, and Resume sends the data.
TEST_F(StreamingChannelTest, PausedPostUploadResumesOnResume) {
  // Shared by the test, which fills pending, and the read callback, which drains it. It is
  // declared before the channel and so outlives it, as the callback works on its address.
  struct Source {
    std::string pending;
    int32_t pauseCode = 0;
    int reads = 0;
  } source;
  auto channel = CreateHttpChannel("CurlContinuousEx", "", "", 0, false, "");
  // The callback is a plain function without captures, so the channel's pause code has to travel
  // to it inside the source.
  source.pauseCode = channel->ReadPauseCode();
  int seekTarget = 0;
  auto post = channel->CreatePostData();
  // 11 is the length of the whole body: the 10 bytes of "OPTIONS * " plus the 1 byte of "x". The
  // server lists the request only once all of them have arrived.
  post->SetHeaders({"Content-Type: application/x-rtsp-tunnelled"}, 11);
  post->SetReadFunction(
      [](char* buffer, size_t size, size_t count, void* user) -> size_t {
        auto* from = static_cast<Source*>(user);
        ++from->reads;
        // Returning 0 here would tell libcurl that the body is over; the pause code keeps the
        // upload open until Resume.
        if (from->pending.empty()) return static_cast<size_t>(from->pauseCode);
        const size_t length = std::min(size * count, from->pending.size());
        std::memcpy(buffer, from->pending.data(), length);
        // Bytes handed over are removed, so the next call finds nothing and pauses again instead
        // of sending them twice.
        from->pending.erase(0, length);
        return length;
      },
      &source);
  // Set after the reader: it must not change what the reader receives.
  post->SetSeekFunction([](void*, curl_off_t, int) -> int { return CURL_SEEKFUNC_CANTSEEK; }, &seekTarget);

  channel->Start(server.Url("/tunnel"), 10, 0, [post](CURL* easy) { ApplyPostData(easy, post); }, {}, CollectData(),
                 CollectFailure());
  // Enough passes for the callback to be asked at least once, while no byte of the body reaches
  // the server.
  loop.RunPasses(200);
  EXPECT_GE(source.reads, 1);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(server.PartialBodyBytes(), 0u);

  source.pending = "OPTIONS * ";
  EXPECT_EQ(channel->Resume(), 0);
  // 10 of 11 bytes are through, so the request stays incomplete until the second Resume brings the
  // last one.
  ASSERT_TRUE(loop.RunUntil([&] { return server.PartialBodyBytes() == 10; }));
  EXPECT_TRUE(server.Requests().empty());
  source.pending = "x";
  channel->Resume();
  ASSERT_TRUE(loop.RunUntil([&] { return !server.Requests().empty(); }));
  EXPECT_EQ(server.Requests()[0].method, "POST");
  EXPECT_EQ(server.Requests()[0].body, "OPTIONS * x");
  EXPECT_EQ(server.Requests()[0].Header("Content-Type"), "application/x-rtsp-tunnelled");
}

TEST_F(StreamingChannelTest, StartOnABusyChannelReportsAfterTenSecondsAndFreesIt) {
  HoldEveryAnswer();
  // The code for a busy channel depends on its type.
  const struct {
    const char* name;
    uint16_t code;
  } cases[] = {{"CurlContinuousEx", 102}, {"cURL", 103}};
  for (const auto& c : cases) {
    // The vectors belong to the fixture and serve both cases. A failure left from the first would
    // satisfy the wait of the second at once.
    failures.clear();
    chunks.clear();
    auto channel = CreateHttpChannel(c.name, "", "", 0, false, "");
    channel->Start(server.Url("/first"), 10, 0, {}, {}, CollectData(), CollectFailure());
    // The first transfer has to be running before the second Start, which is only refused on a
    // busy channel.
    ASSERT_TRUE(loop.RunUntil([&] { return executor.GetStats().active == 1 && !server.Requests().empty(); }));
    std::vector<Failure> secondFailures;
    // This handler must stay silent: the report goes to the handler of the first Start, and the
    // refused one is dropped.
    channel->Start(server.Url("/second"), 10, 0, {}, {}, {}, [&](uint16_t code, const char*, std::size_t) {
      secondFailures.push_back({code, {}});
      return false;
    });
    const auto refused = clock.Steady();
    ASSERT_TRUE(loop.RunUntil([&] { return !failures.empty(); }, 20000)) << c.name;
    // The window from 10 s to 11 s shows that the report waits for its delay and comes soon after
    // it.
    EXPECT_GE(clock.Steady() - refused, 10s) << c.name;
    EXPECT_LT(clock.Steady() - refused, 11s) << c.name;
    EXPECT_EQ(failures[0].code, c.code) << c.name;
    EXPECT_TRUE(secondFailures.empty()) << c.name;
    // The report also ends the transfer that kept the channel busy.
    EXPECT_EQ(executor.GetStats().active, 0u) << c.name;

    // Idle again: the next start runs.
    server.SetHandler({});
    channel->Start(server.Url("/third"), 10, 0, {}, {}, CollectData(), CollectFailure());
    ASSERT_TRUE(loop.RunUntil([&] { return !chunks.empty(); })) << c.name;
    EXPECT_EQ(server.Requests().back().target, "/third");
    HoldEveryAnswer();
  }
}

TEST_F(StreamingChannelTest, CollectingChannelReportsStatusesAndBodies) {
  server.SetHandler([](const RecordedRequest& request) {
    ServerResponse response;
    if (request.target == "/missing") {
      response.status = 404;
      response.reason = "Not Found";
    } else if (request.target == "/accepted") {
      response.status = 401;
      response.reason = "Unauthorized";
      response.body = "fine";
    } else {
      response.body = "whole body";
    }
    return response;
  });
  // With 401 on the accepted list its body goes to the data handler like that of a 200, while 404
  // goes to the failure handler.
  auto channel = CreateHttpChannel("cURL", "", "", 0, false, "AcceptHttpCode=401");
  channel->Start(server.Url("/missing"), 10, 0, {}, {}, CollectData(), CollectFailure());
  ASSERT_TRUE(loop.RunUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures[0].code, 404);
  EXPECT_EQ(failures[0].text, std::string(1, '\0'));

  channel->Start(server.Url("/accepted"), 10, 0, {}, {}, CollectData(), CollectFailure());
  ASSERT_TRUE(loop.RunUntil([&] { return chunks.size() == 1; }));
  // The length is explicit because a string made from the literal alone would stop at the NUL: 4
  // bytes of "fine" and the terminator make 5.
  EXPECT_EQ(chunks[0], std::string("fine\0", 5));

  channel->Start(server.Url("/"), 10, 0, {}, {}, CollectData(), CollectFailure());
  ASSERT_TRUE(loop.RunUntil([&] { return chunks.size() == 2; }));
  EXPECT_EQ(chunks[1], std::string("whole body\0", 11));
  EXPECT_FALSE(channel->WasRedirected());
  EXPECT_EQ(channel->LocalIp(), "127.0.0.1");
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(StreamingChannelTest, DigestChallengeLeavesTheFinalStatus) {
  server.RequireDigest("viewer", "pw");
  auto channel = CreateHttpChannel("CurlContinuousEx", "viewer", "pw", 2, false, "");
  std::vector<std::string> statusLines;
  channel->Start(server.Url("/stream"), 10, 0, {}, [&](const char* line, std::size_t length) {
    if (std::strncmp(line, "HTTP/", 5) == 0) statusLines.emplace_back(line, length);
  }, CollectData(), CollectFailure());
  ASSERT_TRUE(loop.RunUntil([&] { return !chunks.empty() && chunks.back().size() == 1; }));
  EXPECT_TRUE(failures.empty());
  // The header handler sees both rounds, the challenge and the answer to the retry, but the 401 in
  // between is not reported as a failure.
  ASSERT_EQ(statusLines.size(), 2u);
  EXPECT_EQ(statusLines[0].substr(0, 12), "HTTP/1.1 401");
  EXPECT_EQ(statusLines[1].substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(chunks[0], "ok");
}

TEST_F(StreamingChannelTest, RefusedConnectionReachesTheErrorHandlerWithLibcurlsText) {
  std::string url;
  {
    // Lives only for this block, so the URL names a port that was just given up and the connection
    // is refused.
    TestHttpServer gone;
    url = gone.Url("/");
  }
  auto channel = CreateHttpChannel("CurlContinuousEx", "", "", 0, false, "");
  channel->Start(url, 10, 0, {}, {}, CollectData(), CollectFailure());
  ASSERT_TRUE(loop.RunUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures[0].code, CURLE_COULDNT_CONNECT);
  EXPECT_FALSE(failures[0].text.empty());
  // The length given for libcurl's text leaves out the terminator, unlike the lone NUL that comes
  // with a 404.
  EXPECT_EQ(failures[0].text.find('\0'), std::string::npos);
  EXPECT_TRUE(chunks.empty());
}

// The owner may drop the channel from inside the failure handler that the delayed report reaches.
TEST_F(StreamingChannelTest, AChannelDestroyedInsideItsReportedFailureLeavesNothingBehind) {
  HoldEveryAnswer();
  auto channel = CreateHttpChannel("CurlContinuousEx", "", "", 0, false, "");
  int reports = 0;
  // Counts first and then destroys the channel that is calling it. Nothing captured is touched
  // after the reset, as the closure may go away with the channel.
  auto dropChannel = [&](uint16_t, const char*, std::size_t) {
    ++reports;
    channel.reset();
    return false;
  };
  channel->Start(server.Url("/"), 10, 0, {}, {}, {}, dropChannel);
  ASSERT_TRUE(loop.RunUntil([&] { return executor.GetStats().active == 1; }));
  channel->Start(server.Url("/"), 10, 0, {}, {}, {}, dropChannel);  // busy: the report comes in 10 s
  ASSERT_TRUE(loop.RunUntil([&] { return !channel; }, 20000));
  // Moves far past the ten-second delay, so a timer that survived the channel would fire and raise
  // the count above 1.
  clock.Advance(60s);
  loop.RunPasses(50);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(executor.GetStats().active, 0u);
  EXPECT_FALSE(GetDelayedExecutor().HasTimers());
}

TEST_F(StreamingChannelTest, CancelAndDestructionSilenceThePendingReport) {
  HoldEveryAnswer();
  {
    auto channel = CreateHttpChannel("CurlContinuousEx", "", "", 0, false, "");
    channel->Start(server.Url("/"), 10, 0, {}, {}, {}, CollectFailure());
    channel->Start(server.Url("/"), 10, 0, {}, {}, {}, CollectFailure());  // busy: a report is pending
    // Covers the first way to silence a report. The two Starts that follow make the channel busy
    // again, so that leaving the block tests the second way, destruction.
    channel->Cancel();
    loop.RunPasses(50);
    channel->Start(server.Url("/"), 10, 0, {}, {}, {}, CollectFailure());
    channel->Start(server.Url("/"), 10, 0, {}, {}, {}, CollectFailure());
  }
  // More than the ten-second delay, so a report that outlived either way would land in failures.
  clock.Advance(11s);
  loop.RunPasses(50);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(executor.GetStats().active, 0u);
}

}  // namespace
}  // namespace ipcam
