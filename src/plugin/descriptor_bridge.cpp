/*
 * Turns the three wanted sets of each pass into watches on the event loop and gathers what fires
 * into three ready sets. Sync empties the ready sets before it registers anything, so afterwards
 * they hold only what OnReady added since that call.
 */
#include "plugin/descriptor_bridge.h"

using tessera::platform::IoWatch;

int DescriptorBridge::Sync(const DescriptorSet& read, const DescriptorSet& write, const DescriptorSet& error) {
  readyRead_.Clear();
  readyWrite_.Clear();
  readyError_.Clear();
  wanted_.Clear();
  read.ForEach([&](int fd) { wanted_.Set(fd); });
  write.ForEach([&](int fd) { wanted_.Set(fd); });
  error.ForEach([&](int fd) { wanted_.Set(fd); });

  // Here watched_ still lists the descriptors of the previous call. A reset watch keeps its slot
  // in watches_ and is reused when the number returns.
  for (const int fd : watched_) {
    if (!wanted_.IsSet(fd)) watches_[fd]->Reset();
  }
  watched_.clear();
  int failure = 0;
  wanted_.ForEach([&](int fd) {
    const uint32_t conditions = (read.IsSet(fd) ? uint32_t{tessera::platform::kIoReadable} : 0) |
                                (write.IsSet(fd) ? uint32_t{tessera::platform::kIoWritable} : 0) |
                                (error.IsSet(fd) ? uint32_t{tessera::platform::kIoException} : 0);
    if (static_cast<std::size_t>(fd) >= watches_.size()) watches_.resize(static_cast<std::size_t>(fd) + 1);
    auto& watch = watches_[fd];
    if (!watch) watch = std::make_unique<IoWatch>();
    const int result = watch->Active() && watch->Fd() == fd
                           ? watch->SetConditions(conditions)
                           : watch->Watch(fd, conditions, [this, fd](uint32_t ready) { OnReady(fd, ready); });
    // A refused descriptor stays out of watched_, and the remaining ones are still registered.
    if (result == 0) {
      watched_.push_back(fd);
    } else if (failure == 0) {
      failure = result;
    }
  });
  return failure;
}

void DescriptorBridge::OnReady(int fd, uint32_t ready) {
  if (ready & tessera::platform::kIoReadable) readyRead_.Set(fd);
  if (ready & tessera::platform::kIoWritable) readyWrite_.Set(fd);
  if (ready & tessera::platform::kIoException) readyError_.Set(fd);
}
