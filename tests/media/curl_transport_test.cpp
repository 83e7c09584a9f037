#include "media/curl_transport.h"
#include "media/error_status.h"
#include "media/rtsp_command_handler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "media/tunnel_channels.h"
#include "media/tunnel_server.h"
#include "net/curl_request_executor.h"
#include "net/test_loop.h"
#include "platform/clock.h"
#include "util/base64.h"
#include "util/delayed_executor.h"

namespace transport {
namespace {

using tessera::platform::ManualClock;
using tessera::platform::ScopedClock;
using tessera::testing::TunnelServer;

ContentStreamUri Address(const std::string& port, ETransportType type) {
  ContentStreamUri uri;
  uri.host = "127.0.0.1";
  uri.port = port;
  uri.path = "live/main";
  uri.transportType = type;
  return uri;
}

TEST(TunnelUrl, PortIsTheTunnelPortElseTheAddressPortElseTheSchemeDefault) {
  struct Case {
    std::string port;
    std::uint16_t tunnelPort;
    ETransportType type;
    bool secure;
    std::string url;
  };
  const Case cases[] = {
      {"554", 8080, ETransportType::RtspHttp, false, "http://127.0.0.1:8080/live/main"},
      {"0", 0, ETransportType::RtspHttps, true, "https://127.0.0.1:443/live/main"},
      {"0", 0, ETransportType::RtspHttp, false, "http://127.0.0.1:80/live/main"},
      {"", 0, ETransportType::RtspHttp, false, "http://127.0.0.1:80/live/main"},
      {"8554", 0, ETransportType::RtspHttps, true, "https://127.0.0.1:8554/live/main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildTunnelUrl(Address(c.port, c.type), c.tunnelPort, c.secure), c.url) << c.port;
  }
  EXPECT_FALSE(BuildTunnelUrl(Address("http", ETransportType::RtspHttp), 0, false));
  EXPECT_FALSE(BuildTunnelUrl(Address("70000", ETransportType::RtspHttp), 0, false));
}

TEST(TunnelCookie, TwentyTwoBase64CharactersFreshEachTime) {
  const auto first = MakeSessionCookie();
  const auto second = MakeSessionCookie();
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  for (const auto& cookie : {*first, *second}) {
    ASSERT_EQ(cookie.size(), 22u);
    EXPECT_EQ(cookie.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
    // Version 4 in the top bits of byte 6: the ninth character encodes bits 48..53.
    const std::string bytes = tessera::util::Base64DecodeToString(cookie + "==");
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[6]) >> 4, 4);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[8]) >> 6, 2);
  }
}

TEST(TunnelStatusLine, ReadsHttpAndRtspLinesAndKeepsDefaultsOtherwise) {
  struct Case {
    std::string line;
    std::uint16_t code;
    std::uint32_t protocol;
    std::uint32_t version;
    std::string reason;
  };
  const Case cases[] = {
      {"RTSP/1.0 200 OK\r\n", 200, ipcam::ResponseStatus::kRtsp, ipcam::ResponseStatus::kVersion10, "OK"},
      {"HTTP/1.1 401 Unauthorized\r\n", 401, ipcam::ResponseStatus::kHttp, ipcam::ResponseStatus::kVersion11,
       "Unauthorized"},
      {"HTTP/1.1 404 Not Found\r\n", 404, ipcam::ResponseStatus::kHttp, ipcam::ResponseStatus::kVersion11, "Not Found"},
      {"HTTP 302 Moved here\r\n", 302, ipcam::ResponseStatus::kHttp, ipcam::ResponseStatus::kVersion10, "Moved here"},
      {"HTTP/1.1 65736 Wrapped\r\n", 200, ipcam::ResponseStatus::kHttp, ipcam::ResponseStatus::kVersion11, "Wrapped"},
      {"HTTP/1.1 200 OK", 0, 0, 0, ""},
      {"HTTP/1.1 200\r\n", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const auto status = ipcam::ResponseStatus::Parse(std::span<const char>(c.line.data(), c.line.size()));
    EXPECT_EQ(status.code, c.code) << c.line;
    EXPECT_EQ(status.protocol, c.protocol) << c.line;
    EXPECT_EQ(status.version, c.version) << c.line;
    EXPECT_EQ(status.reason, c.reason) << c.line;
  }
}

TEST(TunnelGetHead, EachHeadStartsEmptyKeepsTheFirstOfANameAndTrimsValues) {
  auto http = ipcam::CreateHttpChannel("CurlContinuousEx", "", "", 3, false, "");
  std::vector<std::pair<ipcam::ResponseStatus, ipcam::TunnelHeaders>> heads;
  ipcam::CRtspOverHttpGetChannel get(
      "http://127.0.0.1:1/x", [&](const auto& status, const auto& headers) { heads.emplace_back(status, headers); },
      nullptr, nullptr, *http, nullptr);
  auto line = [&](const std::string& text) { get.OnHeaderLine(text.data(), text.size()); };
  line("HTTP/1.1 401 Unauthorized\r\n");
  line("WWW-Authenticate:   Digest realm=\"cam\"  \r\n");
  line("no colon here\r\n");
  line("\r\n");
  line("HTTP/1.1 302 Found\r\n");
  line("Location: http://first/\r\n");
  line("Location: https://second/\r\n");
  line("\r\n");
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].first.code, 401);
  EXPECT_EQ(heads[0].second.at("WWW-Authenticate"), "Digest realm=\"cam\"");
  EXPECT_EQ(heads[0].second.size(), 1u);
  EXPECT_EQ(heads[1].first.code, 302);
  EXPECT_EQ(heads[1].second.size(), 1u);
  EXPECT_EQ(heads[1].second.at("Location"), "http://first/");
}

