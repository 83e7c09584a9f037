// Relays, digital inputs and audio as the host and the camera drive them, over a scripted session on a
// moved clock: the host's alarm actions switch a relay at the tick, the host's idle states reach the camera,
// and the camera's lists and counts are held to what the device can serve.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/device_doubles.h"
#include "device/scripted_device_test.h"
#include "device/tessera_device.h"
#include "device/trigger_records.h"
#include "host/fake_host.h"
#include "platform/event_loop.h"
#include "platform/clock.h"
#include "plugin/manager_fixture.h"
#include "plugin/test_instance.h"

namespace {

using K = SoapCallKind;
using tessera::device::OnvifRelayOutput;
using tessera::testing::Envelope;
using tessera::testing::ParseElement;
using tessera::testing::ScriptedSession;

constexpr int64_t kStartMs = 1'767'225'600'000;  // 2026-01-01, the moved clock's wall time at start
// The start is a whole second, so the division loses nothing. Alarm elements carry seconds and
// milliseconds apart, and tests can build their times as kStartSeconds plus an offset with zero
// milliseconds.
constexpr int64_t kStartSeconds = kStartMs / 1000;

// The order of the rows matters: the place of a relay in this answer is the Number by which the
// host's elements address it, counted from 0.
std::string RelayOutputs(const std::string& rows) {
  return Envelope("<tds:GetRelayOutputsResponse>" + rows + "</tds:GetRelayOutputsResponse>");
}

// The delay time is fixed at PT2S and the defaults are an open, bistable relay. Tests that read
// the settings back from the device, or from a request it sends, expect exactly these values.
std::string Relay(const std::string& token, const std::string& idle = "open", const std::string& mode = "Bistable") {
  return "<tds:RelayOutputs token=\"" + token + "\"><tt:Properties><tt:Mode>" + mode +
         "</tt:Mode><tt:DelayTime>PT2S</tt:DelayTime><tt:IdleState>" + idle +
         "</tt:IdleState></tt:Properties></tds:RelayOutputs>";
}

std::string DigitalInputs(const std::string& rows) {
  return Envelope("<tmd:GetDigitalInputsResponse>" + rows + "</tmd:GetDigitalInputsResponse>");
}

// Alarm 1 makes the action hold the relay; Alarm 0 sets the time at which that action lets go. So
// Alarm(0, kStartSeconds + 5, 0, 7, 0) ends the hold of action 7 on relay 0 five seconds after the
// start. The time is split into whole seconds and the milliseconds beyond them.
std::string Alarm(int number, int64_t time, int milliseconds, int action, int alarm) {
  return "<Output Number=\"" + std::to_string(number) + "\" Time=\"" + std::to_string(time) + "\" Milliseconds=\"" +
         std::to_string(milliseconds) + "\" Action=\"" + std::to_string(action) + "\" Alarm=\"" +
         std::to_string(alarm) + "\"/>";
}

// The text between the element's tags in a sent request body ("<tds:LogicalState>active</...>").
std::string TextOf(const std::string& body, const std::string& element) {
  // Searching for the name with its closing bracket but without the opening one makes the
  // namespace prefix irrelevant. It also means that the element must carry no attributes, and that
  // the first element whose name ends in this text is the one found.
  const std::string open = element + ">";
  const auto start = body.find(open);
  if (start == std::string::npos) return {};
  const auto from = start + open.size();
  // The text ends at the next tag. An element that is missing has already given an empty string
  // above, so a comparison with an expected value fails instead of reading from a wrong place.
  return body.substr(from, body.find('<', from) - from);
}

// The fixture for all tests here. A test usually teaches the device its relays, writes the host's
// alarm elements, moves the clock and ticks. The outcome is then read on two sides: RelayCommands
// shows what went to the camera, and OutputEvents what the host was told. Both consume what they
// return, so a second call shows only what came after the first.
class DeviceIoTest : public tessera::testing::ScriptedDeviceTest {
 protected:
  DeviceIoTest() {
    device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"/>"), true);
    // Whatever the configuration queued is dropped, so that Pending() in a test shows only
    // requests which the test itself caused.
    session->pending.clear();
  }

  // The camera names its relays.
  void LearnRelays(const std::string& rows) {
    // The request is queued first because the scripted answer belongs to a request in the session.
    // The assertion on the next line leaves only this helper when it fails; the calling test goes
    // on.
    session->QueueBack(device.MakeRequest(K::TmdGetRelayOutputs));
    ASSERT_EQ(session->Answer(RelayOutputs(rows)).status, ResCode::kSuccess);
  }
  // This is the way of the host's running alarm actions. Configuration, such as names and idle
  // states, goes through ApplyDeviceXml instead.
  void Write(const std::string& outputs) {
    device.OnWriteXml(ParseElement("<Device Number=\"1\"><Trigger>" + outputs + "</Trigger></Device>"));
  }
  // One pass's tick at the moved clock's time, as the manager gives it.
  void Tick() {
    // One reading of the clock gives both parts: 250 ms after the start becomes kStartSeconds and
    // 250. The output events report this time of the tick.
    const int64_t now = tessera::platform::WallMs();
    device.OnTick(static_cast<uint64_t>(now / 1000), static_cast<uint16_t>(now % 1000));
  }
  // Moving the clock runs nothing by itself. A test has to call Tick, LoopPass or the delayed
  // executor's RunDue afterwards to let the device notice the new time.
  void AdvanceMs(int64_t ms) { clock.Advance(std::chrono::milliseconds(ms)); }

  // Answers every waiting SetRelayOutputState; "token=state" of each, in order.
  std::vector<std::string> RelayCommands() {
    std::vector<std::string> out;
    // Each waiting command is answered with success, which takes it out of the queue, until no
    // request of this kind is left. Requests of other kinds are not answered here.
    while (session->AnswerKind(K::TdsSetRelayOutputState, Envelope("<tds:SetRelayOutputStateResponse/>"))) {
      // The request just answered is the last one sent, so the texts are read before the next
      // round sends another.
      const auto& body = session->sent.back().body;
      out.push_back(TextOf(body, "RelayOutputToken") + "=" + TextOf(body, "LogicalState"));
    }
    return out;
  }
  // "Number Alarm Time Milliseconds" of each output trigger event sent to the host since the last call.
  std::vector<std::string> OutputEvents() {
    std::vector<std::string> out;
    for (const auto& message : host.OfClass(4)) {
      TiXmlDocument document;
      document.Parse(message.data.c_str());
      // The handle turns a missing element on the way into a null result at the end, so the path
      // needs no check at each step. Only the first Output of a message is read.
      const TiXmlElement* output = TiXmlHandle(&document)
                                       .FirstChildElement("Nexo")
                                       .FirstChildElement("Devices")
                                       .FirstChildElement("Device")
                                       .FirstChildElement("Trigger")
                                       .FirstChildElement("Output")
                                       .ToElement();
      // Messages of the same class can carry something other than an output trigger; they are
      // passed over and do not count as events.
      if (output == nullptr) continue;
      out.push_back(std::string(output->Attribute("Number")) + " " + output->Attribute("Alarm") + " " +
                    output->Attribute("Time") + " " + output->Attribute("Milliseconds"));
    }
    // Without this the next call would report the same events again, and tests that compare the
    // list after each step would fail.
    host.Clear();
    return out;
  }
  std::vector<K> Pending() const { return session->PendingKinds(); }
  // One pass of the loop that does not wait, and the device's part of it when the pass marked the device,
  // as the manager gives it; answers whether the device had its part.
  bool LoopPass() {
    auto& loop = tessera::platform::GetEventLoop();
    // The present time is the limit of the wait, so the pass handles what is due now and returns.
    loop.RunOnce(tessera::platform::SteadyNow());
    // The marks are taken on each pass, so a mark left by one event cannot count for a later pass.
    // The timer test relies on this when it expects no pass one millisecond after the release.
    if (!loop.TakeMarked().test(device.Number())) return false;
    // The sets go straight from FillFdSets to ProcessFdSets with no select between them. They are
    // there to keep the manager's order of calls: descriptors first, then the tick.
    tessera::platform::DescriptorSet read, write, error;
    device.FillFdSets(read, write, error);
    device.ProcessFdSets(read, write, error);
    Tick();
    return true;
  }
};

