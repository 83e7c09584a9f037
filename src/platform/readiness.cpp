#include "platform/readiness.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace tessera::platform {
namespace {

// What select counts as ready: a hang-up or an error makes a wanted read ready, an error a wanted write
// (a failed non-blocking connect shows up there), and urgent data or an error the error set.
constexpr uint32_t kReadReady = EPOLLIN | EPOLLHUP | EPOLLERR;
constexpr uint32_t kWriteReady = EPOLLOUT | EPOLLERR;
constexpr uint32_t kErrorReady = EPOLLPRI | EPOLLERR;

int TimeoutMs(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) return -1;
  return timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
}

}  // namespace

Readiness::Readiness() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) createError_ = errno;
}

Readiness::~Readiness() {
  if (epoll_ >= 0) ::close(epoll_);
}

int Readiness::Wait(DescriptorSet& read, DescriptorSet& write, DescriptorSet& error,
                    std::chrono::milliseconds timeout) {
  current_.Clear();
  read.ForEach([&](int fd) { current_.Set(fd); });
  write.ForEach([&](int fd) { current_.Set(fd); });
  error.ForEach([&](int fd) { current_.Set(fd); });

  int failure = epoll_ < 0 ? createError_ : 0;
  if (failure == 0) {
    wanted_.ForEach([&](int fd) {
      if (!current_.IsSet(fd)) Sync(fd, 0);
    });
    current_.ForEach([&](int fd) {
      const uint32_t events = (read.IsSet(fd) ? uint32_t{EPOLLIN} : 0) | (write.IsSet(fd) ? uint32_t{EPOLLOUT} : 0) |
                              (error.IsSet(fd) ? uint32_t{EPOLLPRI} : 0);
      const int result = Sync(fd, events);
      if (result != 0 && failure == 0) failure = result;
    });
    std::swap(wanted_, current_);
  }
  read.Clear();
  write.Clear();
  error.Clear();
  if (failure != 0) {
    errno = failure;
    return -1;
  }

  if (registeredCount_ == 0) {
    // Nothing to wait on: select would only sleep, so the wait goes through the clock.
    if (timeout.count() > 0) Sleep(timeout);
    return 0;
  }
  if (events_.size() < registeredCount_) events_.resize(registeredCount_);
  const int count = epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), TimeoutMs(timeout));
  if (count < 0) return -1;

  int ready = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = events_[i].data.fd;
    const uint32_t happened = events_[i].events;
    const uint32_t asked = registered_[fd];
    if ((asked & EPOLLIN) && (happened & kReadReady)) {
      read.Set(fd);
      ++ready;
    }
    if ((asked & EPOLLOUT) && (happened & kWriteReady)) {
      write.Set(fd);
      ++ready;
    }
    if ((asked & EPOLLPRI) && (happened & kErrorReady)) {
      error.Set(fd);
      ++ready;
    }
  }
  return ready;
}

void Readiness::Forget(int fd) {
  if (fd < 0) return;
  if (static_cast<std::size_t>(fd) < registered_.size() && registered_[fd] != 0) {
    if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    registered_[fd] = 0;
    --registeredCount_;
  }
  wanted_.Unset(fd);
}

int Readiness::Sync(int fd, uint32_t events) {
  if (static_cast<std::size_t>(fd) >= registered_.size()) registered_.resize(static_cast<std::size_t>(fd) + 1, 0);
  const uint32_t old = registered_[fd];
  if (old == events) return 0;
  if (events == 0) {
    // The descriptor may already be closed, which removed it from the epoll set.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    registered_[fd] = 0;
    --registeredCount_;
    return 0;
  }
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  int result = epoll_ctl(epoll_, old == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
  // A registration we lost track of, or one that a close removed behind our back.
  if (result != 0 && old == 0 && errno == EEXIST) result = epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
  if (result != 0 && old != 0 && errno == ENOENT) result = epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  if (result != 0) {
    const int failure = errno;
    if (old != 0) {
      // No longer registered in any useful way: the next wait starts over with an add.
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      registered_[fd] = 0;
      --registeredCount_;
    }
    return failure;
  }
  if (old == 0) ++registeredCount_;
  registered_[fd] = events;
  return 0;
}

Readiness& GetReadiness() {
  static Readiness readiness;
  return readiness;
}

int CloseDescriptor(int fd) {
  GetReadiness().Forget(fd);
  GetEventLoop().Forget(fd);
  return ::close(fd);
}

}  // namespace tessera::platform
