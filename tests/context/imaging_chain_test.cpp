// The primary context's image adjustments over a scripted session: the camera's values as the host's
// percentages, the host's values written back, the lens limits, and the odd numbers cameras and hosts send.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tinyxml.h>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"

namespace {

using K = SoapCallKind;
using tessera::context::CameraToPercent;
using tessera::context::ImagingRange;
using tessera::context::PercentToCamera;
using tessera::context::PrimaryContext;
using tessera::testing::Envelope;
using tessera::testing::Fault;
using tessera::testing::ScriptedSession;

// The bounds go in as plain text, unparsed, so a test can give a camera that answers NaN, INF or
// 1e30.
std::string Range(const char* element, const std::string& min, const std::string& max) {
  return std::string("<tt:") + element + "><tt:Min>" + min + "</tt:Min><tt:Max>" + max + "</tt:Max></tt:" + element +
         ">";
}

// Options with the four adjustments on one range, and what else is given.
std::string Options(const std::string& min, const std::string& max, const std::string& more = "") {
  // The extra elements land between Contrast and Sharpness, where Exposure and Focus stand in the
  // ONVIF element order.
  return Envelope("<timg:GetOptionsResponse><timg:ImagingOptions>" + Range("Brightness", min, max) +
                  Range("ColorSaturation", min, max) + Range("Contrast", min, max) + more +
                  Range("Sharpness", min, max) + "</timg:ImagingOptions></timg:GetOptionsResponse>");
}

// Only the brightness varies. On a range of 0 to 255 the fixed values come out even: saturation 51
// is 20 percent, contrast 204 is 80 and sharpness 0 is 0. The tests rely on these.
std::string Settings(const std::string& brightness, const std::string& more = "") {
  return Envelope("<timg:GetImagingSettingsResponse><timg:ImagingSettings><tt:Brightness>" + brightness +
                  "</tt:Brightness><tt:ColorSaturation>51</tt:ColorSaturation><tt:Contrast>204</tt:Contrast>" + more +
                  "<tt:Sharpness>0</tt:Sharpness></timg:ImagingSettings></timg:GetImagingSettingsResponse>");
}

// The token matches the fixture's profileToken. The configurations are empty, so the source token
// the chain needs is the one the fixture sets by hand.
const std::string kProfile = Envelope(
    "<tr2:GetProfilesResponse><tr2:Profiles token=\"P0\"><tr2:Name>Main</tr2:Name><tr2:Configurations>"
    "</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>");
const std::string kSetAnswer = Envelope("<timg:SetImagingSettingsResponse/>");

// Each test plays the camera: a request waits in the session's pending list until Answer hands it
// a response, and the context then queues what follows. A full round is GetOptions,
// GetImagingSettings and, where the host's values differ, SetImagingSettings with one more read.
class ImagingChainTest : public ::testing::Test {
 protected:
  // The imaging address and the source token are both needed before the context asks for imaging
  // options; the last test takes them away in turn.
  ImagingChainTest() {
    device.imaging = "http://192.0.2.10/onvif/imaging";
    primary.profileToken = "P0";
    primary.sourceSummary.sourceToken = "VS0";
  }
  // Looked up on every call, so a test never holds on to a session the device has since replaced.
  ScriptedSession& Session() { return *device.LastSession(); }
  // The profile answered, the stream URI's request dropped: the imaging chain is next.
  void StartChain() {
    primary.StartProfileRequests();
    Session().Answer(kProfile);
    // Keeps the newest request alone. The list must not be empty here, since end() - 1 would then
    // be out of bounds.
    Session().pending.erase(Session().pending.begin(), Session().pending.end() - 1);
    // A failed ASSERT leaves this helper but not the calling test, which runs on and fails at its
    // own checks.
    ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgGetOptions});
  }
  // Goes through the document the host would receive, so it gives the percentage as text. "(none)"
  // keeps a missing attribute apart from an empty one and avoids making a string from null.
  std::string Written(const char* attribute) {
    TiXmlElement element("Input");
    primary.WriteInputConfigXml(element, input);
    const char* value = element.Attribute(attribute);
    return value != nullptr ? value : "(none)";
  }
  // Something must have been sent already. After an Answer this is still the request just
  // answered, even when the next one is pending.
  std::string LastBody() const { return device.LastSession()->sent.back().body; }
  bool Sends(const std::string& text) const { return LastBody().find(text) != std::string::npos; }
  // The attributes carry their own quotes and must parse, as the root element is dereferenced
  // unchecked. The result is false where a change has to go to the camera, and true where nothing
  // is left to do: equal values, -1 or a disabled device.
  bool HostChange(const char* attributes, bool restored = false) {
    TiXmlDocument document;
    document.Parse((std::string("<Input Number=\"0\" ") + attributes + "/>").c_str());
    return primary.ApplyInputConfigXml(*document.RootElement(), restored, input);
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  // Declared last, so it is destroyed first, while the device and input it was given still exist.
  // The stream factory stays empty because no test here opens a stream.
  PrimaryContext primary{device, input, {}};
};

