#pragma once
// The bytes that the process holds through operator new right now. The test program that links
// heap_counter.cpp replaces the global operator new and delete, and so counts the library's allocations too.

#include <cstddef>

namespace tessera::system_test {

long LiveHeapBytes();

}  // namespace tessera::system_test
