#include "media/frame_pool.h"

#include <utility>

namespace tessera::media {

FramePool::Frame FramePool::Acquire(std::uint8_t frameType) {
  auto& queue = free_[frameType];
  if (!queue) queue = std::make_shared<Queue>();
  Frame frame;
  if (queue->empty()) {
    frame = factory_(frameType);
  } else {
    frame = std::move(queue->front());
    queue->erase(queue->begin());
  }
  if (frame) frame->Clear();
  return frame;
}

void FramePool::Release(Frame frame) {
  if (!frame) return;
  auto& queue = free_[frame->FrameType()];
  if (!queue) queue = std::make_shared<Queue>();
  queue->push_back(std::move(frame));
}

}  // namespace tessera::media
