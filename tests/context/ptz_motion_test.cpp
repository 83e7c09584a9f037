// The host's PTZ commands over a scripted session: opcodes to coalesced moves, stops, presets and
// auxiliary commands, the lens commands, the action records, and the tour and alarm presets on a clock
// the test moves.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include "context/context_doubles.h"
#include "context/primary_context.h"
#include "host/fake_host.h"
#include "platform/clock.h"
#include "platform/descriptor_set.h"
#include "plugin/manager_fixture.h"
#include "settings/config_templates.h"

namespace {

using K = SoapCallKind;
using tessera::context::PrimaryContext;
using tessera::testing::Envelope;
using tessera::testing::ScriptedSession;

// The profile carries no PTZ configuration, so the node token has to come from the fixture, which
// sets it before the requests start.
const std::string kProfile = Envelope(
    "<tr2:GetProfilesResponse><tr2:Profiles token=\"P0\"><tr2:Name>Main</tr2:Name><tr2:Configurations>"
    "</tr2:Configurations></tr2:Profiles></tr2:GetProfilesResponse>");
// Gives pan, tilt and zoom velocities a range of -1 to 1, the scale the expected move values refer
// to, and offers the IRLamp command with the values On and Off.
const std::string kNode = Envelope(
    "<tptz:GetNodeResponse><tptz:PTZNode token=\"N0\"><tt:Name>N0</tt:Name><tt:SupportedPTZSpaces>"
    "<tt:ContinuousPanTiltVelocitySpace><tt:URI>u</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max>"
    "</tt:XRange><tt:YRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange></tt:ContinuousPanTiltVelocitySpace>"
    "<tt:ContinuousZoomVelocitySpace><tt:URI>z</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
    "</tt:ContinuousZoomVelocitySpace></tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>8"
    "</tt:MaximumNumberOfPresets><tt:HomeSupported>false</tt:HomeSupported>"
    "<tt:AuxiliaryCommands>tt:IRLamp|On</tt:AuxiliaryCommands><tt:AuxiliaryCommands>tt:IRLamp|Off"
    "</tt:AuxiliaryCommands></tptz:PTZNode></tptz:GetNodeResponse>");

// Numbers start at 1, and row i has token Ti and name Pi, so a test can read the preset number
// straight from the token that was sent.
std::string Presets(int count) {
  std::string rows;
  for (int i = 1; i <= count; ++i)
    rows +=
        "<tptz:Preset token=\"T" + std::to_string(i) + "\"><tt:Name>P" + std::to_string(i) + "</tt:Name></tptz:Preset>";
  return Envelope("<tptz:GetPresetsResponse>" + rows + "</tptz:GetPresetsResponse>");
}

class PtzMotionTest : public ::testing::Test {
 protected:
  // Runs the discovery with scripted answers so that the node's ranges and nine presets are known.
  // The waiting and recorded calls are then cleared, and a test sees just the calls it causes.
  PtzMotionTest() {
    device.ptz = "http://192.0.2.10/onvif/ptz";
    device.imaging = "http://192.0.2.10/onvif/imaging";
    primary.profileToken = "P0";
    primary.ptzNodeToken = "N0";
    primary.sourceSummary.sourceToken = "VS0";
    primary.StartProfileRequests();
    Session().Answer(kProfile);
    Session().AnswerKind(K::TptzGetNode, kNode);
    Session().AnswerKind(K::TptzGetPresets, Presets(9));
    Session().pending.clear();
    Session().sent.clear();
  }
  ScriptedSession& Session() { return *device.LastSession(); }
  // Builds one element from the attribute text and gives it to the context as the host would. The
  // attributes decide what it means: an opcode, an auxiliary name and value, or a timed action
  // record.
  void Host(const std::string& attributes, const char* name = "Input") {
    TiXmlDocument document;
    document.Parse(("<" + std::string(name) + " " + attributes + "/>").c_str());
    primary.OnAuxCommand(*document.RootElement());
  }
  // Stands for one pass of the loop. Requested motion becomes a SOAP call in FdSet; the descriptor
  // sets are thrown away.
  void Pass() {
    tessera::platform::DescriptorSet read, write, error;
    primary.FdSet(read, write, error);
  }
  // Every waiting call answered; the bodies of those of the kind.
  std::vector<std::string> Sent(K kind) {
    while (!Session().pending.empty()) Session().Answer(Envelope("<x/>"));
    std::vector<std::string> bodies;
    for (const auto& sent : Session().sent)
      if (sent.kind == kind) bodies.push_back(sent.body);
    Session().sent.clear();
    return bodies;
  }
  static bool Has(const std::string& body, const std::string& text) { return body.find(text) != std::string::npos; }
  // Moves the wall clock and passes the same second to the timeout check, so that code reading
  // either one sees the same time.
  void At(int64_t seconds) {
    clock.SetWallMs(seconds * 1000);
    primary.CheckTimeouts(static_cast<uint64_t>(seconds), 0);
  }
  // The preset tokens the go-tos carried, in order.
  std::vector<std::string> GoneTo() {
    std::vector<std::string> tokens;
    for (const std::string& body : Sent(K::TptzGotoPreset)) {
      // The 12 is the length of the searched text, so the token starts right behind the opening
      // tag and ends at the next angle bracket. The body must contain a preset token.
      const auto at = body.find("PresetToken>") + 12;
      tokens.push_back(body.substr(at, body.find('<', at) - at));
    }
    return tokens;
  }

  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scopedClock{clock};
  tessera::testing::FakeHost host;
  tessera::testing::FreshTimerQueue timers;
  tessera::testing::FakeContextDevice device;
  tessera::testing::FakeInput input;
  // Declared last, so it is built after the clock, host and device it works with and destroyed
  // before them.
  PrimaryContext primary{device, input, {}};
};

TEST_F(PtzMotionTest, OpcodesBetweenTwoPassesBecomeOneMove) {
  // The parameter loses its fraction and gains one step, then counts in 64ths: 2.9 becomes 2, then
  // 3, and 3/64 is 0.046875. The second pass finds nothing new and sends no second move.
  Host("Opcode=\"34\" Parm=\"2.9\"");
  EXPECT_TRUE(Session().pending.empty()) << "opcodes only request";
  Pass();
  Pass();
  auto moves = Sent(K::TptzContinuousMove);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_TRUE(Has(moves[0], "x=\"0.046875\" y=\"0\"")) << moves[0];
  EXPECT_TRUE(Has(moves[0], "<tt:Zoom x=\"0\"")) << moves[0];

  // The two pan opcodes compete and the later one wins: parameter 1 gives 2/64 to the other side,
  // -0.03125. The tilt opcode adds 1/64 on its own axis, and one move carries both.
  Host("Opcode=\"34\" Parm=\"5\"");
  Host("Opcode=\"33\" Parm=\"1\"");
  Host("Opcode=\"53\" Parm=\"0\"");
  Pass();
  moves = Sent(K::TptzContinuousMove);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_TRUE(Has(moves[0], "x=\"-0.03125\" y=\"0.015625\"")) << moves[0];

  // Stops the pan alone, but the stop request covers pan and tilt together. The tilt, still
  // wanted, would end with it, so the next pass sends a move with x at 0 and y unchanged.
  Host("Opcode=\"32\" Parm=\"0\"");
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TptzStop}) << "a stop goes at once";
  const auto stops = Sent(K::TptzStop);
  EXPECT_TRUE(Has(stops[0], "<tptz2:PanTilt>true</tptz2:PanTilt><tptz2:Zoom>false</tptz2:Zoom>")) << stops[0];
  Pass();
  moves = Sent(K::TptzContinuousMove);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_TRUE(Has(moves[0], "x=\"0\" y=\"0.015625\"")) << "the tilt is sent again: " << moves[0];
}

