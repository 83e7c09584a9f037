#include "media/rtsp_session_state.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include <strings.h>

#include "media/rtsp_command_handler.h"

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

using State = RtspSessionState;

constexpr std::uint32_t Bit(State state) { return 1u << static_cast<std::uint32_t>(state); }
constexpr std::uint32_t Bits(std::initializer_list<State> states) {
  std::uint32_t bits = 0;
  for (const State state : states) bits |= Bit(state);
  return bits;
}
constexpr std::uint32_t kAnyState = ~0u;

struct Entry {
  State state;
  std::string_view name;
  std::uint32_t after;  // the states it may follow
};

// A report that the connection is not open may come between two steps (the tunnel says so while it asks
// again with credentials); the reply that follows still moves the session on.
constexpr std::array<Entry, 9> kStates{{
    // Where a session starts, and where a torn-down one ends.
    {State::Idle, "Idle", Bits({State::Idle, State::TornDown})},
    {State::TransportNotReady, "TransportNotReady", kAnyState},
    {State::TransportReady, "TransportReady", kAnyState},
    // A new conversation once the last one was closed, whatever it had reached, also a torn-down one whose
    // client is already gone; or the requests an opened connection had waiting.
    {State::OptionsSent, "OptionsSent", kAnyState},
    {State::DescribeSent, "DescribeSent", Bits({State::OptionsSent, State::TransportNotReady})},
    {State::SetupSent, "SetupSent", Bits({State::DescribeSent, State::SetupSent, State::TransportNotReady})},
    // Straight after DESCRIBE when no track could be set up.
    {State::Playing, "Playing", Bits({State::DescribeSent, State::SetupSent, State::TransportNotReady})},
    {State::TeardownSent, "TeardownSent", kAnyState},
    // The TEARDOWN answer, the local end when none can be sent, or an opened connection with nothing waiting.
    {State::TornDown, "TornDown", Bits({State::TransportNotReady, State::TransportReady, State::TeardownSent})},
}};

const Entry* Find(State state) {
  for (const Entry& entry : kStates) {
    if (entry.state == state) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string_view RtspStateName(RtspSessionState state) {
  const Entry* entry = Find(state);
  return entry != nullptr ? entry->name : "Unknown";
}

bool IsAllowedRtspMove(RtspSessionState from, RtspSessionState next) {
  const Entry* entry = Find(next);
  return entry != nullptr && Find(from) != nullptr && (entry->after & Bit(from)) != 0;
}

RtspKeepAliveMode ParseKeepAliveMode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  const std::string_view word = text.substr(begin, end - begin);
  static constexpr std::array<std::pair<std::string_view, RtspKeepAliveMode>, 5> kWords{{
      {"GET_PARAMETER", RtspKeepAliveMode::GetParameter},
      {"SET_PARAMETER", RtspKeepAliveMode::SetParameter},
      {"OPTIONS", RtspKeepAliveMode::Options},
      {"None", RtspKeepAliveMode::None},
      {"Auto", RtspKeepAliveMode::Auto},
  }};
  for (const auto& [name, mode] : kWords) {
    if (EqualsIgnoringCase(word, name)) return mode;
  }
  return RtspKeepAliveMode::Unrecognised;
}

bool IsInformationalRtspCode(int code) { return code >= kRtspNoticeFirst && code <= kRtspNoticeLast; }

bool IsRtspErrorCode(int code) { return code != 0 && !IsInformationalRtspCode(code); }

void RtspLastError::Set(int newCode, std::string_view context, std::string_view detail) {
  text.assign(context);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  } else {
    text += " error code ";
    text += std::to_string(newCode);
  }
  code = newCode;
}

bool ZelvoRtspCommandHandler::EnterState(RtspSessionState next) {
  if (!IsAllowedRtspMove(state, next)) {
    std::string detail = "no move from ";
    detail += RtspStateName(state);
    detail += " to ";
    detail += RtspStateName(next);
    SetLastError(kRtspNoticeRefusedMove, "EnterState", detail);
    return false;
  }
  state = next;
  if (next == RtspSessionState::TransportReady || next == RtspSessionState::TornDown) PostStateStep();
  return true;
}
