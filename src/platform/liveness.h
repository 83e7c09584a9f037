#pragma once
// Whether an object that handed out callbacks or posted tasks still lives. The owner holds a Liveness;
// each callback keeps a Handle and returns at once when the owner has gone. A handle never keeps its
// owner alive, and asking it costs no allocation.

#include <memory>

namespace tessera::platform {

class Liveness {
 public:
  class Handle {
   public:
    Handle() = default;
    bool Alive() const { return !flag_.expired(); }
    explicit operator bool() const { return Alive(); }

   private:
    friend class Liveness;
    explicit Handle(const std::shared_ptr<const char>& flag) : flag_(flag) {}
    std::weak_ptr<const char> flag_;
  };

  Liveness() = default;
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  Handle Watch() const { return Handle(flag_); }
  // Called first in an owner's destructor, so that callbacks reached while the rest of it is torn down
  // already find it gone.
  void End() { flag_.reset(); }

 private:
  std::shared_ptr<const char> flag_ = std::make_shared<const char>();
};

}  // namespace tessera::platform
