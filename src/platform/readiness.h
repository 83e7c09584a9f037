#pragma once
// Waits for descriptors to become ready, as select would, over epoll. The sets are read as the wanted
// descriptors and rewritten with the ready ones.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/descriptor_set.h"

struct epoll_event;

namespace tessera::platform {

class Readiness {
 public:
  Readiness();
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Like select: answers the number of ready descriptors, 0 on time-out, -1 with errno on failure (the
  // sets are then empty). The error set reports urgent data and socket errors. A negative time-out waits
  // without end; with no descriptor wanted the wait is a sleep on the plug-in's clock.
  int Wait(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error, std::chrono::milliseconds timeout);

  // Must be called before a descriptor that was waited on is closed, so that a new descriptor with the
  // same number is registered afresh.
  void Forget(int fd);

 private:
  // Brings the epoll registration of the descriptor to these events (0: none); answers 0 or an errno.
  int Sync(int fd, uint32_t events);

  int epoll_ = -1;
  int createError_ = 0;
  std::vector<uint32_t> registered_;  // epoll events per descriptor; 0 when not registered
  std::size_t registeredCount_ = 0;
  DescriptorSet wanted_;   // descriptors wanted by the last wait
  DescriptorSet current_;  // scratch for the descriptors wanted by this wait
  std::vector<epoll_event> events_;
};

// The process-wide instance that the processing loop waits on.
Readiness& GetReadiness();

// Forgets the descriptor in the process-wide readiness and event loop, then closes it.
int CloseDescriptor(int fd);

}  // namespace tessera::platform