// Follows one relay through hold and release with direct ticks. The second relay is never
// addressed, so a command for R1 in the lists would be a failure. Each comparison is with the
// complete list of commands or events, which also catches doubled ones.
TEST_F(DeviceIoTest, HeldRelaySwitchesAtTheNextTickAndIsReleasedAtTheFirstTickAtOrAfterItsTime) {
  LearnRelays(Relay("R0") + Relay("R1"));
  Tick();
  EXPECT_TRUE(RelayCommands().empty()) << "a new relay counts as released and is not commanded";

  Write(Alarm(0, kStartSeconds, 0, 7, 1));
  EXPECT_TRUE(Pending().empty()) << "nothing before the tick";
  // The tick comes 250 ms after the time in the alarm element. The event below therefore shows
  // that the host is given the time of the switch and not the time it wrote.
  AdvanceMs(250);
  Tick();
  EXPECT_EQ(RelayCommands(), (std::vector<std::string>{"R0=active"}));
  EXPECT_EQ(OutputEvents(), (std::vector<std::string>{"0 1 " + std::to_string(kStartSeconds) + " 250"}));
  Tick();
  EXPECT_TRUE(RelayCommands().empty()) << "a relay is commanded only when its state changes";

  // Same action number as the hold, so this replaces the hold of action 7 with a release time. The
  // clock stands at 250 ms: 250 + 4749 = 4999 ms is still too early, and one more millisecond
  // reaches the 5000 ms of the release.
  Write(Alarm(0, kStartSeconds + 5, 0, 7, 0));
  AdvanceMs(4749);  // one millisecond before the release
  Tick();
  EXPECT_TRUE(RelayCommands().empty());
  AdvanceMs(1);  // exactly the release time
  Tick();
  EXPECT_EQ(RelayCommands(), (std::vector<std::string>{"R0=inactive"}));
  EXPECT_EQ(OutputEvents(), (std::vector<std::string>{"0 0 " + std::to_string(kStartSeconds + 5) + " 0"}));
  // An action whose release has passed is taken off the relay's list. Otherwise used-up actions
  // would count towards the limit on the list's size.
  EXPECT_TRUE(device.Relays()[0].actions.empty());
}

