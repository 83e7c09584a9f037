// The plug-in lives on the threads the host lends it: loading, opening, running the loop with devices and
// the HTTP executor, and unloading start none of its own.

#include <filesystem>

#include "host_fixture.h"

namespace tessera::system_test {
namespace {

std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST_F(HostTest, LibraryStartsNoThreadOfItsOwn) {
  const std::size_t before = ThreadCount();
  ASSERT_EQ(Load(), 0u);
  EXPECT_EQ(ThreadCount(), before) << "after Load";
  Entry().open();
  EXPECT_EQ(ThreadCount(), before) << "after Open";

  StartRead();
  const GuardedBytes configuration(
      "<Nexo Delta=\"1\"><Devices ID=\"1703936\"><Device Number=\"3\" ipAddress=\"127.0.0.1\" Port=\"80\" "
      "HttpConfig=\"1\" username=\"admin\" password=\"secret\"/></Devices></Nexo>");
  IoctlCall ioctl(configuration.data(), configuration.size());
  Ioctl(ioctl);
  ASSERT_TRUE(Host().WaitForReleases(1));
  // The capabilities document that follows shows the loop has handled the device.
  ASSERT_TRUE(Host().WaitFor([](const Record& record) {
    for (const Received& message : record.messages)
      if (message.messageClass == standin::kDocument && message.text.find("Number=\"3\"") != std::string::npos)
        return true;
    return false;
  }));
  EXPECT_EQ(ThreadCount(), before + 1) << "only the host's Read thread is added";

  CloseAndJoin();
  Unload();
  EXPECT_EQ(ThreadCount(), before) << "after Unload";
}

}  // namespace
}  // namespace tessera::system_test
