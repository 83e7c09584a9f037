#pragma once
// Reading one response header line as libcurl hands it over (with its CR LF).

#include <optional>
#include <string_view>

#include "net/network_channel.h"

namespace ipcam {

// The name and value of a header field line; nothing for a status line (any line holding "HTTP/"),
// the blank line that ends a block, or a line without ": " or CR LF.
std::optional<HttpHeaderField> ParseResponseHeaderLine(std::string_view line);

// The status code of an "HTTP/x.y NNN text" line, read after the first space so that any protocol
// version parses; nothing when the line is not a status line.
std::optional<int> ParseStatusLine(std::string_view line);

}  // namespace ipcam
