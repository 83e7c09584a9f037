/*
 * Copies a unit into storage that grows for a larger one and is reused for smaller ones.
 */
#include "media/raw_frame_cache.h"

#include <cstring>

namespace tessera::media {

bool RawFrameCache::Store(const std::uint8_t* bytes, std::uint32_t size) {
  if (size > maximum_ || (bytes == nullptr && size != 0)) return false;
  if (size > capacity_) {
    if (!Regrow(bytes_, size)) {
      bytes_.reset();
      length_ = 0;
      capacity_ = 0;
      return false;
    }
    capacity_ = size;
  } else if (!bytes_) {
    // Reached by a size of 0 before anything was allocated.
    return false;
  }
  if (size != 0) std::memcpy(bytes_.get(), bytes, size);
  length_ = size;
  return true;
}

}  // namespace tessera::media
