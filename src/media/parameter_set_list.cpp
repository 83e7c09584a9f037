/*
 * Compares a new unit with each one held and copies it in only if it differs from them all.
 */
#include "media/parameter_set_list.h"

#include <algorithm>

namespace tessera::media {

bool ParameterSetList::Add(std::span<const std::uint8_t> unit) {
  if (unit.empty() || unit.size() > kMaxUnitBytes || used_ == kMaxUnits) return false;
  for (std::size_t i = 0; i < used_; ++i) {
    if (std::ranges::equal(entries_[i], unit)) return false;
  }
  // After Clear, old entries remain and are overwritten first.
  if (used_ == entries_.size()) entries_.emplace_back();
  entries_[used_].assign(unit.begin(), unit.end());
  ++used_;
  return true;
}

}  // namespace tessera::media
