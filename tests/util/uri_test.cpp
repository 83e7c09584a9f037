#include "util/uri.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace tessera::util {
namespace {

TEST(GetUriRoot, SchemeHostPortAndSlash) {
  const struct {
    const char* uri;
    const char* root;
  } cases[] = {
      {"rtsp://10.0.0.1:554/live", "rtsp://10.0.0.1:554/"},
      {"http://192.168.1.10/onvif/device_service", "http://192.168.1.10/"},
      {"https://cam-2.example_net/onvif", "https://cam-2.example_net/"},
      {"rtsp://10.0.0.1:554", ""},               // no '/' after the authority
      {"rtsp://user:pass@10.0.0.1/live", ""},    // user information
      {"http://[fe80::1]/onvif", ""},            // bracketed address
      {"ftp://h/x", ""},
      {"HTTP://h/x", ""},
      {"http://h:/x", ""},
      {"http://h:80x/", ""},
      {"http:///x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUriRoot(c.uri), c.root) << c.uri;
}

TEST(RewriteUriHost, PutsTheReachableAddressInTheAuthority) {
  const char* device = "http://203.0.113.5:8080/onvif/device_service";
  const struct {
    const char* uri;
    const char* address;
    bool withPort;
    bool answer;
    const char* result;
  } cases[] = {
      {"http://192.168.1.10/onvif/media", device, false, true, "http://203.0.113.5:8080/onvif/media"},
      {"https://192.168.1.10:443/onvif/events", device, false, true, "https://203.0.113.5:8080/onvif/events"},
      {"rtsp://192.168.1.10:554/stream1", device, false, true, "rtsp://203.0.113.5:554/stream1"},
      {"rtsp://192.168.1.10:554/stream1", device, true, true, "rtsp://203.0.113.5:8080/stream1"},
      {"rtsp://192.168.1.10/stream1", device, true, true, "rtsp://203.0.113.5:8080/stream1"},
      {"rtsp://192.168.1.10:554/stream1", "203.0.113.5", false, true, "rtsp://203.0.113.5:554/stream1"},
      {"http://192.168.1.10:80/x", "http://203.0.113.5/", false, true, "http://203.0.113.5/x"},
      // Root equal to the address: nothing to do.
      {"http://203.0.113.5:8080/", "http://203.0.113.5:8080/", false, false, "http://203.0.113.5:8080/"},
      // An rtsp URI without a root: answered true, left alone.
      {"rtsp://192.168.1.10:554", device, false, true, "rtsp://192.168.1.10:554"},
      // Nothing readable in the address, or no root in the URI.
      {"http://192.168.1.10/x", "203.0.113.5:8080", false, false, "http://192.168.1.10/x"},
      {"http://192.168.1.10/x", "", false, false, "http://192.168.1.10/x"},
      {"http://u:p@192.168.1.10/x", device, false, false, "http://u:p@192.168.1.10/x"},
      {"rtsp://192.168.1.10:554/s", "", true, false, "rtsp://192.168.1.10:554/s"},
      // The host and port text also occurs outside the authority: only the authority changes.
      {"http://cam/x", "http://h:81/", false, true, "http://h:81/x"},
      {"http://h/onvif/h", "http://10.0.0.9/", false, true, "http://10.0.0.9/onvif/h"},
      {"rtsp://t/stream/t", "http://10.0.0.9/", false, true, "rtsp://10.0.0.9/stream/t"},
      {"rtsp://10.0.0.1:554/", "http://10.0.0.1:554/", true, true, "rtsp://10.0.0.1:554/"},
  };
  for (const auto& c : cases) {
    std::string uri = c.uri;
    EXPECT_EQ(RewriteUriHost(uri, c.address, c.withPort), c.answer) << c.uri << " with " << c.address;
    EXPECT_EQ(uri, c.result) << c.uri << " with " << c.address;
  }
}

TEST(PortFromUrl, ReadsOnlyTheAuthority) {
  const struct {
    const char* url;
    std::optional<int> port;
  } cases[] = {
      {"http://h/x", std::nullopt},
      {"http://h:81", 81},
      {"http://h:81/p:82", 81},
      {"rtsp://10.0.0.1:554/a:9", 554},
      {"http://h:81?q=1:2", 81},
      {"rtsp://user:pw@h:554/x", 554},
      {"rtsp://user:123@h/x", std::nullopt},
      {"http://[::1]:8080/", 8080},
      {"http://[::1]/", std::nullopt},
      {"http://:80/", std::nullopt},
      {"h:80", std::nullopt},
      {"://h:80", std::nullopt},
      {"http://h:81x/", std::nullopt},
      {"http://h:2147483647", INT_MAX},
      {"http://h:99999999999/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFromUrl(c.url), c.port) << c.url;
}

TEST(UrlHostIsAddress, OnlyAnAddressWrittenOutInTheAuthority) {
  const struct {
    const char* url;
    bool address;
  } cases[] = {
      {"http://127.0.0.1:8080/onvif/device_service", true},
      {"http://10.0.0.9/", true},
      {"https://255.255.255.255", true},
      {"http://user:pw@192.168.1.20:80/x", true},
      {"http://[::1]:8080/", true},
      {"http://[fe80::1%25eth0]/", true},
      {"http://camera.local:80/", false},
      {"http://10.0.0.9.example/", false},
      {"http://10.0.0/", false},
      {"http://10.0.0.256/", false},
      {"http://10.0.0.1000/", false},
      {"http://10..0.9/", false},
      {"http://10.0.0.9./", false},
      {"http://0x7f.0.0.1/", false},
      {"http://10.0.0.9@camera/", false},
      {"http://camera/10.0.0.9", false},
      {"http:///10.0.0.9", false},
      {"10.0.0.9:80", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlHostIsAddress(c.url), c.address) << c.url;
}

TEST(PortFromHostPort, DigitsAfterTheFirstColonWithDigits) {
  const struct {
    const char* text;
    std::optional<int> port;
  } cases[] = {
      {"10.0.0.1:8080", 8080}, {"10.0.0.1", std::nullopt}, {"a:99999999999", std::nullopt},
      {"a:b:80", 80},          {"h:80x", 80},              {":", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFromHostPort(c.text), c.port) << c.text;
}

TEST(ForceHttpsScheme, OnlyPlainHttpChanges) {
  const struct {
    const char* url;
    const char* result;
  } cases[] = {
      {"http://h/x", "https://h/x"}, {"https://h/", "https://h/"}, {"HTTP://h/", "HTTP://h/"},
      {"ftp://h/", "ftp://h/"},      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ForceHttpsScheme(c.url), c.result) << c.url;
}

TEST(UriFunctions, LongCameraTextsCostOnePass) {
  const std::string host(100'000, 'a');
  const std::string uri = "rtsp://" + host + ":554/stream";
  EXPECT_EQ(GetUriRoot(uri), "rtsp://" + host + ":554/");
  EXPECT_EQ(PortFromUrl(uri), 554);

  std::string rewritten = uri;
  EXPECT_TRUE(RewriteUriHost(rewritten, "http://10.0.0.9:8080/", true));
  EXPECT_EQ(rewritten, "rtsp://10.0.0.9:8080/stream");

  std::string service = "http://" + host;  // never reaches a '/'
  EXPECT_FALSE(RewriteUriHost(service, "http://" + host + "/", false));
  EXPECT_EQ(PortFromHostPort(std::string(100'000, ':')), std::nullopt);
  EXPECT_EQ(PortFromUrl("http://h:" + std::string(100'000, '9')), std::nullopt);
  EXPECT_EQ(GetUriRoot("http://h:" + std::string(100'000, '1')), "");
}

}  // namespace
}  // namespace tessera::util