// What the RTSP client of the tunnel sees: every byte of the GET's body, in order.
class RecordingClient : public ConnectionClient {
 public:
  void incomingDataHandler(std::span<const std::uint8_t> bytes) override {
    received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    largestSlice = std::max(largestSlice, bytes.size());
    if (afterSlice) afterSlice();
  }
  std::string received;
  std::size_t largestSlice = 0;
  std::function<void()> afterSlice;
};

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override { ipcam::GetDelayedExecutor().Reset(); }
  void TearDown() override {
    client.afterSlice = nullptr;
    transport.reset();
    ipcam::GetDelayedExecutor().Reset();
  }

  void Make(ContentStreamUri uri, std::uint16_t tunnelPort = 0, const std::string& options = "") {
    TransportSettings settings;
    settings.uri = std::move(uri);
    settings.tunnelPort = tunnelPort;
    settings.options = Options::Parse(options);
    settings.onError = [this](int code, const std::string& text) { errors.emplace_back(code, text); };
    settings.onStatus = [this](EConnectionStatus status, EConnectionErrorCode error) {
      statuses.emplace_back(status, error);
    };
    transport = std::make_unique<CurlTransport>(std::move(settings));
    transport->SetConnectionClient(&client);
  }
  ContentStreamUri ToServer() { return Address("0", ETransportType::RtspHttp); }
  // A transport to the test server that answers its challenges as "admin".
  void MakeWithPassword(const std::string& password) {
    auto uri = ToServer();
    uri.user = "admin";
    uri.password = password;
    Make(uri, server.Port());
  }
  // A GET answered with a Digest challenge until it carries credentials, then with `granted`.
  static TunnelServer::GetAnswer DigestChallengeThen(std::string granted) {
    return [granted = std::move(granted)](const TunnelServer::Request& request, int) {
      if (request.Header("Authorization").starts_with("Digest ")) return granted;
      return std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n\r\n");
    };
  }
  // A tunnel to the test camera whose GET is answered 200, run until it is open.
  void OpenTunnel() {
    server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
    Make(ToServer(), server.Port());
    transport->OpenConnection();
    ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  }

  // Passes with nothing to wait for, so that the camera's end of a connection is seen.
  void Idle(int passes) {
    for (int i = 0; i < passes; ++i) {
      loop.Pass();
      server.Poll();
    }
  }
  // A request to the test camera's stream, padded with a header of `pad` bytes when pad is not 0.
  static std::string Request(const char* method, int cseq, std::size_t pad = 0) {
    std::string text = std::string(method) + " rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: " + std::to_string(cseq);
    if (pad != 0) text += "\r\nX-Pad: " + std::string(pad, 'p');
    return text + "\r\n\r\n";
  }

  bool Run(const std::function<bool()>& done, int passes = 5000) {
    for (int i = 0; i < passes; ++i) {
      if (done()) return true;
      loop.Pass();
      server.Poll();
    }
    return done();
  }
  bool Send(const std::string& text) {
    return transport->SendBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Each text on a POST is padded on its own, so the body is decoded four characters at a time.
  static std::string Decode(const std::string& body) {
    std::string text;
    for (std::size_t at = 0; at + 4 <= body.size(); at += 4) text += tessera::util::Base64DecodeToString(body.substr(at, 4));
    return text;
  }
  std::string PostedText() {
    std::string all;
    for (const auto& post : server.Posts()) all += Decode(post.body);
    return all;
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  ipcam::CCurlHttpRequestExe executor;
  tessera::testing::TestLoop loop{executor, {}, &clock};
  TunnelServer server;
  RecordingClient client;
  std::unique_ptr<CurlTransport> transport;
  std::vector<std::pair<int, std::string>> errors;
  std::vector<std::pair<EConnectionStatus, EConnectionErrorCode>> statuses;
};

TEST_F(TunnelTest, GetAndPostShareTheCookieAndCarryBothSidesWhole) {
  server.SetGetAnswer([](const auto&, int) { return std::string("RTSP/1.0 200 OK\r\n\r\n"); });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  EXPECT_EQ(statuses.back().first, EConnectionStatus::Open);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& get = requests[0];
  EXPECT_EQ(get.head.substr(0, get.head.find("\r\n")), "GET /live/main HTTP/1.1");
  EXPECT_EQ(get.Header("x-sessioncookie").size(), 22u);
  EXPECT_EQ(get.Header("x-sessioncookie"), transport->SessionCookie());
  EXPECT_EQ(get.Header("Accept"), "application/x-rtsp-tunnelled");

  const std::string options = "OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const std::string describe = "DESCRIBE rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  ASSERT_TRUE(Send(options));
  ASSERT_TRUE(Send(describe));
  ASSERT_TRUE(Run([&] { return PostedText() == options + describe; })) << PostedText();
  const auto posts = server.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("x-sessioncookie"), transport->SessionCookie());
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/x-rtsp-tunnelled");

  // Pieces of every size reach the client whole and in order, no more than one read at a time.
  std::string expected;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{120000}, std::size_t{1}}) {
    std::string piece(size, '\0');
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((expected.size() + i) * 7 + 3);
    expected += piece;
    server.SendOnGet(piece);
    ASSERT_TRUE(Run([&] { return client.received.size() == expected.size(); })) << size;
  }
  EXPECT_EQ(client.received, expected);
  EXPECT_LE(client.largestSlice, ipcam::CRtspOverHttpGetChannel::kBodyReadBytes);
  EXPECT_TRUE(errors.empty());
}

