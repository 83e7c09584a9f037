// The built library making sure that stream 0 of a simulated camera's input has an audio source and an
// encoder the host can take, over Media1 and Media2: which requests go out for each of the camera's
// layouts, what the writes carry, and what the camera's profile holds afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "camera_sim.h"
#include "child_process.h"
#include "host_fixture.h"
#include "streaming_camera_test.h"

namespace tessera::system_test {
namespace {

using tessera::camera::AudioEncoderOffer;
using tessera::camera::AudioOptionOffer;
using tessera::camera::CameraSettings;

// Each test hands Run a camera layout, then reads the simulator's request log and state once the
// stream is closed. The expected lists are compared whole, so an extra, missing or reordered audio
// request fails a test just as a wrong one does.
class AudioSetupTest : public StreamingCameraTest {
 protected:
  // The audio-in requests of the contexts, in order, with AddConfiguration named by what it adds; the
  // device's own probes (GetAudioSources, GetAudioOutputs) and the audio output's decoder query are left out.
  std::vector<std::string> AudioRequests() {
    std::vector<std::string> out;
    for (const auto& r : sim.Requests(0)) {
      if (r.operation == "GetAudioSources" || r.operation == "GetAudioOutputs") continue;
      if (r.operation == "AddConfiguration") {
        // Media2 adds sources and encoders through one operation, so the body tells them apart.
        // The angle brackets make the match exact: ">AudioSource<" does not match a longer element
        // text. A body naming both types gives two entries, source first whatever their order in
        // the body; one that names neither gives none.
        for (const char* type : {"AudioSource", "AudioEncoder"}) {
          if (r.body.find(std::string(">") + type + "<") != std::string::npos) out.push_back("Add" + std::string(type));
        }
        continue;
      }
      if (r.operation.find("Audio") != std::string::npos && r.operation.find("Decoder") == std::string::npos)
        out.push_back(r.operation);
    }
    return out;
  }
  // With no such request the result is empty, so a later find gives npos and the test fails at its
  // own expectation.
  std::string FirstBody(const std::string& operation) {
    for (const auto& r : sim.Requests(0))
      if (r.operation == operation) return r.body;
    return {};
  }
  // The media services' operations after the nth one named profile, up to the first encoder options that
  // follow.
  std::vector<std::string> FirstContextRequests(const std::string& profile, int nth) {
    // The target filter drops requests to other services, so the expected lists need to name only
    // media operations.
    std::vector<std::string> operations;
    for (const auto& r : sim.Requests(0))
      if (r.target.find("media") != std::string::npos) operations.push_back(r.operation);
    auto at = operations.begin();
    // The first search starts at the beginning, later ones just past the last match. With nth 2
    // and the log P, A, P, B it stops on the second P. The check against end() keeps at + 1 from
    // stepping past the end when there are fewer matches.
    for (int i = 0; i < nth && at != operations.end(); ++i) {
      at = std::find(i == 0 ? operations.begin() : at + 1, operations.end(), profile);
    }
    if (at == operations.end()) return {};
    const auto end = std::find(at, operations.end(), "GetVideoEncoderConfigurationOptions");
    // The profile request itself is left out and the closing options request is kept. If that
    // request never came, all that follows is returned, so a failed comparison shows how far the
    // context got.
    return {at + 1, end == operations.end() ? end : end + 1};
  }
  // The options text is appended to the device address: "#media1=on" gives the Media1 runs, an
  // empty text the Media2 ones. Callers wrap the call in ASSERT_NO_FATAL_FAILURE because a fatal
  // assertion in here only leaves this function, not the test.
  void Run(CameraSettings settings, const std::string& options) {
    settings.codecs = {tessera::camera::Codec::kH264, tessera::camera::Codec::kJpeg};  // both have Media1 encoders
    sim.AddCamera(settings);
    ASSERT_NO_FATAL_FAILURE(StartStreaming(DeviceElement(1, sim.Port(0), "127.0.0.1" + options)));
    // The audio set-up has to be in the log before the stream is closed, since the tests compare
    // complete lists.
    ASSERT_TRUE(WaitForCount("GetStreamUri", 2));
    CloseAndJoin();
    ExpectWellFormedAudioBodies();
  }
  // Every audio request's envelope passes an outside XML parser (xmllint), namespaces included.
  void ExpectWellFormedAudioBodies() {
    // Without the tool the check is skipped with a message and the test goes on.
    if (access(kXmllint, X_OK) != 0) {
      std::cout << kXmllint << " is missing: the request bodies are not checked\n";
      return;
    }
    int checked = 0;
    for (const auto& r : sim.Requests(0)) {
      // This takes in more than AudioRequests does: device probes, decoder queries and
      // AddConfiguration bodies that carry no audio type are checked too.
      if (r.operation.find("Audio") == std::string::npos && r.operation != "AddConfiguration") continue;
      const std::string path = "request-" + std::to_string(checked++) + ".xml";
      // The temporary stream closes at the end of this statement, so the file is complete before
      // xmllint opens it.
      std::ofstream(path, std::ios::binary) << r.body;
      // xmllint reports a prefix without its namespace and still exits with 0: what it says counts.
      const auto said = tessera::camera::RunForOutput(
          {"/bin/sh", "-c", std::string(kXmllint) + " --noout --nonet " + path + " 2>&1"});
      ASSERT_TRUE(said.has_value()) << r.operation << ": " << r.body;
      EXPECT_EQ(*said, "") << r.operation << ": " << r.body;
    }
    // Guards against a loop that matched nothing and so proved nothing. It must hold for the
    // camera without audio sources as well, which also goes through Run.
    EXPECT_GT(checked, 0);
  }
  static constexpr char kXmllint[] = "/usr/bin/xmllint";
};

TEST_F(AudioSetupTest, Media1AddsTheSourceAndTheCompatibleG711Encoder) {
  ASSERT_NO_FATAL_FAILURE(Run(CameraSettings{}, "#media1=on"));
  EXPECT_EQ(AudioRequests(),
            (std::vector<std::string>{"GetCompatibleAudioSourceConfigurations", "AddAudioSourceConfiguration",
                                      "GetCompatibleAudioEncoderConfigurations", "AddAudioEncoderConfiguration"}));
  // at() throws when the profile holds no audio encoder, which fails the test too.
  EXPECT_EQ(sim.State(0).profileAudioEncoders.at("Profile_0_0"), "AudioEncoderConfig_0");
  const Record record = Host().Snapshot();
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1 Search found an audio encoder configuration with "
                                     "tt__AudioEncoding__G711"),
            1u);
  EXPECT_EQ(record.LinesStartingWith("127.0.0.1 Successfully added audio encoder configuration to profile"), 1u);
}

