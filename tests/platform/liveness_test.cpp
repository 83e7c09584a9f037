#include "platform/liveness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tessera::platform {
namespace {

// An owner whose callbacks may destroy it, as a session's answer may close the stream it belongs to.
class Owner {
 public:
  explicit Owner(std::vector<std::function<void()>>& callbacks) : callbacks_(callbacks) {}
  ~Owner() { liveness_.End(); }

  void HandOut(std::function<void()> work) {
    callbacks_.push_back([this, alive = liveness_.Watch(), work] {
      if (!alive) return;
      work();
      if (alive) ++afterWork_;
    });
  }
  int afterWork_ = 0;

 private:
  std::vector<std::function<void()>>& callbacks_;
  Liveness liveness_;
};

TEST(Liveness, AHandleAnswersAliveUntilTheOwnerEndsOrGoes) {
  Liveness::Handle early;
  Liveness::Handle late;
  EXPECT_FALSE(Liveness::Handle().Alive());
  {
    Liveness liveness;
    early = liveness.Watch();
    EXPECT_TRUE(early.Alive());
  }
  EXPECT_FALSE(early);

  Liveness ended;
  late = ended.Watch();
  ended.End();
  EXPECT_FALSE(late);
  EXPECT_FALSE(ended.Watch());
}

TEST(Liveness, ACallbackThatDestroysItsOwnerStopsAndLaterOnesReturnAtOnce) {
  std::vector<std::function<void()>> callbacks;
  auto owner = std::make_unique<Owner>(callbacks);
  int works = 0;
  owner->HandOut([&] { ++works; });
  owner->HandOut([&] {
    ++works;
    owner.reset();
  });
  owner->HandOut([&] { ++works; });
  Owner* const watched = owner.get();
  callbacks[0]();
  EXPECT_EQ(watched->afterWork_, 1);
  for (auto& callback : callbacks) callback();
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(works, 3);  // the first twice, the destroying one once, none after it
}

}  // namespace
}  // namespace tessera::platform