TEST_F(PtzMotionTest, OddParametersAreHeldOrDropped) {
  struct Case {
    const char* parm;
    const char* expected;  // nullptr: no move
  };
  // Values that are not finite numbers give no move. 1000 would be 1001/64 and is held at 1, as
  // are the huge values at either end. -2.7 is cut to -2, and one step added makes -1, so -1/64.
  for (const Case& c : {Case{"nan", nullptr}, Case{"inf", nullptr}, Case{"x", nullptr}, Case{"1000", "x=\"1\""},
                        Case{"1e300", "x=\"1\""}, Case{"-1e300", "x=\"-1\""}, Case{"-2.7", "x=\"-0.015625\""}}) {
    // Ends the pan of the case before and drains its calls; otherwise a case that expects no move
    // could see the motion left by an earlier one.
    Host("Opcode=\"32\" Parm=\"0\"");
    Pass();
    Sent(K::TptzContinuousMove);
    Host(std::string("Opcode=\"34\" Parm=\"") + c.parm + "\"");
    Pass();
    const auto moves = Sent(K::TptzContinuousMove);
    if (c.expected == nullptr) {
      EXPECT_TRUE(moves.empty()) << c.parm;
    } else {
      ASSERT_EQ(moves.size(), 1u) << c.parm;
      EXPECT_TRUE(Has(moves[0], c.expected)) << c.parm << " " << moves[0];
    }
  }
  Host("Opcode=\"20\" Parm=\"0\"");
  EXPECT_TRUE(host.Logged("192.0.2.10 unsupported PTZ opcode 20 parm 0"));
  // Opcode 9 leads to no move here, and opcode 20 above leaves a log line.
  Host("Opcode=\"9\" Parm=\"0\"");
  Pass();
  EXPECT_TRUE(Sent(K::TptzContinuousMove).empty());

  // The same kind of opcode moved the camera in the earlier steps, so the missing move comes from
  // this switch.
  device.ptzEnabled = false;
  Host("Opcode=\"34\" Parm=\"3\"");
  Pass();
  EXPECT_TRUE(Sent(K::TptzContinuousMove).empty()) << "PTZ switched off by the host";
}

