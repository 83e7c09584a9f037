#pragma once
// Waits for descriptors to become ready, as select would, over epoll. The sets are read as the wanted
// descriptors and rewritten with the ready ones.

#include <chrono>
#include <vector>

#include "platform/descriptor_set.h"

namespace tessera::platform {

class Readiness {
 public:
  Readiness();
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Like select: answers the number of ready descriptors, 0 on time-out, -1 with errno on failure.
  // The error set reports urgent data and socket errors.
  int Wait(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error, std::chrono::milliseconds timeout);

  // Must be called before a descriptor that was waited on is closed, so that a new descriptor with the
  // same number is registered afresh.
  void Forget(int fd);

 private:
  void Sync(int fd, uint32_t events);

  int epoll_ = -1;
  std::vector<uint32_t> registered_;  // epoll events per descriptor; 0 when not registered
  DescriptorSet wanted_;
};

// The process-wide instance that the processing loop waits on.
Readiness& GetReadiness();

// Forgets the descriptor in the process-wide readiness, then closes it.
int CloseDescriptor(int fd);

}  // namespace tessera::platform
