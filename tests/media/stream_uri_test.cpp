/*
 * Pins down how a stream address is split into parts, how it is written back as text, and how the
 * options behind a '#' choose the transport. A parse returns 0 on success and fills public fields,
 * which the predicates and ToString then read, so the tests set those fields directly after
 * parsing to reach each case. Most tests run a table of rows and name the failing input in the
 * message. The refusal tests first load a good address, because a failed parse has to leave the
 * earlier state in place.
 */
#include "media/stream_uri.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace transport {
namespace {

using Options = std::map<std::string, std::string>;

TEST(ContentStreamUri, SplitsAnAddressIntoItsParts) {
  const struct {
    std::string text;
    std::string scheme, user, password, host, port, path;
    ETransportType type;
  } cases[] = {
      {"rtsp://10.0.0.5/Streaming/Channels/101", "rtsp", "", "", "10.0.0.5", "0", "Streaming/Channels/101",
       ETransportType::Rtsp},
      {"rtsp://admin:p@ss@cam.local:8554/live?a=1:2", "rtsp", "admin", "p@ss", "cam.local", "8554", "live?a=1:2",
       ETransportType::Rtsp},
      {"rtsph://viewer@[2001:db8::1]:80", "rtsph", "viewer", "", "[2001:db8::1]", "80", "", ETransportType::RtspHttp},
      {"RTSPT://h/", "RTSPT", "", "", "h", "0", "", ETransportType::RtspTcp},
      {"rtmp://h:1935/app", "rtmp", "", "", "h", "1935", "app", ETransportType::None},
  };
  for (const auto& c : cases) {
    ContentStreamUri uri;
    ASSERT_EQ(uri.ParseStreamAddress(c.text), 0) << c.text;
    EXPECT_EQ(uri.scheme, c.scheme) << c.text;
    EXPECT_EQ(uri.user, c.user) << c.text;
    EXPECT_EQ(uri.password, c.password) << c.text;
    EXPECT_EQ(uri.host, c.host) << c.text;
    EXPECT_EQ(uri.port, c.port) << c.text;
    EXPECT_EQ(uri.path, c.path) << c.text;
    EXPECT_EQ(uri.transportType, c.type) << c.text;
    // A scheme that names a transport, even rtsph, does not count as an explicit choice; a
    // transport option does.
    EXPECT_FALSE(uri.explicitTransport);
  }
}

TEST(ContentStreamUri, RefusesWhatIsNoAddressAndKeepsItsParts) {
  const std::string cases[] = {
      "",
      "10.0.0.5/live",
      "://h/live",
      "rtsp://",
      "rtsp://user@/live",
      "rtsp://h:/live",
      "rtsp://h:65536/live",
      "rtsp://h:80a/live",
      "rtsp://[::1/live",
      "rtsp://[::1]x/live",
      "rtsp://h/live\r\nCSeq: 9",  // would break the request line
      std::string("rtsp://h/li\0ve", 14),
  };
  for (const std::string& text : cases) {
    ContentStreamUri uri;
    ASSERT_EQ(uri.ParseStreamAddress("rtsp://kept:1/p"), 0);
    EXPECT_NE(uri.ParseStreamAddress(text), 0) << text;
    EXPECT_EQ(uri.host, "kept") << text;
    EXPECT_EQ(uri.port, "1") << text;
  }
}

TEST(ZkContentStreamUri, TransportNamesAndKinds) {
  ZkContentStreamUri uri;
  const struct {
    ETransportType type;
    const char* name;
    bool tunnelled, secure, interleaved;
  } cases[] = {
      {ETransportType::Rtsp, "rtsp", false, false, false},
      {ETransportType::RtspUdp, "rtspu", false, false, false},
      {ETransportType::RtspTcp, "rtspt", false, false, true},
      {ETransportType::Http, "http", false, false, false},
      {ETransportType::RtspHttp, "rtsph", true, false, true},
      {ETransportType::RtspHttps, "rtsphs", true, true, true},
  };
  for (const auto& c : cases) {
    // The three predicates read this field, whereas the two name functions work from their
    // argument.
    uri.transportType = c.type;
    EXPECT_STREQ(uri.TransportName(c.type), c.name);
    EXPECT_EQ(uri.TransportFromName(c.name), c.type) << c.name;
    EXPECT_EQ(uri.IsTunnelled(), c.tunnelled) << c.name;
    EXPECT_EQ(uri.IsSecureTunnel(), c.secure) << c.name;
    EXPECT_EQ(uri.IsInterleaved(), c.interleaved) << c.name;
  }
  // The short names are accepted on input only: "udp" gives RtspUdp, which is written back as
  // "rtspu".
  EXPECT_EQ(uri.TransportFromName("udp"), ETransportType::RtspUdp);
  EXPECT_EQ(uri.TransportFromName("tcp"), ETransportType::RtspTcp);
  // The lookup itself is case-sensitive, so the folding that lets RTSPT work as a scheme has to
  // happen before it.
  EXPECT_EQ(uri.TransportFromName("RTSPH"), ETransportType::None);
  EXPECT_EQ(uri.TransportFromName(""), ETransportType::None);
  // A value without a name gives an empty string, not null.
  EXPECT_STREQ(uri.TransportName(static_cast<ETransportType>(5)), "");
}

// A direct stream writes its own port: 8554 appears even without embedPort, 80 is left out even
// with it, and a missing port becomes 554 when embedPort is set. A tunnelled type ignores the
// address port: with 8554 in the address and tunnelPort 8080, embedPort gives 8080, and without
// embedPort no port is written.
TEST(ZkContentStreamUri, ToStringWritesThePortOnlyWhereItIsNeeded) {
  const struct {
    std::string address;
    ETransportType type;
    std::uint16_t tunnelPort;
    bool embedPort, embedCredentials;
    std::string text;
  } cases[] = {
      {"rtsp://h:554/a", ETransportType::Rtsp, 0, false, false, "rtsp://h/a"},
      {"rtsp://h:80/a", ETransportType::Rtsp, 0, true, false, "rtsp://h/a"},
      {"rtsp://h:8554/a", ETransportType::Rtsp, 0, false, false, "rtsp://h:8554/a"},
      {"rtsp://h/a", ETransportType::Rtsp, 0, false, false, "rtsp://h/a"},
      {"rtsp://h/a", ETransportType::Rtsp, 0, true, false, "rtsp://h:554/a"},
      {"rtsp://h:8554/a", ETransportType::RtspHttp, 8080, false, false, "rtsp://h/a"},
      {"rtsp://h:8554/a", ETransportType::RtspHttp, 8080, true, false, "rtsp://h:8080/a"},
      {"rtsp://h/a", ETransportType::RtspHttps, 0, true, false, "rtsp://h:554/a"},
      {"rtsp://u:p@h:8554", ETransportType::Rtsp, 0, false, true, "rtsp://u:p@h:8554"},
      {"rtsp://u:p@h:8554", ETransportType::Rtsp, 0, false, false, "rtsp://h:8554"},
  };
  for (const auto& c : cases) {
    ZkContentStreamUri uri;
    ASSERT_EQ(uri.ParseStreamAddress(c.address), 0);
    // Has to follow the parse, which sets the type from the scheme. The text still begins with
    // "rtsp" for the tunnelled types.
    uri.transportType = c.type;
    uri.tunnelPort = c.tunnelPort;
    uri.embedPort = c.embedPort;
    uri.embedCredentials = c.embedCredentials;
    EXPECT_EQ(uri.ToString(), c.text) << c.address;
  }
}

TEST(ZkContentStreamUri, ClearKeepsOnlyEmbedCredentials) {
  ZkContentStreamUri uri;
  ASSERT_EQ(uri.ParseStreamAddress("rtsph://u:p@h:81/a"), 0);
  uri.tunnelPort = 8080;
  uri.embedPort = true;
  uri.embedCredentials = true;
  uri.explicitTransport = true;
  uri.Clear();
  EXPECT_EQ(uri.host, "");
  EXPECT_EQ(uri.port, "0");
  EXPECT_EQ(uri.transportType, ETransportType::None);
  EXPECT_FALSE(uri.explicitTransport);
  EXPECT_EQ(uri.tunnelPort, 0);
  EXPECT_FALSE(uri.embedPort);
  EXPECT_TRUE(uri.embedCredentials);
}

// Both '#' and '&' separate options, and a later duplicate wins. A piece without exactly one '='
// is dropped, so "a&b=1=2&&c=3" stores only c, while "audio=" is kept with an empty value. An
// unknown transport name still counts as explicit and replaces the scheme's Rtsp with None.
TEST(ContentStreamFragmentUri, OptionsAreStoredAsWrittenAndSetTheTransport) {
  const struct {
    std::string options;
    Options stored;
    ETransportType type;
    bool explicitTransport;
    std::uint16_t tunnelPort;
  } cases[] = {
      {"Transport=RTSPH&tunnelport=8080", {{"Transport", "RTSPH"}, {"tunnelport", "8080"}},
       ETransportType::RtspHttp, true, 8080},
      {"transport=bogus", {{"transport", "bogus"}}, ETransportType::None, true, 0},
      {"transport=tcp#transport=udp", {{"transport", "udp"}}, ETransportType::RtspUdp, true, 0},
      {"a&b=1=2&&c=3", {{"c", "3"}}, ETransportType::Rtsp, false, 0},
      {"##audio=&&#stream=1#", {{"audio", ""}, {"stream", "1"}}, ETransportType::Rtsp, false, 0},
      {"", {}, ETransportType::Rtsp, false, 0},
      {"tunnelport= +443x", {{"tunnelport", " +443x"}}, ETransportType::Rtsp, false, 443},
      // A port that is not one names none, rather than some other port.
      {"tunnelport=abc", {{"tunnelport", "abc"}}, ETransportType::Rtsp, false, 0},
      {"tunnelport=70000", {{"tunnelport", "70000"}}, ETransportType::Rtsp, false, 0},
      {"tunnelport=-1", {{"tunnelport", "-1"}}, ETransportType::Rtsp, false, 0},
      {"tunnelport=99999999999999999999", {{"tunnelport", "99999999999999999999"}}, ETransportType::Rtsp, false, 0},
  };
  for (const auto& c : cases) {
    ContentStreamFragmentUri uri;
    ASSERT_EQ(uri.Parse("rtsp://h/a#" + c.options), 0) << c.options;
    EXPECT_EQ(uri.options, c.stored) << c.options;
    EXPECT_EQ(uri.transportType, c.type) << c.options;
    EXPECT_EQ(uri.HasExplicitTransport(), c.explicitTransport) << c.options;
    // Leading blanks and a plus sign are skipped and reading stops at the first non-digit, so "
    // +443x" gives 443. Cut to 16 bits, 70000 would become 4464 and -1 would become 65535; both
    // must give 0.
    EXPECT_EQ(uri.tunnelPort, c.tunnelPort) << c.options;
    EXPECT_EQ(uri.path, "a");
  }
}

TEST(ContentStreamFragmentUri, ParseKeepsOrDropsEarlierOptions) {
  ContentStreamFragmentUri uri;
  ASSERT_EQ(uri.Parse("rtsp://h/a#audio=1"), 0);
  // The address part fails, so the option behind it must not be stored either.
  EXPECT_NE(uri.Parse("nonsense#stream=2"), 0);
  EXPECT_EQ(uri.options, (Options{{"audio", "1"}}));
  EXPECT_EQ(uri.host, "h");
  // A successful parse replaces the whole option set, even when the new address has no '#'.
  ASSERT_EQ(uri.Parse("rtsp://g/b"), 0);
  EXPECT_TRUE(uri.options.empty());
  EXPECT_EQ(uri.host, "g");
}

TEST(ContentStreamFragmentUri, BoolOptions) {
  ContentStreamFragmentUri uri;
  ASSERT_EQ(uri.Parse("rtsp://h/a#a=TRUE&b=On&c=1&d=yes&e=0&f="), 0);
  const struct {
    const char* key;
    bool present, on;
  } cases[] = {
      {"a", true, true}, {"b", true, true}, {"c", true, true}, {"d", true, false},
      {"e", true, false}, {"f", true, false}, {"A", false, false}, {"g", false, false},
  };
  for (const auto& c : cases) {
    // Starts as true so that the rows for absent keys prove the call writes false. The return
    // value tells only whether the key exists: "d=yes" is present but off, since just true, on and
    // 1 count, in any case. Keys are matched exactly, so "A" does not find "a".
    bool on = true;
    EXPECT_EQ(uri.GetBoolOption(c.key, on), c.present) << c.key;
    EXPECT_EQ(on, c.on) << c.key;
  }
}

}  // namespace
}  // namespace transport
