/*
 * Checks the text layer of an RTSP client with literal strings and no sockets. Response bytes go
 * through ParseRtspResponse, and single header values go through their own parsers, which return
 * an empty result for text they refuse. The Authenticator tests follow a fixed order: set
 * credentials, hand over a 401 response, then ask for the Authorization value, with OnAnswered
 * needed before the same challenge is accepted again. The last tests cover the outgoing side,
 * where BuildRequest writes the request text and PendingRequests pairs CSeq numbers with answers.
 * The tests share no state, as each builds its own objects.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtsp/authenticator.h"
#include "rtsp/rtsp_headers.h"
#include "rtsp/rtsp_request.h"
#include "rtsp/rtsp_response.h"

namespace tessera::rtsp {
namespace {

// Views the caller's characters without copying them, so the string must outlive the span. A
// temporary argument lasts only to the end of the full expression, which is enough when just the
// status is read from the result.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(RtspResponse, ReadsStatusHeadersAndBody) {
  const std::string text =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: rtsp://10.0.0.2/live/\r\n"
      "Content-Type: application/sdp\r\ncontent-length: 5\r\n\r\nv=0\r\nRTSP/1.0";
  const auto parse = ParseRtspResponse(Bytes(text));
  ASSERT_EQ(parse.status, ParseStatus::kComplete);
  // The text ends with the first 8 characters of a following message. Content-Length 5 covers
  // "v=0\r\n" exactly, so those 8 bytes must stay unconsumed for the next parse.
  EXPECT_EQ(parse.consumed, text.size() - 8);
  EXPECT_EQ(parse.response.status, 200);
  EXPECT_EQ(parse.response.reason, "OK");
  EXPECT_EQ(parse.response.cseq, 3u);
  EXPECT_EQ(parse.response.body, "v=0\r\n");
  // Header names match in any letter case: the text spells it "Content-Base", and the lower-case
  // "content-length" above still sets the body size.
  ASSERT_NE(parse.response.Find("CONTENT-BASE"), nullptr);
  EXPECT_EQ(*parse.response.Find("content-base"), "rtsp://10.0.0.2/live/");
}

TEST(RtspResponse, ToleratesWhatCamerasSend) {
  // Bare LF line ends, a blank after the CSeq number, a line without colon, a continued header.
  const std::string text =
      "RTSP/1.0 401 Unauthorized\nCSeq: 1 \ngarbage line\nWWW-Authenticate: Digest realm=\"r\",\n nonce=\"n\"\n\n";
  const auto parse = ParseRtspResponse(Bytes(text));
  ASSERT_EQ(parse.status, ParseStatus::kComplete);
  EXPECT_EQ(parse.consumed, text.size());
  EXPECT_EQ(parse.response.status, 401);
  EXPECT_EQ(parse.response.cseq, 1u);
  // Four lines follow the status line but only two headers result: the line without a colon is
  // dropped, and the line that starts with a blank joins the header before it. The joined value
  // has a single space where the line break was.
  ASSERT_EQ(parse.response.headers.size(), 2u);
  EXPECT_EQ(parse.response.headers[1].value, "Digest realm=\"r\", nonce=\"n\"");
}

// Incomplete means that more bytes could still finish the message, so a caller can keep its buffer
// and wait; invalid means that no further bytes can help. A length of 10 with 5 body bytes waits,
// while 1048577, one more than 2^20, is refused before any body arrives. The last case shows that
// a missing reason phrase and an unreadable CSeq do not spoil a response.
TEST(RtspResponse, TellsIncompleteFromInvalid) {
  const struct {
    std::string text;
    ParseStatus status;
  } cases[] = {
      {"", ParseStatus::kIncomplete},
      {"RTS", ParseStatus::kIncomplete},
      {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n", ParseStatus::kIncomplete},
      {"RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n12345", ParseStatus::kIncomplete},
      {"HTTP/1.1 200 OK\r\n\r\n", ParseStatus::kInvalid},
      {"RTSP/1.0 2x0 OK\r\n\r\n", ParseStatus::kInvalid},
      {"RTSP/1.0 2000 OK\r\n\r\n", ParseStatus::kInvalid},
      {"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", ParseStatus::kInvalid},
      {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", ParseStatus::kInvalid},
      {"RTSP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n", ParseStatus::kInvalid},
      {"RTSP/1.0 200\r\nCSeq: x\r\n\r\n", ParseStatus::kComplete},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRtspResponse(Bytes(c.text)).status, c.status) << c.text;
}

TEST(RtspResponse, RefusesEndlessHeaders) {
  std::string text = "RTSP/1.0 200 OK\r\n";
  while (text.size() <= kMaxResponseHeaderBytes) text += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  // No blank line ends these headers, so without the size limit the parser would report incomplete
  // and a caller would go on buffering.
  EXPECT_EQ(ParseRtspResponse(Bytes(text)).status, ParseStatus::kInvalid);
  std::string many = "RTSP/1.0 200 OK\r\n";
  // The inclusive bound adds one header more than the limit. The blank line appended below
  // completes the message, so the refusal cannot come from missing input.
  for (std::size_t i = 0; i <= kMaxResponseHeaders; ++i) many += "X: 1\r\n";
  EXPECT_EQ(ParseRtspResponse(Bytes(many + "\r\n")).status, ParseStatus::kInvalid);
}

// The id is what precedes the first semicolon, with blanks trimmed, and the parameter name matches
// in any case with blanks around the equals sign. An unreadable timeout loses only the timeout,
// but an empty id refuses the whole header, even when a good timeout follows.
TEST(SessionHeader, ReadsIdAndTimeout) {
  const struct {
    std::string value;
    std::optional<std::string> id;
    std::optional<uint32_t> timeout;
  } cases[] = {
      {"12345678", "12345678", std::nullopt},
      {"708886412;timeout=60", "708886412", 60},
      {" abc ; Timeout = 30 ", "abc", 30},
      {"abc;timeout=x", "abc", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {";timeout=60", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = ParseSessionHeader(c.value);
    // Must stop the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(s.has_value(), c.id.has_value()) << c.value;
    if (!s) continue;
    EXPECT_EQ(s->id, *c.id) << c.value;
    EXPECT_EQ(s->timeoutSeconds, c.timeout) << c.value;
  }
}

TEST(TransportHeader, ReadsTheServersChoice) {
  const auto tcp = ParseTransportHeader("RTP/AVP/TCP;unicast;interleaved=2-3;ssrc= d6d6627;mode=\"PLAY\"");
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->lower, LowerTransport::kTcp);
  EXPECT_EQ(tcp->interleaved, (ChannelPair{2, 3}));
  // The value has a blank in front and only seven hex digits, so it is read as a number with an
  // implied leading zero: d6d6627 becomes 0x0d6d6627.
  EXPECT_EQ(tcp->ssrc, 0x0d6d6627u);

  const auto udp =
      ParseTransportHeader("RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;source=10.0.0.2;ssrc=ABCD0001");
  ASSERT_TRUE(udp);
  // A profile without a "/TCP" suffix means UDP.
  EXPECT_EQ(udp->lower, LowerTransport::kUdp);
  EXPECT_EQ(udp->clientPort, (PortPair{5000, 5001}));
  EXPECT_EQ(udp->serverPort, (PortPair{6970, 6971}));
  EXPECT_EQ(udp->source, "10.0.0.2");
  EXPECT_EQ(udp->ssrc, 0xABCD0001u);

  // A single port stands for the pair that begins there.
  EXPECT_EQ(ParseTransportHeader("RTP/AVP;server_port=7000")->serverPort, (PortPair{7000, 7001}));

  // Each entry breaks one rule: an unknown protocol, a channel above 255 that would not fit the
  // one-byte channel field of interleaved frames, a port above 65535, an ssrc of nine hex digits
  // that exceeds 32 bits, and a port range without numbers.
  for (const char* bad : {"RAW/RAW/UDP;unicast", "RTP/AVP/TCP;interleaved=0-256", "RTP/AVP;client_port=70000-70001",
                          "RTP/AVP;ssrc=123456789", "RTP/AVP;server_port=-"})
    EXPECT_FALSE(ParseTransportHeader(bad)) << bad;
}

TEST(TransportHeader, FormatsWhatItReads) {
  TransportHeader t;
  t.lower = LowerTransport::kTcp;
  t.interleaved = ChannelPair{0, 1};
  EXPECT_EQ(FormatTransportHeader(t), "RTP/AVP/TCP;unicast;interleaved=0-1");
  // The lower transport is left at its default, which formats as UDP. Only the fields that were
  // set appear in the text, so there is no interleaved or server_port part.
  TransportHeader u;
  u.clientPort = PortPair{50000, 50001};
  EXPECT_EQ(FormatTransportHeader(u), "RTP/AVP;unicast;client_port=50000-50001");
  EXPECT_EQ(ParseTransportHeader(FormatTransportHeader(u))->clientPort, u.clientPort);
}

TEST(PublicHeader, ListsMethods) {
  const auto methods = ParsePublicHeader("OPTIONS, DESCRIBE,SETUP , TEARDOWN, PLAY,GET_PARAMETER,,");
  // Blanks around names are trimmed and the empty items after the last comma are not counted,
  // which leaves six. Unlike header names, method names compare case-sensitively.
  EXPECT_EQ(methods.size(), 6u);
  EXPECT_TRUE(ListsMethod(methods, "GET_PARAMETER"));
  EXPECT_FALSE(ListsMethod(methods, "SET_PARAMETER"));
  EXPECT_FALSE(ListsMethod(methods, "get_parameter"));
}

TEST(WwwAuthenticate, ReadsUsableChallenges) {
  const auto digest = ParseWwwAuthenticate(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->scheme, AuthScheme::kDigest);
  EXPECT_EQ(digest->realm, "testrealm@host.com");
  EXPECT_EQ(digest->nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
  EXPECT_EQ(digest->opaque, "5ccc069c403ebaf9f0171e9517f40e41");
  // An offer of "auth,auth-int" counts as usable because auth is among the choices; the list below
  // shows that auth-int alone is refused.
  EXPECT_TRUE(digest->qopAuth);
  EXPECT_EQ(ParseWwwAuthenticate("Basic realm=\"cam\"")->scheme, AuthScheme::kBasic);
  // Covers a lower-case scheme, escaped quotes inside a quoted value and an unquoted nonce.
  EXPECT_EQ(ParseWwwAuthenticate("digest realm=\"a \\\"b\\\"\",nonce=1,stale=TRUE")->realm, "a \"b\"");
  EXPECT_TRUE(ParseWwwAuthenticate("Digest realm=r, nonce=n, stale=true")->stale);

  // A Digest challenge needs a nonce, and one that names SHA-256 is refused rather than answered
  // with another hash.
  for (const char* bad : {"Bearer realm=\"x\"", "Digest realm=\"x\"", "Digest realm=x, nonce=n, algorithm=SHA-256",
                          "Digest realm=x, nonce=n, qop=\"auth-int\"", ""})
    EXPECT_FALSE(ParseWwwAuthenticate(bad)) << bad;
}

// Builds the response directly, without the parser, giving every challenge its own header in the
// order passed. That order matters to the test that lists Basic before Digest.
RtspResponse Unauthorized(std::initializer_list<std::string> challenges) {
  RtspResponse r;
  r.status = 401;
  for (const auto& c : challenges) r.headers.push_back({"WWW-Authenticate", c});
  return r;
}

TEST(Authenticator, AnswersDigestWithQop) {
  // The injected function fixes the cnonce. It is part of the hashed text, so a random one would
  // make the expected response impossible to write down.
  Authenticator auth([] { return std::string("0a4f113b"); });
  auth.SetUsernameAndPassword("Mufasa", "Circle Of Life");
  EXPECT_FALSE(auth.Authorization("GET", "/dir/index.html")) << "nothing before a challenge";
  ASSERT_TRUE(auth.OnUnauthorized(Unauthorized(
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""})));
  // RFC 2617, section 3.5.
  EXPECT_EQ(*auth.Authorization("GET", "/dir/index.html"),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001, "
            "cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  // The count rises with each value produced for the same nonce. The call made before the
  // challenge produced nothing and used up no number, so this one is the second.
  EXPECT_NE(auth.Authorization("GET", "/dir/index.html")->find("nc=00000002"), std::string::npos);
}

TEST(Authenticator, PrefersDigestAndAnswersOnce) {
  Authenticator auth;
  auth.SetUsernameAndPassword("admin", "12345");
  const auto challenge = Unauthorized({"Basic realm=\"Surveillance Server\"",
                                       "Digest realm=\"Surveillance Server\", nonce=\"98481030\""});
  // Digest is chosen although Basic comes first. This challenge offers no qop, so the answer below
  // carries no nc or cnonce and needs no injected function.
  ASSERT_TRUE(auth.OnUnauthorized(challenge));
  // md5(md5("admin:Surveillance Server:12345") ":98481030:" md5("DESCRIBE:rtsp://127.0.0.1/live"))
  EXPECT_EQ(*auth.Authorization("DESCRIBE", "rtsp://127.0.0.1/live"),
            "Digest username=\"admin\", realm=\"Surveillance Server\", nonce=\"98481030\", "
            "uri=\"rtsp://127.0.0.1/live\", response=\"3fe211503e7da3ae2f0431a7dea3aa31\"");
  EXPECT_FALSE(auth.OnUnauthorized(challenge)) << "a second 401 in a row means the credentials are wrong";
  auth.OnAnswered();
  EXPECT_TRUE(auth.OnUnauthorized(challenge)) << "a later expiry of the nonce gets its answer";
}

TEST(Authenticator, BasicAndRefusals) {
  Authenticator auth;
  auth.SetUsernameAndPassword("Aladdin", "open sesame");
  ASSERT_TRUE(auth.OnUnauthorized(Unauthorized({"Basic realm=\"WallyWorld\""})));
  // The value is the Base64 form of "Aladdin:open sesame"; realm, method and URI do not enter into
  // it.
  EXPECT_EQ(*auth.Authorization("OPTIONS", "*"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");  // RFC 7617

  Authenticator none;
  EXPECT_FALSE(none.OnUnauthorized(Unauthorized({"Basic realm=\"x\""}))) << "no credentials";
  Authenticator broken;
  broken.SetUsernameAndPassword("admin\r\nX-Injected: 1", "p");
  // A line break in the user name makes the credentials count as absent, so the text after it
  // cannot become a header of its own.
  EXPECT_FALSE(broken.HasCredentials());
  Authenticator unusable;
  unusable.SetUsernameAndPassword("a", "b");
  EXPECT_FALSE(unusable.OnUnauthorized(Unauthorized({"Negotiate abc"})));
}

TEST(RtspRequestText, CarriesCseqAndUserAgent) {
  RtspRequest r{"SETUP", "rtsp://10.0.0.2/live/trackID=1", {{"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}}, ""};
  // CSeq and User-Agent come before the caller's own headers. There is no body, so no
  // Content-Length is written.
  EXPECT_EQ(*BuildRequest(r, 3, "Tessera"),
            "SETUP rtsp://10.0.0.2/live/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: Tessera\r\n"
            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
  RtspRequest p{"SET_PARAMETER", "rtsp://h/", {{"Session", "abc"}}, "x: y\r\n"};
  // An empty agent name leaves out its line, and the body "x: y\r\n" gives Content-Length 6,
  // counting the line end.
  EXPECT_EQ(*BuildRequest(p, 9, ""),
            "SET_PARAMETER rtsp://h/ RTSP/1.0\r\nCSeq: 9\r\nSession: abc\r\nContent-Length: 6\r\n\r\nx: y\r\n");
}

// A blank in the method or URI would shift the parts of the request line, and a line break in a
// URI or header value would start a new header. BuildRequest returns nothing for these instead of
// escaping or trimming them.
TEST(RtspRequestText, RefusesTextThatWouldAddLines) {
  const RtspRequest cases[] = {
      {"DESCRIBE", "rtsp://h/a b", {}, ""},
      {"DESCRIBE", "rtsp://h/a\r\nX: 1", {}, ""},
      {"DESCRIBE", "", {}, ""},
      {"DE SCRIBE", "rtsp://h/", {}, ""},
      {"PLAY", "rtsp://h/", {{"Session", "1\r\nX: 2"}}, ""},
      {"PLAY", "rtsp://h/", {{"Bad Name", "1"}}, ""},
  };
  for (const auto& r : cases) EXPECT_FALSE(BuildRequest(r, 1, "ua")) << r.method << " " << r.uri;
}

TEST(PendingRequests, MatchesByCseqOrTheLatest) {
  PendingRequests pending;
  const uint32_t a = pending.NextCseq();
  const uint32_t b = pending.NextCseq();
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  ASSERT_TRUE(pending.Add({a, "OPTIONS", 10}));
  ASSERT_TRUE(pending.Add({b, "DESCRIBE", 20}));
  EXPECT_FALSE(pending.Match(7)) << "an answer to nothing we asked";
  // An answer without a CSeq goes to the request added last. A match also removes its entry: this
  // takes 2, the next line takes 1, and the third lookup finds nothing left.
  EXPECT_EQ(pending.Match(std::nullopt)->method, "DESCRIBE");
  EXPECT_EQ(pending.Match(1)->tag, 10u);
  EXPECT_FALSE(pending.Match(std::nullopt));
  // The earlier matches emptied the table, so exactly kMaxPending entries fit and the next Add is
  // refused.
  for (std::size_t i = 0; i < PendingRequests::kMaxPending; ++i) ASSERT_TRUE(pending.Add({pending.NextCseq(), "X", 0}));
  EXPECT_FALSE(pending.Add({pending.NextCseq(), "X", 0}));
}

}  // namespace
}  // namespace tessera::rtsp
