#pragma once
// One read buffer for every connection of the thread that reads into it and hands the bytes on before it
// returns: a connection keeps only what its reader kept of a read, not a buffer of its own between reads.
// A read reached from inside another one's handling (never expected) gets the caller's fallback instead,
// grown to the same size, so that it cannot overwrite bytes still being read further up the stack.

#include <cstddef>
#include <span>
#include <vector>

namespace tessera::util {

template <typename Byte, std::size_t kBytes>
class ThreadReadBuffer {
 public:
  explicit ThreadReadBuffer(std::vector<Byte>& fallback) : shared_(!inUse_) {
    std::vector<Byte>& buffer = shared_ ? Shared() : fallback;
    if (buffer.size() < kBytes) buffer.resize(kBytes);
    bytes_ = std::span<Byte>(buffer.data(), kBytes);
    if (shared_) inUse_ = true;
  }
  ~ThreadReadBuffer() {
    if (shared_) inUse_ = false;
  }
  ThreadReadBuffer(const ThreadReadBuffer&) = delete;
  ThreadReadBuffer& operator=(const ThreadReadBuffer&) = delete;

  std::span<Byte> Bytes() const { return bytes_; }
  bool IsShared() const { return shared_; }

 private:
  static std::vector<Byte>& Shared() {
    thread_local std::vector<Byte> shared(kBytes);
    return shared;
  }
  static inline thread_local bool inUse_ = false;

  bool shared_;
  std::span<Byte> bytes_;
};

}  // namespace tessera::util
