#include "util/thread_read_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace tessera::util {
namespace {

constexpr std::size_t kBytes = 4096;
using Buffer = ThreadReadBuffer<std::uint8_t, kBytes>;

// A read reached while another read of the thread still holds the buffer must not share it: the outer
// read's bytes are still being handed on. Once the outer read ends, the next read shares it again.
TEST(ThreadReadBuffer, ANestedReadTakesTheFallbackAndTheBufferIsSharedAgainOnceTheOuterReadEnds) {
  std::vector<std::uint8_t> outerFallback;
  std::vector<std::uint8_t> innerFallback;
  std::vector<std::uint8_t> laterFallback;
  const std::uint8_t* shared = nullptr;
  {
    const Buffer outer(outerFallback);
    ASSERT_TRUE(outer.IsShared());
    EXPECT_EQ(outer.Bytes().size(), kBytes);
    EXPECT_TRUE(outerFallback.empty());
    shared = outer.Bytes().data();
    {
      const Buffer inner(innerFallback);
      EXPECT_FALSE(inner.IsShared());
      EXPECT_EQ(inner.Bytes().data(), innerFallback.data());
      EXPECT_EQ(inner.Bytes().size(), kBytes);
    }
    // The inner read's end leaves the outer one's hold in place.
    const Buffer second(laterFallback);
    EXPECT_FALSE(second.IsShared());
    EXPECT_NE(second.Bytes().data(), shared);
  }
  std::vector<std::uint8_t> unused;
  const Buffer next(unused);
  EXPECT_TRUE(next.IsShared());
  EXPECT_EQ(next.Bytes().data(), shared);
  EXPECT_TRUE(unused.empty());
}

TEST(ThreadReadBuffer, EachThreadHasItsOwn) {
  std::vector<std::uint8_t> fallback;
  const Buffer here(fallback);
  const std::uint8_t* other = nullptr;
  bool otherShared = false;
  std::thread([&] {
    std::vector<std::uint8_t> theirs;
    const Buffer there(theirs);
    other = there.Bytes().data();
    otherShared = there.IsShared();
  }).join();
  EXPECT_TRUE(otherShared);
  EXPECT_NE(other, here.Bytes().data());
}

}  // namespace
}  // namespace tessera::util