// A plain answer's body is read from the connection itself once the tunnel is open: libcurl watches no
// socket then, the bytes that came with the head and every later piece arrive whole and in order, and
// the camera's close is reported as libcurl reports it.
TEST_F(TunnelTest, APlainAnswersBodyIsReadFromTheConnectionAndItsEndIsReportedAsBefore) {
  const std::string first(
      "$\x00\x00\x04"
      "abcd",
      8);
  server.SetGetAnswer([&](const auto&, int) { return "HTTP/1.0 200 OK\r\n\r\n" + first; });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen() && executor.WatchedSockets() == 0; }));
  std::string expected = first;
  for (const std::size_t size : {std::size_t{1}, std::size_t{70000}, std::size_t{300000}, std::size_t{3}}) {
    std::string piece(size, '\0');
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((expected.size() + i) * 13 + 5);
    expected += piece;
    server.SendOnGet(piece);
    ASSERT_TRUE(Run([&] { return client.received.size() == expected.size() && server.PendingOutput() == 0; })) << size;
    EXPECT_EQ(executor.WatchedSockets(), 0u);
  }
  EXPECT_EQ(client.received, expected);
  EXPECT_LE(client.largestSlice, ipcam::CRtspOverHttpGetChannel::kBodyReadBytes);
  server.EndGet();
  ASSERT_TRUE(Run([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{{ECONNRESET, "the camera ended the tunnel"}}));
  EXPECT_EQ(statuses.back(), std::make_pair(EConnectionStatus::NotOpen, EConnectionErrorCode::Closed));
}

// A chunked body is libcurl's to decode: it keeps the connection, and the client gets the chunks' bytes,
// read through libcurl's small buffer of a plain-HTTP tunnel.
TEST_F(TunnelTest, AChunkedAnswersBodyStaysWithLibcurl) {
  server.SetGetAnswer(
      [](const auto&, int) { return std::string("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"); });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  for (int i = 0; i < 50; ++i) loop.Pass();
  EXPECT_EQ(executor.WatchedSockets(), 1u);
  server.SendOnGet("5\r\nhello\r\n6\r\n world\r\n");
  ASSERT_TRUE(Run([&] { return client.received.size() >= 11; }));
  EXPECT_EQ(client.received, "hello world");
  const std::string large(10000, 'z');
  server.SendOnGet("2710\r\n" + large + "\r\n");
  ASSERT_TRUE(Run([&] { return client.received.size() >= 11 + large.size(); }));
  EXPECT_EQ(client.received, "hello world" + large);
  EXPECT_LE(client.largestSlice, static_cast<std::size_t>(CurlTransport::kPlainReceiveBufferBytes));
}

TEST_F(TunnelTest, ATransportClosedWhileItDeliversHearsNothingMoreOfThatPiece) {
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  // The session closes the stream on an answer in the middle of a large piece, as on a TEARDOWN's.
  std::size_t firstRead = 0;
  client.afterSlice = [&] {
    if (firstRead == 0) firstRead = client.received.size();
    transport.reset();
  };
  server.SendOnGet(std::string(100000, 'r'));
  ASSERT_TRUE(Run([&] { return !transport && server.PendingOutput() == 0; }));
  for (int i = 0; i < 50; ++i) loop.Pass();
  EXPECT_GT(firstRead, 0u);
  EXPECT_EQ(client.received.size(), firstRead);
}