TEST_F(AudioSetupTest, Media1SwitchesAG726OnlyCameraToG711FromItsOptions) {
  CameraSettings settings;
  // The only configuration is G726, so the library has to ask for the options and write G711
  // before it adds the encoder.
  settings.audioEncoders = {AudioEncoderOffer{"AudioEncoderConfig_0", "G726", true, 32, 8}};
  settings.audioEncoderOptions = {AudioOptionOffer{"G726", {16, 32}, {8}}, AudioOptionOffer{"G711", {32, 64}, {8}}};
  ASSERT_NO_FATAL_FAILURE(Run(settings, "#media1=on"));
  EXPECT_EQ(AudioRequests(),
            (std::vector<std::string>{"GetCompatibleAudioSourceConfigurations", "AddAudioSourceConfiguration",
                                      "GetCompatibleAudioEncoderConfigurations", "GetAudioEncoderConfigurationOptions",
                                      "SetAudioEncoderConfiguration", "AddAudioEncoderConfiguration"}));
  const std::string set = FirstBody("SetAudioEncoderConfiguration");
  EXPECT_NE(set.find("<tt:Encoding>G711</tt:Encoding>"), std::string::npos) << set;
  // Of the G711 bitrates offered, 32 and 64, the write carries 64.
  EXPECT_NE(set.find("<tt:Bitrate>64</tt:Bitrate>"), std::string::npos) << set;
  EXPECT_NE(set.find("<trt:ForcePersistence>true</trt:ForcePersistence>"), std::string::npos) << set;
  // The body shows what was sent; this shows that the camera took it over.
  EXPECT_EQ(sim.State(0).audioEncodings.at("AudioEncoderConfig_0"), "G711");
}

TEST_F(AudioSetupTest, Media1WithoutAMulticastAddressFindsNoUsableEncoder) {
  CameraSettings settings;
  // The encoding is G711, as Media1 accepts elsewhere; only the false flag, the missing multicast
  // address, rules it out. The source is still added, but no options request or encoder add
  // follows.
  settings.audioEncoders = {AudioEncoderOffer{"AudioEncoderConfig_0", "G711", false, 64, 8}};
  ASSERT_NO_FATAL_FAILURE(Run(settings, "#media1=on"));
  EXPECT_EQ(AudioRequests(),
            (std::vector<std::string>{"GetCompatibleAudioSourceConfigurations", "AddAudioSourceConfiguration",
                                      "GetCompatibleAudioEncoderConfigurations"}));
  EXPECT_EQ(Host().Snapshot().LinesStartingWith("127.0.0.1 no AudioEncoderConfigurations"), 1u);
}

TEST_F(AudioSetupTest, Media2AddsTheSourceThenASupportedEncoder) {
  ASSERT_NO_FATAL_FAILURE(Run(CameraSettings{}, ""));
  EXPECT_EQ(AudioRequests(), (std::vector<std::string>{"GetAudioSourceConfigurations", "AddAudioSource",
                                                       "GetAudioEncoderConfigurations", "AddAudioEncoder"}));
  EXPECT_EQ(sim.State(0).profileAudioEncoders.at("Profile_0_0"), "AudioEncoderConfig_0");
  EXPECT_EQ(Host().Snapshot().LinesStartingWith("127.0.0.1 Compatible Audio Encoder configuration found string2"), 1u);
}