TEST(ImagingConversions, PercentagesOnTheCameraRange) {
  const ImagingRange full{0.0f, 255.0f, true};
  const ImagingRange flat{50.0f, 50.0f, true};
  // The width of this range is twice the largest float. Subtracted as floats it would be infinite
  // and put 0 at 0 percent instead of the expected 50.
  const ImagingRange wide{-std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), true};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    ImagingRange range;
    float expected;
  };
  // The 7 is the fallback, returned when no percentage can be worked out: a NaN value, a range of
  // no width, a NaN bound or a default range. A finite value outside a usable range is clamped
  // instead, so 1e30 gives 100 and -1e30 gives 0.
  for (const Case& c :
       {Case{102.0f, full, 40.0f}, Case{255.0f, full, 100.0f}, Case{50.0f, flat, 7.0f}, Case{nan, full, 7.0f},
        Case{1e30f, full, 100.0f}, Case{-1e30f, full, 0.0f}, Case{0.0f, wide, 50.0f},
        Case{10.0f, ImagingRange{0.0f, nan, true}, 7.0f}, Case{10.0f, ImagingRange{}, 7.0f}}) {
    EXPECT_FLOAT_EQ(CameraToPercent(c.value, c.range, 7.0f), c.expected) << c.value;
  }
  // 127.5 goes to the even neighbour; what is no host percentage leaves the camera's value.
  EXPECT_EQ(PercentToCamera(50.0f, full, 9.0f), 128.0f);
  // 60 percent of 255 is exactly 153, so no rounding takes part.
  EXPECT_EQ(PercentToCamera(60.0f, full, 9.0f), 153.0f);
  for (const float odd : {-1.0f, 101.0f, nan}) EXPECT_EQ(PercentToCamera(odd, full, 9.0f), 9.0f) << odd;
  EXPECT_EQ(PercentToCamera(50.0f, flat, 9.0f), 9.0f);
  EXPECT_EQ(PercentToCamera(50.0f, ImagingRange{0.0f, std::numeric_limits<float>::infinity(), true}, 9.0f), 9.0f);
}

TEST_F(ImagingChainTest, FirstReadAdoptsTheCameraWithoutWriting) {
  // -1 stands for no value yet; it is also what the host may send to leave an adjustment alone.
  EXPECT_EQ(Written("Brightness"), "-1");
  EXPECT_EQ(Written("Sharpness"), "-1");
  StartChain();
  Session().Answer(Options("0", "255"));
  EXPECT_TRUE(Sends("<timg:VideoSourceToken>VS0</timg:VideoSourceToken>")) << LastBody();
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgGetImagingSettings});
  const ResCode read = Session().Answer(Settings("102"));
  // The stored values went from -1 to the camera's, which the caller learns through this flag.
  EXPECT_TRUE(read.changed);
  EXPECT_TRUE(Session().pending.empty()) << "no write while the host has no values";
  EXPECT_EQ(Written("Brightness"), "40");
  // The host's attribute is Saturation, while the camera's element is ColorSaturation.
  EXPECT_EQ(Written("Saturation"), "20");
  EXPECT_EQ(Written("Contrast"), "80");
  EXPECT_EQ(Written("Sharpness"), "0");
  EXPECT_EQ(primary.FocusMovable(), 0);
  EXPECT_EQ(primary.FocusSpeedMax(), 0);
}

