#pragma once
// One host block waiting for the processing loop. The data is the host's and is not copied.

#include <cstdint>

enum MsgId : int { kMsgConfig = 1, kMsgWrite = 2 };

struct Msg {
  int id = 0;
  const void* data = nullptr;
  uint32_t length = 0;
  uint32_t target = 0;
};
