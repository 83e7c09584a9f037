#pragma once
// printf-style logging through the host. Each line first asks the host for its threshold; a line below
// it is neither formatted nor sent.

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "tessera/host_abi.h"

namespace tessera::host {

enum LogLevel : int {
  kLogInfo = 0,
  kLog25 = 25,
  kLog50 = 50,
  kLogError = 75,
  kLogCritical = 100,
};

inline constexpr std::size_t kLogBufferSize = 2048;

int HostLog(uint32_t pluginId, HostCallback callback, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int HostLogV(uint32_t pluginId, HostCallback callback, int level, const char* format, va_list args);

// The short form: the plug-in id and the stored callback.
int Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Logs a finished text verbatim, never as a format.
int LogText(int level, std::string_view text);

}  // namespace tessera::host
