/*
 * Keeps one bit per descriptor in 64-bit words that grow on demand, with every word from used_
 * onwards held at zero.
 */
#include "platform/descriptor_set.h"

namespace tessera::platform {
namespace {

constexpr std::size_t kBitsPerWord = 64;

std::size_t WordOf(int fd) { return static_cast<std::size_t>(fd) / kBitsPerWord; }
// Descriptor 70 is bit 6 of word 1.
uint64_t BitOf(int fd) { return uint64_t{1} << (static_cast<std::size_t>(fd) % kBitsPerWord); }

}  // namespace

void DescriptorSet::Set(int fd) {
  if (fd < 0) return;
  const std::size_t word = WordOf(fd);
  if (word >= words_.size()) words_.resize(word + 1, 0);
  words_[word] |= BitOf(fd);
  if (word >= used_) used_ = word + 1;
}

void DescriptorSet::Unset(int fd) {
  if (fd < 0) return;
  const std::size_t word = WordOf(fd);
  if (word < used_) words_[word] &= ~BitOf(fd);
}

bool DescriptorSet::IsSet(int fd) const {
  if (fd < 0) return false;
  const std::size_t word = WordOf(fd);
  return word < used_ && (words_[word] & BitOf(fd)) != 0;
}

void DescriptorSet::Clear() {
  // Zeroed before used_ drops, because Set later raises used_ over these words without clearing
  // them.
  for (std::size_t w = 0; w < used_; ++w) words_[w] = 0;
  used_ = 0;
}

bool DescriptorSet::Empty() const { return Highest() < 0; }

int DescriptorSet::Highest() const {
  for (std::size_t w = used_; w-- > 0;) {
    // Unset can leave empty words, and __builtin_clzll is undefined for 0. Bit 6 alone in word 1
    // has 57 leading zeros: 64 + 63 - 57 = 70.
    if (words_[w]) return static_cast<int>(w * kBitsPerWord + (kBitsPerWord - 1 - __builtin_clzll(words_[w])));
  }
  return -1;
}

}  // namespace tessera::platform
