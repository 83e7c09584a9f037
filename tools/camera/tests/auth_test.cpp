// Credentials as a client presents them: HTTP Basic, HTTP Digest after its challenge, and WS-Security
// UsernameTokens checked against the camera's clock.
#include <gtest/gtest.h>

#include "auth_check.h"
#include "camera_sim.h"
#include "soap_client.h"

namespace tessera::camera {
namespace {

using testing::ClientAuth;
using testing::Credentials;
using testing::Envelope;
using testing::PostOptions;
using testing::SoapClient;

// Posts SOAP calls to an in-process camera set to one way of authenticating, and judges it by the
// status the client gets and by the requests the camera logged. A test first calls Add, whose
// index then selects the camera for Url, Requests and Configure. HTTP credentials travel in the
// post options beside the ready-made request, while a UsernameToken sits inside the envelope, so
// that test builds its own.
class Auth : public ::testing::Test {
 protected:
  // Only the password is set here, so the user name "admin" that the tests present is the default
  // of CameraSettings.
  int Add(AuthMode mode) {
    CameraSettings settings;
    settings.auth = mode;
    settings.password = "secret";
    return sim.AddCamera(settings);
  }
  std::string Url(int camera) { return sim.DeviceServiceUrl(camera); }

  CameraSim sim;
  SoapClient client;
  const std::string request = Envelope(testing::kDeviceNs, "GetDeviceInformation");
};

// The parts are joined in the order nonce, created, password, with the nonce as raw characters and
// not as base64.
TEST(PasswordDigest, IsBase64OfSha1OverNonceCreatedAndPassword) {
  // Expected value from: printf '0123456789abcdefghij2026-01-01T00:00:00Zsecret' | openssl sha1 -binary | base64
  EXPECT_EQ(PasswordDigest("0123456789abcdefghij", "2026-01-01T00:00:00Z", "secret"), "D7HiagPDMqKIWEikDJ43j0m54QZ=");
}

// One Post makes two requests: the first draws the challenge, and the second answers it with the
// nonce from that challenge.
TEST_F(Auth, DigestChallengeThenSuccessOnOneConnection) {
  const int camera = Add(AuthMode::kDigest);
  const auto result = client.Post(Url(camera), request, Credentials(ClientAuth::kDigest, "admin", "secret"));
  EXPECT_EQ(result.status, 200);
  const auto requests = sim.Requests(camera);
  // The checks below index both entries, so a different count has to stop the test here.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 401);
  EXPECT_EQ(requests[0].auth, AuthKind::kNone);
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[1].auth, AuthKind::kDigest);
  EXPECT_EQ(requests[1].operation, "GetDeviceInformation");
  EXPECT_EQ(requests[0].connection, requests[1].connection);

  // The log was copied into requests above, so these further posts do not disturb it. A wrong
  // password and an unknown user end in the same status.
  EXPECT_EQ(client.Post(Url(camera), request, Credentials(ClientAuth::kDigest, "admin", "wrong")).status, 401);
  EXPECT_EQ(client.Post(Url(camera), request, Credentials(ClientAuth::kDigest, "guest", "secret")).status, 401);
  // A client that accepts any method picks Digest from the challenge.
  EXPECT_EQ(client.Post(Url(camera), request, Credentials(ClientAuth::kAny, "admin", "secret")).status, 200);
}

TEST_F(Auth, DigestRefusesANonceTheCameraNeverGave) {
  const int camera = Add(AuthMode::kDigest);
  const std::string nonce = "00000000000000000000000000000000";
  // The answer is worked out by hand in the form without qop, MD5(ha1:nonce:ha2), so the header
  // needs no cnonce or nc.
  const std::string ha1 = Md5Hex("admin:tessera-camera:secret");
  const std::string ha2 = Md5Hex("POST:/onvif/device_service");
  const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + ha2);
  // No Credentials are given, so the client sends this header as written and does not start a
  // handshake that would fetch a real nonce.
  PostOptions options;
  options.headers.push_back("Authorization: Digest username=\"admin\", realm=\"tessera-camera\", nonce=\"" + nonce +
                            "\", uri=\"/onvif/device_service\", response=\"" + response + "\"");
  EXPECT_EQ(client.Post(Url(camera), request, options).status, 401);
}

