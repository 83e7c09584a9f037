/*
 * Checks the translations between curl codes, HTTP statuses, internal result codes and the texts
 * for connection statuses. Each test walks a list of inputs against expected outputs and streams
 * the input on a mismatch, so a failing row can be told from its neighbours.
 */
#include "net/transport_status.h"

#include <gtest/gtest.h>

#include <string>

namespace ipcam {
namespace {

// Codes 58, 59, 60 and 79 come out as the code plus 100, and 35 shares 158 with 58. The rows at
// 102, 103, 600 and 601 pin both edges of the range that passes through unchanged; just outside it
// the answer is 2.
TEST(TransportStatusFromCurl, ClassifiesCurlCodesAndPassesStatusesThrough) {
  const struct {
    uint16_t code;
    int32_t status;
  } cases[] = {{0, 0},     {7, 2},     {28, 2},    {35, 158},  {58, 158}, {59, 159},
               {60, 160},  {79, 179},  {100, 2},   {102, 2},   {103, 103}, {199, 199},
               {200, 200}, {401, 401}, {600, 600}, {601, 2},   {65535, 2}};
  // Each code runs once with this text and once with no buffer at all, as the text must not alter
  // the resulting code.
  char errorText[256] = "schannel: next InitializeSecurityContext failed";
  for (const auto& c : cases) {
    EXPECT_EQ(TransportStatusFromCurl(c.code, errorText, sizeof errorText).Code(), c.status) << c.code;
    EXPECT_EQ(TransportStatusFromCurl(c.code, nullptr, 0).Code(), c.status) << c.code;
  }
}

TEST(ConnectionStatusFromCurl, FollowsTheTableAndNeverGivesClosed) {
  const struct {
    int code;
    ConnectionStatus status;
  } cases[] = {{0, kConnectionOk},
               {7, kConnectionFailed},
               {35, kConnectionFailed},
               {28, kConnectionTimeout},
               {26, kConnectionReadError},
               {56, kConnectionReadError},
               {23, kConnectionWriteError},
               {58, kConnectionLocalCertificate},
               {59, kConnectionCipher},
               {60, kConnectionCertificateValidation},
               {79, kConnectionSsh},
               {1, kConnectionUnknown},
               {52, kConnectionUnknown},
               {80, kConnectionUnknown},
               {-1, kConnectionUnknown}};
  for (const auto& c : cases) EXPECT_EQ(ConnectionStatusFromCurl(c.code), c.status) << c.code;
  // The table samples single codes; this sweep also covers the codes without a row, since a closed
  // connection must not be reported from a curl code.
  for (int code = 0; code < 200; ++code) EXPECT_NE(ConnectionStatusFromCurl(code), kConnectionClosed) << code;
}

TEST(ValidateHttpStatus, AcceptsOnly200To600) {
  const struct {
    int32_t in, out;
  } cases[] = {{199, -1}, {200, 200}, {404, 404}, {600, 600}, {601, -1}, {-5, -1}};
  for (const auto& c : cases) EXPECT_EQ(ValidateHttpStatus(c.in), c.out) << c.in;
}

TEST(ResultCodeToHttpStatus, MapsEndOfConnectionAndClientFault) {
  // Only -1 and 1 have a status of their own. An output of -1 means there is none, while an input
  // of -1 gives 503.
  const struct {
    int32_t in, out;
  } cases[] = {{-1, 503}, {1, 401}, {0, -1}, {12, -1}, {2, -1}};
  for (const auto& c : cases) EXPECT_EQ(ResultCodeToHttpStatus(c.in), c.out) << c.in;
}

TEST(ConnectionStatusText, NamesEachStatusAndOutOfRangeIsUnknown) {
  EXPECT_EQ(std::string(ConnectionStatusText(0)), "Connection OK");
  EXPECT_EQ(std::string(ConnectionStatusText(5)), "Connection Closed");
  EXPECT_EQ(std::string(ConnectionStatusText(9)), "Generic SSH error");
  // 10 is the first value past the last named status, and -1 lies before the first.
  for (int32_t status : {10, 11, -1, 1000})
    EXPECT_EQ(std::string(ConnectionStatusText(status)), "Unknown Connection status code") << status;
}

}  // namespace
}  // namespace ipcam
