#pragma once
// Counts every allocation of the process: linking allocation_counter.cpp into a bench replaces malloc,
// calloc, realloc and posix_memalign (operator new goes through malloc) with versions that count, then call
// the C library's own.

#include <cstddef>

namespace tessera::bench {

// How many allocations the process has made so far.
std::size_t Allocations();

}  // namespace tessera::bench