TEST_F(Auth, BasicAcceptsOnlyTheRightPassword) {
  const int camera = Add(AuthMode::kBasic);
  // "secrets" catches a comparison that stops at the end of the right password. "admi" with
  // "nsecret" joins to the same letters as "admin" with "secret", so it catches one that loses the
  // place of the colon.
  const struct {
    PostOptions options;
    long status;
  } cases[] = {
      {Credentials(ClientAuth::kBasic, "admin", "secret"), 200},
      {Credentials(ClientAuth::kBasic, "admin", "secrets"), 401},
      {Credentials(ClientAuth::kBasic, "admi", "nsecret"), 401},
      {Credentials(ClientAuth::kNone, "", ""), 401},
  };
  for (const auto& c : cases) {
    const auto result = client.Post(Url(camera), request, c.options);
    EXPECT_EQ(result.status, c.status) << c.options.user << ":" << c.options.password;
    // A refusal must also name the scheme, or a client could not tell how to try again.
    if (c.status == 401) {
      bool challenged = false;
      for (const auto& header : result.headers) challenged = challenged || header.starts_with("WWW-Authenticate: Basic");
      EXPECT_TRUE(challenged);
    }
  }
  EXPECT_EQ(sim.Requests(camera).front().auth, AuthKind::kBasic);
}

TEST_F(Auth, UsernameTokenIsCheckedAgainstTheCameraClock) {
  platform::ManualClock clock(platform::SteadyTime(std::chrono::hours(1)), 1'767'225'600'000);  // 2026-01-01 00:00:00
  platform::ScopedClock installed(clock);
  const int camera = Add(AuthMode::kWsSecurity);
  // The camera now runs an hour ahead of the installed clock, at 01:00:00. A token created at
  // 01:04:00 is 240 seconds off and passes; one created at 00:00:00 is 3600 seconds off and fails,
  // although it matches the local clock.
  sim.Configure(camera, [](CameraSettings& s) { s.clockOffsetSeconds = 3600; });
  const std::string nonce = "0123456789abcdefghij";
  const struct {
    const char* what;
    std::string header;
    long status;
  } cases[] = {
      {"camera time", testing::UsernameTokenHeader("admin", "secret", nonce, "2026-01-01T01:00:00Z"), 200},
      {"within tolerance", testing::UsernameTokenHeader("admin", "secret", nonce, "2026-01-01T01:04:00Z"), 200},
      {"wrong password", testing::UsernameTokenHeader("admin", "secret!", nonce, "2026-01-01T01:00:00Z"), 400},
      {"wrong user", testing::UsernameTokenHeader("root", "secret", nonce, "2026-01-01T01:00:00Z"), 400},
      {"local clock, not the camera's", testing::UsernameTokenHeader("admin", "secret", nonce, "2026-01-01T00:00:00Z"), 400},
      {"no token", "", 400},
  };
  for (const auto& c : cases) {
    const auto result = client.Post(Url(camera), Envelope(testing::kDeviceNs, "GetDeviceInformation", "", c.header));
    EXPECT_EQ(result.status, c.status) << c.what;
    // This mode refuses with a SOAP fault and status 400, not with an HTTP challenge, so the
    // fault's subcode is what tells the reason.
    if (c.status == 400) {
      EXPECT_NE(result.body.find("ter:NotAuthorized"), std::string::npos) << c.what;
    }
  }
  EXPECT_EQ(sim.Requests(camera).front().auth, AuthKind::kWsSecurity);

  std::string plain = testing::UsernameTokenHeader("admin", "secret", nonce, "2026-01-01T01:00:00Z");
  // The 15 characters of "#PasswordDigest" are swapped and the digest value stays valid, so a
  // camera that ignored the type would answer 200. Were the text not found, replace would throw
  // and fail the test.
  const std::size_t type = plain.find("#PasswordDigest");
  plain.replace(type, 15, "#PasswordText");
  EXPECT_EQ(client.Post(Url(camera), Envelope(testing::kDeviceNs, "GetDeviceInformation", "", plain)).status, 400)
      << "only the digest form is taken";
}

TEST_F(Auth, DateAndTimeIsAnsweredBeforeAuthenticationExceptWhenEverythingIsDenied) {
  const auto dateTime = Envelope(testing::kDeviceNs, "GetSystemDateAndTime");
  for (const AuthMode mode : {AuthMode::kBasic, AuthMode::kDigest, AuthMode::kWsSecurity}) {
    const int camera = Add(mode);
    EXPECT_EQ(client.Post(Url(camera), dateTime).status, 200);
    sim.Configure(camera, [](CameraSettings& s) { s.openDateTime = false; });
    // The refusal is 401 or 400 depending on the mode, so only success is ruled out.
    EXPECT_NE(client.Post(Url(camera), dateTime).status, 200);
  }
  const int denying = Add(AuthMode::kDenyAlways);
  EXPECT_EQ(client.Post(Url(denying), dateTime).status, 401);
  EXPECT_EQ(client.Post(Url(denying), request, Credentials(ClientAuth::kDigest, "admin", "secret")).status, 401);
}

}  // namespace
}  // namespace tessera::camera