TEST_F(AudioSetupTest, Media2KeepsAProfileEncoderItCanDeliver) {
  CameraSettings settings;
  settings.profileAudioEncoder = "AudioEncoderConfig_0";  // PCMU
  ASSERT_NO_FATAL_FAILURE(Run(settings, ""));
  // The profile already holds a usable encoder, so neither a source request nor an add goes out.
  EXPECT_EQ(AudioRequests(), (std::vector<std::string>{"GetAudioEncoderConfigurations"}));
  EXPECT_EQ(Host().Snapshot().LinesStartingWith("127.0.0.1 Current Audio Encoder configuration is supported string2"),
            1u);
}

TEST_F(AudioSetupTest, Media2SwitchesTheProfileEncoderToAnOfferedEncodingAndSendsItsName) {
  CameraSettings settings;
  settings.audioEncoders = {AudioEncoderOffer{"AudioEncoderConfig_0", "G726", true, 32, 8}};
  settings.profileAudioEncoder = "AudioEncoderConfig_0";
  settings.audioEncoderOptions = {AudioOptionOffer{"G726", {32}, {8}}, AudioOptionOffer{"PCMU", {64}, {8}}};
  ASSERT_NO_FATAL_FAILURE(Run(settings, ""));
  // The configuration is already in the profile, so the write is enough and no add follows it.
  EXPECT_EQ(AudioRequests(),
            (std::vector<std::string>{"GetAudioEncoderConfigurations", "GetAudioEncoderConfigurationOptions",
                                      "SetAudioEncoderConfiguration"}));
  const std::string set = FirstBody("SetAudioEncoderConfiguration");
  // Media2 names the encoding PCMU, where the Media1 write says G711.
  EXPECT_NE(set.find("<tt:Encoding>PCMU</tt:Encoding>"), std::string::npos) << set;
  EXPECT_EQ(sim.State(0).audioEncodings.at("AudioEncoderConfig_0"), "PCMU");
}

// The first context's requests, from its own profile request to its first encoder options: the decoder
// query runs first, then audio in, then the video chain.
TEST_F(AudioSetupTest, Media1RunsTheDecoderQueryThenAudioInBeforeTheVideoChain) {
  ASSERT_NO_FATAL_FAILURE(Run(CameraSettings{}, "#media1=on"));
  EXPECT_EQ(FirstContextRequests("GetProfile", 1),
            (std::vector<std::string>{"GetAudioDecoderConfigurationOptions", "GetAudioDecoderConfigurations",
                                      "GetCompatibleAudioSourceConfigurations", "AddAudioSourceConfiguration",
                                      "GetCompatibleAudioEncoderConfigurations", "AddAudioEncoderConfiguration",
                                      "GetVideoEncoderConfigurationOptions"}));
}

// The camera's list may repeat a rate: each accepted value, 8 and 8000, asks for the decoders once.
TEST_F(AudioSetupTest, Media1AsksForTheDecodersOncePerAcceptedRate) {
  CameraSettings settings;
  // 8 stands here five times and 8000 twice, yet two requests are expected; 16 adds none.
  settings.decoderSampleRates = {8, 8, 16, 8000, 8, 8000, 8, 8};
  ASSERT_NO_FATAL_FAILURE(Run(settings, "#media1=on"));
  std::size_t calls = 0;
  for (const auto& r : sim.Requests(0)) calls += r.operation == "GetAudioDecoderConfigurations";
  EXPECT_EQ(calls, 2u);
}

TEST_F(AudioSetupTest, Media2RunsTheDecoderQueryThenAudioInBeforeTheVideoChain) {
  // These are raw operation names, so both adds read AddConfiguration; the query before each tells
  // source from encoder. The two decoder requests come in the opposite order to Media1.
  ASSERT_NO_FATAL_FAILURE(Run(CameraSettings{}, ""));
  // The device's own profile list comes first; the context's is the second.
  EXPECT_EQ(
      FirstContextRequests("GetProfiles", 2),
      (std::vector<std::string>{"GetAudioDecoderConfigurations", "GetAudioDecoderConfigurationOptions",
                                "GetAudioSourceConfigurations", "AddConfiguration", "GetAudioEncoderConfigurations",
                                "AddConfiguration", "GetVideoEncoderConfigurationOptions"}));
}

TEST_F(AudioSetupTest, ACameraWithoutAudioSourcesGetsNoAudioRequest) {
  CameraSettings settings;
  settings.audioSources = 0;
  ASSERT_NO_FATAL_FAILURE(Run(settings, ""));
  // The device's own probes may still go out, as AudioRequests filters them.
  EXPECT_TRUE(AudioRequests().empty()) << ::testing::PrintToString(AudioRequests());
}

}  // namespace
}  // namespace tessera::system_test
