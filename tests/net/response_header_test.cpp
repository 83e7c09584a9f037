/*
 * Runs the two parsers of raw HTTP header lines over tables of input and expected result, where an
 * empty optional means that the line is rejected.
 */
#include "net/response_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ipcam {
namespace {

// The split comes at the first colon and space, so "Key: a: b" keeps "a: b" as its value, while
// "Via: HTTP/1.1 proxy" is refused in spite of its separator.
TEST(ParseResponseHeaderLine, StoresOnlyFieldLinesWithSeparatorAndLineEnd) {
  const struct {
    std::string line;
    std::optional<HttpHeaderField> field;
  } cases[] = {
      {"Content-Type: text/xml\r\n", HttpHeaderField{"Content-Type", "text/xml"}},
      {"X-Empty: \r\n", HttpHeaderField{"X-Empty", ""}},
      {"Key: a: b\r\n", HttpHeaderField{"Key", "a: b"}},
      {"HTTP/1.1 401 Unauthorized\r\n", std::nullopt},
      {"Via: HTTP/1.1 proxy\r\n", std::nullopt},
      {"\r\n", std::nullopt},
      {"Server:nginx\r\n", std::nullopt},
      {"Server: nginx", std::nullopt},
      {"Bad\r\n: late\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseResponseHeaderLine(c.line), c.field) << c.line;
}

// The code must have exactly three digits, so 20 and 2000 give nothing; the reason phrase may be
// missing.
TEST(ParseStatusLine, ReadsTheCodeAfterTheFirstSpaceForAnyVersion) {
  const struct {
    std::string line;
    std::optional<int> status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},   {"HTTP/2 200\r\n", 200},          {"HTTP/1.0 404 Not Found\r\n", 404},
      {"HTTP/1.1 401\r\n", 401},      {"HTTP/1.1 20\r\n", std::nullopt}, {"HTTP/1.1 2000 x\r\n", std::nullopt},
      {"HTTP/1.1 abc\r\n", std::nullopt}, {"HTTP/1.1\r\n", std::nullopt}, {"Server: HTTP/1.1 200\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStatusLine(c.line), c.status) << c.line;
}

}  // namespace
}  // namespace ipcam