// Nothing ticks the device while its relays wait: the release time's timer gives it its pass at that
// millisecond, and no pass before.
TEST_F(DeviceIoTest, TheTickOfARelayReleaseComesAtItsMillisecondWithNothingPollingBefore) {
  LearnRelays(Relay("R0"));
  while (LoopPass()) RelayCommands();
  Write(Alarm(0, kStartSeconds, 0, 7, 1));
  // The write alone must mark the device. Tick is not called directly in this test; it runs only
  // inside LoopPass, when the loop found the device marked.
  EXPECT_TRUE(LoopPass()) << "the host's element asks for a pass";
  EXPECT_EQ(RelayCommands(), (std::vector<std::string>{"R0=active"}));
  // Drops the event of the hold, so that the comparison at the end sees the release alone.
  OutputEvents();
  while (LoopPass()) RelayCommands();

  // The clock has not moved since the start, so the release lies 1500 ms ahead. The write again
  // earns one pass, but that pass must not switch the relay yet.
  Write(Alarm(0, kStartSeconds + 1, 500, 7, 0));
  EXPECT_TRUE(LoopPass());
  EXPECT_TRUE(RelayCommands().empty());
  // The steps add up to 1000, 1499, 1500 and 1501 ms after the start. Only the third reaches the
  // release time and gets a pass. The last shows that the timer does not fire again, even though
  // the release command is still waiting for its answer.
  const struct {
    int64_t advanceMs;
    bool pass;
  } steps[] = {{1000, false}, {499, false}, {1, true}, {1, false}};
  for (const auto& step : steps) {
    AdvanceMs(step.advanceMs);
    EXPECT_EQ(LoopPass(), step.pass) << "after " << step.advanceMs << " ms more";
  }
  EXPECT_EQ(RelayCommands(), (std::vector<std::string>{"R0=inactive"}));
  EXPECT_EQ(OutputEvents(), (std::vector<std::string>{"0 0 " + std::to_string(kStartSeconds + 1) + " 500"}));
}

// Works on a bare relay without device or session, so only the rule itself is tested: each action
// has its own entry, and the relay is released once no entry holds it or has a release time still
// to come.
TEST_F(DeviceIoTest, RelayIsHeldUntilEveryActionHasReleasedIt) {
  const int64_t now = kStartSeconds;
  // In the second case action 1 has let go a second ago but action 2 still holds. In the fourth
  // the release lies one millisecond after the moment asked about. In the fifth the later hold of
  // action 3 replaces its earlier release, which would have passed already.
  const struct {
    const char* name;
    std::vector<std::string> elements;  // applied in order before one tick
    bool released;
  } cases[] = {
      {"one holding action", {Alarm(0, now, 0, 1, 1)}, false},
      {"two holding, one released", {Alarm(0, now, 0, 1, 1), Alarm(0, now, 0, 2, 1), Alarm(0, now - 1, 0, 1, 0)}, false},
      {"two holding, both released", {Alarm(0, now, 0, 1, 1), Alarm(0, now, 0, 2, 1), Alarm(0, now, 0, 1, 0),
                                       Alarm(0, now, 0, 2, 0)}, true},
      {"release ahead of the clock", {Alarm(0, now, 0, 1, 1), Alarm(0, now, 1, 1, 0)}, false},
      {"release overwritten by a new hold", {Alarm(0, now - 5, 0, 3, 0), Alarm(0, now, 0, 3, 1)}, false},
      {"never held, released in the past", {Alarm(0, now - 60, 0, 9, 0)}, true},
  };
  for (const auto& c : cases) {
    // A new relay for each case, since the actions of one case would otherwise hold the relay in
    // the next.
    OnvifRelayOutput relay;
    for (const auto& element : c.elements) relay.ApplyAlarmAction(ParseElement(element));
    // The question is asked for kStartSeconds and zero milliseconds. A release at exactly that
    // time counts as passed, which the third case needs.
    EXPECT_EQ(relay.ReleaseExpired(static_cast<uint64_t>(now), 0), c.released) << c.name;
  }
}

