// Serving a folder of recorded answers, and the command line that asks for one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "answer_folder.h"
#include "camera_sim.h"
#include "program_options.h"
#include "soap_client.h"
#include "soap_request.h"

namespace tessera::camera {
namespace {

using testing::Envelope;
using testing::FindText;
using testing::ParseAnswer;

// The r prefix is declared on the response element itself, so the inner markup has to use r: for
// its own elements. The namespace given here, not the file's name or folder, is what sets two
// recordings of the same operation apart.
std::string Recorded(std::string_view ns, std::string_view element, std::string_view inner) {
  return R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope"><SOAP-ENV:Body><r:)" +
         std::string(element) + " xmlns:r=\"" + std::string(ns) + "\">" + std::string(inner) + "</r:" +
         std::string(element) + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

class RecordedAnswers : public ::testing::Test {
 protected:
  // Builds a fresh folder for each test. The seed can be the same for every test of a run, so the
  // fixture's address is added to keep fixtures that exist at the same time apart.
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("tessera-answers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string(reinterpret_cast<uintptr_t>(this)));
    // The recorded address differs from the simulated camera's in scheme, host and port, so the
    // test can see that all three are replaced.
    Write("device_management/GetServicesResponse.xml",
          Recorded(testing::kDeviceNs, "GetServicesResponse",
                   "<r:Service><r:Namespace>http://www.onvif.org/ver10/media/wsdl</r:Namespace>"
                   "<r:XAddr>https://192.0.2.7:8443/onvif/Media</r:XAddr></r:Service>"));
    Write("media1/GetProfilesResponse.xml", Recorded(testing::kMediaNs, "GetProfilesResponse", "<r:Profiles token=\"m1\"/>"));
    // Has the same file name as the Media1 recording and sits one folder deeper, so finding it
    // takes a recursive search and a look at the namespace.
    Write("media2/deeper/GetProfilesResponse.xml",
          Recorded(testing::kMedia2Ns, "GetProfilesResponse", "<r:Profiles token=\"m2\"/>"));
    Write("device_management/GetServiceCapabilitiesResponse.xml",
          Recorded(testing::kDeviceNs, "GetServiceCapabilitiesResponse", "<r:Capabilities/>"));
    // A file that is no XML must not keep the others from being served.
    Write("notes.txt", "not an answer");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void Write(const std::string& relative, const std::string& text) {
    const auto path = folder / relative;
    // An ofstream does not create missing folders, so they have to exist before the file is
    // opened.
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before a camera reads the folder.
    std::ofstream(path) << text;
  }

  std::filesystem::path folder;
};

TEST_F(RecordedAnswers, AreServedByNamespaceAndOperationWithAddressesOnTheCamerasPort) {
  CameraSim sim;
  CameraSettings settings;
  settings.answersDir = folder.string();
  const int camera = sim.AddCamera(settings);
  testing::SoapClient client;
  const std::string url = sim.DeviceServiceUrl(camera);

  const auto services = ParseAnswer(client.Post(url, Envelope(testing::kDeviceNs, "GetServices")).body);
  EXPECT_EQ(FindText(services.body, "XAddr"), "http://127.0.0.1:" + std::to_string(sim.Port(camera)) + "/onvif/Media");
  EXPECT_EQ(FindText(services.body, "Namespace"), "http://www.onvif.org/ver10/media/wsdl") << "namespaces stay";

  // Both requests go to the device service's address, so only the namespace of the operation
  // element can decide between the two recordings.
  const auto media1 = ParseAnswer(client.Post(url, Envelope(testing::kMediaNs, "GetProfiles")).body);
  const auto media2 = ParseAnswer(client.Post(url, Envelope(testing::kMedia2Ns, "GetProfiles")).body);
  ASSERT_NE(media1.body, nullptr);
  ASSERT_NE(media2.body, nullptr);
  EXPECT_STREQ(media1.body->FirstChildElement()->Attribute("token"), "m1");
  EXPECT_STREQ(media2.body->FirstChildElement()->Attribute("token"), "m2");

  // Lacking: an operation without a file, and one whose only file answers another service.
  for (const auto& [ns, operation] : {std::pair{testing::kDeviceNs, "GetNTP"},
                                      std::pair{testing::kDeviceIoNs, "GetServiceCapabilities"}}) {
    // GetServiceCapabilities is recorded for the device service only. Asked for in the device-IO
    // namespace, it must be refused like GetNTP, which has no recording at all.
    const auto missing = client.Post(url, Envelope(ns, operation));
    EXPECT_EQ(missing.status, 500) << operation;
    EXPECT_NE(missing.body.find("ter:ActionNotSupported"), std::string::npos) << operation;
  }
  // The same operation in its recorded namespace is answered, so the refusal above came from the
  // namespace and not from the name.
  EXPECT_EQ(client.Post(url, Envelope(testing::kDeviceNs, "GetServiceCapabilities")).status, 200);
}

TEST(RewriteServiceAddresses, ReplacesOnlyTheAuthorityOfXAddrContent) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"<tt:XAddr>http://10.0.0.1/onvif/device_service</tt:XAddr>",
       "<tt:XAddr>http://127.0.0.1:81/onvif/device_service</tt:XAddr>"},
      {"<XAddr>https://cam:443/a</XAddr><XAddr>http://h</XAddr>",
       "<XAddr>http://127.0.0.1:81/a</XAddr><XAddr>http://127.0.0.1:81</XAddr>"},
      {"<tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace>",
       "<tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace>"},
      {"<tt:Uri>rtsp://10.0.0.1/x</tt:Uri><tt:XAddrs>http://a/b</tt:XAddrs>",
       "<tt:Uri>rtsp://10.0.0.1/x</tt:Uri><tt:XAddrs>http://a/b</tt:XAddrs>"},
      {"<tt:XAddr>", "<tt:XAddr>"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteServiceAddresses(c.in, 81), c.out) << c.in;
}

TEST(ProgramOptions, ReadTheDemoCommandLine) {
  std::string error;
  // The offset's value starts with a dash and must still be read as a value, not as the next
  // option. The two flags ending in -only take no value, so the word after each is an option
  // again.
  const auto options = ParseProgramOptions({"--port",        "8080",
                                            "--cameras",     "3",
                                            "--auth",        "digest",
                                            "--user",        "root",
                                            "--password",    "pw",
                                            "--offset",      "-3600",
                                            "--sources",     "2",
                                            "--profiles",    "4",
                                            "--media1-only", "--capabilities-only",
                                            "--answers",     "/srv/a",
                                            "--odd-answer",  "GetDeviceInformation=other-element",
                                            "--odd-answer",  "tr2:GetProfiles=empty-400"},
                                           &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->camera.port, 8080);
  EXPECT_EQ(options->cameras, 3);
  EXPECT_EQ(options->camera.auth, AuthMode::kDigest);
  EXPECT_EQ(options->camera.user, "root");
  EXPECT_EQ(options->camera.password, "pw");
  EXPECT_EQ(options->camera.clockOffsetSeconds, -3600);
  EXPECT_EQ(options->camera.videoSources, 2);
  EXPECT_EQ(options->camera.profilesPerSource, 4);
  // The -only flags work by switching the other side off: --media1-only clears media2, and
  // --capabilities-only clears getServices.
  EXPECT_FALSE(options->camera.media2);
  EXPECT_FALSE(options->camera.getServices);
  EXPECT_EQ(options->camera.answersDir, "/srv/a");
  // Repeating --odd-answer adds entries instead of replacing the earlier one. The text before the
  // equals sign becomes the key as typed, with its prefix if it has one.
  const std::map<std::string, OddAnswer> odd = {{"GetDeviceInformation", OddAnswer::kOtherElement},
                                                {"tr2:GetProfiles", OddAnswer::kEmptyHttp400}};
  EXPECT_EQ(options->camera.oddAnswers, odd);

  // Each list breaks one rule. In the fourth, 65535 is valid for one camera, but a second one
  // would need port 65536. The last two are an odd answer without a kind and one with an unknown
  // kind.
  const std::vector<std::string> refused[] = {
      {"--cameras", "2"},  // no port
      {"--port", "70000"},
      {"--port", "8080", "--auth", "kerberos"},
      {"--port", "65535", "--cameras", "2"},  // ports past 65535
      {"--port", "8080", "--offset"},
      {"--port", "8080", "--frobnicate"},
      {"--port", "8080", "--odd-answer", "GetProfiles"},
      {"--port", "8080", "--odd-answer", "GetProfiles=rude"},
  };
  for (const auto& arguments : refused) {
    std::string why;
    // The last argument labels a failure; it is the part that differs between most of the lists.
    EXPECT_FALSE(ParseProgramOptions(arguments, &why)) << arguments.back();
    EXPECT_FALSE(why.empty());
  }
}

TEST(ProgramOptions, MediaServerTakesTheCamerasPortAndCredentials) {
  std::string error;
  const auto replay = ParseProgramOptions({"--port", "8080", "--media", "--clip", "/c/clip.h264", "--rtsp-port", "8554",
                                           "--auth", "digest", "--user", "root", "--password", "pw", "--media-tcp-only",
                                           "--offset", "-90"},
                                          &error);
  ASSERT_TRUE(replay) << error;
  EXPECT_TRUE(replay->serveMedia);
  EXPECT_EQ(replay->media.clip, "/c/clip.h264");
  // Giving a clip also sets loop and shared, with no options of their own on this command line.
  EXPECT_TRUE(replay->media.loop && replay->media.shared);
  EXPECT_EQ(replay->media.port, 8554);
  EXPECT_EQ(replay->media.user, "root");
  EXPECT_EQ(replay->media.password, "pw");
  EXPECT_TRUE(replay->media.tcp);
  EXPECT_FALSE(replay->media.udp);
  EXPECT_EQ(replay->media.clockOffsetSeconds, -90) << "the streams keep the camera's clock";

  // No clip: a generated pattern per client, on a free port, and no Digest for an open camera.
  const auto pattern = ParseProgramOptions({"--port", "8080", "--media", "--user", "root", "--password", "pw"}, &error);
  ASSERT_TRUE(pattern) << error;
  EXPECT_TRUE(pattern->media.clip.empty());
  EXPECT_FALSE(pattern->media.shared);
  EXPECT_EQ(pattern->media.port, 0);
  // The same user and password as above are given, but without --auth the camera asks for none, so
  // the media server must not get them either.
  EXPECT_TRUE(pattern->media.user.empty() && pattern->media.password.empty());

  // The transport flags exclude each other, since together they would leave no transport. In the
  // last list --clip is the final word and so lacks its value.
  const std::vector<std::string> refused[] = {
      {"--port", "8080", "--clip", "/c/clip.h264"},  // a clip without the server
      {"--port", "8080", "--media", "--media-udp-only", "--media-tcp-only"},
      {"--port", "8080", "--media", "--clip"},
  };
  for (const auto& arguments : refused) {
    std::string why;
    EXPECT_FALSE(ParseProgramOptions(arguments, &why)) << arguments.back();
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace tessera::camera
