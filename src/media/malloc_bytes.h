#pragma once
// Byte storage for the media buffers and frames, which keep their largest size for the life of a stream, so
// growth is rare and never per packet. Small storage comes from the system allocator. From 64 KiB on it is
// a mapping of its own, grown by remapping: the pages a stream never writes (the headroom of a buffer sized
// for the largest picture) cost no memory, growth copies nothing, and freed storage goes back to the system
// rather than staying in the allocator's arena, where the next allocation of any size would find its pages
// already resident.

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessera::media {

struct FreeBytes {
  std::size_t mapped = 0;  // the length of the storage's own mapping; 0 for the allocator's storage
  void operator()(std::uint8_t* bytes) const {
    if (mapped != 0) {
      munmap(bytes, mapped);
    } else {
      std::free(bytes);
    }
  }
};
using MallocBytes = std::unique_ptr<std::uint8_t, FreeBytes>;

// Storage of this size or more is a mapping of its own.
inline constexpr std::size_t kMappedFromBytes = 64 * 1024;

// Resizes the storage to at least size bytes, keeping the bytes it holds. On failure the storage is
// untouched and the answer is false.
inline bool Regrow(MallocBytes& storage, std::size_t size) {
  if (size == 0) return false;
  // Storage let go of by reset() leaves the length of its mapping behind.
  if (!storage) storage.get_deleter().mapped = 0;
  if (storage.get_deleter().mapped == 0 && size < kMappedFromBytes) {
    void* grown = std::realloc(storage.get(), size);
    if (grown == nullptr) return false;
    static_cast<void>(storage.release());
    storage.reset(static_cast<std::uint8_t*>(grown));
    return true;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = (size + page - 1) / page * page;
  const std::size_t mapped = storage.get_deleter().mapped;
  if (mapped != 0) {
    if (length == mapped) return true;
    void* grown = mremap(storage.get(), mapped, length, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    static_cast<void>(storage.release());
    storage.reset(static_cast<std::uint8_t*>(grown));
    storage.get_deleter().mapped = length;
    return true;
  }
  void* fresh = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) return false;
  if (storage) {
    std::memcpy(fresh, storage.get(), std::min(malloc_usable_size(storage.get()), size));
    storage.reset();
  }
  storage.reset(static_cast<std::uint8_t*>(fresh));
  storage.get_deleter().mapped = length;
  return true;
}

}  // namespace tessera::media
