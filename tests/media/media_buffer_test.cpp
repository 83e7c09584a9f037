/*
 * Byte storage of the media layer is driven through its limits: MediaBuffer, VideoFrame, the
 * MallocBytes storage with Regrow, FramePool and RawFrameCache. Most steps build on the state left
 * by the step before, so their order matters: a capacity reached earlier decides whether the next
 * request grows. The tests check sizes and contents, and also pointers, which show whether storage
 * or a frame was reused.
 */
#include "media/media_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/frame_pool.h"
#include "media/raw_frame_cache.h"
#include "media/video_frame.h"

namespace {

using ZKRTSP::MediaBuffer;

// One step of a run; the capacity expected here is also the one the next step starts from.
struct Request {
  std::uint32_t requested;
  std::uint32_t capacity;  // after the request
  std::uint32_t granted;
};

// The buffer is taken by value, so each run has its own and carries it through the requests in
// order.
void RunRequests(MediaBuffer buffer, const std::vector<Request>& requests, const char* name) {
  for (const Request& r : requests) {
    // A value no case expects, so a call that leaves the output unset fails, even for a request of
    // 0.
    std::uint32_t granted = 12345;
    std::uint8_t* data = buffer.GetBuffer(r.requested, granted);
    EXPECT_EQ(buffer.Size(), r.capacity) << name << " " << r.requested;
    EXPECT_EQ(granted, r.granted) << name << " " << r.requested;
    EXPECT_EQ(data == nullptr, r.capacity == 0) << name;
    EXPECT_LE(granted, buffer.Size()) << name;
    // Every granted byte is writable (the sanitizers check it).
    if (granted != 0) std::memset(data, 0x5A, granted);
  }
}

TEST(MediaBuffer, GrowsToTheMinimumThenWithHeadroomUpToTheMaximum) {
  // Growth adds 5 percent within the limits: 100,000 is raised to the minimum, 300,000 becomes
  // 315,000, and 4,000,000 would become 4,200,000 but stops at 4,194,304. A request of 200 does
  // not shrink the buffer. Past the maximum the grant is cut to the capacity, so callers have to
  // check it.
  RunRequests(ZKRTSP::MakeVideoBuffer(), {{0, 0, 0}, {100'000, 262'144, 100'000}, {262'144, 262'144, 262'144},
                                  {300'000, 315'000, 300'000}, {200, 315'000, 200},
                                  {4'000'000, 4'194'304, 4'000'000}, {5'000'000, 4'194'304, 4'194'304}},
      "video");
  RunRequests(ZKRTSP::MakeVideoBuffer(), {{5'000'000, 4'194'304, 4'194'304}}, "video at once past its limit");
  // This buffer grows by a fixed step of 256 bytes: 300 becomes 556, and 65,535 would become
  // 65,791 but stops at 65,536.
  RunRequests(ZKRTSP::MakeUserdataBuffer(), {{300, 556, 300}, {65'535, 65'536, 65'535}, {70'000, 65'536, 65'536}},
      "userdata");
  RunRequests(ZKRTSP::MakeAudioBuffer(), {{1, 1'024, 1}, {2'000, 2'100, 2'000}}, "audio");
  // Growth that would overflow 32 bits stays at the maximum and never grants more than was allocated.
  RunRequests(MediaBuffer("step", 16, 1'000, 0xFFFFFFFFu), {{20, 1'000, 20}}, "huge step");
  // An unsigned last argument is a step in bytes, a float one a factor. Here 0xFFFFFFFF + 256 is
  // 255 in 32 bits, which would look like a small request.
  RunRequests(MediaBuffer("wrap", 16, 1'000, 256u), {{0xFFFFFFFF, 1'000, 1'000}}, "wrapping sum");
  // With a step of 0 the capacity is the request itself, 17, just above the minimum of 16.
  RunRequests(MediaBuffer("no growth rule", 16, 1'000, 0u), {{17, 17, 17}}, "zero step");
  // The maximum wins over a larger minimum.
  RunRequests(MediaBuffer("minimum above maximum", 4'096, 1'000, 1.05f), {{10, 1'000, 10}}, "minimum clamped");
}

TEST(MediaBuffer, KeepsItsBytesWhenItGrowsAndCanBeReleased) {
  MediaBuffer buffer = ZKRTSP::MakeMetadataBuffer();
  EXPECT_EQ(buffer.Name(), "Metadata Buffer");
  EXPECT_EQ(ZKRTSP::MakeVideoBuffer().Name(), "   Video Buffer");
  std::uint32_t granted = 0;
  std::memcpy(buffer.GetBuffer(4, granted), "abcd", 4);
  // Growing may move the bytes, so they are read again through Data() below. The new size is
  // 20,000 plus 5 percent.
  ASSERT_NE(buffer.Reserve(20'000), nullptr);
  EXPECT_EQ(buffer.Size(), 21'000u);
  EXPECT_EQ(std::memcmp(buffer.Data(), "abcd", 4), 0);
  buffer.Release();
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Data(), nullptr);
}

TEST(VideoFrame, AppendsStartCodesUpToItsLimit) {
  auto frame = ZK::CreateVideoFrame(1);
  const std::vector<std::uint8_t> sps{0x67, 0x42}, idr{0x65, 0x88, 0x84};
  // Each Append puts 00 00 00 01 before the unit, so the two make 4 + 2 + 4 + 3 = 13 bytes, and
  // the frame keeps the time of the later one.
  ASSERT_TRUE(frame->Append(sps.data(), 2, 1000));
  ASSERT_TRUE(frame->Append(idr.data(), 3, 1040));
  const std::vector<std::uint8_t> expected{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88, 0x84};
  ASSERT_EQ(frame->Length(), expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(frame->Data(), frame->Data() + frame->Length()), expected);
  EXPECT_EQ(frame->Timestamp(), 1040);
  EXPECT_EQ(frame->FrameType(), 1);

  // The limit counts start codes: exactly 4 MiB fits, one byte more is refused and changes nothing.
  const std::uint32_t fill = ZK::VideoFrame::kMaxBytes - frame->Length() - 4;
  // One byte longer than fits, so the refused call below still points at as many bytes as it
  // names.
  const std::vector<std::uint8_t> big(fill + 1, 0x41);
  EXPECT_FALSE(frame->Append(big.data(), fill + 1, 2000));
  EXPECT_EQ(frame->Length(), expected.size());
  // The time is taken over even though the unit was refused.
  EXPECT_EQ(frame->Timestamp(), 2000);
  EXPECT_TRUE(frame->Append(big.data(), fill, 2000));
  EXPECT_EQ(frame->Length(), ZK::VideoFrame::kMaxBytes);
  // An empty unit still needs 4 bytes for its start code, and the frame is full.
  EXPECT_FALSE(frame->Append(big.data(), 0, 2000));
  // A size that would wrap 32-bit arithmetic is refused, not copied.
  EXPECT_FALSE(frame->Append(big.data(), 0xFFFFFFFC, 2000));
  // 0xFFFFFFFC plus the 4 bytes of the start code is 0 in 32 bits, which would pass a plain limit
  // check.
  EXPECT_EQ(frame->Length(), ZK::VideoFrame::kMaxBytes);
}

TEST(VideoFrame, ClearKeepsTheStorageAndNullUnitsDropIt) {
  ZK::VideoFrame frame(2);
  const std::uint8_t unit[] = {0x41, 0x9A, 0x02};
  ASSERT_TRUE(frame.Append(unit, sizeof unit, 5));
  const std::uint8_t* storage = frame.Data();
  frame.SetExtensionTime(77);
  frame.Clear();
  EXPECT_EQ(frame.Length(), 0u);
  ASSERT_TRUE(frame.Append(unit, 1, 6));
  // The second unit needs 5 bytes and the first left room for 4 + 3 = 7, so the same storage
  // serves. The extension time outlives Clear as well.
  EXPECT_EQ(frame.Data(), storage);
  EXPECT_EQ(frame.Capacity(), 7u);
  EXPECT_EQ(frame.Data()[4], 0x41);
  EXPECT_EQ(frame.ExtensionTime(), 77u);

  // A null unit gives up the storage besides being refused, so pointers taken from Data() before
  // it are dead.
  EXPECT_FALSE(frame.Append(nullptr, 2, 7));
  EXPECT_EQ(frame.Length(), 0u);
  EXPECT_EQ(frame.Data(), nullptr);
  EXPECT_EQ(frame.Capacity(), 0u);
}

// Storage from 64 KiB on is a mapping of its own: the bytes survive the move from the allocator into a
// mapping, its growth and its shrinking, and storage let go of grows again from nothing.
TEST(MallocBytes, KeepsItsBytesAcrossTheAllocatorAndItsOwnMappings) {
  tessera::media::MallocBytes storage;
  // The value depends on the index, so bytes that land a little off their place are noticed.
  const auto fill = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) storage.get()[i] = static_cast<std::uint8_t>(i * 7);
  };
  const auto kept = [&](std::size_t to) {
    for (std::size_t i = 0; i < to; ++i)
      if (storage.get()[i] != static_cast<std::uint8_t>(i * 7)) return false;
    return true;
  };
  // One byte below the threshold: the largest size that still comes from the allocator, with
  // mapped at 0.
  const std::size_t small = tessera::media::kMappedFromBytes - 1;
  // The second round starts from storage that was a mapping and was reset; mapped has to read 0
  // again, or the storage would be released the wrong way.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(tessera::media::Regrow(storage, small));
    EXPECT_EQ(storage.get_deleter().mapped, 0u);
    fill(0, small);
    ASSERT_TRUE(tessera::media::Regrow(storage, 100'000));
    // At least, not exactly: a mapping covers whole pages.
    EXPECT_GE(storage.get_deleter().mapped, 100'000u);
    EXPECT_TRUE(kept(small)) << "into a mapping, round " << round;
    // Only the added part is written; the bytes below it must have come over from the allocator.
    fill(small, 100'000);
    ASSERT_TRUE(tessera::media::Regrow(storage, 3'000'000));
    EXPECT_TRUE(kept(100'000)) << "a mapping grown, round " << round;
    // A different pattern past 100,000, so that the pages of the grown part are really touched.
    std::memset(storage.get() + 100'000, 0x5A, 3'000'000 - 100'000);
    // 70,000 is still above the 64 KiB threshold, so this shrinks within the mapped sizes.
    ASSERT_TRUE(tessera::media::Regrow(storage, 70'000));
    EXPECT_TRUE(kept(70'000)) << "a mapping shrunk, round " << round;
    storage.reset();
  }
  // The storage is empty after the last reset, and a size of 0 is refused.
  EXPECT_FALSE(tessera::media::Regrow(storage, 0));
}

TEST(VideoFrame, AFrameDroppedPastTheMappedSizeGrowsAgainWithItsNewBytes) {
  ZK::VideoFrame frame(1);
  std::vector<std::uint8_t> unit(200'000);
  for (std::size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<std::uint8_t>(i);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(frame.Append(unit.data(), static_cast<std::uint32_t>(unit.size()), 1));
    // AppendBytes adds no start code, so the second copy follows the first directly and the total
    // is 4 + 2 × 200,000.
    ASSERT_TRUE(frame.AppendBytes(unit.data(), static_cast<std::uint32_t>(unit.size())));
    ASSERT_EQ(frame.Length(), 4 + 2 * unit.size());
    EXPECT_EQ(std::memcmp(frame.Data() + 4, unit.data(), unit.size()), 0) << round;
    EXPECT_EQ(std::memcmp(frame.Data() + 4 + unit.size(), unit.data(), unit.size()), 0) << round;
    EXPECT_FALSE(frame.Append(nullptr, 1, 2)) << "a null unit drops the storage";
    EXPECT_EQ(frame.Data(), nullptr);
  }
}

TEST(FramePool, ReusesTheFrameReleasedFirstByType) {
  tessera::media::FramePool pool;
  auto a = pool.Acquire(2);
  auto b = pool.Acquire(2);
  ASSERT_NE(a, b);
  const std::uint8_t unit[] = {0x41, 0x01};
  a->Append(unit, 2, 10);
  // The order of these two calls decides the order in which the frames come back.
  pool.Release(a);
  pool.Release(b);
  // Another type gets a frame of its own.
  auto i = pool.Acquire(1);
  EXPECT_NE(i, a);
  EXPECT_NE(i, b);
  EXPECT_EQ(i->FrameType(), 1);
  auto again = pool.Acquire(2);
  EXPECT_EQ(again, a);
  // A reused frame comes back emptied but still carries its old time, so whoever acquires it has
  // to set a new one.
  EXPECT_EQ(again->Length(), 0u);
  EXPECT_EQ(again->Timestamp(), 10);
  EXPECT_EQ(pool.Acquire(2), b);
  // Acquiring b and dropping the result did not put it back; a frame is free again only after
  // Release.
  EXPECT_NE(pool.Acquire(2), b);
}

// The free frames wait in a ring that wraps round and grows: they still come back oldest first, each once.
TEST(FramePool, KeepsTheReleaseOrderAcrossTheRingsWrapAndGrowth) {
  tessera::media::FramePool pool;
  std::vector<tessera::media::FramePool::Frame> frames;
  for (int i = 0; i < 7; ++i) frames.push_back(pool.Acquire(2));
  std::vector<tessera::media::FramePool::Frame> order;
  // Releasing three and taking two back leaves one waiting away from the ring's start; the five
  // releases that follow bring the count to six.
  for (int i = 0; i < 3; ++i) pool.Release(frames[static_cast<std::size_t>(i)]);
  order.push_back(pool.Acquire(2));
  order.push_back(pool.Acquire(2));
  for (int i = 3; i < 7; ++i) pool.Release(frames[static_cast<std::size_t>(i)]);
  // order[0] is frames[0], released a second time; it queues behind frames[6] and so ends the
  // expected order.
  pool.Release(order[0]);
  for (int i = 0; i < 6; ++i) order.push_back(pool.Acquire(2));
  const std::vector<tessera::media::FramePool::Frame> expected = {frames[0], frames[1], frames[2], frames[3],
                                                                  frames[4], frames[5], frames[6], frames[0]};
  EXPECT_EQ(order, expected);
  for (const auto& frame : frames) EXPECT_NE(pool.Acquire(2), frame) << "the ring is empty again";
}

TEST(RawFrameCache, CopiesToExactSizeWithinItsLimit) {
  tessera::media::RawFrameCache cache(8);
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A length of 0 is refused while the cache holds no storage.
  EXPECT_FALSE(cache.Store(bytes, 0));  // nothing to copy into yet
  ASSERT_TRUE(cache.Store(bytes, 5));
  EXPECT_EQ(cache.Capacity(), 5u);
  const std::uint8_t* storage = cache.Data();
  // A shorter copy reuses the 5 bytes of storage; only the length drops to 3.
  ASSERT_TRUE(cache.Store(bytes + 1, 3));
  EXPECT_EQ(cache.Data(), storage);
  EXPECT_EQ(cache.Length(), 3u);
  EXPECT_EQ(cache.Data()[0], 2);
  // Past the limit: refused, the copy held stays.
  EXPECT_FALSE(cache.Store(bytes, 9));
  EXPECT_EQ(cache.Length(), 3u);
  EXPECT_EQ(cache.Data()[0], 2);
  // Exactly the limit is accepted, and the storage grows from 5 to 8 with no headroom.
  ASSERT_TRUE(cache.Store(bytes, 8));
  EXPECT_EQ(cache.Capacity(), 8u);
  EXPECT_EQ(cache.Data()[7], 8);
  // A null source is refused and the held copy stays, unlike in VideoFrame, where a null unit
  // drops the storage.
  EXPECT_FALSE(cache.Store(nullptr, 4));
  EXPECT_EQ(cache.Length(), 8u);
}

}  // namespace
