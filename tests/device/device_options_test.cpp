// The per-device options after "#" in the camera address, as one connection reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_options.h"
#include "util/param_map.h"

namespace {

using tessera::device::DeviceOptions;
using tessera::device::SelectDeviceOptions;

// The chosen options together with the lines logged on the way, in order, so that a test can check
// both from one call.
struct Selected {
  DeviceOptions options;
  std::vector<std::string> lines;
};

// Takes the same path for each text: a new map over the schema, parsing, then selection with the
// camera's address, which begins each log line. The callback's integer is ignored, so the tests
// say nothing about it.
Selected Select(const std::string& text) {
  tessera::util::ParamMap map(tessera::device::kDeviceOptionsSchema.data(), tessera::device::kDeviceOptionsSchema.size());
  map.Parse(text);
  Selected out;
  out.options = SelectDeviceOptions(map, "192.0.2.10", [&](int, const std::string& line) { out.lines.push_back(line); });
  return out;
}

// Compares whole lines. Some of the expected texts end in a space and others in a line break, and
// both have to match exactly.
bool Logged(const Selected& s, const std::string& line) {
  return std::find(s.lines.begin(), s.lines.end(), line) != s.lines.end();
}

TEST(DeviceOptions, NoOptionsLeaveEveryFieldAtItsDefault) {
  const Selected s = Select("");
  const DeviceOptions& o = s.options;
  EXPECT_EQ(o.profileIndex, -1);
  EXPECT_FALSE(o.profileOverride);
  EXPECT_TRUE(o.overrides.transport.empty());
  EXPECT_FALSE(o.nat);
  EXPECT_EQ(o.timestampMode, DeviceOptions::kCameraTime);
  EXPECT_FALSE(o.bank.has_value());
  // HTTP/1.0 is the default here; the option http=1.1 turns it off.
  EXPECT_TRUE(o.http10);
  EXPECT_EQ(o.overrides.events, tessera::settings::EventType::kUnset);
  EXPECT_EQ(o.useCaps, 0u);
  EXPECT_EQ(o.tunnelAlive, 0u);
  EXPECT_FALSE(o.configFromCamera);
  EXPECT_EQ(o.media1, 0u);
  EXPECT_EQ(o.overrides.motion, tessera::settings::MotionEngine::kNone);
  EXPECT_FALSE(o.wstoken);
  EXPECT_EQ(o.templateMode, 0u);
  // These lines report the absence of an option, so they are expected although the text was empty.
  for (const char* line : {"192.0.2.10 getting config from json config file if present\n",
                           "192.0.2.10 No Media1 override, will use Media2 and fallback to Media1 services\n",
                           "192.0.2.10 motion override not found, will dynamically determine motion configuration interface\n",
                           "192.0.2.10 No wstoken override, will prefer digest then fallback to token\n"}) {
    EXPECT_TRUE(Logged(s, line)) << line;
  }
}

TEST(DeviceOptions, ProfileByIndexOrByName) {
  // A number is an index and leaves the name empty; other text is a name, stored in lower case.
  // The last value has only digits but does not fit a 32-bit index, so it is used as a name and
  // the index stays -1.
  const struct {
    const char* text;
    int32_t index;
    const char* name;
    const char* line;
  } cases[] = {
      {"profile=2", 2, "", "192.0.2.10 Accessing Profile by index : '2' "},
      {"profile=Main", -1, "main", "192.0.2.10 Accessing Profile by name : 'main' "},
      {"profile=99999999999", -1, "99999999999", "192.0.2.10 Fallback to Profile by name : '99999999999' "},
  };
  for (const auto& c : cases) {
    const Selected s = Select(c.text);
    EXPECT_TRUE(s.options.profileOverride) << c.text;
    EXPECT_EQ(s.options.profileIndex, c.index) << c.text;
    EXPECT_EQ(s.options.profileName, c.name) << c.text;
    EXPECT_TRUE(Logged(s, c.line)) << c.text;
  }
}

TEST(DeviceOptions, BankNatAndConversionFailures) {
  // The cases separate two kinds of unusable value. A number that is not admitted, such as bank=5
  // or nat=2, leaves the default without the conversion line, while text that is no number, such
  // as bank=x, is logged too. For bank=3,4 the first number is taken.
  const struct {
    const char* text;
    std::optional<int32_t> bank;
    bool nat;
    bool convertLine;
  } cases[] = {
      {"bank=3", 3, false, false}, {"bank=3,4", 3, false, false}, {"bank=5", std::nullopt, false, false},
      {"bank=x", std::nullopt, false, true}, {"nat=1", std::nullopt, true, false}, {"nat=2", std::nullopt, false, false},
      {"nat=yes", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    const Selected s = Select(c.text);
    EXPECT_EQ(s.options.bank, c.bank) << c.text;
    EXPECT_EQ(s.options.nat, c.nat) << c.text;
    // The log line quotes the value alone, so the part up to and including the equals sign is cut
    // off.
    const std::string value = std::string(c.text).substr(std::string(c.text).find('=') + 1);
    EXPECT_EQ(Logged(s, "192.0.2.10 Unable to convert Parameter '" + value + "' "), c.convertLine) << c.text;
  }
}

TEST(DeviceOptions, ValuesTheSchemaAdmits) {
  // Each row names all five fields, so an option that disturbs another field is noticed. Values
  // not admitted, such as http=2.0, leave the default. For timestamp, local gives 1, the same as
  // no option, and server gives 2. The template mode depends on a pair: netconfig=on alone gives
  // 2, together with absoluteptz=on it gives 1.
  const struct {
    const char* text;
    bool http10;
    uint32_t tunnel;
    uint32_t timestamp;
    tessera::settings::MotionEngine motion;
    uint32_t templates;
  } cases[] = {
      {"http=1.1", false, 0, 1, tessera::settings::MotionEngine::kNone, 0},
      {"http=2.0", true, 0, 1, tessera::settings::MotionEngine::kNone, 0},
      {"tunnel_alive=get_parameter", true, 2, 1, tessera::settings::MotionEngine::kNone, 0},
      {"timestamp=local", true, 0, 1, tessera::settings::MotionEngine::kNone, 0},
      {"timestamp=server", true, 0, 2, tessera::settings::MotionEngine::kNone, 0},
      {"motion=region", true, 0, 1, tessera::settings::MotionEngine::kRegion, 0},
      {"motion=event", true, 0, 1, tessera::settings::MotionEngine::kNone, 0},
      {"netconfig=on&absoluteptz=on", true, 0, 1, tessera::settings::MotionEngine::kNone, 1},
      {"netconfig=on", true, 0, 1, tessera::settings::MotionEngine::kNone, 2},
  };
  for (const auto& c : cases) {
    const DeviceOptions o = Select(c.text).options;
    EXPECT_EQ(o.http10, c.http10) << c.text;
    EXPECT_EQ(o.tunnelAlive, c.tunnel) << c.text;
    EXPECT_EQ(o.timestampMode, c.timestamp) << c.text;
    EXPECT_EQ(o.overrides.motion, c.motion) << c.text;
    EXPECT_EQ(o.templateMode, c.templates) << c.text;
  }
  // The option's name is found despite its capital letter, and its value is stored in lower case.
  EXPECT_EQ(Select("Transport=UDP").options.overrides.transport, "udp");
}

}  // namespace
