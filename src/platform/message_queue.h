#pragma once
// A bounded queue between the host's threads and the processing loop: a post waits while the queue is
// full and never drops a message.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace tessera::platform {

template <typename Message>
class MessageQueue {
 public:
  explicit MessageQueue(std::size_t limit) : limit_(limit) {}

  // Appends the message, waiting while the queue holds its limit. Answers the count after the post.
  std::size_t Post(Message message) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return messages_.size() < limit_; });
    messages_.push_back(std::move(message));
    const std::size_t count = messages_.size();
    lock.unlock();
    notEmpty_.notify_one();
    return count;
  }

  std::optional<Message> TryTake() {
    std::unique_lock lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    Message message = std::move(messages_.front());
    messages_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return message;
  }

  // Waits until a message is queued, Wake is called or the time-out passes.
  void WaitForMessage(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    WaitFor(notEmpty_, lock, timeout, [&] { return !messages_.empty() || woken_; });
    woken_ = false;
  }

  // Ends the current or the next WaitForMessage at once.
  void Wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    notEmpty_.notify_all();
  }

  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

  std::size_t Limit() const { return limit_; }

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<Message> messages_;
  bool woken_ = false;
};

}  // namespace tessera::platform
