// The camera's profiles handed out to inputs and streams, seen through the contexts they reach.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "device/profile_selection.h"
#include "device/tessera_device.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "soapH.h"

namespace {

using tessera::testing::RecordingContextFactory;

// Builds binding profile records on a context of its own.
class Profiles {
 public:
  Profiles() : context_(soap_new()) {}
  ~Profiles() {
    soap_destroy(context_);
    soap_end(context_);
    soap_free(context_);
  }

  struct Shape {
    std::string token;
    std::string source;  // empty: no video source configuration
    bool encoder = true;
    bool ptz = false;
    std::string name = {};
  };

  tt__Profile* Media1(const Shape& shape, const std::string& encoding = "H264") {
    auto* profile = soap_new_tt__Profile(context_);
    profile->token = shape.token;
    profile->Name = shape.name.empty() ? shape.token : shape.name;
    if (!shape.source.empty()) {
      profile->VideoSourceConfiguration = soap_new_tt__VideoSourceConfiguration(context_);
      profile->VideoSourceConfiguration->token = "vsc-" + shape.token;
      profile->VideoSourceConfiguration->SourceToken = shape.source;
    }
    if (shape.encoder) {
      profile->VideoEncoderConfiguration = soap_new_tt__VideoEncoderConfiguration(context_);
      profile->VideoEncoderConfiguration->Encoding = encoding;
    }
    if (shape.ptz) profile->PTZConfiguration = soap_new_tt__PTZConfiguration(context_);
    return profile;
  }

  tr2__MediaProfile* Media2(const Shape& shape, const std::string& encoding = "H264") {
    auto* profile = soap_new_tr2__MediaProfile(context_);
    profile->token = shape.token;
    profile->Name = shape.name.empty() ? shape.token : shape.name;
    profile->Configurations = soap_new_tr2__ConfigurationSet(context_);
    if (!shape.source.empty()) {
      profile->Configurations->VideoSource = soap_new_tt__VideoSourceConfiguration(context_);
      profile->Configurations->VideoSource->token = "vsc-" + shape.token;
      profile->Configurations->VideoSource->SourceToken = shape.source;
    }
    if (shape.encoder) {
      profile->Configurations->VideoEncoder = soap_new_tt__VideoEncoder2Configuration(context_);
      profile->Configurations->VideoEncoder->Encoding = encoding;
    }
    return profile;
  }

 private:
  soap* context_;
};

class ProfileAssignmentTest : public ::testing::Test {
 protected:
  ProfileAssignmentTest() { device.SetContextFactory(&contexts); }