TEST_F(ImagingChainTest, RestoredValuesAreWrittenAndReadBack) {
  // Restored values are stored at once, before the camera has been asked anything, unlike a live
  // change.
  EXPECT_FALSE(HostChange("Brightness=\"50\" Contrast=\"80\" Saturation=\"20\" Sharpness=\"0\"", true));
  EXPECT_EQ(Written("Brightness"), "50");
  StartChain();
  Session().Answer(Options("0", "255"));
  const ResCode read = Session().Answer(Settings("102"));
  // The camera's 102 is 40 percent against the host's 50. The host's value wins, so nothing is
  // adopted and a write is queued.
  EXPECT_FALSE(read.changed);
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgSetImagingSettings});
  Session().Answer(kSetAnswer);
  // 50 percent of 255 is 127.5, which rounds to the even 128.
  EXPECT_TRUE(Sends("<tt:Brightness>128</tt:Brightness>")) << LastBody();
  EXPECT_TRUE(Sends("<tt:ColorSaturation>51</tt:ColorSaturation>")) << "others as the camera gave them";
  EXPECT_TRUE(Sends("<tt:Contrast>204</tt:Contrast>"));
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgGetOptions});
  Session().Answer(Options("0", "255"));
  // 128 of 255 is about 50.2 percent, which the document still shows as 50. If this read could
  // write again, a camera that rounds its values could keep the chain going round.
  const ResCode reread = Session().Answer(Settings("128"));
  EXPECT_TRUE(reread.changed);
  EXPECT_TRUE(Session().pending.empty()) << "the read after a write never writes";
  EXPECT_EQ(Written("Brightness"), "50");
}

TEST_F(ImagingChainTest, LiveChangeWritesTheHostValueAndKeepsTheStoredOneUntilTheReadBack) {
  StartChain();
  Session().Answer(Options("0", "255"));
  Session().Answer(Settings("102"));
  EXPECT_FALSE(HostChange("Brightness=\"60\" Contrast=\"-1\""));
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Image settings have changed."));
  // The host keeps seeing the camera's 40 until a read confirms the new value.
  EXPECT_EQ(Written("Brightness"), "40");
  // A live change does not write directly. It starts from the options again, so the percentage is
  // converted on a range just read.
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgGetOptions});
  Session().Answer(Options("0", "255"));
  Session().Answer(Settings("102"));
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgSetImagingSettings});
  Session().Answer(kSetAnswer);
  EXPECT_TRUE(Sends("<tt:Brightness>153</tt:Brightness>")) << LastBody();
  // The write carries every adjustment, and one the host left alone goes back as the camera last
  // gave it.
  EXPECT_TRUE(Sends("<tt:Contrast>204</tt:Contrast>")) << "the host's -1 changes nothing";
  Session().Answer(Options("0", "255"));
  Session().Answer(Settings("153"));
  EXPECT_EQ(Written("Brightness"), "60");

  // The same values again, or -1 for all: nothing to do.
  host.Clear();
  // 153 of 255 is 60 percent and 204 is 80, so both match what is stored.
  EXPECT_TRUE(HostChange("Brightness=\"60\" Contrast=\"80\""));
  EXPECT_TRUE(HostChange("Brightness=\"-1\" Contrast=\"-1\" Saturation=\"-1\" Sharpness=\"-1\""));
  EXPECT_TRUE(Session().pending.empty());
  EXPECT_EQ(Written("Brightness"), "60");
  device.enabled = false;
  EXPECT_TRUE(HostChange("Brightness=\"70\""));
  EXPECT_EQ(Written("Brightness"), "70") << "a disabled device stores at once";
  // Holds only because the log was cleared after the first change, which had written this very
  // line.
  EXPECT_FALSE(host.Logged("192.0.2.10: Context Acme Cam. Image settings have changed."));
}