TEST_F(DeviceIoTest, AlarmElementsThatDoNotFitChangeNothing) {
  LearnRelays(Relay("R0") + Relay("R1"));
  const std::string now = std::to_string(kStartSeconds);
  // Each element has one fault and is otherwise valid, so a failure points at the check that let
  // it through. Among them are Number 2 with two relays, where the last valid number is 1, and
  // Action 4294967296, which is 2 to the power of 32 and would become 0 if cut to 32 bits. The
  // oversized Time comes with Alarm 0 because a release is what stores its time.
  const std::string unfit[] = {
      "<Output Number=\"2\" Time=\"" + now + "\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"/>",  // the relay count
      "<Output Number=\"-1\" Time=\"" + now + "\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"/>",
      "<Output Time=\"" + now + "\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"/>",
      "<Output Number=\"0\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"/>",
      "<Output Number=\"0\" Time=\"" + now + "\" Action=\"1\" Alarm=\"1\"/>",
      "<Output Number=\"0\" Time=\"" + now + "\" Milliseconds=\"0\" Alarm=\"1\"/>",
      "<Output Number=\"0\" Time=\"" + now + "\" Milliseconds=\"0\" Action=\"1\"/>",
      "<Output Number=\"0\" Time=\"" + now + "\" Milliseconds=\"0\" Action=\"1\" Alarm=\"yes\"/>",
      "<Output Number=\"0\" Time=\"" + now + "x\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"/>",
      "<Output Number=\"0\" Time=\"\" Milliseconds=\"0\" Action=\"1\" Alarm=\"1\"/>",
      "<Output Number=\"0\" Time=\"" + now + "\" Milliseconds=\"0\" Action=\"4294967296\" Alarm=\"1\"/>",
      "<Output Number=\"0\" Time=\"99999999999999999999\" Milliseconds=\"0\" Action=\"1\" Alarm=\"0\"/>",
  };
  for (const auto& element : unfit) {
    Write(element);
    // Both relays are looked at after every element: a bad Number must neither be taken as 0 nor
    // be pulled back to the last relay.
    EXPECT_TRUE(device.Relays()[0].actions.empty()) << element;
    EXPECT_TRUE(device.Relays()[1].actions.empty()) << element;
  }
  Tick();
  EXPECT_TRUE(RelayCommands().empty());

  // A time beyond 2038 is still a time.
  Write(Alarm(1, 4'102'444'800, 0, 1, 0));
  // The list is keyed by action number. The assertion stops the test before at() could throw on a
  // missing key.
  ASSERT_EQ(device.Relays()[1].actions.count(1), 1u);
  // Release times are kept as one count of milliseconds: 4'102'444'800 seconds times 1000, plus 0.
  // The seconds are already beyond 2'147'483'647, the most a signed 32-bit number holds.
  EXPECT_EQ(device.Relays()[1].actions.at(1), 4'102'444'800'000);
}

TEST_F(DeviceIoTest, RelayActionsAreHeldToTheirLimit) {
  OnvifRelayOutput relay;
  // The comparison includes the limit itself, so one action more than the list can take is
  // offered. The last one is refused and the size stays at the limit.
  for (std::size_t action = 0; action <= tessera::device::kMaxRelayActions; ++action)
    relay.ApplyAlarmAction(ParseElement(Alarm(0, kStartSeconds, 0, static_cast<int>(action), 1)));
  EXPECT_EQ(relay.actions.size(), tessera::device::kMaxRelayActions);
  // A full list still takes releases of the actions it holds.
  for (std::size_t action = 0; action < tessera::device::kMaxRelayActions; ++action)
    relay.ApplyAlarmAction(ParseElement(Alarm(0, kStartSeconds, 0, static_cast<int>(action), 0)));
  // A release replaces the entry of its action and needs no new place, so it works on a full list.
  // The result also shows that the refused action left no hold behind, for nothing here releases
  // it.
  EXPECT_TRUE(relay.ReleaseExpired(static_cast<uint64_t>(kStartSeconds), 0));
}

TEST_F(DeviceIoTest, RelaysTheCameraHasNotNamedOrCannotBeReachedAreNotCommanded) {
  // The host's count gives the device one relay before the camera has named any. The hold written
  // next is therefore accepted and kept, but there is no token to address a command to.
  device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger Outputs=\"1\"/></Device>"),
                        false);
  Write(Alarm(0, kStartSeconds, 0, 1, 1));
  Tick();
  EXPECT_TRUE(Pending().empty()) << "no relay-outputs answer yet, so no token";
  // The host is told of a switch only together with a command, so a relay that could not be
  // commanded yields no event.
  EXPECT_TRUE(OutputEvents().empty());

  // An empty token names nothing the camera would know.
  LearnRelays("<tds:RelayOutputs token=\"\"/>");
  Tick();
  EXPECT_TRUE(Pending().empty());

  // Disabled, the device leaves its relays alone; enabled again, it commands the held relay.
  LearnRelays(Relay("R0"));
  // The hold written at the beginning is still in place: neither of the two relay answers since
  // then has removed it. Only the disabled state keeps this tick from sending a command.
  device.ApplyDeviceXml(ParseElement("<Device Enabled=\"0\" ipAddress=\"192.0.2.10\"/>"), false);
  Tick();
  EXPECT_TRUE(OutputEvents().empty());
  device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"/>"), false);
  // Cleared before the tick, so the queue holds nothing that enabling the device put there.
  session->pending.clear();
  Tick();
  EXPECT_EQ(RelayCommands(), (std::vector<std::string>{"R0=active"}));
}

TEST_F(DeviceIoTest, RelayHeldWhileTheCameraIsAwayIsCommandedOnceItIsBack) {
  LearnRelays(Relay("R0"));
  Write(Alarm(0, kStartSeconds, 0, 1, 1));
  // Any request will do; it is there so that the transport failure has something to fail. The
  // failure and the delayed work run after it take the session away, which the assertion below
  // confirms before the tick.
  session->QueueBack(device.MakeRequest(K::TdsGetNTP));
  session->FailTransport(ipcam::kConnectionFailed);
  ipcam::GetDelayedExecutor().RunDue();
  ASSERT_FALSE(device.HasSession());
  Tick();
  // The last state is recorded only when a command goes out. It still says released, so the next
  // tick with a session finds a difference and sends the command without a new alarm from the
  // host.
  EXPECT_EQ(device.Relays()[0].lastReleased, 1) << "no command could be sent";
  EXPECT_TRUE(OutputEvents().empty()) << "so the host is not told of one";

  // Five minutes are enough for the delayed reconnection to fall due. It runs only when RunDue is
  // called, not through the moved clock alone.
  AdvanceMs(300'000);
  ipcam::GetDelayedExecutor().RunDue();
  ASSERT_TRUE(device.HasSession());
  // The new session's own requests are dropped, leaving the relay command as the subject of what
  // follows.
  session->pending.clear();
  Tick();
  EXPECT_EQ(RelayCommands(), (std::vector<std::string>{"R0=active"}));
  EXPECT_EQ(OutputEvents().size(), 1u);
}

TEST_F(DeviceIoTest, RelayOutputsAnswerNamesTheRelaysAndKeepsTheHostsPart) {
  // The host claims three relays, a name and an idle state. The camera then answers with two
  // relays, the first idle open. The count and idle state are taken from the camera, while the
  // name, which the camera does not send, stays the host's.
  device.ApplyDeviceXml(
      ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger Outputs=\"3\">"
                   "<Output Number=\"0\" Name=\"Siren\" NormallyLow=\"1\"/></Trigger></Device>"),
      false);
  session->pending.clear();
  // The second row has only a token, which shows that missing Properties leave the defaults alone
  // and do not make the answer fail.
  LearnRelays(Relay("R0", "open", "Monostable") + "<tds:RelayOutputs token=\"R1\"/>");
  auto& relays = device.Relays();
  ASSERT_EQ(relays.size(), 2u) << "surplus relays go";
  EXPECT_EQ(relays[0].token, "R0");
  EXPECT_EQ(relays[0].name, "Siren");
  EXPECT_EQ(relays[0].settings.mode, tessera::device::RelaySettings::kMonostable);
  EXPECT_EQ(relays[0].settings.delayTime, "PT2S");
  EXPECT_EQ(relays[0].settings.idleState, tessera::device::RelaySettings::kOpen);
  EXPECT_EQ(relays[1].token, "R1");
  EXPECT_EQ(relays[1].settings.idleState, tessera::device::RelaySettings::kClosed) << "no Properties, defaults stay";

  // The capabilities document reports what the camera answered.
  TiXmlElement devices("Devices");
  const TiXmlElement* trigger = device.WriteDeviceXml(devices)->FirstChildElement("Trigger");
  ASSERT_NE(trigger, nullptr);
  // Two is the camera's count; the host had written three.
  EXPECT_STREQ(trigger->Attribute("Outputs"), "2");
  // NormallyLow 0 stands for an idle state of open and 1 for closed. The host wrote 1, but the
  // camera said open, so 0 is reported.
  EXPECT_STREQ(trigger->FirstChildElement("Output")->Attribute("NormallyLow"), "0");

  std::string many;
  // The number of rows has to stay above kMaxTriggers, or the cut to the limit is no longer
  // tested.
  for (int i = 0; i < 70; ++i) many += Relay("R" + std::to_string(i));
  LearnRelays(many);
  EXPECT_EQ(device.Relays().size(), static_cast<std::size_t>(tessera::device::kMaxTriggers));

  // A fault leaves the list as it was.
  session->QueueBack(device.MakeRequest(K::TmdGetRelayOutputs));
  session->Answer(tessera::testing::Fault("ActionNotSupported"), 500);
  EXPECT_EQ(device.Relays().size(), static_cast<std::size_t>(tessera::device::kMaxTriggers));
}