  // The profile token of every stream of every input, by input then stream.
  std::vector<std::map<int, std::string>> Streams() const {
    std::vector<std::map<int, std::string>> out;
    for (int i = 0; i < device.InputCount(); ++i) {
      std::map<int, std::string> streams;
      if (const auto* input = device.Input(i)) {
        for (const auto& [stream, context] : input->Contexts()) streams[stream] = context->profileToken;
      }
      out.push_back(streams);
    }
    return out;
  }
  std::vector<std::string> Sources() const {
    std::vector<std::string> out;
    for (int i = 0; i < device.InputCount(); ++i) out.push_back(device.Input(i)->SourceToken());
    return out;
  }
  void Configure(const std::string& options) {
    device.ApplyDeviceXml(
        tessera::testing::ParseElement("<Device Enabled=\"0\" ipAddress=\"192.0.2.10" + options + "\"/>"), true);
    device.SelectConfiguration();
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  RecordingContextFactory contexts;
  Profiles make;
  TesseraDevice device{1, nullptr, nullptr};
};

TEST_F(ProfileAssignmentTest, Media1StreamZeroIsTheOverrideElseTheFirstWithPtz) {
  using Shape = Profiles::Shape;
  const std::vector<tt__Profile*> profiles = {
      make.Media1(Shape{"P1", "S"}), make.Media1(Shape{"P2", "S", true, true}), make.Media1(Shape{"P3", "S", true, true}),
      make.Media1(Shape{"NoEncoder", "S", false})};
  const struct {
    const char* options;
    std::map<int, std::string> streams;
  } cases[] = {
      {"", {{0, "P2"}, {1, "P1"}, {2, "P3"}}},
      {"#profile=2", {{0, "P3"}, {1, "P1"}, {2, "P2"}}},
      // Names compare ignoring case; the option text is lower-cased on the way in.
      {"#profile=P1", {{0, "P1"}, {1, "P2"}, {2, "P3"}}},
  };
  for (const auto& c : cases) {
    Configure(c.options);
    ResCode rc;
    device.ConfigureInputsFromProfiles(rc, profiles);
    EXPECT_EQ(Streams(), (std::vector<std::map<int, std::string>>{c.streams})) << c.options;
    EXPECT_EQ(rc.status, ResCode::kSuccess) << c.options;
  }
}

TEST_F(ProfileAssignmentTest, ChosenProfileKeepsStreamZeroAfterFifteenOthers) {
  std::vector<tt__Profile*> media1;
  std::vector<tr2__MediaProfile*> media2;
  for (int i = 1; i <= 20; ++i) {
    const std::string token = "P" + std::to_string(i);
    media1.push_back(make.Media1({token, "S", true, i == 20}));
    media2.push_back(make.Media2({token, "S"}));
  }
  ResCode rc;
  device.ConfigureInputsFromProfiles(rc, media1);
  auto streams = Streams().at(0);
  EXPECT_EQ(streams.size(), 16u);
  EXPECT_EQ(streams[0], "P20");
  EXPECT_EQ(streams[1], "P1");
  EXPECT_EQ(streams[15], "P15");

  Configure("#profile=17");
  device.ConfigureInputsFromMedia2Profiles(rc, media2);
  streams = Streams().at(0);
  EXPECT_EQ(streams[0], "P18") << "the 17th, counted from 0, of the profiles with an encoder";
  EXPECT_EQ(streams[15], "P15");
}

TEST_F(ProfileAssignmentTest, BankTwoOfATenSourceCameraServesSourcesFourToSeven) {
  Configure("#bank=2");
  std::vector<tt__Profile*> media1;
  std::vector<tr2__MediaProfile*> media2;
  for (int source = 0; source < 10; ++source) {
    const std::string s = "S" + std::to_string(source);
    media1.push_back(make.Media1({"M1-" + s, s}));
    media2.push_back(make.Media2({"M2-" + s, s}));
  }
  ResCode rc;
  device.ConfigureInputsFromProfiles(rc, media1);
  EXPECT_EQ(Sources(), (std::vector<std::string>{"S4", "S5", "S6", "S7"}));
  EXPECT_EQ(Streams()[1], (std::map<int, std::string>{{0, "M1-S5"}}));

  device.VideoSourceTokens().clear();
  device.ConfigureInputsFromMedia2Profiles(rc, media2);
  EXPECT_EQ(Sources(), (std::vector<std::string>{"S4", "S5", "S6", "S7"}));
  EXPECT_EQ(Streams()[3], (std::map<int, std::string>{{0, "M2-S7"}}));
  EXPECT_EQ(rc.status, ResCode::kSuccess);
}

TEST_F(ProfileAssignmentTest, Media2InputOnAnotherSourceTakesItsOwnFirstProfile) {
  // The index names no profile of source B: its input still gets stream 0, from its own profiles.
  Configure("#profile=1");
  const std::vector<tr2__MediaProfile*> profiles = {make.Media2({"A1", "A"}), make.Media2({"A2", "A"}),
                                                    make.Media2({"B1", "B"})};
  ResCode rc;
  device.ConfigureInputsFromMedia2Profiles(rc, profiles);
  EXPECT_EQ(Streams(), (std::vector<std::map<int, std::string>>{{{0, "A2"}, {1, "A1"}}, {{0, "B1"}}}));
}

TEST_F(ProfileAssignmentTest, EncodingsReachTheSlotsAndContexts) {
  const struct {
    const char* encoding;
    int slot;
    int context;
  } cases[] = {{"H265", 6, 6}, {"video/H264", 5, -1}, {"MPV4-ES", 4, -1}, {"JPEG", 0, 0}, {"G711", -1, -1}};
  for (const auto& c : cases) {
    ResCode rc;
    device.VideoSourceTokens().clear();
    device.ConfigureInputsFromMedia2Profiles(rc, {make.Media2({"P", "S"}, c.encoding)});
    const auto* input = device.Input(0);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->EncoderSlots().at(0).codec, c.slot) << c.encoding;
    EXPECT_EQ(input->FindContext(0)->encoderCode, c.context) << c.encoding;
    EXPECT_EQ(input->EncoderSlots().at(0).sourceConfigurationToken, "vsc-P") << c.encoding;
  }
}

TEST_F(ProfileAssignmentTest, Media1EncodingsReachTheSlots) {
  const struct {
    const char* encoding;
    int slot;
  } cases[] = {{"H264", 5}, {"H265", 6}, {"MPEG4", 4}, {"JPEG", 0}, {"video/H264", -1}, {"", -1}};
  for (const auto& c : cases) {
    ResCode rc;
    device.VideoSourceTokens().clear();
    device.ConfigureInputsFromProfiles(rc, {make.Media1({"P", "S"}, c.encoding)});
    const auto* input = device.Input(0);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->EncoderSlots().at(0).codec, c.slot) << c.encoding;
  }
}

TEST_F(ProfileAssignmentTest, SourcesAreInputsInTheOrderTheyFirstAppear) {
  ResCode rc;
  device.ConfigureInputsFromProfiles(rc, {make.Media1({"B1", "B"}), make.Media1({"A1", "A"}), make.Media1({"B2", "B"})});
  EXPECT_EQ(Sources(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Streams(), (std::vector<std::map<int, std::string>>{{{0, "B1"}, {1, "B2"}}, {{0, "A1"}}}));
  EXPECT_TRUE(device.InputsConfigured());
}

}  // namespace
