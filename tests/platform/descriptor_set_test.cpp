/*
 * Checks one DescriptorSet through setting, walking in ascending order, removing and clearing.
 */
#include "platform/descriptor_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessera::platform {
namespace {

TEST(DescriptorSet, HoldsDescriptorsBeyondTheSelectLimit) {
  DescriptorSet set;
  EXPECT_TRUE(set.Empty());
  EXPECT_EQ(set.Highest(), -1);
  // 63 and 64 lie on either side of a 64-bit boundary, and 1024 is the first number an fd_set
  // cannot hold.
  for (int fd : {5000, 0, 63, 64, 1024}) set.Set(fd);
  set.Set(-1);
  EXPECT_FALSE(set.IsSet(-1));
  EXPECT_TRUE(set.IsSet(5000));
  EXPECT_FALSE(set.IsSet(4999));
  EXPECT_FALSE(set.IsSet(100000));
  EXPECT_EQ(set.Highest(), 5000);

  std::vector<int> seen;
  set.ForEach([&](int fd) { seen.push_back(fd); });
  EXPECT_EQ(seen, (std::vector<int>{0, 63, 64, 1024, 5000}));

  set.Unset(5000);
  // Removing a number that was not set changes nothing.
  set.Unset(7000);
  EXPECT_EQ(set.Highest(), 1024);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  EXPECT_FALSE(set.IsSet(64));
  set.Set(3);
  EXPECT_EQ(set.Highest(), 3);
}

}  // namespace
}  // namespace tessera::platform
