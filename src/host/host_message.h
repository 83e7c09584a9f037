#pragma once
// The records the plug-in sends to the host and the one function that delivers them.

#include <cstdint>

#include "tessera/host_abi.h"

namespace tessera::host {

inline constexpr uint32_t kPluginId = 0x1a0000;

enum MessageClass : uint64_t {
  kClassVideo = 1,
  kClassAudio = 2,
  kClassEvent = 4,
  kClassLog = 64,
  kClassDocument = 256,
  kClassRelease = 512,
  kClassCrypto = 32768,
  kClassAnalyticsMetadata = 65536,
};

enum SubtypeWord : uint64_t {
  kSubtypeLogQuery = 0x1000001,
  kSubtypeLogLine = 0x1000002,
  kSubtypeDocument = 0x1000010,
  kSubtypeEncrypt = 0x1000002,
  kSubtypeDecrypt = 0x1000400,
  kSubtypeMediaBase = 0x1000000,
};

inline constexpr uint32_t kPayloadSize = 168;
inline constexpr uint32_t kMaxExtraData = 128;

// The callback that Load received; null before Load.
void SetHostCallback(HostCallback callback);
HostCallback GetHostCallback();

// A zeroed record with size, version, source (the plug-in id), class and subtype word filled in.
HostMessage MakeHostMessage(uint64_t messageClass, uint64_t subtypeWord);
// Sets the payload header (size 168, version 1).
void SetPayloadHeader(HostMessage& message);

// Calls the stored callback with the record and null; 0 when there is no callback.
int32_t CallHost(HostMessage& message);

}  // namespace tessera::host
