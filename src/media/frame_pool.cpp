/*
 * Frames cycle through one ring per type: Acquire pops the oldest or calls the factory when the
 * ring is empty, and Release files a frame under the type it reports.
 */
#include "media/frame_pool.h"

#include <algorithm>
#include <utility>

namespace tessera::media {

FramePool::Queue& FramePool::QueueOf(std::uint8_t frameType) {
  return frameType < kDirectTypes ? direct_[frameType] : other_[frameType];
}

void FramePool::Queue::Push(Frame frame) {
  if (count_ == slots_.size()) {
    // Full: the frames move, oldest first, to the front of a ring twice the size.
    std::vector<Frame> grown(std::max<std::size_t>(slots_.size() * 2, 2));
    // With 4 slots and head_ at 3, slots 3, 0, 1, 2 move to 0, 1, 2, 3.
    for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(grown);
    head_ = 0;
  }
  slots_[(head_ + count_) % slots_.size()] = std::move(frame);
  ++count_;
}

FramePool::Frame FramePool::Queue::Pop() {
  // Callers check Empty() first: a ring without slots would make the modulo divide by zero.
  Frame frame = std::move(slots_[head_]);
  head_ = (head_ + 1) % slots_.size();
  --count_;
  return frame;
}

FramePool& FramePool::OfThread() {
  thread_local FramePool pool;
  return pool;
}

FramePool::Frame FramePool::Acquire(std::uint8_t frameType) {
  Queue& queue = QueueOf(frameType);
  Frame frame = queue.Empty() ? factory_(frameType) : queue.Pop();
  if (frame) frame->Clear();
  return frame;
}

void FramePool::Release(Frame frame) {
  if (!frame) return;
  QueueOf(frame->FrameType()).Push(std::move(frame));
}

}  // namespace tessera::media
