#pragma once
// One video picture under assembly in Annex-B form: every NAL unit preceded by 00 00 00 01. A frame
// keeps its storage across reuse, so a settled stream assembles its pictures without allocating.

#include <cstdint>
#include <memory>

#include "media/malloc_bytes.h"

namespace ZK {

class IMediaFrame {
 public:
  virtual const std::uint8_t* Data() const = 0;
  // Appends a start code and one NAL unit (header included) and sets the frame time; false, leaving the
  // bytes as they were, when the frame would pass its limit or cannot grow.
  virtual bool Append(const std::uint8_t* nal, std::uint32_t size, std::int64_t time) = 0;
  // Appends bytes as they are (a unit assembled piece by piece after its start code), growing with
  // headroom; false, leaving the bytes as they were, when the frame would pass its limit or cannot grow.
  virtual bool AppendBytes(const std::uint8_t* bytes, std::uint32_t size) = 0;
  // Cuts the frame back to length bytes (no longer than it is), keeping its storage.
  virtual void Truncate(std::uint32_t length) = 0;
  // A start code, so that a unit can follow it piece by piece; as AppendBytes.
  virtual bool AppendStartCode() = 0;
  virtual std::uint32_t Length() const = 0;
  virtual std::uint8_t FrameType() const = 0;
  virtual std::int64_t Timestamp() const = 0;
  virtual void SetTimestamp(const std::int64_t& time) = 0;
  virtual void SetExtensionTime(const std::uint64_t& value) = 0;
  virtual std::uint64_t ExtensionTime() const = 0;
  // Empties the frame and keeps its storage.
  virtual void Clear() = 0;
  virtual ~IMediaFrame() = default;
};

class VideoFrame : public IMediaFrame {
 public:
  // No picture a camera sends may grow a frame past this.
  static constexpr std::uint32_t kMaxBytes = 0x400000;

  explicit VideoFrame(std::uint8_t frameType) : frameType_(frameType) {}

  const std::uint8_t* Data() const override { return bytes_.get(); }
  bool Append(const std::uint8_t* nal, std::uint32_t size, std::int64_t time) override;
  bool AppendBytes(const std::uint8_t* bytes, std::uint32_t size) override;
  void Truncate(std::uint32_t length) override {
    if (length < length_) length_ = length;
  }
  bool AppendStartCode() override;
  std::uint32_t Length() const override { return length_; }
  std::uint8_t FrameType() const override { return frameType_; }
  std::int64_t Timestamp() const override { return timestamp_; }
  void SetTimestamp(const std::int64_t& time) override { timestamp_ = time; }
  void SetExtensionTime(const std::uint64_t& value) override { extensionTime_ = value; }
  std::uint64_t ExtensionTime() const override { return extensionTime_; }
  void Clear() override { length_ = 0; }

  std::uint32_t Capacity() const { return capacity_; }

 private:
  void Drop();

  std::uint64_t extensionTime_ = 0;
  std::int64_t timestamp_ = 0;
  std::uint8_t frameType_;  // 1 I, 2 P, 3 B
  std::uint32_t capacity_ = 0;
  std::uint32_t length_ = 0;
  tessera::media::MallocBytes bytes_;
};

// A new, empty frame of the type (frame types: 1 I, 2 P, 3 B).
std::shared_ptr<IMediaFrame> CreateVideoFrame(std::uint8_t frameType);

}  // namespace ZK
