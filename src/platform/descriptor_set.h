#pragma once
// A set of descriptors of any number, unlike fd_set, which stops at 1024. Clearing keeps the storage, so a
// settled loop does not allocate.

#include <cstdint>
#include <vector>

namespace tessera::platform {

class DescriptorSet {
 public:
  void Set(int fd);
  void Unset(int fd);
  bool IsSet(int fd) const;
  void Clear();
  bool Empty() const;
  // The highest descriptor in the set, or -1.
  int Highest() const;

  // Calls f(fd) for every descriptor in ascending order.
  template <typename F>
  void ForEach(F&& f) const {
    for (std::size_t w = 0; w < used_; ++w) {
      uint64_t bits = words_[w];
      while (bits) {
        const int bit = __builtin_ctzll(bits);
        f(static_cast<int>(w * 64 + bit));
        bits &= bits - 1;
      }
    }
  }

 private:
  std::vector<uint64_t> words_;
  std::size_t used_ = 0;  // words that may hold a bit
};

}  // namespace tessera::platform