TEST_F(TunnelTest, APostTheCameraEndsAfterItsLengthIsFollowedByANewOneWithTheSameCookie) {
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  constexpr std::size_t kAnnounced = 32767;
  server.EndPostsAfter(kAnnounced);
  // Keep-alives enough to run past the POST's announced length; the one that crosses it is cut.
  std::vector<std::string> texts;
  std::size_t encoded = 0, whole = 0;
  for (int cseq = 1; encoded <= kAnnounced + 1000; ++cseq) {
    texts.push_back(Request("GET_PARAMETER", cseq, 200));
    encoded += tessera::util::Base64EncodeToString(texts.back()).size();
    if (encoded <= kAnnounced) ++whole;
    ASSERT_TRUE(Send(texts.back())) << cseq;
  }
  std::string rest;
  for (std::size_t i = whole; i < texts.size(); ++i) rest += texts[i];
  ASSERT_TRUE(Run([&] { return server.Posts().size() == 2 && Decode(server.Posts()[1].body) == rest; }))
      << server.Posts().size();
  const auto posts = server.Posts();
  std::string first;
  for (std::size_t i = 0; i < whole; ++i) first += texts[i];
  EXPECT_EQ(Decode(posts[0].body).substr(0, first.size()), first);
  EXPECT_EQ(posts[1].Header("x-sessioncookie"), transport->SessionCookie());
  EXPECT_TRUE(errors.empty());
}

// A camera that reads past the POST's length for a while and then ends it: the new POST starts with the
// newest of the texts that went out beyond the length, as many as fit in its own length, not with the
// oldest of an hour's keep-alives.
TEST_F(TunnelTest, APostEndedLongAfterItsLengthIsFollowedByTheNewestTextsThatFitOne) {
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  constexpr std::size_t kAnnounced = 32767;
  constexpr std::size_t kEnd = 3 * kAnnounced;
  server.EndPostsAfter(kEnd);
  std::vector<std::string> texts;
  std::vector<std::size_t> sizes;
  std::size_t encoded = 0;
  std::string sent;
  for (int cseq = 1; encoded < kEnd; ++cseq) {
    texts.push_back(Request("GET_PARAMETER", cseq, static_cast<std::size_t>(100 + cseq % 5 * 40)));
    sizes.push_back(tessera::util::Base64EncodeToString(texts.back()).size());
    encoded += sizes.back();
    ASSERT_TRUE(Send(texts.back())) << cseq;
    sent += texts.back();
    ASSERT_TRUE(Run([&] {
      const auto posts = server.Posts();
      return posts.size() == 1 && (Decode(posts[0].body).size() == sent.size() || posts[0].body.size() == kEnd);
    })) << cseq;
  }
  // The newest texts whose encoded sizes fit in one POST's length, then the one that finds the POST ended.
  std::string expected;
  std::size_t kept = 0;
  for (std::size_t i = texts.size(); i-- > 0 && kept + sizes[i] <= kAnnounced;) {
    kept += sizes[i];
    expected.insert(0, texts[i]);
  }
  Idle(20);
  const std::string teardown = Request("TEARDOWN", 1000);
  ASSERT_TRUE(Send(teardown));
  expected += teardown;
  ASSERT_TRUE(Run([&] {
    return server.Posts().size() == 2 && Decode(server.Posts()[1].body).size() >= expected.size();
  })) << server.Posts().size();
  EXPECT_EQ(Decode(server.Posts()[1].body), expected);
  EXPECT_TRUE(errors.empty());
}

// A camera that honours the POST's length, sent more than two lengths' worth of texts at once: each
// new POST starts with the first text it did not take whole, until it has taken every one, in order.
TEST_F(TunnelTest, ACameraThatHonoursTheLengthTakesABurstOfTextsWholeOverSeveralPosts) {
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  constexpr std::size_t kAnnounced = 32767;
  server.EndPostsAfter(kAnnounced, 20);
  std::vector<std::string> encoded;
  std::size_t bytes = 0;
  for (int cseq = 1; bytes <= 8 * kAnnounced; ++cseq) {
    const std::string text = Request("SET_PARAMETER", cseq, static_cast<std::size_t>(2000 + cseq * 37));
    encoded.push_back(tessera::util::Base64EncodeToString(text));
    bytes += encoded.back().size();
    ASSERT_TRUE(Send(text)) << cseq;
  }
  // The texts the camera took whole: each POST's body from its start, up to the text it cut.
  const auto taken = [&] {
    std::size_t next = 0;
    for (const auto& post : server.Posts()) {
      for (std::size_t at = 0;
           next < encoded.size() && post.body.compare(at, encoded[next].size(), encoded[next]) == 0;)
        at += encoded[next++].size();
    }
    return next;
  };
  // A POST that has read every text waits; the camera's end of it is found by the next text, a
  // keep-alive here every few hundred passes until the camera has taken every text.
  for (int cseq = 1000; cseq < 1020 && taken() < encoded.size(); ++cseq) {
    if (Run([&] { return taken() == encoded.size(); }, 300)) break;
    const std::string keepAlive = Request("GET_PARAMETER", cseq);
    encoded.push_back(tessera::util::Base64EncodeToString(keepAlive));
    ASSERT_TRUE(Send(keepAlive));
  }
  ASSERT_TRUE(Run([&] { return taken() == encoded.size(); })) << taken() << " of " << encoded.size();
  EXPECT_GE(server.Posts().size(), 4u);
  EXPECT_TRUE(errors.empty());
}

