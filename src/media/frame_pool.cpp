#include "media/frame_pool.h"

#include <utility>

namespace tessera::media {

FramePool::Queue& FramePool::QueueOf(std::uint8_t frameType) {
  return frameType < kDirectTypes ? direct_[frameType] : other_[frameType];
}

FramePool::Frame FramePool::Acquire(std::uint8_t frameType) {
  Queue& queue = QueueOf(frameType);
  Frame frame;
  if (queue.empty()) {
    frame = factory_(frameType);
  } else {
    frame = std::move(queue.front());
    queue.erase(queue.begin());
  }
  if (frame) frame->Clear();
  return frame;
}

void FramePool::Release(Frame frame) {
  if (!frame) return;
  QueueOf(frame->FrameType()).push_back(std::move(frame));
}

}  // namespace tessera::media
