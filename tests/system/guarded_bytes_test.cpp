// The lent blocks of these tests end at an unreadable page: a read past a block's length must fault.

#include "host_fixture.h"

namespace tessera::system_test {
namespace {

TEST(GuardedBytes, ReadingPastTheEndFaults) {
  const GuardedBytes bytes("<Nexo/>");
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "<Nexo/>");
  const volatile uint8_t* past = bytes.data() + bytes.size();
  EXPECT_DEATH((void)*past, "");
}

}  // namespace
}  // namespace tessera::system_test
