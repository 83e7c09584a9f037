#pragma once
// The states of an RTSP client session, its keep-alive choices and the record of its last error or notice.

#include <cstdint>
#include <string>
#include <string_view>

enum class RtspSessionState : std::uint32_t {
  Idle = 0,
  TransportNotReady = 1,
  TransportReady = 3,
  OptionsSent = 4,
  DescribeSent = 5,
  SetupSent = 6,
  Playing = 7,
  TeardownSent = 8,
  TornDown = 9,
};

// Its name as logs and notices give it.
std::string_view RtspStateName(RtspSessionState state);

// Whether a session in from may move to next. A transport's report comes in any state and the owner may
// end or restart a session in any state; the request steps follow the step before them.
bool IsAllowedRtspMove(RtspSessionState from, RtspSessionState next);

// How a session keeps the camera's session alive. Unrecognised stands for a "tunnel_alive" word that
// names none of the others and acts as Auto.
enum class RtspKeepAliveMode : std::uint32_t {
  Unrecognised = 0,
  Auto = 1,
  GetParameter = 2,
  SetParameter = 3,
  Options = 4,
  None = 5,
};

// The first blank-separated word of a "tunnel_alive" value, compared ignoring case.
RtspKeepAliveMode ParseKeepAliveMode(std::string_view text);

// The session's own notices, kept in the same record as errors.
inline constexpr int kRtspNoticeFirst = 2001;
inline constexpr int kRtspNoticeRefusedMove = 2001;
inline constexpr int kRtspNoticeSetup = 2002;
inline constexpr int kRtspNoticeBufferGrown = 2003;
inline constexpr int kRtspNoticeEmptyFrame = 2004;
inline constexpr int kRtspNoticeLast = 2004;
inline constexpr int kRtspConnectTimeout = 28;

bool IsInformationalRtspCode(int code);
bool IsRtspErrorCode(int code);

// The latest error or notice of a session; its owner reads and clears it after each pass.
struct RtspLastError {
  int code = 0;
  std::string text;

  // "<context>: <detail>", or "<context> error code <code>" without a detail.
  void Set(int newCode, std::string_view context, std::string_view detail);
  void Clear() {
    code = 0;
    text.clear();
  }
};
