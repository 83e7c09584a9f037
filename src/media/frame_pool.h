#pragma once
// Free frames of one packet handler, by frame type, so that each picture reuses the storage of an earlier
// one of its type. The pool holds no more frames than its handler ever had in use at once.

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

  // An empty frame of the type: the one released longest ago, or a new one. A reused frame keeps its
  // storage, time and extension time until they are set again.
  Frame Acquire(std::uint8_t frameType);
  // Gives a frame back for reuse by its own type.
  void Release(Frame frame);

 private:
  // Oldest first. A handler has at most two frames of a type out at once, so taking from the front of a
  // vector is cheap, and unlike a deque it allocates nothing once it has held that many.
  using Queue = std::vector<Frame>;
  // The picture types (1 I, 2 P, 3 B, 4 S) are found without a search; any other type in a map.
  static constexpr std::size_t kDirectTypes = 8;
  Queue& QueueOf(std::uint8_t frameType);

  std::array<Queue, kDirectTypes> direct_;
  std::map<std::uint8_t, Queue> other_;
  Factory factory_;
};

}  // namespace tessera::media
