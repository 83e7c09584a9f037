#pragma once
// A receive buffer whose storage is exactly as large as the last request, so that a handler's read past
// the unit it was given is caught by the sanitizers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "media/media_buffer.h"

namespace tessera::fuzz {

class ExactBuffer : public ZKRTSP::IMediaBuffer {
 public:
  static constexpr std::uint32_t kMaxBytes = 0x400000;

  std::uint8_t* GetBuffer(std::uint32_t requested, std::uint32_t& granted) override {
    granted = std::min(requested, kMaxBytes);
    if (granted != size_) {
      auto grown = std::make_unique<std::uint8_t[]>(granted);
      if (bytes_) std::memcpy(grown.get(), bytes_.get(), std::min(granted, size_));
      bytes_ = std::move(grown);
      size_ = granted;
    }
    return granted == 0 ? nullptr : bytes_.get();
  }
  std::uint8_t* Reserve(std::uint32_t requested) override {
    std::uint32_t granted = 0;
    return GetBuffer(requested, granted);
  }
  std::uint8_t* Data() override { return size_ == 0 ? nullptr : bytes_.get(); }
  std::uint32_t Size() const override { return size_; }
  void Release() override {
    bytes_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint32_t size_ = 0;
};

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// The pieces of a fuzz input: an operation byte, a 24-bit big-endian length and that many bytes (cut to
// what is left).
template <typename Take>
void ForEachPiece(const std::uint8_t* data, std::size_t size, Take take) {
  constexpr std::size_t kHeader = 4;
  std::size_t at = 0;
  while (at + kHeader <= size) {
    const std::uint8_t op = data[at];
    const std::size_t length =
        std::min<std::size_t>(size - at - kHeader, std::size_t{data[at + 1]} << 16 | data[at + 2] << 8 | data[at + 3]);
    take(op, data + at + kHeader, length);
    at += kHeader + length;
  }
}

}  // namespace tessera::fuzz
