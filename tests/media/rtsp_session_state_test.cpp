/*
 * Checks the rules of the RTSP session state without a connection: which moves between states are
 * allowed, how EnterState treats a refused one, and how keep-alive words, result codes and error
 * texts are read. Most tests walk a table of inputs and expected results, so a new rule is usually
 * a new row. The move table tests the pure rule first; the EnterState test then drives a real
 * handler through such moves and reads the outcome from its state and lastError.
 */
#include "media/rtsp_session_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/rtsp_command_handler.h"

namespace {

using State = RtspSessionState;

// A session that is never connected, moved by hand.
class StateProbe : public ZelvoRtspCommandHandler {
 public:
  // With a null listener, a refused move can be observed only through the handler's own state and
  // lastError.
  StateProbe() : ZelvoRtspCommandHandler(1, 0, 0, nullptr) {}
  int ExpectedVideoWidth() override { return 0; }
  int ExpectedVideoHeight() override { return 0; }
  void OnVideoFrame(int, std::uint8_t, MediaCodecId, int, std::uint32_t, std::int64_t, std::int64_t) override {}
  void OnAudioFrame(int, MediaCodecId, std::int64_t, std::int64_t) override {}
  void OnFrameExtension(std::int64_t, std::int64_t, std::int64_t, std::int64_t, const ext::FrameFlags&) override {}
  using ZelvoRtspCommandHandler::EnterState;
};

// Order matters in a pair: OptionsSent to DescribeSent is allowed, while Playing to DescribeSent
// is refused. The value 2, cast to a state, is refused both as origin and as target.
TEST(IsAllowedRtspMove, FollowsTheRequestSequenceTakesTransportReportsAnywhereAndRefusesSkippedSteps) {
  const struct {
    State from;
    State next;
    bool allowed;
  } cases[] = {
      {State::Idle, State::OptionsSent, true},
      {State::OptionsSent, State::TransportReady, true},
      {State::TransportReady, State::OptionsSent, true},  // the requests queued while connecting go out
      {State::OptionsSent, State::DescribeSent, true},
      {State::DescribeSent, State::SetupSent, true},
      {State::SetupSent, State::SetupSent, true},  // one SETUP per track
      {State::SetupSent, State::Playing, true},
      {State::DescribeSent, State::Playing, true},  // no track could be set up
      {State::Playing, State::TeardownSent, true},
      {State::TeardownSent, State::TornDown, true},
      {State::TornDown, State::Idle, true},
      {State::TransportReady, State::TornDown, true},  // reopened with nothing to send
      {State::Playing, State::TransportNotReady, true},
      {State::TransportNotReady, State::DescribeSent, true},  // the answer after the tunnel asked again
      {State::Playing, State::OptionsSent, true},             // a new conversation after the old one was closed
      {State::Idle, State::TeardownSent, true},
      {State::Idle, State::DescribeSent, false},
      {State::OptionsSent, State::SetupSent, false},
      {State::OptionsSent, State::Playing, false},
      {State::Playing, State::DescribeSent, false},
      {State::Playing, State::SetupSent, false},
      {State::Playing, State::TornDown, false},     // only through TEARDOWN
      {State::TornDown, State::OptionsSent, true},  // a new conversation once the old client is gone
      {State::TornDown, State::DescribeSent, false},
      {State::TeardownSent, State::Idle, false},
      {State::Idle, State::TornDown, false},
      {State::DescribeSent, State::TornDown, false},
      {static_cast<State>(2), State::OptionsSent, false},
      {State::Idle, static_cast<State>(2), false},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the message names the pair, such as
    // "Idle to Playing".
    EXPECT_EQ(IsAllowedRtspMove(c.from, c.next), c.allowed) << RtspStateName(c.from) << " to " << RtspStateName(c.next);
  }
}

TEST(EnterState, ARefusedMoveKeepsTheStateAndLeavesANoticeForTheOwner) {
  const struct {
    // An empty path leaves the probe in Idle. The path TeardownSent, TornDown relies on Idle to
    // TeardownSent and TeardownSent to TornDown both being allowed.
    std::vector<State> path;  // allowed moves from Idle
    State next;
    std::string notice;
  } cases[] = {
      {{}, State::Playing, "EnterState: no move from Idle to Playing"},
      {{State::OptionsSent}, State::SetupSent, "EnterState: no move from OptionsSent to SetupSent"},
      {{State::OptionsSent, State::DescribeSent, State::SetupSent, State::Playing},
       State::DescribeSent,
       "EnterState: no move from Playing to DescribeSent"},
      {{State::TeardownSent, State::TornDown}, State::SetupSent, "EnterState: no move from TornDown to SetupSent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    // A new probe for each row starts from Idle with no notice left by the row before.
    StateProbe probe;
    // A failed step ends the test here, because the expected notice names the state that the whole
    // path leads to.
    for (const State step : c.path) ASSERT_TRUE(probe.EnterState(step)) << RtspStateName(step);
    // Allowed moves record nothing, so the notice found below must come from the refused one.
    EXPECT_EQ(probe.lastError.code, 0);
    const State before = probe.State();
    EXPECT_FALSE(probe.EnterState(c.next));
    EXPECT_EQ(probe.State(), before);
    EXPECT_EQ(probe.lastError.code, kRtspNoticeRefusedMove);
    EXPECT_TRUE(IsInformationalRtspCode(probe.lastError.code));
    EXPECT_EQ(probe.lastError.text, c.notice);
  }
}

// Leading spaces are skipped and the word must match in full: "NONE extra words" gives None, but
// "OPTIONSX" and "GET" are Unrecognised. Empty text is Unrecognised too, not Auto.
TEST(ParseKeepAliveMode, TakesTheFirstWordIgnoringCase) {
  const struct {
    const char* text;
    RtspKeepAliveMode mode;
  } cases[] = {
      {"GET_PARAMETER", RtspKeepAliveMode::GetParameter}, {"set_parameter", RtspKeepAliveMode::SetParameter},
      {"Options", RtspKeepAliveMode::Options},            {"none", RtspKeepAliveMode::None},
      {"NONE extra words", RtspKeepAliveMode::None},      {"  auto", RtspKeepAliveMode::Auto},
      {"ping", RtspKeepAliveMode::Unrecognised},          {"", RtspKeepAliveMode::Unrecognised},
      {"OPTIONSX", RtspKeepAliveMode::Unrecognised},      {"GET", RtspKeepAliveMode::Unrecognised},
  };
  // The quotes make an empty text or leading spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(ParseKeepAliveMode(c.text), c.mode) << '"' << c.text << '"';
}

// The rows 2000 and 2005 sit just outside the notices 2001 and 2004 and count as errors, as does
// the negative code -1. Only 0 is neither, and no code is both.
TEST(RtspCodes, NoticesAreTheSessionsOwnCodesAndEverythingElseNonZeroIsAnError) {
  const struct {
    int code;
    bool notice;
    bool error;
  } cases[] = {{0, false, false},    {2000, false, true}, {2001, true, false}, {2004, true, false},
               {2005, false, true},  {28, false, true},   {-1, false, true},   {461, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsInformationalRtspCode(c.code), c.notice) << c.code;
    EXPECT_EQ(IsRtspErrorCode(c.code), c.error) << c.code;
  }
}

// An empty detail puts the number into the text; otherwise the detail follows the request name and
// the number is kept only in code.
TEST(RtspLastError, NamesTheCodeWhenThereIsNoDetail) {
  RtspLastError record;
  record.Set(404, "RTSP DESCRIBE", "");
  EXPECT_EQ(record.text, "RTSP DESCRIBE error code 404");
  // Reusing the record shows that Set replaces the earlier code and text instead of adding to
  // them.
  record.Set(461, "RTSP SETUP", "Unsupported Transport");
  EXPECT_EQ(record.code, 461);
  EXPECT_EQ(record.text, "RTSP SETUP: Unsupported Transport");
}

}  // namespace