TEST_F(DeviceIoTest, ChangedNormallyLowSetsTheRelaySettingsExceptWhileRestored) {
  LearnRelays(Relay("R0", "open") + Relay("R1", "open"));
  // The second argument tells whether the settings come from the saved file or from the host. The
  // test uses both to show that the same kind of change leads to a request only in the second
  // case.
  const auto apply = [&](const std::string& outputs, bool restored) {
    device.ApplyDeviceXml(
        ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger>" + outputs + "</Trigger></Device>"),
        restored);
  };
  // The camera said open for both relays, which equals NormallyLow 0, so relay 0 has no change.
  // Relay 1 gets only a name, and an absent NormallyLow must not be read as 0 or 1.
  apply("<Output Number=\"0\" NormallyLow=\"0\"/><Output Number=\"1\" Name=\"Lamp\"/>", false);
  EXPECT_TRUE(Pending().empty()) << "the idle state the camera has already, and no idle state at all";

  apply("<Output Number=\"1\" NormallyLow=\"1\"/>", true);
  EXPECT_TRUE(Pending().empty()) << "restored from the saved file";

  // NormallyLow goes from 0 to 1 for relay 0, which is open to closed. Mode and delay time travel
  // in the same request with the values learned from the camera, so that setting the idle state
  // does not alter them.
  apply("<Output Number=\"0\" NormallyLow=\"1\"/>", false);
  ASSERT_EQ(Pending(), (std::vector<K>{K::TdsSetRelayOutputSettings}));
  session->Answer(Envelope("<tds:SetRelayOutputSettingsResponse/>"));
  const auto& body = session->sent.back().body;
  EXPECT_EQ(TextOf(body, "RelayOutputToken"), "R0");
  EXPECT_EQ(TextOf(body, "Mode"), "Bistable");
  EXPECT_EQ(TextOf(body, "DelayTime"), "PT2S");
  EXPECT_EQ(TextOf(body, "IdleState"), "closed");
}