// A POST challenged once it has carried more than two lengths' worth of texts: the camera read none of
// them, and the repeated POST carries every one.
TEST_F(TunnelTest, APostChallengedAfterABurstOfTextsIsRepeatedWithEachOfThem) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
  server.SetPostAnswer([](const TunnelServer::Request& request, int) {
    if (!request.Header("Authorization").empty() || request.body.size() < 3 * 32767) return std::string();
    return std::string("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n");
  });
  MakeWithPassword("secret");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  std::string sent;
  for (int cseq = 1; tessera::util::Base64EncodeToString(sent).size() <= 3 * 32767; ++cseq) {
    const std::string text = Request("SET_PARAMETER", cseq, static_cast<std::size_t>(2000 + cseq * 37));
    ASSERT_TRUE(Send(text)) << cseq;
    sent += text;
  }
  const auto granted = [&] {
    for (const auto& post : server.Posts())
      if (!post.Header("Authorization").empty()) return Decode(post.body);
    return std::string();
  };
  ASSERT_TRUE(Run([&] { return granted().size() >= sent.size(); })) << granted().size() << " of " << sent.size();
  EXPECT_EQ(granted(), sent);
  EXPECT_TRUE(errors.empty());
}

TEST_F(TunnelTest, ACameraThatReadsThePostPastItsLengthKeepsTakingTextsForHours) {
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  // Hours of keep-alives on one POST whose camera ignores the announced length, as most do: each is
  // carried, and none is refused once the kept copies would fill the queue.
  constexpr std::size_t kAnnounced = 32767;
  std::string sent;
  std::size_t encoded = 0;
  int cseq = 1;
  for (; encoded <= kAnnounced + ipcam::CRtspOverHttpPostChannel::kMaxQueuedBytes + 4096 ||
         cseq <= static_cast<int>(ipcam::CRtspOverHttpPostChannel::kMaxQueuedTexts) * 3;
       ++cseq) {
    const std::string keepAlive = Request("GET_PARAMETER", cseq, cseq % 7 == 0 ? 3000 : 100);
    ASSERT_TRUE(Send(keepAlive)) << cseq;
    sent += keepAlive;
    encoded += tessera::util::Base64EncodeToString(keepAlive).size();
    ASSERT_TRUE(Run([&] { return server.Posts().size() == 1 && Decode(server.Posts()[0].body).size() == sent.size(); }))
        << cseq;
  }
  EXPECT_EQ(Decode(server.Posts()[0].body), sent);
  EXPECT_TRUE(errors.empty());
}

TEST_F(TunnelTest, TextsWaitingForThePostAreBoundedAndOneBeyondIsReportedUnsent) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  // Nothing is read until the loop runs, so every text waits in the queue.
  std::string sent;
  for (std::size_t i = 0; i < ipcam::CRtspOverHttpPostChannel::kMaxQueuedTexts; ++i) {
    const std::string keepAlive = "GET_PARAMETER * RTSP/1.0\r\nCSeq: " + std::to_string(i + 1) + "\r\n\r\n";
    ASSERT_TRUE(Send(keepAlive)) << i;
    sent += keepAlive;
  }
  EXPECT_FALSE(Send("TEARDOWN * RTSP/1.0\r\n\r\n"));
  ASSERT_TRUE(Run([&] { return PostedText() == sent; })) << PostedText().size();
  // Drained, the queue takes texts again, but never one larger than it may hold.
  EXPECT_TRUE(Send("TEARDOWN * RTSP/1.0\r\n\r\n"));
  EXPECT_FALSE(Send(std::string(ipcam::CRtspOverHttpPostChannel::kMaxQueuedBytes, 'x')));
}