TEST_F(PtzMotionTest, PresetsAuxiliaryCommandsAndActionRecords) {
  Host("Opcode=\"60\" Parm=\"4\"");
  // The current preset changes with the command itself, before the camera has answered the go-to.
  EXPECT_EQ(primary.CurrentPreset(), 4);
  EXPECT_EQ(GoneTo(), std::vector<std::string>{"T4"});
  // Number 12 is not among the nine presets of the camera, and the set request is queued all the
  // same.
  Host("Opcode=\"58\" Parm=\"12\"");
  EXPECT_EQ(primary.CurrentPreset(), 0);
  ASSERT_EQ(Session().PendingKinds(), std::vector<K>{K::TptzSetPreset});

  // Takes the unanswered set request out of the queue, so that the next Answer reaches the
  // auxiliary command.
  Session().pending.clear();
  Host("Name=\"IRLamp\" Value=\"On\"", "AuxCommand");
  EXPECT_EQ(primary.AuxCommands().at("IRLamp").currentValue, "On");
  // The table already shows the new value at this point. Clearing the messages here makes the
  // count below cover what follows, which proves that the answer triggers one report.
  host.Clear();
  Session().Answer(
      Envelope("<tptz:SendAuxiliaryCommandResponse><tptz:AuxiliaryResponse>ok</tptz:AuxiliaryResponse>"
               "</tptz:SendAuxiliaryCommandResponse>"));
  const auto sent = Sent(K::TptzSendAuxiliaryCommand);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(Has(sent[0], "<tptz2:AuxiliaryData>tt:IRLamp|On</tptz2:AuxiliaryData>")) << sent[0];
  int reports = 0;
  for (const auto& message : host.messages) {
    if (Has(message.data, "<AuxCommands")) {
      ++reports;
      EXPECT_TRUE(Has(message.data, "Name=\"IRLamp\" Value=\"On\"")) << message.data;
    }
  }
  EXPECT_EQ(reports, 1) << "after the camera's answer";
  // The node offers On and Off for this lamp, so an unlisted value queues no call.
  Host("Name=\"IRLamp\" Value=\"Dim\"", "AuxCommand");
  EXPECT_TRUE(Session().pending.empty());

  // A record with Record 1 opens an action that has no end yet, so time alone does not finish it.
  // The later one with Record 0 supplies the end, 300.5 s: the check at 300 is before it and the
  // one at 301 after it.
  Host("Time=\"100\" Milliseconds=\"0\" Action=\"3\" Record=\"1\"");
  EXPECT_TRUE(primary.ActionsRunning());
  At(200);
  EXPECT_TRUE(primary.ActionsRunning()) << "an open record stays";
  Host("Time=\"300\" Milliseconds=\"500\" Action=\"3\" Record=\"0\"");
  At(300);
  EXPECT_TRUE(primary.ActionsRunning());
  At(301);
  EXPECT_FALSE(primary.ActionsRunning());
  // The number has twenty digits, near 10 to the 20th, while even an unsigned 64-bit integer ends
  // below 2 to the 65th, about 3.7 times 10 to the 19th.
  Host("Time=\"99999999999999999999\" Milliseconds=\"0\" Action=\"4\" Record=\"1\"");
  EXPECT_FALSE(primary.ActionsRunning()) << "a time past 64 bits opens nothing";
}

