#pragma once
// The parameter sets a handler keeps to lead its key frames with: distinct units in the order they came.
// Emptying the list keeps the storage of its entries, so a camera that repeats its parameter sets before
// every key frame costs no allocation once the stream has settled. Both the number of units and the size
// of each are bounded: the units come from the camera.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessera::media {

class ParameterSetList {
 public:
  // H.264 numbers its PPSs 0 to 255; a stream never needs more at once.
  static constexpr std::size_t kMaxUnits = 256;
  // Far above the largest parameter set the syntax allows (a few kilobytes with every scaling list).
  static constexpr std::size_t kMaxUnitBytes = 16384;

  // Appends a copy unless a unit with the same bytes is held. False when the unit was not added: a
  // duplicate, empty, larger than kMaxUnitBytes, or the list is full.
  bool Add(std::span<const std::uint8_t> unit);
  void Clear() { used_ = 0; }

  std::size_t Size() const { return used_; }
  bool Empty() const { return used_ == 0; }
  std::span<const std::uint8_t> operator[](std::size_t index) const { return entries_[index]; }

 private:
  std::vector<std::vector<std::uint8_t>> entries_;  // the first used_ are the list; the rest keep storage
  std::size_t used_ = 0;
};

}  // namespace tessera::media