TEST_F(TunnelTest, APostRefusedWithAStatusIsReportedAndLaterSendsFail) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
  server.SetPostAnswer([](const auto&, int) { return std::string("HTTP/1.0 403 Forbidden\r\n\r\n"); });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  ASSERT_TRUE(Send("OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  ASSERT_TRUE(Run([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0].first, 403);
  EXPECT_EQ(server.Posts().size(), 1u);
  EXPECT_FALSE(Send("OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
}

TEST_F(TunnelTest, APostRepeatedWithCredentialsCarriesTheRequestsTheChallengedOneTook) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
  server.SetPostAnswer([](const TunnelServer::Request& request, int) {
    if (!request.Header("Authorization").empty()) return std::string();
    return std::string("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n");
  });
  MakeWithPassword("secret");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  const std::string options = "OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const std::string describe = "DESCRIBE rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  ASSERT_TRUE(Send(options));
  ASSERT_TRUE(Send(describe));
  ASSERT_TRUE(Run([&] { return server.Posts().size() == 2 && Decode(server.Posts()[1].body) == options + describe; }))
      << server.Posts().size();
  EXPECT_EQ(server.Posts()[0].Header("Authorization"), "");
  EXPECT_EQ(server.Posts()[1].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");  // admin:secret
  EXPECT_TRUE(errors.empty());
}

// The POST reads its answers through libcurl's smallest receive buffer: a challenge whose head and body
// are each longer than that buffer is still answered, with the texts the challenged POST took.
TEST_F(TunnelTest, AChallengeLongerThanThePostsReceiveBufferIsAnswered) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
  const std::string page = "<html><body>" + std::string(3000, 'u') + "</body></html>";
  const std::string challenge =
      "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"" + std::string(1500, 'n') +
      "\", qop=\"auth\"\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" +
      page;
  server.SetPostAnswer([&](const TunnelServer::Request& request, int) {
    return request.Header("Authorization").empty() ? challenge : std::string();
  });
  MakeWithPassword("secret");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  const std::string options = "OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ASSERT_TRUE(Send(options));
  ASSERT_TRUE(Run([&] { return server.Posts().size() == 2 && Decode(server.Posts()[1].body) == options; }))
      << server.Posts().size();
  EXPECT_TRUE(server.Posts()[1].Header("Authorization").starts_with("Digest "))
      << server.Posts()[1].Header("Authorization");
  EXPECT_TRUE(errors.empty());
}

TEST_F(TunnelTest, ATunnelOpenedAgainAfterItsPostWasRefusedSendsOnANewPost) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
  server.SetPostAnswer([](const auto&, int post) { return std::string(post == 1 ? "HTTP/1.0 403 Forbidden\r\n\r\n" : ""); });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  ASSERT_TRUE(Send("OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  ASSERT_TRUE(Run([&] { return !errors.empty(); }));
  server.EndGet();
  ASSERT_TRUE(Run([&] { return !transport->IsOpen(); }));
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  const std::string options = "OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  ASSERT_TRUE(Send(options));
  ASSERT_TRUE(Run([&] { return server.Posts().size() == 2 && Decode(server.Posts()[1].body) == options; }));
  // The same tunnel: the cookie stays.
  EXPECT_EQ(server.Posts()[1].Header("x-sessioncookie"), server.Posts()[0].Header("x-sessioncookie"));
}

TEST_F(TunnelTest, TwoChallengesRefuseTheTunnel) {
  server.SetGetAnswer([](const auto&, int) {
    return std::string(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n\r\n");
  });
  MakeWithPassword("wrong");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->ConnectionState() == CurlTransport::State::Refused; }));
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[1], std::make_pair(EConnectionStatus::NotOpen, EConnectionErrorCode::None));
  EXPECT_EQ(statuses.back(), std::make_pair(EConnectionStatus::Failed, EConnectionErrorCode::Unauthorized));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), std::make_pair(401, std::string("Unauthorized")));
  EXPECT_FALSE(transport->IsOpen());
}

TEST_F(TunnelTest, AChallengeAnsweredWithDigestOpensTheTunnel) {
  server.SetGetAnswer(DigestChallengeThen("HTTP/1.0 200 OK\r\n\r\n"));
  MakeWithPassword("secret");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  EXPECT_EQ(statuses[1], std::make_pair(EConnectionStatus::NotOpen, EConnectionErrorCode::None));
  EXPECT_EQ(statuses.back(), std::make_pair(EConnectionStatus::Open, EConnectionErrorCode::None));
  EXPECT_TRUE(errors.empty());
  // The repeated GET keeps the cookie, and the POST follows on its own connection.
  ASSERT_TRUE(Send("OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
  ASSERT_TRUE(Run([&] { return !server.Posts().empty(); }));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Header("x-sessioncookie"), requests[0].Header("x-sessioncookie"));
}

TEST_F(TunnelTest, AnotherStatusIsReportedWithItsReason) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return !errors.empty(); }));
  EXPECT_FALSE(transport->IsOpen());
  // The camera then ends the answer: the end of that GET is the same failure, not a second one.
  server.EndGet();
  ASSERT_TRUE(Run([&] { return statuses.back().first == EConnectionStatus::Failed; }));
  EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{{404, "Curl Transport Get Response : Not Found"}}));
}