// Frames carry the action flag until the action's end, also when no tick comes: the loop's timer ends it.
TEST_F(PtzMotionTest, AnActionEndsAtItsTimeWithNothingPolling) {
  clock.SetWallMs(300'000);
  // An end half a second ahead with no opening record before it; the action still counts as
  // running until that end.
  Host("Time=\"300\" Milliseconds=\"500\" Action=\"3\" Record=\"0\"");
  Host("Time=\"300\" Milliseconds=\"0\" Action=\"5\" Record=\"1\"");
  // Runs the loop once at the current steady time. CheckTimeouts is not called in this test, so
  // the end has to come from the timer.
  const auto pass = [] { tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow()); };
  clock.Advance(std::chrono::milliseconds(499));
  pass();
  EXPECT_TRUE(primary.ActionsRunning());
  // Ends action 5 at a time already past, while action 3 still has a millisecond to go. The flag
  // may drop only when neither runs, which the next advance to 300.500 s brings.
  Host("Time=\"300\" Milliseconds=\"0\" Action=\"5\" Record=\"0\"");
  clock.Advance(std::chrono::milliseconds(1));
  pass();
  EXPECT_FALSE(primary.ActionsRunning()) << "both ended by 300.5 s";
}

TEST_F(PtzMotionTest, PresetAndAbsoluteMoveRequestsLogTheirOwnLines) {
  host.Clear();
  Host("Opcode=\"60\" Parm=\"4\"");
  Session().Answer(Envelope("<tptz:GotoPresetResponse/>"));
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Preparing request GotoPreset with preset token T4"))
      << ::testing::PrintToString(host.LogLines());
  // A call without what its send needs names the request as its answer does; the absolute move's send has
  // no line of its own.
  struct Case {
    K kind;
    const char* line;
  };
  for (const Case& c : {Case{K::TptzGotoPreset, "192.0.2.10: ERROR Preparing request tptzGotoPreset (No value)"},
                        Case{K::TptzRemovePreset, "192.0.2.10: ERROR Preparing request tptzRemovePreset (No value)"},
                        Case{K::TptzSetPreset, "192.0.2.10: ERROR Preparing request tptzSetPreset (No value)"},
                        Case{K::TptzAbsoluteMove, "192.0.2.10: ERROR Preparing request TptzAbsoluteMove (No value)"}}) {
    host.Clear();
    // The bare request has no preset token or position, so its preparation fails and logs the
    // error line. The queue is empty before each case, so the answer belongs to this request.
    primary.QueueSoapCall(primary.MakeRequest(c.kind));
    Session().Answer(Envelope("<x/>"));
    EXPECT_TRUE(host.Logged(c.line)) << c.line << "\n" << ::testing::PrintToString(host.LogLines());
  }
  // Each case clears the log, so it now holds the lines of the absolute move alone. Both spellings
  // are tried because its error line starts the name with a capital and its response line does
  // not.
  EXPECT_FALSE(host.Logged("192.0.2.10: Context Acme Cam. Preparing request tptzAbsoluteMove"));
  EXPECT_FALSE(host.Logged("192.0.2.10: Context Acme Cam. Preparing request TptzAbsoluteMove"));
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Processing response tptzAbsoluteMove"));
}

