#include "media/rtsp_session_state.h"

#include <gtest/gtest.h>

namespace {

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
  for (const auto& c : cases) EXPECT_EQ(ParseKeepAliveMode(c.text), c.mode) << '"' << c.text << '"';
}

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

TEST(RtspLastError, NamesTheCodeWhenThereIsNoDetail) {
  RtspLastError record;
  record.Set(404, "RTSP DESCRIBE", "");
  EXPECT_EQ(record.text, "RTSP DESCRIBE error code 404");
  record.Set(461, "RTSP SETUP", "Unsupported Transport");
  EXPECT_EQ(record.code, 461);
  EXPECT_EQ(record.text, "RTSP SETUP: Unsupported Transport");
}

}  // namespace
