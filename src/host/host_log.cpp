/*
 * Formats log lines and sends them to the host. Every entry point ends in HostLogV, which asks for
 * the threshold, formats into a stack buffer and sends through SendLine; only long information
 * lines are formatted a second time on the heap.
 */
#include "host/host_log.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "host/host_message.h"

namespace tessera::host {
namespace {

int32_t AskThreshold(uint32_t pluginId, HostCallback callback) {
  HostMessage query = MakeHostMessage(kClassLog, kSubtypeLogQuery);
  query.source = pluginId;
  return callback(&query, nullptr);
}

// The text is lent to the host for the duration of the call. Widening through int64_t keeps the
// sign of a negative level.
int32_t SendLine(uint32_t pluginId, HostCallback callback, int level, const char* text, std::size_t length) {
  HostMessage line = MakeHostMessage(kClassLog, kSubtypeLogLine);
  line.source = pluginId;
  line.data = text;
  line.dataLength = static_cast<uint32_t>(length);
  SetPayloadHeader(line);
  line.payloadWord = static_cast<uint64_t>(static_cast<int64_t>(level));
  return callback(&line, nullptr);
}

}  // namespace

int HostLogV(uint32_t pluginId, HostCallback callback, int level, const char* format, va_list args) {
  if (callback == nullptr || format == nullptr) return 0;
  // A level equal to the threshold passes: at 50, level 25 is dropped while 50 and 75 are sent.
  if (level < AskThreshold(pluginId, callback)) return 0;

  char buffer[kLogBufferSize];
  va_list firstPass;
  // vsnprintf uses up the list it is given, so each pass works on its own copy of args.
  va_copy(firstPass, args);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, firstPass);
  va_end(firstPass);
  // A formatting error and an empty text both end here, with nothing sent.
  if (n <= 0) return 0;

  const auto length = static_cast<std::size_t>(n);
  // Information lines are sent whole; only a text that does not fit with its terminating zero needs the heap.
  if (length >= kLogBufferSize && level == kLogInfo) {
    // The first pass returned the full length even though it cut the text: 3000 characters need
    // 3001 bytes here.
    auto whole = std::make_unique_for_overwrite<char[]>(length + 1);
    va_list secondPass;
    va_copy(secondPass, args);
    const int m = std::vsnprintf(whole.get(), length + 1, format, secondPass);
    va_end(secondPass);
    if (m <= 0) return 0;
    return SendLine(pluginId, callback, level, whole.get(), std::min(static_cast<std::size_t>(m), length));
  }
  // Other lines keep what fits: at most kLogBufferSize - 1 characters and the zero, counted in the length.
  return SendLine(pluginId, callback, level, buffer, std::min(length, kLogBufferSize));
}

int HostLog(uint32_t pluginId, HostCallback callback, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = HostLogV(pluginId, callback, level, format, args);
  va_end(args);
  return result;
}

int Log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = HostLogV(kPluginId, GetHostCallback(), level, format, args);
  va_end(args);
  return result;
}

// The view need not end in a zero, so the precision bounds the read; a zero inside the text ends
// the line early.
int LogText(int level, std::string_view text) {
  const int precision = static_cast<int>(std::min(text.size(), static_cast<std::size_t>(INT_MAX)));
  return HostLog(kPluginId, GetHostCallback(), level, "%.*s", precision, text.data());
}

}  // namespace tessera::host