TEST_F(PtzMotionTest, ManualFocusMovesAndIrisOnlyLogs) {
  Session().pending.clear();
  // The answer to the options brings a request for the imaging settings, which the second Answer
  // serves. Its manual focus mode sets the stage for the focus opcodes below.
  primary.QueueSoapCall(primary.MakeRequest(K::TimgGetOptions));
  Session().Answer(
      Envelope("<timg:GetOptionsResponse><timg:ImagingOptions><tt:Brightness><tt:Min>0</tt:Min>"
               "<tt:Max>255</tt:Max></tt:Brightness></timg:ImagingOptions></timg:GetOptionsResponse>"));
  Session().Answer(Envelope(
      "<timg:GetImagingSettingsResponse><timg:ImagingSettings><tt:Brightness>5</tt:Brightness><tt:Exposure><tt:Mode>"
      "MANUAL</tt:Mode></tt:Exposure><tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode></tt:Focus>"
      "</timg:ImagingSettings></timg:GetImagingSettingsResponse>"));
  EXPECT_EQ(primary.FocusSpeedMax(), 1);
  // Focus follows the same path as pan and tilt: the opcode requests, and the pass sends the move.
  // Opcode 63 ends it, and the manual motion flag falls with the stop.
  Host("Opcode=\"13\" Parm=\"0\"");
  Pass();
  EXPECT_TRUE(primary.ManualMotion());
  EXPECT_EQ(Sent(K::TimgMove).size(), 1u);
  Host("Opcode=\"63\" Parm=\"0\"");
  Pass();
  EXPECT_EQ(Sent(K::TimgStop).size(), 1u);
  EXPECT_FALSE(primary.ManualMotion()) << "every request is back to 0";
  Host("Opcode=\"10\" Parm=\"0\"");
  Pass();
  EXPECT_TRUE(Session().pending.empty());
  EXPECT_TRUE(host.Logged("192.0.2.10: Context Acme Cam. Iris moves are not supported; iris commands are ignored"));
}

TEST_F(PtzMotionTest, TourStepsThroughItsSlotsAndHoldsAtLeastASecond) {
  TiXmlDocument document;
  document.Parse(
      "<PTZ><Presets Input=\"0\" TourEnabled=\"1\" TourDwell=\"30\" TourIdle=\"10\"><Preset Number=\"7\" Name=\"P7\">"
      "<Tour Position=\"3\"/></Preset><Preset Number=\"9\" Name=\"P9\"><Tour Position=\"10\"/></Preset>"
      "</Presets></PTZ>");
  primary.ApplyHostPtzConfig(*document.RootElement(), false, input);
  At(1000);
  // Falls within the 30 second dwell that began at 1000, so it adds no go-to. The check at 1030 is
  // due and moves on from slot 3 to slot 10.
  At(1010);
  At(1030);
  EXPECT_EQ(GoneTo(), (std::vector<std::string>{"T7", "T9"}));
  // The step after slot 10 wraps to slot 1, which is empty. It does not use up a whole dwell: one
  // second later the tour has reached slot 3 again.
  At(1060);
  EXPECT_TRUE(GoneTo().empty()) << "slot 1 is empty: a step that moves nothing";
  At(1061);
  EXPECT_EQ(GoneTo(), std::vector<std::string>{"T7"});

  TiXmlDocument noDwell;
  noDwell.Parse(
      "<PTZ><Presets Input=\"0\" TourEnabled=\"1\" TourDwell=\"0\"><Preset Number=\"7\" Name=\"P7\">"
      "<Tour Position=\"1\"/></Preset></Presets></PTZ>");
  primary.ApplyHostPtzConfig(*noDwell.RootElement(), false, input);
  // Fifty checks from 0 to 490 ms of the same second, with a dwell of 0. Without a minimum hold
  // each of them could send a go-to and flood the camera.
  for (int i = 0; i < 50; ++i) primary.CheckTimeouts(2000, static_cast<uint16_t>(i * 10));
  EXPECT_EQ(GoneTo().size(), 1u);
  At(2001);
  EXPECT_EQ(GoneTo().size(), 1u) << "one go-to a second";
}

