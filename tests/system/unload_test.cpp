// What the library holds between Load and Unload, Unload gives back.

#include <cstdio>

#include "heap_counter.h"
#include "host_fixture.h"

namespace tessera::system_test {
namespace {

// Process-wide objects that the library makes on first use, such as its timer queue, live as long as the
// process; an empty std::deque alone holds 576 bytes. What Load and Open make (the manager alone is larger
// than this) must be gone.
constexpr long kProcessWideBytes = 1024;

TEST_F(HostTest, UnloadFreesWhatTheLibraryMade) {
  RecordingHost& host = Host();
  const long before = LiveHeapBytes();
  ASSERT_EQ(Load(), 0u);
  Entry().open();
  StartRead();
  const GuardedBytes configuration("<Nexo Delta=\"1\"><Devices ID=\"1703936\"/></Nexo>");
  const GuardedBytes document("<Nexo/>");
  const GuardedBytes raw("\x01\x02");
  IoctlCall ioctl(configuration.data(), configuration.size());
  WriteCall write(document.data(), document.size(), 0);
  WriteCall rawWrite(raw.data(), raw.size(), kPluginId | (4 << 8));
  Ioctl(ioctl);
  Write(write);
  Write(rawWrite);
  ASSERT_TRUE(host.WaitForReleases(3));
  const long running = LiveHeapBytes();
  CloseAndJoin();
  Unload();
  host.Forget();
  const long after = LiveHeapBytes();

  std::printf("live heap bytes: %ld before Load, %ld while running, %ld after Unload\n", before, running, after);
  EXPECT_GT(running - before, 4096) << "the count does not see the library's allocations";
  EXPECT_LE(after - before, kProcessWideBytes) << "bytes the library still holds after Unload";
}

}  // namespace
}  // namespace tessera::system_test
