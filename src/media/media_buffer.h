#pragma once
// The receive buffers of a stream: the RTSP layer writes each received frame into one, the packet
// handler reads it there and writes the finished frame back. Each buffer grows on demand, with headroom,
// up to the maximum it was made with, and never shrinks while the stream lives.

#include <cstdint>
#include <string>

#include "media/malloc_bytes.h"

namespace ZKRTSP {

class IMediaBuffer {
 public:
  // Makes room for requested bytes as far as the maximum allows; granted receives how many bytes the
  // caller may use. Null while the buffer has no storage.
  virtual std::uint8_t* GetBuffer(std::uint32_t requested, std::uint32_t& granted) = 0;
  // The same growth, for a caller that asks again with the size a truncated frame needed.
  virtual std::uint8_t* Reserve(std::uint32_t requested) = 0;
  virtual std::uint8_t* Data() = 0;
  // The capacity: the most a received frame may hold.
  virtual std::uint32_t Size() const = 0;
  virtual void Release() = 0;
  virtual ~IMediaBuffer() = default;
};

// A named growable buffer: a first growth reaches the minimum; a later one the request times the factor,
// or the request plus the step; never past the maximum.
class MediaBuffer : public IMediaBuffer {
 public:
  MediaBuffer(std::string name, std::uint32_t minimum, std::uint32_t maximum, float growthFactor);
  MediaBuffer(std::string name, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t growthStep);

  std::uint8_t* GetBuffer(std::uint32_t requested, std::uint32_t& granted) override;
  std::uint8_t* Reserve(std::uint32_t requested) override;
  std::uint8_t* Data() override { return storage_.get(); }
  std::uint32_t Size() const override { return capacity_; }
  void Release() override;

  const std::string& Name() const { return name_; }
  std::uint32_t Maximum() const { return maximum_; }

 private:
  // Grows towards the request; false when the allocator refused, leaving the old storage.
  bool Grow(std::uint32_t requested);

  std::string name_;
  std::uint32_t minimum_;
  std::uint32_t maximum_;
  float growthFactor_ = 0;
  std::uint32_t growthStep_ = 0;
  tessera::media::MallocBytes storage_;
  std::uint32_t capacity_ = 0;
};

// The four buffers of a stream, with the limits its media can need.
MediaBuffer MakeVideoBuffer();
MediaBuffer MakeAudioBuffer();
MediaBuffer MakeMetadataBuffer();
MediaBuffer MakeUserdataBuffer();

}  // namespace ZKRTSP