TEST_F(TunnelTest, ARedirectOpensTheTunnelUnlessItPointsToHttps) {
  struct Case {
    std::string head;
    bool open;
    std::vector<std::pair<int, std::string>> errors;
  };
  const Case cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/other\r\n\r\n", true, {}},
      {"HTTP/1.1 307 Temporary Redirect\r\n\r\n", true, {}},
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: https://127.0.0.1/live\r\n\r\n", false,
       {{301, "Moved Permanently"}}},
      {"HTTP/1.1 302 Found\r\nLocation: HTTPS://127.0.0.1/live\r\n\r\n", true, {}},
  };
  for (const auto& c : cases) {
    errors.clear();
    server.SetGetAnswer([&](const auto&, int) { return c.head; });
    Make(ToServer(), server.Port());
    transport->OpenConnection();
    ASSERT_TRUE(Run([&] { return transport->IsOpen() || !errors.empty(); })) << c.head;
    EXPECT_EQ(transport->IsOpen(), c.open) << c.head;
    EXPECT_EQ(transport->IsSecure(), !c.open) << c.head;
    EXPECT_EQ(errors, c.errors) << c.head;
  }
}

TEST_F(TunnelTest, RtcpAndRtpGoOutOnlyWhenReportsOrTheBackChannelAreWanted) {
  struct NoSink : PacketSink {
    void OnRtpPacket(std::span<const std::uint8_t>) override {}
    void OnRtcpPacket(std::span<const std::uint8_t>) override {}
  } sink;
  const std::uint8_t packet[] = {0x81, 0xC9, 0x00, 0x01, 0, 0, 0, 1};
  const struct {
    std::string options;
    bool sent;
  } cases[] = {
      {"", true},
      {"post_receiver_reports=false", false},
      {"post_receiver_reports=false,backchannel_audio=supported", true},
      {"post_receiver_reports=true", true},
  };
  for (const auto& c : cases) {
    Make(ToServer(), server.Port(), c.options);
    transport->OpenConnection();
    transport->AttachChannels(sink, {0, 1});
    EXPECT_EQ(transport->SendRtcp(sink, packet), c.sent) << c.options;
    EXPECT_EQ(transport->SendRtp(sink, packet), c.sent) << c.options;
  }
}

TEST_F(TunnelTest, APortThatIsNoNumberIsReportedNotThrown) {
  Make(Address("http", ETransportType::RtspHttp));
  EXPECT_NO_THROW(transport->OpenConnection());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].second.find("\"http\""), std::string::npos);
  EXPECT_EQ(statuses.back().first, EConnectionStatus::Failed);
  EXPECT_FALSE(Send("OPTIONS * RTSP/1.0\r\n\r\n"));
}

TEST_F(TunnelTest, ARunningGetIsNotStartedAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  transport->OpenConnection();
  for (int i = 0; i < 100; ++i) {
    loop.Pass();
    server.Poll();
  }
  // A second start on the busy channel would have failed the tunnel after its report delay.
  clock.Advance(std::chrono::seconds(11));
  for (int i = 0; i < 100; ++i) {
    loop.Pass();
    server.Poll();
  }
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(transport->IsOpen());
}

TEST_F(TunnelTest, Http10OptionRemovesTheHostOfTheGet) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
  Make(ToServer(), server.Port(), "http_version=1.0,user_agent=Bench");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen(); }));
  const auto get = server.Requests().at(0);
  EXPECT_EQ(get.head.substr(0, get.head.find("\r\n")), "GET /live/main HTTP/1.0");
  EXPECT_EQ(get.Header("Host"), "");
  EXPECT_EQ(get.Header("User-Agent"), "Bench");
}

struct Selections : ipcam::IErrorStatus {
  void OnError(int code, const std::string&) override { codes.push_back(code); }
  void OnTransportSelected(std::uint32_t, std::uint32_t type) override { types.push_back(type); }
  std::vector<int> codes;
  std::vector<std::uint32_t> types;
};

class TunnelSession : public ZelvoRtspCommandHandler {
 public:
  explicit TunnelSession(ipcam::IErrorStatus* listener) : ZelvoRtspCommandHandler(1, 0, 0, listener) {}
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int, std::uint8_t, MediaCodecId, int, std::uint32_t, std::int64_t, std::int64_t) override {}
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}
};

TEST_F(TunnelTest, AfterATunnel404TheNextSessionIsPlainRtspOnTheStandardPort) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); });
  Selections selections;
  TunnelSession session(&selections);
  ASSERT_EQ(session.uri.Parse("rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live/main"), 0);
  session.SetTransportType(ETransportType::RtspHttp);
  session.Connect();
  ASSERT_TRUE(Run([&] { return !selections.codes.empty(); }));
  EXPECT_EQ(selections.codes.front(), 404);
  session.Connect();  // closes the session that failed
  session.Connect();  // and opens the next one
  EXPECT_EQ(selections.types, (std::vector<std::uint32_t>{6, 1}));
}

