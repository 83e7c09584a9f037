#pragma once
// The sixteen input slots of a device and the bank rules: how many inputs a device serves, which
// camera video source each serves, and how a bank's inputs move to the first slots.

#include <array>
#include <cstddef>
#include <memory>

#include "device/device_options.h"
#include "device/video_input.h"

namespace tessera::device {

inline constexpr int kMaxInputs = 16;
inline constexpr int kInputsPerBank = 4;

class InputSlots {
 public:
  explicit InputSlots(InputOwner& owner) : owner_(owner) {}

  // A device with a bank, or on a camera address another device shares, serves at most one bank of
  // inputs; a negative bank leaves the count as it was.
  void SetCount(int count, int bank, bool addressShared);
  // Moves the inputs of the bank's slots to slots 0 to 3, numbered from 0, and drops the rest.
  void Rearrange(int bank);
  // The camera video source that input n serves, when the camera has it.
  static bool MapToSource(int input, int bank, bool addressShared, std::size_t sourceCount, int& source);

  int Count() const { return count_; }
  VideoInput* At(int slot) const { return slot >= 0 && slot < kMaxInputs ? slots_[slot].get() : nullptr; }
  // Every present input in slot order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& input : slots_)
      if (input) f(*input);
  }

 private:
  InputOwner& owner_;
  std::array<std::unique_ptr<VideoInput>, kMaxInputs> slots_;
  int count_ = 0;
};

}  // namespace tessera::device