TEST_F(DeviceIoTest, ChangedNormallyClosedConfiguresAllInputsThenReadsThemBack) {
  // Stands in for an event subscription. It starts as pulling, so that the state kClosed seen
  // later can only come from a call to Close by the device.
  struct FakePullPoint : PullPoint {
    State GetState() const override { return state; }
    void Initialize(std::unique_ptr<onvif::ISoapSession>, bool) override {}
    void Close() override { state = kClosed; }
    void Clear() override { state = kUninitialised; }
    State state = kPulling;
  };
  struct Factory : PullPointFactory {
    std::unique_ptr<PullPoint> CreatePullPoint(DevicePullPointinfo&) override {
      auto made = std::make_unique<FakePullPoint>();
      last = made.get();
      return made;
    }
    // A plain pointer for looking at the pull point. The device owns the object through the
    // returned unique_ptr, so this is valid only as long as the device keeps it.
    FakePullPoint* last = nullptr;
  } factory;
  device.SetPullPointFactory(&factory);

  // Two things must be known before an idle state can be sent: that the camera offers digital
  // input options, and the tokens of its inputs. The two answers here provide them in that order.
  session->QueueBack(device.MakeRequest(K::TmdGetServiceCapabilities));
  session->Answer(Envelope("<tmd:GetServiceCapabilitiesResponse><tmd:Capabilities DigitalInputs=\"2\" "
                           "DigitalInputOptions=\"true\"/></tmd:GetServiceCapabilitiesResponse>"));
  session->pending.clear();
  session->QueueBack(device.MakeRequest(K::TmdGetDigitalInputs));
  session->Answer(DigitalInputs("<tmd:DigitalInputs token=\"In0\" IdleState=\"closed\"/>"
                                "<tmd:DigitalInputs token=\"In1\" IdleState=\"closed\"/>"));
  const auto apply = [&](const std::string& inputs) {
    device.ApplyDeviceXml(
        ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger>" + inputs + "</Trigger></Device>"),
        false);
  };
  apply("<Input Number=\"0\" Name=\"Door\" NormallyClosed=\"1\"/><Input Number=\"1\" Name=\"Gate\" NormallyClosed=\"1\"/>");
  EXPECT_TRUE(Pending().empty()) << "the idle states the camera has already";

  // Both inputs change, and they are listed in reverse order. The device has to gather the changes
  // of the whole element before it sends, or there would be two requests.
  apply("<Input Number=\"1\" Name=\"Gate\" NormallyClosed=\"0\"/><Input Number=\"0\" Name=\"Door\" NormallyClosed=\"0\"/>");
  ASSERT_EQ(Pending(), (std::vector<K>{K::TmdSetDigitalInputConfig})) << "one request for both changes";
  session->Answer(Envelope("<tmd:SetDigitalInputConfigurationsResponse/>"));
  const auto& body = session->sent.back().body;
  EXPECT_NE(body.find("token=\"In0\""), std::string::npos) << body;
  EXPECT_NE(body.find("token=\"In1\""), std::string::npos) << body;
  // Counts the places where the text occurs. With both tokens present and two open idle states,
  // the one request must cover both inputs.
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = body.find(text); at != std::string::npos; at = body.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("IdleState=\"open\""), 2u) << body;
  // Success of the setting is not taken as proof of the new state. The device asks the camera for
  // its inputs again, and that answer decides.
  EXPECT_EQ(Pending(), (std::vector<K>{K::TmdGetDigitalInputs}));
  EXPECT_EQ(factory.last->state, PullPoint::kClosed) << "the subscription of the old idle states ends";

  // In1 comes back closed although open was requested and accepted. The device must show closed,
  // while the name given by the host stays.
  session->Answer(DigitalInputs("<tmd:DigitalInputs token=\"In0\" IdleState=\"open\"/>"
                                "<tmd:DigitalInputs token=\"In1\" IdleState=\"closed\"/>"));
  EXPECT_EQ(device.DigitalInputs()[0].idleLevel, tessera::device::OnvifInputTrigger::kNormallyOpen);
  EXPECT_EQ(device.DigitalInputs()[1].idleLevel, tessera::device::OnvifInputTrigger::kNormallyClosed)
      << "the camera's word is the last";
  EXPECT_EQ(device.DigitalInputs()[1].name, "Gate");
}

TEST_F(DeviceIoTest, RefusedInputConfigurationIsReadBackFromTheCamera) {
  session->QueueBack(device.MakeRequest(K::TmdGetServiceCapabilities));
  session->Answer(Envelope("<tmd:GetServiceCapabilitiesResponse><tmd:Capabilities DigitalInputs=\"1\" "
                           "DigitalInputOptions=\"true\"/></tmd:GetServiceCapabilitiesResponse>"));
  session->pending.clear();
  session->QueueBack(device.MakeRequest(K::TmdGetDigitalInputs));
  session->Answer(DigitalInputs("<tmd:DigitalInputs token=\"In0\" IdleState=\"closed\"/>"));
  device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger>"
                                     "<Input Number=\"0\" Name=\"Door\" NormallyClosed=\"0\"/></Trigger></Device>"),
                        false);
  ASSERT_EQ(Pending(), (std::vector<K>{K::TmdSetDigitalInputConfig}));
  // A refusal leads to the same reading back as a success. Without it the host would go on seeing
  // the open state that the camera did not take.
  session->Answer(tessera::testing::Fault("InvalidArgVal"), 400);
  ASSERT_EQ(Pending(), (std::vector<K>{K::TmdGetDigitalInputs}));
  session->Answer(DigitalInputs("<tmd:DigitalInputs token=\"In0\" IdleState=\"closed\"/>"));
  EXPECT_EQ(device.DigitalInputs()[0].idleLevel, tessera::device::OnvifInputTrigger::kNormallyClosed)
      << "the host is shown what the camera kept";
}

TEST_F(DeviceIoTest, WithoutDigitalInputOptionsOrCameraTokensTheIdleStateStaysLocal) {
  // Each case lacks one of the two conditions for sending: the camera's digital input options, or
  // a token to name the input by.
  const struct {
    const char* name;
    const char* options;
    bool learnTokens;
  } cases[] = {
      {"no options", "false", true},
      {"no tokens yet", "true", false},
  };
  for (const auto& c : cases) {
    session->pending.clear();
    session->QueueBack(device.MakeRequest(K::TmdGetServiceCapabilities));
    session->Answer(Envelope("<tmd:GetServiceCapabilitiesResponse><tmd:Capabilities DigitalInputs=\"1\" "
                             "DigitalInputOptions=\"" + std::string(c.options) +
                             "\"/></tmd:GetServiceCapabilitiesResponse>"));
    session->pending.clear();
    // The first case has taught input 0 its token. Resetting the entry makes the second case start
    // without one; the entry exists because the capabilities answer counted one input.
    device.DigitalInputs()[0] = {};
    if (c.learnTokens) {
      session->QueueBack(device.MakeRequest(K::TmdGetDigitalInputs));
      session->Answer(DigitalInputs("<tmd:DigitalInputs token=\"In0\" IdleState=\"closed\"/>"));
    }
    device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger>"
                                       "<Input Number=\"0\" Name=\"Door\" NormallyClosed=\"0\"/></Trigger></Device>"),
                          false);
    EXPECT_TRUE(Pending().empty()) << c.name;
    // The host's setting is still taken over in the device: NormallyClosed 0 becomes normally
    // open, though no request tells the camera.
    EXPECT_EQ(device.DigitalInputs()[0].idleLevel, tessera::device::OnvifInputTrigger::kNormallyOpen) << c.name;
  }
}