TEST_F(ImagingChainTest, FlatRangesAndOddCameraNumbersKeepThePercentageAndSendTheCameraValue) {
  // Brightness on a range of no width, the others on 0..255.
  const std::string options =
      Envelope("<timg:GetOptionsResponse><timg:ImagingOptions>" + Range("Brightness", "50", "50") +
               Range("ColorSaturation", "0", "255") + Range("Contrast", "0", "255") + Range("Sharpness", "0", "255") +
               "</timg:ImagingOptions></timg:GetOptionsResponse>");
  StartChain();
  Session().Answer(options);
  Session().Answer(Settings("NaN"));
  // Neither the NaN nor the flat range gives a percentage, so Brightness stays at -1 while
  // Contrast, in the same answer, is adopted.
  EXPECT_EQ(Written("Brightness"), "-1");
  EXPECT_EQ(Written("Contrast"), "80");
  EXPECT_FALSE(HostChange("Brightness=\"30\" Contrast=\"30\""));
  Session().Answer(options);
  Session().Answer(Settings("50"));
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgSetImagingSettings});
  Session().Answer(kSetAnswer);
  EXPECT_TRUE(Sends("<tt:Brightness>50</tt:Brightness>")) << "the camera's own value: " << LastBody();
  // 30 percent of 255 is 76.5, and the even neighbour is 76. Brightness was asked for 30 too, but
  // has no range to place it on.
  EXPECT_TRUE(Sends("<tt:Contrast>76</tt:Contrast>"));
  Session().Answer(options);
  Session().Answer(Settings("1e30"));
  EXPECT_EQ(Written("Brightness"), "-1") << "no place on a range of no width";

  // Starts a read by hand without a host change, this time with a usable range, so the same 1e30
  // is clamped to 100.
  primary.QueueSoapCall(primary.MakeRequest(K::TimgGetOptions));
  Session().Answer(Options("0", "255"));
  Session().Answer(Settings("1e30"));
  EXPECT_EQ(Written("Brightness"), "100");
}

TEST_F(ImagingChainTest, CameraValuesOffTheirRangeAreLogged) {
  struct Case {
    const char* min;
    const char* max;
    const char* value;
    const char* line;  // nullptr: no line
  };
  const std::string start = "192.0.2.10: Context Acme Cam. Imaging Brightness ";
  // One complete read. Whatever the second answer queues is dropped, so the next read starts with
  // its own request alone.
  const auto read = [&](const std::string& options, const std::string& settings) {
    primary.QueueSoapCall(primary.MakeRequest(K::TimgGetOptions));
    Session().Answer(options);
    Session().Answer(settings);
    Session().pending.clear();
  };
  // Values that cannot be placed keep the earlier 40, while finite ones outside the range are
  // clamped to 100 or 0. The 50 lies within 50 to 50 and is still logged, as a range of no width
  // has no percentages. The bounds 0 and 255 belong to the range and log nothing.
  for (const Case& c :
       {Case{"0", "255", "NaN", "NaN does not fit the camera's range 0 to 255; the host is shown 40"},
        Case{"0", "255", "1e30", "1e+30 does not fit the camera's range 0 to 255; the host is shown 100"},
        Case{"0", "255", "-4", "-4 does not fit the camera's range 0 to 255; the host is shown 0"},
        Case{"50", "50", "50", "50 does not fit the camera's range 50 to 50; the host is shown 40"},
        Case{"0", "INF", "3", "3 does not fit the camera's range 0 to inf; the host is shown 40"},
        Case{"0", "255", "255", nullptr}, Case{"0", "255", "0", nullptr}}) {
    // Puts the stored value back to 40, as 102 of 255, so that a clamped result of the case before
    // cannot carry over.
    read(Options("0", "255"), Settings("102"));
    ASSERT_EQ(Written("Brightness"), "40");
    // Cleared after the reset read, so the count below covers the case's own read only.
    host.Clear();
    read(Envelope("<timg:GetOptionsResponse><timg:ImagingOptions>" + Range("Brightness", c.min, c.max) +
                  "</timg:ImagingOptions></timg:GetOptionsResponse>"),
         Settings(c.value));
    const auto lines = host.LogLines();
    const auto logged =
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    if (c.line == nullptr) {
      EXPECT_EQ(logged, 0) << c.value;
    } else {
      EXPECT_EQ(logged, 1) << c.value;
      EXPECT_TRUE(host.Logged(start + c.line)) << c.value << "\n" << ::testing::PrintToString(lines);
    }
  }
}

