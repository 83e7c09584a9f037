/*
 * Each replacement adds one to a shared counter, then forwards to the C library's __libc_ entry,
 * because calling the public name would re-enter the replacement without end.
 */
#include "allocation_counter.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Constant-initialised, so allocations made by static constructors before main are counted too.
std::size_t allocations = 0;

}  // namespace

extern "C" void* malloc(std::size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  ++allocations;
  return __libc_calloc(count, size);
}
// Counts one per call, even when the block is resized in place.
extern "C" void* realloc(void* pointer, std::size_t size) {
  ++allocations;
  return __libc_realloc(pointer, size);
}
extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  ++allocations;
  *result = __libc_memalign(alignment, size);
  return *result == nullptr ? 12 : 0;  // ENOMEM
}

namespace tessera::bench {

// The total is never reset; callers subtract two readings.
std::size_t Allocations() { return allocations; }

}  // namespace tessera::bench