TEST_F(TunnelTest, ARequestAfterTheCameraClosedTheWaitingPostGoesOnANewOne) {
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  // Two requests of one length; the camera takes one from each POST and then closes it.
  const std::string first = "OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const std::string second = "OPTIONS rtsp://127.0.0.1/live/main RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  server.EndPostsAfter(tessera::util::Base64EncodeToString(first).size());
  ASSERT_TRUE(Send(first));
  ASSERT_TRUE(Run([&] { return server.Posts().size() == 1 && Decode(server.Posts()[0].body) == first; }));
  Idle(20);
  ASSERT_TRUE(Send(second));
  ASSERT_TRUE(Run([&] { return server.Posts().size() == 2 && Decode(server.Posts()[1].body) == second; }))
      << server.Posts().size();
  EXPECT_EQ(server.Posts()[1].Header("x-sessioncookie"), transport->SessionCookie());
  EXPECT_TRUE(errors.empty());
}

// The repeated GET of a challenge runs on a new connection (the camera closed the first): that one is
// the connection read, from the bytes that came with its head on.
TEST_F(TunnelTest, AChallengedGetIsReadFromTheConnectionOfItsRepeat) {
  server.SetGetAnswer(DigestChallengeThen("HTTP/1.0 200 OK\r\n\r\nfirst"));
  MakeWithPassword("secret");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen() && executor.WatchedSockets() == 0; }));
  std::string piece(200000, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 + 7);
  server.SendOnGet(piece, 2);
  ASSERT_TRUE(Run([&] { return client.received.size() == 5 + piece.size(); })) << client.received.size();
  EXPECT_EQ(client.received, "first" + piece);
  EXPECT_EQ(executor.WatchedSockets(), 0u);
}

// libcurl keeps a head whole whatever its receive buffer: a challenge and an answer whose heads are
// each longer than a plain-HTTP GET's buffer still open the tunnel, and the body that came with the head
// reaches the client first.
TEST_F(TunnelTest, HeadsLongerThanThePlainGetsReceiveBufferOpenTheTunnel) {
  const std::string nonce(6000, 'n');
  const std::string field(5000, 'f');
  server.SetGetAnswer([&](const TunnelServer::Request& request, int) {
    if (request.Header("Authorization").starts_with("Digest "))
      return "HTTP/1.0 200 OK\r\nX-Padding: " + field + "\r\n\r\nfirst";
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"" + nonce +
           "\"\r\nContent-Length: 0\r\n\r\n";
  });
  MakeWithPassword("secret");
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen() && executor.WatchedSockets() == 0; }));
  server.SendOnGet("second", 2);
  ASSERT_TRUE(Run([&] { return client.received.size() >= 11; })) << client.received.size();
  EXPECT_EQ(client.received, "firstsecond");
  EXPECT_TRUE(errors.empty());
}

// The GET's body has no end that a length announces, read by libcurl or from the connection alike.
TEST_F(TunnelTest, AnAnswerWithAContentLengthIsReadToTheConnectionsEnd) {
  server.SetGetAnswer([](const auto&, int) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc"); });
  Make(ToServer(), server.Port());
  transport->OpenConnection();
  ASSERT_TRUE(Run([&] { return transport->IsOpen() && executor.WatchedSockets() == 0; }));
  server.SendOnGet("defghijkl");
  ASSERT_TRUE(Run([&] { return client.received.size() >= 12; }));
  for (int i = 0; i < 50; ++i) loop.Pass();
  EXPECT_EQ(client.received, "abcdefghijkl");
  EXPECT_TRUE(errors.empty());
}

// A reset while the channel reads the connection closes that connection and leaves nothing watching
// it; the tunnel opened again reads its own GET whole.
TEST_F(TunnelTest, AResetWhileTheConnectionIsReadClosesItAndTheNextGetIsReadWhole) {
  const std::size_t watchesBefore = tessera::platform::GetEventLoop().WatchCount();
  ASSERT_NO_FATAL_FAILURE(OpenTunnel());
  ASSERT_TRUE(Run([&] { return executor.WatchedSockets() == 0; }));
  server.SendOnGet("one");
  ASSERT_TRUE(Run([&] { return client.received == "one"; }));
  transport->ResetTransport();
  EXPECT_EQ(tessera::platform::GetEventLoop().WatchCount(), watchesBefore);
  EXPECT_EQ(executor.GetStats().active, 0u);
  ASSERT_TRUE(Run([&] { return !server.GetOpen(1); }));
  transport->OpenConnection();
  ASSERT_TRUE(
      Run([&] { return transport->IsOpen() && server.Requests().size() == 2 && executor.WatchedSockets() == 0; }));
  server.SendOnGet("two", 2);
  ASSERT_TRUE(Run([&] { return client.received == "onetwo"; })) << client.received;
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace transport