TEST_F(ImagingChainTest, LensLimitsFromFocusAndExposure) {
  StartChain();
  // The iris bounds show both conversions to int: a fraction to cut and a number no int can hold.
  const std::string focus = "<tt:Exposure>" + Range("Iris", "-3.5", "1e30") + "</tt:Exposure><tt:Focus>" +
                            Range("DefaultSpeed", "-1", "2.9") + "</tt:Focus>";
  Session().Answer(Options("0", "255", focus));
  Session().Answer(Settings("102",
                            "<tt:Exposure><tt:Mode>MANUAL</tt:Mode></tt:Exposure>"
                            "<tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode></tt:Focus>"));
  EXPECT_EQ(primary.FocusMovable(), 1);
  // 2.9 is cut to 2, and until the move options arrive both speed limits hold that number.
  EXPECT_EQ(primary.FocusSpeedMax(), 2);
  EXPECT_EQ(primary.FocusSpeedMin(), 2);
  EXPECT_EQ(primary.IrisMovable(), 1);
  // Converting 1e30 straight to int is undefined in C++, so the limit has to stop at the largest
  // int.
  EXPECT_EQ(primary.IrisMax(), std::numeric_limits<int>::max());
  // Cut towards zero; rounding down would give -4.
  EXPECT_EQ(primary.IrisMin(), -3);
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgGetMoveOptions});
  Session().Answer(Envelope("<timg:GetMoveOptionsResponse><timg:MoveOptions><tt:Continuous>" +
                            Range("Speed", "-1", "1") +
                            "</tt:Continuous></timg:MoveOptions></timg:GetMoveOptionsResponse>"));
  // The Speed range of the move options replaces the limits taken from DefaultSpeed.
  EXPECT_EQ(primary.FocusSpeedMax(), 1);
  EXPECT_EQ(primary.FocusSpeedMin(), -1);

  // Focus without a speed range: both limits 1 and no move options; automatic modes move nothing.
  primary.QueueSoapCall(primary.MakeRequest(K::TimgGetOptions));
  Session().Answer(Options("0", "255"));
  Session().Answer(Settings("102", "<tt:Focus><tt:AutoFocusMode>AUTO</tt:AutoFocusMode></tt:Focus>"));
  EXPECT_TRUE(Session().pending.empty());
  EXPECT_EQ(primary.FocusMovable(), 0);
  EXPECT_EQ(primary.FocusSpeedMax(), 1);
  EXPECT_EQ(primary.IrisMovable(), 0);
  // The earlier iris limit is gone, so limits follow the latest read and do not linger.
  EXPECT_EQ(primary.IrisMax(), 0);
}

TEST_F(ImagingChainTest, MissingOptionsEndTheChainAndIrisCommandsAreRefusedOnce) {
  StartChain();
  Session().Answer(Envelope("<timg:GetOptionsResponse/>"));
  EXPECT_TRUE(host.Logged("192.0.2.10 No imaging options returned from camera. Imaging settings will not be enabled"));
  EXPECT_TRUE(Session().pending.empty());
  EXPECT_FALSE(HostChange("Brightness=\"60\""));
  EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::TimgGetOptions}) << "a host change asks again";
  // Emptied so that the check after the iris commands shows that they sent nothing.
  Session().pending.clear();

  // Zero asks for no movement, so it must not use up the single log line.
  primary.MoveIris(0);
  EXPECT_FALSE(host.Logged("192.0.2.10: Context Acme Cam. Iris moves are not supported; iris commands are ignored"));
  primary.MoveIris(-1);
  primary.MoveIris(1);
  EXPECT_TRUE(Session().pending.empty());
  const auto lines = host.LogLines();
  // Counted exactly, because two commands were refused and a mere search could not tell one line
  // from two.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "192.0.2.10: Context Acme Cam. Iris moves are not supported; iris commands are ignored"),
            1);
}

TEST_F(ImagingChainTest, NoChainWithoutImagingServiceOrSourceToken) {
  // Each half removes one condition and keeps the other, so either alone is seen to stop the
  // chain.
  device.imaging.clear();
  primary.StartProfileRequests();
  Session().Answer(kProfile);
  EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::Tr2GetStreamUri});
  device.imaging = "http://192.0.2.10/onvif/imaging";
  primary.sourceSummary.sourceToken.clear();
  // Ends the first round. Its unanswered stream request must be gone, or the last check would find
  // more than one pending.
  primary.Close(false);
  primary.StartProfileRequests();
  Session().Answer(kProfile);
  EXPECT_EQ(Session().PendingKinds(), std::vector<K>{K::Tr2GetStreamUri});
}

}  // namespace