TEST_F(DeviceIoTest, DigitalInputsAnswerSetsTokensNamesAndIdleLevels) {
  // The host starts with four inputs, and the name of input 1 is emptied on purpose. The answer's
  // three rows then cut the list to three and fill the empty name from the token, while the
  // default name of the others stays.
  device.ApplyDeviceXml(ParseElement("<Device Enabled=\"1\" ipAddress=\"192.0.2.10\"><Trigger Inputs=\"4\">"
                                     "<Input Number=\"1\" Name=\"\" NormallyClosed=\"1\"/></Trigger></Device>"),
                        false);
  session->pending.clear();
  // The topic starts with one source whose value belongs to no input. It is there to show that the
  // answer replaces the topic's sources with the tokens of the inputs, one for each input and in
  // their order.
  device.Config().AppendInputTriggerTopic(
      {.name = "Device/Trigger/DigitalInput", .sources = {{"InputToken", "camera's first", "tt:ReferenceToken"}}});
  session->QueueBack(device.MakeRequest(K::TmdGetDigitalInputs));
  const ResCode rc = session->Answer(
      DigitalInputs("<tmd:DigitalInputs token=\"In0\" IdleState=\"closed\"/><tmd:DigitalInputs token=\"In1\" "
                    "IdleState=\"open\"/><tmd:DigitalInputs token=\"\"/>"));
  EXPECT_TRUE(rc.changed);
  const auto& inputs = device.DigitalInputs();
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].idleLevel, tessera::device::OnvifInputTrigger::kNormallyClosed);
  EXPECT_EQ(inputs[0].onvifIdleState, tessera::device::RelaySettings::kClosed);
  EXPECT_EQ(inputs[0].name, "Input Trigger");
  EXPECT_EQ(inputs[1].idleLevel, tessera::device::OnvifInputTrigger::kNormallyOpen);
  EXPECT_EQ(inputs[1].name, "In1") << "an empty name takes the token";
  EXPECT_EQ(inputs[2].token, "");
  EXPECT_EQ(inputs[2].name, "Input Trigger");
  std::vector<std::string> sources;
  for (const auto& source : device.Config().CameraInputTriggerTopics().at(0).sources) sources.push_back(source.value);
  EXPECT_EQ(sources, (std::vector<std::string>{"In0", "In1", ""})) << "an input without a token keeps its place";

  // A token longer than the schema allows makes the whole answer unreadable; the list stays.
  session->QueueBack(device.MakeRequest(K::TmdGetDigitalInputs));
  // One character more than the 64 that an ONVIF reference token may have.
  session->Answer(DigitalInputs("<tmd:DigitalInputs token=\"" + std::string(65, 'i') + "\"/>"));
  EXPECT_EQ(device.DigitalInputs().size(), 3u);

  std::string many;
  // As with the relays, the count of rows must exceed kMaxTriggers for the limit to matter.
  for (int i = 0; i < 80; ++i) many += "<tmd:DigitalInputs token=\"In" + std::to_string(i) + "\"/>";
  session->QueueBack(device.MakeRequest(K::TmdGetDigitalInputs));
  session->Answer(DigitalInputs(many));
  EXPECT_EQ(device.DigitalInputs().size(), static_cast<std::size_t>(tessera::device::kMaxTriggers));
}

TEST_F(DeviceIoTest, InputEventsNameTheInputOfTheirTokenAlsoAfterAnInputWithoutOne) {
  // The single empty source is filled by the digital inputs answer that follows. Its rows are an
  // input without a token and then In1, so the sources become an empty value at 0 and In1 at 1.
  device.Config().AppendInputTriggerTopic({.name = "Device/Trigger/DigitalInput/",
                                           .dataName = "LogicalState",
                                           .openValue = "false",
                                           .closeValue = "true",
                                           .sources = {{"InputToken", "", "tt:ReferenceToken"}}});
  session->QueueBack(device.MakeRequest(K::TmdGetDigitalInputs));
  session->Answer(DigitalInputs("<tmd:DigitalInputs token=\"\"/><tmd:DigitalInputs token=\"In1\"/>"));
  ASSERT_EQ(device.DigitalInputs().size(), 2u);

  const std::vector<std::string> path{"Device", "Trigger", "DigitalInput"};
  const std::vector<tessera::settings::EventItem> source{{"InputToken", "In1", ""}};
  const std::vector<tessera::settings::EventItem> data{{"LogicalState", "true", ""}};
  // The match writes its result into state and index. The start value of -1 names no input, so the
  // 1 below must come from the match.
  tessera::settings::InputState state = tessera::settings::kInputNoState;
  int index = -1;
  ASSERT_TRUE(device.Config().MatchInputTrigger(path, source, data, state, index));
  // The place among the topic's sources serves as the input's number. If the empty token had been
  // left out of the sources, In1 would stand at 0 and the event would be credited to the wrong
  // input.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(device.DigitalInputs().at(static_cast<std::size_t>(index)).token, "In1");
}

// Tokens run from Mic0 upwards. A count of 0 gives a well-formed answer without rows, which is not
// the same as a failed request.
std::string AudioSources(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) rows += "<trt:AudioSources token=\"Mic" + std::to_string(i) + "\"><tt:Channels>1</tt:Channels></trt:AudioSources>";
  return Envelope("<trt:GetAudioSourcesResponse>" + rows + "</trt:GetAudioSourcesResponse>");
}

