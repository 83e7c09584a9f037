#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tessera::system_test {
namespace {

std::atomic<long> liveBytes{0};

void* Allocate(std::size_t size, std::size_t alignment) {
  void* pointer = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) /
                                                                                              alignment * alignment)
                                                        : std::malloc(size == 0 ? 1 : size);
  if (pointer != nullptr) liveBytes += static_cast<long>(malloc_usable_size(pointer));
  return pointer;
}

void Free(void* pointer) {
  if (pointer == nullptr) return;
  liveBytes -= static_cast<long>(malloc_usable_size(pointer));
  std::free(pointer);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* pointer = Allocate(size, alignment);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace

long LiveHeapBytes() { return liveBytes.load(); }

}  // namespace tessera::system_test

using tessera::system_test::Allocate;
using tessera::system_test::AllocateOrThrow;
using tessera::system_test::Free;

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { Free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { Free(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Free(pointer); }
