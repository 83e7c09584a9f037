#pragma once
// One host block waiting for the processing loop. The data is the host's and is not copied.

#include <cstdint>

enum MsgId : int { kMsgConfig = 1, kMsgWrite = 2 };

// The device number in bits 8 to 15 of a host address; 0 when the address names no device.
constexpr uint32_t DeviceNumberOf(uint64_t address) { return static_cast<uint32_t>((address >> 8) & 0xff); }

struct Msg {
  int id = 0;
  const void* data = nullptr;
  uint32_t length = 0;
  uint32_t target = 0;
};
