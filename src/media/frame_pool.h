#pragma once
// Free frames by frame type, so that each picture reuses the storage of an earlier one of its type. A pool
// holds no more frames than were ever out of it at once. The packet handlers of one thread share that
// thread's pool: a stream holds a large key frame only for the moment it assembles and delivers one, and
// key frames of different streams seldom coincide, so a few key frames' storage serves every stream.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/video_frame.h"

namespace tessera::media {

class FramePool {
 public:
  using Frame = std::shared_ptr<ZK::IMediaFrame>;
  using Factory = Frame (*)(std::uint8_t frameType);

  explicit FramePool(Factory factory = &ZK::CreateVideoFrame) : factory_(factory) {}

  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // The calling thread's pool of video frames, which its packet handlers share.
  static FramePool& OfThread();

  // An empty frame of the type: the one released longest ago, or a new one. A reused frame keeps its
  // storage, time and extension time until they are set again, which every user does as it opens a
  // picture.
  Frame Acquire(std::uint8_t frameType);
  // Gives a frame back for reuse by its own type; the caller keeps no reference to its bytes.
  void Release(Frame frame);

 private:
  // Oldest first, in a ring that grows only when it is full: a thread's streams cycle hundreds of frames
  // through it, and unlike a deque it allocates nothing once it has held that many.
  class Queue {
   public:
    bool Empty() const { return count_ == 0; }
    void Push(Frame frame);
    Frame Pop();

   private:
    std::vector<Frame> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
  };
  // The picture types (1 I, 2 P, 3 B, 4 S) are found without a search; any other type in a map.
  static constexpr std::size_t kDirectTypes = 8;
  Queue& QueueOf(std::uint8_t frameType);

  std::array<Queue, kDirectTypes> direct_;
  std::map<std::uint8_t, Queue> other_;
  Factory factory_;
};

}  // namespace tessera::media