TEST_F(PtzMotionTest, AlarmPresetHoldsUntilItEndsAndManualMovesPauseIt) {
  At(5000);
  // The record only notes that preset 4 is wanted from 5000 on. The move is left to the timeout
  // check, which also brings the camera back after a manual move.
  Host("Time=\"5000\" Action=\"2\" Alarm=\"1\" Opcode=\"60\" Parm=\"4\"");
  EXPECT_TRUE(GoneTo().empty()) << "the check moves the camera, not the element";
  At(5001);
  EXPECT_EQ(GoneTo(), std::vector<std::string>{"T4"});
  // A manual go-to at 5001 takes the camera away from the alarm preset. The check at 5005 is 4
  // seconds later and waits; the one at 5011 completes the 10 seconds.
  Host("Opcode=\"60\" Parm=\"6\"");
  EXPECT_EQ(GoneTo(), std::vector<std::string>{"T6"});
  At(5005);
  EXPECT_TRUE(GoneTo().empty());
  At(5011);
  EXPECT_EQ(GoneTo(), std::vector<std::string>{"T4"}) << "undone tourIdle seconds later";

  // A pan and its stop: the hand is off at the stop, the return waits 10 s from it.
  clock.SetWallMs(5020'000);
  Host("Opcode=\"34\" Parm=\"3\"");
  Pass();
  // Ten seconds have gone by since the pan began, yet it still runs, so the wait has not started.
  // It counts from the stop at 5040 and ends at 5050.
  At(5030);
  EXPECT_TRUE(GoneTo().empty()) << "held while panning";
  clock.SetWallMs(5040'000);
  Host("Opcode=\"32\" Parm=\"0\"");
  Pass();
  EXPECT_FALSE(primary.ManualMotion());
  At(5045);
  EXPECT_TRUE(GoneTo().empty());
  At(5050);
  EXPECT_EQ(GoneTo(), std::vector<std::string>{"T4"});

  // The end lies ahead at 5060, so the alarm holds its preset through 5059. When it ends, the
  // current preset becomes -1 instead of keeping the last number.
  Host("Time=\"5060\" Action=\"2\" Alarm=\"0\" Opcode=\"60\" Parm=\"4\"");
  At(5059);
  EXPECT_EQ(primary.CurrentPreset(), 4);
  At(5060);
  EXPECT_EQ(primary.CurrentPreset(), -1);
}

TEST_F(PtzMotionTest, AbsolutePtzTemplateMovesOnlyToAPositionItGives) {
  device.templateMode = onvif::kAbsolutePtzTemplate;
  // Builds an input configuration whose template gives the space and three coordinates as text,
  // applies it, and returns the bodies of the absolute moves this caused.
  const auto apply = [&](const std::string& x, const std::string& y, const std::string& z) {
    TiXmlDocument document;
    document.Parse(("<Input Number=\"0\"><Template ID=\"1\"><Property Name=\"Space\" Value=\"PositionGenericSpace\"/>"
                    "<Property Name=\"X\" Value=\"" +
                    x + "\"/><Property Name=\"Y\" Value=\"" + y + "\"/><Property Name=\"Z\" Value=\"" + z +
                    "\"/></Template></Input>")
                       .c_str());
    primary.ApplyInputConfigXml(*document.RootElement(), false, input);
    return Sent(K::TptzAbsoluteMove);
  };
  const auto moves = apply("0.5", "-0.25", "0.1");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_TRUE(Has(moves[0],
                  "x=\"0.5\" y=\"-0.25\" space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
                  "PositionGenericSpace\""))
      << moves[0];
  // Matches only the beginning of the number, which leaves open how many digits are printed after
  // 0.1.
  EXPECT_TRUE(Has(moves[0], "<tt:Zoom x=\"0.1")) << moves[0];
  EXPECT_TRUE(Has(moves[0], "space=\"http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace\""));
  EXPECT_TRUE(apply("default", "default", "default").empty()) << "the written template sent back moves nothing";
  // Clears the bit of input 0, so coordinates that would otherwise move the camera are passed
  // over.
  device.ptzMask = 0;
  EXPECT_TRUE(apply("0.5", "0", "0").empty()) << "an input without PTZ";
}

}  // namespace
