#pragma once
// Byte storage from the system allocator, grown in place by reallocation where it can be. The media
// buffers keep their largest size for the life of a stream, so growth is rare and never per packet.

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tessera::media {

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using MallocBytes = std::unique_ptr<std::uint8_t, FreeBytes>;

// Resizes the storage to exactly size bytes, keeping the bytes it holds. On failure the storage is
// untouched and the answer is false.
inline bool Regrow(MallocBytes& storage, std::size_t size) {
  if (size == 0) return false;
  void* grown = std::realloc(storage.get(), size);
  if (grown == nullptr) return false;
  static_cast<void>(storage.release());
  storage.reset(static_cast<std::uint8_t*>(grown));
  return true;
}

}  // namespace tessera::media
