#pragma once
// A private copy of the NAL unit that opens a new picture, kept while the previous picture is copied out
// over the shared receive buffer. Its limit is given when it is made: the unit comes from the camera.

#include <cstdint>

#include "media/malloc_bytes.h"
#include "media/video_frame.h"

namespace tessera::media {

class RawFrameCache {
 public:
  explicit RawFrameCache(std::uint32_t maximum = ZK::VideoFrame::kMaxBytes) : maximum_(maximum) {}
  virtual ~RawFrameCache() = default;

  // Copies the bytes in, growing to exactly their size. False when they pass the limit (the copy held
  // stays), or when the storage cannot grow (the copy held is lost).
  bool Store(const std::uint8_t* bytes, std::uint32_t size);

  const std::uint8_t* Data() const { return bytes_.get(); }
  std::uint32_t Length() const { return length_; }
  std::uint32_t Capacity() const { return capacity_; }

 private:
  std::uint32_t maximum_;
  MallocBytes bytes_;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace tessera::media
