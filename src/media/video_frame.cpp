#include "media/video_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ZK {
namespace {

constexpr std::array<std::uint8_t, 4> kStartCode = {0x00, 0x00, 0x00, 0x01};

}  // namespace

void VideoFrame::Drop() {
  bytes_.reset();
  capacity_ = 0;
  length_ = 0;
}

bool VideoFrame::Append(const std::uint8_t* nal, std::uint32_t size, std::int64_t time) {
  timestamp_ = time;
  const std::uint64_t needed = std::uint64_t{length_} + size + kStartCode.size();
  if (needed > kMaxBytes) return false;
  if (needed > capacity_) {
    if (!tessera::media::Regrow(bytes_, needed)) {
      Drop();
      return false;
    }
    capacity_ = static_cast<std::uint32_t>(needed);
  }
  if (nal == nullptr) {
    Drop();
    return false;
  }
  std::memcpy(bytes_.get() + length_, kStartCode.data(), kStartCode.size());
  if (size != 0) std::memcpy(bytes_.get() + length_ + kStartCode.size(), nal, size);
  length_ = static_cast<std::uint32_t>(needed);
  return true;
}

bool VideoFrame::AppendBytes(const std::uint8_t* bytes, std::uint32_t size) {
  const std::uint64_t needed = std::uint64_t{length_} + size;
  if (needed > kMaxBytes || (bytes == nullptr && size != 0)) return false;
  if (needed > capacity_) {
    // A unit arrives a fragment at a time: room for half as much again, so that a frame reaches its size
    // in a few steps rather than one per fragment.
    const std::uint64_t grown = std::min<std::uint64_t>(needed + needed / 2, kMaxBytes);
    if (!tessera::media::Regrow(bytes_, grown)) return false;
    capacity_ = static_cast<std::uint32_t>(grown);
  }
  if (size != 0) std::memcpy(bytes_.get() + length_, bytes, size);
  length_ = static_cast<std::uint32_t>(needed);
  return true;
}

bool VideoFrame::AppendStartCode() {
  return AppendBytes(kStartCode.data(), static_cast<std::uint32_t>(kStartCode.size()));
}

std::shared_ptr<IMediaFrame> CreateVideoFrame(std::uint8_t frameType) {
  return std::make_shared<VideoFrame>(frameType);
}

}  // namespace ZK