// Status 400 and a SOAP fault are taken to mean that the device IO service lacks the call, so the
// media service is asked next and the count is left as it is. With 401 or 503 there is no second
// question, and the count of that kind alone becomes 0.
TEST_F(DeviceIoTest, DeviceIoAudioProbesFallBackOrCountNone) {
  const struct {
    const char* name;
    K kind;
    std::string answer;
    uint32_t status;
    K next;  // the head of the queue afterwards; TdsGetNTP stands for "nothing new in front"
    int sources, outputs;
  } cases[] = {
      {"sources refused with 400", K::TmdGetAudioSources, "", 400, K::TrtGetAudioSources, 1, 1},
      {"sources answered with a fault", K::TmdGetAudioSources, tessera::testing::Fault("ActionNotSupported"), 500,
       K::TrtGetAudioSources, 1, 1},
      {"sources refused with 401", K::TmdGetAudioSources, "", 401, K::TdsGetNTP, 0, 1},
      {"sources failing with 503", K::TmdGetAudioSources, "", 503, K::TdsGetNTP, 0, 1},
      {"outputs refused with 400", K::TmdGetAudioOutputs, "", 400, K::TrtGetAudioOutputs, 1, 1},
      {"outputs refused with 401", K::TmdGetAudioOutputs, "", 401, K::TdsGetNTP, 1, 0},
      {"sources answered", K::TmdGetAudioSources,
       Envelope("<tmd:GetAudioSourcesResponse><tmd:Token>A</tmd:Token></tmd:GetAudioSourcesResponse>"), 200,
       K::TdsGetNTP, 1, 1},
  };
  // The fallback goes to the media service, which the camera names.
  session->QueueBack(device.MakeRequest(K::TdsGetServices));
  session->Answer(
      Envelope("<tds:GetServicesResponse>" +
               tessera::testing::Service("http://www.onvif.org/ver10/media/wsdl", "http://192.0.2.10/media") +
               tessera::testing::Service("http://www.onvif.org/ver10/deviceIO/wsdl", "http://192.0.2.10/io") +
               "</tds:GetServicesResponse>"));
  for (const auto& c : cases) {
    // Both counts start at 1, so a 0 afterwards is the work of the probe, and an untouched count
    // can be told from a cleared one.
    device.SetAudioCounts(1, 1);
    session->pending.clear();
    // The NTP request waits at the head as a marker. A fallback has to be put in front of it;
    // queued at the back, it would not be seen by the check of the front.
    session->QueueBack(device.MakeRequest(K::TdsGetNTP));
    session->QueueBack(device.MakeRequest(c.kind));
    ResCode rc;
    // Answers by kind, because the probe stands behind the marker and is not the head of the
    // queue.
    ASSERT_TRUE(session->AnswerKind(c.kind, c.answer, c.status, &rc)) << c.name;
    EXPECT_EQ(rc.status, ResCode::kSuccess) << c.name << ": the probe never stops the sequence";
    EXPECT_FALSE(rc.requeue) << c.name << ": and is never retried";
    EXPECT_EQ(Pending().front(), c.next) << c.name;
    EXPECT_EQ(device.AudioSourceCount(), c.sources) << c.name;
    EXPECT_EQ(device.AudioOutputCount(), c.outputs) << c.name;
  }
}

TEST_F(DeviceIoTest, MediaAudioAnswersGiveTheCountsAndTokens) {
  session->QueueBack(device.MakeRequest(K::TrtGetAudioSources));
  session->Answer(AudioSources(2));
  EXPECT_EQ(device.AudioSourceCount(), 2);
  EXPECT_EQ(device.AudioSourceTokens(), (std::vector<std::string>{"Mic0", "Mic1"}));

  // None in the answer: no sources, and the tokens stay for the inputs that still name them.
  session->QueueBack(device.MakeRequest(K::TrtGetAudioSources));
  // An answer without rows sets the count to 0 but does not empty the token list. Count and tokens
  // can therefore differ in length, and the count says how many sources there are now.
  session->Answer(AudioSources(0));
  EXPECT_EQ(device.AudioSourceCount(), 0);
  EXPECT_EQ(device.AudioSourceTokens(), (std::vector<std::string>{"Mic0", "Mic1"}));

  // More than there can be inputs.
  session->QueueBack(device.MakeRequest(K::TrtGetAudioSources));
  // Forty rows must stay above kMaxInputs. Count and tokens are then cut to the same limit, and
  // the new tokens replace the two old ones.
  session->Answer(AudioSources(40));
  EXPECT_EQ(device.AudioSourceCount(), tessera::device::kMaxInputs);
  EXPECT_EQ(device.AudioSourceTokens().size(), static_cast<std::size_t>(tessera::device::kMaxInputs));

  session->QueueBack(device.MakeRequest(K::TrtGetAudioOutputs));
  session->Answer(Envelope("<trt:GetAudioOutputsResponse><trt:AudioOutputs token=\"Speaker\"/></trt:GetAudioOutputsResponse>"));
  EXPECT_EQ(device.AudioOutputCount(), 1);
  EXPECT_EQ(device.AudioOutputTokens(), (std::vector<std::string>{"Speaker"}));

  // A failed media answer leaves no outputs but the old tokens; any fault lets the sequence go on.
  session->QueueBack(device.MakeRequest(K::TrtGetAudioOutputs));
  // The failure is turned into success for the sequence of requests, so a camera without this call
  // can still finish its start. Only the count shows that nothing was learned.
  const ResCode rc = session->Answer("", 503);
  EXPECT_EQ(rc.status, ResCode::kSuccess);
  EXPECT_EQ(device.AudioOutputCount(), 0);
  EXPECT_EQ(device.AudioOutputTokens(), (std::vector<std::string>{"Speaker"}));
}

}  // namespace
