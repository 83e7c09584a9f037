#include "device/input_slots.h"

#include <algorithm>

namespace tessera::device {

void InputSlots::SetCount(int count, int bank, bool addressShared) {
  if (bank > 0 || addressShared) {
    count_ = std::clamp(count, 0, kInputsPerBank);
  } else if (bank == 0) {
    count_ = std::clamp(count, 0, kMaxInputs);
  }
  for (int i = 0; i < kMaxInputs; ++i) {
    if (i < count_ && !slots_[i]) {
      slots_[i] = std::make_unique<VideoInput>(i, owner_);
    } else if (i >= count_ && slots_[i]) {
      slots_[i].reset();
    }
  }
}

void InputSlots::Rearrange(int bank) {
  if (bank <= 0) return;
  const int first = kInputsPerBank * (bank - 1);
  for (int i = first; i < first + kInputsPerBank && i < kMaxInputs; ++i) {
    if (!slots_[i]) continue;
    slots_[i]->SetInputNumber(i - first);
    std::swap(slots_[i], slots_[i % kInputsPerBank]);
  }
  for (int i = kInputsPerBank; i < kMaxInputs; ++i) slots_[i].reset();
}

bool InputSlots::MapToSource(int input, int bank, bool addressShared, std::size_t sourceCount, int& source) {
  int n = input;
  if ((addressShared || bank > 0) && n >= 0 && n < kInputsPerBank) {
    n += kInputsPerBank * ((bank > 0 ? bank : kFirstBank) - 1);
  }
  if (n < 0 || static_cast<std::size_t>(n) >= sourceCount) return false;
  source = n;
  return true;
}

}  // namespace tessera::device
