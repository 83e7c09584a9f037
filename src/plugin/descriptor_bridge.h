#pragma once
// Descriptors that a device still hands over in descriptor sets, kept on the event loop: each pass brings
// the loop's watches to what the sets hold now (a descriptor whose conditions did not change costs no
// system call), and the loop's wait writes the ready ones into the bridge's own sets, as select would.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/descriptor_set.h"
#include "platform/event_loop.h"

class DescriptorBridge {
 public:
  using DescriptorSet = tessera::platform::DescriptorSet;

  // Watches what the sets want and forgets what they no longer hold; the ready sets start empty. Answers
  // 0, or the errno of the first registration the kernel refused (a closed descriptor: EBADF), as a
  // select over the same sets would fail.
  int Sync(const DescriptorSet& read, const DescriptorSet& write, const DescriptorSet& error);

  const DescriptorSet& ReadyRead() const { return readyRead_; }
  const DescriptorSet& ReadyWrite() const { return readyWrite_; }
  const DescriptorSet& ReadyError() const { return readyError_; }
  std::size_t WatchedCount() const { return watched_.size(); }

 private:
  void OnReady(int fd, uint32_t ready);

  std::vector<std::unique_ptr<tessera::platform::IoWatch>> watches_;  // by descriptor
  std::vector<int> watched_;
  DescriptorSet wanted_;
  DescriptorSet readyRead_, readyWrite_, readyError_;
};
