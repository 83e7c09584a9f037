#pragma once
// What a host reads in the class and subtype words of the messages the plug-in sends it.

#include <cstdint>

namespace tessera::standin {

enum MessageClass : uint64_t {
  kVideoFrame = 1,
  kAudioFrame = 2,
  kEventDocument = 4,
  kLog = 64,
  kDocument = 256,
  kRelease = 512,
  kCrypto = 32768,
  kMetadataEvent = 65536,
};

enum Subtype : uint64_t {
  kThresholdQuery = 0x1000001,
  kLogLine = 0x1000002,
  kEncrypt = 0x1000002,
  kDecrypt = 0x1000400,
};

// The IOCTL kind of a configuration document.
inline constexpr uint32_t kConfigurationKind = 2;

}  // namespace tessera::standin
