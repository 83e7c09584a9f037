// The queue of host audio in front of the back-channel's RTP sender: blocks come out whole and in order,
// the queue holds about a second of audio however fast the host sends, and an ended sender takes nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "rtsp/backchannel_audio_source.h"
#include "rtsp/task_scheduler.h"

namespace {

using transport::BackchannelAudioParams;
using transport::BackchannelAudioSource;
using Bytes = std::vector<std::uint8_t>;

struct Delivered {
  Bytes bytes;
  unsigned truncated;
  unsigned duration;
  timeval presentation;
};

// Takes what the source delivers into storage of maxSize bytes.
class Reader {
 public:
  explicit Reader(BackchannelAudioSource& source, unsigned maxSize = 1500) : source_(source), storage_(maxSize) {}
  void Ask() {
    source_.getNextFrame(storage_.data(), static_cast<unsigned>(storage_.size()), &Reader::AfterGetting, this, nullptr,
                         nullptr);
  }
  std::vector<Delivered> got;

 private:
  static void AfterGetting(void* self, unsigned size, unsigned truncated, timeval presentation, unsigned duration,
                           timeval, ext::FrameFlags) {
    auto* reader = static_cast<Reader*>(self);
    reader->got.push_back(
        {Bytes(reader->storage_.begin(), reader->storage_.begin() + size), truncated, duration, presentation});
  }
  BackchannelAudioSource& source_;
  Bytes storage_;
};

Bytes Block(std::size_t size, std::uint8_t first) {
  Bytes block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(first + i);
  return block;
}

void RunPass() { tessera::platform::GetEventLoop().RunOnce(tessera::platform::SteadyNow()); }

class BackchannelSourceTest : public ::testing::Test {
 protected:
  tessera::platform::ManualClock clock;
  tessera::platform::ScopedClock scoped{clock};
  std::unique_ptr<transport::FdSetTaskScheduler> scheduler = transport::FdSetTaskScheduler::createNew();
  std::unique_ptr<transport::BasicUsageEnvironment> environment =
      transport::BasicUsageEnvironment::createNew(*scheduler);
};

TEST_F(BackchannelSourceTest, BlocksComeOutWholeInOrderWithTheirDuration) {
  auto source = BackchannelAudioSource::createNew(*environment, {1, 1000, 8000});
  Reader reader(*source);
  source->Enqueue(Block(160, 0).data(), 160);
  source->Enqueue(Block(320, 7).data(), 320);
  reader.Ask();
  reader.Ask();
  reader.Ask();  // nothing left: the reader waits
  ASSERT_EQ(reader.got.size(), 2u);
  EXPECT_EQ(reader.got[0].bytes, Block(160, 0));
  EXPECT_EQ(reader.got[0].duration, 20'000u);
  EXPECT_EQ(reader.got[1].bytes, Block(320, 7));
  EXPECT_EQ(reader.got[1].duration, 40'000u);
  EXPECT_TRUE(source->isCurrentlyAwaitingData());

  // A block for a waiting reader arrives in the next pass of the loop.
  source->Enqueue(Block(160, 9).data(), 160);
  EXPECT_EQ(reader.got.size(), 2u);
  RunPass();
  ASSERT_EQ(reader.got.size(), 3u);
  EXPECT_EQ(reader.got[2].bytes, Block(160, 9));
}

// A block larger than the reader's storage is cut; its duration still counts the whole block.
TEST_F(BackchannelSourceTest, ALargeBlockIsCutToTheStorage) {
  auto source = BackchannelAudioSource::createNew(*environment, {1, 1000, 8000});
  Reader reader(*source, 1500);
  source->Enqueue(Block(2000, 0).data(), 2000);
  reader.Ask();
  ASSERT_EQ(reader.got.size(), 1u);
  EXPECT_EQ(reader.got[0].bytes, Block(1500, 0));
  EXPECT_EQ(reader.got[0].truncated, 500u);
  EXPECT_EQ(reader.got[0].duration, 250'000u);
}

TEST_F(BackchannelSourceTest, ArrivalOrDeliveryTimes) {
  for (const std::uint32_t mode : {2u, 1u}) {
    SCOPED_TRACE(mode);
    auto source = BackchannelAudioSource::createNew(*environment, {mode, 1000, 8000});
    Reader reader(*source);
    const std::int64_t first = tessera::platform::WallMs();
    source->Enqueue(Block(160, 0).data(), 160);
    clock.Advance(std::chrono::milliseconds(40));
    source->Enqueue(Block(160, 1).data(), 160);
    clock.Advance(std::chrono::milliseconds(100));
    reader.Ask();
    reader.Ask();
    ASSERT_EQ(reader.got.size(), 2u);
    const auto ms = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000; };
    if (mode == 2) {
      EXPECT_EQ(ms(reader.got[0].presentation), first);
      EXPECT_EQ(ms(reader.got[1].presentation), first + 40);
    } else {
      EXPECT_EQ(ms(reader.got[0].presentation), first + 140);
      EXPECT_EQ(ms(reader.got[1].presentation), first + 140);
    }
  }
}

// A host that sends faster than the camera plays: the queue keeps the newest second, oldest blocks go first.
TEST_F(BackchannelSourceTest, TheQueueHoldsAboutOneSecond) {
  auto source = BackchannelAudioSource::createNew(*environment, {1, 1000, 8000});
  for (int i = 0; i < 500; ++i) source->Enqueue(Block(160, static_cast<std::uint8_t>(i)).data(), 160);
  EXPECT_EQ(source->QueuedBytes(), 8000u);
  EXPECT_EQ(source->QueuedBlocks(), 50u);
  EXPECT_EQ(source->DroppedBlocks(), 450u);
  Reader reader(*source);
  reader.Ask();
  ASSERT_EQ(reader.got.size(), 1u);
  EXPECT_EQ(reader.got[0].bytes, Block(160, static_cast<std::uint8_t>(450)));
  // One block longer than the bound is still kept, alone.
  source->Enqueue(Block(9000, 0).data(), 9000);
  EXPECT_EQ(source->QueuedBlocks(), 1u);
  EXPECT_EQ(source->QueuedBytes(), 9000u);
}

// Empty blocks weigh nothing against the byte bound: taken, they would pile up without limit while the
// sender waits out a frame, and then come out as a run of frames of no duration.
TEST_F(BackchannelSourceTest, EmptyBlocksAreNotQueued) {
  auto source = BackchannelAudioSource::createNew(*environment, {1, 1000, 8000});
  const Bytes block = Block(160, 3);
  for (int i = 0; i < 10'000; ++i) source->Enqueue(block.data(), 0);
  source->Enqueue(nullptr, 160);
  EXPECT_EQ(source->QueuedBlocks(), 0u);
  source->Enqueue(block.data(), 160);
  Reader reader(*source);
  reader.Ask();
  reader.Ask();
  ASSERT_EQ(reader.got.size(), 1u);
  EXPECT_EQ(reader.got[0].bytes, block);
}

TEST_F(BackchannelSourceTest, AnEndedSenderTakesNothing) {
  auto source = BackchannelAudioSource::createNew(*environment, {1, 1000, 8000});
  Reader reader(*source);
  source->Enqueue(Block(160, 0).data(), 160);
  source->End();
  EXPECT_EQ(source->QueuedBlocks(), 0u);
  source->Enqueue(Block(160, 1).data(), 160);
  EXPECT_EQ(source->QueuedBlocks(), 0u);
  reader.Ask();
  RunPass();
  EXPECT_TRUE(reader.got.empty());
}

TEST(BackchannelAudioSource, DurationStaysWithin32Bits) {
  EXPECT_EQ(BackchannelAudioSource::DurationMicros(160, 8000), 20'000u);
  EXPECT_EQ(BackchannelAudioSource::DurationMicros(65'536, 8000), 8'192'000u);
  EXPECT_EQ(BackchannelAudioSource::DurationMicros(std::size_t{1} << 40, 8000),
            std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(BackchannelAudioSource::DurationMicros(160, 0), 0u);
}

// A source destroyed with blocks queued and its event pending leaves nothing behind that runs.
TEST_F(BackchannelSourceTest, DestroyedWithBlocksQueuedAndAnEventPending) {
  auto source = BackchannelAudioSource::createNew(*environment, {1, 1000, 8000});
  Reader reader(*source);
  reader.Ask();
  source->Enqueue(Block(160, 0).data(), 160);
  source->Enqueue(Block(160, 1).data(), 160);
  source.reset();
  RunPass();
  EXPECT_TRUE(reader.got.empty());
}

}  // namespace
